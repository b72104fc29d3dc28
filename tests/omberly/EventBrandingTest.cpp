/*
 * Checks that branding texts keep the difference between absent and empty through JSON, equality
 * and hashing. fullBranding sets each of the eight fields, so a round trip shows a field that is
 * lost on the way.
 */
#include "Omberly/EventBranding.h"
#include "Omberly/BoothJSON.h"

#include <gtest/gtest.h>

#include <QSet>

using namespace Omberly;

namespace {

EventBranding fullBranding() {
    return EventBranding{
        .title = QStringLiteral("Anna & Ben"),
        .subtitle = QStringLiteral("14 June"),
        .accentHex = QStringLiteral("#FF5A3C"),
        .backgroundHex = QStringLiteral("#101010"),
        .logoFile = QStringLiteral("logo.png"),
        .backdropFile = QStringLiteral("backdrop.jpg"),
        .startImageFile = QStringLiteral("start.jpg"),
        .startButtonText = QStringLiteral("Tap to start"),
    };
}

} // namespace

TEST(EventBranding, JSONWritesOnlyPresentFields) {
    EXPECT_EQ(BoothJSON::compactEncoder().encode(EventBranding{}), QByteArray("{}"));
    const EventBranding accentOnly{.accentHex = QStringLiteral("#FF5A3C")};
    EXPECT_EQ(BoothJSON::compactEncoder().encode(accentOnly), QByteArray(R"({"accentHex":"#FF5A3C"})"));
}

TEST(EventBranding, JSONRoundTripsEveryField) {
    const QByteArray json = BoothJSON::encoder().encode(fullBranding());
    // The count ties one JSON member to each field; a ninth field needs a value in fullBranding
    // and a 9 here.
    EXPECT_EQ(JSONDecoder::parse(json).toObject().size(), 8);
    EXPECT_EQ(BoothJSON::decoder().decode<EventBranding>(json), fullBranding());
}

TEST(EventBranding, JSONReadingTakesNullAsAbsentAndFailsOnNonStrings) {
    const auto read = [](const char* json) {
        return BoothJSON::decoder().decode<EventBranding>(QByteArray(json));
    };
    // Null reads as absent, while Title and other match no member name, so the value 3 causes no
    // type error.
    EXPECT_EQ(read(R"({"title": null, "Title": "x", "other": 3})"), EventBranding{});
    // An empty string is a present value: an absent subtitle would not equal QString().
    EXPECT_EQ(read(R"({"subtitle": ""})").subtitle, QString());
    for (const char* bad : {R"({"title": 5})", R"({"logoFile": ["a"]})", R"({"accentHex": true})", "[]"}) {
        EXPECT_THROW(read(bad), DecodingError) << bad;
    }
}

TEST(EventBranding, EqualityAndHashingTellAbsentFromEmpty) {
    const EventBranding absent;
    const EventBranding empty{.subtitle = QString()};
    EXPECT_NE(absent, empty);
    EXPECT_NE(qHash(absent), qHash(empty));
    EXPECT_EQ(qHash(fullBranding(), 7), qHash(fullBranding(), 7));
    // The two equal brandings collapse into one, leaving 2 of the 3 inserted.
    EXPECT_EQ((QSet<EventBranding>{fullBranding(), fullBranding(), absent}).size(), 2);
}
