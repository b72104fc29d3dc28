/*
 * Tests how TemplateImporter converts custom outlines between page pixels and a slot. fitCustom()
 * takes page points and sets the slot's bounds together with an outline scaled to 0..1 within
 * them; anchors() maps such an outline back to page pixels; clamped() moves and resizes a slot to
 * lie on its page. A refused outline must leave the slot unchanged, and a slot keeps its id
 * through fitting and clamping.
 */
#include "imaging/TemplateImporter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

using Omberly::ShapePoint;
using Omberly::SlotShape;
using Omberly::Template;
using Snapwell::TemplateImporter;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

const QList<ShapePoint> kTriangle{{100, 100}, {300, 100}, {200, 300}};
// kTriangle scaled to its own 200 by 200 bounds: the tip at x = 200 becomes (200 - 100) / 200 =
// 0.5.
const QList<ShapePoint> kUnitTriangle{{0, 0}, {1, 0}, {0.5, 1}};

QList<ShapePoint> circle(qint64 count, double cx, double cy, double radius) {
    QList<ShapePoint> points;
    for (qint64 i = 0; i < count; ++i) {
        // Dividing by count leaves the last point one step short of a full turn, so the first
        // point is not repeated.
        const double angle = 2 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(count);
        points.append({cx + radius * std::cos(angle), cy + radius * std::sin(angle)});
    }
    return points;
}

} // namespace

TEST(TemplateImporterShape, FitCustomPlacesTheOutlineOnThePage) {
    const struct {
        const char* name;
        QList<ShapePoint> outline;
        bool smooth;
        Template::Size page;
        // Points are brought onto the page before the bounds are taken. In the case past the far
        // edges, x values 1700, 1900, 1800 become 1700, 1800, 1800 and y values 1100, 1100, 1300
        // become 1100, 1100, 1200, which leaves a slot of 100 by 100 with its last point at (1,
        // 1).
        Template::Slot expected;
    } cases[] = {
        {"triangle",
         kTriangle,
         false,
         {1800, 1200},
         {100, 100, 200, 200, SlotShape::path(kUnitTriangle, false)}},
        {"smooth keeps its flag", kTriangle, true, {1800, 1200}, {}},
        // Points beyond the page count as on its edge.
        {"beyond the edge",
         {{-50, 100}, {300, 100}, {200, 300}},
         false,
         {1800, 1200},
         {0, 100, 300, 200, SlotShape::path({{0, 0}, {1, 0}, {200.0 / 300, 1}}, false)}},
        {"past the far edges",
         {{1700, 1100}, {1900, 1100}, {1800, 1300}},
         false,
         {1800, 1200},
         {1700, 1100, 100, 100, SlotShape::path({{0, 0}, {1, 0}, {1, 1}}, false)}},
        {"not a number is 0",
         {{kNaN, 100}, {300, 100}, {200, 300}},
         false,
         {1800, 1200},
         {0, 100, 300, 200, SlotShape::path({{0, 0}, {1, 0}, {200.0 / 300, 1}}, false)}},
        // 30 pixels wide is enough on a page that is only 30 wide.
        {"narrow page",
         {{0, 100}, {30, 100}, {15, 300}},
         false,
         {30, 1200},
         {0, 100, 30, 200, SlotShape::path(kUnitTriangle, false)}},
    };
    for (const auto& c : cases) {
        // The starting bounds and the heart differ from the expected results, so a fit that left
        // one of them in place would show.
        Template::Slot slot(5, 6, 7, 8, SlotShape::heart());
        const QUuid id = slot.id;
        ASSERT_TRUE(TemplateImporter::fitCustom(slot, c.outline, c.smooth, c.page)) << c.name;
        EXPECT_EQ(slot.id, id) << c.name;
        // A smooth curve can reach beyond its points, so its bounds are not compared here; only
        // the flag is, and the expected slot is left empty.
        if (c.smooth) {
            const auto* path = slot.shape.as<SlotShape::Path>();
            ASSERT_NE(path, nullptr);
            EXPECT_TRUE(path->smooth);
            continue;
        }
        EXPECT_EQ(slot, c.expected) << c.name;
    }
}

TEST(TemplateImporterShape, FitCustomRefusesOutlinesTooSmallForAPhoto) {
    // An outline 30 pixels wide is refused on this wide page though the 30-pixel page above
    // accepts it, so the smallest size gives way to the page's own. The line has bounds of 200 by
    // 200 but no area, so bounds alone do not decide. The outline off the page collapses to the
    // single point (0, 0).
    const struct {
        const char* name;
        QList<ShapePoint> outline;
        Template::Size page;
    } cases[] = {
        {"30 wide", {{0, 100}, {30, 100}, {15, 300}}, {1800, 1200}},
        {"30 high", {{100, 0}, {300, 0}, {200, 30}}, {1800, 1200}},
        {"two points", {{100, 100}, {300, 300}}, {1800, 1200}},
        {"a line", {{100, 100}, {200, 200}, {300, 300}}, {1800, 1200}},
        {"wholly off the page", {{-500, -500}, {-100, -500}, {-300, -100}}, {1800, 1200}},
        {"page of no size", kTriangle, {0, 0}},
        {"page of no width", {{-5, 100}, {5, 100}, {0, 300}}, {0, 1200}},
        {"page of negative width", {{-5, 100}, {5, 100}, {0, 300}}, {-10, 1200}},
        {"nothing", {}, {1800, 1200}},
    };
    for (const auto& c : cases) {
        Template::Slot slot(5, 6, 7, 8, SlotShape::heart());
        const Template::Slot before = slot;
        EXPECT_FALSE(TemplateImporter::fitCustom(slot, c.outline, false, c.page)) << c.name;
        EXPECT_EQ(slot, before) << c.name;
        EXPECT_EQ(slot.id, before.id) << c.name;
    }
}

TEST(TemplateImporterShape, FitCustomThinsLongOutlinesAndRoundTripsThroughAnchors) {
    Template::Slot slot;
    // The circle spans x from 600 to 1200 and y from 300 to 900, well inside the page, so no point
    // is moved to an edge.
    ASSERT_TRUE(TemplateImporter::fitCustom(slot, circle(500, 900, 600, 300), true, {1800, 1200}));
    const auto* path = slot.shape.as<SlotShape::Path>();
    ASSERT_NE(path, nullptr);
    EXPECT_EQ(path->points.size(), SlotShape::maxPathPoints);
    // The smooth curve through the points reaches a little beyond them.
    EXPECT_NEAR(static_cast<double>(slot.x), 600, 3);
    EXPECT_NEAR(static_cast<double>(slot.width), 600, 6);
    for (const ShapePoint& p : TemplateImporter::anchors(slot)) {
        // Thinning must pick from the given points: averaging neighbours would pull them inside
        // the circle, beyond this tolerance.
        EXPECT_NEAR(std::hypot(p.x - 900, p.y - 600), 300, 1e-6);
    }
}

TEST(TemplateImporterShape, AnchorsAreTheCustomPointsInPagePixels) {
    const struct {
        SlotShape shape;
        QList<ShapePoint> expected;
    } cases[] = {
        {SlotShape::path(kUnitTriangle, false), {{100, 100}, {300, 100}, {200, 300}}},
        {SlotShape::path(kUnitTriangle, true), {{100, 100}, {300, 100}, {200, 300}}},
        {SlotShape::rounded(0.2), {}},
        {SlotShape::rectangle(), {}},
    };
    for (const auto& c : cases) {
        // A point maps back as position + fraction * size: (0.5, 1) gives 100 + 0.5 * 200 = 200
        // and 100 + 1 * 200 = 300. Shapes without custom points give an empty list.
        EXPECT_EQ(TemplateImporter::anchors(Template::Slot(100, 100, 200, 200, c.shape)), c.expected);
    }
}

TEST(TemplateImporterShape, ClampedKeepsASlotOnItsPage) {
    const struct {
        Template::Slot slot;
        Template::Size page;
        // The size is settled first and the position then follows from it. Width 20 grows to 40,
        // but on a page of 30 by 30 the slot only grows to 30; at x = 1790 a width of 100 is kept
        // and x moves back to 1700. A page without a positive size still yields a slot of 1 by 1.
        Template::Slot expected;
    } cases[] = {
        {{-50, 10, 20, 2000}, {1800, 1200}, {0, 0, 40, 1200}},
        {{1790, 5, 100, 100}, {1800, 1200}, {1700, 5, 100, 100}},
        {{5, 5, 10, 10}, {30, 30}, {0, 0, 30, 30}},
        {{100, 100, 200, 200}, {1800, 1200}, {100, 100, 200, 200}},
        {{5, 5, -10, 0}, {0, -3}, {0, 0, 1, 1}},
    };
    for (const auto& c : cases) {
        Template::Slot slot = c.slot;
        // A shape that the table does not mention shows that clamping carries the shape over.
        slot.shape = SlotShape::star();
        const Template::Slot result = TemplateImporter::clamped(slot, c.page);
        EXPECT_EQ(result, Template::Slot(c.expected.x, c.expected.y, c.expected.width, c.expected.height,
                                         SlotShape::star()));
        EXPECT_EQ(result.id, slot.id);
    }
}
