/*
 * Checks how an event's own settings are laid over the booth's, and how those settings are stored
 * as JSON. boothDefaults supplies the ResolvedSettings that resolved() falls back on where the
 * event leaves a field unset. The JSON tests run the same optional fields through the encoders and
 * decoder, where unset fields are left out and wrong types raise a DecodingError.
 */
#include "Omberly/EventSettings.h"
#include "Omberly/BoothJSON.h"

#include <gtest/gtest.h>

#include <QHash>

using namespace Omberly;

namespace {

// The per-event print limit is left unset, so a test can show an event adding a limit that the
// booth lacks.
ResolvedSettings boothDefaults() {
    return ResolvedSettings{
        .countdown = 3,
        .copies = 1,
        .shareEnabled = true,
        .filtersEnabled = true,
        .printerName = QStringLiteral("Booth_Printer"),
        .publicGallery = false,
        .gifEnabled = true,
        .boomerangEnabled = false,
        .emailEnabled = true,
        .phoneCollectionEnabled = false,
        .printLimitPerSession = 5,
        .printLimitPerEvent = std::nullopt,
        .saveToPhotos = false,
        .autoGif = true,
        .printMode = PrintMode::automatic,
        .retakeEachPhoto = false,
        .skinSmoothing = SkinSmoothing::light,
        .cloudUpload = false,
        .driveUpload = true,
    };
}

EventSettings decodedEventSettings(const char* json) {
    return BoothJSON::decoder().decode<EventSettings>(QByteArray(json));
}

} // namespace

TEST(EventSettings, NoOverridesResolvesToTheDefaults) {
    EXPECT_EQ(EventSettings{}.resolved(boothDefaults()), boothDefaults());
}

// Each override differs from its value in boothDefaults, so an ignored one shows up; keep it that
// way when either list changes. A countdown of 0 and a false flag win too, since presence decides.
TEST(EventSettings, EveryOverrideWinsOverItsDefault) {
    EventSettings e;
    e.countdown = 0;
    e.copies = 25;
    e.shareEnabled = false;
    e.filtersEnabled = false;
    e.printerName = QStringLiteral("Other");
    e.publicGallery = true;
    e.gifEnabled = false;
    e.boomerangEnabled = true;
    e.emailEnabled = false;
    e.phoneCollectionEnabled = true;
    e.printLimitPerSession = 2;
    e.printLimitPerEvent = 100;
    e.saveToPhotos = true;
    e.autoGif = false;
    e.printMode = PrintMode::off;
    e.retakeEachPhoto = true;
    e.skinSmoothing = SkinSmoothing::strong;
    e.cloudUpload = true;
    e.driveUpload = false;
    const ResolvedSettings expected{
        .countdown = 0,
        .copies = 25,
        .shareEnabled = false,
        .filtersEnabled = false,
        .printerName = QStringLiteral("Other"),
        .publicGallery = true,
        .gifEnabled = false,
        .boomerangEnabled = true,
        .emailEnabled = false,
        .phoneCollectionEnabled = true,
        .printLimitPerSession = 2,
        .printLimitPerEvent = 100,
        .saveToPhotos = true,
        .autoGif = false,
        .printMode = PrintMode::off,
        .retakeEachPhoto = true,
        .skinSmoothing = SkinSmoothing::strong,
        .cloudUpload = true,
        .driveUpload = false,
    };
    EXPECT_EQ(e.resolved(boothDefaults()), expected);
}

// An event limit of 0 or -2 means no limit even where the booth has 5, whereas an absent one keeps
// the booth's 5. Both limits go through the same table.
TEST(EventSettings, PrintLimitsOfZeroOrLessLiftTheBoothLimit) {
    struct Case {
        std::optional<qint64> own;
        std::optional<qint64> booth;
        std::optional<qint64> expected;
    };
    const Case cases[] = {
        {0, 5, std::nullopt}, {-2, 5, std::nullopt}, {1, 5, 1},
        {7, std::nullopt, 7}, {std::nullopt, 5, 5},  {std::nullopt, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        EventSettings e;
        e.printLimitPerSession = c.own;
        e.printLimitPerEvent = c.own;
        ResolvedSettings d = boothDefaults();
        d.printLimitPerSession = c.booth;
        d.printLimitPerEvent = c.booth;
        const ResolvedSettings r = e.resolved(d);
        EXPECT_EQ(r.printLimitPerSession, c.expected) << c.own.value_or(-99) << " " << c.booth.value_or(-99);
        EXPECT_EQ(r.printLimitPerEvent, c.expected) << c.own.value_or(-99) << " " << c.booth.value_or(-99);
    }
}

TEST(EventSettings, EmptyPrinterNameIsAnOverride) {
    EventSettings e;
    // A present but empty name replaces Booth_Printer; falling back on emptiness would fail here.
    e.printerName = QString();
    EXPECT_EQ(e.resolved(boothDefaults()).printerName, QString());
    ResolvedSettings noPrinter = boothDefaults();
    // With no name on either side the result stays absent instead of turning into an empty string.
    noPrinter.printerName.reset();
    EXPECT_EQ(EventSettings{}.resolved(noPrinter).printerName, std::nullopt);
}

// Neither the texts nor the slideshow flag changes the result of resolved(), so two settings can
// differ and still resolve alike.
TEST(EventSettings, TextsAndSlideshowOnlyAffectEqualityNotResolution) {
    EventSettings a;
    EventSettings b;
    b.optInText = QStringLiteral("Keep me posted");
    EXPECT_NE(a, b);
    EXPECT_EQ(a.resolved(boothDefaults()), b.resolved(boothDefaults()));
    b.consentText = QStringLiteral("I agree");
    b.liveSlideshow = true;
    EXPECT_EQ(a.resolved(boothDefaults()), b.resolved(boothDefaults()));
}

TEST(EventSettings, EqualSettingsHashEqually) {
    EventSettings a;
    a.countdown = 5;
    a.printMode = PrintMode::off;
    // The fields are set in the opposite order to show that the hash depends on the values alone.
    EventSettings b;
    b.printMode = PrintMode::off;
    b.countdown = 5;
    EXPECT_EQ(qHash(a), qHash(b));
    EXPECT_EQ(qHash(a, 42), qHash(b, 42));
    QSet<EventSettings> set{a, b, EventSettings{}};
    // a and b are equal and collapse into one, which leaves 2 with the empty settings.
    EXPECT_EQ(set.size(), 2);
    EventSettings absentVersusZero;
    // A countdown of 0 is a real value and must not hash like an unset one.
    absentVersusZero.countdown = 0;
    EXPECT_NE(qHash(absentVersusZero), qHash(EventSettings{}));
}

TEST(EventSettings, JSONWritesOnlyPresentFields) {
    EXPECT_EQ(BoothJSON::compactEncoder().encode(EventSettings{}), QByteArray("{}"));
    EventSettings printOff;
    printOff.printMode = PrintMode::off;
    EXPECT_EQ(BoothJSON::compactEncoder().encode(printOff), QByteArray(R"({"printMode":"off"})"));
}

TEST(EventSettings, JSONRoundTripsEveryField) {
    EventSettings e;
    e.countdown = 4;
    e.copies = 2;
    e.shareEnabled = true;
    e.filtersEnabled = false;
    // An empty name, a limit of 0 and a negative limit are stored as they are; lifting the limit
    // happens in resolved(), not in JSON.
    e.printerName = QString();
    e.publicGallery = true;
    e.liveSlideshow = false;
    e.gifEnabled = true;
    e.boomerangEnabled = true;
    e.emailEnabled = false;
    e.phoneCollectionEnabled = true;
    e.printLimitPerSession = 0;
    e.printLimitPerEvent = -3;
    e.consentText = QStringLiteral("I agree to \"the terms\"");
    e.optInText = QStringLiteral("Écrivez-moi");
    e.saveToPhotos = true;
    e.autoGif = false;
    e.printMode = PrintMode::automatic;
    e.retakeEachPhoto = true;
    e.skinSmoothing = SkinSmoothing::strong;
    e.cloudUpload = false;
    e.driveUpload = true;
    const QByteArray pretty = BoothJSON::encoder().encode(e);
    EXPECT_EQ(BoothJSON::decoder().decode<EventSettings>(pretty), e);
    EXPECT_EQ(BoothJSON::decoder().decode<EventSettings>(BoothJSON::compactEncoder().encode(e)), e);
    // The 22 members are the 19 fields that resolved() handles plus consentText, optInText and
    // liveSlideshow; a new field needs a value above and a higher count.
    EXPECT_EQ(JSONDecoder::parse(pretty).toObject().size(), 22);
}

// A string that matches no known value reads as manual or off instead of failing, unlike
// CaptureMode. Matching is case-sensitive, so Automatic with a capital gives manual.
TEST(EventSettings, JSONReadsEnumerationsTolerantly) {
    struct Case {
        const char* json;
        PrintMode printMode;
        SkinSmoothing skinSmoothing;
    };
    const Case cases[] = {
        {R"({"printMode": "automatic", "skinSmoothing": "strong"})", PrintMode::automatic,
         SkinSmoothing::strong},
        {R"({"printMode": "Automatic", "skinSmoothing": "medium"})", PrintMode::manual, SkinSmoothing::off},
        {R"({"printMode": "sometimes", "skinSmoothing": "light"})", PrintMode::manual, SkinSmoothing::light},
    };
    for (const Case& c : cases) {
        const EventSettings e = decodedEventSettings(c.json);
        EXPECT_EQ(e.printMode, c.printMode) << c.json;
        EXPECT_EQ(e.skinSmoothing, c.skinSmoothing) << c.json;
    }
}

TEST(EventSettings, JSONReadingIsStrictAboutTypes) {
    // Nulls read as unset, and Countdown with a capital is an unknown name, so its 5 is dropped.
    const EventSettings withNulls =
        decodedEventSettings(R"({"countdown": null, "printMode": null, "Countdown": 5, "extra": [1]})");
    EXPECT_EQ(withNulls, EventSettings{});
    EXPECT_EQ(decodedEventSettings(R"({"countdown": 3})").countdown, 3);
    // The tolerance for unknown enumeration texts ends at strings: a printMode of 2 fails. A
    // countdown is not taken from text or a fraction, and 1 does not stand for true.
    for (const char* bad :
         {R"({"countdown": "5"})", R"({"countdown": 3.5})", R"({"printMode": 2})", R"({"shareEnabled": 1})",
          R"({"printerName": false})", R"([])", R"("settings")"}) {
        EXPECT_THROW(decodedEventSettings(bad), DecodingError) << bad;
    }
}
