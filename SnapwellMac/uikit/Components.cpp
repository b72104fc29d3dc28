/*
 * Draws and measures the buttons, labels, status lines and overlays of the guest screens with
 * QPainter instead of a widget style. Sizes come from a GuestEnvironment, and the measuring
 * functions share their arithmetic with the painting code, so a change to one side has to be made
 * on the other. BoothButton turns press and release into an opacity tween and leaves the drawing
 * and the hit shape to its subclasses. DragScroll sits in front of such buttons as an event filter
 * and takes the press away from them once it becomes a drag. FadeCover lays a snapshot over the
 * screen, fades it, and reports when it has gone.
 */
#include "uikit/Components.h"

#include "uikit/Symbols.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QBackingStore>
#include <QCoreApplication>
#include <QEvent>
#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QRadialGradient>
#include <QScrollBar>
#include <QTimer>
#include <QWheelEvent>
#include <QWindow>

#include <array>
#include <cmath>

namespace Snapwell {

namespace {

// Extra space between letters, passed through the environment's px before use.
constexpr double kLabelTracking = 2.6;
// A fraction of the font size, not a length: a hero text of size 100 is set 3 units tighter per
// letter.
constexpr double kHeroTracking = -0.03;
// The opacity a held button fades towards; released, it returns to 1.
constexpr double kPressedOpacity = 0.62;
// A title shrinks to this fraction of its size before it is cut.
constexpr double kButtonTitleMinScale = 0.7;
// Stroke width before scaling. Outlines are drawn inset by half of it, because a pen straddles its
// path and the outer half would be clipped at the widget's edge.
constexpr double kCapsuleBorder = 1.5;
// Multiplied with the opacity the painter already has, so it does not replace the press fade.
constexpr double kDisabledIconOpacity = 0.35;

TextStyle serifStyle(double size, QFont::Weight weight, const QColor& color) {
    TextStyle style;
    style.font = Theme::serifFont(size, weight);
    style.color = color;
    return style;
}

// Half the height as radius turns the short ends into half circles: a rect 60 high gets a radius
// of 30.
QPainterPath capsule(const QRectF& rect) {
    QPainterPath path;
    const double radius = rect.height() / 2;
    path.addRoundedRect(rect, radius, radius);
    return path;
}

// Centres the symbol on a point. The square it fills has the side given by Symbols::side, not
// `size`, so code that reserves room for a symbol has to ask the same function. A symbol without a
// picture draws nothing and leaves its room empty.
void drawSymbol(QPainter& painter, const QString& name, double size, QFont::Weight weight,
                const QColor& color, QPointF center, double ratio) {
    const QPixmap symbol = Symbols::pixmap(name, size, weight, color, ratio);
    if (symbol.isNull()) {
        return;
    }
    const double side = Symbols::side(size);
    // The target is in logical units and the source in the pixmap's own pixels, so the picture
    // fills the same square at any screen ratio.
    painter.drawPixmap(QRectF(center.x() - side / 2, center.y() - side / 2, side, side), symbol,
                       QRectF(symbol.rect()));
}

} // namespace

// ---- Text styles and rules ----------------------------------------------------------------------

TextStyle labelStyle(const GuestEnvironment& env, double opacity, const QColor& color) {
    TextStyle style;
    style.font = Theme::label(env.scale);
    style.color = Theme::withOpacity(color, opacity);
    style.tracking = env.px(kLabelTracking);
    style.upperCase = true;
    return style;
}

TextBox labelText(const GuestEnvironment& env, const QString& text, double opacity, const QColor& color,
                  double width, double minScale) {
    // With a width the label is held to one line and may shrink as far as minScale; without one,
    // width and line count are both passed as 0.
    return TextBox(text, labelStyle(env, opacity, color), width, width > 0 ? 1 : 0, minScale);
}

TextStyle heroStyle(double size) {
    TextStyle style;
    style.font = Theme::serifFont(size, QFont::Light);
    style.color = Theme::text;
    // Tracking grows with the size, so large and small hero texts look equally tight.
    style.tracking = kHeroTracking * size;
    return style;
}

// Pads to two digits: 7 becomes "07", while 123 keeps its three.
QString stepText(qint64 step) {
    return QString::asprintf("%02lld", static_cast<long long>(step));
}

// The leading space is the gap between the two halves of the step label, which are laid edge to
// edge.
QString stepTotalText(qint64 total) {
    return QString::asprintf(" / %02lld", static_cast<long long>(total));
}

// Builds the same two boxes as paintStepLabel; the texts and opacities have to stay alike in both,
// or the measured room no longer fits what is painted.
QSizeF stepLabelSize(const GuestEnvironment& env, qint64 step, qint64 total) {
    const TextBox first = labelText(env, stepText(step), 1.0);
    const TextBox second = labelText(env, stepTotalText(total), 0.55);
    return QSizeF(first.size().width() + second.size().width(),
                  std::max(first.size().height(), second.size().height()));
}

// Lays the label out from its right edge. With right at 500 and halves 30 and 50 wide, the first
// starts at 420 and the second at 450. The width is returned so that the caller can go on to the
// left of it.
double paintStepLabel(QPainter& painter, const GuestEnvironment& env, double right, double centerY,
                      qint64 step, qint64 total) {
    const TextBox first = labelText(env, stepText(step), 1.0);
    const TextBox second = labelText(env, stepTotalText(total), 0.55);
    const double width = first.size().width() + second.size().width();
    const double left = right - width;
    first.paint(painter, QPointF(left, centerY - first.size().height() / 2));
    second.paint(painter, QPointF(left + first.size().width(), centerY - second.size().height() / 2));
    return width;
}

// The line is one unit thick and lies to the right of `from` when vertical, below it when
// horizontal.
void paintHairline(QPainter& painter, QPointF from, double length, bool vertical) {
    const QRectF rule =
        vertical ? QRectF(from.x(), from.y(), 1, length) : QRectF(from.x(), from.y(), length, 1);
    painter.fillRect(rule, Theme::hairline);
}

// ---- DragScroll -----------------------------------------------------------------------------------

namespace {
// A press that moves further than this (in pixels) drags instead of tapping.
constexpr double kDragStart = 12;
} // namespace

// The scroll area is the parent as well as the target, so the filter is destroyed along with it.
DragScroll::DragScroll(QAbstractScrollArea* area) : QObject(area), m_area(area) {}

// Covers the widgets that exist at the time of the call; children added later need another call.
// Calling it again does no harm, as Qt keeps one installation of a filter per object.
void DragScroll::watch(QWidget* content) {
    content->installEventFilter(this);
    for (QWidget* child : content->findChildren<QWidget*>()) {
        child->installEventFilter(this);
    }
}

// Follows one left press from button to release. Until the pointer has moved far enough the events
// reach the widget untouched, so a tap works as usual; after that they are swallowed and move the
// scroll bar instead.
bool DragScroll::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    // While m_letting is set, the events passing through are the ones sent from here to the
    // target. They have to reach it unexamined, or they would be taken for the guest's own
    // movement.
    if (m_letting || (type != QEvent::MouseButtonPress && type != QEvent::MouseMove &&
                      type != QEvent::MouseButtonRelease)) {
        return QObject::eventFilter(watched, event);
    }
    auto* mouse = static_cast<QMouseEvent*>(event);
    QScrollBar* bar = m_area->verticalScrollBar();
    if (type == QEvent::MouseButtonPress) {
        if (mouse->button() == Qt::LeftButton) {
            // Kept in global coordinates: the content slides under the pointer during a drag, so a
            // local position would change with the scrolling itself.
            m_press = mouse->globalPosition();
            m_startValue = bar->value();
            m_dragging = false;
            // A press that a child ignores goes on to its parent and passes through here again if
            // that is watched too, so the target ends up as the last widget the press reached.
            m_target = watched->isWidgetType() ? static_cast<QWidget*>(watched) : nullptr;
        }
        return false;
    }
    // Without a recorded left press there is nothing to follow, for instance when another button
    // was used.
    if (!m_press) {
        return false;
    }
    const double dy = mouse->globalPosition().y() - m_press->y();
    if (type == QEvent::MouseMove && (mouse->buttons() & Qt::LeftButton)) {
        // A distance of exactly 12 is still a tap. Content that fits the area has an empty scroll
        // range and cannot start a drag, so its buttons tolerate any vertical movement.
        if (!m_dragging && std::abs(dy) > kDragStart && bar->maximum() > bar->minimum()) {
            m_dragging = true;
            // What was pressed lets go, as if the press had moved off it: no tap comes of it.
            if (m_target) {
                // The position lies far outside any widget. A pressed button sees the pointer
                // leave, comes up and emits released, which also ends its press fade.
                QMouseEvent away(QEvent::MouseMove, QPointF(-1e5, -1e5), QPointF(-1e5, -1e5), Qt::NoButton,
                                 Qt::LeftButton, mouse->modifiers());
                m_letting = true;
                QCoreApplication::sendEvent(m_target, &away);
                m_letting = false;
            }
        }
        if (m_dragging) {
            // Reckoned from the value at the press and not from the last move, so rounding does
            // not add up. A finger moving up by 50 gives dy = -50, and a start value of 100
            // becomes 150. The scroll bar clamps the result to its range.
            bar->setValue(m_startValue - static_cast<int>(std::lround(dy)));
            return true;
        }
        return false;
    }
    if (type == QEvent::MouseButtonRelease && mouse->button() == Qt::LeftButton) {
        // Remembered before the state is cleared, because both the closing event and the return
        // value depend on it.
        const bool dragged = m_dragging;
        m_press.reset();
        m_dragging = false;
        if (dragged && m_target) {
            // The real release is swallowed below, so the target gets this one instead and can end
            // its mouse tracking. It is as far off as the move before it, so a button does not
            // count it as a click.
            QMouseEvent away(QEvent::MouseButtonRelease, QPointF(-1e5, -1e5), QPointF(-1e5, -1e5),
                             Qt::LeftButton, Qt::NoButton, mouse->modifiers());
            m_letting = true;
            QCoreApplication::sendEvent(m_target, &away);
            m_letting = false;
        }
        return dragged;
    }
    return false;
}

// ---- AccessibleMark -------------------------------------------------------------------------------

namespace {

// Qt offers each factory a class name and an object; returning null for other classes lets the
// next factory or the default answer. The key is the class name with its namespace, so renaming
// either one has to be followed here.
QAccessibleInterface* markInterface(const QString& key, QObject* object) {
    if (key != QLatin1String("Snapwell::AccessibleMark") || !object->isWidgetType()) {
        return nullptr;
    }
    auto* mark = static_cast<AccessibleMark*>(object);
    return new QAccessibleWidget(
        mark, mark->kind() == AccessibleMark::Kind::picture ? QAccessible::Graphic : QAccessible::StaticText);
}

} // namespace

// An invisible widget that gives painted content a name for assistive technology. It stays hidden
// until place() gives it a rectangle.
AccessibleMark::AccessibleMark(const QString& name, Kind kind, QWidget* parent)
    : QWidget(parent), m_kind(kind) {
    // A static initialiser runs once, so the factory is registered with the first mark and not
    // again for later ones.
    static const bool installed = [] {
        QAccessible::installFactory(markInterface);
        return true;
    }();
    Q_UNUSED(installed);
    // The mark lies over painted content; mouse events have to pass through it to the widget
    // beneath.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setAccessibleName(name);
    hide();
}

// The rectangle is in the parent's coordinates. No rectangle, or an empty one, hides the mark,
// which also takes it out of reach of assistive technology.
void AccessibleMark::place(const std::optional<QRectF>& rect) {
    if (!rect || rect->isEmpty()) {
        hide();
        return;
    }
    // Rounds outwards, so the mark covers the whole painted area: a span from 10.4 to 20.2 becomes
    // 10 to 21.
    setGeometry(rect->toAlignedRect());
    show();
}

// ---- BoothButton ----------------------------------------------------------------------------------

BoothButton::BoothButton(QWidget* parent)
    : QAbstractButton(parent), m_ticker(this, [this] { return !m_press.finished(Motion::now()); }) {
    setCursor(Qt::PointingHandCursor);
    // Tapping a button leaves the keyboard focus where it was, for example in a text field.
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_Hover, false);
    // These signals also fire when the pointer slides off a held button and back on, so the fade
    // follows what a release at that moment would do.
    connect(this, &QAbstractButton::pressed, this, [this] { pressChanged(true); });
    connect(this, &QAbstractButton::released, this, [this] { pressChanged(false); });
}

void BoothButton::setEnvironment(const GuestEnvironment& environment) {
    if (m_environment == environment) {
        return;
    }
    // Stored before the hook is called, since overrides such as IconButton's read the new value
    // through environment(). An equal environment has already returned above and costs neither
    // layout nor repaint.
    m_environment = environment;
    environmentChanged();
    updateGeometry();
    update();
}

double BoothButton::contentOpacity() const {
    return m_press.value(Motion::now());
}

// The new tween is built from the running one, which lets a quick tap turn back in mid-fade. The
// ticker runs on the condition that the tween is unfinished, so it has to be woken after each new
// tween.
void BoothButton::pressChanged(bool down) {
    m_press = Motion::Tween::towards(m_press, down ? kPressedOpacity : 1.0, Theme::Durations::pressFeedback,
                                     Motion::Curve::easeOut, Motion::now());
    m_ticker.wake();
}

// The whole rectangle by default; subclasses with a rounder outline override it.
QPainterPath BoothButton::hitShape() const {
    QPainterPath path;
    path.addRect(QRectF(rect()));
    return path;
}

// QAbstractButton asks this on press, move and release alike, so a tap in the empty corner of a
// round button does nothing, and a pointer leaving the shape lets the button up.
bool BoothButton::hitButton(const QPoint& pos) const {
    return hitShape().contains(QPointF(pos));
}

void BoothButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform |
                           QPainter::TextAntialiasing);
    // Set before the subclass draws, so the whole button fades together. A subclass that wants its
    // own opacity has to multiply it with this one.
    painter.setOpacity(contentOpacity());
    paintButton(painter);
}

// ---- CapsuleButton --------------------------------------------------------------------------------

namespace {

// Sizes already resolved for one environment; code that receives them must not scale them again.
struct CapsuleMetrics {
    double padding;
    double height;
    double spacing;
    double titleSize;
    double symbolSize;
};

// The values are matched to the fields by position. All five are doubles, so reordering the struct
// would mix them up without a compile error.
CapsuleMetrics primaryMetrics(const GuestEnvironment& env) {
    return {env.pick(28, 36), env.pick(60, 72), env.px(14), env.pick(22, 26), env.pick(19, 22)};
}

// Same field order as above; height, spacing and symbol differ from the primary look.
CapsuleMetrics secondaryMetrics(const GuestEnvironment& env) {
    return {env.pick(28, 36), env.pick(60, 64), env.px(12), env.pick(22, 26), env.pick(16, 18)};
}

CapsuleMetrics metricsFor(CapsuleButton::Look look, const GuestEnvironment& env) {
    return look == CapsuleButton::Look::primary ? primaryMetrics(env) : secondaryMetrics(env);
}

// Dark title on the light primary fill, light title on the dark translucent secondary one.
TextStyle titleStyle(CapsuleButton::Look look, const CapsuleMetrics& m) {
    return look == CapsuleButton::Look::primary ? serifStyle(m.titleSize, QFont::Medium, Theme::ink)
                                                : serifStyle(m.titleSize, QFont::Normal, Theme::paper);
}

// Title then symbol inside a capsule; the symbol goes to the trailing end of a wide button.
void paintCapsuleContent(QPainter& painter, const QRectF& bounds, const CapsuleMetrics& m,
                         const QString& title, const TextStyle& titleStyle, const QString& symbol,
                         QFont::Weight symbolWeight, const QColor& symbolColor, bool wide, double minFlexible,
                         double ratio) {
    const double symbolSide = symbol.isEmpty() ? 0 : Symbols::side(m.symbolSize);
    // A narrow button keeps the fixed spacing between title and symbol, a wide one at least
    // minFlexible. For a width of 400, padding 36, a symbol side of 30 and a spacing of 14, the
    // title has 400 - 72 - 44 = 284.
    const double symbolRoom = symbol.isEmpty() ? 0 : symbolSide + (wide ? minFlexible : m.spacing);
    // The floor of 1 keeps a button that is too narrow from passing 0, which capsuleWidth uses to
    // measure a title freely, or a negative width.
    const double room = std::max(1.0, bounds.width() - 2 * m.padding - symbolRoom);
    const TextBox text(title, titleStyle, room, 1, kButtonTitleMinScale);
    const double contentWidth = text.size().width() + symbolRoom;
    // A narrow button centres its content; a wide one spreads it from edge to edge.
    const double left = wide ? bounds.left() + m.padding : bounds.center().x() - contentWidth / 2;
    text.paint(painter, QPointF(left, bounds.center().y() - text.size().height() / 2));
    if (!symbol.isEmpty()) {
        // The x is the symbol's centre: half its side in from the trailing padding when wide,
        // otherwise right behind the title as it was measured.
        const double x = wide ? bounds.right() - m.padding - symbolSide / 2
                              : left + text.size().width() + m.spacing + symbolSide / 2;
        drawSymbol(painter, symbol, m.symbolSize, symbolWeight, symbolColor, QPointF(x, bounds.center().y()),
                   ratio);
    }
}

double capsuleWidth(const CapsuleMetrics& m, const QString& title, const TextStyle& style,
                    const QString& symbol) {
    const TextBox text(title, style, 0, 1);
    const double symbolRoom = symbol.isEmpty() ? 0 : Symbols::side(m.symbolSize) + m.spacing;
    return std::ceil(text.size().width() + symbolRoom + 2 * m.padding);
}

} // namespace

CapsuleButton::CapsuleButton(Look look, const QString& title, const QString& systemImage, bool wide,
                             QWidget* parent)
    : BoothButton(parent), m_look(look), m_systemImage(systemImage), m_wide(wide) {
    // The button's own text property holds the title, and painting and sizing both read it from
    // there.
    setText(title);
    setAccessibleName(title);
}

// Static, so a screen can reserve room before a button exists. It gives the size of a narrow
// button; a wide one takes its width from whoever places it.
QSizeF CapsuleButton::naturalSize(Look look, const GuestEnvironment& environment, const QString& title,
                                  const QString& systemImage) {
    const CapsuleMetrics m = metricsFor(look, environment);
    return QSizeF(capsuleWidth(m, title, titleStyle(look, m), systemImage), m.height);
}

double CapsuleButton::height() const {
    return metricsFor(m_look, environment()).height;
}

QSize CapsuleButton::sizeHint() const {
    return naturalSize(m_look, environment(), text(), m_systemImage).toSize();
}

// The corners outside the rounded ends belong to the widget but do not react to a tap.
QPainterPath CapsuleButton::hitShape() const {
    return capsule(QRectF(rect()));
}

// Subclasses draw a disabled button differently, so a change of state needs a repaint. The base
// class still has to receive the event.
void BoothButton::changeEvent(QEvent* event) {
    if (event->type() == QEvent::EnabledChange) {
        update();
    }
    QAbstractButton::changeEvent(event);
}

void CapsuleButton::paintButton(QPainter& painter) {
    switch (m_look) {
    case Look::primary:
        paintPrimary(painter);
        break;
    case Look::secondary:
        paintSecondary(painter);
        break;
    }
}

void CapsuleButton::paintPrimary(QPainter& painter) {
    const CapsuleMetrics m = primaryMetrics(environment());
    const QRectF bounds(rect());
    // Disabled, the fill alone fades; title and symbol keep their full ink colour.
    painter.fillPath(capsule(bounds), Theme::withOpacity(Theme::paper, isEnabled() ? 1.0 : 0.35));
    // The 8 units are the smallest gap a wide button leaves between title and symbol.
    paintCapsuleContent(painter, bounds, m, text(), titleStyle(m_look, m), m_systemImage, QFont::Normal,
                        Theme::ink, m_wide, environment().px(8), devicePixelRatioF());
}

// Does its own layout instead of using paintCapsuleContent, because here the symbol follows the
// title even in a wide button.
void CapsuleButton::paintSecondary(QPainter& painter) {
    const CapsuleMetrics m = secondaryMetrics(environment());
    const QRectF bounds(rect());
    painter.fillPath(capsule(bounds), Theme::withOpacity(Theme::ink, 0.35));
    const double border = environment().px(kCapsuleBorder);
    // The outline is moved in by half its width so that its outer edge meets the edge of the fill.
    const double inset = border / 2;
    painter.setPen(QPen(Theme::withOpacity(Theme::paper, 0.5), border));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(capsule(bounds.adjusted(inset, inset, -inset, -inset)));
    // Directly after the title, whether wide or not.
    const TextStyle style = titleStyle(m_look, m);
    // The same sum as in capsuleWidth, so a button at its natural width shows its title unshrunk.
    const double symbolRoom = m_systemImage.isEmpty() ? 0 : Symbols::side(m.symbolSize) + m.spacing;
    const TextBox title(text(), style, std::max(1.0, bounds.width() - 2 * m.padding - symbolRoom), 1,
                        kButtonTitleMinScale);
    const double contentWidth = title.size().width() + symbolRoom;
    // Wide moves the start to the leading padding; the gap to the symbol stays the same.
    const double left = m_wide ? bounds.left() + m.padding : bounds.center().x() - contentWidth / 2;
    title.paint(painter, QPointF(left, bounds.center().y() - title.size().height() / 2));
    if (!m_systemImage.isEmpty()) {
        const double x = left + title.size().width() + m.spacing + Symbols::side(m.symbolSize) / 2;
        drawSymbol(painter, m_systemImage, m.symbolSize, QFont::Normal, Theme::withOpacity(Theme::paper, 0.8),
                   QPointF(x, bounds.center().y()), devicePixelRatioF());
    }
}

PrimaryButton::PrimaryButton(const QString& title, const QString& systemImage, bool wide, QWidget* parent)
    : CapsuleButton(Look::primary, title, systemImage, wide, parent) {}

SecondaryButton::SecondaryButton(const QString& title, const QString& systemImage, bool wide, QWidget* parent)
    : CapsuleButton(Look::secondary, title, systemImage, wide, parent) {}

// ---- RuleRow --------------------------------------------------------------------------------------

namespace {

// The measured pieces of one row. Height and painting both take them from rowParts, so a row is as
// tall as its text turns out.
struct RowParts {
    TextBox title;
    std::optional<TextBox> detail;
    double symbolSize;
    double height;
};

RowParts rowParts(const GuestEnvironment& env, const QString& title, const std::optional<QString>& detail,
                  double width) {
    const double symbolSize = env.pick(18, 20);
    // The row has no padding at its sides: the text gets everything except the symbol and a gap of
    // 16 units.
    const double textWidth = std::max(1.0, width - env.px(16) - Symbols::side(symbolSize));
    TextBox titleBox(title, serifStyle(env.pick(22, 26), QFont::Normal, Theme::paper), textWidth, 1,
                     kButtonTitleMinScale);
    std::optional<TextBox> detailBox;
    double textHeight = titleBox.size().height();
    if (detail) {
        TextStyle style = serifStyle(env.pick(16, 18), QFont::Normal, Theme::secondary);
        detailBox.emplace(*detail, style, textWidth);
        // The gap of 2 units appears again in paintButton and has to stay the same there.
        textHeight += env.px(2) + detailBox->size().height();
    }
    // The minimum height gives way when the text needs more. Taking px as one to one and a minimum
    // of 72, a title of 40 and a detail of 30 make 72 with their gap, and 16 more give a row of
    // 88.
    const double height = std::max(env.pick(60, 72), textHeight + env.px(16));
    return {std::move(titleBox), std::move(detailBox), symbolSize, height};
}

} // namespace

RuleRow::RuleRow(const QString& title, const QString& systemImage, const std::optional<QString>& detail,
                 QWidget* parent)
    : BoothButton(parent), m_systemImage(systemImage), m_detail(detail) {
    setText(title);
    setAccessibleName(title);
}

// Lets a screen work out its layout from the texts alone, without creating the row.
double RuleRow::heightFor(const GuestEnvironment& environment, const QString& title,
                          const std::optional<QString>& detail, double width) {
    return rowParts(environment, title, detail, width).height;
}

// Takes a double, so it does not override QWidget::heightForWidth(int) and Qt's layouts do not
// call it; the code that places the row has to.
double RuleRow::heightForWidth(double width) const {
    return heightFor(environment(), text(), m_detail, width);
}

QSize RuleRow::sizeHint() const {
    // The height depends on how the detail fits, so a row that is already wider than 320 units is
    // measured at its real width.
    const int w = std::max(width(), static_cast<int>(std::lround(environment().px(320))));
    return QSize(w, heightForWidth(w));
}

void RuleRow::paintButton(QPainter& painter) {
    const QRectF bounds(rect());
    // Measured again at the real width, which may differ from the one the height was asked for.
    const RowParts parts = rowParts(environment(), text(), m_detail, bounds.width());
    double textHeight = parts.title.size().height();
    const double gap = environment().px(2);
    if (parts.detail) {
        textHeight += gap + parts.detail->size().height();
    }
    // Title and detail are centred as one block, while the symbol is centred on the row by itself.
    double y = bounds.center().y() - textHeight / 2;
    parts.title.paint(painter, QPointF(bounds.left(), y));
    if (parts.detail) {
        y += parts.title.size().height() + gap;
        parts.detail->paint(painter, QPointF(bounds.left(), y));
    }
    const double side = Symbols::side(parts.symbolSize);
    drawSymbol(painter, m_systemImage, parts.symbolSize, QFont::Light, Theme::withOpacity(Theme::paper, 0.78),
               QPointF(bounds.right() - side / 2, bounds.center().y()), devicePixelRatioF());
}

// ---- IconButton -----------------------------------------------------------------------------------

IconButton::IconButton(const QString& systemImage, double size, const QString& help, bool outlined,
                       bool scrim, QWidget* parent)
    : BoothButton(parent), m_systemImage(systemImage), m_size(size), m_outlined(outlined), m_scrim(scrim) {
    setToolTip(help);
    // The button shows nothing but a picture, so the help text is also the name a screen reader
    // speaks.
    setAccessibleName(help);
    // The environment is still the default one at this point; environmentChanged corrects the size
    // when the real one is set.
    resize(sizeHint());
}

QSize IconButton::sizeHint() const {
    const int side = static_cast<int>(std::lround(environment().px(m_size)));
    return QSize(side, side);
}

// The button sets its own size, so whoever places it has to position it after the environment has
// been set.
void IconButton::environmentChanged() {
    resize(sizeHint());
}

QPainterPath IconButton::hitShape() const {
    QPainterPath path;
    path.addEllipse(QRectF(rect()));
    return path;
}

void IconButton::paintButton(QPainter& painter) {
    // A button that cannot be used fades as a whole.
    if (!isEnabled()) {
        // Multiplied, not set, because paintEvent has already applied the press fade: at 0.62 the
        // result is 0.62 * 0.35 = 0.217.
        painter.setOpacity(painter.opacity() * kDisabledIconOpacity);
    }
    const QRectF bounds(rect());
    const QPointF center = bounds.center();
    if (m_scrim) {
        // Drawn once and copied after: the gear sits over the live camera and is repainted with each
        // frame, and a gradient disc filled anew goes to Qt's shared worker pool every time.
        const double ratio = devicePixelRatioF();
        // Whole device pixels: a side of 48 at a ratio of 2 gives a picture of 96 by 96.
        const QSize pixels = (bounds.size() * ratio).toSize();
        // The picture depends on size and ratio alone, so moving to another screen or a new
        // environment redraws it. The fades are applied when it is copied, not inside it.
        if (m_scrimPicture.size() != pixels || m_scrimPicture.devicePixelRatio() != ratio) {
            m_scrimPicture = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
            // With the ratio set, the second painter works in the same logical units as the first,
            // so centre and bounds serve both.
            m_scrimPicture.setDevicePixelRatio(ratio);
            m_scrimPicture.fill(Qt::transparent);
            QPainter disc(&m_scrimPicture);
            disc.setRenderHints(painter.renderHints());
            // The radius is 0.6 of the width while the disc ends at 0.5, so the disc keeps a faint
            // edge: 0.45 * (1 - 0.5 / 0.6) is an opacity of 0.075.
            QRadialGradient gradient(center, 0.6 * bounds.width());
            gradient.setColorAt(0, Theme::withOpacity(Theme::ink, 0.45));
            gradient.setColorAt(1, Qt::transparent);
            disc.setPen(Qt::NoPen);
            disc.setBrush(gradient);
            disc.drawEllipse(bounds);
        }
        painter.drawImage(bounds.topLeft(), m_scrimPicture);
    }
    // The outlined look has a slightly smaller but fully opaque symbol, to go with its ring; the
    // plain one is larger, lighter and a little transparent.
    const double symbolSize = environment().px(m_outlined ? 20 : 22);
    drawSymbol(painter, m_systemImage, symbolSize, m_outlined ? QFont::Normal : QFont::Light,
               Theme::withOpacity(Theme::paper, m_outlined ? 1.0 : 0.85), center, devicePixelRatioF());
    if (m_outlined) {
        const double border = environment().px(kCapsuleBorder);
        const double inset = border / 2;
        painter.setPen(QPen(Theme::withOpacity(Theme::paper, 0.38), border));
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(bounds.adjusted(inset, inset, -inset, -inset));
    }
}

// ---- BackButton -----------------------------------------------------------------------------------

namespace {
// All four are unscaled; measuring and painting both pass them through px.
constexpr double kBackSymbolSize = 20;
constexpr double kBackSpacing = 14;
constexpr double kBackMinWidth = 120;
constexpr double kBackHeight = 64;
} // namespace

BackButton::BackButton(const QString& title, QWidget* parent) : BoothButton(parent) {
    setText(title);
    setAccessibleName(title);
}

// A short title still gets the minimum width. The width is rounded up because paintButton draws
// the label with no width limit and relies on there being room for it.
QSizeF BackButton::naturalSize(const GuestEnvironment& env, const QString& title) {
    const TextBox label = labelText(env, title);
    const double width = Symbols::side(env.px(kBackSymbolSize)) + env.px(kBackSpacing) + label.size().width();
    return QSizeF(std::ceil(std::max(env.px(kBackMinWidth), width)), std::round(env.px(kBackHeight)));
}

QSize BackButton::sizeHint() const {
    return naturalSize(environment(), text()).toSize();
}

void BackButton::paintButton(QPainter& painter) {
    const GuestEnvironment& env = environment();
    const QRectF bounds(rect());
    const double symbolSize = env.px(kBackSymbolSize);
    const double side = Symbols::side(symbolSize);
    // The arrow starts at the very left edge, with no padding, so it lines up with whatever shares
    // the button's left margin.
    drawSymbol(painter, QStringLiteral("arrow.left"), symbolSize, QFont::Normal, Theme::paper,
               QPointF(bounds.left() + side / 2, bounds.center().y()), devicePixelRatioF());
    const TextBox label = labelText(env, text());
    label.paint(painter, QPointF(bounds.left() + side + env.px(kBackSpacing),
                                 bounds.center().y() - label.size().height() / 2));
}

} // namespace Snapwell

namespace Snapwell {

// ---- StatusLine -----------------------------------------------------------------------------------

namespace {

// Used both for the text's width here and for its position in paint, so the two agree.
constexpr double kStatusSpacing = 12;

TextBox statusText(const QString& text, const QColor& color, const GuestEnvironment& env, double width,
                   int maxLines) {
    // The same pair of sizes as m_symbolSize in the constructor. If one is changed alone, the text
    // is measured for a symbol of another width.
    const double symbolSide = Symbols::side(env.pick(15, 17));
    return TextBox(text, serifStyle(env.pick(18, 20), QFont::Normal, color),
                   std::max(1.0, width - symbolSide - env.px(kStatusSpacing)), maxLines);
}

} // namespace

// Measures once, on construction, so paint can be called for every frame without laying the text
// out again.
StatusLine::StatusLine(const QString& text, const QString& systemImage, const QColor& color,
                       const GuestEnvironment& environment, double width, int maxLines)
    : m_text(statusText(text, color, environment, width, maxLines)), m_systemImage(systemImage),
      m_color(color), m_symbolSize(environment.pick(15, 17)), m_spacing(environment.px(kStatusSpacing)) {
    const double side = Symbols::side(m_symbolSize);
    // The width is that of the text as it came out and not the width offered, so a short line can
    // be centred by its caller.
    m_size = QSizeF(side + m_spacing + m_text.size().width(), std::max(side, m_text.size().height()));
}

void StatusLine::paint(QPainter& painter, QPointF topLeft, double devicePixelRatio) const {
    const double side = Symbols::side(m_symbolSize);
    // The symbol sits on the first line: centred on its capitals.
    const double capHeight = QFontMetricsF(m_text.font()).capHeight();
    // With the top at 100, a first baseline 20 below it and capitals 14 high, the centre is 100 +
    // 20 - 7 = 113. Further lines do not move the symbol.
    const double center = topLeft.y() + m_text.firstBaseline() - capHeight / 2;
    drawSymbol(painter, m_systemImage, m_symbolSize, QFont::Normal, m_color,
               QPointF(topLeft.x() + side / 2, center), devicePixelRatio);
    m_text.paint(painter, QPointF(topLeft.x() + side + m_spacing, topLeft.y()));
}

// ---- FadeCover ------------------------------------------------------------------------------------

FadeCover::FadeCover(QWidget* parent)
    : QWidget(parent), m_ticker(this, [this] { return !m_fade.finished(Motion::now()); }) {
    m_end.setSingleShot(true);
    connect(&m_end, &QTimer::timeout, this, [this] {
        // A timer may fire a little before the tween's own clock has run out. Ending then would
        // cut off the last step, so it tries again a millisecond later; a cover that was hidden
        // meanwhile ends at once.
        if (isVisible() && !m_fade.finished(Motion::now())) {
            m_end.start(1);
            return;
        }
        // What the cover showed is in place (or gone) now.
        m_picture = nullptr;
        hide();
        // Emitted last: a receiver may start the next fade straight away, and clearing or hiding
        // after that would undo it.
        emit finished();
    });
    hide();
}

// The pictures are shared by all covers in the process. A buffer that a cover is still showing
// must not be filled again before that fade has finished.
QPixmap& FadeCover::buffer(Buffer which) {
    static std::array<QPixmap, 3> buffers;
    return buffers[static_cast<size_t>(which)];
}

// Allocates all three ahead of time, so that the first snapshot does not have to. A buffer that
// already has the right size keeps its content.
void FadeCover::prepareBuffers(const QSize& pixels) {
    if (pixels.isEmpty()) {
        return;
    }
    for (const Buffer which : {Buffer::screen, Buffer::emailSheet, Buffer::phoneSheet}) {
        QPixmap& picture = buffer(which);
        if (picture.size() != pixels) {
            picture = QPixmap(pixels);
            picture.fill(Qt::transparent);
        }
    }
}

// Fills the buffer with the widget's present look and returns that same buffer, not a copy. It
// first tries to copy from the window's backing store and falls back to rendering the widget.
const QPixmap& FadeCover::snapshot(QWidget& widget, QPixmap& buffer) {
    const double ratio = widget.devicePixelRatioF();
    const QSize pixels = (QSizeF(widget.size()) * ratio).toSize();
    if (buffer.size() != pixels) {
        buffer = QPixmap(pixels);
    }
    // With the ratio set, painting into the buffer uses the widget's logical units.
    buffer.setDevicePixelRatio(ratio);
    // A widget on screen is copied from what the window shows; only a hidden one is drawn afresh,
    // which would cost a whole repaint.
    const QWindow* window = widget.window()->windowHandle();
    QBackingStore* store =
        widget.isVisible() && window && window->isExposed() ? widget.backingStore() : nullptr;
    QPaintDevice* device = store ? store->paintDevice() : nullptr;
    // The cast below is valid for a raster backing store alone; any other kind goes to the render
    // path.
    if (device && device->devType() == QInternal::Image) {
        const QImage& shown = *static_cast<const QImage*>(device);
        // The store covers the whole window in device pixels, so the widget's place in the window
        // is scaled by the store's ratio.
        const QPointF at = QPointF(widget.mapTo(widget.window(), QPoint(0, 0))) * shown.devicePixelRatio();
        const QRect source(at.toPoint(), pixels);
        // Equal ratios make this a copy pixel for pixel. A widget reaching beyond the window has
        // parts the store does not hold, so it is rendered instead.
        if (qFuzzyCompare(shown.devicePixelRatio(), ratio) && shown.rect().contains(source)) {
            QPainter painter(&buffer);
            // Replaces the old pixels, transparency included, which is why the reused buffer need
            // not be cleared on this path.
            painter.setCompositionMode(QPainter::CompositionMode_Source);
            painter.drawImage(QRectF(QPointF(0, 0), QSizeF(widget.size())), shown, QRectF(source));
            return buffer;
        }
    }
    // Rendering blends onto what is there, so the previous picture would show through a
    // translucent widget.
    buffer.fill(Qt::transparent);
    widget.render(&buffer);
    return buffer;
}

// Spreads a snapshot over several calls, one horizontal strip each. The bands have to start with
// 0, which clears the buffer, and the widget has to keep its size until the last one, since a
// change of size clears the strips already drawn.
void FadeCover::snapshotBand(QWidget& widget, QPixmap& buffer, int band, int count) {
    const double ratio = widget.devicePixelRatioF();
    const QSize pixels = (QSizeF(widget.size()) * ratio).toSize();
    if (band == 0 || buffer.size() != pixels) {
        if (buffer.size() != pixels) {
            buffer = QPixmap(pixels);
        }
        buffer.setDevicePixelRatio(ratio);
        buffer.fill(Qt::transparent);
    }
    const int height = widget.height();
    // Each band ends where the next begins, so rounding leaves neither gap nor overlap: a height
    // of 100 in 3 bands gives 0 to 33, 33 to 66 and 66 to 100.
    const int top = height * band / std::max(count, 1);
    const int bottom = height * (band + 1) / std::max(count, 1);
    // With more bands than rows some are empty: a height of 2 in 3 bands leaves the first with
    // nothing to draw.
    if (bottom <= top) {
        return;
    }
    const QRect rows(0, top, widget.width(), bottom - top);
    // The offset puts the strip at its own height in the buffer; without it each strip would land
    // at the top.
    widget.render(&buffer, rows.topLeft(), QRegion(rows));
}

// Keeps a pointer to the picture, which therefore has to outlive the fade. Starting again during a
// fade replaces the tween and restarts the timer, so the interrupted fade does not report its end.
void FadeCover::start(const QPixmap& picture, double from, double to, Motion::Clock::duration duration) {
    m_picture = &picture;
    // Set before show(), so that the first paint already uses the new starting opacity.
    m_fade = Motion::Tween{from, to, Motion::now(), duration, Motion::Curve::easeInOut};
    show();
    raise();
    m_ticker.wake();
    // Rounded up to whole milliseconds: 250.4 becomes 251, so the timer is not set to end before
    // the tween.
    m_end.start(static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(duration).count()));
}

bool FadeCover::isFading() const {
    // Until it has handed over (or gone), the cover is still fading.
    return isVisible() && (m_end.isActive() || !m_fade.finished(Motion::now()));
}

// A tap during a change would land on a screen the guest has not seen yet: it is dropped.
void FadeCover::mousePressEvent(QMouseEvent* event) {
    // An event left unaccepted would be passed on to the parent widget; accepting it ends it here.
    event->accept();
}

void FadeCover::mouseReleaseEvent(QMouseEvent* event) {
    event->accept();
}

void FadeCover::mouseDoubleClickEvent(QMouseEvent* event) {
    event->accept();
}

void FadeCover::wheelEvent(QWheelEvent* event) {
    // Keeps the content behind the cover from scrolling away from the picture that is shown.
    event->accept();
}

void FadeCover::paintEvent(QPaintEvent*) {
    const double opacity = m_fade.value(Motion::now());
    // Nearly invisible counts as invisible, which saves drawing a full-size picture for nothing.
    // The picture is also missing before the first fade and after each finished one.
    if (opacity <= 0.001 || !m_picture) {
        return;
    }
    QPainter painter(this);
    painter.setOpacity(opacity);
    // The picture is stretched to the cover, so it keeps its proportions when the cover has the
    // size of the widget it was taken from.
    painter.drawPixmap(rect(), *m_picture);
}

// ---- ConsentToggle --------------------------------------------------------------------------------

namespace {

constexpr double kConsentBox = 28;
constexpr double kConsentSpacing = 16;
constexpr double kConsentPadding = 10;
constexpr double kConsentMinHeight = 60;
constexpr double kConsentCorner = 3;
constexpr double kConsentCheckSize = 16;

// The text gets the width left beside the box and the gap, 28 + 16 = 44 units before scaling.
// Height and painting both use this function, so the lines break alike in both.
TextBox consentText(const QString& text, const GuestEnvironment& env, double width) {
    return TextBox(text, serifStyle(env.pick(18, 20), QFont::Normal, Theme::paper),
                   std::max(1.0, width - env.px(kConsentBox + kConsentSpacing)));
}

} // namespace

ConsentToggle::ConsentToggle(const QString& text, QWidget* parent) : BoothButton(parent) {
    setText(text);
    setAccessibleName(text);
    setCheckable(true);
    // Qt has already switched the checked state when clicked arrives, so receivers of changed()
    // read the new one. Setting the state from code does not emit clicked and so does not emit
    // changed().
    connect(this, &QAbstractButton::clicked, this, [this] {
        update();
        emit changed();
    });
}

double ConsentToggle::heightFor(const GuestEnvironment& environment, const QString& text, double width) {
    const TextBox label = consentText(text, environment, width);
    // The taller of box and text gets padding above and below. Taking px as one to one, a text of
    // 24 gives 28 + 20 = 48 and is raised to 60, while a text of 70 gives 90.
    return std::max(environment.px(kConsentMinHeight),
                    std::max(environment.px(kConsentBox), label.size().height()) +
                        environment.px(2 * kConsentPadding));
}

double ConsentToggle::heightForWidth(double width) const {
    return heightFor(environment(), text(), width);
}

void ConsentToggle::paintButton(QPainter& painter) {
    const GuestEnvironment& env = environment();
    const QRectF bounds(rect());
    const bool on = isChecked();
    const double side = env.px(kConsentBox);
    const double corner = env.px(kConsentCorner);
    // Centred on the whole text block, not on its first line as the symbol of a StatusLine is.
    const QRectF box(bounds.left(), bounds.center().y() - side / 2, side, side);
    const double border = env.px(kCapsuleBorder);
    const double inset = border / 2;
    painter.setPen(Qt::NoPen);
    if (on) {
        painter.setBrush(Theme::paper);
        painter.drawRoundedRect(box, corner, corner);
    }
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(Theme::withOpacity(Theme::paper, on ? 1.0 : 0.6), border));
    // The outline runs half a border inside the box, and its corner radius shrinks by the same
    // amount so that its curve stays parallel to the fill's: 3 - 0.75 = 2.25 before scaling.
    painter.drawRoundedRect(box.adjusted(inset, inset, -inset, -inset), corner - inset, corner - inset);
    if (on) {
        // Drawn after the fill, in ink, since a light tick would vanish on the light box.
        drawSymbol(painter, QStringLiteral("checkmark"), env.px(kConsentCheckSize), QFont::DemiBold,
                   Theme::ink, box.center(), devicePixelRatioF());
    }
    const TextBox label = consentText(text(), env, bounds.width());
    label.paint(painter, QPointF(box.right() + env.px(kConsentSpacing),
                                 bounds.center().y() - label.size().height() / 2));
}

} // namespace Snapwell
