/*
 * Checks a slot's rectangle and its optional shape: how they are stored, converted to and from a
 * template slot, and read and written as JSON. A plain rectangle is held as no shape whichever way
 * it comes in, so equal areas compare and encode alike. Reading is lenient about the shape but
 * strict about the four numbers.
 */
#include "Omberly/SlotRect.h"
#include "Omberly/BoothJSON.h"

#include <gtest/gtest.h>

using namespace Omberly;

namespace {

SlotRect read(const char* text) {
    return BoothJSON::decoder().decode<SlotRect>(QByteArray(text));
}

} // namespace

TEST(SlotRect, ARectangleIsHeldAsNoShape) {
    const SlotRect made(1, 2, 3, 4, SlotShape::rectangle());
    EXPECT_FALSE(made.shape.has_value());
    EXPECT_EQ(made, SlotRect(1, 2, 3, 4));
    EXPECT_EQ(BoothJSON::compactEncoder().encode(made), QByteArray(R"({"height":4,"width":3,"x":1,"y":2})"));
    EXPECT_EQ(SlotRect(Template::Slot(1, 2, 3, 4)), made);
    // A corner of 0 may look like a rectangle, but it stays a shape of its own: the kind decides,
    // not the appearance.
    EXPECT_NE(SlotRect(1, 2, 3, 4, SlotShape::rounded(0)), made);
}

TEST(SlotRect, OutlineAndBox) {
    // The outline turns the absent shape back into a rectangle, so a caller needs no case for it.
    EXPECT_EQ(SlotRect(1, 2, 3, 4).outline(), SlotShape::rectangle());
    EXPECT_EQ(SlotRect(1, 2, 3, 4, SlotShape::star()).outline(), SlotShape::star());
    EXPECT_EQ(SlotRect(1, 2, 3, 4).box(), (ShapeBox{1, 2, 3, 4}));
}

TEST(SlotRect, ConversionFromASlotKeepsTheShapeAsItIs) {
    // The corner stays at 0.8 in this direction, although the conversion to a slot limits it to
    // 0.5.
    const SlotRect rect(Template::Slot(10, 20, 30, 40, SlotShape::rounded(0.8)));
    EXPECT_EQ(rect, SlotRect(10, 20, 30, 40, SlotShape::rounded(0.8)));
}

TEST(SlotRect, ConversionToASlotSanitisesAndMakesAFreshIdentifier) {
    // A corner of 0.8 comes down to 0.5, and a path of two points, which encloses no area, becomes
    // a rectangle.
    const struct {
        const char* name;
        SlotRect rect;
        SlotShape shape;
    } cases[] = {
        {"no shape", SlotRect(1, 2, 3, 4), SlotShape::rectangle()},
        {"corner clamped", SlotRect(1, 2, 3, 4, SlotShape::rounded(0.8)), SlotShape::rounded(0.5)},
        {"degenerate path", SlotRect(1, 2, 3, 4, SlotShape::path({{0, 0}, {1, 1}}, true)),
         SlotShape::rectangle()},
        {"ellipse", SlotRect(1, 2, 3, 4, SlotShape::ellipse()), SlotShape::ellipse()},
    };
    for (const auto& c : cases) {
        // The converted slot has a new identifier, so this can hold only because slot equality
        // leaves the identifier out.
        EXPECT_EQ(Template::Slot(c.rect), Template::Slot(1, 2, 3, 4, c.shape)) << c.name;
    }
    const SlotRect rect(1, 2, 3, 4);
    // Converting the same rect twice must give two slots that can be told apart.
    const Template::Slot first(rect);
    const Template::Slot second(rect);
    EXPECT_FALSE(first.id.isNull());
    EXPECT_NE(first.id, second.id);
}

TEST(SlotRect, Reading) {
    // A shape that is null, of an unknown kind or not even an object reads as no shape, and the
    // rect is kept.
    const struct {
        const char* json;
        SlotRect expected;
    } cases[] = {
        {R"({"x": 1, "y": 2, "width": 3, "height": 4})", SlotRect(1, 2, 3, 4)},
        {R"({"x": 1, "y": 2, "width": 3, "height": 4, "shape": null})", SlotRect(1, 2, 3, 4)},
        {R"({"x": 1, "y": 2, "width": 3, "height": 4, "shape": {"kind": "blob"}})", SlotRect(1, 2, 3, 4)},
        {R"({"x": 1, "y": 2, "width": 3, "height": 4, "shape": "heart"})", SlotRect(1, 2, 3, 4)},
        {R"({"x": 1, "y": 2, "width": 3, "height": 4, "shape": {"kind": "rectangle"}})",
         SlotRect(1, 2, 3, 4)},
        {R"({"x": 1, "y": 2, "width": 3, "height": 4, "shape": {"kind": "rounded", "corner": 0.2}})",
         SlotRect(1, 2, 3, 4, SlotShape::rounded(0.2))},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(read(c.json), c.expected) << c.json;
    }
    // A missing height, a null, a number given as text and a fraction each make the whole rect
    // fail.
    for (const char* bad :
         {R"({"x": 1, "y": 2, "width": 3})", R"({"x": 1, "y": 2, "width": 3, "height": null})",
          R"({"x": "1", "y": 2, "width": 3, "height": 4})",
          R"({"x": 1.5, "y": 2, "width": 3, "height": 4})"}) {
        EXPECT_THROW(read(bad), DecodingError) << bad;
    }
}

TEST(SlotRect, WrittenRectsReadBackEqual) {
    // A negative x is kept as it is, since a slot may start outside the page.
    for (const SlotRect& rect : {SlotRect(-5, 0, 100, 50), SlotRect(0, 0, 10, 10, SlotShape::heart()),
                                 SlotRect(1, 1, 2, 2, SlotShape::path({{0, 0}, {1, 0}, {0.5, 1}}, false))}) {
        // The encoded bytes live until the end of this statement, so the pointer stays valid while
        // read copies them.
        EXPECT_EQ(read(BoothJSON::compactEncoder().encode(rect).constData()), rect);
    }
}
