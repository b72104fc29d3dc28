/*
 * Supplies the cards, rows and small controls that a settings form is put together from. A section
 * stacks a header, a card and a footer; the card gives each added row its padding and paints the
 * separating lines itself, so rows need not know their neighbours. The stepper and the disclosure
 * group keep their state in a member, and one `refresh` brings the child widgets in line with it.
 * Their setters stay silent, and only a user's action emits their signals, so code can load values
 * without hearing them back as edits.
 */
#include "admin/AdminForm.h"

#include "admin/AdminLook.h"
#include "uikit/Theme.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QStyle>
#include <QTextDocument>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace Snapwell {

namespace {

// Inside a card: the platform's grouped-form insets.
constexpr int kRowMarginX = 14;
constexpr int kRowMarginY = 9;
// The switch's track.
constexpr double kTrackWidth = 38;
constexpr double kTrackHeight = 22;
// Used alike by the size hint, the height calculation and the painting, which must agree or a
// wrapped title would be cut off.
constexpr int kSwitchGap = 12;
// A value wider than this wraps instead of pushing its title aside.
constexpr int kLongValue = 300;

// A style sheet can select on this property. Qt evaluates such selectors when it polishes the
// widget, so the role belongs at construction; a later change would need a repolish.
void setRole(QLabel* label, const char* role) {
    label->setProperty("role", QString::fromLatin1(role));
}

} // namespace

// ---- Card and section ---------------------------------------------------------------------------

FormCard::FormCard(QWidget* parent) : QFrame(parent), m_rows(new QVBoxLayout(this)) {
    setObjectName(QStringLiteral("formCard"));
    m_rows->setContentsMargins(kRowMarginX, 2, kRowMarginX, 2);
    // Rows bring their own 9 pixels above and below. Neighbours' contents are thus 18 pixels
    // apart, and a line on a row's top edge falls midway between them.
    m_rows->setSpacing(0);
}

// Replaces the contents margins the row had. The row's own layout should therefore have zero
// margins, as the rows below do, or the two insets add up; a row that paints itself must keep to
// `contentsRect()`.
void FormCard::addRow(QWidget* row) {
    row->setContentsMargins(0, kRowMarginY, 0, kRowMarginY);
    m_rows->addWidget(row);
}

// The index counts hidden rows too, as they stay in the layout. A negative index appends.
void FormCard::insertRow(int index, QWidget* row) {
    row->setContentsMargins(0, kRowMarginY, 0, kRowMarginY);
    m_rows->insertWidget(index, row);
}

// Draws a line above each shown row but the first. With rows A, B and C where B is hidden, the
// only line is the one above C, so hiding a row leaves no doubled or stray line.
void FormCard::paintEvent(QPaintEvent* event) {
    QFrame::paintEvent(event);
    QPainter painter(this);
    painter.setPen(QPen(Theme::hairline, 1));
    bool first = true;
    for (int i = 0; i < m_rows->count(); ++i) {
        QWidget* row = m_rows->itemAt(i)->widget();
        // A layout item without a widget (a spacer, a nested layout) gives null here. `isHidden`
        // asks about the row itself, whereas `isVisible` would also depend on its parents being
        // shown.
        if (row == nullptr || row->isHidden()) {
            continue;
        }
        if (!first) {
            const int y = row->geometry().top();
            // The half pixel puts the one-pixel pen on the centre of a pixel row.
            painter.drawLine(QPointF(kRowMarginX, y + 0.5), QPointF(width() - kRowMarginX, y + 0.5));
        }
        first = false;
    }
}

FormSection::FormSection(const QString& header, const QString& footer, QWidget* parent)
    : QWidget(parent), m_header(new QLabel(header, this)), m_card(new FormCard(this)),
      m_footer(new QLabel(footer, this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    // Without this QLabel guesses the format, and a text that looks like markup would be rendered
    // as such.
    m_header->setTextFormat(Qt::PlainText);
    m_header->setFont(AdminLook::font(AdminLook::Sizes::caption, QFont::DemiBold));
    setRole(m_header, "header");
    m_header->setContentsMargins(kRowMarginX, 0, kRowMarginX, 0);
    // An empty label is hidden, not left blank, so the layout gives it neither height nor spacing.
    m_header->setVisible(!header.isEmpty());
    m_footer->setTextFormat(Qt::PlainText);
    m_footer->setWordWrap(true);
    m_footer->setFont(AdminLook::font(AdminLook::Sizes::caption));
    setRole(m_footer, "footer");
    m_footer->setContentsMargins(kRowMarginX, 0, kRowMarginX, 0);
    m_footer->setVisible(!footer.isEmpty());
    layout->addWidget(m_header);
    layout->addWidget(m_card);
    layout->addWidget(m_footer);
}

// Can be called at any time: an empty text folds the footer away and a later one brings it back.
void FormSection::setFooter(const QString& text) {
    m_footer->setText(text);
    m_footer->setVisible(!text.isEmpty());
}

QString FormSection::footer() const {
    return m_footer->text();
}

QString FormSection::header() const {
    return m_header->text();
}

// The label belongs to `parent`. A null `role` leaves the property unset, so the label keeps the
// default look.
QLabel* makeText(const QString& text, QWidget* parent, double size, const char* role) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setFont(AdminLook::font(size));
    if (role != nullptr) {
        setRole(label, role);
    }
    return label;
}

// Adds a titled multi-line editor to the card and lets it grow with its text. The returned field
// belongs to its row and thereby to the card, so the caller must not delete it. `minLines` must
// not exceed `maxLines`, as `std::clamp` requires.
QPlainTextEdit* addMessageField(const QString& title, int minLines, int maxLines, FormCard* card) {
    auto* row = new QWidget(card);
    auto* column = new QVBoxLayout(row);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    column->addWidget(makeText(title, row, AdminLook::Sizes::callout));
    auto* field = new QPlainTextEdit(row);
    field->setAccessibleName(title);
    // Tab moves on to the next control instead of typing a tab character, which keeps the form
    // usable by keyboard.
    field->setTabChangesFocus(true);
    column->addWidget(field);
    card->addRow(row);
    // Holds the field by pointer. Both later uses name the field as their context object, so
    // neither runs once it is destroyed.
    const auto fit = [field, minLines, maxLines] {
        const QFontMetrics metrics(field->font());
        // For a plain text edit the document's height is counted in lines, wrapped ones included,
        // not in pixels. With limits 3 and 8, an empty field gets 3 lines and a text of 12 gets 8
        // and scrolls.
        const int lines =
            std::clamp(static_cast<int>(field->document()->size().height()), minLines, maxLines);
        // At a line spacing of 16, three lines give 3 * 16 + 18 = 66 pixels.
        field->setFixedHeight(lines * metrics.lineSpacing() + 18);
    };
    QObject::connect(field->document(), &QTextDocument::contentsChanged, field, fit);
    fit();
    // Again once laid out: the lines a text wraps onto are known only at the field's own width.
    QTimer::singleShot(0, field, fit);
    return field;
}

// The orientation is the direction of the line: a horizontal one is fixed at one pixel high and
// takes its length from the layout.
QFrame* makeDivider(Qt::Orientation orientation, QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setProperty("role", QStringLiteral("divider"));
    if (orientation == Qt::Horizontal) {
        line->setFixedHeight(1);
    } else {
        line->setFixedWidth(1);
    }
    return line;
}

// ---- Switch ------------------------------------------------------------------------------------

ToggleSwitch::ToggleSwitch(const QString& title, QWidget* parent) : QAbstractButton(parent) {
    setText(title);
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // Layouts ask for `heightForWidth` only when the size policy carries this flag; without it a
    // title that wraps would not get its extra lines.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    connect(this, &QAbstractButton::toggled, this, qOverload<>(&QWidget::update));
}

// Places the track at the right edge, centred vertically. `QRect::right()` is one less than the
// true edge, hence the + 1; the - 1 leaves one pixel free. In an area 300 wide starting at 0 the
// track runs from 261 to 299.
QRectF ToggleSwitch::trackRect() const {
    const QRect area = contentsRect();
    return QRectF(area.right() + 1 - kTrackWidth - 1, area.top() + (area.height() - kTrackHeight) / 2.0,
                  kTrackWidth, kTrackHeight);
}

// The size with the title on a single line. A title 100 pixels wide asks for 100 + 12 + 38 + 2 =
// 152, plus the margins that the card sets.
QSize ToggleSwitch::sizeHint() const {
    const QFontMetrics metrics(font());
    const QMargins margins = contentsMargins();
    return QSize(metrics.horizontalAdvance(text()) + kSwitchGap + static_cast<int>(kTrackWidth) + 2,
                 std::max(metrics.height(), static_cast<int>(kTrackHeight) + 2)) +
           QSize(margins.left() + margins.right(), margins.top() + margins.bottom());
}

// Narrower than the hint for long titles, so that a layout may squeeze the row and have the title
// wrap: 38 + 120 = 158 pixels plus margins.
QSize ToggleSwitch::minimumSizeHint() const {
    const QMargins margins = contentsMargins();
    return QSize(static_cast<int>(kTrackWidth) + 120 + margins.left() + margins.right(),
                 static_cast<int>(kTrackHeight) + 2 + margins.top() + margins.bottom());
}

// Measures the title wrapped into what the track leaves over. A width of 300 without margins
// leaves 300 - 12 - 38 - 2 = 248 pixels; painting has 249, so the measured lines fit. The floor of
// 40 keeps the width positive in a very narrow row, and the 10000 merely leaves the height open.
int ToggleSwitch::heightForWidth(int width) const {
    const QFontMetrics metrics(font());
    const QMargins margins = contentsMargins();
    const int textWidth = std::max(40, width - margins.left() - margins.right() - kSwitchGap -
                                           static_cast<int>(kTrackWidth) - 2);
    const QRect bounds = metrics.boundingRect(QRect(0, 0, textWidth, 10000), Qt::TextWordWrap, text());
    return std::max(bounds.height(), static_cast<int>(kTrackHeight) + 2) + margins.top() + margins.bottom();
}

bool ToggleSwitch::hitButton(const QPoint& pos) const {
    // The whole row takes the tap, as the platform's switch rows do.
    return rect().contains(pos);
}

void ToggleSwitch::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool enabled = isEnabled();
    QColor textColor = Theme::text;
    if (!enabled) {
        textColor = Theme::withOpacity(Theme::paper, 0.35);
    }
    const QRectF track = trackRect();
    painter.setPen(textColor);
    painter.setFont(font());
    const QRect area = contentsRect();
    painter.drawText(QRectF(area.left(), area.top(), track.left() - kSwitchGap - area.left(), area.height()),
                     Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap, text());

    QColor fill = isChecked() ? Theme::confirm : AdminLook::control.lighter(125);
    if (!enabled) {
        fill = Theme::withOpacity(fill, 0.45);
    }
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(track, track.height() / 2, track.height() / 2);
    // The knob is 22 - 4 = 18 pixels across, which leaves 2 around it. For a track from 261 to 299
    // it starts at 263 when off and at 279 when on.
    const double knob = track.height() - 4;
    const double x = isChecked() ? track.right() - knob - 2 : track.left() + 2;
    painter.setBrush(enabled ? Theme::stock : Theme::withOpacity(Theme::stock, 0.6));
    painter.drawEllipse(QRectF(x, track.top() + 2, knob, knob));
    if (hasFocus()) {
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(Theme::accent, 2));
        // The radius grows by the same 2 pixels as the rectangle, which keeps the focus ring
        // parallel to the track.
        painter.drawRoundedRect(track.adjusted(-2, -2, 2, 2), track.height() / 2 + 2, track.height() / 2 + 2);
    }
}

// ---- Stepper -----------------------------------------------------------------------------------

Stepper::Stepper(const QString& noun, int minimum, int maximum, int step, Label label, QWidget* parent)
    : QWidget(parent), m_minimum(minimum), m_maximum(maximum), m_step(step), m_value(minimum),
      m_label(std::move(label)), m_noun(noun), m_text(new QLabel(this)), m_down(new QToolButton(this)),
      m_up(new QToolButton(this)) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    m_text->setTextFormat(Qt::PlainText);
    m_text->setWordWrap(true);
    layout->addWidget(m_text, 1);
    for (QToolButton* button : {m_down, m_up}) {
        const bool up = button == m_up;
        button->setIcon(QIcon(AdminLook::symbol(up ? QStringLiteral("plus") : QStringLiteral("minus"), 14,
                                                Theme::text, this, QFont::DemiBold)));
        button->setIconSize(QSize(15, 15));
        button->setFixedSize(32, 28);
        // A button held down keeps emitting `clicked`, so each repeat passes through `stepBy` and
        // reports its own change.
        button->setAutoRepeat(true);
        button->setCursor(Qt::PointingHandCursor);
        button->setFocusPolicy(Qt::StrongFocus);
        button->setStyleSheet(QStringLiteral("QToolButton { background: %1; border-radius: 6px; }"
                                             "QToolButton:hover { background: %2; }"
                                             "QToolButton:disabled { background: %3; }")
                                  .arg(AdminLook::css(AdminLook::control),
                                       AdminLook::css(AdminLook::control.lighter(118)),
                                       AdminLook::css(AdminLook::card)));
        connect(button, &QToolButton::clicked, this, [this, up] { stepBy(up ? 1 : -1); });
        layout->addWidget(button);
    }
    // Calls the label function at once, so it must already be usable when the stepper is made.
    refresh();
}

// Sets the value without a signal. In a range of 1 to 10, 15 becomes 10. The value need not be a
// whole number of steps from the minimum. The inner `max` keeps the bounds in order, which
// `std::clamp` demands.
void Stepper::setValue(int value) {
    m_value = std::clamp(value, m_minimum, std::max(m_minimum, m_maximum));
    refresh();
}

// A maximum below the minimum collapses the range to the minimum. The current value is then
// clamped again, silently: 8 becomes 5 when the range shrinks to 0 to 5.
void Stepper::setRange(int minimum, int maximum) {
    m_minimum = minimum;
    m_maximum = std::max(minimum, maximum);
    setValue(m_value);
}

QString Stepper::text() const {
    return m_text->text();
}

// The last step may be shorter than the others: from 9 with a step of 5 and a maximum of 10 it
// lands on 10, and the next step down gives 5, not 9.
void Stepper::stepBy(int steps) {
    const int next = std::clamp(m_value + steps * m_step, m_minimum, m_maximum);
    if (next == m_value) {
        return;
    }
    // Stored and shown before the signal goes out, so a slot that answers with `setValue` has the
    // last word.
    m_value = next;
    refresh();
    emit valueChangedByUser(m_value);
}

// The label function turns the number into the shown text. Every change of value or range must end
// here, or the buttons would stay enabled at a limit or disabled away from it.
void Stepper::refresh() {
    const QString text = m_label(m_value);
    m_text->setText(text);
    m_down->setEnabled(m_value > m_minimum);
    m_up->setEnabled(m_value < m_maximum);
    // The buttons show only symbols, so a screen reader gets the noun as part of the name and the
    // current value as the description.
    m_down->setAccessibleName(tr("Decrease %1").arg(m_noun));
    m_up->setAccessibleName(tr("Increase %1").arg(m_noun));
    m_down->setAccessibleDescription(text);
    m_up->setAccessibleDescription(text);
    setAccessibleName(text);
}

// ---- Picker, field, value ---------------------------------------------------------------------------

PickerRow::PickerRow(const QString& title, QWidget* parent)
    : QWidget(parent), m_title(new QLabel(title, this)), m_combo(new QComboBox(this)) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    m_title->setTextFormat(Qt::PlainText);
    // In a narrow column a long title wraps; the choices are always shown whole.
    m_title->setWordWrap(true);
    m_combo->setAccessibleName(title);
    // The box is as wide as its longest choice and at least 12 characters. With the fixed policy
    // below it cannot shrink, so a lack of room falls on the title.
    m_combo->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    m_combo->setMinimumContentsLength(12);
    m_combo->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    m_combo->setCursor(Qt::PointingHandCursor);
    layout->addWidget(m_title, 1);
    layout->addWidget(m_combo, 0, Qt::AlignVCenter);
}

FieldRow::FieldRow(const QString& title, bool secure, QWidget* parent)
    : QWidget(parent), m_title(new QLabel(this)), m_field(new QLineEdit(this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    m_title->setTextFormat(Qt::PlainText);
    m_title->setProperty("role", QStringLiteral("secondary"));
    m_title->setFont(AdminLook::font(AdminLook::Sizes::callout));
    if (secure) {
        m_field->setEchoMode(QLineEdit::Password);
    }
    layout->addWidget(m_title);
    layout->addWidget(m_field);
    // Comes last because it fills both the label and the field's accessible name.
    setTitle(title);
}

void FieldRow::setTitle(const QString& title) {
    m_titleText = title;
    refresh();
}

// The label is not the field's buddy, so the field must be given the title itself for screen
// readers.
void FieldRow::refresh() {
    m_title->setText(m_titleText);
    m_field->setAccessibleName(m_titleText);
}

ValueRow::ValueRow(const QString& title, const QString& value, QWidget* parent)
    : QWidget(parent), m_title(new QLabel(title, this)), m_icon(new QLabel(this)),
      m_value(new QLabel(value, this)) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    m_title->setTextFormat(Qt::PlainText);
    m_value->setTextFormat(Qt::PlainText);
    m_value->setProperty("role", QStringLiteral("secondary"));
    m_value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_value->setWordWrap(false);
    m_icon->hide();
    m_value->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // `setValue` addresses these items by index: title 0, stretch 1, icon 2, value 3. Insert
    // nothing among them without changing it too.
    layout->addWidget(m_title);
    layout->addStretch(1);
    layout->addWidget(m_icon);
    layout->addWidget(m_value, 0);
}

// The row takes ownership. Appending after the value leaves the indexes that `setValue` relies on
// as they are.
void ValueRow::addTrailing(QWidget* widget) {
    widget->setParent(this);
    layout()->addWidget(widget);
}

// An empty name hides the icon, so it takes no room between title and value.
void ValueRow::setSymbol(const QString& symbolName, const QColor& color) {
    m_symbol = symbolName;
    if (symbolName.isEmpty()) {
        m_icon->hide();
        return;
    }
    m_icon->setPixmap(AdminLook::symbol(symbolName, AdminLook::Sizes::body + 1, color, this));
    m_icon->show();
}

void ValueRow::setValue(const QString& value, const QColor& color) {
    m_value->setText(value);
    // A short value keeps to one line at the right; a long one wraps across the row.
    const bool wrap = QFontMetrics(m_value->font()).horizontalAdvance(value) > kLongValue;
    // Exactly 300 pixels still stays on one line; 301 wraps.
    m_value->setWordWrap(wrap);
    auto* row = static_cast<QHBoxLayout*>(layout());
    // Only one of the two items gets the spare width. Normally that is the spacer, which pushes
    // the value to the right; for a wrapped value the spacer gives it up, so that the text has
    // room to spread.
    row->setStretch(1, wrap ? 0 : 1);
    row->setStretch(3, wrap ? 1 : 0);
    if (color.isValid()) {
        m_value->setStyleSheet(QStringLiteral("color: %1;").arg(AdminLook::css(color)));
    } else {
        // An invalid colour means none of its own: clearing the label's sheet lets the inherited
        // style apply again after a coloured value.
        m_value->setStyleSheet(QString());
    }
}

void ValueRow::setTitle(const QString& title) {
    m_title->setText(title);
}

QString ValueRow::value() const {
    return m_value->text();
}

// ---- Status line ---------------------------------------------------------------------------------

NoticeLine::NoticeLine(QWidget* parent)
    : QWidget(parent), m_icon(new QLabel(this)), m_text(new QLabel(this)) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    m_icon->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
    m_text->setTextFormat(Qt::PlainText);
    m_text->setWordWrap(true);
    // At the top, as the symbol is: in a row taller than the text the two stay on one line.
    m_text->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Lets the user select the message with the mouse, for example to copy an error text.
    m_text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(m_icon, 0, Qt::AlignTop);
    layout->addWidget(m_text, 1);
    hide();
}

// Replaces the symbol, text, colour and size together, then shows the line, or hides it when the
// text is empty.
void NoticeLine::set(const QString& symbolName, const QString& text, const QColor& color, double size) {
    m_symbol = symbolName;
    m_color = color;
    m_text->setFont(AdminLook::font(size));
    m_text->setText(text);
    m_text->setStyleSheet(QStringLiteral("color: %1;").arg(AdminLook::css(color)));
    // The limit is a pixel height, so it has to be worked out after the font is set. Three lines
    // at a spacing of 16 give 3 * 16 + 2 = 50; text below that is cut off.
    if (m_maximumLines > 0) {
        m_text->setMaximumHeight(QFontMetrics(m_text->font()).lineSpacing() * m_maximumLines + 2);
    }
    const QPixmap icon =
        symbolName.isEmpty() ? QPixmap() : AdminLook::symbol(symbolName, size + 1, color, this);
    m_icon->setPixmap(icon);
    // Without a symbol the icon label is hidden, and the text starts at the left edge.
    m_icon->setVisible(!icon.isNull());
    // The symbol sits on the first line of the text.
    m_icon->setContentsMargins(
        0, std::max(0, (QFontMetrics(m_text->font()).height() - static_cast<int>(size + 2)) / 2), 0, 0);
    setAccessibleName(text);
    setVisible(!text.isEmpty());
}

// The font, colour and line limit stay; the next `set` replaces the first two.
void NoticeLine::clear() {
    m_text->clear();
    m_symbol.clear();
    setAccessibleName(QString());
    hide();
}

QString NoticeLine::text() const {
    return m_text->text();
}

void NoticeLine::setWordWrap(bool wrap) {
    m_text->setWordWrap(wrap);
}

// Only stores the limit, so call it before `set`, which applies it. With 0 `set` leaves the height
// alone.
void NoticeLine::setMaximumLines(int lines) {
    m_maximumLines = lines;
}

// ---- Submit field ----------------------------------------------------------------------------------

void SubmitField::keyPressEvent(QKeyEvent* event) {
    // Covers both the main key and the keypad's. The event is accepted and kept from QLineEdit, so
    // `returnPressed` is not emitted and a surrounding dialog does not press its default button.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        event->accept();
        emit submitted();
        return;
    }
    QLineEdit::keyPressEvent(event);
}

// ---- Disclosure group -------------------------------------------------------------------------------

DisclosureGroup::DisclosureGroup(const QString& title, QWidget* content, QWidget* parent)
    : QWidget(parent), m_toggle(new QToolButton(this)), m_content(content) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    m_toggle->setText(title);
    m_toggle->setAccessibleName(title);
    m_toggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_toggle->setCheckable(true);
    m_toggle->setCursor(Qt::PointingHandCursor);
    m_toggle->setIconSize(QSize(12, 12));
    m_toggle->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_toggle->setStyleSheet(QStringLiteral("QToolButton { padding: 2px 0; text-align: left; }"
                                           "QToolButton:hover { background: transparent; }"));
    layout->addWidget(m_toggle);
    // The group takes ownership of the content, whatever its parent was before.
    content->setParent(this);
    layout->addWidget(content);
    // `clicked` comes only from the user, while `toggled` would also fire for the `setChecked` in
    // `refresh` and report changes made by code. The content is shown or hidden before the signal,
    // so listeners find the new state in place.
    connect(m_toggle, &QToolButton::clicked, this, [this](bool checked) {
        m_expanded = checked;
        refresh();
        emit expandedByUser(checked);
    });
    refresh();
}

QAbstractButton* DisclosureGroup::toggle() const {
    return m_toggle;
}

// Opens or closes the group without emitting `expandedByUser`.
void DisclosureGroup::setExpanded(bool expanded) {
    m_expanded = expanded;
    refresh();
}

// The button's checked state, its arrow and the content's visibility all follow from `m_expanded`,
// so change that and call this instead of touching them singly. Hidden content takes no space in
// the layout.
void DisclosureGroup::refresh() {
    m_toggle->setChecked(m_expanded);
    m_toggle->setIcon(
        QIcon(AdminLook::symbol(m_expanded ? QStringLiteral("chevron.down") : QStringLiteral("chevron.right"),
                                11, Theme::secondary, this, QFont::DemiBold)));
    m_content->setVisible(m_expanded);
}

} // namespace Snapwell
