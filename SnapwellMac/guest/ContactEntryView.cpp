/*
 * Lays out and paints the contact sheet and decides when its entry may be sent. contentLayout is
 * the one source of geometry below the top bar: place() uses it to position the child widgets, and
 * Content::paintEvent runs it again for what it paints between them. A key press arrives through
 * the keyboard's setText callback in textChanged, which stores the text, drops a refusal and
 * re-evaluates Send. Sizes come from m_environment, which setEnvironment corrects for the sheet's
 * own size and hands to the buttons and keyboard before it calls place().
 */
#include "guest/ContactEntryView.h"

#include "booth/engine/ConsentText.h"
#include "guest/GuestScreen.h"
#include "uikit/Components.h"
#include "uikit/PrintVisuals.h"

#include <QLinearGradient>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QScroller>

#include <algorithm>

namespace Snapwell {

namespace {

// Fewer characters than this cannot be an address or a number worth sending.
constexpr qsizetype kMinimumCharacters = 5;
constexpr double kCoverOpacity = 0.97;
constexpr double kPlaceholderOpacity = 0.35;
constexpr double kFieldLineOpacity = 0.5;
constexpr double kCaretWidth = 2;
constexpr double kCaretOpacity = 0.85;
constexpr double kCaretGap = 2;
constexpr double kHeadingMinScale = 0.6;
constexpr double kFieldMinScale = 0.5;
// How far the content fades out where it goes on beyond the edge of its room, in points.
constexpr double kEdgeFade = 24;

// The caller uses one emptiness test both for this flag and for choosing the words, so the dimmed
// colour goes with the placeholder and typed text gets the full one.
TextStyle fieldStyle(const GuestEnvironment& env, bool placeholder) {
    TextStyle style;
    style.font = Theme::serifFont(env.pick(36, 44), QFont::Light);
    style.color = placeholder ? Theme::withOpacity(Theme::paper, kPlaceholderOpacity) : Theme::paper;
    return style;
}

// The sheet's own background: the screen behind covered almost entirely, and the table's glow.
void paintSheetBackground(QPainter& painter, const QRectF& area, const QColor& background) {
    // The background colour has to go down first, because the cover above it lets 3 % of it
    // through.
    painter.fillRect(area, background);
    painter.fillRect(area, Theme::withOpacity(Theme::ink, kCoverOpacity));
    paintTableBackground(painter, area, QPointF(0.5, 0.3));
}

} // namespace

// A strip along the top or bottom edge of the scrolling content, drawn in the sheet's background with
// an alpha ramp: content cut by that edge fades out instead of ending in a hard line, and a guest
// sees that the sheet goes on. It takes no taps; its picture is made once per place and size.
class ContactEntryView::EdgeFade : public QWidget {
public:
    EdgeFade(ContactEntryView& sheet, bool bottom) : QWidget(&sheet), m_sheet(sheet), m_bottom(bottom) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        // Stays hidden until refreshFades finds content beyond this edge.
        hide();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const double ratio = devicePixelRatioF();
        const QSize pixels = (QSizeF(size()) * ratio).toSize();
        // The strip shows a slice of the sheet's background, and that background is placed
        // relative to the whole sheet. Position and sheet size therefore belong in the key beside
        // the strip's own size; a changed pixel ratio shows up in the pixel size.
        const Key key{pixels, pos(), m_sheet.size(), m_sheet.environment().background};
        if (m_picture.isNull() || key != m_key) {
            m_key = key;
            m_picture = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
            m_picture.setDevicePixelRatio(ratio);
            m_picture.fill(Qt::transparent);
            QPainter picture(&m_picture);
            // The whole sheet's background is drawn, shifted so that this strip's slice lands in
            // the picture. For a strip at y = 700 it moves up by 700, and the slice lines up with
            // what the sheet itself paints there.
            picture.translate(-QPointF(pos()));
            paintSheetBackground(picture, QRectF(m_sheet.rect()), key.background);
            // The ramp runs in the strip's own coordinates, so the shift has to go first.
            picture.resetTransform();
            // DestinationIn keeps the colours already drawn and multiplies their alpha by the
            // ramp's. Only the opacity of the ramp's black counts, not its colour.
            picture.setCompositionMode(QPainter::CompositionMode_DestinationIn);
            QLinearGradient ramp(0, 0, 0, height());
            // The opaque end lies at the outer edge: position 1 for the bottom strip, position 0
            // for the top one. The other end is clear, so content emerges gradually.
            ramp.setColorAt(m_bottom ? 0 : 1, Qt::transparent);
            ramp.setColorAt(m_bottom ? 1 : 0, Qt::black);
            picture.fillRect(QRectF(rect()), ramp);
        }
        QPainter painter(this);
        painter.drawImage(QPointF(0, 0), m_picture);
    }

private:
    struct Key {
        QSize pixels;
        QPoint at;
        QSize sheet;
        QColor background;
        friend bool operator==(const Key&, const Key&) = default;
    };

    ContactEntryView& m_sheet;
    bool m_bottom;
    QImage m_picture;
    Key m_key;
};

// The part below the top bar: heading, field, hint, keyboard and consent boxes. It scrolls when the
// sheet is too short for it.
class ContactEntryView::Content : public QWidget {
public:
    explicit Content(ContactEntryView& sheet) : QWidget(nullptr), m_sheet(sheet) {
        // Qt fills nothing behind this widget before it paints, which leaves the sheet's
        // background visible around the text.
        setAttribute(Qt::WA_NoSystemBackground);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
        const GuestEnvironment& env = m_sheet.environment();
        // Worked out again from the same inputs that place() uses, so the painted parts line up
        // with the child widgets. When one of these inputs changes, place() has to run too, or the
        // two drift apart.
        const ContentLayout l = contentLayout(m_sheet.kind(), env, width(), m_sheet.m_consentText,
                                              m_sheet.m_optInText, m_sheet.m_refusal);
        l.headingText->paint(painter, l.heading.topLeft());

        // The field: the text (or the dimmed placeholder), the caret right after it, a line beneath.
        const bool empty = m_sheet.text().isEmpty();
        // Holds back 4 points for the gap and the caret, so the caret still fits inside the field
        // when the text takes all its room. The floor of 1 keeps the width positive on a very
        // narrow sheet.
        const double room = std::max(1.0, l.field.width() - env.px(kCaretGap + kCaretWidth));
        const TextBox field(empty ? placeholder(m_sheet.kind()) : m_sheet.text(), fieldStyle(env, empty),
                            room, 1, kFieldMinScale);
        const double textTop = l.field.center().y() - field.size().height() / 2;
        field.paint(painter, QPointF(l.field.left(), textTop));
        if (!empty) {
            // The same pair of sizes as the font in fieldStyle; change them together, or the caret
            // no longer matches the text.
            const double caretHeight = env.pick(36, 44);
            painter.fillRect(QRectF(l.field.left() + field.size().width() + env.px(kCaretGap),
                                    l.field.center().y() - caretHeight / 2, env.px(kCaretWidth), caretHeight),
                             Theme::withOpacity(Theme::paper, kCaretOpacity));
        }
        painter.fillRect(QRectF(l.field.left(), l.field.bottom() - 1, l.field.width(), 1),
                         Theme::withOpacity(Theme::paper, kFieldLineOpacity));

        // contentLayout measured this note with the same icon, colour and width, so it fits the
        // height reserved there. A refusal takes precedence over the hint.
        if (l.refusal && m_sheet.m_refusal) {
            const StatusLine note(*m_sheet.m_refusal, QStringLiteral("exclamationmark.triangle"),
                                  Theme::warning, env, l.refusal->width());
            note.paint(painter, l.refusal->topLeft(), devicePixelRatioF());
        } else if (l.hintText) {
            l.hintText->paint(painter, l.hint.topLeft());
        }
        // Without any boxes the list is empty and no line is drawn.
        for (const double y : l.rules) {
            paintHairline(painter, QPointF(l.consentBlock.left(), y), l.consentBlock.width());
        }
    }

private:
    ContactEntryView& m_sheet;
};

// Members are initialised in the order the class declares them, so m_content exists before the
// keyboard and the field take it as their parent. The two toggles are made in the body, and only
// where there is a text to show; otherwise their pointers stay null.
ContactEntryView::ContactEntryView(ContactKind kind, std::optional<QString> consentText,
                                   std::optional<QString> optInText, QWidget* parent)
    : QWidget(parent), m_kind(kind), m_consentText(ConsentText::shown(consentText)),
      m_optInText(ConsentText::shown(optInText)), m_scroll(new QScrollArea(this)),
      m_content(new Content(*this)), m_keyboard(new BoothKeyboard(kind, m_content)),
      m_field(new AccessibleMark(fieldName(kind, QString()), AccessibleMark::Kind::text, m_content)),
      m_cancel(new SecondaryButton(QStringLiteral("Cancel"), QString(), false, this)),
      m_send(new PrimaryButton(sendTitle(kind), QStringLiteral("arrow.right"), false, this)),
      m_topFade(new EdgeFade(*this, false)), m_bottomFade(new EdgeFade(*this, true)) {
    setObjectName(QStringLiteral("ContactEntryView"));
    // Laid out at the screen's size from the start, not at a new widget's placeholder size.
    if (parent != nullptr) {
        setGeometry(parent->rect());
    }
    // The sheet covers the screen behind it almost entirely; painting it over that screen's own
    // background colour makes it opaque, so a key press repaints the sheet alone.
    setAttribute(Qt::WA_OpaquePaintEvent);

    setUpTouchScroll(m_scroll, m_content);

    // The text lives in m_text alone; the keyboard reads it through this callback.
    m_keyboard->text = [this] {
        return m_text;
    };
    // Each edit goes through textChanged, which keeps the field's name, the refusal and the Send
    // button in step with m_text.
    m_keyboard->setText = [this](const QString& text) {
        textChanged(text);
    };
    connect(m_keyboard, &BoothKeyboard::activity, this, &ContactEntryView::activity);
    if (m_consentText) {
        m_consent = new ConsentToggle(*m_consentText, m_content);
        connect(m_consent, &ConsentToggle::changed, this, [this] {
            emit activity();
            refreshSend();
        });
    }
    if (m_optInText) {
        m_optIn = new ConsentToggle(*m_optInText, m_content);
        // The opt-in tick is activity only: canSend does not take it, so Send needs no refresh.
        connect(m_optIn, &ConsentToggle::changed, this, &ContactEntryView::activity);
    }
    connect(m_cancel, &QAbstractButton::clicked, this, &ContactEntryView::cancelled);
    connect(m_send, &QAbstractButton::clicked, this, [this] {
        // The same condition by which refreshSend enables the button, tested again at the moment
        // of the click. Nothing is emitted while an answer is awaited or with only four characters
        // typed.
        if (m_waiting || !canSend(m_text, m_consentText, agreed())) {
            return;
        }
        // Emitting does not put the sheet into its waiting state; that takes a separate call of
        // setWaiting.
        emit sent(m_text, Omberly::ContactConsent{agreed(), optIn()});
    });
    // The value changes as the guest scrolls, the range when the content or its room changes size.
    // Either can bring content beyond an edge or take it away.
    connect(m_scroll->verticalScrollBar(), &QScrollBar::valueChanged, this, &ContactEntryView::refreshFades);
    connect(m_scroll->verticalScrollBar(), &QScrollBar::rangeChanged, this, &ContactEntryView::refreshFades);
    // With no text yet, this starts Send switched off and gives it its first description.
    refreshSend();
    place();
    // A booth with a mouse scrolls a sheet that does not fit by dragging it or with the wheel.
    (new DragScroll(m_scroll))->watch(m_content);
}

ContactEntryView::~ContactEntryView() = default;

// ---- Decisions ------------------------------------------------------------------------------------

bool ContactEntryView::canSend(const QString& text, const std::optional<QString>& consentText, bool agreed) {
    if (BoothKeyboard::characterCount(text) < kMinimumCharacters) {
        return false;
    }
    // Without a consent text there is no box to tick, so `agreed` is ignored.
    return !consentText || agreed;
}

// The length is tested before the consent, so a guest who lacks both is told to type first. Once
// the length is enough, a missing tick is the only reason left for the last line.
QString ContactEntryView::sendHint(const QString& text, const std::optional<QString>& consentText,
                                   bool agreed) {
    if (canSend(text, consentText, agreed)) {
        return QString();
    }
    if (BoothKeyboard::characterCount(text) < kMinimumCharacters) {
        return QStringLiteral("Type your details first");
    }
    return QStringLiteral("Tick the consent box first");
}

QString ContactEntryView::placeholder(ContactKind kind) {
    return kind == ContactKind::email ? QStringLiteral("you@example.com") : QStringLiteral("+1 555 0100");
}

QString ContactEntryView::title(ContactKind kind) {
    return kind == ContactKind::email ? QStringLiteral("Email it to me") : QStringLiteral("Leave my number");
}

// The first half is set plain; contentLayout emphasises the second in the accent colour.
std::pair<QString, QString> ContactEntryView::heading(ContactKind kind) {
    if (kind == ContactKind::email) {
        return {QStringLiteral("Where should we"), QStringLiteral("send it?")};
    }
    return {QStringLiteral("Your mobile"), QStringLiteral("number.")};
}

QString ContactEntryView::hint(ContactKind kind) {
    return kind == ContactKind::email ? QStringLiteral("We'll only use this to send you your photo.")
                                      : QStringLiteral("The host may text you your photo.");
}

QString ContactEntryView::sendTitle(ContactKind kind) {
    return kind == ContactKind::email ? QStringLiteral("Send") : QStringLiteral("Save");
}

// The constructor passes an empty string to get the starting name, and textChanged passes the
// current text after each edit.
QString ContactEntryView::fieldName(ContactKind kind, const QString& text) {
    if (!text.isEmpty()) {
        return text;
    }
    return kind == ContactKind::email ? QStringLiteral("Email address, empty")
                                      : QStringLiteral("Phone number, empty");
}

// In points: contentLayout turns it into pixels and then limits it to the width between the
// margins.
double ContactEntryView::consentWidth(ContactKind kind) {
    return kind == ContactKind::email ? 780 : 640;
}

// Moves y down the sheet, each block starting below the last, and ends with the total height
// including the gap at the bottom. It depends on its arguments alone and moves no widget, so
// place() and the paint can both call it.
ContactEntryView::ContentLayout ContactEntryView::contentLayout(ContactKind kind, const GuestEnvironment& env,
                                                                double width,
                                                                const std::optional<QString>& consentText,
                                                                const std::optional<QString>& optInText,
                                                                const std::optional<QString>& refusal) {
    ContentLayout l;
    const double margin = env.pick(48, 72);
    // A width of 1200 with margins of 72 leaves 1056. The floor of 1 keeps the text boxes from
    // getting a zero or negative width.
    const double inner = std::max(1.0, width - 2 * margin);
    double y = env.pick(8, 24);
    const auto [plain, emphasised] = heading(kind);
    l.headingText.emplace(Theme::emphasised(plain, emphasised, env.accent), heroStyle(env.pick(48, 64)),
                          inner, 1, kHeadingMinScale);
    // The heading's measured height, not a fixed one, decides where everything below it starts.
    l.heading = QRectF(QPointF(margin, y), l.headingText->size());
    y = l.heading.bottom() + env.pick(12, 24);
    l.field = QRectF(margin, y, inner, env.pick(60, 76));
    y = l.field.bottom();
    if (refusal) {
        // The booth's answer takes the hint's place (or makes room for itself).
        y += env.pick(10, 14);
        // Built here only to learn its height; Content::paintEvent builds its own to draw.
        const StatusLine note(*refusal, QStringLiteral("exclamationmark.triangle"), Theme::warning, env,
                              inner);
        l.refusal = QRectF(QPointF(margin, y), QSizeF(inner, note.size().height()));
        y = l.refusal->bottom();
    } else if (!consentText) {
        // The hint is laid out only when there is neither a refusal nor a consent text. With a
        // consent text and no refusal, the keyboard follows the field directly.
        TextStyle style;
        style.font = Theme::serifFont(env.pick(17, 20));
        style.color = Theme::secondary;
        y += env.pick(10, 14);
        l.hintText.emplace(hint(kind), style, inner);
        l.hint = QRectF(QPointF(margin, y), l.hintText->size());
        y = l.hint.bottom();
    }
    y += env.pick(16, 32);
    const QSizeF keys = BoothKeyboard::naturalSize(kind, env);
    // Only the height is the keyboard's natural one; it gets the full width between the margins.
    l.keyboard = QRectF(margin, y, inner, keys.height());
    y = l.keyboard.bottom();
    if (consentText || optInText) {
        y += env.pick(16, 32);
        // The block is centred. For e-mail at one pixel a point, with 1056 between margins of 72,
        // it is 780 wide and starts at 72 + 138 = 210.
        const double blockWidth = std::min(env.px(consentWidth(kind)), inner);
        const double left = margin + (inner - blockWidth) / 2;
        const double top = y;
        l.rules.append(y);
        y += 1;
        // Places one box and the hairline below it, and moves y past both. Two boxes 50 high with
        // the block's top at 500 give hairlines at 500, 551 and 602 and a block 103 high.
        const auto toggle = [&](const QString& text) {
            const QRectF rect(left, y, blockWidth, ConsentToggle::heightFor(env, text, blockWidth));
            y = rect.bottom();
            l.rules.append(y);
            y += 1;
            return rect;
        };
        if (consentText) {
            l.consent = toggle(*consentText);
        }
        if (optInText) {
            l.optIn = toggle(*optInText);
        }
        l.consentBlock = QRectF(left, top, blockWidth, y - top);
    }
    y += env.pick(16, 32);
    l.height = y;
    return l;
}

// ---- State ---------------------------------------------------------------------------------------

bool ContactEntryView::agreed() const {
    // False also when there is no consent box; canSend does not ask for a tick then.
    return m_consent && m_consent->isChecked();
}

bool ContactEntryView::optIn() const {
    return m_optIn && m_optIn->isChecked();
}

bool ContactEntryView::isScrolling() const {
    return m_content->height() > m_scroll->viewport()->height();
}

// Compactness and scale in the argument are overwritten from the sheet's own size, so resizeEvent
// can pass m_environment back in as often as it likes.
void ContactEntryView::setEnvironment(const GuestEnvironment& environment) {
    GuestEnvironment env = environment;
    env.compact = height() < Theme::compactBelowHeight;
    env.scale = Theme::scaleFor(size());
    m_environment = env;
    // The search goes through the whole tree, so buttons inside the scrolling content are reached
    // as well as Cancel and Send. It must come before place(), which reads the size hints of those
    // two.
    for (BoothButton* button : findChildren<BoothButton*>()) {
        button->setEnvironment(env);
    }
    m_keyboard->setEnvironment(env);
    place();
    update();
}

void ContactEntryView::setWaiting(bool waiting) {
    m_waiting = waiting;
    refreshSend();
}

void ContactEntryView::setRefusal(const std::optional<QString>& note) {
    // textChanged calls this on each edit, mostly with no note on show; the early return saves a
    // new layout for each key.
    if (note == m_refusal) {
        return;
    }
    m_refusal = note;
    // A note that comes or goes changes the height above the keyboard, so everything below it
    // moves.
    place();
}

void ContactEntryView::textChanged(const QString& text) {
    // A call that changes nothing ends here and leaves a refusal on show.
    if (text == m_text) {
        return;
    }
    m_text = text;
    m_field->setAccessibleName(fieldName(m_kind, m_text));
    setRefusal(std::nullopt);
    refreshSend();
    // Only the field changes: a whole repaint would draw every key of the keyboard again.
    const int slack = static_cast<int>(std::ceil(m_environment.px(8)));
    // The field's mark is a child of m_content, so its geometry is already in the coordinates that
    // update() takes.
    m_content->update(m_field->geometry().adjusted(-slack, -slack, slack, slack));
}

void ContactEntryView::refreshSend() {
    // The description explains only what canSend objects to: while a valid entry waits for its
    // answer, Send is off and the description is empty.
    m_send->setEnabled(!m_waiting && canSend(m_text, m_consentText, agreed()));
    m_send->setAccessibleDescription(sendHint(m_text, m_consentText, agreed()));
}

void ContactEntryView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Only the first showing counts as activity; hiding the sheet and showing it again does not.
    if (!m_announced) {
        m_announced = true;
        emit activity();
    }
}

void ContactEntryView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Compactness and scale follow the sheet's own size.
    setEnvironment(m_environment);
}

// Puts each child widget in its place for the current size, environment and refusal, and has to
// run after a change to any of them. The top bar is filled from the right: Send at the margin,
// Cancel to its left.
void ContactEntryView::place() {
    const GuestEnvironment& env = m_environment;
    const double margin = env.pick(48, 72);
    const double top = env.pick(24, 40);
    const QSize send = m_send->sizeHint();
    const QSize cancel = m_cancel->sizeHint();
    const double center = top + env.px(kTopBarHeight) / 2;
    const double right = width() - margin;
    m_send->setGeometry(
        snapped(QRectF(right - send.width(), center - send.height() / 2.0, send.width(), send.height())));
    m_cancel->setGeometry(snapped(QRectF(right - send.width() - env.pick(12, 16) - cancel.width(),
                                         center - cancel.height() / 2.0, cancel.width(), cancel.height())));

    const double contentTop = top + env.px(kTopBarHeight);
    // The same truncated top gives both position and height, so the scroll area ends exactly at
    // the sheet's bottom edge. On a sheet shorter than the top bar the height stops at zero.
    m_scroll->setGeometry(0, static_cast<int>(contentTop), width(),
                          std::max(0, height() - static_cast<int>(contentTop)));
    const ContentLayout l = contentLayout(m_kind, env, width(), m_consentText, m_optInText, m_refusal);
    // Read only after the scroll area has its new geometry; before that it would be the old room.
    const int viewport = m_scroll->viewport()->height();
    // At least as tall as the room, so the content fills it when it fits. A layout of 812.3 is
    // rounded up to 813, so its last fraction is not cut off.
    m_content->resize(width(), std::max(viewport, static_cast<int>(std::ceil(l.height))));
    m_keyboard->setGeometry(snapped(l.keyboard));
    m_field->place(l.field);
    if (m_consent && l.consent) {
        m_consent->setGeometry(snapped(*l.consent));
    }
    if (m_optIn && l.optIn) {
        m_optIn->setGeometry(snapped(*l.optIn));
    }
    m_content->update();
    const QRect room = m_scroll->geometry();
    const int fade = static_cast<int>(std::lround(env.px(kEdgeFade)));
    m_topFade->setGeometry(room.left(), room.top(), room.width(), fade);
    // QRect::bottom() is the last row inside, hence the + 1. For a room from 100 with a height of
    // 700 it is 799, and a strip of 24 starts at 776 and ends on 799.
    m_bottomFade->setGeometry(room.left(), room.bottom() + 1 - fade, room.width(), fade);
    refreshFades();
}

void ContactEntryView::refreshFades() {
    const QScrollBar* bar = m_scroll->verticalScrollBar();
    const bool scrolls = m_content->height() > m_scroll->viewport()->height();
    // At the very top nothing lies above, so this strip is hidden there; the other one is hidden
    // at the very bottom. When everything fits, both are.
    m_topFade->setVisible(scrolls && bar->value() > bar->minimum());
    m_bottomFade->setVisible(scrolls && bar->value() < bar->maximum());
    // The strips are siblings of the scroll area and have to stay above it to cover its edges.
    m_topFade->raise();
    m_bottomFade->raise();
}

// EdgeFade is complete only in this source file, so the conversion to QWidget has to be made here
// and not in the header.
QWidget* ContactEntryView::topFade() const {
    return m_topFade;
}

QWidget* ContactEntryView::bottomFade() const {
    return m_bottomFade;
}

void ContactEntryView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
    paintSheetBackground(painter, QRectF(rect()), m_environment.background);
    const GuestEnvironment& env = m_environment;
    const TextBox label = labelText(env, title(m_kind), 0.74);
    // The same centre line that place() works out for Cancel and Send; these numbers have to
    // change together to keep the title level with the buttons.
    const double center = env.pick(24, 40) + env.px(kTopBarHeight) / 2;
    label.paint(painter, QPointF(env.pick(48, 72), center - label.size().height() / 2));
}

} // namespace Snapwell
