/*
 * Checks the state the engine hands to the booth's guest screens, read either from a running
 * engine through boothState() or from a hand-filled EngineState through the static
 * AppState::snapshot(). In the first form the layouts and event settings are prepared before
 * makeEngine(), and a later edit of the event is followed by reloadActiveEvent() before the state
 * is read again. The second form reaches moments such as copies in the printer without a real
 * print. Several fields are optional, so the tests tell an absent value from a false one.
 */
#include "support/EngineFixture.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

using namespace EngineTest;
using Omberly::BoothIntent;
using Omberly::BoothScreen;
using Omberly::CaptureMode;
using Omberly::PrintMode;
using Snapwell::AppState;

namespace {

// The third layout puts the two modes at positions 3 and 4, after postcard (0), strip (1) and wide
// (2); the tests below rely on these numbers.
void threeLayoutsAndBothModes(EngineFixture& f) {
    f.addStandardLayouts();
    f.addLayout(u"wide"_s, {QRect(0, 0, 1800, 600), QRect(0, 600, 1800, 600)});
    f.editEvent([](Omberly::Event& event) {
        event.settings.gifEnabled = true;
        event.settings.boomerangEnabled = true;
        event.settings.countdown = 5;
        event.settings.filtersEnabled = true;
    });
}

} // namespace

TEST(AppStateSnapshot, ListsTheLayoutsThenTheModesAndNamesTheChoice) {
    EngineFixture f;
    threeLayoutsAndBothModes(f);
    AppState& engine = f.makeEngine();
    const auto idle = engine.boothState();
    QStringList ids;
    for (const auto& layout : idle.layouts) {
        ids << layout.id;
    }
    EXPECT_EQ(ids, (QStringList{u"postcard"_s, u"strip"_s, u"wide"_s, u"__gif"_s, u"__boomerang"_s}));
    EXPECT_EQ(idle.layouts[1].slotRects.size(), 4);
    EXPECT_EQ(idle.countdownTotal, 5);
    EXPECT_TRUE(idle.filtersEnabled);
    EXPECT_EQ(idle.event, engine.activeEvent());

    struct Case {
        qint64 index;
        qint64 selectedLayout;
        CaptureMode mode;
    };
    // Layouts and modes share one run of indexes. Index 2 is still a layout and keeps photo mode,
    // 3 is the first position past the three layouts and gives gif, and 4 gives boomerang.
    for (const Case& c :
         {Case{2, 2, CaptureMode::photo}, Case{3, 3, CaptureMode::gif}, Case{4, 4, CaptureMode::boomerang}}) {
        f.showScreen(BoothScreen::selectFormat);
        engine.handle(BoothIntent::SelectLayout{c.index});
        const auto state = engine.boothState();
        EXPECT_EQ(state.selectedLayout, c.selectedLayout);
        EXPECT_EQ(state.captureMode, c.mode);
        // The cases share one engine, so the session ends before the next choice.
        engine.startOver();
    }
}

TEST(AppStateSnapshot, AModeNoLongerOfferedCountsAsTheFirst) {
    EngineFixture f;
    threeLayoutsAndBothModes(f);
    AppState& engine = f.makeEngine();
    f.showScreen(BoothScreen::selectFormat);
    engine.handle(BoothIntent::SelectLayout{3});
    // Makes sure that the choice took; otherwise the 3 expected at the end would say nothing about
    // a withdrawn mode.
    ASSERT_EQ(Access::state(engine).session.selectedMode, CaptureMode::gif);
    f.editEvent([](Omberly::Event& event) { event.settings.gifEnabled = false; });
    engine.reloadActiveEvent();
    // Without gif the list is three layouts and then boomerang, so the withdrawn mode falls back
    // to the first mode left: 3 layouts + position 0 = 3.
    EXPECT_EQ(engine.boothState().selectedLayout, 3);
}

TEST(AppStateSnapshot, ErrorsShowOnlyOnTheErrorScreen) {
    EngineFixture f;
    AppState& engine = f.makeEngine();
    engine.fail(u"Lumabo needs camera access. Allow it in Settings, then come back."_s, true);
    auto state = engine.boothState();
    EXPECT_EQ(state.errorMessage, u"Lumabo needs camera access. Allow it in Settings, then come back."_s);
    EXPECT_TRUE(state.cameraAccessDenied);
    // Only the screen changes here, and both the message and the camera flag have to go with it.
    f.showScreen(BoothScreen::review);
    state = engine.boothState();
    EXPECT_FALSE(state.errorMessage);
    EXPECT_FALSE(state.cameraAccessDenied);
}

TEST(AppStateSnapshot, PrintStateAsTheGuestSeesIt) {
    EngineFixture f;
    f.addStandardLayouts();
    f.editEvent([](Omberly::Event& event) { event.settings.printMode = PrintMode::automatic; });
    AppState& engine = f.makeEngine();
    auto state = engine.boothState();
    // Automatic printing alone is not enough: until a printer is found the copy limit is 0, while
    // the chosen number of copies stays at 1 or more.
    EXPECT_FALSE(state.canPrint);
    EXPECT_EQ(state.maxPrintCopies, 0);
    EXPECT_GE(state.printCopies, 1);
    EXPECT_FALSE(state.printing);
    EXPECT_EQ(state.printMode, PrintMode::automatic);
    f.findPrinter();
    EXPECT_TRUE(engine.boothState().canPrint);

    // Copies in the printer, as a print leaves them.
    const Omberly::ResolvedSettings live = engine.liveSettings();
    Snapwell::EngineState printing;
    printing.booth.hasPrinter = true;
    printing.results.inFlightSessionCopies = 1;
    // The last argument is whether the camera mirrors its picture; it has no bearing on the print
    // fields.
    state = AppState::snapshot(printing, live, false);
    EXPECT_TRUE(state.canPrint);
    EXPECT_EQ(state.maxPrintCopies, 10);
    EXPECT_EQ(state.printing, true);
    printing.results.inFlightSessionCopies = 0;
    // On an optional, EXPECT_FALSE asks whether it is empty, so one that held false would fail
    // here. That is also why the check above compares with true instead of using EXPECT_TRUE.
    EXPECT_FALSE(AppState::snapshot(printing, live, false).printing) << "absent, never false";

    // The printer is still there; the switch to gif alone takes away the print mode and brings the
    // copy limit from 10 down to 0.
    printing.session.selectedMode = CaptureMode::gif;
    state = AppState::snapshot(printing, live, false);
    EXPECT_FALSE(state.printMode);
    EXPECT_FALSE(state.canPrint);
    EXPECT_EQ(state.maxPrintCopies, 0);

    f.editEvent([](Omberly::Event& event) { event.settings.printMode = PrintMode::manual; });
    engine.reloadActiveEvent();
    // Manual printing is reported as no print mode at all, not as the value manual.
    EXPECT_FALSE(engine.boothState().printMode);
}

TEST(AppStateSnapshot, ContactTextsAreTrimmedAndBlankOnesLeftOut) {
    EngineFixture f;
    f.editEvent([](Omberly::Event& event) {
        // Nothing but white space trims down to nothing, so this text is expected to be absent
        // rather than an empty string.
        event.settings.consentText = u" \n\t \n"_s;
        event.settings.optInText = u"  Send me news\n"_s;
    });
    AppState& engine = f.makeEngine();
    const auto state = engine.boothState();
    EXPECT_FALSE(state.consentText);
    EXPECT_EQ(state.optInText, u"Send me news"_s);
}

TEST(AppStateSnapshot, ReviewsAllShotsOnlyForASeriesReviewedAtTheEnd) {
    struct Case {
        qint64 layout; // 0 postcard, 1 strip
        bool retakeEach;
        std::optional<bool> expected;
    };
    // Strip takes four shots and postcard one. Only strip without a retake after each photo gives
    // true; the other two cases expect an absent value, which does not compare equal to false.
    // Each case builds its own fixture because the setting is in place before the engine starts.
    for (const Case& c : {Case{1, false, true}, Case{1, true, std::nullopt}, Case{0, false, std::nullopt}}) {
        EngineFixture f;
        f.addStandardLayouts();
        f.editEvent([&](Omberly::Event& event) { event.settings.retakeEachPhoto = c.retakeEach; });
        AppState& engine = f.makeEngine();
        f.showScreen(BoothScreen::selectFormat);
        engine.handle(BoothIntent::SelectLayout{c.layout});
        const auto state = engine.boothState();
        EXPECT_EQ(state.reviewsAllShots, c.expected) << c.layout << c.retakeEach;
        EXPECT_EQ(state.shotsRequired, c.layout == 1 ? 4 : 1);
    }
}

TEST(AppStateSnapshot, MirrorsTheEngineFieldsAndTheCamera) {
    EngineFixture f;
    f.addStandardLayouts();
    f.source->mirrored = true;
    AppState& engine = f.makeEngine();
    EXPECT_TRUE(engine.boothState().previewMirrored);

    Snapwell::EngineState s;
    // The formats and their IDs are taken together from the live engine, which is where the two
    // layouts counted at the end come from.
    s.booth.formats = engine.formats();
    s.booth.formatIDs = Access::state(engine).booth.formatIDs;
    // Comes back as countdownTotal, the field that showed the event's own 5 seconds for the idle
    // engine in the first test.
    s.session.sessionCountdown = 2;
    s.capture.countdownValue = 1;
    s.capture.shotIndex = 1;
    s.capture.flash = true;
    s.capture.recording = true;
    // The three revisions differ (3, 4, 5), so a snapshot that mixed up two of them would fail.
    s.capture.reviewRevision = 3;
    s.output.collageRevision = 4;
    s.output.animationRevision = 5;
    s.results.printCount = 2;
    s.results.shareURL = u"http://192.168.1.20:8080/e/x/s"_s;
    s.contacts.contactNote = u"Sent to g…@example.com"_s;
    s.results.printError = u"The printer is out of paper."_s;
    s.booth.emailEnabled = true;
    const auto state = AppState::snapshot(s, engine.liveSettings(), true);
    EXPECT_TRUE(state.previewMirrored);
    EXPECT_EQ(state.countdownTotal, 2);
    EXPECT_EQ(state.countdown, 1);
    EXPECT_EQ(state.shotIndex, 1);
    EXPECT_TRUE(state.flash);
    EXPECT_TRUE(state.recording);
    EXPECT_EQ(state.reviewImageRevision, 3);
    EXPECT_EQ(state.collageImageRevision, 4);
    EXPECT_EQ(state.animationRevision, 5);
    EXPECT_EQ(state.printCount, 2);
    EXPECT_EQ(state.shareURL, s.results.shareURL);
    EXPECT_EQ(state.contactNote, s.contacts.contactNote);
    EXPECT_EQ(state.printError, s.results.printError);
    EXPECT_TRUE(state.emailEnabled);
    EXPECT_EQ(state.layouts.size(), 2);
}

TEST(AppStateSnapshot, ReadingItChangesNothing) {
    EngineFixture f;
    f.addStandardLayouts();
    AppState& engine = f.makeEngine();
    // What the engine starts with (the folder scan, the pictures, the key) may announce itself late
    // on a busy machine; only announcements after that count.
    ASSERT_TRUE(drain(engine));
    waitForPools();
    spin();
    int announced = 0;
    // Connected only once the engine has settled, so the count starts from zero with the reads
    // below.
    QObject::connect(&engine, &AppState::changed, [&] { ++announced; });
    const auto first = engine.boothState();
    // Gives an announcement queued by the read the chance to arrive before the count is checked.
    spin();
    EXPECT_EQ(announced, 0);
    EXPECT_EQ(engine.boothState(), first);
}
