/*
 * Shows one web address as a form row and gives three ways to pass it on: the clipboard, a QR code
 * in a dialog, and a callback supplied by the owner. The constructor builds the widgets, connects
 * the buttons and fits the address once; each resize then fits it again. The stored URL stays the
 * source for all of these, in its fully encoded form wherever it becomes text, so the shortened
 * text on screen never reaches the clipboard or the QR code.
 */
#include "admin/LinkRow.h"

#include "admin/AdminForm.h"
#include "admin/AdminHooks.h"
#include "admin/AdminLook.h"
#include "booth/views/OperatorDialog.h"
#include "imaging/QRCode.h"
#include "uikit/Theme.h"

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

namespace Snapwell {

using namespace Qt::Literals::StringLiterals;

namespace {
// Modules of the QR code on screen, large enough for a phone across a desk.
constexpr double kQRScale = 8;
} // namespace

LinkRow::LinkRow(const QString& title, const QUrl& url, const std::optional<QString>& note,
                 std::function<void(const QUrl&)> openURL, QWidget* parent)
    : QWidget(parent), m_url(url), m_openURL(std::move(openURL)), m_copy(new QPushButton(u"Copy"_s, this)),
      m_share(new QPushButton(this)), m_open(new QPushButton(this)), m_address(new QLabel(this)),
      m_note(makeText(note.value_or(QString()), this, AdminLook::Sizes::caption)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    auto* top = new QHBoxLayout;
    top->setSpacing(4);
    auto* titleLabel = new QLabel(title, this);
    titleLabel->setTextFormat(Qt::PlainText);
    top->addWidget(titleLabel);
    top->addStretch(1);
    // Inside a dialog, an auto-default button could be pressed by Enter in a text field, so this
    // is switched off for all three.
    for (QPushButton* button : {m_copy, m_share, m_open}) {
        button->setAutoDefault(false);
        AdminLook::makeBorderless(button);
        top->addWidget(button);
    }
    m_copy->setAccessibleName(u"Copy "_s + title);
    m_share->setIcon(QIcon(AdminLook::symbol(u"square.and.arrow.up"_s, 15, Theme::accent, this)));
    m_share->setAccessibleName(u"Share "_s + title);
    m_share->setToolTip(u"Show as a QR code"_s);
    m_open->setIcon(QIcon(AdminLook::symbol(u"arrow.up.right"_s, 15, Theme::accent, this)));
    m_open->setAccessibleName(u"Open "_s + title);
    m_open->setToolTip(u"Open in the browser"_s);
    m_open->setEnabled(isOpenableLink(url));
    column->addLayout(top);

    m_address->setTextFormat(Qt::PlainText);
    m_address->setFont(Theme::monospacedFont(AdminLook::Sizes::caption));
    m_address->setProperty("role", u"secondary"_s);
    m_address->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // With the Ignored policy the label's width doesn't follow its text, so a long address can't
    // widen the form. The minimum of 40 matches the floor used when shortening.
    m_address->setMinimumWidth(40);
    m_address->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // Screen readers get the whole address even while the visible text is shortened.
    m_address->setAccessibleName(url.toString(QUrl::FullyEncoded));
    column->addWidget(m_address);
    // The note label exists even without a note and is only hidden, so noteLabel() is never null.
    m_note->setVisible(note.has_value());
    column->addWidget(m_note);

    connect(m_copy, &QPushButton::clicked, this, &LinkRow::copy);
    connect(m_share, &QPushButton::clicked, this, &LinkRow::showQRCode);
    // The callback may be empty, in which case a click does nothing.
    connect(m_open, &QPushButton::clicked, this, [this] {
        if (m_openURL && isOpenableLink(m_url)) {
            m_openURL(m_url);
        }
    });
    elide();
}

void LinkRow::copy() {
    QClipboard* clipboard = QApplication::clipboard();
    clipboard->clear();
    clipboard->setText(m_url.toString(QUrl::FullyEncoded));
}

void LinkRow::showQRCode() {
    const QString text = m_url.toString(QUrl::FullyEncoded);
    QMessageBox* dialog = makeOperatorDialog(window(), text, u"Scan it with a phone to open the address."_s);
    dialog->setObjectName(u"linkQRCode"_s);
    // When no code can be made, the dialog still opens and shows the address as text.
    if (const std::optional<QImage> code = QRCode::generate(text, kQRScale)) {
        dialog->setIconPixmap(QPixmap::fromImage(*code));
    }
    dialog->open();
}

void LinkRow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    elide();
}

// Starts from the full URL rather than the label's current text, so widening the row brings hidden
// characters back. A label 25 pixels wide is treated as 40.
void LinkRow::elide() {
    const QString text = m_url.toString(QUrl::FullyEncoded);
    const int available = std::max(40, m_address->width());
    m_address->setText(QFontMetrics(m_address->font()).elidedText(text, Qt::ElideMiddle, available));
}

} // namespace Snapwell
