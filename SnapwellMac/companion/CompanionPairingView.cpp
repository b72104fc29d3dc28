/*
 * Turns typed or pasted text into a submitted pairing code. A change of the field's text runs
 * through codeEdited(), which filters it and switches Pair on or off; Return and the Pair button
 * both end in pair(), which hands the code to the submit callback. Nothing here judges the code:
 * the outcome comes back from the owner through setMessage(), which compares it with the message
 * shown last to decide whether the field is emptied.
 */
#include "companion/CompanionPairingView.h"

#include "admin/AdminForm.h"
#include "admin/AdminLook.h"
#include "companion/PeerText.h"
#include "uikit/Theme.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace Snapwell {

using namespace Qt::Literals::StringLiterals;

namespace {
constexpr int kCodeFieldWidth = 220;
constexpr int kMessageWidth = 440;
constexpr double kCodeSize = 30;
} // namespace

// Stops reading at the sixth digit, so a long paste is not scanned to its end: "12a-34 567" gives
// "123456". Fewer digits come back as they are, and codeEdited() then keeps Pair disabled.
QString CompanionPairingView::filteredCode(const QString& text) {
    QString digits;
    for (const QChar character : text) {
        if (character >= u'0' && character <= u'9') {
            digits.append(character);
            if (digits.size() == codeLength) {
                break;
            }
        }
    }
    return digits;
}

CompanionPairingView::CompanionPairingView(const QString& booth, const std::optional<QString>& message,
                                           Submit submit, Cancel cancel, QWidget* parent)
    : CompanionCard(u"lock.shield"_s, u"Pair with \u201c"_s + PeerText::name(booth) + u"\u201d"_s,
                    u"Type the 6-digit code the booth shows where it pairs a tablet or phone."_s, parent),
      m_submit(std::move(submit)), m_onCancel(std::move(cancel)) {
    auto* content = new QWidget(this);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 8, 0, 8);
    column->setSpacing(14);

    m_field = new QLineEdit(content);
    m_field->setObjectName(u"pairingCode"_s);
    m_field->setAccessibleName(u"Code"_s);
    m_field->setPlaceholderText(u"000000"_s);
    QFont codeFont = Theme::monospacedFont(kCodeSize);
    codeFont.setWeight(QFont::DemiBold);
    m_field->setFont(codeFont);
    m_field->setAlignment(Qt::AlignHCenter);
    m_field->setFixedWidth(kCodeFieldWidth);
    m_field->setInputMethodHints(Qt::ImhDigitsOnly);
    column->addWidget(m_field, 0, Qt::AlignHCenter);

    m_message = new NoticeLine(content);
    m_message->setObjectName(u"pairingMessage"_s);
    m_message->setFixedWidth(kMessageWidth);
    column->addWidget(centredRow(m_message, content));

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    buttons->addStretch(1);
    m_cancel = new QPushButton(u"Cancel"_s, content);
    m_cancel->setAutoDefault(false);
    m_pair = new QPushButton(u"Pair"_s, content);
    m_pair->setAutoDefault(false);
    AdminLook::makeProminent(m_pair);
    m_pair->setMinimumWidth(88);
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_pair);
    buttons->addStretch(1);
    column->addLayout(buttons);
    setContent(content);

    connect(m_cancel, &QPushButton::clicked, this, [this] {
        if (m_onCancel) {
            m_onCancel();
        }
    });
    connect(m_pair, &QPushButton::clicked, this, &CompanionPairingView::pair);
    connect(m_field, &QLineEdit::returnPressed, this, &CompanionPairingView::pair);
    connect(m_field, &QLineEdit::textChanged, this, &CompanionPairingView::codeEdited);
    setMessage(message);
    // Called by hand because an empty field has sent no textChanged yet; without it Pair would
    // start enabled.
    codeEdited();
    setFocusProxy(m_field);
}

QString CompanionPairingView::code() const {
    return m_field->text();
}

void CompanionPairingView::keyPressEvent(QKeyEvent* event) {
    // Escape, wherever the focus is on this screen, is Cancel.
    if (event->key() == Qt::Key_Escape) {
        m_cancel->click();
        return;
    }
    CompanionCard::keyPressEvent(event);
}

void CompanionPairingView::codeEdited() {
    const QString kept = filteredCode(m_field->text());
    // Filtering an already filtered text changes nothing, so the second pass through here falls to
    // the button and the recursion ends after one step.
    if (kept != m_field->text()) {
        m_field->setText(kept);
        return; // the change of text comes back here
    }
    m_pair->setEnabled(kept.size() == codeLength);
}

// The same message set twice in a row leaves the digits being typed alone. After a nullopt in
// between, it counts as changed again and empties the field.
void CompanionPairingView::setMessage(const std::optional<QString>& message) {
    const bool changed = message != m_shownMessage;
    m_shownMessage = message;
    if (!message) {
        m_message->clear();
        return;
    }
    m_message->set(u"exclamationmark.circle.fill"_s, *message, AdminLook::orange, AdminLook::Sizes::callout);
    if (changed) {
        m_field->clear();
    }
}

void CompanionPairingView::pair() {
    const QString typed = code();
    // Return in the field arrives here even while the Pair button is disabled, so the length is
    // checked again.
    if (typed.size() != codeLength || !m_submit) {
        return;
    }
    m_submit(typed);
}

} // namespace Snapwell
