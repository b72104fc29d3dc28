/*
 * Converts between screen points and page pixels, and turns drags, pen clicks, keys and typed
 * numbers into changes of the photo areas. Scale is points per page pixel throughout: screen
 * offsets are divided by it and page positions multiplied. Moves and resizes work from an origin
 * box, which DragOrigin holds for the length of a drag. The pen functions edit a copy of the
 * CutoutDraft and store it back, while the area list changes through apply and cancel. The
 * functions at the end word what the import sheet and pane show.
 */
#include "imaging/PhotoAreaGeometry.h"

#include <QFileInfo>

#include <algorithm>
#include <cmath>

namespace Snapwell::PhotoAreaGeometry {

namespace {

constexpr qint64 kMinSide = 40;
// Curves are flattened this finely for hit-testing: far below a point on screen.
constexpr qint64 kHitSegments = 24;
constexpr qint64 kSamplesPerSegment = 24;
constexpr qint64 kSmallPage = 400;
constexpr qint64 kSmallSide = 120;
constexpr qint64 kAddOffset = 20;

double dist(ShapePoint a, ShapePoint b) {
    return std::hypot(a.x - b.x, a.y - b.y);
}

ShapePoint add(ShapePoint a, ShapePoint b) {
    return {a.x + b.x, a.y + b.y};
}
ShapePoint sub(ShapePoint a, ShapePoint b) {
    return {a.x - b.x, a.y - b.y};
}
ShapePoint scaled(ShapePoint a, double f) {
    return {a.x * f, a.y * f};
}

// Even-odd point-in-polygon.
bool inside(const QList<ShapePoint>& polygon, ShapePoint p) {
    // Counts the edges crossed by a ray going right from `p`; an odd count means inside. The two
    // strict comparisons must differ, which skips horizontal edges, so the division never has a
    // zero divisor, and counts a corner shared by two edges at the ray's height correctly.
    bool in = false;
    const qsizetype n = polygon.size();
    for (qsizetype i = 0, j = n - 1; i < n; j = i++) {
        const ShapePoint& a = polygon[i];
        const ShapePoint& b = polygon[j];
        if ((a.y > p.y) != (b.y > p.y) && p.x < (b.x - a.x) * (p.y - a.y) / (b.y - a.y) + a.x) {
            in = !in;
        }
    }
    return in;
}

// The area with a new box; its shape and id stay.
Template::Slot withBox(const Template::Slot& slot, qint64 x, qint64 y, qint64 width, qint64 height) {
    Template::Slot out(x, y, width, height, slot.shape);
    // The id has to be carried over by hand: indexOf and DragOrigin recognise an area by it.
    out.id = slot.id;
    return out;
}

// What each shape choice is called: stored, shown, and its menu symbol.
struct ShapeNames {
    PhotoAreaShape shape;
    const char* raw;
    const char* title;
    const char* symbol;
};
constexpr ShapeNames kShapeNames[] = {
    {PhotoAreaShape::rectangle, "rectangle", "Rectangle", "rectangle"},
    {PhotoAreaShape::rounded, "rounded", "Rounded", "app"},
    {PhotoAreaShape::oval, "oval", "Oval", "oval"},
    {PhotoAreaShape::heart, "heart", "Heart", "heart"},
    {PhotoAreaShape::star, "star", "Star", "star"},
    {PhotoAreaShape::custom, "custom", "Custom", "scribble"},
};

// `name` is a pointer to member that picks the column of the table, so one search serves the
// stored value, the title and the symbol. A shape without a row gives an empty string.
QString nameOf(PhotoAreaShape shape, const char* ShapeNames::*name) {
    for (const ShapeNames& names : kShapeNames) {
        if (names.shape == shape) {
            return QString::fromLatin1(names.*name);
        }
    }
    return {};
}

} // namespace

// Raises each side to at least 1, so that later divisions and clamps have a real range to work
// with: a page of 0 × 500 counts as 1 × 500.
Template::Size usablePage(const Template::Size& page) {
    return {std::max<qint64>(page.width, 1), std::max<qint64>(page.height, 1)};
}

// Fits the whole page into the view and centres it. A page of 1000 × 1500 in a view of 800 × 600
// gets the smaller ratio, 0.4, and so is 400 × 600 at offset (200, 0). The negated comparisons
// also turn away NaN sizes.
Placement placement(double width, double height, const Template::Size& page) {
    const Template::Size p = usablePage(page);
    if (!(width > 0) || !(height > 0)) {
        return {};
    }
    const double scale = std::min(width / double(p.width), height / double(p.height));
    const double w = scale * double(p.width);
    const double h = scale * double(p.height);
    return {scale, (width - w) / 2, (height - h) / 2, w, h};
}

// Rounds to the nearest pixel, halves away from zero: −3 points at scale 2 are −1.5 and give −2.
// Infinite or NaN input gives 0, since llround has no defined result for it.
qint64 pixels(double points, double scale) {
    if (!(scale > 0) || !std::isfinite(points)) {
        return 0;
    }
    return std::llround(points / scale);
}

// A page narrower or lower than kMinSide lowers the limit to its own shorter side, so that an area
// can still fit: 30 on a page of 30 × 100.
qint64 minimumSide(const Template::Size& page) {
    const Template::Size p = usablePage(page);
    return std::min(kMinSide, std::min(p.width, p.height));
}

// The result is measured from the page's top left corner, not the view's: the offset from
// placement is not added. Points compared with it, as in cornerAt, must be measured the same way.
ShapePoint cornerPoint(const Template::Slot& slot, Corner corner, double scale) {
    const bool left = corner == Corner::topLeft || corner == Corner::bottomLeft;
    const bool top = corner == Corner::topLeft || corner == Corner::topRight;
    return {double(left ? slot.x : slot.x + slot.width) * scale,
            double(top ? slot.y : slot.y + slot.height) * scale};
}

// The hit square has a fixed size on screen whatever the scale, so the handles of a small area can
// overlap.
std::optional<Corner> cornerAt(const Template::Slot& slot, ShapePoint point, double scale) {
    // Handles are laid out in corner order; a later one lies on top where squares overlap.
    std::optional<Corner> hit;
    for (Corner corner : allCorners) {
        const ShapePoint c = cornerPoint(slot, corner, scale);
        if (std::abs(point.x - c.x) <= handleHitSide / 2 && std::abs(point.y - c.y) <= handleHitSide / 2) {
            hit = corner;
        }
    }
    return hit;
}

Template::Slot moved(const Template::Slot& origin, double dx, double dy, double scale,
                     const Template::Size& page) {
    const Template::Size p = usablePage(page);
    if (!(scale > 0)) {
        return origin;
    }
    // Keeps the area on the page without changing its size. With a page 1000 wide, an area of 300
    // at 650 moved by 100 stops at 700. An area larger than the page has no room to move and goes
    // to 0.
    const auto along = [](qint64 start, qint64 delta, qint64 side, qint64 size) {
        const qint64 v = start + delta;
        return v < 0 ? 0 : std::min(v, std::max<qint64>(side - size, 0));
    };
    Template::Slot out = origin;
    out.x = along(origin.x, pixels(dx, scale), p.width, origin.width);
    out.y = along(origin.y, pixels(dy, scale), p.height, origin.height);
    return out;
}

// The edges meeting at `corner` move and the opposite two stay where they are, so each axis is
// worked out alone as a pair of edges and turned back into a size at the end.
Template::Slot resized(const Template::Slot& origin, Corner corner, double dx, double dy, double scale,
                       const Template::Size& page) {
    const Template::Size p = usablePage(page);
    const bool canMove = scale > 0;
    const qint64 ddx = canMove ? pixels(dx, scale) : 0;
    const qint64 ddy = canMove ? pixels(dy, scale) : 0;
    const qint64 m = minimumSide(p);
    const qint64 right = origin.x + origin.width;
    const qint64 bottom = origin.y + origin.height;
    const bool leftCorner = corner == Corner::topLeft || corner == Corner::bottomLeft;
    const bool topCorner = corner == Corner::topLeft || corner == Corner::topRight;
    // One axis: the moving edge, with the fixed one at `fixedStart` or `fixedEnd`.
    const auto startEdge = [m](qint64 start, qint64 delta, qint64 end) {
        // The moving edge stops at the page's start or `m` short of the fixed end. With `m` 40, a
        // left edge at 100 dragged by 250 towards a right edge at 300 stops at 260.
        const qint64 v = start + delta;
        return v < 0 ? 0 : std::min(v, std::max<qint64>(end - m, 0));
    };
    const auto endEdge = [m](qint64 start, qint64 end, qint64 delta, qint64 side) {
        // The edge stops at the page's end, but the minimum side comes first: an area starting at
        // 980 on a page of 1000, with `m` 40, ends at 1020.
        return std::max(start + m, std::min(end + delta, std::max(side, start + m)));
    };
    const qint64 newLeft = leftCorner ? startEdge(origin.x, ddx, right) : origin.x;
    const qint64 newRight = leftCorner ? right : endEdge(origin.x, right, ddx, p.width);
    const qint64 newTop = topCorner ? startEdge(origin.y, ddy, bottom) : origin.y;
    const qint64 newBottom = topCorner ? bottom : endEdge(origin.y, bottom, ddy, p.height);
    // Even a zero offset passes through the limits above and could change the box, so without a
    // usable scale the origin is returned as it came.
    if (!canMove) {
        return origin;
    }
    return withBox(origin, newLeft, newTop, newRight - newLeft, newBottom - newTop);
}

// `pixel` is in page pixels, not screen points. A rectangle counts its four edges as inside; other
// shapes are tested against their flattened outline. An area with an empty box contains nothing.
bool contains(const Template::Slot& slot, ShapePoint pixel) {
    const Omberly::ShapeBox box = slot.box();
    if (!(box.width > 0) || !(box.height > 0)) {
        return false;
    }
    if (slot.shape.isRectangle()) {
        return pixel.x >= box.x && pixel.x <= box.x + box.width && pixel.y >= box.y &&
               pixel.y <= box.y + box.height;
    }
    return inside(slot.shape.polygon(box, kHitSegments), pixel);
}

// Searches from the end, so where areas overlap the later one in the list is found.
std::optional<qsizetype> areaAt(const QList<Template::Slot>& areaList, ShapePoint pixel) {
    for (qsizetype i = areaList.size() - 1; i >= 0; --i) {
        if (contains(areaList[i], pixel)) {
            return i;
        }
    }
    return std::nullopt;
}

std::optional<qsizetype> indexOf(const QList<Template::Slot>& areaList, const std::optional<QUuid>& id) {
    if (!id) {
        return std::nullopt;
    }
    for (qsizetype i = 0; i < areaList.size(); ++i) {
        if (areaList[i].id == *id) {
            return i;
        }
    }
    return std::nullopt;
}

// A drag is known by its area and its start point. While both stay the same the saved box is kept,
// even though `current` has moved on meanwhile, so offsets measured from the start are not added
// twice. True means a new drag began and `current` was saved as its origin.
bool DragOrigin::follow(const Template::Slot& current, ShapePoint dragStart) {
    if (origin && origin->id == current.id && start && *start == dragStart) {
        return false;
    }
    origin = current;
    start = dragStart;
    return true;
}

// Without this, a second drag of the same area from exactly the same point would count as the
// first one going on, and would work from the old box.
void DragOrigin::end() {
    origin.reset();
    start.reset();
}

// --- Controls ---------------------------------------------------------------------------------------------

Template::Slot addedArea(const std::optional<Template::Slot>& selected, const Template::Size& page) {
    const Template::Size p = usablePage(page);
    const qint64 shorter = std::min(p.width, p.height);
    // A twentieth of the shorter side, or 20 on a small page; at the limit of 400 both give 20, so
    // there is no jump. The shift keeps a new area from lying exactly over the one it was copied
    // from.
    const qint64 m = shorter < kSmallPage ? kAddOffset : shorter / 20;
    Template::Slot slot;
    if (selected) {
        slot = Template::Slot(selected->x + m, selected->y + m, selected->width, selected->height,
                              selected->shape);
    } else {
        // A third of the page per side, or 40 below 120, where a third would be less. A page of
        // 1000 × 1500 gives `m` 50 and an area of 333 × 500 at (383, 550).
        const qint64 w = p.width < kSmallSide ? kMinSide : p.width / 3;
        const qint64 h = p.height < kSmallSide ? kMinSide : p.height / 3;
        slot = Template::Slot(m + (p.width - w) / 2, m + (p.height - h) / 2, w, h);
    }
    // A copy needs its own id, or lookups by id could not tell it from the selected area.
    slot.id = QUuid::createUuid();
    return TemplateImporter::clamped(slot, p);
}

qint64 fieldValue(const Template::Slot& slot, Field field) {
    switch (field) {
    case Field::x:
        return slot.x;
    case Field::y:
        return slot.y;
    case Field::width:
        return slot.width;
    case Field::height:
        return slot.height;
    }
    return 0;
}

Template::Slot withField(const Template::Slot& slot, Field field, qint64 value, const Template::Size& page) {
    Template::Slot edited = slot;
    switch (field) {
    case Field::x:
        edited.x = value;
        break;
    case Field::y:
        edited.y = value;
        break;
    case Field::width:
        edited.width = value;
        break;
    case Field::height:
        edited.height = value;
        break;
    }
    // The limits are applied to the whole box, so one typed value may alter the other fields too.
    // All four are therefore copied back, while the id and shape stay those of `slot`.
    const Template::Slot clampedSlot = TemplateImporter::clamped(edited, usablePage(page));
    Template::Slot out = slot;
    out.x = clampedSlot.x;
    out.y = clampedSlot.y;
    out.width = clampedSlot.width;
    out.height = clampedSlot.height;
    return out;
}

QString rawValue(PhotoAreaShape shape) {
    return nameOf(shape, &ShapeNames::raw);
}

// The match is exact, including case. Text that names no shape gives nothing, leaving the fallback
// to the caller.
std::optional<PhotoAreaShape> shapeFromRaw(const QString& raw) {
    for (PhotoAreaShape shape : allShapes) {
        if (rawValue(shape) == raw) {
            return shape;
        }
    }
    return std::nullopt;
}

QString title(PhotoAreaShape shape) {
    return nameOf(shape, &ShapeNames::title);
}

QString symbol(PhotoAreaShape shape) {
    return nameOf(shape, &ShapeNames::symbol);
}

PhotoAreaShape choiceOf(const SlotShape& shape) {
    switch (shape.kind()) {
    case SlotShape::Kind::rectangle:
        return PhotoAreaShape::rectangle;
    case SlotShape::Kind::rounded:
        return PhotoAreaShape::rounded;
    case SlotShape::Kind::ellipse:
        return PhotoAreaShape::oval;
    case SlotShape::Kind::heart:
        return PhotoAreaShape::heart;
    case SlotShape::Kind::star:
        return PhotoAreaShape::star;
    case SlotShape::Kind::path:
        return PhotoAreaShape::custom;
    }
    return PhotoAreaShape::rectangle;
}

// Nothing means there is nothing to change. Choosing the kind the area already has keeps its
// details, such as a rounded area's own corner, which would otherwise return to the default.
// Custom cannot be chosen into being here, as it needs drawn points.
std::optional<SlotShape> chosenShape(PhotoAreaShape choice, const SlotShape& current) {
    if (choice == choiceOf(current) || choice == PhotoAreaShape::custom) {
        return std::nullopt;
    }
    switch (choice) {
    case PhotoAreaShape::rectangle:
        return SlotShape::rectangle();
    case PhotoAreaShape::rounded:
        return SlotShape::rounded(SlotShape::defaultCorner);
    case PhotoAreaShape::oval:
        return SlotShape::ellipse();
    case PhotoAreaShape::heart:
        return SlotShape::heart();
    case PhotoAreaShape::star:
        return SlotShape::star();
    case PhotoAreaShape::custom:
        break;
    }
    return std::nullopt;
}

QString shapeName(const SlotShape& shape) {
    return title(choiceOf(shape));
}

// The corner is shown on a scale where 0.5 reads "100 percent" and 0.12 reads "24 percent".
QString cornerPercent(double corner) {
    return QString::number(std::llround(corner * 200)) + QStringLiteral(" percent");
}

void setSmooth(Template::Slot& slot, bool smooth, const Template::Size& page) {
    const auto* path = slot.shape.as<SlotShape::Path>();
    if (!path) {
        return;
    }
    // A curve through the same anchors can reach further than straight lines do, so the box is
    // fitted again. If that is refused, the stored points take the new setting as they are. Shapes
    // other than a path have no such setting and were left alone above.
    if (TemplateImporter::fitCustom(slot, TemplateImporter::anchors(slot), smooth, usablePage(page))) {
        return;
    }
    slot.shape = SlotShape::path(path->points, smooth);
}

// --- Outlines ---------------------------------------------------------------------------------------------

CutoutDraft CutoutDraft::make(const Template::Slot& slot, bool editing) {
    // `original` is what cancel goes back to. The old anchors are loaded only for editing, and
    // count as a closed outline from three points on; otherwise the draft starts open and empty,
    // keeping just the smoothing of an earlier path.
    CutoutDraft draft;
    draft.slotID = slot.id;
    draft.original = slot;
    if (const auto* path = slot.shape.as<SlotShape::Path>()) {
        draft.smooth = path->smooth;
        if (editing) {
            draft.points = TemplateImporter::anchors(slot);
            draft.closed = draft.points.size() >= 3;
        }
    }
    return draft;
}

CutoutDraft CutoutDraft::redraw(const Template::Slot& slot) {
    return make(slot, false);
}

// Gives the area the drawn outline. A refused fit sets the hint and a successful one clears it; an
// area no longer in the list gives false and leaves the hint alone. The points are not rolled back
// on failure, so the draft may differ from the area until a later fit succeeds.
bool CutoutDraft::apply(QList<Template::Slot>& areaList, const Template::Size& page) {
    const std::optional<qsizetype> index = indexOf(areaList, slotID);
    if (!index) {
        return false;
    }
    const bool fitted = TemplateImporter::fitCustom(areaList[*index], points, smooth, usablePage(page));
    if (fitted) {
        hint.reset();
    } else {
        hint = tooSmallHint;
    }
    return fitted;
}

void CutoutDraft::removePoint(QList<Template::Slot>& areaList, const Template::Size& page) {
    if (closed) {
        // Four points are needed before one may go, because a closed outline must keep at least
        // three.
        if (selectedPoint && *selectedPoint >= 0 && *selectedPoint < points.size() && points.size() >= 4) {
            points.removeAt(*selectedPoint);
            selectedPoint.reset();
            apply(areaList, page);
        }
        return;
    }
    if (!points.isEmpty()) {
        // While the outline is open, the last point placed goes, whichever is selected. The area
        // is not refitted, as an open outline has not reached it yet.
        points.removeLast();
        if (selectedPoint && *selectedPoint >= points.size()) {
            selectedPoint.reset();
        }
    }
}

// Puts back the box and the shape alone, so anything else about the area stays as it is now. Does
// nothing when the area has gone.
void CutoutDraft::cancel(QList<Template::Slot>& areaList) const {
    if (const std::optional<qsizetype> index = indexOf(areaList, slotID)) {
        Template::Slot& slot = areaList[*index];
        slot.x = original.x;
        slot.y = original.y;
        slot.width = original.width;
        slot.height = original.height;
        slot.shape = original.shape;
    }
}

void CutoutDraft::close(QList<Template::Slot>& areaList, const Template::Size& page) {
    // The outline counts as closed only once the area has accepted it. After a refused fit it
    // stays open with the hint set, and points can still be added or removed.
    if (!closed && points.size() >= 3 && apply(areaList, page)) {
        closed = true;
    }
}

// Gives page pixels without rounding, held to the page with its edges included. At scale 0.5 on a
// page of 1000 × 500, the point (−4, 300) becomes (0, 500). Values that are not finite become 0.
ShapePoint outlinePoint(ShapePoint point, double scale, const Template::Size& page) {
    const Template::Size p = usablePage(page);
    if (!(scale > 0)) {
        return {0, 0};
    }
    const auto onPage = [](double v, double limit) {
        return std::isfinite(v) ? std::clamp(v, 0.0, limit) : 0.0;
    };
    return {onPage(point.x / scale, double(p.width)), onPage(point.y / scale, double(p.height))};
}

// Gives the segment, numbered by the point it starts at, and the closest sampled place on it.
// Distances are in the unit of the input: penClick passes screen points, so its reach does not
// depend on the scale. On a tie the earlier sample stays.
std::optional<std::pair<qsizetype, ShapePoint>> nearestSegment(ShapePoint point,
                                                               const QList<ShapePoint>& points, bool smooth) {
    const qsizetype n = points.size();
    if (n < 3) {
        return std::nullopt;
    }
    const auto at = [&](qsizetype i) {
        // Wraps around the closed outline. The remainder of a negative number is negative in C++,
        // hence the added `n`: with four points, −1 becomes 3.
        return points[((i % n) + n) % n];
    };
    std::optional<std::pair<qsizetype, ShapePoint>> best;
    double bestDistance = 0;
    for (qsizetype i = 0; i < n; ++i) {
        const ShapePoint p0 = at(i - 1);
        const ShapePoint p1 = at(i);
        const ShapePoint p2 = at(i + 1);
        const ShapePoint p3 = at(i + 2);
        // Control points of the cubic Bézier form of a Catmull-Rom spline: the curve passes
        // through the anchors, and its direction at each follows the line between that anchor's
        // neighbours.
        const ShapePoint c1 = add(p1, scaled(sub(p2, p0), 1.0 / 6));
        const ShapePoint c2 = sub(p2, scaled(sub(p3, p1), 1.0 / 6));
        // Runs from 1/24 to 23/24, leaving out the segment's own ends, which are anchors already.
        for (qint64 j = 1; j < kSamplesPerSegment; ++j) {
            const double t = double(j) / double(kSamplesPerSegment);
            ShapePoint sample;
            if (smooth) {
                const double u = 1 - t;
                sample = add(add(scaled(p1, u * u * u), scaled(c1, 3 * u * u * t)),
                             add(scaled(c2, 3 * u * t * t), scaled(p2, t * t * t)));
            } else {
                sample = add(p1, scaled(sub(p2, p1), t));
            }
            const double d = dist(sample, point);
            if (!best || d < bestDistance) {
                best = std::pair{i, sample};
                bestDistance = d;
            }
        }
    }
    return best;
}

// On a closed outline a click near the line inserts a point there and selects it, and a click
// elsewhere clears the selection. On an open one it adds a point, or closes the outline when it
// lands near the first of at least three. `point` is measured from the page's corner in screen
// points.
void penClick(std::optional<CutoutDraft>& draft, QList<Template::Slot>& areaList, ShapePoint point,
              double scale, const Template::Size& page) {
    if (!(scale > 0) || !draft) {
        return;
    }
    CutoutDraft d = *draft;
    if (d.closed) {
        QList<ShapePoint> onScreen;
        for (const ShapePoint& p : d.points) {
            onScreen.append(scaled(p, scale));
        }
        const auto nearest = nearestSegment(point, onScreen, d.smooth);
        if (nearest && dist(point, nearest->second) <= insertDistance) {
            // The new point goes after the one its segment starts at. For the closing segment of
            // four points that is 3 + 1 = 4, the end of the list, which insert accepts.
            const qsizetype at = nearest->first + 1;
            d.points.insert(at, outlinePoint(nearest->second, scale, page));
            d.selectedPoint = at;
            d.apply(areaList, page);
        } else {
            d.selectedPoint.reset();
        }
    } else if (d.points.size() >= 3 && dist(point, scaled(d.points.first(), scale)) <= closeDistance) {
        d.close(areaList, page);
    } else {
        d.points.append(outlinePoint(point, scale, page));
        d.hint.reset();
    }
    draft = d;
}

bool anchorTakesClicks(const CutoutDraft& draft, qsizetype index) {
    // In an open outline only the first point reacts, and only once there is enough to close. The
    // index is not checked against the list here; anchorClick does that before selecting.
    return draft.closed || (index == 0 && draft.points.size() >= 3);
}

void anchorClick(std::optional<CutoutDraft>& draft, QList<Template::Slot>& areaList, qsizetype index,
                 const Template::Size& page) {
    if (!draft || !anchorTakesClicks(*draft, index)) {
        return;
    }
    CutoutDraft d = *draft;
    if (d.closed) {
        if (index >= 0 && index < d.points.size()) {
            d.selectedPoint = index;
        }
    } else {
        // Only the first point of an open outline gets this far, so the click means closing it.
        d.close(areaList, page);
    }
    draft = d;
}

void anchorDrag(std::optional<CutoutDraft>& draft, QList<Template::Slot>& areaList, qsizetype index,
                ShapePoint point, double scale, const Template::Size& page) {
    // Points can be dragged only once the outline is closed, when each step can be fitted to the
    // area at once.
    if (!draft || !draft->closed || !(scale > 0) || index < 0 || index >= draft->points.size()) {
        return;
    }
    CutoutDraft d = *draft;
    // The point follows the pointer even when the fit is then refused; the hint tells of it, and
    // dragging on can make the outline fit again.
    d.points[index] = outlinePoint(point, scale, page);
    d.selectedPoint = index;
    d.apply(areaList, page);
    draft = d;
}

// True means the key was used, even if it changed nothing, as Delete does on an outline without
// points. Return first closes the outline and, pressed again, ends the editing with the area as
// fitted. Escape restores the area before dropping the draft.
bool penKey(std::optional<CutoutDraft>& draft, QList<Template::Slot>& areaList, PenKey key,
            const Template::Size& page) {
    if (key == PenKey::other || !draft) {
        return false;
    }
    CutoutDraft d = *draft;
    switch (key) {
    case PenKey::returnKey:
        if (d.closed) {
            // These cases leave at once, because the line after the switch would store the draft
            // again.
            draft.reset();
            return true;
        }
        d.close(areaList, page);
        break;
    case PenKey::escape:
        d.cancel(areaList);
        draft.reset();
        return true;
    case PenKey::deleteKey:
        d.removePoint(areaList, page);
        break;
    case PenKey::other:
        return false;
    }
    draft = d;
    return true;
}

QString instruction(const CutoutDraft& draft, const QList<Template::Slot>& areaList) {
    if (draft.hint) {
        return *draft.hint;
    }
    if (draft.closed) {
        return QStringLiteral("Drag a point to move it. Click the outline to add a point; select a point and "
                              "press Delete to remove it.");
    }
    // Photos are numbered from 1 in list order. An area that is not found is called photo 1.
    const qsizetype number = indexOf(areaList, draft.slotID).value_or(0) + 1;
    return QStringLiteral("Click around photo ") + QString::number(number) +
           QStringLiteral(" to place points. Click the first point or press Return to close the outline. "
                          "Delete removes the last point, Escape cancels.");
}

// --- Import sheet and pane ------------------------------------------------------------------------------

bool placedByHand(const QList<Template::Slot>& detected, const QList<Template::Slot>& areaList) {
    // Slot equality compares what is drawn, never the id.
    return detected != areaList;
}

// The way the areas were found decides the sentence, and the count is worded to match: "Found 1
// photo area (green)", "Found 3 photo areas (transparent)". Any other mode gives the advice to
// place the box by hand, without a count.
QString statusText(const TemplateImporter::Analysis& analysis) {
    const qsizetype n = analysis.windows.size();
    const QString count =
        QString::number(n) + QStringLiteral(" photo area") + (n == 1 ? QString() : QStringLiteral("s"));
    if (std::holds_alternative<TemplateImporter::Mode::Transparent>(analysis.mode.value)) {
        return QStringLiteral("Found ") + count + QStringLiteral(" (transparent)");
    }
    if (const std::optional<TemplateImporter::KeyColor> key = analysis.mode.keyColor()) {
        return QStringLiteral("Found ") + count +
               (*key == TemplateImporter::KeyColor::green ? QStringLiteral(" (green)")
                                                          : QStringLiteral(" (magenta)"));
    }
    return QStringLiteral("No empty photo areas in this design. Drag the box to where the photo goes, and "
                          "add more if you need them.");
}

QString suggestedName(const QString& fileName) {
    QString name = QFileInfo(fileName).completeBaseName();
    const qsizetype dot = QFileInfo(fileName).fileName().lastIndexOf(u'.');
    // A dot in first place starts a hidden file's name, not an extension, so it is not cut at
    // here.
    if (dot > 0) {
        // Only the last extension goes: "spring.party.png" suggests "spring.party".
        name = QFileInfo(fileName).fileName().left(dot);
    }
    // Separators become spaces before trimming, so those at the ends go too: "_my_party-2.png"
    // gives "my party 2". A name made only of separators ends up empty and gets the fallback.
    name.replace(u'_', u' ');
    name.replace(u'-', u' ');
    qsizetype start = 0;
    qsizetype end = name.size();
    const auto blank = [](QChar c) {
        return c == u' ' || c == u'\t';
    };
    while (start < end && blank(name[start])) {
        ++start;
    }
    while (end > start && blank(name[end - 1])) {
        --end;
    }
    name = name.mid(start, end - start);
    return name.isEmpty() ? QStringLiteral("Imported layout") : name;
}

QString layoutCount(qsizetype count) {
    return QString::number(count) + QStringLiteral(" layout") +
           (count == 1 ? QString() : QStringLiteral("s"));
}

// Reads like "2 photos · 1200×1800 px · party.png", with the page size in pixels as stored.
QString layoutCaption(const Template& layout, const QString& fileName) {
    const qsizetype n = layout.photos.size();
    return QString::number(n) + (n == 1 ? QStringLiteral(" photo") : QStringLiteral(" photos")) +
           QStringLiteral(" \u00b7 ") + QString::number(layout.page.width) + QStringLiteral("\u00d7") +
           QString::number(layout.page.height) + QStringLiteral(" px \u00b7 ") + fileName;
}

} // namespace Snapwell::PhotoAreaGeometry
