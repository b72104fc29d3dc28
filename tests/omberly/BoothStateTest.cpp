/*
 * Checks how a booth state travels to JSON and back, which members may be missing, and what counts
 * as equal. sampleState builds a filled state, encoded turns a state into a JSON object that a
 * test can edit, and decodedState reads the edited object back through the decoder. Tests pass a
 * state along that path and compare the result, or expect a DecodingError.
 */
#include "Omberly/BoothState.h"
#include "Omberly/BoothJSON.h"
#include "Omberly/Template.h"

#include <gtest/gtest.h>

#include <QJsonDocument>

using namespace Omberly;

namespace {

BoothState sampleState() {
    BoothState s;
    s.screen = BoothScreen::review;
    s.event = Event(QStringLiteral("2026-06-14-party-k3x9"), QStringLiteral("Party"),
                    QDateTime::fromSecsSinceEpoch(1781400000, Qt::UTC), {QStringLiteral("strip")}, {}, {},
                    QDateTime::fromSecsSinceEpoch(1781300000, Qt::UTC));
    Template strip = Template::makeNew(QStringLiteral("Strip"));
    // The equality test edits layouts[0].slotRects[0], so the strip layout at index 0 needs at
    // least one slot.
    strip.photos.append(Template::Slot(10, 20, 300, 200, SlotShape::ellipse()));
    s.layouts = {LayoutSummary(QStringLiteral("strip"), strip),
                 LayoutSummary(QStringLiteral("gif"), QStringLiteral("GIF"), QString(), 800, 800, {},
                               CaptureMode::gif)};
    s.selectedLayout = 0;
    s.shotIndex = 1;
    s.shotsRequired = 2;
    s.countdownTotal = 3;
    s.canPrint = true;
    s.shareURL = QStringLiteral("http://192.168.1.2:8080/e/abc");
    s.reviewImageRevision = 4;
    s.printMode = PrintMode::automatic;
    s.printing = true;
    s.printCopies = 2;
    s.maxPrintCopies = 4;
    return s;
}

QJsonObject encoded(const BoothState& s) {
    return JSONCoder<BoothState>::encode(s).toObject();
}

BoothState decodedState(const QJsonObject& o) {
    // The decoder takes JSON text, so the object is serialised first; a DecodingError passes
    // through to the caller.
    return BoothJSON::decoder().decode<BoothState>(QJsonDocument(o).toJson());
}

} // namespace

TEST(BoothState, RoundTripsThroughBothEncoders) {
    const BoothState s = sampleState();
    for (const JSONEncoder& encoder : {BoothJSON::encoder(), BoothJSON::compactEncoder()}) {
        EXPECT_EQ(BoothJSON::decoder().decode<BoothState>(encoder.encode(s)), s);
    }
}

TEST(BoothState, OptionalMembersAreLeftOutWhenAbsent) {
    const QJsonObject o = encoded(BoothState{});
    for (const char* key :
         {"countdown", "shareURL", "errorMessage", "printLimitNote", "consentText", "optInText",
          "contactNote", "printError", "printing", "printMode", "reviewsAllShots"}) {
        EXPECT_FALSE(o.contains(QLatin1String(key))) << key;
    }
    // A new member that is written by default changes this count; one that is left out when absent
    // belongs in the list above.
    EXPECT_EQ(o.size(), 23);
    EXPECT_FALSE(decodedState(o).countdown.has_value());
}

TEST(BoothState, RequiredMembersHaveNoFallbackEvenWithADefault) {
    const QJsonObject full = encoded(sampleState());
    for (const char* key : {"captureMode", "recording", "screen", "event", "printCopies", "maxPrintCopies"}) {
        QJsonObject o = full;
        o.remove(QLatin1String(key));
        EXPECT_THROW(decodedState(o), DecodingError) << key;
    }
    // A missing key and an explicit null are both accepted for these three.
    for (const char* key : {"printing", "printMode", "reviewsAllShots"}) {
        QJsonObject o = full;
        o.remove(QLatin1String(key));
        EXPECT_NO_THROW(decodedState(o)) << key;
        o.insert(QLatin1String(key), QJsonValue::Null);
        EXPECT_NO_THROW(decodedState(o)) << key;
    }
    QJsonObject wrongScreen = full;
    // An unknown screen text fails the read instead of falling back to some default screen.
    wrongScreen.insert(QStringLiteral("screen"), QStringLiteral("Attract"));
    EXPECT_THROW(decodedState(wrongScreen), DecodingError);
    QJsonObject extra = full;
    extra.insert(QStringLiteral("futureField"), 1);
    EXPECT_EQ(decodedState(extra), sampleState());
}

TEST(BoothState, EveryFieldTakesPartInEquality) {
    BoothState a = sampleState();
    BoothState b = a;
    b.animationRevision += 1;
    EXPECT_NE(a, b);
    // Starting again from a leaves the nested slot width as the sole difference, so the comparison
    // has to reach into the layouts.
    b = a;
    b.layouts[0].slotRects[0].width += 1;
    EXPECT_NE(a, b);
}
