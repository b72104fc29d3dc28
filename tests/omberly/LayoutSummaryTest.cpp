/*
 * Checks how a layout summary is built from a template, what it derives from its slots, and how it
 * converts to and from JSON. Two helpers supply a minimal summary and a complete JSON object, so a
 * test varies just the part it is about. The decoding tests damage one member of that complete
 * object at a time, which ties a thrown error to that member.
 */
#include "Omberly/LayoutSummary.h"
#include "Omberly/BoothJSON.h"
#include "Omberly/Template.h"

#include <gtest/gtest.h>

using namespace Omberly;

namespace {

// Id, name and page size stay fixed, so a difference between two results can come only from the
// slots or the kind.
LayoutSummary summaryWith(QList<SlotRect> rects, CaptureMode kind = CaptureMode::photo) {
    return {QStringLiteral("id"), QStringLiteral("name"), {}, 100, 100, std::move(rects), kind};
}

// Parses a new object on each call, so a test can remove or replace members without affecting the
// next round.
QJsonObject exampleJSON() {
    return JSONDecoder::parse(R"({"id": "strip", "name": "Strip", "description": "Three shots",
        "pageWidth": 600, "pageHeight": 1800,
        "slots": [{"x": 0, "y": 0, "width": 600, "height": 600, "shape": {"kind": "ellipse"}}],
        "kind": "photo"})")
        .toObject();
}

LayoutSummary decode(const QJsonObject& object) {
    return JSONCoder<LayoutSummary>::decode(JSONValue(object));
}

} // namespace

TEST(LayoutSummary, MadeFromATemplate) {
    Template layout = Template::makeNew(QStringLiteral("Party"));
    layout.description = QStringLiteral("Big and bold");
    layout.page = {1200, 1800};
    layout.photos = {Template::Slot(1, 2, 3, 4), Template::Slot(5, 6, 7, 8, SlotShape::heart()),
                     Template::Slot(9, 10, 11, 12, SlotShape::rounded(0.2))};
    const LayoutSummary summary(QStringLiteral("party-2"), layout);
    const LayoutSummary expected(QStringLiteral("party-2"), QStringLiteral("Party"),
                                 QStringLiteral("Big and bold"), 1200, 1800,
                                 {SlotRect(1, 2, 3, 4), SlotRect(5, 6, 7, 8, SlotShape::heart()),
                                  SlotRect(9, 10, 11, 12, SlotShape::rounded(0.2))},
                                 CaptureMode::photo);
    EXPECT_EQ(summary, expected);
    // The first slot was given no outline, so its shape must arrive absent and not as a stored
    // rectangle.
    EXPECT_FALSE(summary.slotRects.first().shape.has_value());
}

TEST(LayoutSummary, AspectRatioOfTheFirstSlot) {
    // The ratio is the first slot's width over its height: 300 by 200 gives 1.5, and the 100 by
    // 400 slot after it plays no part. With no slots, or with a height of 0, the answer is 1
    // instead of a division by zero.
    const struct {
        QList<SlotRect> rects;
        double ratio;
    } cases[] = {
        {{}, 1},
        {{SlotRect(0, 0, 300, 200), SlotRect(0, 0, 100, 400)}, 1.5},
        {{SlotRect(0, 0, 300, 0)}, 1},
        {{SlotRect(0, 0, 600, 1800)}, 1.0 / 3},
    };
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(summaryWith(c.rects).aspectRatio(), c.ratio);
    }
}

TEST(LayoutSummary, PhotoCountIsTheNumberOfSlotsWhateverTheKind) {
    const QList<SlotRect> three{SlotRect(0, 0, 1, 1), SlotRect(1, 0, 1, 1), SlotRect(2, 0, 1, 1)};
    for (CaptureMode kind : allCases<CaptureMode>()) {
        EXPECT_EQ(summaryWith(three, kind).photoCount(), 3);
    }
}

TEST(LayoutSummary, JSONForm) {
    const LayoutSummary summary = decode(exampleJSON());
    EXPECT_EQ(summary,
              LayoutSummary(QStringLiteral("strip"), QStringLiteral("Strip"), QStringLiteral("Three shots"),
                            600, 1800, {SlotRect(0, 0, 600, 600, SlotShape::ellipse())}, CaptureMode::photo));
    EXPECT_EQ(JSONCoder<LayoutSummary>::encode(summary), exampleJSON());

    const LayoutSummary gif = summaryWith({}, CaptureMode::gif);
    // The keys come out in alphabetical order, and an empty description or slot list is written
    // out, not dropped.
    EXPECT_EQ(BoothJSON::compactEncoder().encode(gif),
              QByteArray(R"({"description":"","id":"id","kind":"gif","name":"name","pageHeight":100,)"
                         R"("pageWidth":100,"slots":[]})"));
}

TEST(LayoutSummary, EveryMemberIsRequired) {
    // The keys come from the example itself, so a member added there is tested here as well.
    for (const QString& key : exampleJSON().keys()) {
        QJsonObject object = exampleJSON();
        object.remove(key);
        EXPECT_THROW(decode(object), DecodingError) << key.toStdString();
    }
    // An unknown kind, a fraction where a whole number is needed, a slot that has only x, and a
    // null for required text.
    const struct {
        const char* key;
        QJsonValue value;
    } bad[] = {
        {"kind", QStringLiteral("video")},
        {"pageWidth", 600.5},
        {"slots", QJsonArray{QJsonObject{{QStringLiteral("x"), 0}}}},
        {"name", QJsonValue::Null},
    };
    for (const auto& b : bad) {
        QJsonObject object = exampleJSON();
        // Inserting under an existing key replaces its value, so the other members stay valid.
        object.insert(QString::fromLatin1(b.key), b.value);
        EXPECT_THROW(decode(object), DecodingError) << b.key;
    }
}
