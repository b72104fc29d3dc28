/*
 * Hands the engine guest intents and operator calls, and checks the screen, state, log lines and
 * files that follow. Many tests jump to a screen with showScreen and send one intent; those built
 * on SessionBooth walk a session there. A session's flow carries the session token: startOver
 * moves the token on, and a flow with the earlier one counts as cancelled. Results that were not
 * archived are followed through the work folder, the event's photos and the unsaved folder. The
 * last tests follow the event store's notices to online sharing, which from another thread arrive
 * only when the GUI thread's event loop turns.
 */
#include "SessionDriver.h"
#include "support/EngineFixture.h"

#include "Omberly/BoothIntent.h"
#include "storage/EventStore.h"
#include "storage/UserError.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QThread>

#include <optional>
#include <thread>

using namespace Qt::StringLiterals;

using namespace EngineTest;
using Omberly::BoothIntent;
using Omberly::BoothScreen;
using Omberly::CaptureMode;
using Snapwell::AppState;

namespace {

// Makes the parent folders first, so a path such as photos/s2/collage.jpg works for a session that
// has no folder yet. True only when all the bytes were written.
bool writeIntentFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// Sorted by name, so a list can be compared as a whole. A folder that does not exist gives an
// empty list too: emptiness alone does not show that the folder is there.
QStringList entries(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name);
}

// Two layouts ("postcard", "strip") and both animated modes.
void offerEverything(EngineFixture& f) {
    f.addStandardLayouts();
    // The choices then run 0 postcard, 1 strip, 2 GIF and 3 boomerang, so 4 is the first index
    // that names nothing. E-mail is left unconfigured, which the refusal of sendEmail relies on.
    // Call it before the engine is made, so the start reads these settings.
    f.editEvent([](Omberly::Event& event) {
        event.settings.gifEnabled = true;
        event.settings.boomerangEnabled = true;
        event.settings.shareEnabled = true;
        event.settings.phoneCollectionEnabled = true;
    });
}

// Both are written as cloud.json, one beside the event's record and one in a session's folder.
// That file marks the event or session as shared; without it, hiding or deleting does not cause
// the online object to be built.
const char kCloudEvent[] = R"({"publicCode":"abc","confirmed":true,"codesShown":false})";
const char kCloudSession[] = R"({"shareCode":"x","qrShown":false,"registered":true,"uploaded":true})";

// Makes the engine without a turn of the event loop (makeEngine waits for the layouts), so no notice can
// have reached it yet, then hides a shared session from a worker. The worker is a thread of its own:
// waiting on a pool's job can run it on the waiting thread instead.
bool hideASharedSessionFromAWorker(EngineFixture& f) {
    const QString photos = f.dataDir() + u"/events/"_s + f.event().id + u"/photos"_s;
    if (!writeIntentFile(photos + u"/s2/collage.jpg"_s, "jpeg") ||
        !writeIntentFile(photos + u"/s2/cloud.json"_s, kCloudSession)) {
        return false;
    }
    f.engine = std::make_unique<AppState>(f.services());
    bool hidden = false;
    // The worker writes the flag and this thread reads it only after the join, so the two never
    // touch it at the same time.
    std::thread worker([&] { hidden = f.engine->events().setHidden(true, u"s2"_s, f.event().id); });
    worker.join();
    return hidden;
}

} // namespace

// These names go into log lines such as "ignored sendEmail on review". Payloads hold a guest's
// address or phone number, so the name has to be the bare case whatever the intent carries.
TEST(AppStateIntents, CaseNamesCarryNoPayload) {
    const std::pair<BoothIntent, QString> cases[] = {
        {BoothIntent::Start{}, u"start"_s},
        {BoothIntent::SelectLayout{3}, u"selectLayout"_s},
        {BoothIntent::Redo{}, u"redo"_s},
        {BoothIntent::Keep{u"Sepia"_s}, u"keep"_s},
        {BoothIntent::Print{}, u"print"_s},
        {BoothIntent::SetPrintCopies{2}, u"setPrintCopies"_s},
        {BoothIntent::Share{}, u"share"_s},
        {BoothIntent::StartOver{}, u"startOver"_s},
        {BoothIntent::Retry{}, u"retry"_s},
        {BoothIntent::Activity{}, u"activity"_s},
        {BoothIntent::SendEmail{u"guest@example.com"_s, {true, true}}, u"sendEmail"_s},
        {BoothIntent::LeavePhone{u"+4412345678"_s, {true, false}}, u"leavePhone"_s},
    };
    for (const auto& [intent, name] : cases) {
        EXPECT_EQ(AppState::caseName(intent), name);
    }
}

TEST(AppStateIntents, IntentsOutOfPlaceAreIgnoredAndLogged) {
    struct Case {
        BoothScreen screen;
        BoothIntent intent;
        QString line;
    };
    const Case cases[] = {
        {BoothScreen::selectFormat, BoothIntent::Start{}, u"AppState: ignored start on selectFormat"_s},
        {BoothScreen::review, BoothIntent::Print{}, u"AppState: ignored print on review"_s},
        {BoothScreen::selectFormat, BoothIntent::SelectLayout{-1},
         u"AppState: ignored selectLayout on selectFormat"_s},
        {BoothScreen::selectFormat, BoothIntent::SelectLayout{4},
         u"AppState: ignored selectLayout on selectFormat"_s},
        {BoothScreen::attract, BoothIntent::SelectLayout{0}, u"AppState: ignored selectLayout on attract"_s},
        {BoothScreen::result, BoothIntent::Keep{u"Sepia"_s}, u"AppState: ignored keep on result"_s},
        {BoothScreen::result, BoothIntent::Redo{}, u"AppState: ignored redo on result"_s},
        {BoothScreen::processing, BoothIntent::StartOver{}, u"AppState: ignored startOver on processing"_s},
        {BoothScreen::attract, BoothIntent::Retry{}, u"AppState: ignored retry on attract"_s},
        {BoothScreen::review, BoothIntent::SendEmail{u"guest@example.com"_s, {}},
         u"AppState: ignored sendEmail on review"_s},
        // No printer: neither printing nor copies.
        {BoothScreen::result, BoothIntent::Print{}, u"AppState: ignored print on result"_s},
        {BoothScreen::result, BoothIntent::SetPrintCopies{2},
         u"AppState: ignored setPrintCopies on result"_s},
        // E-mail is not configured.
        {BoothScreen::result, BoothIntent::SendEmail{u"guest@example.com"_s, {}},
         u"AppState: ignored sendEmail on result"_s},
    };
    for (const Case& c : cases) {
        // A fresh engine for each case, so neither the screen nor the token of one refusal carries
        // over to the next.
        EngineFixture f;
        offerEverything(f);
        AppState& engine = f.makeEngine();
        f.showScreen(c.screen);
        // Moves the clock past the screen change. Without it the activity time would equal now
        // even if the intent had not stamped it.
        f.clock->advance(5s);
        // A reset would move the token on, so an unchanged token shows that the refused intent did
        // not end the session.
        const qint64 token = Access::state(engine).session.sessionToken;
        LogCapture log;
        engine.handle(c.intent);
        // The whole list is compared: exactly one line, with no further AppState line beside it.
        EXPECT_EQ(log.linesStartingWith(u"AppState: "_s), QStringList{c.line});
        EXPECT_EQ(engine.screen(), c.screen) << c.line.toStdString();
        EXPECT_EQ(Access::state(engine).session.sessionToken, token);
        EXPECT_EQ(Access::state(engine).booth.lastActivity, f.clock->now())
            << "every intent counts as activity";
    }
}

TEST(AppStateIntents, ActivityOnlyStampsTheTime) {
    // Runs over all the screens, including countdown and processing, where a guest's StartOver may
    // be refused but a touch still counts.
    for (const BoothScreen screen : Omberly::allCases<BoothScreen>()) {
        EngineFixture f;
        AppState& engine = f.makeEngine();
        f.showScreen(screen);
        f.clock->advance(3s);
        LogCapture log;
        engine.handle(BoothIntent::Activity{});
        // Activity is accepted everywhere, so unlike a refused intent it leaves no line at all.
        EXPECT_TRUE(log.lines().isEmpty());
        EXPECT_EQ(engine.screen(), screen);
        EXPECT_EQ(Access::state(engine).booth.lastActivity, f.clock->now());
    }
}

TEST(AppStateIntents, StartOpensTheLayoutChoice) {
    EngineFixture f;
    AppState& engine = f.makeEngine();
    // Reports the camera as running without starting the source; a Start on the welcome screen is
    // ignored until the camera is ready.
    engine.cameraStarted(true);
    LogCapture log;
    engine.handle(BoothIntent::Start{});
    EXPECT_EQ(engine.screen(), BoothScreen::selectFormat);
    EXPECT_TRUE(log.linesStartingWith(u"AppState: "_s).isEmpty());
}

TEST(AppStateIntents, AStartNeedsARunningCamera) {
    EngineFixture f;
    // With no outcome set, the source leaves the start unanswered until reportReady, so the camera
    // is neither running nor failed.
    f.source->readyOutcome.reset();
    AppState& engine = f.makeEngine();
    engine.startCamera();
    spin();
    ASSERT_FALSE(engine.cameraReady());
    LogCapture log;
    engine.handle(BoothIntent::Start{});
    EXPECT_EQ(engine.screen(), BoothScreen::attract);
    EXPECT_EQ(log.linesStartingWith(u"AppState: "_s), QStringList{u"AppState: ignored start on attract"_s});

    // Only the camera's report changes between the two Start intents, so it alone decides whether
    // the layout choice opens.
    f.source->reportReady(true);
    ASSERT_TRUE(settle([&] { return engine.cameraReady(); }));
    engine.handle(BoothIntent::Start{});
    EXPECT_EQ(engine.screen(), BoothScreen::selectFormat);
}

// Off by default; turned on, the engine's debug lines tell a session's steps.
TEST(AppStateIntents, DebugLinesTellTheSessionsSteps) {
    for (const bool debug : {false, true}) {
        EngineFixture f;
        offerEverything(f);
        AppState& engine = f.makeEngine();
        engine.cameraStarted(true);
        // Optional, because the debug lines must be switched on in the second round only.
        std::optional<TestSupport::DebugLines> on;
        if (debug) {
            on.emplace("lumabo.engine");
        }
        LogCapture log;
        engine.handle(BoothIntent::Start{});
        engine.handle(BoothIntent::SelectLayout{1});
        ASSERT_EQ(engine.screen(), BoothScreen::countdown);
        const QStringList lines = log.linesStartingWith(u"AppState: "_s);
        if (!debug) {
            EXPECT_TRUE(lines.isEmpty()) << lines.join(u'\n').toStdString();
            continue;
        }
        // Two intents, two screen changes and one session start: 2 + 2 + 1.
        EXPECT_EQ(lines.size(), 5) << lines.join(u'\n').toStdString();
        EXPECT_TRUE(lines.contains(u"AppState: start on attract"_s));
        EXPECT_TRUE(lines.contains(u"AppState: screen attract -> selectFormat"_s));
        // Matched by its beginning, as the test does not fix what follows the word countdown.
        EXPECT_EQ(log.linesStartingWith(u"AppState: a session starts for event "_s + f.event().id +
                                        u": strip, countdown "_s)
                      .size(),
                  1);
        EXPECT_TRUE(lines.contains(u"AppState: selectLayout on selectFormat"_s));
        EXPECT_TRUE(lines.contains(u"AppState: screen selectFormat -> countdown"_s));
    }
}

TEST(AppStateIntents, ALayoutChoiceStartsAPhotoSessionWithTheLiveSettings) {
    EngineFixture f;
    offerEverything(f);
    f.editEvent([](Omberly::Event& event) {
        event.settings.countdown = 4;
        event.settings.retakeEachPhoto = true;
        event.settings.skinSmoothing = Omberly::SkinSmoothing::light;
    });
    AppState& engine = f.makeEngine();
    // What an earlier session may have left behind.
    Access::arrange(engine, [](Snapwell::EngineState& s) {
        s.results.printError = u"old"_s;
        s.results.autoPrinted = true;
        s.capture.shotIndex = 3;
        s.capture.seriesShots = {QImage(2, 2, QImage::Format_RGB32)};
        s.capture.capturedURLs = {u"/old/capture-0.jpg"_s};
    });
    f.showScreen(BoothScreen::selectFormat);
    engine.handle(BoothIntent::SelectLayout{1});
    EXPECT_EQ(engine.screen(), BoothScreen::countdown);
    EXPECT_EQ(Access::state(engine).booth.selectedFormat, 1);
    EXPECT_EQ(Access::state(engine).session.selectedMode, CaptureMode::photo);
    ASSERT_TRUE(Access::state(engine).session.sessionTemplate);
    EXPECT_EQ(Access::state(engine).session.sessionTemplate->name, u"strip"_s);
    EXPECT_TRUE(Access::state(engine).session.sessionArt);
    EXPECT_EQ(engine.sessionEventID(), f.event().id);
    EXPECT_FALSE(Access::state(engine).results.autoPrinted);
    EXPECT_EQ(engine.shotIndex(), 0);
    // The event's edited settings must now stand in the session's own fields: true, light and 4.
    EXPECT_TRUE(Access::state(engine).session.sessionRetakeEach);
    EXPECT_EQ(Access::state(engine).session.sessionSkinSmoothing, Omberly::SkinSmoothing::light);
    EXPECT_EQ(Access::state(engine).session.sessionCountdown, 4);
    EXPECT_TRUE(Access::state(engine).capture.seriesShots.isEmpty());
    EXPECT_TRUE(Access::state(engine).capture.capturedURLs.isEmpty());
    EXPECT_FALSE(Access::state(engine).results.printError);
    ASSERT_TRUE(engine.flowTask());
    // The flow takes the token of the session it was started for. That match is what later tells a
    // current flow from one left over by an earlier session.
    EXPECT_EQ(engine.flowTask()->token(), Access::state(engine).session.sessionToken);
}

TEST(AppStateIntents, IndicesBeyondTheLayoutsChooseTheAnimatedModes) {
    // The event offers two layouts, so the animated modes follow at 2 and 3.
    for (const auto& [index, mode] : {std::pair{2, CaptureMode::gif}, std::pair{3, CaptureMode::boomerang}}) {
        EngineFixture f;
        offerEverything(f);
        AppState& engine = f.makeEngine();
        // Leaves layout 1 as the last one chosen. An animated choice must not replace it with 2 or
        // 3, which are no layout's index.
        f.chooseAndLeave(1);
        f.showScreen(BoothScreen::selectFormat);
        engine.handle(BoothIntent::SelectLayout{index});
        EXPECT_EQ(engine.screen(), BoothScreen::countdown);
        EXPECT_EQ(Access::state(engine).session.selectedMode, mode);
        EXPECT_EQ(Access::state(engine).booth.selectedFormat, 1);
        // Animated modes are not laid out on a page, so the session has neither a template nor
        // art.
        EXPECT_FALSE(Access::state(engine).session.sessionTemplate);
        EXPECT_FALSE(Access::state(engine).session.sessionArt);
    }
}

TEST(AppStateIntents, ASessionStartEmptiesTheWorkFolderAfterPendingFileJobs) {
    EngineFixture f;
    offerEverything(f);
    AppState& engine = f.makeEngine();
    f.fillWorkFolder(2);
    f.showScreen(BoothScreen::selectFormat);
    // The countdown stays on its first number, so no new shot lands in the folder before it is seen.
    f.clock->holdSleeps();
    engine.handle(BoothIntent::SelectLayout{0});
    // The folder is emptied by queued file work and not within the intent, so the test has to wait
    // for it.
    EXPECT_TRUE(settle([&] { return entries(f.session->tmpDir()).isEmpty(); }));
    // Lets the held countdown go on now that the folder has been seen empty.
    f.clock->releaseSleeps();
}

TEST(AppStateIntents, AnUnsavedResultIsSetAsideAtTheNextSessionStart) {
    EngineFixture f;
    offerEverything(f);
    // The disk is full while the booth starts, so the result left from before stays in the work folder.
    bool diskFull = true;
    // The store takes the function that moves files, which lets a test make moves fail. A returned
    // text is the failure and no value means success. The flag is captured by reference, so
    // clearing it below frees the disk for this same store.
    f.session = std::make_unique<Snapwell::SessionStore>(
        f.dataDir(), [&diskFull](const QString& from, const QString& to) -> std::optional<QString> {
            if (diskFull || !QFile::rename(from, to)) {
                return QStringLiteral("disk full");
            }
            return std::nullopt;
        });
    // Filled before the engine is made: it is the start that finds the leftover, tries to put it
    // aside and fails.
    f.fillWorkFolder(1);
    AppState& engine = f.makeEngine();
    // The flag says that the work folder still holds a result kept nowhere else, so the folder
    // must not be emptied.
    ASSERT_TRUE(Access::state(engine).booth.tmpHoldsUnsaved);
    diskFull = false;
    f.showScreen(BoothScreen::selectFormat);
    LogCapture log;
    // The session start tries the move again before it empties the folder. This time it succeeds,
    // so the flag drops and the result lies in the unsaved folder.
    engine.handle(BoothIntent::SelectLayout{0});
    EXPECT_FALSE(Access::state(engine).booth.tmpHoldsUnsaved);
    EXPECT_EQ(entries(f.dataDir() + u"/unsaved"_s).size(), 1);
    EXPECT_EQ(log.linesStartingWith(u"SessionStore: kept an unarchived session in unsaved/"_s).size(), 1);
}

TEST(AppStateIntents, AResultThatCannotBeKeptAnywhereIsNeverPurged) {
    EngineFixture f;
    offerEverything(f);
    // Here the move fails for the whole test, so the unsaved folder is never a way out.
    f.session = std::make_unique<Snapwell::SessionStore>(
        f.dataDir(),
        [](const QString&, const QString&) -> std::optional<QString> { return QStringLiteral("disk full"); });
    AppState& engine = f.makeEngine();
    f.fillWorkFolder(1);
    // The event is gone from disk, so the result cannot be archived; the move aside fails too.
    QFile::remove(f.dataDir() + u"/events/"_s + f.event().id + u"/event.json"_s);
    f.showScreen(BoothScreen::result);
    // Both ways of keeping the result fail here. The screen can still go back, but the flag has to
    // remember the photos.
    engine.startOver();
    EXPECT_TRUE(Access::state(engine).booth.tmpHoldsUnsaved);

    f.showScreen(BoothScreen::selectFormat);
    LogCapture log;
    engine.handle(BoothIntent::SelectLayout{0});
    EXPECT_TRUE(log.contains(u"AppState: tmp still holds an unarchived session; not purging it"_s));
    // No new session starts on top of the earlier guest's photos: the booth asks for the host.
    EXPECT_EQ(engine.screen(), BoothScreen::error);
    EXPECT_EQ(Access::state(engine).booth.errorMessage,
              QStringLiteral("Sorry, that didn't work — please ask the host."));
    spin();
    // File work may still be queued. Draining it first means that a purge wrongly asked for would
    // have run before the folder is read.
    QCoro::waitFor(engine.drainFileWork());
    // The names are those fillWorkFolder(1) put there, so the earlier guest's shot and collage
    // both survived.
    EXPECT_EQ(entries(f.session->tmpDir()), (QStringList{u"capture-0.jpg"_s, u"collage.jpg"_s}));
    EXPECT_TRUE(Access::state(engine).capture.capturedURLs.isEmpty());
}

TEST(AppStateIntents, RedoRepeatsTheShotOrTheWholeSeries) {
    struct Case {
        const char* name;
        qint64 layout; // 0 postcard (one slot), 1 strip (four slots), 2 GIF
        bool retakeEach;
        // Shot 0 means the whole series is taken again; 2 means only the shot under review is
        // repeated.
        qint64 expectedShot;
    };
    const Case cases[] = {
        {"series reviewed as a whole", 1, false, 0},
        {"each photo reviewed", 1, true, 2},
        {"single shot", 0, false, 2},
        {"animation", 2, false, 2},
    };
    for (const Case& c : cases) {
        EngineFixture f;
        offerEverything(f);
        f.editEvent([&](Omberly::Event& event) { event.settings.retakeEachPhoto = c.retakeEach; });
        AppState& engine = f.makeEngine();
        f.showScreen(BoothScreen::selectFormat);
        // A real choice, so the session has the template and mode by which Redo decides between
        // one shot and the series.
        engine.handle(BoothIntent::SelectLayout{c.layout});
        // Reviewing the third shot: a review that animations never reach by themselves.
        Access::arrange(engine, [](Snapwell::EngineState& s) {
            s.capture.shotIndex = 2;
            s.capture.capturedURLs = {u"a"_s, u"b"_s, u"c"_s};
            s.capture.seriesShots = {QImage(2, 2, QImage::Format_RGB32)};
        });
        f.showScreen(BoothScreen::review);
        engine.handle(BoothIntent::Redo{});
        EXPECT_EQ(engine.screen(), BoothScreen::countdown) << c.name;
        EXPECT_EQ(engine.shotIndex(), c.expectedShot) << c.name;
        // The list of shots goes together with the index: back at 0 it must be empty, otherwise
        // shots of the abandoned series would mix with the new ones. At shot 2 the list is not
        // emptied.
        EXPECT_EQ(Access::state(engine).capture.capturedURLs.isEmpty(), c.expectedShot == 0) << c.name;
    }
}

TEST(AppStateIntents, PrintCopiesAreClampedToWhatTheBoothAllows) {
    struct Case {
        qint64 asked;
        std::optional<qint64> sessionLimit;
        qint64 chosen;
    };
    // The lower bound is 1 and the upper one 10, or the event's limit per session where that is
    // set. So 0 gives 1, 50 gives 10, 5 with a limit of 2 gives 2, and -4 gives 1.
    const Case cases[] = {
        {0, std::nullopt, 1}, {50, std::nullopt, 10}, {3, std::nullopt, 3}, {5, 2, 2}, {-4, 2, 1}};
    for (const Case& c : cases) {
        EngineFixture f;
        f.editEvent([&](Omberly::Event& event) { event.settings.printLimitPerSession = c.sessionLimit; });
        AppState& engine = f.makeEngine();
        // The intent is ignored while the booth has no printer, so one must be found before the
        // clamping can be seen.
        f.findPrinter();
        f.showScreen(BoothScreen::result);
        LogCapture log;
        engine.handle(BoothIntent::SetPrintCopies{c.asked});
        EXPECT_EQ(Access::state(engine).results.chosenCopies, c.chosen) << c.asked;
        // A number out of range is corrected, not refused, so no "ignored" line appears.
        EXPECT_TRUE(log.lines().isEmpty());
    }
}

TEST(AppStateIntents, ShareIsRefusedOnceALinkIsShown) {
    SessionBooth b;
    b.f.editEvent([](Omberly::Event& event) { event.settings.shareEnabled = true; });
    AppState& engine = b.start();
    b.choose(Index::postcard);
    // With sharing on, the session reaches its result with a link already shown; the test does not
    // ask for one itself.
    ASSERT_TRUE(b.keepUntil(BoothScreen::result));
    const std::optional<QString> shown = Access::state(engine).results.shareURL;
    ASSERT_TRUE(shown);
    LogCapture log;
    engine.handle(BoothIntent::Share{});
    EXPECT_EQ(log.linesStartingWith(u"AppState: "_s), QStringList{u"AppState: ignored share on result"_s});
    // The refusal must also leave the link as it was, so guests can go on using the code on the
    // screen.
    EXPECT_EQ(Access::state(engine).results.shareURL, shown);
}

TEST(AppStateIntents, PhoneNumbersNeedTheEventToCollectThem) {
    EngineFixture f;
    // The event keeps its own settings here: phone collection is not switched on as it is in
    // offerEverything.
    AppState& engine = f.makeEngine();
    f.showScreen(BoothScreen::result);
    LogCapture log;
    engine.handle(BoothIntent::LeavePhone{u"+44 20 7946 0958"_s, {true, false}});
    EXPECT_EQ(log.linesStartingWith(u"AppState: "_s),
              QStringList{u"AppState: ignored leavePhone on result"_s});
    // Looks through the whole log and not only the engine's lines. The digits 7946 would also be
    // found if the number had been logged without its spaces.
    EXPECT_FALSE(log.lines().join(u'\n').contains(u"7946"_s));
}

TEST(AppStateIntents, RetryRestartsTheCameraOrStartsOver) {
    {
        EngineFixture f;
        AppState& engine = f.makeEngine();
        engine.startCamera();
        ASSERT_TRUE(settle([&] { return engine.cameraReady(); }));
        engine.fail(u"Something broke"_s, false);
        // The camera is already running, so Retry only has to leave the error screen.
        engine.handle(BoothIntent::Retry{});
        EXPECT_EQ(engine.screen(), BoothScreen::attract);
        EXPECT_EQ(f.source->startCount, 1); // not started again
    }
    EngineFixture f;
    // The start that Retry asks for stays unanswered, which lets the test look at the time in
    // between.
    f.source->readyOutcome.reset();
    AppState& engine = f.makeEngine();
    engine.fail(u"No camera found. Connect a camera, then try again."_s, false);
    engine.handle(BoothIntent::Retry{});
    // Nothing has started the camera before in this half, so this one start is Retry's own.
    EXPECT_EQ(f.source->startCount, 1);
    spin();
    // The error stays up until the camera reports ready; going back earlier would show a welcome
    // screen on which Start is ignored.
    EXPECT_EQ(engine.screen(), BoothScreen::error);
    f.source->reportReady(true);
    ASSERT_TRUE(settle([&] { return engine.screen() == BoothScreen::attract; }));
    EXPECT_TRUE(engine.cameraReady());
}

TEST(AppStateIntents, FailShowsTheErrorAndStopsTheFlow) {
    // Failing during the flash of a photo, and while a boomerang records.
    for (const bool boomerang : {false, true}) {
        SCOPED_TRACE(boomerang);
        SessionBooth b;
        offerEverything(b.f);
        // No countdown, so the flow goes straight to the flash or the recording where it is to be
        // caught.
        b.f.editEvent([](Omberly::Event& event) { event.settings.countdown = 0; });
        AppState& engine = b.start();
        QImage frame(320, 240, QImage::Format_ARGB32_Premultiplied);
        frame.fill(Qt::darkGreen);
        b.camera->onFrame(frame);
        // Held at the first boomerang frame, or at the flash.
        b.f.clock->holdSleepsOf(boomerang ? std::chrono::milliseconds(1000 / 15) : 220ms);
        b.choose(boomerang ? 3 : 0);
        // Taken before the failure, so the same flow can be checked afterwards.
        const auto flow = engine.flowTask();
        ASSERT_TRUE(settle([&] {
            return boomerang ? Access::state(engine).capture.recording : Access::state(engine).capture.flash;
        }));
        // The second argument ends up in cameraAccessDenied, which a later start over clears
        // again.
        engine.fail(u"Lumabo needs camera access. Allow it in Settings, then come back."_s, true);
        EXPECT_EQ(engine.screen(), BoothScreen::error);
        EXPECT_TRUE(flow->isCancelled());
        // A failure cancels the flow but leaves it in place; startOver is what removes it from the
        // engine.
        EXPECT_EQ(engine.flowTask(), flow);
        EXPECT_FALSE(engine.countdownValue());
        EXPECT_FALSE(Access::state(engine).capture.flash);
        EXPECT_FALSE(Access::state(engine).capture.recording);
        EXPECT_TRUE(Access::state(engine).booth.cameraAccessDenied);
        EXPECT_EQ(Access::state(engine).booth.errorMessage,
                  u"Lumabo needs camera access. Allow it in Settings, then come back."_s);
        // The held flow now resumes after the failure. It has to notice that it was cancelled:
        // going on would take a photo or replace the error screen.
        b.f.clock->releaseSleeps();
        spin(50);
        EXPECT_EQ(engine.screen(), BoothScreen::error);
        EXPECT_EQ(b.camera->captureCount, 0);
    }
}

TEST(AppStateIntents, StartOverForgetsTheSessionAndKeepsTheBoothsState) {
    // A bare state without an engine, so clearSession is checked by itself, apart from flows,
    // files and screens. The fields that must survive are given values too, so that a reset of the
    // whole state would be noticed.
    Snapwell::EngineState s;
    s.booth.selectedFormat = 1;
    s.booth.errorMessage = u"old error"_s;
    s.results.inFlightEventCopies = 2;
    s.results.eventPrints = 9;
    s.capture.reviewRevision = 4;
    s.archive.photosSaved = 3;
    s.session.sessionRetakeEach = true;
    s.capture.seriesShots = {QImage(2, 2, QImage::Format_RGB32)};
    s.capture.capturedURLs = {u"a"_s};
    s.capture.shotIndex = 2;
    s.capture.countdownValue = 1;
    s.capture.flash = true;
    s.capture.lastShotImage = QImage(2, 2, QImage::Format_RGB32);
    s.output.collageImage = QImage(2, 2, QImage::Format_RGB32);
    s.results.qrImage = QImage(2, 2, QImage::Format_RGB32);
    s.results.shareURL = u"http://x"_s;
    s.results.printCount = 2;
    s.results.sessionCopies = 2;
    s.results.inFlightSessionCopies = 1;
    s.results.chosenCopies = 3;
    s.results.printError = u"jam"_s;
    s.results.autoPrinted = true;
    s.archive.savedCollageURL = u"/s/collage.jpg"_s;
    s.archive.savedSessionName = u"s"_s;
    s.archive.savedSessionEventID = u"e"_s;
    s.session.sessionCountdown = 3;
    s.session.sessionEventID = u"e"_s;
    s.session.sessionSkinSmoothing = Omberly::SkinSmoothing::strong;
    s.contacts.sessionEmails = {u"a@b.co"_s};
    s.contacts.sessionPhones = {u"1234567"_s};
    s.booth.cameraAccessDenied = true;
    s.session.selectedMode = CaptureMode::boomerang;
    s.capture.recording = true;
    s.output.animationFrames = {QImage(2, 2, QImage::Format_RGB32)};
    s.contacts.contactNote = u"sent"_s;

    s.clearSession();
    EXPECT_TRUE(s.capture.capturedURLs.isEmpty());
    EXPECT_TRUE(s.capture.seriesShots.isEmpty());
    EXPECT_EQ(s.capture.shotIndex, 0);
    EXPECT_FALSE(s.capture.countdownValue || s.capture.flash || s.capture.recording);
    EXPECT_FALSE(s.capture.lastShotImage || s.output.collageImage || s.results.qrImage || s.results.shareURL);
    // The three counts were 2, 2 and 1, and their sum is 0 once each has been cleared.
    EXPECT_EQ(s.results.printCount + s.results.sessionCopies + s.results.inFlightSessionCopies, 0);
    EXPECT_FALSE(s.results.chosenCopies || s.results.printError || s.results.autoPrinted);
    EXPECT_FALSE(s.archive.savedCollageURL || s.archive.savedSessionName || s.archive.savedSessionEventID);
    EXPECT_FALSE(s.session.sessionTemplate || s.session.sessionArt || s.session.sessionBackdrop ||
                 s.session.sessionCountdown || s.session.sessionEventID);
    EXPECT_EQ(s.session.sessionSkinSmoothing, Omberly::SkinSmoothing::off);
    EXPECT_TRUE(s.contacts.sessionEmails.isEmpty() && s.contacts.sessionPhones.isEmpty());
    EXPECT_FALSE(s.booth.cameraAccessDenied);
    EXPECT_EQ(s.session.selectedMode, CaptureMode::photo);
    EXPECT_TRUE(s.output.animationFrames.isEmpty());
    EXPECT_FALSE(s.contacts.contactNote);
    // Left as they were.
    EXPECT_EQ(s.booth.selectedFormat, 1);
    EXPECT_EQ(s.booth.errorMessage, u"old error"_s);
    // Copies in flight are counted once for the event and once for the session. Only the session's
    // count ends with the guest; the event's 2 have to stay.
    EXPECT_EQ(s.results.inFlightEventCopies, 2);
    EXPECT_EQ(s.results.eventPrints, 9);
    EXPECT_EQ(s.capture.reviewRevision, 4);
    EXPECT_EQ(s.archive.photosSaved, 3);
    // Kept although it stands among the session's fields; a layout choice sets it again from the
    // event.
    EXPECT_TRUE(s.session.sessionRetakeEach);
}

TEST(AppStateIntents, StartOverResetsTheSessionAndKeepsTheBoothsState) {
    SessionBooth b;
    offerEverything(b.f);
    // Each photo is reviewed, which gives the test a session stopped in the middle of its series.
    b.f.editEvent([](Omberly::Event& event) { event.settings.retakeEachPhoto = true; });
    AppState& engine = b.start();
    b.choose(Index::strip);
    ASSERT_TRUE(b.reach(BoothScreen::review));
    engine.handle(BoothIntent::Keep{u"Color"_s});
    // The index is needed as well, since the screen alone cannot tell the second photo's review
    // from the first.
    ASSERT_TRUE(settle([&] { return engine.screen() == BoothScreen::review && engine.shotIndex() == 1; }));
    // Read here instead of being written as a number, since what counts is that the reset leaves
    // it alone.
    const qint64 revision = Access::state(engine).capture.reviewRevision;
    // Sets now apart from the last intent, so the activity time below can only come from the
    // StartOver.
    b.f.clock->advance(10s);

    engine.handle(BoothIntent::StartOver{});
    EXPECT_EQ(engine.screen(), BoothScreen::attract);
    EXPECT_EQ(Access::state(engine).booth.lastActivity, b.f.clock->now());
    EXPECT_EQ(Access::state(engine).session.sessionToken, 1);
    EXPECT_FALSE(engine.flowTask());
    EXPECT_TRUE(Access::state(engine).capture.capturedURLs.isEmpty());
    EXPECT_EQ(engine.shotIndex(), 0);
    EXPECT_FALSE(engine.lastShotImage());
    EXPECT_FALSE(Access::state(engine).session.sessionTemplate || Access::state(engine).session.sessionArt ||
                 Access::state(engine).session.sessionCountdown || engine.sessionEventID());
    // Left as they were.
    EXPECT_EQ(Access::state(engine).booth.selectedFormat, Index::strip);
    EXPECT_EQ(Access::state(engine).capture.reviewRevision, revision);
    EXPECT_TRUE(Access::state(engine).session.sessionRetakeEach);
    // The work folder is emptied by queued file work, which must be done before the folder is
    // read.
    ASSERT_TRUE(drain(engine));
    EXPECT_TRUE(b.tmpEntries().isEmpty());
}

TEST(AppStateIntents, StartOverOnTheCountdownAbandonsTheCapture) {
    EngineFixture f;
    AppState& engine = f.makeEngine();
    f.showScreen(BoothScreen::review);
    engine.handle(BoothIntent::StartOver{});
    // Review has no shot under way, so the source is not told to cancel. Only the StartOver from
    // the countdown below brings the count to 1.
    EXPECT_EQ(f.source->cancelCount, 0);
    f.showScreen(BoothScreen::countdown);
    engine.handle(BoothIntent::StartOver{});
    EXPECT_EQ(f.source->cancelCount, 1);
    EXPECT_EQ(engine.screen(), BoothScreen::attract);
}

TEST(AppStateIntents, ResetDuringProcessingGivesUpTheBuild) {
    EngineFixture f;
    offerEverything(f);
    AppState& engine = f.makeEngine();
    f.showScreen(BoothScreen::selectFormat);
    engine.handle(BoothIntent::SelectLayout{0});
    const auto flow = engine.flowTask();
    ASSERT_TRUE(flow);
    // Changes the screen while the flow of the chosen session still exists, so the reset meets a
    // build that has a flow to cancel.
    f.showScreen(BoothScreen::processing);
    // The operator's reset is never refused, unlike the guest's.
    engine.startOver();
    EXPECT_EQ(engine.screen(), BoothScreen::attract);
    EXPECT_TRUE(flow->isCancelled());
    EXPECT_FALSE(engine.flowTask());
    // The flow keeps the token it was given while the session's has moved on, so it can see that
    // its session is over when it next runs.
    EXPECT_NE(flow->token(), Access::state(engine).session.sessionToken);
    EXPECT_FALSE(Access::state(engine).archive.savedSessionName); // nothing was archived
}

TEST(AppStateIntents, AFlowOfAnEarlierSessionCountsAsCancelled) {
    EngineFixture f;
    offerEverything(f);
    AppState& engine = f.makeEngine();
    // Needed for the Start intent further down, which follows a reset and is ignored without a
    // running camera.
    engine.cameraStarted(true);
    f.showScreen(BoothScreen::selectFormat);
    engine.handle(BoothIntent::SelectLayout{0});
    // Held by the test, so it can still be asked after the engine has let go of it.
    const auto first = engine.flowTask();
    engine.startOver();
    engine.handle(BoothIntent::Start{});
    engine.handle(BoothIntent::SelectLayout{0});
    const auto second = engine.flowTask();
    EXPECT_TRUE(first->isCancelled());
    EXPECT_FALSE(second->isCancelled());
    // The second flow still had the current token, so here it is the engine's end alone that
    // cancels it.
    f.engine.reset();
    EXPECT_TRUE(second->isCancelled()) << "a flow outliving its engine stops";
}

TEST(AppStateIntents, StartOverArchivesAnUnarchivedResultOnce) {
    EngineFixture f;
    offerEverything(f);
    AppState& engine = f.makeEngine();
    f.fillWorkFolder(1);
    f.showScreen(BoothScreen::result);
    engine.handle(BoothIntent::StartOver{});
    const QString photos = f.dataDir() + u"/events/"_s + f.event().id + u"/photos"_s;
    // No wait comes before this, so the result must be archived by the time the intent returns, as
    // one folder for the session.
    ASSERT_EQ(entries(photos).size(), 1);
    EXPECT_TRUE(entries(photos + u"/"_s + entries(photos).first()).contains(u"collage.jpg"_s));
    EXPECT_FALSE(Access::state(engine).booth.tmpHoldsUnsaved);
    // A second StartOver, now from the welcome screen, must not file the same result again as
    // another session.
    engine.handle(BoothIntent::StartOver{});
    EXPECT_EQ(entries(photos).size(), 1);
}

TEST(AppStateIntents, AResultOfAnEventWithoutItsRecordGoesToUnsaved) {
    EngineFixture f;
    offerEverything(f);
    AppState& engine = f.makeEngine();
    f.fillWorkFolder(1);
    // Removes only the record; the event's folder stays, so archiving into it would still be
    // possible.
    ASSERT_TRUE(QFile::remove(f.dataDir() + u"/events/"_s + f.event().id + u"/event.json"_s));
    f.showScreen(BoothScreen::result);
    engine.startOver();
    // The engine must not start a photos folder for an event that has no record, so the result
    // goes to the unsaved folder instead.
    EXPECT_FALSE(QFileInfo::exists(f.dataDir() + u"/events/"_s + f.event().id + u"/photos"_s));
    EXPECT_EQ(entries(f.dataDir() + u"/unsaved"_s).size(), 1);
    // Moving the result aside counts as keeping it, so the work folder may be emptied again.
    EXPECT_FALSE(Access::state(engine).booth.tmpHoldsUnsaved);
}

TEST(AppStateIntents, AnEmptyWorkFolderDoesNotBlockLaterPurges) {
    EngineFixture f;
    AppState& engine = f.makeEngine();
    // Only a print sheet is left: nothing to archive and nothing to set aside.
    ASSERT_TRUE(writeIntentFile(f.session->tmpDir() + u"/collage_print.jpg"_s, "old sheet"));
    // Archiving is ruled out as well. If finding nothing to keep were taken for a failure, the
    // flag would stay set and later sessions would be refused.
    QFile::remove(f.dataDir() + u"/events/"_s + f.event().id + u"/event.json"_s);
    f.showScreen(BoothScreen::result);
    engine.startOver();
    EXPECT_FALSE(Access::state(engine).booth.tmpHoldsUnsaved);
    ASSERT_TRUE(settle([&] { return entries(f.session->tmpDir()).isEmpty(); }));
}

TEST(AppStateIntents, OnlineSharingHearsOfADeletedEventOnlyWhenItWasSharedAndIsGone) {
    {
        // Never shared: nothing is built.
        EngineFixture f;
        AppState& engine = f.makeEngine();
        // The store's hook runs here too, but with no cloud.json it must not build the online
        // object just to report the deletion.
        engine.events().deleteEvent(f.event().id);
        EXPECT_EQ(f.onlinesBuilt, 0);
    }
    {
        // Shared: built, and told after the folder went to the Trash.
        EngineFixture f;
        // The mark has to be on disk before the deletion, since whether the event was shared is
        // read from its folder.
        ASSERT_TRUE(
            writeIntentFile(f.dataDir() + u"/events/"_s + f.event().id + u"/cloud.json"_s, kCloudEvent));
        AppState& engine = f.makeEngine();
        engine.events().deleteEvent(f.event().id);
        ASSERT_TRUE(f.online);
        EXPECT_EQ(f.online->calls, QStringList{u"eventWillBeDeleted "_s + f.event().id});
        EXPECT_FALSE(QFileInfo::exists(f.dataDir() + u"/events/"_s + f.event().id));
    }
    // A deletion that fails tells nobody.
    EngineFixture f;
    AppState& engine = f.makeEngine();
    // Builds the online object beforehand, so an empty call list means it was not told, not that
    // it was missing.
    engine.online();
    EXPECT_THROW(engine.events().deleteEvent(u"no-such-event"_s), Snapwell::UserError);
    EXPECT_TRUE(f.online->calls.isEmpty());
}

TEST(AppStateIntents, OnlineSharingHearsOfHiddenSessionsThatWereShared) {
    EngineFixture f;
    const QString photos = f.dataDir() + u"/events/"_s + f.event().id + u"/photos"_s;
    ASSERT_TRUE(writeIntentFile(photos + u"/s1/collage.jpg"_s, "jpeg"));
    ASSERT_TRUE(writeIntentFile(photos + u"/s2/collage.jpg"_s, "jpeg"));
    ASSERT_TRUE(writeIntentFile(photos + u"/s2/cloud.json"_s, kCloudSession));
    AppState& engine = f.makeEngine();
    // Session s1 has no cloud.json, so hiding it concerns nobody online and nothing is built.
    ASSERT_TRUE(engine.events().setHidden(true, u"s1"_s, f.event().id));
    EXPECT_EQ(f.onlinesBuilt, 0);
    ASSERT_TRUE(engine.events().setHidden(true, u"s2"_s, f.event().id));
    ASSERT_TRUE(f.online);
    EXPECT_EQ(f.online->calls, QStringList{u"sessionHiddenChanged "_s + f.event().id + u" s2 true"_s});
    // Once built, it hears of every change.
    ASSERT_TRUE(engine.events().setHidden(false, u"s1"_s, f.event().id));
    // Two calls in all: s2 hidden and s1 shown again, though s1 was never shared.
    EXPECT_EQ(f.online->calls.size(), 2);
}

TEST(AppStateIntents, StoreHooksFromAWorkerThreadReachTheEngineOnTheGUIThread) {
    EngineFixture f;
    ASSERT_TRUE(hideASharedSessionFromAWorker(f));
    AppState& engine = *f.engine;
    // The worker has finished already; the notice still waits for this thread's event loop, which
    // settle turns.
    ASSERT_TRUE(settle([&] { return f.online != nullptr && !f.online->calls.isEmpty(); }));
    // The object has to belong to the GUI thread although the change that caused it to be built
    // was made on the worker.
    EXPECT_EQ(f.online->thread(), QThread::currentThread());
    EXPECT_EQ(f.online->calls, QStringList{u"sessionHiddenChanged "_s + f.event().id + u" s2 true"_s});

    // A shared event deleted on a worker: decided there while its records exist, told here once gone.
    ASSERT_TRUE(writeIntentFile(f.dataDir() + u"/events/"_s + f.event().id + u"/cloud.json"_s, kCloudEvent));
    // Drops the call about the hidden session, so the list below shows the deletion alone.
    f.online->calls.clear();
    std::thread worker([&] { engine.events().deleteEvent(f.event().id); });
    worker.join();
    EXPECT_TRUE(f.online->calls.isEmpty()) << "not before the GUI thread runs";
    ASSERT_TRUE(settle([&] { return !f.online->calls.isEmpty(); }));
    EXPECT_EQ(f.online->calls, QStringList{u"eventWillBeDeleted "_s + f.event().id});
}

TEST(AppStateIntents, StoreNoticesLeftForAnEngineThatIsGoneAreDropped) {
    EngineFixture f;
    ASSERT_TRUE(hideASharedSessionFromAWorker(f));
    // Gone before any notice could reach it.
    f.engine.reset();
    // Gives a notice still in the queue its chance to run. It must neither reach for the engine
    // that is gone nor build an online object.
    spin();
    EXPECT_EQ(f.onlinesBuilt, 0);
}
