/*
 * Edits an event's guest take-home options and print limits in place, and supplies the multi-line
 * text field used for the two consent texts. Each control is loaded from its optional setting
 * first and connected afterwards; from then on a change writes straight into the caller's settings
 * object and ends with edited(). The email and phone switches also decide, through refresh(),
 * whether the texts are on show. The text field looks after itself: sizeHint() follows the wrapped
 * text and holdToBound() trims what an edit adds beyond the limit.
 */
#include "admin/GuestExtrasSection.h"

#include "admin/AdminLook.h"
#include "booth/engine/ConsentText.h"

#include <QLabel>
#include <QLocale>
#include <QTextBlock>
#include <QVBoxLayout>

#include <cmath>

namespace Snapwell {

using namespace Qt::Literals::StringLiterals;

namespace {

constexpr int kPerGuestMax = 20;
constexpr int kPerEventMax = 5000;
constexpr int kPerEventStep = 25;
constexpr int kMaxTextLines = 6;

// The limit as the stepper shows it: absent is 0 ("unlimited").
int shownLimit(const std::optional<qint64>& limit) {
    // Clamped before the cast to int: a stored -3 shows as 0 and 7000 as 5000. Only the shown
    // number is limited; the stored one stays until the stepper reports a change.
    return limit ? static_cast<int>(std::clamp<qint64>(*limit, 0, kPerEventMax)) : 0;
}

} // namespace

GrowingTextField::GrowingTextField(const QString& title, const QString& placeholder, QWidget* parent)
    : QPlainTextEdit(parent) {
    setAccessibleName(title);
    setPlaceholderText(placeholder);
    // The text starts where a line field's does; the document's own margin pushed the consent placeholder
    // onto a second line at the form's width.
    document()->setDocumentMargin(0);
    // Tab moves on to the next control instead of typing a tab character into the text.
    setTabChangesFocus(true);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // With a fixed vertical policy the layout takes the height from sizeHint(), so each change of
    // the text has to call updateGeometry() to have it asked again.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(document(), &QTextDocument::contentsChanged, this, &QWidget::updateGeometry);
    // Connected here, before any owner can connect its own slot, so holdToBound() runs first and
    // later slots read a text that is already trimmed.
    connect(this, &QPlainTextEdit::textChanged, this, &GrowingTextField::holdToBound);
}

void GrowingTextField::holdToBound() {
    const qsizetype length = toPlainText().size();
    // A text already over the bound may keep its length but not grow. With a bound of 10 and 14
    // characters held, 14 are allowed; after a deletion to 12, only 12 are.
    const qsizetype allowed = std::max(m_maxLength, m_length);
    if (m_maxLength <= 0 || length <= allowed) {
        m_length = length;
        return;
    }
    // What the edit put in ends at the cursor: its tail goes, as a line edit's maximum length does.
    QTextCursor cursor = textCursor();
    const int end = cursor.position();
    // Bound 10, 8 characters held, 5 pasted at position 3: the length is 13 and the cursor stands
    // at 8, so positions 5 to 8 go and the first 2 pasted characters stay.
    int start = std::max(0, end - static_cast<int>(length - allowed));
    // A cut between the two halves of a surrogate pair would leave half a character behind, so the
    // first half goes too.
    if (start > 0 && document()->characterAt(start - 1).isHighSurrogate()) {
        --start;
    }
    cursor.setPosition(start);
    cursor.setPosition(end, QTextCursor::KeepAnchor);
    // Removing text emits textChanged again; that nested call finds the length within bounds and
    // records it in m_length.
    cursor.removeSelectedText();
}

void GrowingTextField::resizeEvent(QResizeEvent* event) {
    QPlainTextEdit::resizeEvent(event);
    // The placeholder wraps at the field's width.
    if (document()->isEmpty()) {
        updateGeometry();
    }
}

QSize GrowingTextField::sizeHint() const {
    // The plain text layout gives the document's height in lines, not pixels, so this counts
    // wrapped lines.
    int textLines = static_cast<int>(document()->size().height());
    if (document()->isEmpty() && !placeholderText().isEmpty()) {
        const int margin = 2 * static_cast<int>(document()->documentMargin());
        const int width = std::max(1, viewport()->width() - margin);
        const QRect wrapped =
            fontMetrics().boundingRect(QRect(0, 0, width, 1 << 20), Qt::TextWordWrap, placeholderText());
        // Rounded up to whole lines: a wrapped height of 33 at a line spacing of 16 gives (33 +
        // 15) / 16 = 3.
        textLines = (wrapped.height() + fontMetrics().lineSpacing() - 1) / fontMetrics().lineSpacing();
    }
    // At least one line stays for an empty field; beyond six the height stops and the text
    // scrolls.
    const int lines = std::clamp(textLines, 1, kMaxTextLines);
    const int lineHeight = fontMetrics().lineSpacing();
    const QMargins margins = contentsMargins();
    return {200, lines * lineHeight + margins.top() + margins.bottom() +
                     2 * static_cast<int>(document()->documentMargin()) + 4};
}

QString GuestExtrasSection::boundNote() {
    return u"Guests are shown at most "_s + QLocale(QLocale::English).toString(ConsentText::maxLength) +
           u" characters."_s;
}

QString GuestExtrasSection::limitLabel(const QString& title, int shown) {
    return title + u": "_s + (shown == 0 ? u"unlimited"_s : QString::number(shown));
}

GuestExtrasSection::GuestExtrasSection(Omberly::EventSettings& settings, bool emailConfigured,
                                       QWidget* parent)
    : FormSection(
          u"Guest extras"_s,
          u"Phone numbers and emails are saved to the event's contacts.csv with what the guest agreed to. "
          u"Nothing is texted automatically."_s,
          parent),
      m_settings(settings), m_emailConfigured(emailConfigured) {
    QWidget* rows = card();
    // On stores true; off stores absent so that the booth's default applies again.
    const auto bindSwitch = [this](ToggleSwitch* toggle, std::optional<bool>& field) {
        toggle->setChecked(field.value_or(false));
        // The slot keeps a reference to the optional inside the settings, not a copy, which is why
        // the settings object must outlive the section.
        connect(toggle, &ToggleSwitch::clicked, this, [this, &field](bool on) {
            field = on ? std::optional<bool>(true) : std::nullopt;
            refresh();
            emit edited();
        });
        addRow(toggle);
    };
    m_gif = new ToggleSwitch(u"Animated GIF (4 quick shots)"_s, rows);
    bindSwitch(m_gif, m_settings.gifEnabled);
    m_boomerang = new ToggleSwitch(u"Boomerang"_s, rows);
    bindSwitch(m_boomerang, m_settings.boomerangEnabled);
    m_email = new ToggleSwitch(u"\u201cEmail it to me\u201d"_s, rows);
    bindSwitch(m_email, m_settings.emailEnabled);
    m_warning = new NoticeLine(rows);
    m_warning->set(u"exclamationmark.triangle.fill"_s,
                   u"Set up an email service in the booth settings first."_s, AdminLook::orange);
    addRow(m_warning);
    m_phone = new ToggleSwitch(u"Collect phone numbers to text photos later"_s, rows);
    bindSwitch(m_phone, m_settings.phoneCollectionEnabled);

    m_texts = new QWidget(rows);
    auto* texts = new QVBoxLayout(m_texts);
    texts->setContentsMargins(0, 0, 0, 0);
    texts->setSpacing(8);
    m_consent = new GrowingTextField(u"Consent guests must tick (optional)"_s,
                                     u"I agree to my email/number being stored to send my photo."_s, m_texts);
    m_optIn = new GrowingTextField(u"Marketing opt-in (optional)"_s,
                                   u"Send me news and offers from the host."_s, m_texts);
    const auto bindText = [this, texts](const QString& title, GrowingTextField* field,
                                        std::optional<QString>& value) {
        texts->addWidget(makeText(title, m_texts, AdminLook::Sizes::caption));
        texts->addWidget(field);
        // The stored text goes in while no bound is set, so its full length is recorded and a text
        // longer than the bound is kept whole.
        field->setPlainText(value.value_or(QString()));
        // The sheet shows a guest no more than this, and the contacts file records what it showed.
        field->setMaxLength(ConsentText::maxLength);
        QLabel* note = makeText(boundNote(), m_texts, AdminLook::Sizes::caption);
        note->setProperty("role", u"secondary"_s);
        texts->addWidget(note);
        const auto showNote = [field, note] {
            note->setVisible(field->toPlainText().size() >= field->maxLength());
        };
        showNote();
        // Trimming an edit emits textChanged a second time, so one paste can store the text and
        // emit edited() twice, both times with the trimmed text.
        connect(field, &QPlainTextEdit::textChanged, this, [this, field, &value, showNote] {
            const QString text = field->toPlainText();
            // Stored exactly as typed; only an empty text goes back to absent.
            value = text.isEmpty() ? std::nullopt : std::optional<QString>(text);
            showNote();
            emit edited();
        });
        return note;
    };
    m_consentBound = bindText(u"Consent guests must tick (optional)"_s, m_consent, m_settings.consentText);
    m_optInBound = bindText(u"Marketing opt-in (optional)"_s, m_optIn, m_settings.optInText);
    addRow(m_texts);

    const auto bindLimit = [this, rows](const QString& title, const QString& noun, int maximum, int step,
                                        std::optional<qint64>& field) {
        auto* stepper = new Stepper(
            noun, 0, maximum, step, [title](int shown) { return limitLabel(title, shown); }, rows);
        stepper->setValue(shownLimit(field));
        connect(stepper, &Stepper::valueChangedByUser, this, [this, &field](int value) {
            // The stepper's 0 means unlimited and is stored as absent; 1 and above are stored as
            // they are.
            field = value >= 1 ? std::optional<qint64>(value) : std::nullopt;
            emit edited();
        });
        addRow(stepper);
        return stepper;
    };
    m_perGuest = bindLimit(u"Prints per guest"_s, u"prints per guest"_s, kPerGuestMax, 1,
                           m_settings.printLimitPerSession);
    m_perEvent = bindLimit(u"Prints for the whole event"_s, u"prints for the whole event"_s, kPerEventMax,
                           kPerEventStep, m_settings.printLimitPerEvent);
    refresh();
}

void GuestExtrasSection::refresh() {
    // Only the event's own true counts, whatever the booth's default is.
    const bool email = m_settings.emailEnabled.value_or(false);
    const bool phone = m_settings.phoneCollectionEnabled.value_or(false);
    m_warning->setVisible(email && !m_emailConfigured);
    // One consent text serves both ways of contact, so either switch shows the fields. Hiding them
    // leaves the stored texts untouched.
    m_texts->setVisible(email || phone);
}

} // namespace Snapwell
