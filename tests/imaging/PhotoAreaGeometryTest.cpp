/*
 * Checks the arithmetic behind the photo areas of a page: fitting the page into a view, moving,
 * resizing and typing an area, and drawing its outline with a pen. Many tests walk a table of
 * cases whose numbers can be worked out by hand. The pen tests pass an optional draft and the list
 * of areas through penClick, penKey and anchorDrag, which change both in place: the draft holds
 * the outline's points, closing it fits the area to them, and an empty optional means that no
 * drawing is going on. View positions are divided by the scale to get page pixels.
 */
#include "imaging/PhotoAreaGeometry.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace Snapwell;
using namespace Snapwell::PhotoAreaGeometry;
using Omberly::ShapePoint;
using Omberly::SlotShape;
using Omberly::Template;
using namespace Qt::Literals::StringLiterals;

namespace {

// The shorter side of 1200 gives a minimum area side of 40, which many expected boxes below rest
// on.
const Template::Size kPage{1800, 1200};

Template::Slot area(qint64 x, qint64 y, qint64 w, qint64 h, SlotShape shape = SlotShape::rectangle()) {
    return Template::Slot(x, y, w, h, std::move(shape));
}

// Leaves out the id and shape of a slot, so an expected result can be written as four numbers.
struct Box {
    qint64 x, y, w, h;
    friend bool operator==(const Box&, const Box&) = default;
};
Box boxOf(const Template::Slot& s) {
    return {s.x, s.y, s.width, s.height};
}
std::ostream& operator<<(std::ostream& out, const Box& b) {
    return out << "(" << b.x << ", " << b.y << ", " << b.w << ", " << b.h << ")";
}

// A square outline of `side` pixels at (x, y), clockwise.
QList<ShapePoint> square(double x, double y, double side) {
    return {{x, y}, {x + side, y}, {x + side, y + side}, {x, y + side}};
}

} // namespace

TEST(PhotoAreaGeometry, PlacementFitsAndCentresThePageAndReadsEmptySidesAsOnePixel) {
    struct Case {
        double w, h;
        Template::Size page;
        double scale, left, top;
    };
    // The smaller ratio decides the scale. For the first view that is min(900 / 1800, 900 / 1200)
    // = 0.5: the page is drawn 900 × 600, which leaves (900 - 600) / 2 = 150 above it. In the
    // second the height decides, and the page is drawn 300 wide.
    const Case cases[] = {
        {900, 900, {1800, 1200}, 0.5, 0, 150}, {600, 200, {1800, 1200}, 200.0 / 1200, (600 - 300) / 2.0, 0},
        {100, 50, {0, 0}, 50, 25, 0},     // a page typed as 0 × 0 is 1 × 1
        {100, 50, {-40, 10}, 5, 47.5, 0}, // a negative width reads as 1
        {0, 300, {1800, 1200}, 0, 0, 0},  // no room: nothing usable
    };
    for (const Case& c : cases) {
        const Placement p = placement(c.w, c.h, c.page);
        EXPECT_DOUBLE_EQ(p.scale, c.scale) << c.w << "x" << c.h;
        EXPECT_DOUBLE_EQ(p.left, c.left);
        EXPECT_DOUBLE_EQ(p.top, c.top);
        EXPECT_TRUE(std::isfinite(p.width) && std::isfinite(p.height));
    }
}

TEST(PhotoAreaGeometry, MinimumSideFollowsTheShorterPageSideAndNeverFallsBelowOne) {
    // The result is the shorter side, held between 1 and 40: 30 for 30 × 500, 40 for 1200, 1 for
    // -5.
    const std::pair<Template::Size, qint64> cases[] = {
        {{30, 500}, 30}, {{1800, 1200}, 40}, {{0, 0}, 1}, {{-5, 100}, 1}, {{40, 40}, 40}};
    for (const auto& [page, m] : cases) {
        EXPECT_EQ(minimumSide(page), m) << page.width << "x" << page.height;
    }
}

TEST(PhotoAreaGeometry, MovingKeepsTheAreaOnThePageAndRoundsHalvesAwayFromZero) {
    struct Case {
        const char* what;
        Template::Slot origin;
        double dx, dy, scale;
        Template::Size page;
        Box expected;
    };
    // The drag is divided by the scale and the distance is rounded before it is added: -1.25 / 0.5
    // = -2.5 becomes -3 and gives 97, whereas rounding the position 97.5 would give 98. Afterwards
    // the area is pushed back onto the page, at most to 1800 - 200 = 1600 across; one wider than
    // the page stays at 0. A scale of 0 leaves the area where it was.
    const Case cases[] = {
        {"past the left and top edges", area(100, 100, 200, 100), -500, -500, 1, kPage, {0, 0, 200, 100}},
        {"past the right and bottom edges",
         area(100, 100, 200, 100),
         5000,
         5000,
         1,
         kPage,
         {1600, 1100, 200, 100}},
        {"wider than the page", area(0, 0, 2000, 100), 300, 0, 1, kPage, {0, 0, 2000, 100}},
        {"2.5 pixels", area(100, 100, 200, 100), 1.25, 0, 0.5, kPage, {103, 100, 200, 100}},
        {"-2.5 pixels", area(100, 100, 200, 100), -1.25, 0, 0.5, kPage, {97, 100, 200, 100}},
        {"2.4 pixels", area(100, 100, 200, 100), 1.2, 0, 0.5, kPage, {102, 100, 200, 100}},
        {"a page 0 wide", area(0, 0, 40, 40), 30, 0, 1, {0, 100}, {0, 0, 40, 40}},
        {"no room to draw", area(10, 10, 40, 40), 30, 30, 0, kPage, {10, 10, 40, 40}},
    };
    for (const Case& c : cases) {
        const Template::Slot result = moved(c.origin, c.dx, c.dy, c.scale, c.page);
        EXPECT_EQ(boxOf(result), c.expected) << c.what;
        EXPECT_EQ(result.id, c.origin.id) << c.what;
    }
}

TEST(PhotoAreaGeometry, ResizingKeepsTheOppositeCornerAndTheMinimumSide) {
    struct Case {
        const char* what;
        Template::Slot origin;
        Corner corner;
        double dx, dy;
        Template::Size page;
        Box expected;
    };
    // The corner opposite the dragged one stays put: in the first case that is (300, 200), and the
    // minimum of 40 puts the top left at (260, 160). The page edge limits growth, 1800 - 100 =
    // 1700, but the minimum comes before it: from x = 1780 a side of 40 reaches 1820, past the
    // edge.
    const Case cases[] = {
        {"top-left beyond the bottom-right corner",
         area(100, 100, 200, 100),
         Corner::topLeft,
         1000,
         1000,
         kPage,
         {260, 160, 40, 40}},
        {"bottom-right beyond the page",
         area(100, 100, 200, 100),
         Corner::bottomRight,
         5000,
         5000,
         kPage,
         {100, 100, 1700, 1100}},
        {"bottom-right where the minimum lies beyond the page",
         area(1780, 1190, 20, 10),
         Corner::bottomRight,
         50,
         50,
         kPage,
         {1780, 1190, 40, 40}},
        {"top-right shrinks from the top",
         area(100, 100, 200, 100),
         Corner::topRight,
         -50,
         30,
         kPage,
         {100, 130, 150, 70}},
        {"bottom-left past the left edge",
         area(100, 100, 200, 100),
         Corner::bottomLeft,
         -500,
         0,
         kPage,
         {0, 100, 300, 100}},
        {"a 30 × 500 page keeps 30",
         area(0, 100, 30, 100),
         Corner::bottomRight,
         -100,
         -200,
         {30, 500},
         {0, 100, 30, 30}},
        {"a page of no size", area(0, 0, 10, 10), Corner::bottomRight, 50, 50, {0, -3}, {0, 0, 1, 1}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(boxOf(resized(c.origin, c.corner, c.dx, c.dy, 1, c.page)), c.expected) << c.what;
    }
}

TEST(PhotoAreaGeometry, ClicksHitAnAreaOnlyInsideItsOutlineAndTheTopmostFirst) {
    const Template::Slot below = area(0, 0, 400, 400);
    const Template::Slot heart = area(100, 100, 200, 200, SlotShape::heart());
    const ShapePoint heartCorner{103, 103}; // in the box, outside the heart
    const ShapePoint heartMiddle{200, 220};
    // The result is the index in the list, and the last area that contains the point wins. A point
    // in the heart's box but outside its outline falls through to the area beneath.
    EXPECT_EQ(areaAt({below, heart}, heartMiddle), 1);
    EXPECT_EQ(areaAt({below, heart}, heartCorner), 0);
    EXPECT_EQ(areaAt({heart}, heartCorner), std::nullopt);
    EXPECT_EQ(areaAt({below, heart}, {500, 500}), std::nullopt);
    EXPECT_EQ(areaAt({heart, below}, heartMiddle), 1) << "later areas lie on top";
}

TEST(PhotoAreaGeometry, HandlesAreHitWithinTheirSquare) {
    // At scale 0.5 the area is drawn from (50, 50) to (150, 100), and the points below are places
    // in that drawing. The top left handle reaches 14 to the right, so 63.9 hits and 64.1 misses;
    // (100, 50) lies midway between two handles.
    const Template::Slot slot = area(100, 100, 200, 100);
    const std::pair<ShapePoint, std::optional<Corner>> cases[] = {
        {{50, 50}, Corner::topLeft},       {{63.9, 50}, Corner::topLeft}, {{64.1, 50}, std::nullopt},
        {{150, 100}, Corner::bottomRight}, {{150, 50}, Corner::topRight}, {{100, 50}, std::nullopt},
    };
    for (const auto& [point, corner] : cases) {
        EXPECT_EQ(cornerAt(slot, point, 0.5), corner) << point.x << "," << point.y;
    }
}

TEST(PhotoAreaGeometry, ADragThatNeverEndedIsReplacedByTheNextOne) {
    // follow tells one drag from the next by the start point alone; true means that it has just
    // stored the slot as the new origin.
    DragOrigin drag;
    Template::Slot slot = area(10, 10, 100, 100);
    EXPECT_TRUE(drag.follow(slot, {5, 5}));
    slot.x = 60; // moved by the first drag, whose end was never reported
    EXPECT_FALSE(drag.follow(slot, {5, 5})) << "the same drag keeps its origin";
    EXPECT_EQ(drag.origin->x, 10);
    EXPECT_TRUE(drag.follow(slot, {7, 5})) << "another start begins anew";
    EXPECT_EQ(drag.origin->x, 60);
}

TEST(PhotoAreaGeometry, AddedAreasCopyTheSelectionOrCentreAThirdOfThePage) {
    struct Case {
        const char* what;
        std::optional<Template::Slot> selected;
        Template::Size page;
        Box expected;
    };
    // A third of the page is 600 × 400; centred it would start at (600, 400), and a shift of 60
    // both ways gives (660, 460). A copy is shifted the same way, (90, 60) to (150, 120), then
    // pulled back if it would leave the page: 1260 + 600 passes 1800, so x stays 1200. On 100 ×
    // 100 a third is 33, and the minimum of 40 takes its place.
    const Case cases[] = {
        {"no selection", std::nullopt, kPage, {660, 460, 600, 400}},
        {"a copy of the selection", area(90, 60, 1620, 1080), kPage, {150, 120, 1620, 1080}},
        {"a copy pulled back onto the page", area(1200, 800, 600, 400), kPage, {1200, 800, 600, 400}},
        {"a small page", std::nullopt, {100, 100}, {50, 50, 40, 40}},
        {"a page smaller than the least area", std::nullopt, {30, 30}, {0, 0, 30, 30}},
    };
    for (const Case& c : cases) {
        const Template::Slot added = addedArea(c.selected, c.page);
        EXPECT_EQ(boxOf(added), c.expected) << c.what;
        if (c.selected) {
            EXPECT_NE(added.id, c.selected->id) << c.what;
        }
    }
    const Template::Slot oval = area(100, 100, 200, 200, SlotShape::ellipse());
    EXPECT_EQ(addedArea(oval, kPage).shape, SlotShape::ellipse());
}

TEST(PhotoAreaGeometry, TypedNumbersAreClampedOntoThePage) {
    const Template::Slot slot = area(100, 100, 600, 400, SlotShape::star());
    // Here a size that fits the page comes before the position, unlike a drag by a corner: a width
    // of 5000 becomes 1800 and pulls x from 100 to 0. A y of 1000 stops at 1200 - 400 = 800.
    const std::tuple<Field, qint64, Box> cases[] = {
        {Field::width, 10, {100, 100, 40, 400}},
        {Field::x, -5, {0, 100, 600, 400}},
        {Field::width, 5000, {0, 100, 1800, 400}},
        {Field::y, 1000, {100, 800, 600, 400}},
    };
    for (const auto& [field, value, expected] : cases) {
        const Template::Slot typed = withField(slot, field, value, kPage);
        EXPECT_EQ(boxOf(typed), expected) << int(field) << " = " << value;
        EXPECT_EQ(typed.shape, SlotShape::star());
    }
}

TEST(PhotoAreaGeometry, ShapeChoicesKeepTheirKindAndGiveTheDefaults) {
    // An empty result means that the shape is left as it is; a value is the shape to put in its
    // place.
    EXPECT_EQ(chosenShape(PhotoAreaShape::rounded, SlotShape::rectangle()), SlotShape::rounded(0.12));
    EXPECT_EQ(chosenShape(PhotoAreaShape::rounded, SlotShape::rounded(0.3)), std::nullopt)
        << "keeps its corner";
    EXPECT_EQ(chosenShape(PhotoAreaShape::oval, SlotShape::heart()), SlotShape::ellipse());
    EXPECT_EQ(chosenShape(PhotoAreaShape::custom, SlotShape::rectangle()), std::nullopt)
        << "drawing starts instead";
    // A corner of 0.5 is the full 100 percent, so the fraction is doubled: 0.12 × 2 = 0.24.
    EXPECT_EQ(cornerPercent(0.12), QStringLiteral("24 percent"));
    EXPECT_EQ(cornerPercent(0.5), QStringLiteral("100 percent"));
    for (PhotoAreaShape shape : allShapes) {
        EXPECT_EQ(shapeFromRaw(rawValue(shape)), shape);
    }
    EXPECT_EQ(shapeFromRaw(QStringLiteral("blob")), std::nullopt);
    EXPECT_EQ(shapeName(SlotShape::path(square(0, 0, 1), true)), QStringLiteral("Custom"));
}

TEST(PhotoAreaGeometry, ShapeChoicesHaveTheirStoredShownAndSymbolNames) {
    QStringList raw, shown, icons;
    for (PhotoAreaShape shape : allShapes) {
        raw << rawValue(shape);
        shown << title(shape);
        icons << symbol(shape);
    }
    EXPECT_EQ(raw,
              QStringList({u"rectangle"_s, u"rounded"_s, u"oval"_s, u"heart"_s, u"star"_s, u"custom"_s}));
    EXPECT_EQ(shown,
              QStringList({u"Rectangle"_s, u"Rounded"_s, u"Oval"_s, u"Heart"_s, u"Star"_s, u"Custom"_s}));
    EXPECT_EQ(icons,
              QStringList({u"rectangle"_s, u"app"_s, u"oval"_s, u"heart"_s, u"star"_s, u"scribble"_s}));
    EXPECT_EQ(title(PhotoAreaShape(99)), QString()) << "no name for a value outside the menu";
}

TEST(PhotoAreaGeometry, DraftsStartOpenOrFromTheAreasOutline) {
    const Template::Slot rectangle = area(100, 100, 200, 200);
    const CutoutDraft fresh = CutoutDraft::make(rectangle, true);
    EXPECT_FALSE(fresh.closed);
    EXPECT_TRUE(fresh.points.isEmpty());
    EXPECT_TRUE(fresh.smooth);

    const Template::Slot custom =
        area(100, 100, 200, 100, SlotShape::path({{0, 0}, {1, 0}, {1, 1}, {0, 1}}, false));
    // A path brings its own smoothing: its false wins over the true passed here, which did count
    // for the rectangle. Its points are fractions of the area's box, so (1, 1) becomes (100 + 200,
    // 100 + 100) = (300, 200).
    const CutoutDraft edited = CutoutDraft::make(custom, true);
    EXPECT_TRUE(edited.closed);
    EXPECT_FALSE(edited.smooth);
    EXPECT_EQ(edited.points, (QList<ShapePoint>{{100, 100}, {300, 100}, {300, 200}, {100, 200}}));
    // Redrawing drops the points but keeps the smoothing of the old path.
    EXPECT_TRUE(CutoutDraft::redraw(custom).points.isEmpty());
    EXPECT_FALSE(CutoutDraft::redraw(custom).smooth);
}

TEST(PhotoAreaGeometry, ClicksPlacePointsAndCloseOnlyNearTheFirstWithThreeOrMore) {
    QList<Template::Slot> areas{area(0, 0, 100, 100)};
    std::optional<CutoutDraft> draft = CutoutDraft::make(areas[0], false);
    // With straight segments the outline reaches exactly as far as its points; a smooth curve
    // could bulge and change the box checked at the end.
    draft->smooth = false;
    const double scale = 0.5;
    penClick(draft, areas, {50, 50}, scale, kPage);
    penClick(draft, areas, {150, 50}, scale, kPage);
    // This lies about 7.1 from the first click, nearer than the 8.2 of (58, 52) that closes the
    // outline later, so only the number of points keeps it open.
    penClick(draft, areas, {55, 55}, scale, kPage);
    EXPECT_EQ(draft->points.size(), 3) << "with 2 points a click near the first adds a third";
    EXPECT_FALSE(draft->closed);
    penClick(draft, areas, {150, 150}, scale, kPage);
    penClick(draft, areas, {50, 150}, scale, kPage);
    ASSERT_EQ(draft->points.size(), 5);
    penClick(draft, areas, {58, 52}, scale, kPage);
    EXPECT_TRUE(draft->closed);
    EXPECT_EQ(draft->points.size(), 5) << "closing adds no point";
    // At scale 0.5 the clicks from 50 to 150 are page pixels 100 to 300, a box of 200 at (100,
    // 100).
    EXPECT_EQ(boxOf(areas[0]), (Box{100, 100, 200, 200}));
    EXPECT_EQ(areas[0].shape.kind(), SlotShape::Kind::path);
}

TEST(PhotoAreaGeometry, ClosingATooSmallOutlineLeavesItOpenWithTheHint) {
    struct Case {
        Template::Size page;
        double side;
        bool closes;
    };
    // The minimum side of the page decides: 39 is below 40, while on a 30 × 30 page the minimum is
    // 30 and a side of 30 is enough.
    const Case cases[] = {{kPage, 39, false}, {kPage, 40, true}, {{30, 30}, 30, true}};
    for (const Case& c : cases) {
        QList<Template::Slot> areas{area(0, 0, 20, 20)};
        const Template::Slot before = areas[0];
        std::optional<CutoutDraft> draft = CutoutDraft::make(areas[0], false);
        draft->smooth = false;
        draft->points = square(0, 0, c.side);
        EXPECT_TRUE(penKey(draft, areas, PenKey::returnKey, c.page));
        // Closing with Return keeps the draft for further editing; Return on an outline already
        // closed ends it.
        ASSERT_TRUE(draft);
        EXPECT_EQ(draft->closed, c.closes) << c.side;
        EXPECT_EQ(draft->points.size(), 4);
        EXPECT_EQ(draft->hint, c.closes ? std::nullopt : std::optional<QString>(tooSmallHint));
        if (!c.closes) {
            EXPECT_EQ(areas[0], before);
        }
    }
}

TEST(PhotoAreaGeometry, ClicksOnAClosedOutlineInsertWithinEightPoints) {
    struct Case {
        ShapePoint click;
        // Index of the new point, which also becomes the selected one; empty when the click was
        // too far away. A point on the segment from 0 to 1 goes in at 1, one on the closing
        // segment from 3 to 0 at the end, 4.
        std::optional<qsizetype> inserted;
    };
    // Square 100..300 at scale 1: the top edge runs along y = 100 from point 0 to point 1.
    const Case cases[] = {
        {{200, 108}, 1}, // 8 points below the top edge
        {{200, 108.1}, std::nullopt},
        {{95, 200}, 4}, // near the closing segment, from the last point back to the first
    };
    for (const Case& c : cases) {
        QList<Template::Slot> areas{area(100, 100, 200, 200)};
        std::optional<CutoutDraft> draft = CutoutDraft::make(areas[0], false);
        draft->smooth = false;
        draft->points = square(100, 100, 200);
        draft->closed = true;
        // A selection made beforehand shows that a click too far from the outline clears it.
        draft->selectedPoint = 2;
        penClick(draft, areas, c.click, 1, kPage);
        EXPECT_EQ(draft->selectedPoint, c.inserted) << c.click.x << "," << c.click.y;
        EXPECT_EQ(draft->points.size(), c.inserted ? 5 : 4);
        if (c.inserted) {
            EXPECT_NEAR(draft->points[*c.inserted].x, c.click.x, 8.5);
        }
    }
}

TEST(PhotoAreaGeometry, NearestSegmentSamplesTheDrawnCurveAndPrefersTheEarlierOnATie) {
    const QList<ShapePoint> points = square(0, 0, 240);
    // Yields the index of the segment's first point and the nearest sample on it: (120, 0) is the
    // middle of the top edge, 5 away from the point asked for.
    const auto straight = nearestSegment({120, -5}, points, false);
    ASSERT_TRUE(straight);
    EXPECT_EQ(straight->first, 0);
    EXPECT_DOUBLE_EQ(straight->second.x, 120);
    EXPECT_DOUBLE_EQ(straight->second.y, 0);
    // The corner (0, 0) is not sampled; its neighbours on both sides lie equally near: the earlier wins.
    const auto corner = nearestSegment({0, 0}, points, false);
    ASSERT_TRUE(corner);
    EXPECT_EQ(corner->first, 0);
    EXPECT_EQ(nearestSegment({0, 0}, square(0, 0, 10).mid(0, 2), true), std::nullopt);
    // A smooth outline bulges past the square's edge; the nearest sample lies on the curve.
    const auto smooth = nearestSegment({120, -40}, points, true);
    ASSERT_TRUE(smooth);
    EXPECT_LT(smooth->second.y, 0);
}

TEST(PhotoAreaGeometry, KeysActOnTheDraftAsTheTableSays) {
    struct Case {
        const char* what;
        bool closed;
        qsizetype points;
        std::optional<qsizetype> selected;
        PenKey key;
        // Whether penKey took the key; it does so even where nothing changes, such as Delete on an
        // open draft without points.
        bool handled;
        bool draftLeft;
        qsizetype pointsAfter;
    };
    // A closed outline keeps at least three points, so Delete on a triangle is taken but removes
    // nothing. With four points it removes the selected one, leaving 3; while the outline is open
    // it removes the last.
    const Case cases[] = {
        {"Return, open with 2 points", false, 2, {}, PenKey::returnKey, true, true, 2},
        {"Return, closed: done", true, 4, {}, PenKey::returnKey, true, false, 4},
        {"Escape, open", false, 2, {}, PenKey::escape, true, false, 2},
        {"Delete, open: last point", false, 2, {}, PenKey::deleteKey, true, true, 1},
        {"Delete, open without points", false, 0, {}, PenKey::deleteKey, true, true, 0},
        {"Delete, closed with a selection", true, 4, 1, PenKey::deleteKey, true, true, 3},
        {"Delete, closed of 3", true, 3, 1, PenKey::deleteKey, true, true, 3},
        {"Delete, closed without a selection", true, 4, {}, PenKey::deleteKey, true, true, 4},
        {"another key", false, 2, {}, PenKey::other, false, true, 2},
    };
    for (const Case& c : cases) {
        QList<Template::Slot> areas{area(100, 100, 200, 200)};
        std::optional<CutoutDraft> draft = CutoutDraft::make(areas[0], false);
        draft->smooth = false;
        const QList<ShapePoint> all{{100, 100}, {300, 100}, {300, 300}, {100, 300}};
        draft->points = all.mid(0, c.points);
        draft->closed = c.closed;
        draft->selectedPoint = c.selected;
        EXPECT_EQ(penKey(draft, areas, c.key, kPage), c.handled) << c.what;
        EXPECT_EQ(draft.has_value(), c.draftLeft) << c.what;
        if (draft) {
            EXPECT_EQ(draft->points.size(), c.pointsAfter) << c.what;
        }
    }
    std::optional<CutoutDraft> none;
    QList<Template::Slot> areas;
    EXPECT_FALSE(penKey(none, areas, PenKey::returnKey, kPage));
}

TEST(PhotoAreaGeometry, EscapeAfterRefittingRestoresTheFormerCustomShapeExactly) {
    const Template::Slot custom = area(100, 100, 200, 100, SlotShape::path({{0, 0}, {1, 0}, {0.5, 1}}, true));
    QList<Template::Slot> areas{custom};
    std::optional<CutoutDraft> draft = CutoutDraft::make(custom, true);
    // Point 2 starts at (200, 200) and is pulled to (1500, 1200) on the page's lower edge, which
    // refits the area to a far larger box.
    anchorDrag(draft, areas, 2, {1500, 1500}, 1, kPage);
    EXPECT_NE(boxOf(areas[0]), boxOf(custom));
    penKey(draft, areas, PenKey::escape, kPage);
    // The whole slot is compared, not just its box: Escape has to bring back the original itself,
    // since working it out again from page pixels could round the path's fractions.
    EXPECT_EQ(areas[0], custom);
    EXPECT_FALSE(draft);
}

TEST(PhotoAreaGeometry, APointDraggedBeyondThePageStaysOnItsEdge) {
    QList<Template::Slot> areas{area(100, 100, 200, 200)};
    std::optional<CutoutDraft> draft = CutoutDraft::make(areas[0], false);
    draft->smooth = false;
    draft->points = square(100, 100, 200);
    draft->closed = true;
    // The target is a place in the view, not a distance: 5000 / 2 = 2500 is cut to 1800 and -300 /
    // 2 = -150 to 0.
    anchorDrag(draft, areas, 2, {5000, -300}, 2, kPage);
    EXPECT_EQ(draft->points[2], (ShapePoint{1800, 0}));
    EXPECT_EQ(draft->selectedPoint, 2);
    EXPECT_EQ(outlinePoint({10, 10}, 1, {0, 0}), (ShapePoint{1, 1})) << "a page of no size pins points to 1";
}

TEST(PhotoAreaGeometry, SmoothCornersRefitsOrOnlyFlipsTheFlag) {
    Template::Slot custom =
        area(100, 100, 200, 200, SlotShape::path({{0, 0}, {1, 0}, {1, 1}, {0, 1}}, false));
    setSmooth(custom, true, kPage);
    ASSERT_TRUE(custom.shape.as<SlotShape::Path>());
    EXPECT_TRUE(custom.shape.as<SlotShape::Path>()->smooth);
    EXPECT_NE(boxOf(custom), (Box{100, 100, 200, 200})) << "the smooth curve has another extent";

    // Too thin to refit: only the flag changes.
    const QList<ShapePoint> points{{0, 0}, {1, 0}, {1, 0.01}};
    // The points span 1 × 0.01 of a box of 40, that is 40 × 0.4 pixels, and the height is far
    // below the minimum side of 40.
    Template::Slot thin = area(0, 0, 40, 40, SlotShape::path(points, true));
    setSmooth(thin, false, kPage);
    EXPECT_EQ(thin.shape, SlotShape::path(points, false));
    EXPECT_EQ(boxOf(thin), (Box{0, 0, 40, 40}));
}

TEST(PhotoAreaGeometry, ImportHelpersNameCountAndCompare) {
    // The extension goes, underscores and hyphens become spaces, and the ends are trimmed; a name
    // with nothing left falls back to a fixed text.
    const std::pair<const char*, const char*> names[] = {
        {"spring_party-frame.png", "spring party frame"},
        {"__- _.png", "Imported layout"},
        {"  Gala  .jpeg", "Gala"},
        {"noext", "noext"},
    };
    for (const auto& [file, name] : names) {
        EXPECT_EQ(suggestedName(QString::fromUtf8(file)), QString::fromUtf8(name)) << file;
    }
    EXPECT_EQ(layoutCount(0), QStringLiteral("0 layouts"));
    EXPECT_EQ(layoutCount(1), QStringLiteral("1 layout"));
    Template layout = Template::makeNew(QStringLiteral("Party"));
    EXPECT_EQ(layoutCaption(layout, QStringLiteral("party.json")),
              QStringLiteral("1 photo \u00b7 1800\u00d71200 px \u00b7 party.json"));

    TemplateImporter::Analysis analysis;
    analysis.mode = TemplateImporter::Mode::transparent();
    analysis.windows = {{0, 0, 10, 10}, {20, 0, 10, 10}};
    EXPECT_EQ(statusText(analysis), QStringLiteral("Found 2 photo areas (transparent)"));
    analysis.mode = TemplateImporter::Mode::chromaKey(TemplateImporter::KeyColor::green);
    analysis.windows.removeLast();
    EXPECT_EQ(statusText(analysis), QStringLiteral("Found 1 photo area (green)"));
    analysis.mode = TemplateImporter::Mode::none();
    // One window is still in the list here, so the mode decides this text, not the count.
    EXPECT_TRUE(statusText(analysis).startsWith(QStringLiteral("No empty photo areas")));

    // placedByHand compares the two lists by length, order, box and shape, and leaves the ids out,
    // as they differ between areas built separately.
    const QList<Template::Slot> detected{area(0, 0, 100, 100), area(200, 0, 100, 100)};
    QList<Template::Slot> copies{area(0, 0, 100, 100), area(200, 0, 100, 100)};
    EXPECT_FALSE(placedByHand(detected, copies)) << "ids aside, nothing changed";
    copies.swapItemsAt(0, 1);
    EXPECT_TRUE(placedByHand(detected, copies));
    copies.swapItemsAt(0, 1);
    copies[1].shape = SlotShape::ellipse();
    EXPECT_TRUE(placedByHand(detected, copies));
    EXPECT_TRUE(placedByHand(detected, detected.mid(0, 1)));
}
