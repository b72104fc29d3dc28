/*
 * Draws a page with its art and numbered photo areas, and turns mouse and key input into edits of
 * a PhotoAreaState held by reference. A press is sorted into a kind on button down, moves carry
 * out the drags, and the release settles what was just a click. Edits are made on copies of the
 * area list and the draft and handed back through the state's setters, whose signals bring the
 * repaint. While a draft exists it takes over the presses, and selecting, moving and resizing
 * areas have to wait. Pointer positions are kept in page points, which are widget coordinates less
 * the page's offset and still scaled.
 */
#include "admin/PhotoAreaCanvas.h"

#include "admin/AdminLook.h"
#include "imaging/SlotPath.h"
#include "uikit/Theme.h"

#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace Snapwell {

using namespace Qt::Literals::StringLiterals;
using Omberly::ShapePoint;
using Omberly::SlotShape;
namespace G = PhotoAreaGeometry;

namespace {

constexpr double kCell = 12;
// Page points an area press must travel before it becomes a drag; anchors use the smaller value
// below, and corner handles have no threshold.
constexpr double kMoveThreshold = 2;
constexpr double kPointDragThreshold = 1;
// Side of the square around an anchor that takes a click, so 11 points each way. That is wider
// than the drawn dots of 10 and 13 points, which are hard to hit exactly.
constexpr double kAnchorHitSide = 22;

QColor withAlpha(QColor color, double alpha) {
    color.setAlphaF(float(alpha));
    return color;
}

QColor grey(double white) {
    const int level = int(std::lround(white * 255));
    return QColor(level, level, level);
}

} // namespace

PhotoAreaCanvas::PhotoAreaCanvas(PhotoAreaState& state, QColor accent, QWidget* parent)
    : QWidget(parent), m_state(state), m_accent(std::move(accent)) {
    setObjectName(u"photoAreaCanvas"_s);
    setAccessibleName(u"Photo areas"_s);
    // Without tracking, Qt sends move events only while a button is down, and the line to the
    // pointer in an open outline would not follow it.
    setMouseTracking(true);
    // The canvas stays out of keyboard focus until a draft appears; draftAreaChanged() switches
    // the policy.
    setFocusPolicy(Qt::NoFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    connect(&m_state, &PhotoAreaState::changed, this, qOverload<>(&QWidget::update));
    connect(&m_state, &PhotoAreaState::draftAreaChanged, this, &PhotoAreaCanvas::draftAreaChanged);
}

// A null image is stored as no art, so paintEvent() need only test whether m_art is set.
void PhotoAreaCanvas::setArt(const std::optional<QImage>& art) {
    m_art = art && !art->isNull() ? art : std::nullopt;
    update();
}

// Worked out anew from the current size on each call and not stored, so painting and hit testing
// agree after a resize.
G::Placement PhotoAreaCanvas::placement() const {
    return G::placement(width(), height(), m_state.usablePage());
}

// Scales first, then adds the page's offset. With left 20 and scale 0.5, pixel x 100 lands at 70.
QPointF PhotoAreaCanvas::toWidget(ShapePoint pixel) const {
    const G::Placement p = placement();
    return {p.left + pixel.x * p.scale, p.top + pixel.y * p.scale};
}

// Takes off the offset but not the scale, so callers that need template pixels must still divide
// by it. A point outside the page gives values below zero or beyond the page's size.
ShapePoint PhotoAreaCanvas::pagePoint(QPointF widgetPoint) const {
    const G::Placement p = placement();
    return {widgetPoint.x() - p.left, widgetPoint.y() - p.top};
}

void PhotoAreaCanvas::paintCheckerboard(QPainter& painter, const QRectF& rect) {
    painter.fillRect(rect, grey(0.92));
    // Rounding up covers a last part cell: a width of 30 gives 3 columns, 36 wide, and the clip
    // cuts the 6 that stick out. save() and restore() keep that clip from reaching the caller's
    // later painting.
    const auto rows = qint64(std::ceil(rect.height() / kCell));
    const auto columns = qint64(std::ceil(rect.width() / kCell));
    painter.save();
    painter.setClipRect(rect);
    for (qint64 row = 0; row < rows; ++row) {
        for (qint64 column = 0; column < columns; ++column) {
            if ((row + column) % 2 == 0) {
                painter.fillRect(
                    QRectF(rect.x() + double(column) * kCell, rect.y() + double(row) * kCell, kCell, kCell),
                    grey(0.78));
            }
        }
    }
    painter.restore();
}

void PhotoAreaCanvas::paintEvent(QPaintEvent*) {
    const G::Placement p = placement();
    // Written as a negated comparison so that a NaN scale is turned away along with zero and
    // negative ones.
    if (!(p.scale > 0)) {
        return;
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // From here on the painter works in page points, the same coordinates the mouse code uses.
    painter.translate(p.left, p.top);
    const QRectF page(0, 0, p.width, p.height);
    paintCheckerboard(painter, page);
    if (m_art) {
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(page, *m_art);
    }
    // List order is also stacking order: a later area is painted over an earlier one.
    for (qsizetype i = 0; i < m_state.areaList().size(); ++i) {
        paintArea(painter, i, p.scale);
    }
    const std::optional<G::CutoutDraft>& draft = m_state.draft();
    // The corner handles belong to the selected area and give way to the anchors while a draft is
    // open. They come after the loop so that no area covers them.
    if (!draft) {
        if (const std::optional<qsizetype> index = m_state.selectedIndex()) {
            for (G::Corner corner : G::allCorners) {
                const ShapePoint c = G::cornerPoint(m_state.areaList()[*index], corner, p.scale);
                const double r = G::handleDiameter / 2;
                painter.setPen(QPen(m_accent, 3));
                painter.setBrush(Qt::white);
                painter.drawEllipse(QPointF(c.x, c.y), r, r);
            }
        }
    } else {
        paintDrawing(painter, *draft, p.scale);
    }
    painter.setPen(QPen(withAlpha(Theme::secondary, 0.4), 1));
    painter.setBrush(Qt::NoBrush);
    // Half a point inwards puts the one-point line on pixel centres and inside the page.
    painter.drawRect(page.adjusted(0.5, 0.5, -0.5, -0.5));
}

void PhotoAreaCanvas::paintArea(QPainter& painter, qsizetype index, double scale) {
    const Omberly::Template::Slot& slot = m_state.areaList()[index];
    const QRectF box(double(slot.x) * scale, double(slot.y) * scale, double(slot.width) * scale,
                     double(slot.height) * scale);
    // An area without width or height has nothing to fill and no room for a badge.
    if (!(box.width() > 0) || !(box.height() > 0)) {
        return;
    }
    const bool selected = m_state.selection() == slot.id;
    const QPainterPath outline = slot.shape.isRectangle() ? [&box] {
        QPainterPath rect;
        rect.addRect(box);
        return rect;
    }()
                                                          : cgPath(slot.shape, box);
    if (!slot.shape.isRectangle()) {
        // The box and the outline go into one path with the odd-even rule. Inside the outline the
        // two cancel out, so the dark tint falls just on the part of the box that the shape cuts
        // away.
        QPainterPath outside;
        outside.addRect(box);
        outside.addPath(outline);
        outside.setFillRule(Qt::OddEvenFill);
        painter.fillPath(outside, QColor(0, 0, 0, 71));
        if (selected) {
            QPen dashed(withAlpha(m_accent, 0.7), 1);
            // Dash lengths count in pen widths, so at width 1 this is 3 points on and 3 off.
            dashed.setDashPattern({3, 3});
            painter.setPen(dashed);
            painter.setBrush(Qt::NoBrush);
            painter.drawRect(box);
        }
    }
    painter.fillPath(outline, withAlpha(m_accent, selected ? 0.3 : 0.16));
    QPen stroke(m_accent, selected ? 3 : 2, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
    stroke.setMiterLimit(10);
    if (!selected) {
        stroke.setDashPattern({3, 1.5}); // 6 on, 3 off at a 2-point width
    }
    painter.strokePath(outline, stroke);

    // The number badge: white on an accent circle, sized with the area.
    const double fontSize = std::clamp(0.3 * std::min(box.width(), box.height()), 14.0, 44.0);
    QFont font = AdminLook::font(fontSize, QFont::Bold);
    painter.setFont(font);
    // The badge shows the area's place in the list counted from 1, so reordering the areas
    // renumbers them.
    const QString number = QString::number(index + 1);
    const QFontMetricsF metrics(font);
    // The largest of 28, the text's width and its height, plus 8 for the margin. The badge is thus
    // at least 36 across and grows for larger type or longer numbers.
    const double side = std::max({28.0, metrics.horizontalAdvance(number), metrics.height()}) + 8;
    const QRectF badge(box.center().x() - side / 2, box.center().y() - side / 2, side, side);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0, 0, 0, 84));
    // A dark disc 1.5 points larger on each side shows as a rim around the accent circle.
    painter.drawEllipse(badge.adjusted(-1.5, -1.5, 1.5, 1.5));
    painter.setBrush(m_accent);
    painter.drawEllipse(badge);
    painter.setPen(Qt::white);
    painter.drawText(badge, Qt::AlignCenter, number);
}

void PhotoAreaCanvas::paintDrawing(QPainter& painter, const G::CutoutDraft& draft, double scale) {
    const G::Placement p = placement();
    painter.fillRect(QRectF(0, 0, p.width, p.height), QColor(0, 0, 0, 26));
    // Just an open outline gets a line here, from its first point to its last; once closed, the
    // draft adds nothing but its anchors.
    if (!draft.closed && !draft.points.isEmpty()) {
        QPainterPath line;
        line.moveTo(draft.points.first().x * scale, draft.points.first().y * scale);
        for (qsizetype i = 1; i < draft.points.size(); ++i) {
            line.lineTo(draft.points[i].x * scale, draft.points[i].y * scale);
        }
        // The hover point is already in page points, so unlike the draft's points it must not be
        // scaled again.
        if (m_hover) {
            line.lineTo(*m_hover);
        }
        painter.strokePath(line, QPen(m_accent, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    }
    for (qsizetype i = 0; i < draft.points.size(); ++i) {
        const double diameter = (i == 0 && !draft.closed) ? 13 : 10;
        painter.setPen(QPen(m_accent, 2));
        painter.setBrush(draft.selectedPoint == i ? m_accent : QColor(Qt::white));
        painter.drawEllipse(QPointF(draft.points[i].x * scale, draft.points[i].y * scale), diameter / 2,
                            diameter / 2);
    }
}

// Finds the uppermost anchor under a position in page points. An anchor at pixel 200 with scale
// 0.5 sits at 100, so 111 still hits it and 112 does not. An empty draft starts the loop at -1 and
// finds nothing.
std::optional<qsizetype> PhotoAreaCanvas::anchorAt(ShapePoint point) const {
    const std::optional<G::CutoutDraft>& draft = m_state.draft();
    const double scale = placement().scale;
    if (!draft || !(scale > 0)) {
        return std::nullopt;
    }
    // Later anchors lie on top.
    for (qsizetype i = draft->points.size() - 1; i >= 0; --i) {
        const ShapePoint a{draft->points[i].x * scale, draft->points[i].y * scale};
        // An anchor that takes no clicks is passed over, so the press can reach one beneath it or
        // end up as a pen press.
        if (G::anchorTakesClicks(*draft, i) && std::abs(point.x - a.x) <= kAnchorHitSide / 2 &&
            std::abs(point.y - a.y) <= kAnchorHitSide / 2) {
            return i;
        }
    }
    return std::nullopt;
}

// Works out what the press is on and records it, leaving the area list, the selection and the
// draft as they are. The order of the tests sets the priority: draft, then handles of the selected
// area, then areas, then bare page.
void PhotoAreaCanvas::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    const G::Placement p = placement();
    const ShapePoint at = pagePoint(event->position());
    m_pressAt = QPointF(at.x, at.y);
    m_dragging = false;
    // Drops the origin of an earlier drag, so the new one cannot start from an old box.
    m_origin.end();
    if (m_state.draft()) {
        // A click on the drawing layer takes the keyboard first, whatever follows.
        setFocus(Qt::MouseFocusReason);
        if (const std::optional<qsizetype> anchor = anchorAt(at)) {
            m_press = Press::anchor;
            m_anchor = *anchor;
        } else {
            m_press = Press::pen;
        }
        return;
    }
    if (!(p.scale > 0)) {
        m_press = Press::none;
        return;
    }
    // Handles are tested before areas because they reach over the area's edge and may lie on top
    // of a neighbour.
    if (const std::optional<qsizetype> index = m_state.selectedIndex()) {
        if (const std::optional<G::Corner> corner = G::cornerAt(m_state.areaList()[*index], at, p.scale)) {
            m_press = Press::handle;
            m_corner = *corner;
            m_pressedArea = m_state.areaList()[*index].id;
            m_dragging = true;
            return;
        }
    }
    // areaAt() works in template pixels, hence the division; the scale test above rules out
    // dividing by zero.
    const std::optional<qsizetype> hit = G::areaAt(m_state.areaList(), {at.x / p.scale, at.y / p.scale});
    if (hit) {
        m_press = Press::area;
        m_pressedArea = m_state.areaList()[*hit].id;
    } else {
        m_press = Press::page;
    }
}

void PhotoAreaCanvas::mouseMoveEvent(QMouseEvent* event) {
    const ShapePoint at = pagePoint(event->position());
    const double scale = placement().scale;
    // With no press in progress a move just updates the hover point, which exists while the draft
    // is open and the pointer is over the page.
    if (m_press == Press::none) {
        const std::optional<G::CutoutDraft>& draft = m_state.draft();
        const G::Placement p = placement();
        const bool overPage = at.x >= 0 && at.y >= 0 && at.x <= p.width && at.y <= p.height;
        std::optional<QPointF> hover;
        if (draft && !draft->closed && overPage) {
            hover = QPointF(at.x, at.y);
        }
        if (hover != m_hover) {
            m_hover = hover;
            update();
        }
        return;
    }
    const double dx = at.x - m_pressAt.x();
    const double dy = at.y - m_pressAt.y();
    const double moved = std::hypot(dx, dy);
    switch (m_press) {
    case Press::area:
    case Press::handle: {
        // A wobble of one point each way measures about 1.4 and stays a click. Once m_dragging is
        // set the test no longer applies, so the area can also be dragged back to its starting
        // place.
        if (m_press == Press::area && !m_dragging && moved < kMoveThreshold) {
            return;
        }
        m_dragging = true;
        if (!(scale > 0)) {
            return;
        }
        // The area is looked up by id on each move because its index may have changed, or the area
        // may be gone, since the press.
        const std::optional<qsizetype> index = G::indexOf(m_state.areaList(), m_pressedArea);
        if (!index) {
            return;
        }
        QList<Omberly::Template::Slot> areaList = m_state.areaList();
        // dx and dy run from the press, not from the last move, so they are applied to the kept
        // origin. After moves to 10 and then 15, dx is 15; adding it to a box already moved by 10
        // would give 25.
        const bool fresh = m_origin.follow(areaList[*index], {m_pressAt.x(), m_pressAt.y()});
        if (fresh && m_press == Press::area) {
            m_state.setSelection(areaList[*index].id);
        }
        const Omberly::Template::Slot& origin = *m_origin.origin;
        areaList[*index] = m_press == Press::area
                               ? G::moved(origin, dx, dy, scale, m_state.usablePage())
                               : G::resized(origin, m_corner, dx, dy, scale, m_state.usablePage());
        m_state.setAreaList(areaList);
        return;
    }
    case Press::anchor: {
        if (!m_dragging && moved < kPointDragThreshold) {
            return;
        }
        m_dragging = true;
        std::optional<G::CutoutDraft> draft = m_state.draft();
        QList<Omberly::Template::Slot> areaList = m_state.areaList();
        // The drag may change both the draft and the areas, so it works on copies of both and
        // update() hands them over together.
        G::anchorDrag(draft, areaList, m_anchor, at, scale, m_state.usablePage());
        m_state.update(areaList, draft);
        return;
    }
    // Presses on the page or with the pen do nothing until the button comes up.
    case Press::page:
    case Press::pen:
    case Press::none:
        return;
    }
}

void PhotoAreaCanvas::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    // The press is taken out and cleared before the state changes, so whatever its signals set off
    // finds no press in progress.
    const Press press = std::exchange(m_press, Press::none);
    const bool dragged = m_dragging;
    m_dragging = false;
    m_origin.end();
    const double scale = placement().scale;
    switch (press) {
    case Press::page:
        m_state.setSelection(std::nullopt);
        break;
    case Press::area:
        // A dragged area was already selected during the move; a plain click selects it here.
        if (!dragged) {
            m_state.setSelection(m_pressedArea);
        }
        break;
    case Press::pen: {
        std::optional<G::CutoutDraft> draft = m_state.draft();
        QList<Omberly::Template::Slot> areaList = m_state.areaList();
        const ShapePoint at = pagePoint(event->position());
        // The point goes where the button comes up, not where it went down.
        G::penClick(draft, areaList, at, scale, m_state.usablePage());
        m_state.update(areaList, draft);
        break;
    }
    case Press::anchor:
        if (!dragged) {
            std::optional<G::CutoutDraft> draft = m_state.draft();
            QList<Omberly::Template::Slot> areaList = m_state.areaList();
            G::anchorClick(draft, areaList, m_anchor, m_state.usablePage());
            m_state.update(areaList, draft);
        }
        break;
    case Press::handle:
    case Press::none:
        break;
    }
    // A click may just have closed the outline. The line to the pointer has no meaning then, and
    // waiting for the next move would leave the old position in hover().
    if (m_state.draft() && m_state.draft()->closed && m_hover) {
        m_hover.reset();
        update();
    }
    m_pressedArea.reset();
}

void PhotoAreaCanvas::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    if (m_hover) {
        m_hover.reset();
        update();
    }
}

void PhotoAreaCanvas::keyPressEvent(QKeyEvent* event) {
    G::PenKey key = G::PenKey::other;
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        key = G::PenKey::returnKey;
        break;
    case Qt::Key_Escape:
        key = G::PenKey::escape;
        break;
    case Qt::Key_Backspace:
    case Qt::Key_Delete:
        key = G::PenKey::deleteKey;
        break;
    default:
        break;
    }
    std::optional<G::CutoutDraft> draft = m_state.draft();
    QList<Omberly::Template::Slot> areaList = m_state.areaList();
    // penKey() edits the copies and returns whether it used the key. If not, the copies are
    // dropped and the base class handles the event, so the key can go on to the parent.
    if (G::penKey(draft, areaList, key, m_state.usablePage())) {
        m_state.update(areaList, draft);
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void PhotoAreaCanvas::contextMenuEvent(QContextMenuEvent* event) {
    const std::optional<G::CutoutDraft>& draft = m_state.draft();
    if (!draft || !draft->closed) {
        return;
    }
    const std::optional<qsizetype> anchor = anchorAt(pagePoint(event->pos()));
    if (!anchor) {
        return;
    }
    QMenu menu(this);
    QAction* remove = menu.addAction(u"Remove point"_s);
    // A closed outline must keep three points, so removing one needs at least four.
    remove->setEnabled(draft->points.size() >= 4);
    const qsizetype index = *anchor;
    // The menu runs its own event loop, so the draft is fetched again when the action fires
    // instead of relying on the one seen when the menu opened.
    connect(remove, &QAction::triggered, this, [this, index] {
        std::optional<G::CutoutDraft> current = m_state.draft();
        if (!current) {
            return;
        }
        QList<Omberly::Template::Slot> areaList = m_state.areaList();
        // removePoint() takes no index, so the anchor under the menu is made the selected point
        // first.
        current->selectedPoint = index;
        current->removePoint(areaList, m_state.usablePage());
        m_state.update(areaList, current);
    });
    menu.exec(event->globalPos());
}

void PhotoAreaCanvas::draftAreaChanged() {
    m_hover.reset();
    // A draft needs the keyboard for Return, Escape and Delete, so the canvas takes focus without
    // waiting for a click. When the draft ends, it gives the focus up and leaves the tab order
    // again.
    if (m_state.draft()) {
        setFocusPolicy(Qt::StrongFocus);
        setFocus(Qt::OtherFocusReason);
    } else {
        clearFocus();
        setFocusPolicy(Qt::NoFocus);
    }
    update();
}

} // namespace Snapwell
