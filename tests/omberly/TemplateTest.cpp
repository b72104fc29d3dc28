/*
 * Checks how a Template, a page with photo slots and optional artwork, is created, read from JSON
 * and written back. Reading has two levels of strictness: page and photos must be readable or
 * decoding throws with the path of the bad member, while other members fall back to defaults one
 * by one. Equality ignores slot identifiers, which are made afresh on each read; the tests that
 * compare decoded templates depend on that.
 */
#include "Omberly/Template.h"
#include "Omberly/BoothJSON.h"

#include <gtest/gtest.h>

using namespace Omberly;

namespace {

Template read(const char* text) {
    return BoothJSON::decoder().decode<Template>(QByteArray(text));
}

QByteArray written(const Template& layout) {
    return BoothJSON::compactEncoder().encode(layout);
}

// Wraps one slot in the smallest template that can be read; the page size plays no part in the
// checks. The temporary byte array lives until the full expression ends, so the pointer stays
// valid while read() runs.
Template readWithSlot(const char* slot) {
    return read(QStringLiteral(R"({"page": {"width": 10, "height": 10}, "photos": [%1]})")
                    .arg(QString::fromUtf8(slot))
                    .toUtf8()
                    .constData());
}

} // namespace

TEST(Template, MakeNewIsABlankPageWithOneCentredSlot) {
    const Template blank = Template::makeNew(QStringLiteral("Party"));
    EXPECT_EQ(blank.id(), QStringLiteral("Party"));
    // The extra parentheses keep the comma inside the braces from splitting the macro arguments.
    EXPECT_EQ(blank.page, (Template::Size{1800, 1200}));
    ASSERT_EQ(blank.photos.size(), 1);
    // A margin of 5 % on each side: 1800 × 0.05 = 90 and 1200 × 0.05 = 60, leaving 1620 × 1080.
    EXPECT_EQ(blank.photos.first(), Template::Slot(90, 60, 1620, 1080));
    EXPECT_DOUBLE_EQ(blank.aspectRatio(), 1.5);
    // The whole text is compared, so this also pins what is left out: no artwork keys, no shape
    // for a rectangular slot and no slot identifier.
    EXPECT_EQ(written(blank).toStdString(),
              R"({"description":"","duplicate_horizontal":false,"duplicate_vertical":false,"name":"Party",)"
              R"("page":{"height":1200,"width":1800},"photos":[{"height":1080,"width":1620,"x":90,"y":60}],)"
              R"("print_params":{"PageSize":"w288h432","print-scaling":"fit"}})");
}

TEST(Template, ReadingFallsBackMemberByMember) {
    // The expected result when page and photos are the only usable members. The second case gives
    // the others wrong types, and its "Name" is ignored because keys are matched with their case.
    Template defaults;
    defaults.name = QStringLiteral("Layout");
    defaults.page = {600, 1800};

    Template full = defaults;
    full.name = QStringLiteral("Strip");
    full.description = QStringLiteral("Three in a row");
    full.photos = {Template::Slot(1, 2, 3, 4), Template::Slot(5, 6, 7, 8, SlotShape::heart())};
    full.background = QStringLiteral("bg.png");
    full.foreground = QStringLiteral("data:image/png;base64,AAAA");
    full.design = QStringLiteral("design.png");
    full.printParams = {{QStringLiteral("PageSize"), QStringLiteral("w288h432")}};
    full.duplicateHorizontal = true;
    full.duplicateVertical = true;

    // print_params falls back as a whole: one value that is not a string discards the map. Numbers
    // and strings do not count as booleans for the duplicate flags.
    const struct {
        const char* json;
        Template expected;
    } cases[] = {
        {R"({"page": {"width": 600, "height": 1800}, "photos": []})", defaults},
        {R"({"page": {"width": 600, "height": 1800}, "photos": [], "name": 42, "description": null,
             "background": 5, "foreground": null, "design": [], "print_params": null,
             "duplicate_horizontal": "yes", "duplicate_vertical": 1, "Name": "ignored"})",
         defaults},
        {R"({"page": {"width": 600, "height": 1800}, "photos": [], "print_params": ["a"]})", defaults},
        {R"({"page": {"width": 600, "height": 1800}, "photos": [], "print_params": {"a": 1}})", defaults},
        {R"({"page": {"width": 600, "height": 1800}, "name": "Strip", "description": "Three in a row",
             "photos": [{"x": 1, "y": 2, "width": 3, "height": 4},
                        {"x": 5, "y": 6, "width": 7, "height": 8, "shape": {"kind": "heart"}}],
             "background": "bg.png", "foreground": "data:image/png;base64,AAAA", "design": "design.png",
             "print_params": {"PageSize": "w288h432"}, "duplicate_horizontal": true, "duplicate_vertical": true,
             "extra": {}})",
         full},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(read(c.json), c.expected) << c.json;
    }
}

TEST(Template, SlotShapeIsOptionalAndNeverFailsTheSlot) {
    // A missing, null, mistyped or unknown shape gives a rectangle and leaves the four numbers of
    // the slot intact. A corner out of range is clamped as in SlotShape, 0.8 to 0.5.
    const struct {
        const char* slot;
        SlotShape shape;
    } cases[] = {
        {R"({"x": 1, "y": 2, "width": 3, "height": 4})", SlotShape::rectangle()},
        {R"({"x": 1, "y": 2, "width": 3, "height": 4, "shape": null})", SlotShape::rectangle()},
        {R"({"x": 1, "y": 2, "width": 3, "height": 4, "shape": 7})", SlotShape::rectangle()},
        {R"({"x": 1, "y": 2, "width": 3, "height": 4, "shape": {"kind": "oval"}})", SlotShape::rectangle()},
        {R"({"x": 1, "y": 2, "width": 3, "height": 4, "shape": {"kind": "rounded", "corner": 0.8}})",
         SlotShape::rounded(0.5)},
    };
    for (const auto& c : cases) {
        const Template layout = readWithSlot(c.slot);
        // Fatal, because first() needs a slot to exist.
        ASSERT_EQ(layout.photos.size(), 1);
        EXPECT_EQ(layout.photos.first(), Template::Slot(1, 2, 3, 4, c.shape)) << c.slot;
    }
}

TEST(Template, UnreadablePageOrPhotosFailTheTemplate) {
    // The path names the innermost member that failed, with array indexes from 0: a fractional x
    // in the second slot gives "photos[1].x". A top-level value of the wrong type has an empty
    // path.
    const struct {
        const char* json;
        const char* path;
    } cases[] = {
        {R"({"photos": []})", "page"},
        {R"({"page": null, "photos": []})", "page"},
        {R"({"page": {"width": 600}, "photos": []})", "page.height"},
        {R"({"page": {"width": 600, "height": "tall"}, "photos": []})", "page.height"},
        {R"({"page": {"width": 600, "height": 1800}})", "photos"},
        {R"({"page": {"width": 600, "height": 1800}, "photos": {}})", "photos"},
        {R"({"page": {"width": 600, "height": 1800},
             "photos": [{"x": 1, "y": 2, "width": 3, "height": 4}, {"x": 10.5, "y": 2, "width": 3, "height": 4}]})",
         "photos[1].x"},
        {R"({"page": {"width": 600, "height": 1800}, "photos": [{"x": 1, "y": 2, "width": 3}]})",
         "photos[0].height"},
        {R"([])", ""},
    };
    for (const auto& c : cases) {
        try {
            read(c.json);
            // Reached only if read() did not throw. An exception of another type escapes the
            // handler and fails the test as well.
            ADD_FAILURE() << "read " << c.json;
        } catch (const DecodingError& e) {
            EXPECT_EQ(e.path(), QString::fromLatin1(c.path)) << c.json;
        }
    }
}

TEST(Template, WritingLeavesOutAbsentArtAndRectangleShapes) {
    Template layout = Template::makeNew(QStringLiteral("Duo"));
    // rounded(0) looks like a rectangle but is a different kind, so its shape must still be
    // written or it would read back as a rectangle.
    layout.photos = {Template::Slot(0, 0, 10, 20), Template::Slot(10, 0, 10, 20, SlotShape::rounded(0))};
    layout.foreground = QStringLiteral("frame.png");
    layout.printParams.clear();

    const QJsonObject json = JSONCoder<Template>::encode(layout).toObject();
    EXPECT_FALSE(json.contains(QStringLiteral("background")));
    EXPECT_FALSE(json.contains(QStringLiteral("design")));
    EXPECT_EQ(json.value(QStringLiteral("foreground")), QStringLiteral("frame.png"));
    // Empty print parameters are written as an empty object, not left out like absent artwork. A
    // missing key would bring back the defaults on reading.
    EXPECT_EQ(json.value(QStringLiteral("print_params")), QJsonObject());
    const QJsonArray photos = json.value(QStringLiteral("photos")).toArray();
    EXPECT_FALSE(photos.at(0).toObject().contains(QStringLiteral("shape")));
    EXPECT_EQ(
        photos.at(1).toObject().value(QStringLiteral("shape")),
        (QJsonObject{{QStringLiteral("kind"), QStringLiteral("rounded")}, {QStringLiteral("corner"), 0}}));

    // Uses the other encoder, so the round trip does not depend on the compact layout.
    EXPECT_EQ(BoothJSON::decoder().decode<Template>(BoothJSON::encoder().encode(layout)), layout);
}

TEST(Template, AspectRatioOfTheFirstSlot) {
    // The first slot decides, so 300 / 200 gives 1.5 whatever the second holds. With no slot, or a
    // height of zero, there is nothing to divide by and the ratio is 1.
    const struct {
        QList<Template::Slot> photos;
        double ratio;
    } cases[] = {
        {{Template::Slot(0, 0, 600, 1800)}, 1.0 / 3},
        {{Template::Slot(0, 0, 300, 200), Template::Slot(0, 0, 100, 400)}, 1.5},
        {{}, 1},
        {{Template::Slot(0, 0, 300, 0)}, 1},
    };
    for (const auto& c : cases) {
        Template layout;
        layout.photos = c.photos;
        EXPECT_DOUBLE_EQ(layout.aspectRatio(), c.ratio);
    }
}

TEST(Template, SlotIdentifiersAreFreshOnEveryCreationAndRead) {
    const Template::Slot slot(1, 2, 3, 4);
    // A copy keeps the identifier, while constructing a slot from the same numbers makes a new
    // one.
    const Template::Slot copy = slot;
    EXPECT_EQ(copy.id, slot.id);
    EXPECT_FALSE(slot.id.isNull());
    EXPECT_NE(Template::Slot(1, 2, 3, 4).id, slot.id);

    const QByteArray file = written(Template::makeNew(QStringLiteral("Party")));
    EXPECT_FALSE(file.contains(slot.id.toString(QUuid::WithoutBraces).toLatin1()));
    const Template first = BoothJSON::decoder().decode<Template>(file);
    const Template second = BoothJSON::decoder().decode<Template>(file);
    // Both reads come from the same bytes and count as equal although their slot identifiers
    // differ, so an identifier cannot be used to find a slot again after reloading.
    EXPECT_EQ(first, second);
    EXPECT_NE(first.photos.first().id, second.photos.first().id);
}

TEST(Template, SlotBox) {
    // The box takes over position and size in the same order; the shape and identifier of the slot
    // are not part of it.
    EXPECT_EQ(Template::Slot(90, 60, 1620, 1080).box(), (ShapeBox{90, 60, 1620, 1080}));
}
