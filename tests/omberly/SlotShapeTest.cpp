/*
 * Checks how a SlotShape is drawn, cleaned up, built from points and stored as JSON. Shape points
 * live in a unit square until outline() or polygon() stretches them over a ShapeBox; fit() goes
 * the other way and turns drawn points into a box plus a shape. The helpers compare computed
 * coordinates with a tolerance, while rules that must hold exactly use plain equality. The y axis
 * points down, so a positive signed area means clockwise on screen. The tests share no mutable
 * state and can run in any order.
 */
#include "Omberly/SlotShape.h"
#include "Omberly/BoothJSON.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <ostream>

using namespace Omberly;

namespace Omberly {
// GoogleTest finds this by argument-dependent lookup, so it has to sit in the namespace of
// ShapePoint. Without it a failed comparison would print the raw bytes of the point.
void PrintTo(const ShapePoint& p, std::ostream* os) {
    *os << "(" << p.x << ", " << p.y << ")";
}
} // namespace Omberly

namespace {

// The check tables list coordinates to six decimals, which leaves a rounding error of up to
// 0.0000005; the tolerance has to stay above that.
constexpr double kTolerance = 1e-6;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();

using Points = QList<ShapePoint>;
using Commands = QList<OutlineCommand>;

// Both checks are non-fatal, so a wrong x does not hide a wrong y.
void expectNear(ShapePoint actual, ShapePoint expected, const std::string& where) {
    EXPECT_NEAR(actual.x, expected.x, kTolerance) << where;
    EXPECT_NEAR(actual.y, expected.y, kTolerance) << where;
}

void expectPointsNear(const Points& actual, const Points& expected) {
    // A fatal check in a helper leaves just the helper, not the calling test. Here it keeps at()
    // from running past the shorter list.
    ASSERT_EQ(actual.size(), expected.size());
    for (qsizetype i = 0; i < actual.size(); ++i) {
        expectNear(actual.at(i), expected.at(i), "point " + std::to_string(i));
    }
}

// Compares two outlines command by command. The expected command selects the branch, and a close
// command falls through all of them because it has no coordinates to compare.
void expectCommandsNear(const Commands& actual, const Commands& expected) {
    ASSERT_EQ(actual.size(), expected.size());
    for (qsizetype i = 0; i < actual.size(); ++i) {
        // Commands are numbered from 1 in messages, while expectPointsNear counts points from 0.
        const std::string where = "command " + std::to_string(i + 1);
        const OutlineCommand& a = actual.at(i);
        const OutlineCommand& e = expected.at(i);
        // The kinds must agree before the branches below, since as() on the actual command is
        // dereferenced there without a null check.
        ASSERT_EQ(a.kind(), e.kind()) << where;
        if (const auto* m = e.as<OutlineCommand::Move>()) {
            expectNear(a.as<OutlineCommand::Move>()->point, m->point, where);
        } else if (const auto* l = e.as<OutlineCommand::Line>()) {
            expectNear(a.as<OutlineCommand::Line>()->point, l->point, where);
        } else if (const auto* c = e.as<OutlineCommand::Curve>()) {
            const auto* ac = a.as<OutlineCommand::Curve>();
            expectNear(ac->c1, c->c1, where + " c1");
            expectNear(ac->c2, c->c2, where + " c2");
            expectNear(ac->end, c->end, where + " end");
        }
    }
}

OutlineCommand move(double x, double y) {
    return OutlineCommand::move({x, y});
}
OutlineCommand line(double x, double y) {
    return OutlineCommand::line({x, y});
}
OutlineCommand curve(ShapePoint c1, ShapePoint c2, ShapePoint end) {
    return OutlineCommand::curve(c1, c2, end);
}
OutlineCommand close() {
    return OutlineCommand::close();
}

// A regular polygon (clockwise on screen), optionally with a radius that alternates every `run` points.
Points ring(qsizetype count, ShapePoint centre, double radius, double otherRadius = 0, qsizetype run = 0) {
    Points points;
    for (qsizetype i = 0; i < count; ++i) {
        // Angle 0 lies to the right of the centre. With y pointing down, a growing angle runs
        // clockwise on screen.
        const double angle = 2 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(count);
        // The run > 0 test comes first so that the default of 0 never divides. With run 4, points
        // 0 to 3 use radius, 4 to 7 use otherRadius, 8 to 11 use radius again.
        const double r = run > 0 && (i / run) % 2 == 1 ? otherRadius : radius;
        points.append({centre.x + r * std::cos(angle), centre.y + r * std::sin(angle)});
    }
    return points;
}

SlotShape readShape(const char* text) {
    return BoothJSON::decoder().decode<SlotShape>(QByteArray(text));
}

// The compact form has no optional white space, so tests can compare it byte for byte.
QByteArray written(const SlotShape& shape) {
    return BoothJSON::compactEncoder().encode(shape);
}

} // namespace

// isRectangle() goes by the kind and not by the look: rounded(0) draws the same outline as a
// rectangle, as BuiltInOutlines shows, yet reports false. An empty path reports false too.
TEST(SlotShape, KindsAndRectangle) {
    struct Case {
        SlotShape shape;
        SlotShape::Kind kind;
        const char* name;
        bool isRectangle;
    };
    const Case cases[] = {
        {SlotShape::rectangle(), SlotShape::Kind::rectangle, "rectangle", true},
        {SlotShape::rounded(0), SlotShape::Kind::rounded, "rounded", false},
        {SlotShape::ellipse(), SlotShape::Kind::ellipse, "ellipse", false},
        {SlotShape::heart(), SlotShape::Kind::heart, "heart", false},
        {SlotShape::star(), SlotShape::Kind::star, "star", false},
        {SlotShape::path({}, true), SlotShape::Kind::path, "path", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.shape.kind(), c.kind) << c.name;
        EXPECT_EQ(c.shape.isRectangle(), c.isRectangle) << c.name;
        EXPECT_EQ(toRaw(c.kind), QString::fromLatin1(c.name));
    }
    // Raw names are matched with their case, so a capital letter gives no kind at all.
    EXPECT_FALSE(fromRaw<SlotShape::Kind>(u"Rectangle").has_value());
    EXPECT_EQ(SlotShape(), SlotShape::rectangle());
    // The smooth flag takes part in equality even when the points are the same.
    EXPECT_NE(SlotShape::path({{0, 0}, {1, 0}, {0, 1}}, true),
              SlotShape::path({{0, 0}, {1, 0}, {0, 1}}, false));
}

// Spot checks of the heart table. Index 0 is the dip at the top and 28 the tip at the bottom; 14
// and 42 are the right and left extremes, mirrored about x = 0.5 at equal height.
TEST(SlotShape, HeartPointsCheckValues) {
    const Points& heart = SlotShape::heartPoints();
    // Fatal, because the cases below index up to 42.
    ASSERT_EQ(heart.size(), 56);
    const struct {
        qsizetype index;
        ShapePoint point;
    } cases[] = {
        {0, {0.5, 0.239351}}, {1, {0.500702, 0.230538}}, {14, {1.0, 0.273925}},
        {28, {0.5, 1.0}},     {42, {0.0, 0.273925}},
    };
    for (const auto& c : cases) {
        expectNear(heart.at(c.index), c.point, "heart point " + std::to_string(c.index));
    }
    // The smooth curve through the points spans the unit square.
    const std::optional<ShapeBox> box = SlotShape::extent(heart, true);
    // The optional has to hold a box before the lines below dereference it. The bounds are tighter
    // than kTolerance because they compare with exact 0 and 1, not with rounded table values.
    ASSERT_TRUE(box);
    EXPECT_NEAR(box->x, 0, 1e-9);
    EXPECT_NEAR(box->y, 0, 1e-9);
    EXPECT_NEAR(box->width, 1, 1e-9);
    EXPECT_NEAR(box->height, 1, 1e-9);
    EXPECT_GT(SlotShape::signedArea(heart), 0) << "runs clockwise on screen";
}

// Tips and inner corners alternate, starting with the top tip, so the even indexes are the five
// tips. The outline test relies on this order when it looks up tip 4.
TEST(SlotShape, StarPointsCheckValues) {
    const Points expected{
        {0.500000, 0.000000}, {0.645238, 0.342596}, {1.000000, 0.381966}, {0.735000, 0.633072},
        {0.809017, 1.000000}, {0.500000, 0.812596}, {0.190983, 1.000000}, {0.265000, 0.633072},
        {0.000000, 0.381966}, {0.354762, 0.342596},
    };
    expectPointsNear(SlotShape::starPoints(), expected);
}

TEST(SlotShape, BuiltInOutlines) {
    const ShapeBox box{10, 20, 200, 100};
    // Rounded corner 0.5 in a 100 × 40 box: r = 20, so the vertical edges have zero length.
    const ShapeBox wide{10, 5, 100, 40};
    // Distance from a corner of the box to the nearby control points. At the top right corner of
    // the wide box, x = 110, the first control point lies at 110 - k = 101.045695.
    const double k = 8.954305004; // 20 × 0.4477152502
    struct Case {
        const char* name;
        SlotShape shape;
        ShapeBox box;
        Commands expected;
    };
    // Shared by the cases that must degrade to a plain rectangle: a corner that is zero, negative
    // or not a number, and a path with too few points. They have to produce straight lines, not
    // curves of zero length.
    const Commands rectangle{move(10, 20), line(210, 20), line(210, 120), line(10, 120), close()};
    // outline() tolerates unsanitised input, and its answers differ from sanitized(): NaN draws
    // square corners and infinity draws as 0.5, while sanitized() turns both into 0.12. Path
    // points are scaled by the box, so (0.5, 1) lands at 10 + 0.5 × 200 = 110 and 20 + 1 × 100 =
    // 120. A box of zero width still yields the full five commands.
    const Case cases[] = {
        {"rectangle", SlotShape::rectangle(), box, rectangle},
        {"rounded corner 0", SlotShape::rounded(0), box, rectangle},
        {"rounded corner -1", SlotShape::rounded(-1), box, rectangle},
        {"rounded corner NaN", SlotShape::rounded(kNaN), box, rectangle},
        {"rounded in zero-width box",
         SlotShape::rounded(0.3),
         ShapeBox{10, 20, 0, 100},
         {move(10, 20), line(10, 20), line(10, 120), line(10, 120), close()}},
        {"rounded corner 0.5",
         SlotShape::rounded(0.5),
         wide,
         {move(30, 5), line(90, 5), curve({110 - k, 5}, {110, 5 + k}, {110, 25}), line(110, 25),
          curve({110, 45 - k}, {110 - k, 45}, {90, 45}), line(30, 45),
          curve({10 + k, 45}, {10, 45 - k}, {10, 25}), line(10, 25), curve({10, 5 + k}, {10 + k, 5}, {30, 5}),
          close()}},
        {"rounded corner above 0.5 draws as 0.5", SlotShape::rounded(kInfinity), wide,
         SlotShape::rounded(0.5).outline(wide)},
        {"ellipse",
         SlotShape::ellipse(),
         box,
         {move(110, 20), curve({165.22847498, 20}, {210, 42.38576251}, {210, 70}),
          curve({210, 97.61423749}, {165.22847498, 120}, {110, 120}),
          curve({54.77152502, 120}, {10, 97.61423749}, {10, 70}),
          curve({10, 42.38576251}, {54.77152502, 20}, {110, 20}), close()}},
        {"straight path",
         SlotShape::path({{0, 0}, {1, 0}, {0.5, 1}}, false),
         box,
         {move(10, 20), line(210, 20), line(110, 120), close()}},
        {"path of two points draws the rectangle", SlotShape::path({{0, 0}, {1, 1}}, false), box, rectangle},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expectCommandsNear(c.shape.outline(c.box), c.expected);
    }

    // The tables are stretched over the box; a unit-sized box keeps the check values' precision.
    const ShapeBox unit{2, 3, 1, 1};
    const Commands heart = SlotShape::heart().outline(unit);
    // One move, 56 curves and a close: the last curve leads back to the first point, so there are
    // as many curves as points.
    ASSERT_EQ(heart.size(), 58);
    expectNear(heart.first().as<OutlineCommand::Move>()->point, {2.5, 3.239351}, "heart dip");
    // Command 0 moves to point 0 and command i ends at point i, so command 28 ends at the tip
    // (0.5, 1), shifted by the box origin to (2.5, 4).
    expectNear(heart.at(28).as<OutlineCommand::Curve>()->end, {2.5, 4}, "heart tip");
    const Commands star = SlotShape::star().outline(unit);
    // One move, nine lines and a close. Unlike the smooth heart, the edge back to the start is
    // left to the close command.
    ASSERT_EQ(star.size(), 11);
    expectNear(star.at(4).as<OutlineCommand::Line>()->point, {2.809017, 4}, "star tip 4");
}

TEST(SlotShape, StraightAndSmoothOutlines) {
    EXPECT_TRUE(SlotShape::straightOutline({}).isEmpty());
    const Points two{{0, 0}, {1, 1}};
    const Commands straightTwo{move(0, 0), line(1, 1), close()};
    EXPECT_EQ(SlotShape::straightOutline(two), straightTwo);
    // Two points have no neighbours to bend towards, so the smooth form falls back to the straight
    // one.
    EXPECT_EQ(SlotShape::smoothOutline(two), straightTwo);

    // Catmull-Rom through the corners of a square: controls a sixth of the neighbours' chord away.
    const Points square{{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    // On the first edge, from (0,0) to (1,0), the neighbours of the start are (0,1) and (1,0).
    // Their chord is (1,-1), so the first control point is (s, -s). The second is (1,0) minus a
    // sixth of (1,1), which gives (1 - s, -s).
    const double s = 1.0 / 6;
    expectCommandsNear(SlotShape::smoothOutline(square),
                       {move(0, 0), curve({s, -s}, {1 - s, -s}, {1, 0}),
                        curve({1 + s, s}, {1 + s, 1 - s}, {1, 1}), curve({1 - s, 1 + s}, {s, 1 + s}, {0, 1}),
                        curve({-s, 1 - s}, {-s, s}, {0, 0}), close()});
}

TEST(SlotShape, Flatten) {
    struct Case {
        const char* name;
        Commands commands;
        qint64 segments;
        Points expected;
    };
    // A curve needs a current point to be sampled, so one that comes first adds just its end. In
    // the sampled case t = 1/2 weighs the four points 1/8, 3/8, 3/8 and 1/8, which gives (0.5,
    // 0.75). A close adds the start of the latest move unless the last point is already there.
    const Case cases[] = {
        {"curve first yields its end", {curve({0, 1}, {1, 1}, {2, 2})}, 4, {{2, 2}}},
        {"close without move adds nothing", {line(1, 1), close()}, 4, {{1, 1}}},
        {"close returns to the start",
         {move(0, 0), line(1, 0), line(0, 1), close()},
         4,
         {{0, 0}, {1, 0}, {0, 1}, {0, 0}}},
        {"close does not repeat a start already reached",
         {move(0, 0), line(1, 0), line(0, 0), close()},
         4,
         {{0, 0}, {1, 0}, {0, 0}}},
        {"close goes back to the latest move",
         {move(0, 0), line(1, 0), move(5, 5), line(6, 5), close()},
         4,
         {{0, 0}, {1, 0}, {5, 5}, {6, 5}, {5, 5}}},
        {"curve sampled at k / n",
         {move(0, 0), curve({0, 1}, {1, 1}, {1, 0})},
         2,
         {{0, 0}, {0.5, 0.75}, {1, 0}}},
        {"fewer than one segment counts as one",
         {move(0, 0), curve({0, 1}, {1, 1}, {1, 0})},
         -3,
         {{0, 0}, {1, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expectPointsNear(SlotShape::flatten(c.commands, c.segments), c.expected);
    }

    const Points ellipse = SlotShape::ellipse().polygon({0, 0, 2, 2}, 0);
    // Zero segments count as one, which leaves the start plus the ends of four curves. The last
    // curve ends on the start, so the close adds nothing.
    ASSERT_EQ(ellipse.size(), 5);
    EXPECT_EQ(ellipse.first(), ellipse.last());
    // Straight edges are not subdivided: four corners plus the return to the start, whatever the
    // segment count.
    EXPECT_EQ(SlotShape::rectangle().polygon({0, 0, 2, 2}, 8).size(), 5);
    // The start plus 4 curves × 8 samples.
    EXPECT_EQ(SlotShape::ellipse().polygon({0, 0, 2, 2}, 8).size(), 33);
}

TEST(SlotShape, SignedArea) {
    // The sign tells the direction and the size is the true area: the last triangle has base 2 and
    // height 4, so 4. Fewer than three points enclose nothing and give 0.
    const struct {
        Points points;
        double area;
    } cases[] = {
        {{}, 0},
        {{{0, 0}, {1, 1}}, 0},
        {{{0, 0}, {1, 0}, {1, 1}, {0, 1}}, 1},  // clockwise on screen
        {{{0, 1}, {1, 1}, {1, 0}, {0, 0}}, -1}, // anticlockwise
        {{{2, 2}, {4, 2}, {2, 6}}, 4},
    };
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(SlotShape::signedArea(c.points), c.area);
    }
}

TEST(SlotShape, Sanitize) {
    const Points triangle{{0, 0}, {1, 0}, {0.5, 1}};
    struct Case {
        const char* name;
        SlotShape input;
        SlotShape expected;
    };
    // A bad corner is clamped if finite and replaced by 0.12 otherwise. Non-finite points are
    // dropped before the count, so three points with one broken are too few, while (1.5, -0.2) is
    // clamped to (1, 0) and kept. The area limit lies at 0.02 regardless of direction: 0.199 × 0.2
    // / 2 = 0.0199 becomes a rectangle and 0.2 × 0.2 / 2 stays a path.
    const Case cases[] = {
        {"corner in range", SlotShape::rounded(0.3), SlotShape::rounded(0.3)},
        {"corner above 0.5", SlotShape::rounded(0.8), SlotShape::rounded(0.5)},
        {"negative corner", SlotShape::rounded(-1), SlotShape::rounded(0)},
        {"not-a-number corner", SlotShape::rounded(kNaN), SlotShape::rounded(0.12)},
        {"infinite corner", SlotShape::rounded(kInfinity), SlotShape::rounded(0.12)},
        {"heart", SlotShape::heart(), SlotShape::heart()},
        {"good path", SlotShape::path(triangle, false), SlotShape::path(triangle, false)},
        {"two points", SlotShape::path({{0, 0}, {1, 1}}, true), SlotShape::rectangle()},
        {"non-finite point dropped before counting", SlotShape::path({{0, 0}, {kNaN, 0.5}, {1, 1}}, true),
         SlotShape::rectangle()},
        {"non-finite point dropped", SlotShape::path({{0, 0}, {1, 0}, {0.3, kInfinity}, {0.5, 1}}, true),
         SlotShape::path(triangle, true)},
        {"coordinates clamped", SlotShape::path({{0, 0}, {1.5, -0.2}, {0.5, 1}}, true),
         SlotShape::path(triangle, true)},
        {"area 0.0199", SlotShape::path({{0, 0}, {0.199, 0}, {0, 0.2}}, true), SlotShape::rectangle()},
        {"area 0.02", SlotShape::path({{0, 0}, {0.2, 0}, {0, 0.2}}, true),
         SlotShape::path({{0, 0}, {0.2, 0}, {0, 0.2}}, true)},
        {"anticlockwise area counts", SlotShape::path({{0, 0}, {0, 0.2}, {0.2, 0}}, true),
         SlotShape::path({{0, 0}, {0, 0.2}, {0.2, 0}}, true)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.input.sanitized(), c.expected) << c.name;
    }
}

TEST(SlotShape, SanitizeKeepsAtMost200PointsSpreadEvenly) {
    // Radius 0.4 about the centre keeps the points between 0.1 and 0.9, so clamping changes
    // nothing and exact comparison works.
    const Points many = ring(450, {0.5, 0.5}, 0.4);
    const SlotShape sanitized = SlotShape::path(many, true).sanitized();
    const auto* path = sanitized.as<SlotShape::Path>();
    // A rejected path would come back as a rectangle, and as() would then give null.
    ASSERT_NE(path, nullptr);
    ASSERT_EQ(path->points.size(), 200);
    for (qsizetype i = 0; i < 200; ++i) {
        // The stride is 450 / 200 = 2.25, truncated to an index: 0, 2, 4, 6, 9 and so on up to
        // 447. 2.25 is exact in binary, so the truncation has no rounding trouble.
        ASSERT_EQ(path->points.at(i), many.at(static_cast<qsizetype>(2.25 * static_cast<double>(i)))) << i;
    }
    const Points exactly = ring(200, {0.5, 0.5}, 0.4);
    // The limit itself is allowed: 200 points pass through without being resampled.
    EXPECT_EQ(SlotShape::path(exactly, true).sanitized(), SlotShape::path(exactly, true));
}

TEST(SlotShape, ExtentAndNormalised) {
    // Fewer than three points have no extent, though they would span a box. A line of three points
    // does have one, with zero width.
    EXPECT_FALSE(SlotShape::extent({{0, 0}, {5, 5}}, false));
    EXPECT_EQ(SlotShape::extent({{2, 4}, {6, 4}, {6, 12}}, false), (ShapeBox{2, 4, 4, 8}));
    EXPECT_EQ(SlotShape::extent({{3, 0}, {3, 1}, {3, 5}}, false), (ShapeBox{3, 0, 0, 5}));

    // A smooth outline bulges beyond its points.
    const std::optional<ShapeBox> smooth = SlotShape::extent({{0, 0}, {1, 0}, {1, 1}, {0, 1}}, true);
    ASSERT_TRUE(smooth);
    // The middle of the left edge lies 3/4 × 1/6 = 0.125 outside the square, because both of its
    // control points sit a sixth outside.
    EXPECT_LT(smooth->x, 0);
    EXPECT_GT(smooth->x + smooth->width, 1);

    // The box is (2, 4, 4, 8), so (6, 12) becomes ((6 - 2) / 4, (12 - 4) / 8) = (1, 1).
    EXPECT_EQ(SlotShape::normalised({{2, 4}, {6, 4}, {6, 12}}, false), (Points{{0, 0}, {1, 0}, {1, 1}}));
    const Points upright{{3, 0}, {3, 1}, {3, 5}};
    // A width of zero cannot be stretched to 1, so the points come back unchanged, height
    // included.
    EXPECT_EQ(SlotShape::normalised(upright, false), upright);
}

TEST(SlotShape, DistanceToSegment) {
    // Beyond either end the nearest point is that end, so (-3, 4) is 5 from the origin and not 4
    // from the extended line. A segment of zero length counts as a point, which has no direction
    // to project on.
    const struct {
        ShapePoint p, a, b;
        double distance;
    } cases[] = {
        {{0, 1}, {0, 0}, {2, 0}, 1},  // beside the segment
        {{3, 0}, {0, 0}, {2, 0}, 1},  // past its end
        {{-3, 4}, {0, 0}, {2, 0}, 5}, // before its start
        {{4, 5}, {1, 1}, {1, 1}, 5},  // a segment of zero length
        {{1, 1}, {0, 0}, {2, 2}, 0},  // on it
    };
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(SlotShape::distance(c.p, c.a, c.b), c.distance);
    }
}

TEST(SlotShape, RamerDouglasPeucker) {
    // A point must lie farther than the tolerance to survive, so a peak of height 1 is dropped at
    // tolerance 1. Among equal distances the first splits: after (1,1) is kept, (2,1) is about
    // 0.447 from the new chord to (3,0), under 0.5, and goes. In the recursive case (3,2) splits
    // first, then (2,0) and (4,0) survive in their halves, while (1,0) lies on the chord from
    // (0,0) to (2,0).
    const struct {
        const char* name;
        Points points;
        double tolerance;
        Points expected;
    } cases[] = {
        {"two points", {{0, 0}, {1, 1}}, 0, {{0, 0}, {1, 1}}},
        {"collinear", {{0, 0}, {1, 0}, {2, 0}}, 0, {{0, 0}, {2, 0}}},
        {"peak above tolerance", {{0, 0}, {1, 1}, {2, 0}}, 0.5, {{0, 0}, {1, 1}, {2, 0}}},
        {"peak at tolerance", {{0, 0}, {1, 1}, {2, 0}}, 1, {{0, 0}, {2, 0}}},
        {"first of equal distances splits", {{0, 0}, {1, 1}, {2, 1}, {3, 0}}, 0.5, {{0, 0}, {1, 1}, {3, 0}}},
        {"splits recursively",
         {{0, 0}, {1, 0}, {2, 0}, {3, 2}, {4, 0}, {5, 0}},
         0.1,
         {{0, 0}, {2, 0}, {3, 2}, {4, 0}, {5, 0}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SlotShape::rdp(c.points, c.tolerance), c.expected) << c.name;
    }
}

TEST(SlotShape, SimplifyClosed) {
    // Under four points the input is returned as it is, duplicates included. Five equal points
    // still give three, so a caller has to check the extent or area and not just the count.
    const struct {
        const char* name;
        Points points;
        Points expected;
    } cases[] = {
        {"fewer than four points", {{0, 0}, {0, 0}, {0, 0}}, {{0, 0}, {0, 0}, {0, 0}}},
        {"all points coincide", {{1, 1}, {1, 1}, {1, 1}, {1, 1}, {1, 1}}, {{1, 1}, {1, 1}, {1, 1}}},
        {"square with midpoints",
         {{0, 0}, {1, 0}, {2, 0}, {2, 1}, {2, 2}, {1, 2}, {0, 2}, {0, 1}},
         {{0, 0}, {2, 0}, {2, 2}, {0, 2}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SlotShape::simplifyClosed(c.points, 0.1), c.expected) << c.name;
    }
    // The three coincident points pass the minimum count but span nothing, so fit() has to reject
    // them.
    EXPECT_FALSE(SlotShape::fit(SlotShape::simplifyClosed(Points(5, {1, 1}), 0.1), false));
}

TEST(SlotShape, FitClickedOutline) {
    const auto fitted = SlotShape::fit({{10, 20}, {110, 20}, {60, 120}}, false);
    ASSERT_TRUE(fitted);
    EXPECT_EQ(fitted->box, (ShapeBox{10, 20, 100, 100}));
    // The shape is stored relative to the box: (60 - 10) / 100 = 0.5 and (120 - 20) / 100 = 1.
    EXPECT_EQ(fitted->shape, SlotShape::path({{0, 0}, {1, 0}, {0.5, 1}}, false));

    // Each outline fails for a different reason. The flat one would fill half its box once
    // normalised, so its height of 0.5 is what rejects it. The last covers 50 of 100 × 100 square
    // pixels, a share of 0.005, below the 0.02 that sanitized() asks for.
    const struct {
        const char* name;
        Points points;
    } rejected[] = {
        {"two points", {{0, 0}, {100, 100}}},
        {"half a pixel high", {{0, 0}, {10, 0.5}, {20, 0}}},
        {"too small an area", {{0, 0}, {100, 100}, {0, 1}}},
    };
    for (const auto& r : rejected) {
        EXPECT_FALSE(SlotShape::fit(r.points, false)) << r.name;
    }

    // fit() applies the same limit of 200 points as sanitized(), and passes the smooth flag on.
    const auto many = SlotShape::fit(ring(450, {200, 200}, 100), true);
    ASSERT_TRUE(many);
    const auto* path = many->shape.as<SlotShape::Path>();
    ASSERT_NE(path, nullptr);
    EXPECT_EQ(path->points.size(), 200);
    EXPECT_TRUE(path->smooth);
}

TEST(SlotShape, FromStroke) {
    // Seven corners plus points that are skipped: repeats closer than half a pixel and a broken one.
    Points seven = ring(7, {100, 100}, 50);
    Points stroke = seven;
    // The later index is inserted first. The other way round, the broken point would shift the
    // list and this repeat would land before the corner it repeats.
    stroke.insert(3, {seven.at(2).x + 0.3, seven.at(2).y});
    stroke.insert(1, {kNaN, 4});
    stroke.append({seven.last().x, seven.last().y - 0.4});
    EXPECT_EQ(SlotShape::fromStroke(stroke, 1, false), SlotShape::fit(seven, false))
        << "7 points: not smoothed";

    // Eight points are the first count to be smoothed, so this ring has to come out smaller than
    // the same ring passed straight to fit().
    const Points eight = ring(8, {100, 100}, 50);
    const auto unsmoothed = SlotShape::fit(eight, false);
    const auto smoothed = SlotShape::fromStroke(eight, 1, false);
    ASSERT_TRUE(unsmoothed && smoothed);
    EXPECT_GT(smoothed->box.x, unsmoothed->box.x) << "8 points: smoothing pulls the corners in";
    EXPECT_LT(smoothed->box.width, unsmoothed->box.width);

    // The third and fourth points are 0.53 apart, so the distance has to be taken from the last
    // point kept, not from the previous one in the stroke.
    const Points jitter{{10, 10}, {10.3, 10.2}, {10.1, 10.45}, {9.7, 10.1}, {10.2, 9.8}};
    EXPECT_FALSE(SlotShape::fromStroke(jitter, 1, true)) << "every point within half a pixel of the first";

    // A toothed ring simplifies to far more than 200 corners at first; the tolerance grows until it fits.
    const auto gear = SlotShape::fromStroke(ring(2400, {600, 600}, 500, 400, 4), 0, true);
    ASSERT_TRUE(gear);
    const auto* path = gear->shape.as<SlotShape::Path>();
    ASSERT_NE(path, nullptr);
    EXPECT_LE(path->points.size(), 200);
    EXPECT_GE(path->points.size(), 3);
    EXPECT_TRUE(path->smooth);
    // The ring spans 100 to 1100, and the smooth curve may bulge past its points, hence 40 pixels
    // of slack on both sides.
    EXPECT_GT(gear->box.x, 60);
    EXPECT_LT(gear->box.x + gear->box.width, 1140);
    EXPECT_GT(gear->box.width, 900);
}

TEST(SlotShape, ReadingNeverFails) {
    const Points triangle{{0, 0}, {1, 0}, {0.5, 1}};
    // A bad member falls back alone where it can: the corner to 0.12, smooth to true. An unknown
    // kind or an unreadable point gives up the whole shape for a rectangle, even if three good
    // points remain. The result is also sanitised, so 0.8 becomes 0.5 and [2, 0] becomes (1, 0).
    // Extra members and extra numbers in a point are ignored.
    const struct {
        const char* json;
        SlotShape expected;
    } cases[] = {
        {R"({"kind": "rectangle"})", SlotShape::rectangle()},
        {R"({"kind": "rectangle", "corner": 0.3})", SlotShape::rectangle()},
        {R"({"kind": "rounded"})", SlotShape::rounded(0.12)},
        {R"({"kind": "rounded", "corner": 0.2})", SlotShape::rounded(0.2)},
        {R"({"kind": "rounded", "corner": 0.8})", SlotShape::rounded(0.5)},
        {R"({"kind": "rounded", "corner": -1})", SlotShape::rounded(0)},
        {R"({"kind": "rounded", "corner": "big"})", SlotShape::rounded(0.12)},
        {R"({"kind": "ellipse"})", SlotShape::ellipse()},
        {R"({"kind": "heart"})", SlotShape::heart()},
        {R"({"kind": "star"})", SlotShape::star()},
        {R"({"kind": "oval"})", SlotShape::rectangle()},
        {R"({"kind": "Heart"})", SlotShape::rectangle()},
        {R"({"kind": 4})", SlotShape::rectangle()},
        {R"({})", SlotShape::rectangle()},
        {"3", SlotShape::rectangle()},
        {R"("heart")", SlotShape::rectangle()},
        {"null", SlotShape::rectangle()},
        {R"({"kind": "path"})", SlotShape::rectangle()},
        {R"({"kind": "path", "points": [[0, 0], [1, 1]]})", SlotShape::rectangle()},
        {R"({"kind": "path", "points": [[0, 0], [1, 0], [0.5, 1]]})", SlotShape::path(triangle, true)},
        {R"({"kind": "path", "points": [[0, 0], [1, 0], [0.5, 1]], "smooth": false})",
         SlotShape::path(triangle, false)},
        {R"({"kind": "path", "points": [[0, 0, 9], [2, 0], [0.5, 1]], "smooth": "no"})",
         SlotShape::path(triangle, true)},
        {R"({"kind": "path", "points": [[0, 0], [1, 0], [0.5, 1], [0.5]]})", SlotShape::rectangle()},
        {R"({"kind": "path", "points": [[0, 0], [1, 0], [0.5, 1], ["a", 1]]})", SlotShape::rectangle()},
        {R"({"kind": "path", "points": {"a": [0, 0]}})", SlotShape::rectangle()},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(readShape(c.json), c.expected) << c.json;
    }
}

TEST(SlotShape, Writing) {
    // Corners are written with three decimals and coordinates with four, halves going away from
    // zero: 0.12345 gives 0.1235 and -0.00005 gives -0.0001.
    const struct {
        SlotShape shape;
        const char* json;
    } cases[] = {
        {SlotShape::rectangle(), R"({"kind":"rectangle"})"},
        {SlotShape::ellipse(), R"({"kind":"ellipse"})"},
        {SlotShape::heart(), R"({"kind":"heart"})"},
        {SlotShape::star(), R"({"kind":"star"})"},
        {SlotShape::rounded(0.12), R"({"corner":0.12,"kind":"rounded"})"},
        {SlotShape::rounded(0.123456), R"({"corner":0.123,"kind":"rounded"})"},
        {SlotShape::rounded(0.0005), R"({"corner":0.001,"kind":"rounded"})"}, // half rounds away from zero
        {SlotShape::path({{0, 0}, {1, 0}, {0.5, 1}}, false),
         R"({"kind":"path","points":[[0,0],[1,0],[0.5,1]],"smooth":false})"},
        {SlotShape::path({{0.123456, 0.5}, {0.12345, -0.00005}, {0.99999, 1}}, true),
         R"({"kind":"path","points":[[0.1235,0.5],[0.1235,-0.0001],[1,1]],"smooth":true})"},
    };
    for (const auto& c : cases) {
        // Compares parsed values, so key order and spacing in the expected text do not matter. The
        // next check compares bytes.
        EXPECT_EQ(JSONCoder<SlotShape>::encode(c.shape), JSONDecoder::parse(c.json)) << c.json;
    }
    EXPECT_EQ(written(SlotShape::rounded(0.12)), QByteArray(R"({"corner":0.12,"kind":"rounded"})"));
    EXPECT_EQ(BoothJSON::compactEncoder().encode(ShapePoint{0.123456, 0.5}), QByteArray("[0.1235,0.5]"));
}

TEST(SlotShape, WrittenShapesReadBackEqual) {
    // Values here have few enough decimals to survive rounding on writing, and pass sanitising on
    // reading; otherwise exact equality would not hold.
    const SlotShape shapes[] = {
        SlotShape::rectangle(), SlotShape::rounded(0.25),
        SlotShape::ellipse(),   SlotShape::heart(),
        SlotShape::star(),      SlotShape::path({{0.1, 0.2}, {0.9, 0.25}, {0.5, 0.95}, {0.05, 0.6}}, false),
    };
    for (const SlotShape& shape : shapes) {
        EXPECT_EQ(BoothJSON::decoder().decode<SlotShape>(written(shape)), shape)
            << written(shape).constData();
    }
}

TEST(SlotShape, PointReading) {
    EXPECT_EQ(BoothJSON::decoder().decode<ShapePoint>("[0.25, 3, 7]"), (ShapePoint{0.25, 3}));
    // A point on its own is strict and throws, unlike a whole shape, where the same bad point
    // turns the path into a rectangle.
    for (const char* bad : {"[1]", R"(["a", 1])", "[1, null]", R"({"x": 1, "y": 2})", "1"}) {
        EXPECT_THROW(BoothJSON::decoder().decode<ShapePoint>(QByteArray(bad)), DecodingError) << bad;
    }
}
