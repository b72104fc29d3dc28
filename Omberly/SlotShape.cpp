/*
 * Draws slot shapes as move, line, curve and close commands fitted to a box, and turns drawn
 * strokes into shapes. Path, heart and star points are held in unit coordinates and mapped to the
 * box when drawn. A stroke goes through fromStroke, which thins, smooths and simplifies it, then
 * through fit, which measures its extent and scales it to the unit square, and finally through
 * sanitized, which turns an unusable path into a rectangle. Decoded corners and paths pass through
 * sanitized as well, while outline draws a shape as it stands.
 */
#include "Omberly/SlotShape.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <utility>

namespace Omberly {

namespace {

// Distance from a corner to the control points of the usual cubic quarter circle, as a share of the
// radius, measured from the corner (1 − 0.5522847498).
constexpr double kRoundedControl = 0.4477152502;
// Control points of an ellipse's quarter curves: 0.5 ± 0.5 × 0.5522847498.
constexpr double kEllipseFar = 0.7761423749;
constexpr double kEllipseNear = 0.2238576251;
// Keeps a rounded corner's fraction finite in a box of zero width or height.
constexpr double kEpsilon = std::numeric_limits<double>::epsilon();
// Curves are flattened this finely when a shape's extent is measured.
constexpr qint64 kExtentSegments = 16;
// Enough points for the heart's smooth outline to look right at any slot size.
constexpr int kHeartPointCount = 56;
// Five outer tips alternate with five inner corners.
constexpr int kStarPointCount = 10;
// Distance of the inner corners from the centre, where the tips are at 1.
constexpr double kStarInnerRadius = 0.47;
// Strokes are simplified at least this finely (in page pixels), whatever the caller asks.
constexpr double kMinStrokeTolerance = 0.25;
// Each retry of a stroke that keeps too many points loosens the tolerance by this factor.
constexpr double kToleranceGrowth = 1.5;
// Strokes with fewer points are too coarse to gain from smoothing.
constexpr qsizetype kMinPointsToSmooth = 8;

ShapePoint operator+(ShapePoint a, ShapePoint b) {
    return {a.x + b.x, a.y + b.y};
}
ShapePoint operator-(ShapePoint a, ShapePoint b) {
    return {a.x - b.x, a.y - b.y};
}
ShapePoint operator*(ShapePoint a, double f) {
    return {a.x * f, a.y * f};
}
ShapePoint operator/(ShapePoint a, double f) {
    return {a.x / f, a.y / f};
}

double length(ShapePoint v) {
    return std::hypot(v.x, v.y);
}

bool isFinite(ShapePoint p) {
    return std::isfinite(p.x) && std::isfinite(p.y);
}

// Keeps `limit` points spread evenly over the list: the i-th kept one is at ⌊n ÷ limit × i⌋.
QList<ShapePoint> spreadOut(const QList<ShapePoint>& points, qint64 limit) {
    if (points.size() <= limit) {
        return points;
    }
    // The step is above 1 here, so no index repeats or runs past the end. Ten points with a limit
    // of 4 give a step of 2.5 and keep indexes 0, 2, 5 and 7.
    const double step = static_cast<double>(points.size()) / static_cast<double>(limit);
    QList<ShapePoint> kept;
    kept.reserve(limit);
    for (qint64 i = 0; i < limit; ++i) {
        kept.append(points.at(static_cast<qsizetype>(step * static_cast<double>(i))));
    }
    return kept;
}

QList<OutlineCommand> rectangleOutline(const ShapeBox& b) {
    return {
        OutlineCommand::move({b.x, b.y}),
        OutlineCommand::line({b.x + b.width, b.y}),
        OutlineCommand::line({b.x + b.width, b.y + b.height}),
        OutlineCommand::line({b.x, b.y + b.height}),
        OutlineCommand::close(),
    };
}

QList<OutlineCommand> roundedOutline(const ShapeBox& b, double corner) {
    // A negative or not-a-number corner draws square corners.
    const double clamped = corner > 0 ? std::min(corner, 0.5) : 0.0;
    const double r = std::min(b.width, b.height) * clamped;
    // Written as a negation so that a not-a-number radius also draws square corners, as does a box
    // with no area.
    if (!(r > 0)) {
        return rectangleOutline(b);
    }
    const double x = b.x;
    const double y = b.y;
    const double w = b.width;
    const double h = b.height;
    // The radius becomes a separate fraction of each side, which keeps the corners circular in an
    // oblong box. For 200 by 100 with a corner of 0.25, r is 25, fx is 0.125 and fy is 0.25, so
    // both span 25 pixels.
    const double fx = r / std::max(w, kEpsilon);
    const double fy = r / std::max(h, kEpsilon);
    const double kx = fx * kRoundedControl;
    const double ky = fy * kRoundedControl;
    return {
        OutlineCommand::move({x + w * fx, y}),
        OutlineCommand::line({x + w * (1 - fx), y}),
        OutlineCommand::curve({x + w * (1 - kx), y}, {x + w, y + h * ky}, {x + w, y + h * fy}),
        OutlineCommand::line({x + w, y + h * (1 - fy)}),
        OutlineCommand::curve({x + w, y + h * (1 - ky)}, {x + w * (1 - kx), y + h},
                              {x + w * (1 - fx), y + h}),
        OutlineCommand::line({x + w * fx, y + h}),
        OutlineCommand::curve({x + w * kx, y + h}, {x, y + h * (1 - ky)}, {x, y + h * (1 - fy)}),
        OutlineCommand::line({x, y + h * fy}),
        OutlineCommand::curve({x, y + h * ky}, {x + w * kx, y}, {x + w * fx, y}),
        OutlineCommand::close(),
    };
}

// Four quarter curves run clockwise from the top centre, each ending where the next begins.
QList<OutlineCommand> ellipseOutline(const ShapeBox& b) {
    const double x = b.x;
    const double y = b.y;
    const double w = b.width;
    const double h = b.height;
    const double a = kEllipseFar;
    const double n = kEllipseNear;
    return {
        OutlineCommand::move({x + 0.5 * w, y}),
        OutlineCommand::curve({x + a * w, y}, {x + w, y + n * h}, {x + w, y + 0.5 * h}),
        OutlineCommand::curve({x + w, y + a * h}, {x + a * w, y + h}, {x + 0.5 * w, y + h}),
        OutlineCommand::curve({x + n * w, y + h}, {x, y + a * h}, {x, y + 0.5 * h}),
        OutlineCommand::curve({x, y + n * h}, {x + n * w, y}, {x + 0.5 * w, y}),
        OutlineCommand::close(),
    };
}

QList<ShapePoint> mapped(const QList<ShapePoint>& points, const ShapeBox& box) {
    QList<ShapePoint> out;
    out.reserve(points.size());
    for (const ShapePoint& p : points) {
        out.append(box.point(p));
    }
    return out;
}

QList<ShapePoint> buildHeart() {
    QList<ShapePoint> raw;
    raw.reserve(kHeartPointCount);
    for (int j = 0; j < kHeartPointCount; ++j) {
        // One full turn in equal steps. The last point stops short of the first, because the
        // outline closes itself.
        const double t = (static_cast<double>(j) / kHeartPointCount) * 2 * std::numbers::pi;
        const double s = std::sin(t);
        raw.append({16 * s * s * s,
                    -(13 * std::cos(t) - 5 * std::cos(2 * t) - 2 * std::cos(3 * t) - std::cos(4 * t))});
    }
    // Measured as a smooth outline because that is how outline draws the heart, so the curves and
    // not just the points set the extent.
    return SlotShape::normalised(raw, true);
}

QList<ShapePoint> buildStar() {
    QList<ShapePoint> raw;
    raw.reserve(kStarPointCount);
    for (int j = 0; j < kStarPointCount; ++j) {
        // Starts at the top tip and turns 36 degrees per point, so even indexes are tips and odd
        // ones inner corners.
        const double angle = j * std::numbers::pi / 5 - std::numbers::pi / 2;
        const double radius = j % 2 == 0 ? 1.0 : kStarInnerRadius;
        raw.append({radius * std::cos(angle), radius * std::sin(angle)});
    }
    return SlotShape::normalised(raw, false);
}

// Rounds half away from zero to the given power of ten; values too large to scale stay as they are.
double roundTo(double value, double scale) {
    const double scaled = value * scale;
    // At a scale of 1e4, 0.33333 becomes 3333 and then 0.3333. Infinite and not-a-number values
    // come back unchanged.
    return std::isfinite(scaled) ? std::round(scaled) / scale : value;
}

} // namespace

// Limits a corner to 0 to 0.5 and path points to 0 to 1. The kinds without a payload come back
// unchanged.
SlotShape SlotShape::sanitized() const {
    if (const auto* r = as<Rounded>()) {
        return rounded(std::isfinite(r->corner) ? std::clamp(r->corner, 0.0, 0.5) : defaultCorner);
    }
    const auto* p = as<Path>();
    if (!p) {
        return *this;
    }
    QList<ShapePoint> cleaned;
    cleaned.reserve(p->points.size());
    for (const ShapePoint& point : p->points) {
        if (isFinite(point)) {
            cleaned.append({std::clamp(point.x, 0.0, 1.0), std::clamp(point.y, 0.0, 1.0)});
        }
    }
    // Thinned after the unusable points are gone, so those take up none of the limited places, and
    // before the area test, so the test sees the points that are kept.
    cleaned = spreadOut(cleaned, maxPathPoints);
    // The absolute value accepts either drawing direction. Signed area also lets the two loops of
    // a figure of eight cancel out. The rectangle returned here is how fit recognises a path it
    // must reject.
    if (cleaned.size() < 3 || std::abs(signedArea(cleaned)) < minPathArea) {
        return rectangle();
    }
    return path(std::move(cleaned), p->smooth);
}

QList<OutlineCommand> SlotShape::outline(const ShapeBox& box) const {
    switch (kind()) {
    case Kind::rectangle:
        return rectangleOutline(box);
    case Kind::rounded:
        return roundedOutline(box, std::get<Rounded>(value).corner);
    case Kind::ellipse:
        return ellipseOutline(box);
    case Kind::heart:
        return smoothOutline(mapped(heartPoints(), box));
    case Kind::star:
        return straightOutline(mapped(starPoints(), box));
    case Kind::path: {
        const Path& p = std::get<Path>(value);
        // A path that has not been sanitised may hold too few points to enclose an area.
        if (p.points.size() < 3) {
            return rectangleOutline(box);
        }
        const QList<ShapePoint> points = mapped(p.points, box);
        return p.smooth ? smoothOutline(points) : straightOutline(points);
    }
    }
    return rectangleOutline(box);
}

QList<ShapePoint> SlotShape::polygon(const ShapeBox& box, qint64 segmentsPerCurve) const {
    // The segment count affects curves only; straight edges contribute their corners whatever it
    // is.
    return flatten(outline(box), segmentsPerCurve);
}

const QList<ShapePoint>& SlotShape::heartPoints() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid.
    static const QList<ShapePoint> points = buildHeart();
    return points;
}

const QList<ShapePoint>& SlotShape::starPoints() {
    static const QList<ShapePoint> points = buildStar();
    return points;
}

QList<ShapePoint> SlotShape::flatten(const QList<OutlineCommand>& commands, qint64 segmentsPerCurve) {
    // With a count of zero or less the loop below would add nothing and the curve would vanish;
    // one segment gives a straight line to its end.
    const qint64 segments = std::max<qint64>(segmentsPerCurve, 1);
    QList<ShapePoint> out;
    std::optional<ShapePoint> start;
    for (const OutlineCommand& command : commands) {
        if (const auto* m = command.as<OutlineCommand::Move>()) {
            out.append(m->point);
            start = m->point;
        } else if (const auto* l = command.as<OutlineCommand::Line>()) {
            out.append(l->point);
        } else if (const auto* c = command.as<OutlineCommand::Curve>()) {
            // A curve with no point before it has nowhere to start, so just its end is kept.
            if (out.isEmpty()) {
                out.append(c->end);
                continue;
            }
            // Held as a copy, because the appends below may move the list's storage.
            const ShapePoint s = out.last();
            // Starts at 1 because the curve's start is already in the list; the last step lands on
            // its end. With two segments, the middle point weights start, controls and end by 1/8,
            // 3/8, 3/8 and 1/8.
            for (qint64 k = 1; k <= segments; ++k) {
                const double t = static_cast<double>(k) / static_cast<double>(segments);
                const double u = 1 - t;
                out.append(s * (u * u * u) + c->c1 * (3 * t * u * u) + c->c2 * (3 * t * t * u) +
                           c->end * (t * t * t));
            }
        } else if (start && (out.isEmpty() || out.last() != *start)) {
            // Closing repeats the start, so a rectangle flattens to five points. Nothing is added
            // when the last point is already there, as after a closed smooth outline.
            out.append(*start);
        }
    }
    return out;
}

QList<OutlineCommand> SlotShape::straightOutline(const QList<ShapePoint>& points) {
    if (points.isEmpty()) {
        return {};
    }
    QList<OutlineCommand> out;
    out.reserve(points.size() + 1);
    out.append(OutlineCommand::move(points.first()));
    for (qsizetype i = 1; i < points.size(); ++i) {
        out.append(OutlineCommand::line(points.at(i)));
    }
    out.append(OutlineCommand::close());
    return out;
}

QList<OutlineCommand> SlotShape::smoothOutline(const QList<ShapePoint>& points) {
    const qsizetype n = points.size();
    // The neighbour arithmetic below needs three points; fewer are joined by straight lines.
    if (n < 3) {
        return straightOutline(points);
    }
    const auto at = [&](qsizetype i) {
        // The remainder of a negative number is negative in C++, hence the added n. With five
        // points, index -1 becomes 4, the last one.
        return points.at(((i % n) + n) % n);
    };
    QList<OutlineCommand> out;
    out.reserve(n + 2);
    out.append(OutlineCommand::move(points.first()));
    for (qsizetype k = 1; k <= n; ++k) {
        // The direction at each point is parallel to the line between its two neighbours, so
        // adjoining curves meet without a kink. With points (0, 6), (0, 0) and (6, 0), the curve
        // leaving (0, 0) has its first control point at (1, -1).
        const ShapePoint c1 = at(k - 1) + (at(k) - at(k - 2)) / 6;
        const ShapePoint c2 = at(k) - (at(k + 1) - at(k - 1)) / 6;
        out.append(OutlineCommand::curve(c1, c2, at(k)));
    }
    out.append(OutlineCommand::close());
    return out;
}

std::optional<ShapeBox> SlotShape::extent(const QList<ShapePoint>& points, bool smooth) {
    if (points.size() <= 2) {
        return std::nullopt;
    }
    // Smooth curves can bulge past their points, so the drawn outline is measured. The four
    // corners of a unit square, smoothed, reach from -0.125 to 1.125 on both axes.
    const QList<ShapePoint> flat =
        flatten(smooth ? smoothOutline(points) : straightOutline(points), kExtentSegments);
    double minX = flat.first().x;
    double maxX = minX;
    double minY = flat.first().y;
    double maxY = minY;
    for (const ShapePoint& p : flat) {
        minX = std::min(minX, p.x);
        maxX = std::max(maxX, p.x);
        minY = std::min(minY, p.y);
        maxY = std::max(maxY, p.y);
    }
    return ShapeBox{minX, minY, maxX - minX, maxY - minY};
}

QList<ShapePoint> SlotShape::normalised(const QList<ShapePoint>& points, bool smooth) {
    const std::optional<ShapeBox> box = extent(points, smooth);
    // The negated comparisons also catch not-a-number sizes. A flat outline cannot be scaled, so
    // its points are returned as they came.
    if (!box || !(box->width > 0) || !(box->height > 0)) {
        return points;
    }
    QList<ShapePoint> out;
    out.reserve(points.size());
    for (const ShapePoint& p : points) {
        // Bulging curves push the points inwards: with an extent from -0.125 to 1.125, a
        // coordinate of 0 becomes 0.1 and 1 becomes 0.9.
        out.append({(p.x - box->x) / box->width, (p.y - box->y) / box->height});
    }
    return out;
}

// The sign gives the direction: with y growing downwards, clockwise is positive. The unit square
// taken as (0, 0), (1, 0), (1, 1), (0, 1) sums to 2 and returns 1.
double SlotShape::signedArea(const QList<ShapePoint>& points) {
    const qsizetype n = points.size();
    if (n < 3) {
        return 0;
    }
    double sum = 0;
    for (qsizetype i = 0; i < n; ++i) {
        const ShapePoint& a = points.at(i);
        // The last point pairs with the first, so callers need not repeat the start.
        const ShapePoint& b = points.at((i + 1) % n);
        sum += a.x * b.y - b.x * a.y;
    }
    return sum / 2;
}

// Takes points in page pixels and returns the box they fill together with the shape inside it, or
// none when they enclose too little.
std::optional<SlotShape::Fitted> SlotShape::fit(const QList<ShapePoint>& points, bool smooth) {
    // Thinned before measuring, so that the box belongs to the points actually kept. Leaving it to
    // sanitized could drop points that had set the box's edges.
    const QList<ShapePoint> kept = spreadOut(points, maxPathPoints);
    if (kept.size() <= 2) {
        return std::nullopt;
    }
    const std::optional<ShapeBox> box = extent(kept, smooth);
    // An outline less than one pixel wide or high is refused, which also keeps the divisions below
    // away from zero.
    if (!box || box->width < 1 || box->height < 1) {
        return std::nullopt;
    }
    QList<ShapePoint> unit;
    unit.reserve(kept.size());
    for (const ShapePoint& p : kept) {
        unit.append({(p.x - box->x) / box->width, (p.y - box->y) / box->height});
    }
    SlotShape shape = path(std::move(unit), smooth).sanitized();
    // A change of kind means sanitized found too few points or too little area.
    if (shape.kind() != Kind::path) {
        return std::nullopt;
    }
    return Fitted{*box, std::move(shape)};
}

std::optional<SlotShape::Fitted> SlotShape::fromStroke(const QList<ShapePoint>& points, double tolerance,
                                                       bool smooth) {
    // Argument order keeps a not-a-number tolerance from leaking into the step.
    const double minStep = std::max(0.5, 0.25 * tolerance);
    QList<ShapePoint> kept;
    for (const ShapePoint& p : points) {
        if (!isFinite(p)) {
            continue;
        }
        // Compared with the last kept point rather than the previous input point, so slow movement
        // still adds up to a step. A tolerance of 4 gives a step of 1 pixel.
        if (!kept.isEmpty() && length(p - kept.last()) < minStep) {
            continue;
        }
        kept.append(p);
    }
    const qsizetype n = kept.size();
    if (n < 3) {
        return std::nullopt;
    }
    if (n >= kMinPointsToSmooth) {
        // The stroke is a closed loop, so neighbours wrap round.
        for (int pass = 0; pass < 2; ++pass) {
            QList<ShapePoint> next;
            next.reserve(n);
            for (qsizetype i = 0; i < n; ++i) {
                const ShapePoint& prev = kept.at((i + n - 1) % n);
                const ShapePoint& after = kept.at((i + 1) % n);
                // Each point moves halfway towards the midpoint of its neighbours: a height of 4
                // between two of 0 becomes 2. Results go to a separate list so that every point in
                // a pass sees the old positions.
                next.append((prev + kept.at(i) * 2 + after) / 4);
            }
            kept = std::move(next);
        }
    }
    // With this argument order a not-a-number tolerance gives the minimum.
    double simplifyTolerance = std::max(kMinStrokeTolerance, tolerance);
    QList<ShapePoint> simplified = simplifyClosed(kept, simplifyTolerance);
    while (simplified.size() > maxPathPoints) {
        simplifyTolerance *= kToleranceGrowth;
        // Starts again from the full smoothed stroke, so errors from earlier attempts do not build
        // up.
        simplified = simplifyClosed(kept, simplifyTolerance);
    }
    return fit(simplified, smooth);
}

// Simplifying needs a line with two ends, which a loop lacks. The loop is cut at its first point
// and at the point farthest from it, and each half is simplified separately.
QList<ShapePoint> SlotShape::simplifyClosed(const QList<ShapePoint>& points, double tolerance) {
    const qsizetype n = points.size();
    if (n < 4) {
        return points;
    }
    const ShapePoint first = points.first();
    qsizetype farthest = 0;
    double farthestDistance = 0;
    for (qsizetype i = 1; i < n; ++i) {
        const double d = length(points.at(i) - first);
        if (d > farthestDistance) {
            farthestDistance = d;
            farthest = i;
        }
    }
    // No point lies at a measurable distance from the first, so there is nowhere to cut.
    if (farthest == 0) {
        return points.first(3);
    }
    QList<ShapePoint> left = rdp(points.first(farthest + 1), tolerance);
    QList<ShapePoint> closingHalf = points.sliced(farthest);
    // Brings the second half back to the start, so the closing edge is simplified too.
    closingHalf.append(first);
    QList<ShapePoint> right = rdp(closingHalf, tolerance);
    // Each half ends where the other begins, so dropping both ends keeps the cut points once. With
    // ten points cut at index 4, the halves 0 to 4 and 4 to 9 plus 0 join as 0 to 9 before any
    // simplification.
    left.removeLast();
    right.removeLast();
    return left + right;
}

QList<ShapePoint> SlotShape::rdp(const QList<ShapePoint>& points, double tolerance) {
    const qsizetype n = points.size();
    if (n < 3) {
        return points;
    }
    // Same result as the recursive split, without recursion depth growing with the stroke's length.
    QList<bool> keep(n, false);
    keep[0] = true;
    keep[n - 1] = true;
    QList<std::pair<qsizetype, qsizetype>> pending{{0, n - 1}};
    while (!pending.isEmpty()) {
        // Ranges may be handled in any order, since results are recorded by index and collected in
        // list order at the end.
        const auto [lo, hi] = pending.takeLast();
        qsizetype index = lo;
        double largest = 0;
        for (qsizetype i = lo + 1; i < hi; ++i) {
            // Measured against the straight line that would replace the range. For (0, 0), (5, 3),
            // (10, 0) the middle point is 3 away: a tolerance of 2 keeps it and one of 4 drops it.
            const double d = distance(points.at(i), points.at(lo), points.at(hi));
            if (d > largest) {
                largest = d;
                index = i;
            }
        }
        // Only an inner point can split the range; anything else would never end.
        if (largest > tolerance && index > lo) {
            keep[index] = true;
            pending.append({lo, index});
            pending.append({index, hi});
        }
    }
    QList<ShapePoint> out;
    for (qsizetype i = 0; i < n; ++i) {
        if (keep.at(i)) {
            out.append(points.at(i));
        }
    }
    return out;
}

double SlotShape::distance(ShapePoint p, ShapePoint segmentStart, ShapePoint segmentEnd) {
    const ShapePoint d = segmentEnd - segmentStart;
    const double lengthSquared = d.x * d.x + d.y * d.y;
    // Coinciding ends give no direction to project on, and dividing by zero would follow.
    if (lengthSquared == 0) {
        return length(p - segmentStart);
    }
    const ShapePoint fromStart = p - segmentStart;
    // Clamping measures to the segment and not to the endless line through it. From (13, 4) to the
    // segment (0, 0) to (10, 0), t is 1.3 and becomes 1, giving a distance of 5 instead of 4.
    const double t = std::clamp((fromStart.x * d.x + fromStart.y * d.y) / lengthSquared, 0.0, 1.0);
    return length(p - (segmentStart + d * t));
}

QJsonValue JSONCoder<ShapePoint>::encode(const ShapePoint& point) {
    // Four decimals are kept, so a point may come back shifted by up to 0.00005 on each axis.
    return QJsonArray{JSONCoder<double>::encode(roundTo(point.x, 1e4)),
                      JSONCoder<double>::encode(roundTo(point.y, 1e4))};
}

ShapePoint JSONCoder<ShapePoint>::decode(const JSONValue& in) {
    // Further elements are ignored.
    return {in.element(0).number(), in.element(1).number()};
}

QJsonValue JSONCoder<SlotShape>::encode(const SlotShape& shape) {
    JSONObjectWriter out;
    // The kind is written for every shape; the members below follow only for the kinds that carry
    // them.
    out.put(QStringLiteral("kind"), toRaw(shape.kind()));
    if (const auto* r = shape.as<SlotShape::Rounded>()) {
        out.put(QStringLiteral("corner"), roundTo(r->corner, 1e3));
    } else if (const auto* p = shape.as<SlotShape::Path>()) {
        out.put(QStringLiteral("points"), p->points);
        out.put(QStringLiteral("smooth"), p->smooth);
    }
    return out.take();
}

// A missing or unknown kind reads as the plain rectangle, and unreadable details fall back to
// defaults, so a damaged shape need not make its whole record unreadable.
SlotShape JSONCoder<SlotShape>::decode(const JSONValue& in) {
    if (!in.raw().isObject()) {
        return SlotShape::rectangle();
    }
    const std::optional<QString> name = in.lenient<QString>(u"kind");
    const std::optional<SlotShape::Kind> kind = name ? fromRaw<SlotShape::Kind>(*name) : std::nullopt;
    if (!kind) {
        return SlotShape::rectangle();
    }
    switch (*kind) {
    case SlotShape::Kind::rectangle:
        return SlotShape::rectangle();
    case SlotShape::Kind::rounded:
        // A corner outside the range is limited and not replaced by the default: 0.9 reads as 0.5.
        return SlotShape::rounded(in.lenient<double>(u"corner").value_or(SlotShape::defaultCorner))
            .sanitized();
    case SlotShape::Kind::ellipse:
        return SlotShape::ellipse();
    case SlotShape::Kind::heart:
        return SlotShape::heart();
    case SlotShape::Kind::star:
        return SlotShape::star();
    case SlotShape::Kind::path:
        // Unreadable points become an empty list, which sanitized turns into the rectangle. A path
        // that does not say whether it is smooth is taken as smooth.
        return SlotShape::path(in.lenient<QList<ShapePoint>>(u"points").value_or(QList<ShapePoint>{}),
                               in.lenient<bool>(u"smooth").value_or(true))
            .sanitized();
    }
    return SlotShape::rectangle();
}

} // namespace Omberly
