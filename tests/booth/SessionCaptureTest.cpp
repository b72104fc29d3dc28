// Whole sessions through the countdown and the shots: each capture mode, retakes, the camera's
// failures and a guest leaving at each step.

#include "SessionDriver.h"

#include "camera/DemoCameraSource.h"
#include "imaging/Animator.h"
#include "imaging/ImageWorkers.h"
#include "storage/SessionStore.h"
#include "support/BusyPool.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThreadPool>

#include <algorithm>
#include <atomic>

using namespace EngineTest;
using Omberly::BoothIntent;
using Omberly::BoothScreen;
using Omberly::CaptureMode;
using Snapwell::AppState;
using Snapwell::SessionStore;

namespace {

// These three differ from each other by at least 140 in some channel, far beyond the tolerance of
// 12 in `nearly`, so a colour changed a little by JPEG still names the shot it came from.
const QColor kRed(220, 30, 30);
const QColor kGreen(30, 200, 60);
const QColor kBlue(30, 60, 220);

// Indexes start at 0, and a retaken shot is written under the same name again. A file at this path
// therefore does not prove that the latest capture wrote it; tests that care compare its colour.
QString shot(const SessionBooth& b, int index) {
    return QDir(b.f.session->tmpDir()).filePath(QStringLiteral("capture-%1.jpg").arg(index));
}

// Tells the test what the engine shows at each sleep it asks for.
class WatchingClock : public FakeClock {
public:
    std::function<void(std::chrono::milliseconds)> onSleep;
    // This is a plain function, not a coroutine, so the hook runs at the moment the engine calls
    // it, before any waiting. It sees exactly the state the engine has set up for the sleep that
    // follows.
    QCoro::Task<> sleep(std::chrono::milliseconds duration) override {
        if (onSleep) {
            onSleep(duration);
        }
        return FakeClock::sleep(duration);
    }
};

// Counts sleeps of exactly one second, which leaves out the 220 ms flash and the 66 ms steps of a
// boomerang.
qsizetype ticks(const SessionBooth& b) {
    return b.f.clock->sleepsOf(std::chrono::seconds(1));
}

// A temporary folder of its own for the camera's files, so that the test can see what is left there.
class TempFolder {
public:
    // Member order matters: `m_dir` is created under the old TMPDIR and `m_previous` keeps the old
    // value before the variable is changed. The destructor body puts the value back before `m_dir`
    // removes its folder.
    TempFolder() : m_previous(qgetenv("TMPDIR")) { qputenv("TMPDIR", QFile::encodeName(m_dir.path())); }
    ~TempFolder() { qputenv("TMPDIR", m_previous); }
    QStringList shots() const { return QDir(m_dir.path()).entryList({QStringLiteral("lumabo-shot-*")}); }

private:
    QTemporaryDir m_dir;
    QByteArray m_previous;
};

} // namespace

TEST(SessionCapture, OneShotLayoutReviewsTheShotAndEndsOnTheResult) {
    SessionBooth b;
    b.f.editEvent([](Omberly::Event& e) { e.settings.countdown = 3; });
    AppState& engine = b.start();
    b.camera->standard.color = kRed;

    b.choose(Index::postcard);
    // No event loop turn has run since `choose`, so the intent itself must have switched the
    // screen and set the first number.
    EXPECT_EQ(engine.screen(), BoothScreen::countdown);
    EXPECT_EQ(engine.countdownValue(), 3);
    ASSERT_TRUE(b.reach(BoothScreen::review));

    // The photo area is 1620 x 1080, and 1620 / 1080 = 1.5. The default 1200 x 900 picture is
    // cropped to that shape, which gives 1200 / 1.5 = 800 for the height checked below.
    EXPECT_EQ(b.camera->aspectRatios, QList<double>{1.5});
    EXPECT_EQ(Access::state(engine).capture.capturedURLs, QStringList{shot(b, 0)});
    EXPECT_TRUE(nearly(centreColour(shot(b, 0)), kRed));
    ASSERT_TRUE(engine.lastShotImage());
    EXPECT_EQ(engine.lastShotImage()->size(), QSize(1200, 800));
    EXPECT_EQ(Access::state(engine).capture.reviewRevision, 1);
    EXPECT_FALSE(engine.countdownValue());
    EXPECT_FALSE(Access::state(engine).capture.flash);

    engine.handle(BoothIntent::Keep{QStringLiteral("Color")});
    ASSERT_TRUE(b.reach(BoothScreen::result));
    ASSERT_TRUE(engine.collageImage());
    EXPECT_EQ(engine.collageImage()->size(), QSize(1800, 1200));
    const QString folder = b.archivedFolder();
    ASSERT_FALSE(folder.isEmpty());
    // The exact listing also proves that a plain photo session archives no animation and leaves no
    // helper files beside its pictures.
    EXPECT_EQ(QDir(folder).entryList(QDir::Files, QDir::Name),
              (QStringList{QStringLiteral("capture-0.jpg"), QStringLiteral("collage.jpg")}));
    EXPECT_TRUE(b.buildFolders().isEmpty());
}

TEST(SessionCapture, CountdownShowsEveryNumberThenTheFlash) {
    struct Case {
        qint64 length;
        QList<qint64> atTicks; // the number shown while each one-second tick runs
        qint64 atFlash;        // the number left on screen during the flash
    };
    // A length of 0 or less takes the shot at once, and never shows a negative number.
    for (const Case& c : {Case{3, {3, 2, 1}, 0}, Case{0, {}, 0}, Case{-2, {}, 0}, Case{-30, {}, 0}}) {
        SCOPED_TRACE(c.length);
        SessionBooth b;
        auto clock = std::make_shared<WatchingClock>();
        // The clock has to be replaced before `start`, which collects the fixture's services and
        // builds the engine from them.
        b.f.clock = clock;
        b.f.editEvent([&](Omberly::Event& e) { e.settings.countdown = c.length; });
        AppState& engine = b.start();
        QList<qint64> atTicks;
        QList<std::pair<std::optional<qint64>, bool>> atFlash;
        // The hook tells the two kinds of sleep apart by their length. The flash length is taken
        // from the engine's own state and pinned to 220 ms after the run.
        clock->onSleep = [&](std::chrono::milliseconds duration) {
            if (duration == std::chrono::seconds(1)) {
                // -100 stands for no number on screen. None of the cases expects it, so a missing
                // number cannot pass for a real one.
                atTicks.append(engine.countdownValue().value_or(-100));
            } else if (duration == Access::state(engine).capture.flashDuration) {
                atFlash.append({engine.countdownValue(), Access::state(engine).capture.flash});
            }
        };
        b.choose(Index::postcard);
        EXPECT_EQ(engine.countdownValue(), std::max<qint64>(c.length, 0));
        ASSERT_TRUE(b.reach(BoothScreen::review));
        EXPECT_EQ(atTicks, c.atTicks);
        // One entry means one flash per shot. The pair holds that the number is down to 0 and
        // still set while the flash is on; the 3-second case gives ticks 3, 2, 1 and then {0,
        // true}.
        EXPECT_EQ(atFlash, (QList<std::pair<std::optional<qint64>, bool>>{{c.atFlash, true}}));
        EXPECT_EQ(Access::state(engine).capture.flashDuration, std::chrono::milliseconds(220));
        EXPECT_EQ(b.camera->captureCount, 1);
    }
}

TEST(SessionCapture, EveryShotOfALayoutUsesTheFirstAreasShape) {
    SessionBooth b;
    // The two areas have different shapes, 600 / 400 = 1.5 and 400 / 600 = 0.67. If each shot
    // followed its own area, the second ratio below would be 0.67. The test needs this layout to
    // come first, as it chooses index 0.
    b.f.addLayout(QStringLiteral("amixed"), {QRect(0, 0, 600, 400), QRect(0, 400, 400, 600)});
    AppState& engine = b.start();
    b.choose(0);
    ASSERT_TRUE(b.reach(BoothScreen::review));
    // The index stays on the last shot taken, the second of two, and does not run past the end.
    EXPECT_EQ(engine.shotIndex(), 1);
    EXPECT_EQ(b.camera->aspectRatios, (QList<double>{1.5, 1.5}));
}

TEST(SessionCapture, AFourShotSeriesIsReviewedAsOneContactSheet) {
    SessionBooth b;
    b.f.editEvent([](Omberly::Event& e) { e.settings.countdown = 2; });
    AppState& engine = b.start();
    b.camera->script = {{kRed}, {kGreen}, {kBlue}, {kRed}};
    bool reviewedEarly = false;
    // The watcher looks at each change signal, because a review that appeared between two shots
    // and went away again would be missed by looking at the end alone.
    QObject::connect(&engine, &AppState::changed, [&] {
        reviewedEarly =
            reviewedEarly || (engine.screen() == BoothScreen::review && b.camera->captureCount < 4);
    });

    b.choose(Index::strip);
    ASSERT_TRUE(b.reach(BoothScreen::review));
    // Gives a late change the chance to arrive before the watcher's answer is read.
    spin();
    EXPECT_FALSE(reviewedEarly);
    EXPECT_EQ(ticks(b), 8); // the session's countdown before each of the four shots
    // 560 / 420 is 4:3, the shape of the default 1200 x 900 picture, so nothing is cropped here.
    // The small copies are 900 wide, and 900 x 900 / 1200 = 675 high.
    EXPECT_EQ(b.camera->aspectRatios, QList<double>(4, 560.0 / 420.0));
    EXPECT_EQ(Access::state(engine).capture.capturedURLs,
              (QStringList{shot(b, 0), shot(b, 1), shot(b, 2), shot(b, 3)}));
    // Different colours for neighbouring shots show that each picture went to the file with its
    // own number.
    EXPECT_TRUE(nearly(centreColour(shot(b, 1)), kGreen));
    EXPECT_TRUE(nearly(centreColour(shot(b, 2)), kBlue));
    EXPECT_EQ(Access::state(engine).capture.seriesShots.size(), 4);
    for (const QImage& small : Access::state(engine).capture.seriesShots) {
        EXPECT_EQ(small.size(), QSize(900, 675));
    }
    ASSERT_TRUE(engine.lastShotImage());
    // The sheet is two columns of 720 with 14 between them, 1454 in all, so the guest sees the
    // series together and not the last shot alone.
    EXPECT_EQ(engine.lastShotImage()->width(), 2 * 720 + 14);
    EXPECT_EQ(engine.boothState().reviewsAllShots, true);

    ASSERT_TRUE(b.keepUntil(BoothScreen::result));
    EXPECT_EQ(SessionStore::shotFiles(b.archivedFolder()).size(), 4);
}

TEST(SessionCapture, ASeriesShotIsReducedOnAWorkerAndDroppedWhenTheGuestLeavesMeanwhile) {
    SessionBooth b;
    AppState& engine = b.start();
    b.camera->script = {{kRed}, {kGreen}, {kBlue}, {kRed}};
    {
        // The session's pool is held, so the small copy of the first shot cannot be made yet.
        BusyPool held(&Snapwell::imageWorkers());
        ASSERT_TRUE(held.isHoldingEveryThread());
        b.choose(Index::strip);
        ASSERT_TRUE(settle([&] { return b.camera->captureCount == 1; }));
        // The shot is taken but its copy is stuck. These 50 ms give the engine time to go on
        // wrongly; it must neither start the second capture nor show a review while the copy is
        // outstanding.
        spin(50);
        EXPECT_EQ(b.camera->captureCount, 1);
        EXPECT_EQ(engine.screen(), BoothScreen::countdown);
        EXPECT_TRUE(Access::state(engine).capture.seriesShots.isEmpty());
        // The guest leaves while the copy still waits for a thread. The end of this block frees
        // the pool, so the work can finish for a session that is already over.
        engine.handle(BoothIntent::StartOver{});
    }
    // Waits for the pool work first, then lets its result reach the engine's thread. Checking
    // earlier would pass simply because the result had not arrived yet.
    waitForPools();
    spin(50);
    EXPECT_EQ(engine.screen(), BoothScreen::attract);
    EXPECT_TRUE(Access::state(engine).capture.seriesShots.isEmpty());
    EXPECT_TRUE(Access::state(engine).capture.capturedURLs.isEmpty());
    EXPECT_FALSE(engine.lastShotImage());
    EXPECT_EQ(b.camera->captureCount, 1);
}

TEST(SessionCapture, TheSeriesCopiesLeaveWithTheGuest) {
    SessionBooth b;
    AppState& engine = b.start();
    b.camera->script = {{kRed}, {kGreen}, {kBlue}, {kRed}};
    b.choose(Index::strip);
    ASSERT_TRUE(b.reach(BoothScreen::review));
    EXPECT_EQ(Access::state(engine).capture.seriesShots.size(), 4);
    ASSERT_TRUE(b.keepUntil(BoothScreen::result));

    engine.handle(BoothIntent::StartOver{});
    // Nothing runs between the intent and these checks, so the copies must be dropped in the
    // handling of `StartOver` itself and not at the next session's start.
    EXPECT_EQ(engine.screen(), BoothScreen::attract);
    EXPECT_TRUE(Access::state(engine).capture.seriesShots.isEmpty());
}

TEST(SessionCapture, RetakeEachPhotoReviewsEveryShotAndARedoReplacesOnlyThatShot) {
    SessionBooth b;
    b.f.editEvent([](Omberly::Event& e) { e.settings.retakeEachPhoto = true; });
    AppState& engine = b.start();
    // The script covers shot 0, the first try of shot 1 and its redo. After that it is empty, so
    // shots 2 and 3 get the default colour.
    b.camera->script = {{kRed}, {kGreen}, {kBlue}};

    b.choose(Index::strip);
    ASSERT_TRUE(b.reach(BoothScreen::review));
    EXPECT_EQ(engine.shotIndex(), 0);
    engine.handle(BoothIntent::Keep{QStringLiteral("Color")});
    // The screen was already `review` before the keep, so the screen alone cannot tell the next
    // review from the old one; the shot index can.
    ASSERT_TRUE(settle([&] { return engine.screen() == BoothScreen::review && engine.shotIndex() == 1; }));
    EXPECT_TRUE(nearly(centreColour(shot(b, 1)), kGreen));

    // A redo comes back to the same screen with the same index, so the revision is the one value
    // here that shows a new review has begun.
    const qint64 revision = Access::state(engine).capture.reviewRevision;
    engine.handle(BoothIntent::Redo{});
    ASSERT_TRUE(settle([&] {
        return engine.screen() == BoothScreen::review &&
               Access::state(engine).capture.reviewRevision > revision;
    }));
    EXPECT_EQ(engine.shotIndex(), 1);
    // The redone shot takes its old place: still two entries with the same paths, not a third one
    // at the end.
    EXPECT_EQ(Access::state(engine).capture.capturedURLs, (QStringList{shot(b, 0), shot(b, 1)}));
    EXPECT_TRUE(nearly(centreColour(shot(b, 1)), kBlue));
    EXPECT_TRUE(nearly(engine.lastShotImage()->pixelColor(10, 10), kBlue));
    EXPECT_TRUE(nearly(centreColour(shot(b, 0)), kRed));

    ASSERT_TRUE(b.keepUntil(BoothScreen::result));
    // Four shots of the strip plus one redo make five captures.
    EXPECT_EQ(b.camera->captureCount, 5);
}

TEST(SessionCapture, RedoOfASeriesTakesTheWholeSeriesAgain) {
    SessionBooth b;
    AppState& engine = b.start();
    b.camera->script = {{kRed}, {kRed}, {kRed}, {kRed}};
    // The script feeds the first series and the default shot feeds the second, so a file that is
    // still red after the redo was not taken again.
    b.camera->standard.color = kBlue;
    b.choose(Index::strip);
    ASSERT_TRUE(b.reach(BoothScreen::review));

    engine.handle(BoothIntent::Redo{});
    // Checked before any event loop turn: the redo must empty both lists at once, or the second
    // series would be added to the first and end with eight entries.
    EXPECT_EQ(engine.shotIndex(), 0);
    EXPECT_TRUE(Access::state(engine).capture.capturedURLs.isEmpty());
    EXPECT_TRUE(Access::state(engine).capture.seriesShots.isEmpty());
    // The count is part of the condition so that the wait ends after the second series, at 4 + 4 =
    // 8 captures.
    ASSERT_TRUE(
        settle([&] { return engine.screen() == BoothScreen::review && b.camera->captureCount == 8; }));
    EXPECT_EQ(Access::state(engine).capture.capturedURLs.size(), 4);
    for (int i = 0; i < 4; ++i) {
        EXPECT_TRUE(nearly(centreColour(shot(b, i)), kBlue)) << i;
    }
}

TEST(SessionCapture, AGIFTakesFourSquareShotsAndLoopsThem) {
    SessionBooth b;
    b.f.editEvent([](Omberly::Event& e) {
        e.settings.gifEnabled = true;
        e.settings.boomerangEnabled = true;
        e.settings.countdown = 3;
        e.settings.skinSmoothing = Omberly::SkinSmoothing::strong;
    });
    // Atomic because the smoother may be called on a worker thread. It counts its calls, since
    // returning no picture would leave no other trace; the GIF must not call it although the event
    // asks for strong smoothing.
    std::atomic<int> smoothed = 0;
    b.f.skinSmoother = [&smoothed](const QImage&, Omberly::SkinSmoothing) -> std::optional<QImage> {
        ++smoothed;
        return std::nullopt;
    };
    AppState& engine = b.start();
    // Larger than the frames on purpose. The square cut from 3000 x 2400 is 2400 x 2400, so the
    // full-size poster can be told from the frames and the on-screen picture, which are reduced to
    // 900 x 900.
    b.camera->standard.size = QSize(3000, 2400);

    b.choose(Index::gif);
    EXPECT_EQ(Access::state(engine).session.selectedMode, CaptureMode::gif);
    ASSERT_TRUE(b.reach(BoothScreen::result));
    EXPECT_EQ(b.camera->aspectRatios, QList<double>(4, 1.0));
    EXPECT_EQ(ticks(b), 3 + 3 * 1); // the session's countdown, then one second before shots 2 to 4
    EXPECT_EQ(smoothed, 0);
    EXPECT_EQ(engine.animationFrames().size(), 4);
    EXPECT_EQ(engine.animationFrames().first().size(), QSize(900, 900));
    EXPECT_EQ(engine.animationDelay(), 0.5);
    EXPECT_EQ(Access::state(engine).output.animationRevision, 1);
    EXPECT_EQ(engine.collageImage()->size(), QSize(900, 900));

    const QString folder = b.archivedFolder();
    EXPECT_EQ(imageSize(folder + QStringLiteral("/collage.jpg")), QSize(2400, 2400));
    QFile gif(folder + QStringLiteral("/collage.gif"));
    ASSERT_TRUE(gif.open(QIODevice::ReadOnly));
    const auto decoded = Snapwell::Animator::decodeGIF(gif.readAll());
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->frames.size(), 4);
    // GIF stores delays in hundredths of a second, and the tolerance is one such unit. Half a
    // second is stored as 50.
    EXPECT_NEAR(decoded->delay, 0.5, 0.01);
    EXPECT_EQ(SessionStore::shotFiles(folder).size(), 4);
}

TEST(SessionCapture, AGIFsFramesFollowItsShotsAndItsFirstFramePictureIsTheFirstShotWhole) {
    SessionBooth b;
    b.f.editEvent([](Omberly::Event& e) { e.settings.gifEnabled = true; });
    AppState& engine = b.start();
    // Shots that follow each other differ in colour, so a swapped, repeated or lost frame shows up
    // at its index.
    const QList<QColor> colours{kRed, kGreen, kBlue, kGreen};
    for (const QColor& colour : colours) {
        b.camera->script.append({colour, QSize(3000, 2400)});
    }
    b.choose(Index::gif);
    ASSERT_TRUE(b.reach(BoothScreen::result));
    ASSERT_EQ(engine.animationFrames().size(), 4);
    for (qsizetype i = 0; i < 4; ++i) {
        const QImage& frame = engine.animationFrames()[i];
        EXPECT_EQ(frame.size(), QSize(900, 900)) << i;
        EXPECT_TRUE(nearly(frame.pixelColor(450, 450), colours[i])) << i;
    }
    const QString poster = b.archivedFolder() + QStringLiteral("/collage.jpg");
    EXPECT_EQ(imageSize(poster), QSize(2400, 2400));
    // Red belongs to the first shot alone, and 2400 x 2400 is its full square, so the poster was
    // not made from a reduced frame or a later shot.
    EXPECT_TRUE(nearly(centreColour(poster), kRed));
}

TEST(SessionCapture, PhotoShotsAreSmoothedAtTheSessionsLevel) {
    SessionBooth b;
    b.f.editEvent([](Omberly::Event& e) { e.settings.skinSmoothing = Omberly::SkinSmoothing::light; });
    b.f.skinSmoother = [](const QImage& image, Omberly::SkinSmoothing level) -> std::optional<QImage> {
        QImage smoothed = image;
        // The camera delivers red and the smoother paints over it. Green means it ran at the
        // session's level, blue that it was given another level, and red that its picture was not
        // used.
        smoothed.fill(level == Omberly::SkinSmoothing::light ? kGreen : kBlue);
        return smoothed;
    };
    AppState& engine = b.start();
    b.camera->standard.color = kRed;
    b.choose(Index::postcard);
    ASSERT_TRUE(b.reach(BoothScreen::review));
    // What the guest reviews is what the file holds once the rewrite is done.
    EXPECT_TRUE(nearly(engine.lastShotImage()->pixelColor(5, 5), kGreen));
    ASSERT_TRUE(b.keepUntil(BoothScreen::result));
    EXPECT_TRUE(nearly(centreColour(b.archivedFolder() + QStringLiteral("/capture-0.jpg")), kGreen));
}

TEST(SessionCapture, ABoomerangPlaysThePreviewForwardAndBack) {
    SessionBooth b;
    b.f.editEvent([](Omberly::Event& e) {
        e.settings.gifEnabled = true;
        e.settings.boomerangEnabled = true;
    });
    AppState& engine = b.start();
    QImage frame(640, 480, QImage::Format_ARGB32_Premultiplied);
    frame.fill(kGreen);
    // The recording takes its frames from the live preview, so one must have arrived before the
    // session starts. This single picture serves for the whole recording.
    b.camera->onFrame(frame);
    bool sawRecording = false;
    // Recording is switched off again before the result, so it has to be caught while it lasts.
    QObject::connect(&engine, &AppState::changed,
                     [&] { sawRecording = sawRecording || Access::state(engine).capture.recording; });

    b.choose(Index::boomerang);
    ASSERT_TRUE(b.reach(BoothScreen::result));
    EXPECT_TRUE(sawRecording);
    EXPECT_FALSE(Access::state(engine).capture.recording);
    EXPECT_EQ(b.camera->captureCount, 0);
    // 1000 / 15 is a whole-number division and gives 66 ms. One sleep belongs to each of the 22
    // recorded frames.
    EXPECT_EQ(b.f.clock->sleepsOf(std::chrono::milliseconds(1000 / 15)), 22);
    // Frames 0 to 21 run forward, then 20 down to 1 run back: 22 + 20 = 42. The two end frames are
    // not repeated, as the loop would otherwise stand still for a frame at each turn. Index 22 is
    // thus frame 20, and index 41 is frame 1.
    ASSERT_EQ(engine.animationFrames().size(), 42);
    EXPECT_EQ(engine.animationFrames().first().size(), QSize(480, 480));
    // The way back shows the frames reduced on the way out, not copies reduced again.
    EXPECT_EQ(engine.animationFrames()[22].cacheKey(), engine.animationFrames()[20].cacheKey());
    EXPECT_EQ(engine.animationFrames()[41].cacheKey(), engine.animationFrames()[1].cacheKey());
    EXPECT_DOUBLE_EQ(engine.animationDelay(), 1.0 / 15.0);
    EXPECT_TRUE(QFileInfo::exists(b.archivedFolder() + QStringLiteral("/collage.gif")));
    // The first-frame picture is cut like the frames.
    EXPECT_EQ(QImage(b.archivedFolder() + QStringLiteral("/collage.jpg")).size(), QSize(480, 480));
}

TEST(SessionCapture, ABoomerangWithoutPreviewFails) {
    SessionBooth b;
    b.f.editEvent([](Omberly::Event& e) { e.settings.boomerangEnabled = true; });
    AppState& engine = b.start();
    // With the GIF mode off, the boomerang moves up to the place after the two layouts.
    // `Index::boomerang` is 3 and holds only when both modes are enabled.
    b.choose(2);
    ASSERT_TRUE(b.reach(BoothScreen::error));
    EXPECT_EQ(Access::state(engine).booth.errorMessage,
              QStringLiteral("Boomerangs need the live camera preview."));
    EXPECT_FALSE(Access::state(engine).capture.recording);
    // A missing preview must not be reported as denied camera access, which is a separate state.
    EXPECT_FALSE(Access::state(engine).booth.cameraAccessDenied);
}

TEST(SessionCapture, AShotThatFailsShowsTheCamerasReason) {
    struct Case {
        const char* name;
        ScriptedCamera::Shot shot;
        bool cameraReady;
        QString sentence;
    };
    // The fields are colour, size, picture returned, file written and error sentence. In the last
    // case the picture comes back without its file, so a returned picture alone must not count as
    // a good shot.
    const Case cases[] = {
        {"camera's own sentence",
         {kRed, {1200, 900}, false, true, QStringLiteral("The battery is empty.")},
         true,
         QStringLiteral("The battery is empty.")},
        {"no reason, camera ready",
         {kRed, {1200, 900}, false, true, std::nullopt},
         true,
         QStringLiteral("Capture failed.")},
        {"no reason, camera gone",
         {kRed, {1200, 900}, false, true, std::nullopt},
         false,
         QStringLiteral("The camera was disconnected.")},
        {"picture without its file",
         {kRed, {1200, 900}, true, false, std::nullopt},
         true,
         QStringLiteral("Capture failed.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SessionBooth b;
        TempFolder temp;
        AppState& engine = b.start();
        b.camera->script = {c.shot};
        b.choose(Index::postcard);
        if (!c.cameraReady) {
            // Unplugged after the start: a start itself needs a running camera.
            b.camera->reportDevice(std::nullopt);
        }
        ASSERT_TRUE(b.reach(BoothScreen::error));
        EXPECT_EQ(Access::state(engine).booth.errorMessage, c.sentence);
        EXPECT_TRUE(Access::state(engine).capture.capturedURLs.isEmpty());
        EXPECT_FALSE(engine.lastShotImage());
        EXPECT_FALSE(QFileInfo::exists(shot(b, 0)));
        // Neither the session folder nor the temporary folder may keep anything from a failed
        // shot.
        EXPECT_TRUE(temp.shots().isEmpty());
    }
}

TEST(SessionCapture, ARetakeWhoseFileWasNotWrittenNeverReviewsOverTheOldPhoto) {
    SessionBooth b;
    AppState& engine = b.start();
    // Both captures use the same file name, so the red photo of the first try could pass for the
    // retake's file. The second shot returns a green picture but writes nothing.
    b.camera->script = {{kRed}, {kGreen, {1200, 900}, true, false}};
    b.choose(Index::postcard);
    ASSERT_TRUE(b.reach(BoothScreen::review));
    engine.handle(BoothIntent::Redo{});
    ASSERT_TRUE(b.reach(BoothScreen::error));
    EXPECT_EQ(Access::state(engine).booth.errorMessage, QStringLiteral("Capture failed."));
    // The revision stays at 1 and the picture stays red: the green picture without a file never
    // reached the review.
    EXPECT_EQ(Access::state(engine).capture.reviewRevision, 1);
    EXPECT_TRUE(nearly(engine.lastShotImage()->pixelColor(5, 5), kRed));
}

TEST(SessionCapture, LeavingDuringATickTakesNoShot) {
    SessionBooth b;
    b.f.editEvent([](Omberly::Event& e) { e.settings.countdown = 3; });
    AppState& engine = b.start();
    // Sleeps are held before the session starts, so the countdown is stopped inside its first tick
    // when the guest leaves.
    b.f.clock->holdSleeps();
    b.choose(Index::postcard);
    spin();
    engine.handle(BoothIntent::StartOver{});
    // The held countdown wakes up only now, after the session has ended. It must notice that and
    // neither count on, flash nor fire the camera.
    b.f.clock->releaseSleeps();
    spin(50);
    EXPECT_EQ(engine.screen(), BoothScreen::attract);
    EXPECT_EQ(b.camera->captureCount, 0);
    EXPECT_EQ(engine.countdownValue(), std::nullopt);
    EXPECT_FALSE(Access::state(engine).capture.flash);
}

TEST(SessionCapture, AShotArrivingAfterTheGuestLeftIsDropped) {
    SessionBooth b;
    TempFolder temp;
    AppState& engine = b.start();
    b.camera->holdsShots = true;
    b.choose(Index::postcard);
    ASSERT_TRUE(settle([&] { return b.camera->isHolding(); }));
    engine.handle(BoothIntent::StartOver{});
    // The engine asks the camera to give up the shot, but this camera ignores that and still
    // delivers, so the engine cannot rely on the cancel.
    EXPECT_EQ(b.camera->cancelRequests, 1);
    b.camera->releaseCapture();
    // The hold ends before the camera has written its file and returned, so the further 50 ms let
    // the late picture arrive. Neither its file nor any state may remain from it.
    ASSERT_TRUE(settle([&] { return !b.camera->isHolding(); }));
    spin(50);
    EXPECT_EQ(engine.screen(), BoothScreen::attract);
    EXPECT_TRUE(Access::state(engine).capture.capturedURLs.isEmpty());
    EXPECT_FALSE(engine.lastShotImage());
    EXPECT_TRUE(b.tmpEntries().isEmpty());
    EXPECT_TRUE(temp.shots().isEmpty());
}

TEST(SessionCapture, ADemoCameraSessionRunsToTheResult) {
    EngineFixture f;
    f.addStandardLayouts();
    f.source.reset();
    // The demo source replaces the scripted one, so this test builds on the bare fixture and sends
    // the guest's steps itself.
    f.camera = std::make_unique<Snapwell::CameraManager>(std::make_shared<Snapwell::DemoCameraSource>(),
                                                         QStringLiteral("Demo camera"));
    AppState& engine = f.makeEngine();
    engine.startCamera();
    ASSERT_TRUE(settle([&] { return engine.cameraReady(); }));
    engine.handle(BoothIntent::Start{});
    engine.handle(BoothIntent::SelectLayout{Index::strip});
    ASSERT_TRUE(settle([&] { return engine.screen() == BoothScreen::review; }));
    engine.handle(BoothIntent::Keep{QStringLiteral("Noir")});
    ASSERT_TRUE(settle([&] { return engine.screen() == BoothScreen::result; }));
    EXPECT_EQ(Access::state(engine).capture.capturedURLs.size(), 4);
    ASSERT_TRUE(engine.collageImage());
    EXPECT_EQ(engine.collageImage()->size(), QSize(1240, 960));
    f.camera->source()->stop();
}

TEST(SessionCapture, SessionsFinishWithASingleThreadInTheSharedPool) {
    // A one-core machine gives Qt's global pool one thread: no background step may wait on another
    // that needs the same pool.
    struct Case {
        qint64 index;
        QString filter;
    };
    for (const Case& c : {Case{Index::gif, QString()}, Case{Index::strip, QStringLiteral("Noir")}}) {
        SCOPED_TRACE(c.index);
        // Both pools the session's work can reach, each cut to one thread.
        std::vector<std::pair<QThreadPool*, int>> saved;
        for (QThreadPool* pool : {QThreadPool::globalInstance(), &Snapwell::imageWorkers()}) {
            // The old limits are kept because both pools are shared by the whole test process.
            saved.emplace_back(pool, pool->maxThreadCount());
            pool->setMaxThreadCount(1);
        }
        {
            SessionBooth b;
            b.f.editEvent([](Omberly::Event& e) {
                e.settings.gifEnabled = true;
                e.settings.autoGif = true;
            });
            AppState& engine = b.start();
            b.choose(c.index);
            // A GIF goes straight to the result while the strip has to be kept first. These are
            // EXPECT and not ASSERT checks on purpose of the cleanup: a failed ASSERT would leave
            // the function and skip the restoring loop, and later tests would run with one thread.
            EXPECT_TRUE(c.filter.isEmpty() ? b.reach(BoothScreen::result)
                                           : b.keepUntil(BoothScreen::result, c.filter));
            // The result screen can come before the background work is done, so the files are
            // looked for after the engine has been drained.
            EXPECT_TRUE(drain(engine));
            EXPECT_TRUE(QFileInfo::exists(b.archivedFolder() + (c.index == Index::gif
                                                                    ? QStringLiteral("/collage.gif")
                                                                    : QStringLiteral("/poses.gif"))));
        }
        for (const auto& [pool, count] : saved) {
            pool->setMaxThreadCount(count);
        }
    }
}
