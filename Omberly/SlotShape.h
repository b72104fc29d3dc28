#pragma once

// The outline a photo is cut to inside its slot. A shape is described once in the unit square and
// stretched over whatever rectangle it is drawn in. Origin top-left, y grows downwards.

#include "Omberly/JSONCoding.h"

#include <QList>

#include <optional>
#include <variant>

namespace Omberly {

// In a shape's definition a fraction of the slot's rectangle; in the fitting operations page pixels.
struct ShapePoint {
    double x = 0;
    double y = 0;

    friend bool operator==(const ShapePoint&, const ShapePoint&) = default;
};

struct ShapeBox {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    // Maps a unit-square point into the box.
    ShapePoint point(ShapePoint p) const { return {x + p.x * width, y + p.y * height}; }

    friend bool operator==(const ShapeBox&, const ShapeBox&) = default;
};

// One drawing step of an outline.
struct OutlineCommand {
    enum class Kind { move, line, curve, close };

    struct Move {
        ShapePoint point;
        friend bool operator==(const Move&, const Move&) = default;
    };
    struct Line {
        ShapePoint point;
        friend bool operator==(const Line&, const Line&) = default;
    };
    // Cubic Bézier from the current point.
    struct Curve {
        ShapePoint c1;
        ShapePoint c2;
        ShapePoint end;
        friend bool operator==(const Curve&, const Curve&) = default;
    };
    struct Close {
        friend bool operator==(const Close&, const Close&) = default;
    };

    std::variant<Move, Line, Curve, Close> value;

    static OutlineCommand move(ShapePoint p) { return {Move{p}}; }
    static OutlineCommand line(ShapePoint p) { return {Line{p}}; }
    static OutlineCommand curve(ShapePoint c1, ShapePoint c2, ShapePoint end) { return {Curve{c1, c2, end}}; }
    static OutlineCommand close() { return {Close{}}; }

    Kind kind() const { return static_cast<Kind>(value.index()); }
    template <class Case>
    const Case* as() const {
        return std::get_if<Case>(&value);
    }

    friend bool operator==(const OutlineCommand&, const OutlineCommand&) = default;
};

struct SlotShape {
    // Same order as the cases of `value`.
    enum class Kind { rectangle, rounded, ellipse, heart, star, path };

    struct Rectangle {
        friend bool operator==(const Rectangle&, const Rectangle&) = default;
    };
    // Circular corners; the radius is a fraction of the rectangle's shorter side.
    struct Rounded {
        double corner = defaultCorner;
        friend bool operator==(const Rounded&, const Rounded&) = default;
    };
    struct Ellipse {
        friend bool operator==(const Ellipse&, const Ellipse&) = default;
    };
    struct Heart {
        friend bool operator==(const Heart&, const Heart&) = default;
    };
    struct Star {
        friend bool operator==(const Star&, const Star&) = default;
    };
    // A closed outline through points of the unit square; straight segments unless smooth.
    struct Path {
        QList<ShapePoint> points;
        bool smooth = true;
        friend bool operator==(const Path&, const Path&) = default;
    };

    // The result of fitting a drawn outline: where it sits on the page and its shape there.
    struct Fitted;

    static constexpr qint64 maxPathPoints = 200;
    static constexpr double defaultCorner = 0.12;
    static constexpr double minPathArea = 0.02;

    std::variant<Rectangle, Rounded, Ellipse, Heart, Star, Path> value;

    static SlotShape rectangle() { return {Rectangle{}}; }
    static SlotShape rounded(double corner) { return {Rounded{corner}}; }
    static SlotShape ellipse() { return {Ellipse{}}; }
    static SlotShape heart() { return {Heart{}}; }
    static SlotShape star() { return {Star{}}; }
    static SlotShape path(QList<ShapePoint> points, bool smooth) { return {Path{std::move(points), smooth}}; }

    Kind kind() const { return static_cast<Kind>(value.index()); }
    // A rounded rectangle of any corner is not a rectangle.
    bool isRectangle() const { return kind() == Kind::rectangle; }
    template <class Case>
    const Case* as() const {
        return std::get_if<Case>(&value);
    }

    // Clamps a corner into 0...0.5 and cleans a path; a path that cannot be drawn becomes a rectangle.
    SlotShape sanitized() const;

    QList<OutlineCommand> outline(const ShapeBox& box) const;
    QList<ShapePoint> polygon(const ShapeBox& box, qint64 segmentsPerCurve) const;

    // Built once on first use, in the unit square.
    static const QList<ShapePoint>& heartPoints();
    static const QList<ShapePoint>& starPoints();

    // A closed outline flattens into a polygon whose last point repeats its first.
    static QList<ShapePoint> flatten(const QList<OutlineCommand>& commands, qint64 segmentsPerCurve);
    static QList<OutlineCommand> straightOutline(const QList<ShapePoint>& points);
    // The closed uniform Catmull-Rom curve through every point.
    static QList<OutlineCommand> smoothOutline(const QList<ShapePoint>& points);
    static std::optional<ShapeBox> extent(const QList<ShapePoint>& points, bool smooth);
    static QList<ShapePoint> normalised(const QList<ShapePoint>& points, bool smooth);
    // Positive for an outline that runs clockwise on screen.
    static double signedArea(const QList<ShapePoint>& points);

    // A clicked outline in page pixels.
    static std::optional<Fitted> fit(const QList<ShapePoint>& points, bool smooth);
    // A free-hand stroke in page pixels.
    static std::optional<Fitted> fromStroke(const QList<ShapePoint>& points, double tolerance, bool smooth);
    static QList<ShapePoint> simplifyClosed(const QList<ShapePoint>& points, double tolerance);
    // Ramer–Douglas–Peucker simplification of an open polyline.
    static QList<ShapePoint> rdp(const QList<ShapePoint>& points, double tolerance);
    static double distance(ShapePoint p, ShapePoint segmentStart, ShapePoint segmentEnd);

    friend bool operator==(const SlotShape&, const SlotShape&) = default;
};

struct SlotShape::Fitted {
    ShapeBox box;
    SlotShape shape;

    friend bool operator==(const Fitted&, const Fitted&) = default;
};

// The kind travels as the "kind" string of a shape; it has no JSON form of its own.
template <>
struct RawValues<SlotShape::Kind> {
    static constexpr std::array<std::pair<SlotShape::Kind, std::string_view>, 6> table{{
        {SlotShape::Kind::rectangle, "rectangle"},
        {SlotShape::Kind::rounded, "rounded"},
        {SlotShape::Kind::ellipse, "ellipse"},
        {SlotShape::Kind::heart, "heart"},
        {SlotShape::Kind::star, "star"},
        {SlotShape::Kind::path, "path"},
    }};
};

// [x, y], each rounded to 4 decimals.
template <>
struct JSONCoder<ShapePoint> {
    static QJsonValue encode(const ShapePoint& point);
    static ShapePoint decode(const JSONValue& in);
};

// Reading never fails: anything unreadable gives a rectangle, and what is read is sanitised.
template <>
struct JSONCoder<SlotShape> {
    static QJsonValue encode(const SlotShape& shape);
    static SlotShape decode(const JSONValue& in);
};

} // namespace Omberly
