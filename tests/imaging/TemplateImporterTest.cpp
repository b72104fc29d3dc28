/*
 * Runs the importer's static functions on small made-up images and masks and compares the results
 * exactly. The tests follow the path of a design: analysis finds windows by transparency or key
 * colour, makeTemplate turns them into slots and an overlay, and cutWindows opens slots in solid
 * art. Images are built and read back as premultiplied RGBA, so the expected bytes are stored
 * bytes and not displayed colours. Tables of cases drive much of it, and no state passes from one
 * test to the next.
 */
#include "imaging/TemplateImporter.h"

#include <gtest/gtest.h>

#include <QRect>

#include <array>
#include <limits>
#include <vector>

using namespace Qt::StringLiterals;

using Omberly::SlotShape;
using Omberly::Template;
using Snapwell::TemplateImporter;
using KeyColor = TemplateImporter::KeyColor;
using Mode = TemplateImporter::Mode;
using Rect = TemplateImporter::Rect;
using Rgba = std::array<uchar, 4>;

namespace {

constexpr Rgba kWhite{255, 255, 255, 255};
constexpr Rgba kClear{0, 0, 0, 0};
constexpr Rgba kGreen{0, 255, 0, 255};
constexpr Rgba kMagenta{255, 0, 255, 255};
constexpr Rgba kPaint{200, 100, 50, 255};

// Premultiplied RGBA bytes exactly as given, so the tests control every stored value.
QImage image(int width, int height, Rgba fill) {
    // This format keeps its bytes in the order red, green, blue, alpha on any machine, so an Rgba
    // can be copied straight into a row.
    QImage out(width, height, QImage::Format_RGBA8888_Premultiplied);
    for (int y = 0; y < height; ++y) {
        uchar* row = out.scanLine(y);
        for (int x = 0; x < width; ++x) {
            std::copy(fill.begin(), fill.end(), row + 4 * x);
        }
    }
    return out;
}

// Nothing is clipped, so the area must lie inside the target. QRect's bottom and right are the
// last pixels inside it, hence the inclusive loops: QRect(0, 0, 1, 1) paints exactly one pixel.
void paint(QImage& target, const QRect& area, Rgba colour) {
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            std::copy(colour.begin(), colour.end(), target.scanLine(y) + 4 * x);
        }
    }
}

// Converts first, so a result in another format is also compared by its premultiplied bytes. At
// alpha 95, for example, a colour byte is 95 at most.
Rgba rgbaAt(const QImage& source, int x, int y) {
    const QImage converted = source.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
    const uchar* p = converted.constScanLine(y) + 4 * x;
    return {p[0], p[1], p[2], p[3]};
}

struct Mask {
    qint64 width;
    qint64 height;
    // Sized from width and height, which must stay declared above it, because members are
    // initialised in the order of their declaration.
    std::vector<quint8> bits = std::vector<quint8>(static_cast<size_t>(width * height), 0);

    void set(qint64 x, qint64 y, quint8 value) { bits[static_cast<size_t>(y * width + x)] = value; }
    Mask& fill(const QRect& area, quint8 value = 1) {
        for (int y = area.top(); y <= area.bottom(); ++y) {
            for (int x = area.left(); x <= area.right(); ++x) {
                set(x, y, value);
            }
        }
        return *this;
    }
    // Set pixels touch only at their corners, and a 2 × 2 block holds exactly two of them, which
    // is just enough for the block to count as filled.
    Mask& checker(const QRect& area) {
        for (int y = area.top(); y <= area.bottom(); ++y) {
            for (int x = area.left(); x <= area.right(); ++x) {
                set(x, y, (x + y) % 2 == 0 ? 1 : 0);
            }
        }
        return *this;
    }
};

} // namespace

TEST(TemplateImporter, KeyColourTestUnpremultipliesAndNeedsNearlyOpaquePixels) {
    // The pairs sit close to the limits. Alpha 200 is enough and 199 is not, although both pixels
    // read as full green once unpremultiplied. Green needs 190 with red no higher than 70; magenta
    // needs red and blue at 190 with green no higher than 70.
    const struct {
        Rgba pixel;
        KeyColor key;
        bool keyed;
    } cases[] = {
        {{40, 200, 40, 220}, KeyColor::green, true}, // reads as (46, 231, 46)
        {{0, 150, 0, 150}, KeyColor::green, false},  // bright green, but alpha 150
        {{0, 200, 0, 200}, KeyColor::green, true},
        {{0, 199, 0, 199}, KeyColor::green, false},
        {{70, 190, 70, 255}, KeyColor::green, true},
        {{71, 190, 70, 255}, KeyColor::green, false},
        {{70, 189, 70, 255}, KeyColor::green, false},
        {kMagenta, KeyColor::green, false},
        {kMagenta, KeyColor::magenta, true},
        {{190, 70, 190, 255}, KeyColor::magenta, true},
        {{190, 71, 190, 255}, KeyColor::magenta, false},
        {kGreen, KeyColor::magenta, false},
    };
    for (const auto& c : cases) {
        // A single pixel has no neighbours, so despilling can't touch it: the result is either
        // fully cleared or byte for byte what went in.
        const std::optional<QImage> keyed = TemplateImporter::keyOut(image(1, 1, c.pixel), c.key);
        ASSERT_TRUE(keyed);
        EXPECT_EQ(rgbaAt(*keyed, 0, 0), c.keyed ? kClear : c.pixel)
            << int(c.pixel[0]) << "," << int(c.pixel[1]) << "," << int(c.pixel[2]) << "," << int(c.pixel[3]);
    }
}

TEST(TemplateImporter, KeyingClearsTheKeyAndDespillsATwoPixelFringe) {
    // The spill of a green fringe is green minus the larger of red and blue; for magenta it is the
    // smaller of red and blue minus green. It comes off the key's channels once and off the alpha
    // twice. For (100, 180, 90) the spill is 80, so alpha becomes 255 − 160 = 95, and (100, 100,
    // 90) times 95 ÷ 255, rounded down, gives (37, 37, 33).
    const struct {
        KeyColor key;
        Rgba fringe;
        Rgba despilled;
    } cases[] = {
        {KeyColor::green, {100, 180, 90, 255}, {37, 37, 33, 95}},
        {KeyColor::magenta, {200, 90, 180, 255}, {32, 26, 26, 75}},
        {KeyColor::green, {50, 90, 45, 128}, {18, 18, 16, 48}},        // reads as (99, 179, 89)
        {KeyColor::green, {100, 240, 100, 255}, kClear},               // an excess of 128 or more clears it
        {KeyColor::green, {120, 120, 120, 255}, {120, 120, 120, 255}}, // no spill, nothing to remove
        {KeyColor::green, kClear, kClear},
    };
    for (const auto& c : cases) {
        // The key pixel in the corner; the ring at distance 1 and 2 (diagonals included) is fringe.
        QImage design = image(5, 5, c.fringe);
        paint(design, QRect(0, 0, 1, 1), c.key == KeyColor::green ? kGreen : kMagenta);
        const std::optional<QImage> keyed = TemplateImporter::keyOut(design, c.key);
        ASSERT_TRUE(keyed);
        for (int y = 0; y < 5; ++y) {
            for (int x = 0; x < 5; ++x) {
                // The larger of the two offsets counts a diagonal step as one, so (2, 2) is still
                // fringe, while (3, 0) is beyond it and must keep its spilled colour.
                const int distance = std::max(x, y);
                const Rgba expected = distance == 0 ? kClear : distance <= 2 ? c.despilled : c.fringe;
                EXPECT_EQ(rgbaAt(*keyed, x, y), expected) << x << "," << y;
            }
        }
    }
}

TEST(TemplateImporter, AnalysisPrefersHolesThenGreenThenMagenta) {
    using Area = std::pair<QRect, Rgba>;
    const QRect left(20, 30, 60, 40);
    const QRect right(120, 120, 50, 50);
    // The first kind that yields a window decides the mode, and areas of the other kinds are left
    // out instead of being added. In the specks case the hole is 25 of 36000 pixels, too few for a
    // window, so green gets its turn. Alpha 100 is neither a hole nor a key colour.
    const struct {
        const char* name;
        QList<Area> areas;
        Mode mode;
        QList<Rect> windows;
    } cases[] = {
        {"opaque", {}, Mode::none(), {}},
        {"holes and green", {{left, kClear}, {right, kGreen}}, Mode::transparent(), {{20, 30, 60, 40}}},
        {"green", {{left, kGreen}}, Mode::chromaKey(KeyColor::green), {{20, 30, 60, 40}}},
        {"green and magenta",
         {{left, kGreen}, {right, kMagenta}},
         Mode::chromaKey(KeyColor::green),
         {{20, 30, 60, 40}}},
        {"magenta", {{right, kMagenta}}, Mode::chromaKey(KeyColor::magenta), {{120, 120, 50, 50}}},
        // Holes too small for a window give way to the green areas.
        {"specks and green",
         {{QRect(0, 0, 5, 5), kClear}, {left, kGreen}},
         Mode::chromaKey(KeyColor::green),
         {{20, 30, 60, 40}}},
        {"half transparent", {{left, {0, 0, 0, 100}}}, Mode::none(), {}},
        // Found top first, but read left to right within the row.
        {"one row",
         {{QRect(120, 20, 60, 60), kClear}, {QRect(20, 30, 60, 60), kClear}},
         Mode::transparent(),
         {{20, 30, 60, 60}, {120, 20, 60, 60}}},
    };
    for (const auto& c : cases) {
        QImage design = image(200, 180, kWhite);
        for (const auto& [area, colour] : c.areas) {
            paint(design, area, colour);
        }
        EXPECT_EQ(TemplateImporter::analyze(design),
                  (TemplateImporter::Analysis{c.mode, c.windows, 200, 180}))
            << c.name;
    }
    EXPECT_EQ(TemplateImporter::analyze(QImage()), TemplateImporter::Analysis{});
}

TEST(TemplateImporter, WindowsNeedEnoughBlocksFilledEnough) {
    // A box must cover 1.5 % of the blocks, here 3750 of 250000: 61 × 61 = 3721 fails and 62 × 62
    // = 3844 passes. Its area must also be filled well enough: the ring with the 200-pixel hole
    // has 50000 of 90000 pixels and fails, the one with the 100-pixel hole has 80000 and passes,
    // hole included. A side of 800 still gives 1-pixel blocks, 801 gives 2-pixel ones and 2000
    // gives 3-pixel ones.
    const struct {
        const char* name;
        Mask mask;
        QList<Rect> windows;
    } cases[] = {
        // 1000 × 1000 has 2-pixel blocks: 500 × 500 of them, so a window's box needs 3750.
        {"61 × 61 blocks", Mask{1000, 1000}.fill(QRect(200, 200, 122, 122)), {}},
        {"62 × 62 blocks", Mask{1000, 1000}.fill(QRect(200, 200, 124, 124)), {{200, 200, 124, 124}}},
        {"refined to pixels", Mask{1000, 1000}.fill(QRect(101, 203, 301, 157)), {{101, 203, 301, 157}}},
        {"ring filling 56 %",
         Mask{1000, 1000}.fill(QRect(100, 100, 300, 300)).fill(QRect(150, 150, 200, 200), 0),
         {}},
        {"ring filling 89 %",
         Mask{1000, 1000}.fill(QRect(100, 100, 300, 300)).fill(QRect(200, 200, 100, 100), 0),
         {{100, 100, 300, 300}}},
        // A checkerboard half-fills every 2 × 2 block but never joins up pixel by pixel.
        {"checkerboard, 1-pixel blocks", Mask{800, 800}.checker(QRect(100, 100, 200, 200)), {}},
        {"checkerboard, 2-pixel blocks",
         Mask{801, 801}.checker(QRect(100, 100, 200, 200)),
         {{100, 100, 200, 200}}},
        {"edge blocks", Mask{801, 801}.fill(QRect(700, 700, 101, 101)), {{700, 700, 101, 101}}},
        // 3-pixel blocks: the first column and row of blocks is only a third set, so off; the search
        // around the blocks still finds those pixels.
        {"blocks less than half set",
         Mask{2000, 2000}.fill(QRect(302, 302, 400, 400)),
         {{302, 302, 400, 400}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TemplateImporter::findWindows(c.mask.bits, c.mask.width, c.mask.height), c.windows)
            << c.name;
    }
    const Mask whole = Mask{100, 100}.fill(QRect(0, 0, 100, 100));
    EXPECT_EQ(TemplateImporter::findWindows(whole.bits, 100, 100), (QList<Rect>{{0, 0, 100, 100}}));
    EXPECT_TRUE(TemplateImporter::findWindows(whole.bits, 100, 101).isEmpty()); // mask too short
    EXPECT_TRUE(TemplateImporter::findWindows({}, 0, 0).isEmpty());
}

TEST(TemplateImporter, ReadingOrderGroupsRowsByTheirOpeningRectangle) {
    // The vertical centres decide the rows: a is at 50 and b at 90, 40 apart and so within half a
    // height, which puts them in one row; c at 250 starts the next.
    const Rect a{0, 0, 100, 100};
    const Rect b{200, 40, 100, 100};
    const Rect c{0, 200, 100, 100};
    const Rect wide{300, 0, 100, 100};
    const Rect joins{0, 50, 100, 100}; // centre 100: exactly half a height below the opener
    const Rect opens{0, 51, 100, 100};
    const struct {
        QList<Rect> input;
        QList<Rect> expected;
    } cases[] = {
        {{a, b, c}, {a, b, c}},         {{c, b, a}, {a, b, c}},         {{b, c, a}, {a, b, c}},
        {{wide, joins}, {joins, wide}}, {{opens, wide}, {wide, opens}}, {{}, {}},
    };
    for (const auto& test : cases) {
        EXPECT_EQ(TemplateImporter::readingOrder(test.input), test.expected);
    }
}

TEST(TemplateImporter, MakeTemplateGrowsWindowsIntoSlotsOnAPageOfAtMost3600) {
    // A window is scaled to the page and then grown by 2 pixels on each side: at half size, (100,
    // 100, 400, 400) becomes (50, 50, 200, 200) and then (48, 48, 204, 204). What sticks out of
    // the page is clipped. Without a usable window, one default area takes 90 % of the page behind
    // margins of 5 %, rounded down, so 1001 gives 50 and 900.
    const struct {
        const char* name;
        QSize design;
        QList<Rect> windows;
        Template::Size page;
        QList<Template::Slot> photos;
        QString description;
    } cases[] = {
        {"no window",
         {1001, 1001},
         {},
         {1001, 1001},
         {{50, 50, 900, 900}},
         u"Imported design (adjust the photo area)"_s},
        {"scaled",
         {7200, 4800},
         {{100, 100, 400, 400}},
         {3600, 2400},
         {{48, 48, 204, 204}},
         u"Imported design"_s},
        {"clipped at the edges",
         {200, 100},
         {{0, 0, 50, 50}, {150, 60, 50, 40}},
         {200, 100},
         {{0, 0, 52, 52}, {148, 58, 52, 42}},
         u"Imported design"_s},
        // An analysis of some other image: nothing of it lies on this page.
        {"window off the page",
         {200, 100},
         {{500, 500, 50, 50}},
         {200, 100},
         {{10, 5, 180, 90}},
         u"Imported design (adjust the photo area)"_s},
    };
    for (const auto& c : cases) {
        QImage design(c.design, QImage::Format_Grayscale8);
        design.fill(255);
        // The analysis is written by hand, so the windows come from the table and not from the
        // plain white design.
        const TemplateImporter::Analysis analysis{Mode::transparent(), c.windows, c.design.width(),
                                                  c.design.height()};
        const std::optional<TemplateImporter::Result> result =
            TemplateImporter::makeTemplate(QStringLiteral("Gala"), design, analysis);
        ASSERT_TRUE(result) << c.name;
        EXPECT_EQ(result->layout.page, c.page) << c.name;
        EXPECT_EQ(result->layout.photos, c.photos) << c.name;
        EXPECT_EQ(result->layout.description, c.description) << c.name;
        EXPECT_EQ(result->overlay.size(), QSize(int(c.page.width), int(c.page.height))) << c.name;
        EXPECT_EQ(result->layout.name, QStringLiteral("Gala"));
        EXPECT_FALSE(result->layout.background || result->layout.foreground || result->layout.design);
    }
    EXPECT_FALSE(TemplateImporter::makeTemplate(QStringLiteral("Gala"), QImage(), {}));
}

TEST(TemplateImporter, ADesignGivesAtMostTheAreasALayoutMayHave) {
    // Six rows of six holes: the first thirty in reading order become areas.
    TemplateImporter::Analysis analysis;
    analysis.mode = Mode::transparent();
    analysis.imageWidth = 1800;
    analysis.imageHeight = 1800;
    for (int row = 0; row < 6; ++row) {
        for (int column = 0; column < 6; ++column) {
            analysis.windows.append({column * 300 + 30, row * 300 + 30, 240, 240});
        }
    }
    const std::optional<TemplateImporter::Result> result =
        TemplateImporter::makeTemplate(u"Grid"_s, image(1800, 1800, kPaint), analysis);
    ASSERT_TRUE(result);
    // Has to hold before the last slot is checked: the thirtieth area is the sixth hole of the
    // fifth row, at x = 5 × 300 + 30 − 2 = 1528 and y = 4 × 300 + 30 − 2 = 1228.
    ASSERT_EQ(result->layout.photos.size(), Template::maxPhotos);
    EXPECT_EQ(result->layout.photos.first(), Template::Slot(28, 28, 244, 244));
    EXPECT_EQ(result->layout.photos.last(), Template::Slot(1528, 1228, 244, 244));
}

TEST(TemplateImporter, PortraitStripsOfAboutOneToThreePrintTwicePerSheet) {
    // The limit lies between 383 and 384 wide for 1000 high. A landscape image of the same
    // proportions is no strip, and neither is a size of zero.
    const struct {
        qint64 width;
        qint64 height;
        bool strip;
    } cases[] = {
        {600, 1800, true}, {1200, 1800, false}, {1800, 600, false},
        {383, 1000, true}, {384, 1000, false},  {0, 0, false},
    };
    for (const auto& c : cases) {
        const std::map<QString, QString> expected{
            {u"PageSize"_s, c.strip ? u"w288h432-div2"_s : u"w288h432"_s}, {u"print-scaling"_s, u"fit"_s}};
        EXPECT_EQ(TemplateImporter::printSettings(c.width, c.height), expected) << c.width << "×" << c.height;
        if (c.width == 0) {
            continue;
        }
        QImage design(int(c.width), int(c.height), QImage::Format_Grayscale8);
        design.fill(255);
        const auto result =
            TemplateImporter::makeTemplate(u"Strip"_s, design, TemplateImporter::analyze(design));
        ASSERT_TRUE(result);
        EXPECT_EQ(result->layout.printParams, expected);
        EXPECT_EQ(result->layout.duplicateHorizontal, c.strip);
        EXPECT_FALSE(result->layout.duplicateVertical);
    }
}

TEST(TemplateImporter, OverlayIsKeyedOnlyForKeyedDesigns) {
    QImage keyed = image(200, 200, kWhite);
    paint(keyed, QRect(20, 20, 100, 100), kGreen);
    // The green square covers 1600 of 40000 pixels, enough for a window of its own, so it gets no
    // slot because holes win and not because of its size.
    QImage holes = image(200, 200, kWhite);
    paint(holes, QRect(20, 20, 100, 100), kClear);
    paint(holes, QRect(150, 150, 40, 40), kGreen);

    const struct {
        QImage design;
        QPoint point;
        Rgba expected;
    } cases[] = {
        {keyed, {50, 50}, kClear}, {keyed, {5, 5}, kWhite},     {holes, {50, 50}, kClear},
        {holes, {5, 5}, kWhite},   {holes, {160, 160}, kGreen}, // not the keyed mode: green stays
    };
    for (const auto& c : cases) {
        const auto result =
            TemplateImporter::makeTemplate(u"Frame"_s, c.design, TemplateImporter::analyze(c.design));
        ASSERT_TRUE(result);
        EXPECT_EQ(result->layout.photos, (QList<Template::Slot>{{18, 18, 104, 104}}));
        EXPECT_EQ(rgbaAt(result->overlay, c.point.x(), c.point.y()), c.expected);
        const QImage decoded = QImage::fromData(result->overlayPNG, "png");
        EXPECT_EQ(rgbaAt(decoded, c.point.x(), c.point.y()), c.expected);
    }
}

TEST(TemplateImporter, CutWindowsClearsEachSlotInsideATwoPixelInset) {
    // A 100 × 100 design for a 50 × 50 page: the slot (10, 10, 20, 20) is the box 20...59.
    const QImage design = image(100, 100, kPaint);
    const std::optional<TemplateImporter::Cut> cut = TemplateImporter::cutWindows(
        design, {50, 50}, {Template::Slot(10, 10, 20, 20), Template::Slot(200, 0, 10, 10)});
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->cut, 1);
    // The inset takes 2 design pixels from each side of the box, so columns and rows 22...57 are
    // cleared. The points lie on both sides of that edge.
    const struct {
        int x;
        int y;
        Rgba expected;
    } points[] = {
        {19, 19, kPaint}, {20, 20, kPaint}, {21, 40, kPaint}, {22, 22, kClear},
        {57, 57, kClear}, {58, 40, kPaint}, {40, 59, kPaint}, {60, 60, kPaint},
    };
    for (const auto& p : points) {
        EXPECT_EQ(rgbaAt(cut->image, p.x, p.y), p.expected) << p.x << "," << p.y;
    }

    // Eight pixels wide: no inset, the whole box goes.
    const auto narrow = TemplateImporter::cutWindows(design, {100, 100}, {Template::Slot(10, 10, 8, 30)});
    ASSERT_TRUE(narrow);
    EXPECT_EQ(narrow->cut, 1);
    EXPECT_EQ(rgbaAt(narrow->image, 10, 10), kClear);
    EXPECT_EQ(rgbaAt(narrow->image, 17, 39), kClear);
    EXPECT_EQ(rgbaAt(narrow->image, 18, 10), kPaint);
    EXPECT_EQ(rgbaAt(narrow->image, 10, 40), kPaint);
}

TEST(TemplateImporter, CutWindowsSkipsOpenEmptyAndOffPageSlots) {
    // Added plainly, huge ÷ 2 + huge would overflow qint64, so the right edge of such a slot needs
    // care. The last case starts far outside the page and has to be clipped to it.
    constexpr qint64 huge = std::numeric_limits<qint64>::max();
    const struct {
        const char* name;
        int openRows;
        // Pixels cleared in the row after the full ones: 4 rows and 9 pixels make 49 of 100, one
        // short of the half at which a slot counts as open.
        int openExtra;
        Template::Slot slot;
        qint64 cut;
    } cases[] = {
        // The slot's box is the top-left 10 × 10 pixels; its first pixels are already open.
        {"half open", 5, 0, Template::Slot(0, 0, 10, 10), 0},
        {"just under half open", 4, 9, Template::Slot(0, 0, 10, 10), 1},
        {"all open", 10, 0, Template::Slot(0, 0, 10, 10), 0},
        {"off the page", 0, 0, Template::Slot(40, 40, 10, 10), 0},
        {"empty", 0, 0, Template::Slot(5, 5, 0, 10), 0},
        {"negative", 0, 0, Template::Slot(5, 5, -5, 10), 0},
        {"huge", 0, 0, Template::Slot(huge / 2, -huge / 2, huge, huge), 0},
        {"covering the page and more", 0, 0, Template::Slot(-huge / 2, -huge / 2, huge, huge), 1},
    };
    for (const auto& c : cases) {
        QImage design = image(40, 40, kPaint);
        if (c.openRows > 0) {
            paint(design, QRect(0, 0, 10, c.openRows), kClear);
        }
        if (c.openExtra > 0) {
            paint(design, QRect(0, c.openRows, c.openExtra, 1), kClear);
        }
        const auto result = TemplateImporter::cutWindows(design, {40, 40}, {c.slot});
        ASSERT_TRUE(result) << c.name;
        EXPECT_EQ(result->cut, c.cut) << c.name;
        if (c.cut == 0) {
            EXPECT_EQ(result->image.convertToFormat(design.format()), design) << c.name;
        }
    }
    EXPECT_FALSE(TemplateImporter::cutWindows(QImage(), {40, 40}, {Template::Slot(0, 0, 10, 10)}));
}

TEST(TemplateImporter, APlacedSlotIsCutWhereverSolidArtLiesUnderIt) {
    using Rule = TemplateImporter::CutRule;
    // The slot's box is the top-left 10 × 10 pixels; its top `openRows` rows are open already.
    const struct {
        const char* name;
        // The inset window is rows 2...7. With 7 rows open, row 7 is still solid and a placed slot
        // is cut; with 8 open, the solid rows 8 and 9 lie in the inset and don't count.
        int openRows;
        // asFound leaves a slot alone when half of its whole box is open; placed accepts no solid
        // row inside the inset window.
        Rule rule;
        qint64 cut;
    } cases[] = {
        {"half open, as found", 5, Rule::asFound, 0},
        {"half open, placed", 5, Rule::placed, 1},
        {"open but for the inset's edge, placed", 8, Rule::placed, 0},
        {"one solid row in the window, placed", 7, Rule::placed, 1},
        {"all solid, placed", 0, Rule::placed, 1},
    };
    for (const auto& c : cases) {
        QImage design = image(40, 40, kPaint);
        if (c.openRows > 0) {
            paint(design, QRect(0, 0, 10, c.openRows), kClear);
        }
        const Template::Slot slot(0, 0, 10, 10);
        const auto result = TemplateImporter::cutWindows(design, {40, 40}, {slot}, {c.rule});
        ASSERT_TRUE(result) << c.name;
        EXPECT_EQ(result->cut, c.cut) << c.name;
        // A cut opens the whole window (inside the 2-pixel inset), and then the window counts as open.
        EXPECT_EQ(rgbaAt(result->image, 5, 6), c.cut == 1 || c.openRows > 6 ? kClear : kPaint) << c.name;
        // Left alone is not the same as open: the half-open slot isn't cut under asFound, yet
        // windowOpen answers no for it.
        EXPECT_EQ(TemplateImporter::windowOpen(result->image, {40, 40}, slot), c.cut == 1 || c.openRows >= 8)
            << c.name;
    }
}

TEST(TemplateImporter, CutWindowsFadesShapedSlotsAtTheirEdge) {
    const QImage design = image(100, 100, kPaint);
    const auto result = TemplateImporter::cutWindows(design, {100, 100},
                                                     {Template::Slot(0, 0, 100, 100, SlotShape::ellipse())});
    ASSERT_TRUE(result);
    EXPECT_EQ(result->cut, 1);
    EXPECT_EQ(rgbaAt(result->image, 50, 50), kClear);
    EXPECT_EQ(rgbaAt(result->image, 0, 0), kPaint);
    EXPECT_EQ(rgbaAt(result->image, 99, 99), kPaint);
    // Inside the 2-pixel inset nothing is cut, even on the ellipse's outline.
    EXPECT_EQ(rgbaAt(result->image, 1, 50), kPaint);
    // Counts the pixels that are neither solid nor clear. A hard edge would leave none, and the
    // colour check in the loop would then compare nothing.
    qint64 partial = 0;
    for (int y = 0; y < 100; ++y) {
        for (int x = 0; x < 100; ++x) {
            const Rgba p = rgbaAt(result->image, x, y);
            if (p[3] == 0 || p[3] == 255) {
                continue;
            }
            ++partial;
            // Every byte scaled by the same (255 − v) ÷ 255: premultiplied colour stays consistent.
            for (int k = 0; k < 3; ++k) {
                // Integer division rounds down: at alpha 128, 200 × 128 ÷ 255 is 100. The plain
                // product is enough because the paint was fully opaque before.
                EXPECT_EQ(p[k], kPaint[k] * p[3] / 255) << x << "," << y;
            }
        }
    }
    EXPECT_GT(partial, 50);
}

TEST(TemplateImporter, PixelsAreRgbaPremultipliedRowsTopToBottom) {
    // On a little-endian machine this format lies in memory as blue, green, red, alpha, so the
    // read has to reorder the channels.
    QImage source(3, 2, QImage::Format_ARGB32);
    source.fill(Qt::transparent);
    source.setPixel(2, 1, qRgba(10, 20, 30, 255));
    const std::optional<TemplateImporter::Pixels> pixels = TemplateImporter::Pixels::read(source);
    ASSERT_TRUE(pixels);
    EXPECT_EQ(pixels->width, 3);
    EXPECT_EQ(pixels->height, 2);
    const uchar* last = pixels->bytes() + (1 * 3 + 2) * 4;
    EXPECT_EQ((Rgba{last[0], last[1], last[2], last[3]}), (Rgba{10, 20, 30, 255}));
    EXPECT_EQ(pixels->bytes()[0 + 3], 0);
    EXPECT_FALSE(TemplateImporter::Pixels::read(QImage()));
}

TEST(TemplateImporter, PngEncodingRoundTrips) {
    QImage design = image(7, 5, kWhite);
    paint(design, QRect(1, 1, 3, 2), kClear);
    paint(design, QRect(4, 3, 1, 1), kPaint);
    const std::optional<QByteArray> png = TemplateImporter::encodePNG(design);
    ASSERT_TRUE(png);
    EXPECT_TRUE(png->startsWith("\x89PNG"));
    // PNG stores colour that isn't premultiplied, hence the conversion back. Alpha is 0 or 255
    // throughout this image, and such pixels survive both steps exactly.
    const QImage decoded = QImage::fromData(*png, "png").convertToFormat(design.format());
    EXPECT_EQ(decoded, design);
    EXPECT_FALSE(TemplateImporter::encodePNG(QImage()));
}
