/*
 * Runs a TetheredCameraSource over a fake USB browser, video camera and clock, and checks what it
 * reports and what a capture returns. A test adds bodies, starts the source and answers the video
 * camera's start; the source's signals are gathered in lists. For a photo, it begins a capture,
 * pumps the event loop until the shutter is asked for, then hands in files or moves the clock.
 * Time-outs depend on the fake clock, so they pass without real waiting.
 */
#include "camera/TetheredCameraSource.h"

#include "camera/CameraFiles.h"
#include "camera/ImageCaptureBrowser.h"
#include "support/LogCapture.h"
#include "support/TestImages.h"
#include "support/TetherFakes.h"

#include "Platform/UserDefaults.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QImageReader>
#include <QTemporaryDir>
#include <QTest>

#include <vector>

using namespace Snapwell;
using namespace TetherFakes;
using TestSupport::LogCapture;

namespace {

const QString kDisconnected = QStringLiteral("The camera was disconnected.");
const QString kFileTransfer = QStringLiteral(
    "This camera is connected for file transfer only. Switch it to PC remote / tethering mode.");
const QString kStillBusy = QStringLiteral("The camera is still taking the last photo.");
const QString kNoPhoto = QStringLiteral(
    "The camera didn't send a photo. Check it can focus, its card isn't full, and it's in PC-remote mode.");
const QString kUnreadable =
    QStringLiteral("The camera's photo couldn't be read. Set image quality to include JPEG.");
const QString kCancelled = QStringLiteral("The photo was cancelled.");
const QString kNotSaved = QStringLiteral("The photo couldn't be saved.");
const QString kNikonID = QStringLiteral("ptp:04b0:0441:Nikon Z 6");
const QString kNikonModel = QStringLiteral("Nikon Z 6");

// Shared by the test and the coroutine that fills it, so the test can look at it while the capture
// is still running.
struct Capture {
    bool done = false;
    std::optional<QImage> image;
    std::optional<QString> error;
};

// Parameters are taken by value because the coroutine outlives the call that starts it; references
// to the caller's temporaries would dangle after the first suspension.
QCoro::Task<> runCapture(std::shared_ptr<TetheredCameraSource> source, double ratio,
                         std::optional<QString> to, std::shared_ptr<Capture> out) {
    auto still = source->capture(ratio, std::move(to));
    CaptureResult result = co_await still;
    out->image = std::move(result.image);
    out->error = std::move(result.error);
    // Set last: finished() waits on this flag, and the tests read the image and the error as soon
    // as it is true.
    out->done = true;
}

// The default size is 3:2, so a crop to ratio 1.0 shows up as 200 × 200.
QByteArray jpeg(int width = 300, int height = 200) {
    return TestImages::encoded(TestImages::marked(width, height), "JPEG", 90);
}

// No bytes at all makes the read fail, while an empty array is a read that succeeds with nothing
// in it. Both are used among the failed shots.
std::shared_ptr<FakeFile> file(const char* name, std::optional<QByteArray> bytes) {
    return std::make_shared<FakeFile>(QString::fromLatin1(name), std::move(bytes));
}

// A list of derived pointers doesn't convert to a list of base pointers, so the elements are
// copied over one by one. Both lists share the same files, and read counts remain visible to the
// test.
QList<std::shared_ptr<TetheredFile>> asFiles(const QList<std::shared_ptr<FakeFile>>& files) {
    QList<std::shared_ptr<TetheredFile>> list;
    for (const auto& f : files) {
        list.append(f);
    }
    return list;
}

} // namespace

// Holds one source with its fakes and a log of each signal it sends. The settings live in a
// temporary folder and last for the whole test, while the source and fakes can be replaced midway
// by makeSource().
class TetheredCameraSourceTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    // Members are initialised in the order they are declared: the folder must come before the
    // settings stored in it, and the settings before the preferences built on them.
    std::shared_ptr<Platform::UserDefaults> defaults =
        Platform::UserDefaults::at(dir.path(), QStringLiteral("camera"));
    CameraPreferences prefs{defaults};
    std::shared_ptr<FakeBrowser> browser = std::make_shared<FakeBrowser>();
    std::shared_ptr<FakeVideo> video = std::make_shared<FakeVideo>();
    std::shared_ptr<FakeTimers> timers = std::make_shared<FakeTimers>();
    // The source gets this list through a function, not as a copy, so a test can change it after
    // the source has been built.
    QList<VideoDeviceInfo> videoDevices;
    std::shared_ptr<TetheredCameraSource> source;

    QList<QImage> frames;
    QList<bool> readies;
    QList<std::optional<QString>> names;
    QList<CameraStatus> statuses;
    // Keeps the capture coroutines' task objects for the length of the test.
    std::vector<QCoro::Task<>> tasks;

    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        makeSource();
    }

    // A fresh source over fresh fakes (the settings stay); the old source, if any, is stopped.
    void makeSource() {
        // The old source is stopped and its queued events are run off before the fakes are
        // replaced and the lists cleared. Otherwise a late signal from it could end up among the
        // new source's results.
        if (source) {
            source->stop();
            pump();
        }
        browser = std::make_shared<FakeBrowser>();
        video = std::make_shared<FakeVideo>();
        timers = std::make_shared<FakeTimers>();
        frames.clear();
        readies.clear();
        names.clear();
        statuses.clear();
        source = std::make_shared<TetheredCameraSource>(
            browser, video, prefs, [this] { return videoDevices; }, timers);
        // Connected before start(), so the first reports are recorded too.
        QObject::connect(source.get(), &CameraSource::deviceChanged,
                         [this](const std::optional<QString>& name) { names.append(name); });
        QObject::connect(source.get(), &CameraSource::statusChanged,
                         [this](const CameraStatus& status) { statuses.append(status); });
        QObject::connect(source.get(), &CameraSource::previewFrame,
                         [this](const QImage& frame) { frames.append(frame); });
        QObject::connect(source.get(), &CameraSource::startFinished,
                         [this](bool ready) { readies.append(ready); });
    }

    // Stopping makes a capture still in flight return, and pumping lets its coroutine finish while
    // the fixture's members still exist.
    void TearDown() override {
        // Nothing may be left waiting on the source.
        source->stop();
        pump();
    }

    void start() { source->start(); }

    // By default a ready Nikon body. Adding it also tells a source that is already started, as the
    // name test relies on; tests that want no event append to the browser's list directly.
    std::shared_ptr<FakeDevice> addBody(TetheredDeviceState state = TetheredDeviceState::ready(),
                                        QString id = kNikonID, QString name = kNikonModel,
                                        qint64 vendor = 0x04B0) {
        auto device = std::make_shared<FakeDevice>(std::move(id), std::move(name), std::move(state), vendor);
        browser->add(device);
        return device;
    }

    // A started source with a ready Nikon body and no video device.
    std::shared_ptr<FakeDevice> startWithBody() {
        auto nikon = addBody();
        start();
        // The video camera must answer before the source reports itself ready; false means it is
        // not running.
        video->answer(false);
        return nikon;
    }

    // A ratio of 0 leaves the picture uncropped, and without a path no file is written. The
    // capture runs up to its first suspension before this returns, so one that fails at once is
    // already done.
    std::shared_ptr<Capture> capture(double ratio = 0, std::optional<QString> to = std::nullopt) {
        auto out = std::make_shared<Capture>();
        tasks.push_back(runCapture(source, ratio, std::move(to), out));
        return out;
    }

    // Runs the event loop until the capture returned; bounded.
    static bool finished(const std::shared_ptr<Capture>& c) {
        // The limit is 60 seconds of real time. The fake clock doesn't move meanwhile, so a test
        // that needs a time-out has to advance it first.
        return QTest::qWaitFor([&] { return c->done; }, 60000);
    }

    // Several rounds, because handling one event can queue the next, as when a finished step
    // resumes a waiting coroutine.
    static void pump() {
        for (int i = 0; i < 5; ++i) {
            QCoreApplication::processEvents();
        }
    }

    QString path(const char* name) const { return dir.filePath(QString::fromLatin1(name)); }
};

// --- start, ready report, bodies ---------------------------------------------------------------

TEST_F(TetheredCameraSourceTest, StartsDiscoveryOnceAndTheVideoCameraEveryTime) {
    start();
    start();
    // Discovery keeps running across starts, whereas the video camera is asked again on each one.
    EXPECT_EQ(browser->starts, 1);
    EXPECT_EQ(video->starts, 2);
}

TEST_F(TetheredCameraSourceTest, ReadyWaitsForTheVideoCameraAndIsReportedOncePerStart) {
    auto nikon = addBody();
    start();
    // The body is ready already, but the report still waits for the video camera's answer.
    EXPECT_TRUE(readies.isEmpty());
    video->answer(false);
    EXPECT_EQ(readies, QList<bool>{true});
    // A change in the browser makes the source look again; it must not repeat the report.
    browser->send({TetheredEvent::BrowserChanged{}});
    EXPECT_EQ(readies, QList<bool>{true});
    EXPECT_EQ(source->deviceName(), kNikonModel);
}

// The grace is eight seconds: nothing is reported at 7.9, and 0.1 later the answer is whether
// anything can take a photo. A running video camera makes that true even if the body never
// connects, and a body that becomes ready ends the wait early.
TEST_F(TetheredCameraSourceTest, ReadyWaitsAtMostTheConnectGraceForAConnectingBody) {
    struct Case {
        bool videoRunning;
        bool becomesReady;
        bool expected;
    };
    const Case cases[] = {{false, false, false}, {true, false, true}, {false, true, true}};
    for (const Case& c : cases) {
        makeSource();
        auto nikon = addBody(TetheredDeviceState::connecting());
        start();
        video->name = c.videoRunning ? std::optional<QString>(QStringLiteral("Cam Link 4K")) : std::nullopt;
        video->answer(c.videoRunning);
        timers->advance(7.9);
        if (c.becomesReady) {
            browser->change(nikon, TetheredDeviceState::ready());
            EXPECT_EQ(readies, QList<bool>{true});
        } else {
            EXPECT_TRUE(readies.isEmpty());
            timers->advance(0.1);
            EXPECT_EQ(readies, QList<bool>{c.expected}) << c.videoRunning;
        }
        // Moves past the end of the grace to show that a leftover timer doesn't report a second
        // time.
        timers->advance(10);
        EXPECT_EQ(readies.size(), 1);
    }
}

// With one body chosen, the others are released even if they are ready or still connecting, and
// the chosen one is connected if idle.
TEST_F(TetheredCameraSourceTest, ConnectsTheWantedBodiesAndReleasesTheOthers) {
    auto a = addBody(TetheredDeviceState::ready(), QStringLiteral("ptp:a"), QStringLiteral("Body A"));
    auto b = addBody(TetheredDeviceState::idle(), QStringLiteral("ptp:b"), QStringLiteral("Body B"));
    auto c = addBody(TetheredDeviceState::connecting(), QStringLiteral("ptp:c"), QStringLiteral("Body C"));
    prefs.setChoice(CameraChoice::tethered(QStringLiteral("ptp:b"), QStringLiteral("Body B")));
    start();
    EXPECT_EQ(a->disconnects, 1);
    EXPECT_EQ(b->connects, 1);
    EXPECT_EQ(c->disconnects, 1);
    // The counters can't be negative, so a sum of zero means none of the three calls was made.
    EXPECT_EQ(a->connects + c->connects + b->disconnects, 0);

    // Automatic: every idle body is connected, none released.
    prefs.setChoice(CameraChoice::automatic());
    // The fake body b counts connect() but remains idle, which is why reselecting connects it a
    // second time. Body c is still connecting and is left alone.
    a->currentState = TetheredDeviceState::idle();
    source->reselect();
    EXPECT_EQ(a->connects, 1);
    EXPECT_EQ(b->connects, 2);
    EXPECT_EQ(c->disconnects, 1);
}

TEST_F(TetheredCameraSourceTest, ChoosesThePreviewDevice) {
    const VideoDeviceInfo facetime{QStringLiteral("built-in"),
                                   QStringLiteral("FaceTime HD"),
                                   QString(),
                                   QStringLiteral("Apple"),
                                   false,
                                   VideoDeviceInfo::Position::front,
                                   QString()};
    const VideoDeviceInfo camLink{QStringLiteral("camlink"),
                                  QStringLiteral("Cam Link 4K"),
                                  QString(),
                                  QStringLiteral("Elgato"),
                                  true,
                                  VideoDeviceInfo::Position::unspecified,
                                  QString()};
    const VideoDeviceInfo nikonHDMI{QStringLiteral("hdmi"),
                                    QStringLiteral("USB Video"),
                                    QStringLiteral("UVC VendorID_1200 ProductID_1"),
                                    QString(),
                                    true,
                                    VideoDeviceInfo::Position::unspecified,
                                    QString()};
    videoDevices = {facetime, camLink, nikonHDMI};
    auto nikon = startWithBody();
    EXPECT_EQ(video->selections.last(), QStringLiteral("hdmi")); // 1200 is Nikon's vendor id in decimal

    // A stored preview device takes precedence over the one matched by the body's vendor id.
    defaults->set(QStringLiteral("cameraPreviewID"), QStringLiteral("built-in"));
    source->reselect();
    EXPECT_EQ(video->selections.last(), QStringLiteral("built-in"));

    // The stored preview device is still set, but it applies only while there is a body to preview
    // for.
    browser->remove(nikon);
    EXPECT_EQ(video->selections.last(), std::nullopt); // automatic, no body: the video camera chooses

    prefs.setChoice(CameraChoice::video(QStringLiteral("camlink"), QStringLiteral("Cam Link 4K")));
    source->reselect();
    EXPECT_EQ(video->selections.last(), QStringLiteral("camlink"));
}

// --- preview -----------------------------------------------------------------------------------

TEST_F(TetheredCameraSourceTest, ShowsTheCameraReadyCardWhileNothingElsePreviews) {
    startWithBody();
    // The first card is sent as soon as the video camera has answered that it isn't running.
    ASSERT_EQ(frames.size(), 1);
    EXPECT_EQ(frames[0].size(), QSize(1280, 853));
    EXPECT_FALSE(source->previewMirrored());
    EXPECT_EQ(statuses.last().preview, QStringLiteral("No video device — showing a “camera ready” screen"));

    // One card per second: three seconds add three frames to the first.
    timers->advance(3);
    ASSERT_EQ(frames.size(), 4);
    EXPECT_EQ(frames[3].cacheKey(), frames[0].cacheKey()); // drawn once, sent again

    // A video device comes: its frames are the preview and the card stops.
    video->deviceChange(QStringLiteral("Cam Link 4K"));
    // Another three seconds without a new card show that its timer has stopped, even before the
    // first video frame arrives.
    timers->advance(3);
    EXPECT_EQ(frames.size(), 4);
    video->onFrame(TestImages::marked(64, 48));
    EXPECT_EQ(frames.size(), 5);
    // The video camera's picture is mirrored; the card, which carries text, was not.
    EXPECT_TRUE(source->previewMirrored());
    EXPECT_EQ(statuses.last().preview, QStringLiteral("Cam Link 4K"));
}

TEST_F(TetheredCameraSourceTest, UsesTheBodysLiveViewAndGivesUpAfterThreeStopsInARow) {
    defaults->set(QStringLiteral("tetherVendorLiveView"), true);
    auto live = std::make_shared<FakeLiveView>();
    auto nikon = std::make_shared<FakeDevice>(kNikonID, kNikonModel, TetheredDeviceState::ready());
    // Live view is attached before the body is added, so the source finds it at its first look.
    // That is why addBody() isn't used here.
    nikon->live = live;
    browser->add(nikon);
    start();
    video->name = QStringLiteral("Cam Link 4K");
    video->answer(true);
    ASSERT_EQ(live->starts, 1);

    live->deliver(TestImages::marked(64, 48));
    EXPECT_EQ(statuses.last().preview, QStringLiteral("Nikon Z 6 · live view over USB"));
    // Counted after the live frame, so the video frame sent next must leave the number unchanged.
    const qsizetype shown = frames.size();
    video->onFrame(TestImages::marked(32, 32)); // the body has the preview now
    EXPECT_EQ(frames.size(), shown);
    EXPECT_FALSE(source->previewMirrored());

    // The first start and two retries make three. The third stop in a row ends the attempts, hands
    // the preview back to the video camera and explains why in the note.
    for (int stop = 1; stop <= 3; ++stop) {
        live->endsWith(QStringLiteral("the body left live view"));
    }
    EXPECT_EQ(live->starts, 3); // two more tries, then no fourth
    EXPECT_EQ(statuses.last().note, QStringLiteral("Camera live view stopped (the body left live view); "
                                                   "previewing from the video device."));
    EXPECT_EQ(statuses.last().preview, QStringLiteral("Cam Link 4K"));
    video->onFrame(TestImages::marked(32, 32));
    EXPECT_EQ(frames.size(), shown + 1);
}

TEST_F(TetheredCameraSourceTest, DropsLiveViewFramesOfABodyNoLongerActive) {
    defaults->set(QStringLiteral("tetherVendorLiveView"), true);
    auto live = std::make_shared<FakeLiveView>();
    auto nikon = std::make_shared<FakeDevice>(kNikonID, kNikonModel, TetheredDeviceState::ready());
    nikon->live = live;
    browser->add(nikon);
    start();
    video->answer(false);
    browser->remove(nikon);
    // Taken after the removal, so anything the source shows because of it is already counted and
    // only the late live frame could raise the number.
    const qsizetype shown = frames.size();
    live->deliver(TestImages::marked(64, 48));
    EXPECT_EQ(frames.size(), shown);
}

// --- status and names --------------------------------------------------------------------------

TEST_F(TetheredCameraSourceTest, ReportsNameChangesOnceAndStatusOnlyWhenItChangesUnlessReselected) {
    start();
    video->answer(false);
    // The absence of a camera is itself reported once, as an empty name.
    EXPECT_EQ(names, QList<std::optional<QString>>{std::nullopt});
    const qsizetype sent = statuses.size();
    browser->send({TetheredEvent::BrowserChanged{}});
    EXPECT_EQ(statuses.size(), sent);
    // reselect() sends the status even if nothing changed, which other tests use to get a fresh
    // one.
    source->reselect();
    EXPECT_EQ(statuses.size(), sent + 1);

    addBody();
    EXPECT_EQ(names.last(), kNikonModel);
    EXPECT_EQ(statuses.last().stills, QStringLiteral("Nikon Z 6 · tethered (generic)"));
    browser->send({TetheredEvent::BrowserChanged{}});
    // The empty name and the Nikon make two; the extra browser event adds none.
    EXPECT_EQ(names.size(), 2);
}

TEST_F(TetheredCameraSourceTest, StatusNoteSaysWhatToDo) {
    struct Case {
        std::optional<CameraChoice> choice;
        QList<TetheredDeviceState> states;
        std::optional<QString> note;
    };
    const QString nikonHint =
        QStringLiteral("Nikon: set USB to MTP/PTP and close Nikon Webcam Utility / NX Tether.");
    // The rows fix the order of importance: a chosen body that is missing comes before one in
    // file-transfer mode, then a failed one, then one still connecting. In the second row all
    // three states are present and the file-transfer sentence wins, followed by the brand's hint.
    // Nothing is said when the bodies are ready or there are none.
    const Case cases[] = {
        {CameraChoice::tethered(QStringLiteral("ptp:gone"), QStringLiteral("EOS R6")),
         {TetheredDeviceState::fileTransferOnly()},
         QStringLiteral("“EOS R6” isn't connected. Plug it in and switch it on.")},
        {std::nullopt,
         {TetheredDeviceState::connecting(), TetheredDeviceState::failed(QStringLiteral("It broke.")),
          TetheredDeviceState::fileTransferOnly()},
         kFileTransfer + QLatin1Char(' ') + nikonHint},
        {std::nullopt,
         {TetheredDeviceState::connecting(), TetheredDeviceState::failed(QStringLiteral("It broke."))},
         QStringLiteral("It broke.")},
        {std::nullopt,
         {TetheredDeviceState::ready(), TetheredDeviceState::connecting()},
         QStringLiteral("Connecting to Body 1…")},
        {std::nullopt, {TetheredDeviceState::ready()}, std::nullopt},
        {std::nullopt, {}, std::nullopt},
    };
    for (const Case& c : cases) {
        makeSource();
        for (qsizetype i = 0; i < c.states.size(); ++i) {
            // Appended without an event, so the whole set is in place when the source first looks.
            // Names count from 0, which makes "Body 1" the second body.
            browser->bodies.append(std::make_shared<FakeDevice>(
                QStringLiteral("ptp:%1").arg(i), QStringLiteral("Body %1").arg(i), c.states[i]));
        }
        prefs.setChoice(c.choice.value_or(CameraChoice::automatic()));
        start();
        source->reselect();
        EXPECT_EQ(statuses.last().note, c.note) << c.note.value_or(QStringLiteral("(none)")).toStdString();
        EXPECT_EQ(statuses.last().tethered.size(), c.states.size());
    }
}

TEST_F(TetheredCameraSourceTest, DiagnosticsListTheSettingBodiesDevicesAndLastError) {
    videoDevices = {{QStringLiteral("camlink"), QStringLiteral("Cam Link 4K"), QString(),
                     QStringLiteral("Elgato"), true, VideoDeviceInfo::Position::unspecified, QString()}};
    // The order of the lines is part of the check: setting, browser, video devices, video camera,
    // last error.
    const QStringList expected{QStringLiteral("Camera setting: Cam Link 4K (video)"),
                               QStringLiteral("Looking for USB camera bodies: yes"),
                               QStringLiteral("Video camera · Cam Link 4K: external"),
                               QStringLiteral("Video: fake"),
                               QStringLiteral("Last photo error: ") + kDisconnected};
    EXPECT_EQ(TetheredCameraSource::diagnostics(
                  CameraChoice::video(QStringLiteral("camlink"), QStringLiteral("Cam Link 4K")), *browser,
                  videoDevices, *video, kDisconnected),
              expected);
    EXPECT_EQ(TetheredCameraSource::diagnostics(CameraChoice::tethered(kNikonID, kNikonModel), *browser, {},
                                                *video, std::nullopt)
                  .first(),
              QStringLiteral("Camera setting: Nikon Z 6 (tether)"));
    // With no video devices and no earlier error, those lines are left out, not printed empty.
    EXPECT_EQ(
        TetheredCameraSource::diagnostics(CameraChoice::automatic(), *browser, {}, *video, std::nullopt),
        (QStringList{QStringLiteral("Camera setting: Automatic"),
                     QStringLiteral("Looking for USB camera bodies: yes"), QStringLiteral("Video: fake")}));
}

// --- routes without a body ---------------------------------------------------------------------

TEST_F(TetheredCameraSourceTest, WithoutAUsableBodyACaptureSaysWhy) {
    struct Case {
        CameraChoice choice;
        std::optional<TetheredDeviceState> state;
        QString sentence;
    };
    // A chosen body gets a sentence with its name. In automatic mode only the file-transfer state
    // has a sentence of its own; a connecting body and no body at all both read as disconnected.
    const Case cases[] = {
        {CameraChoice::tethered(kNikonID, kNikonModel), TetheredDeviceState::connecting(),
         QStringLiteral("“Nikon Z 6” isn't connected or isn't ready.")},
        {CameraChoice::automatic(), TetheredDeviceState::fileTransferOnly(), kFileTransfer},
        {CameraChoice::automatic(), TetheredDeviceState::connecting(), kDisconnected},
        {CameraChoice::automatic(), std::nullopt, kDisconnected},
    };
    for (const Case& c : cases) {
        makeSource();
        if (c.state) {
            browser->bodies.append(std::make_shared<FakeDevice>(kNikonID, kNikonModel, *c.state));
        }
        prefs.setChoice(c.choice);
        start();
        video->answer(false);
        const auto result = capture(1.0);
        ASSERT_TRUE(result->done); // at once
        EXPECT_FALSE(result->image);
        EXPECT_EQ(result->error, c.sentence);
    }
}

TEST_F(TetheredCameraSourceTest, WithoutABodyTheVideoCameraTakesTheStill) {
    start();
    video->name = QStringLiteral("Cam Link 4K");
    video->answer(true);
    EXPECT_EQ(readies, QList<bool>{true});
    EXPECT_EQ(source->deviceName(), QStringLiteral("Cam Link 4K"));

    video->still = TestImages::marked(40, 40);
    const auto taken = capture(1.5, path("shot.jpg"));
    ASSERT_TRUE(finished(taken));
    ASSERT_TRUE(taken->image);
    // Ratio and path are passed on unchanged, so the cropping and writing are left to the video
    // camera here.
    EXPECT_EQ(video->lastRatio, 1.5);
    EXPECT_EQ(video->lastTo, path("shot.jpg"));
    EXPECT_EQ(taken->error, std::nullopt);

    video->still.reset();
    video->error = QStringLiteral("The webcam is busy.");
    const auto failed = capture(1.5);
    ASSERT_TRUE(finished(failed));
    EXPECT_FALSE(failed->image);
    EXPECT_EQ(failed->error, QStringLiteral("The webcam is busy."));

    // A chosen body that is not there keeps the video camera from taking the photo.
    prefs.setChoice(CameraChoice::tethered(kNikonID, kNikonModel));
    source->reselect();
    // The video camera is still running, but it doesn't stand in for a body the user has chosen.
    EXPECT_EQ(source->deviceName(), std::nullopt);
}

TEST_F(TetheredCameraSourceTest, AVideoStillThatNeverComesIsGivenUpAfterTheTimeOut) {
    start();
    video->name = QStringLiteral("Cam Link 4K");
    video->answer(true);
    // The fake keeps the capture open, so only the source's own time-out of 25 seconds can end it:
    // 24.9 is too early, 0.1 more is enough.
    video->holdCaptures = true;
    const auto waiting = capture(1.0);
    pump();
    EXPECT_FALSE(waiting->done);
    timers->advance(24.9);
    pump();
    EXPECT_FALSE(waiting->done);
    timers->advance(0.1);
    ASSERT_TRUE(finished(waiting));
    EXPECT_FALSE(waiting->image);
    // Giving up also cancels the capture the video camera was still holding.
    EXPECT_EQ(video->cancels, 1);
}

// --- the shot ----------------------------------------------------------------------------------

TEST_F(TetheredCameraSourceTest, TakesDownloadsCropsAndWritesTheJPEG) {
    LogCapture log;
    auto nikon = startWithBody();
    const auto taken = capture(1.0, path("shot.jpg"));
    // Lets the capture run until the shutter has been asked for. Files handed in earlier would not
    // belong to a shot.
    pump();
    ASSERT_EQ(nikon->pictures, 1);
    auto photo = file("DSC_0001.JPG", jpeg(300, 200));
    // Delivers the bytes from another thread, so the source has to bring the result back to its
    // own.
    photo->fromWorkerThread = true;
    browser->files(nikon, {photo});
    ASSERT_TRUE(finished(taken));
    ASSERT_TRUE(taken->image);
    // The largest square in 300 × 200 is 200 × 200. The file below has the same size, so the crop
    // is applied to what is written as well.
    EXPECT_EQ(taken->image->size(), QSize(200, 200));
    EXPECT_EQ(QImageReader(path("shot.jpg")).size(), QSize(200, 200));
    EXPECT_EQ(taken->error, std::nullopt);
    EXPECT_TRUE(log.lines().contains(QStringLiteral("Tether: downloading DSC_0001.JPG")));
    EXPECT_TRUE(nikon->deleted.isEmpty()); // deleting is off unless asked for
}

TEST_F(TetheredCameraSourceTest, AppliesTheOrientationTheBodyReports) {
    auto nikon = startWithBody();
    const auto taken = capture();
    pump();
    // Orientation 6 is a quarter turn, which swaps width and height. The fake reports it
    // separately from the picture's own bytes.
    browser->files(nikon, {std::make_shared<FakeFile>(QStringLiteral("A.JPG"), jpeg(300, 200), 6)});
    ASSERT_TRUE(finished(taken));
    ASSERT_TRUE(taken->image);
    EXPECT_EQ(taken->image->size(), QSize(200, 300));
}

TEST_F(TetheredCameraSourceTest, WaitsForAJPEGPartnerThenTakesTheBestFile) {
    const QByteArray dng = CameraFiles::linearDNG(90, 60, 20);
    const QByteArray heif = CameraFiles::heif(TestImages::marked(64, 48));
    // Stops here if no HEIF could be encoded, since the table below depends on it.
    ASSERT_FALSE(heif.isEmpty());
    // The taken index counts through the first batch and then the second: in the first row, 0 is
    // the RAW file and 1 the JPEG that follows it.
    struct Case {
        const char* what;
        QList<std::shared_ptr<FakeFile>> first;
        QList<std::shared_ptr<FakeFile>> second; // arrives one second later, when present
        qsizetype taken;                         // index into first + second
        QSize size;
    };
    const Case cases[] = {
        {"RAW then its JPEG", {file("A.NEF", dng)}, {file("A.JPG", jpeg())}, 1, QSize(300, 200)},
        {"RAW alone", {file("A.NEF", dng)}, {}, 0, QSize(90, 60)},
        {"RAW and HEIF", {file("A.NEF", dng), file("A.HIF", heif)}, {}, 1, QSize(64, 48)},
        {"two RAW files: the first",
         {file("A.NEF", dng), file("B.NEF", QByteArray("x"))},
         {},
         0,
         QSize(90, 60)},
    };
    for (const Case& c : cases) {
        makeSource();
        auto nikon = startWithBody();
        defaults->set(QStringLiteral("tetherDeleteAfterDownload"), true);
        const auto taken = capture(0, path("shot.jpg"));
        pump();
        // Holds the same file objects as the two batches, so their read counters can be checked
        // after the shot.
        const auto all = c.first + c.second;
        browser->files(nikon, asFiles(c.first));
        timers->advance(1.0);
        if (!c.second.isEmpty()) {
            browser->files(nikon, asFiles(c.second));
        }
        pump();
        // Without a JPEG the source waits 1.5 seconds for one, and at 1.0 nothing has been read.
        // When the JPEG arrives there is no reason to wait longer, so it has been read by now.
        EXPECT_EQ(all[c.taken]->reads, c.second.isEmpty() ? 0 : 1) << c.what; // no read before the grace
        timers->advance(0.5);
        ASSERT_TRUE(finished(taken)) << c.what;
        ASSERT_TRUE(taken->image) << c.what;
        EXPECT_EQ(taken->image->size(), c.size) << c.what;
        for (qsizetype i = 0; i < all.size(); ++i) {
            // Only the chosen file is downloaded. The others are passed over, yet the whole shot
            // is deleted from the card.
            EXPECT_EQ(all[i]->reads, i == c.taken ? 1 : 0) << c.what << " file " << i;
        }
        // Every file of the shot goes from the card once ours is written.
        EXPECT_EQ(nikon->deleted.size(), all.size()) << c.what;
    }
}

TEST_F(TetheredCameraSourceTest, FailedShotsSayWhy) {
    struct Case {
        const char* what;
        std::optional<QString> refusal;
        std::shared_ptr<FakeFile> photo;
        std::optional<QString> readError;
        QString sentence;
    };
    // A row without a file is a shot the body turned down. In the others the read fails, gives
    // nothing, or gives bytes that can't be decoded; a reason from the camera is put in brackets
    // when there is one.
    const Case cases[] = {
        {"the body refuses", QStringLiteral("The camera is busy."), nullptr, std::nullopt,
         QStringLiteral("The camera is busy.")},
        {"read fails with a reason", std::nullopt, file("A.JPG", std::nullopt), QStringLiteral("USB stall"),
         QStringLiteral("Couldn't download the photo from the camera (USB stall).")},
        {"read fails without one", std::nullopt, file("A.JPG", std::nullopt), std::nullopt,
         QStringLiteral("Couldn't download the photo from the camera.")},
        {"read gives no bytes", std::nullopt, file("A.JPG", QByteArray()), std::nullopt,
         QStringLiteral("Couldn't download the photo from the camera.")},
        {"the bytes are no picture", std::nullopt, file("A.JPG", QByteArray("not a picture")), std::nullopt,
         kUnreadable},
        {"a RAW that does not develop", std::nullopt, file("A.NEF", QByteArray("not a picture")),
         std::nullopt, kUnreadable},
    };
    for (const Case& c : cases) {
        makeSource();
        auto nikon = startWithBody();
        nikon->refusal = c.refusal;
        const auto taken = capture(1.0, path("shot.jpg"));
        pump();
        if (c.photo) {
            c.photo->error = c.readError;
            browser->files(nikon, {c.photo});
            // The RAW row needs this: its download begins only after the 1.5 second wait for a
            // JPEG.
            timers->advance(1.5);
        }
        ASSERT_TRUE(finished(taken)) << c.what;
        EXPECT_FALSE(taken->image) << c.what;
        EXPECT_EQ(taken->error, c.sentence) << c.what;
        // The rows share one path, so a file left behind by any of them would show here.
        EXPECT_FALSE(QFileInfo::exists(path("shot.jpg"))) << c.what;
    }
}

TEST_F(TetheredCameraSourceTest, AShotWithoutAUsableFileTimesOut) {
    LogCapture log;
    auto nikon = startWithBody();
    const auto taken = capture(1.0);
    pump();
    // Neither file is a kind of photo the source accepts, so the shot goes on waiting until its 25
    // seconds are over.
    browser->files(nikon, {file("MOVIE.MOV", QByteArray("movie")), file("NOTES.TXT", QByteArray("x"))});
    timers->advance(24.9);
    pump();
    EXPECT_FALSE(taken->done);
    timers->advance(0.1);
    ASSERT_TRUE(finished(taken));
    EXPECT_FALSE(taken->image);
    EXPECT_EQ(taken->error, kNoPhoto);
    EXPECT_TRUE(log.lines().contains(QStringLiteral("Tether: no photo from Nikon Z 6 within 25 s")));
}

TEST_F(TetheredCameraSourceTest, ADownloadThatNeverFinishesTimesOutAndItsLateBytesAreDropped) {
    auto nikon = startWithBody();
    const auto taken = capture(1.0);
    pump();
    auto photo = file("A.JPG", jpeg());
    // The read stays open until the test calls pending, which happens only after the shot has
    // timed out.
    photo->answerAtOnce = false;
    browser->files(nikon, {photo});
    timers->advance(25);
    ASSERT_TRUE(finished(taken));
    EXPECT_EQ(taken->error, kNoPhoto);
    // These are good JPEG bytes, but the shot has already been answered and its result must not
    // change.
    photo->pending(jpeg(), std::nullopt);
    pump();
    EXPECT_EQ(taken->error, kNoPhoto);
}

TEST_F(TetheredCameraSourceTest, ASecondCaptureFailsAtOnceAndTheFirstGoesOn) {
    auto nikon = startWithBody();
    const auto first = capture(1.0);
    pump();
    const auto second = capture(1.0);
    ASSERT_TRUE(finished(second));
    EXPECT_FALSE(second->image);
    EXPECT_EQ(second->error, kStillBusy);
    // The refused capture didn't reach the shutter, so the first shot's files can't be confused
    // with another's.
    EXPECT_EQ(nikon->pictures, 1);

    browser->files(nikon, {file("A.JPG", jpeg())});
    ASSERT_TRUE(finished(first));
    EXPECT_TRUE(first->image);
    EXPECT_EQ(first->error, std::nullopt);
}

TEST_F(TetheredCameraSourceTest, TheLastFailedCapturesReasonStaysInTheDiagnosticsUntilAPhotoComes) {
    const auto lastError = [this] {
        // Forces a status to be sent, because the diagnostics are read from the latest one.
        source->reselect();
        const QStringList& lines = statuses.last().diagnostics;
        return lines.filter(QStringLiteral("Last photo error: "));
    };
    auto nikon = startWithBody();
    EXPECT_TRUE(lastError().isEmpty());
    const auto first = capture(1.0);
    pump();
    // The first shot is still waiting for its file, so this one is refused as busy and its reason
    // is recorded.
    ASSERT_TRUE(finished(capture(1.0)));
    EXPECT_EQ(lastError(), QStringList{QStringLiteral("Last photo error: ") + kStillBusy});

    browser->files(nikon, {file("A.JPG", jpeg())});
    ASSERT_TRUE(finished(first));
    ASSERT_TRUE(first->image);
    // The successful photo clears the recorded reason.
    EXPECT_TRUE(lastError().isEmpty());
}

TEST_F(TetheredCameraSourceTest, UnpluggingTheBodyDuringAShotFailsIt) {
    auto nikon = startWithBody();
    const auto taken = capture(1.0);
    pump();
    // The shot ends with the removal itself; the clock isn't advanced.
    browser->remove(nikon);
    ASSERT_TRUE(finished(taken));
    EXPECT_EQ(taken->error, kDisconnected);
    EXPECT_EQ(source->deviceName(), std::nullopt);
    EXPECT_EQ(names.last(), std::nullopt);
}

TEST_F(TetheredCameraSourceTest, CancellingAbandonsTheShot) {
    LogCapture log;
    auto nikon = startWithBody();
    const auto taken = capture(1.0);
    pump();
    source->cancelCapture();
    // Cancelling is passed on to the video camera too, although a USB body was taking the photo.
    EXPECT_EQ(video->cancels, 1);
    ASSERT_TRUE(finished(taken));
    EXPECT_FALSE(taken->image);
    EXPECT_EQ(taken->error, kCancelled);
    EXPECT_TRUE(
        log.lines().contains(QStringLiteral("Tether: the shot in flight was abandoned (booth reset)")));

    // A file that arrives afterwards belongs to no shot.
    auto late = file("A.JPG", jpeg());
    browser->files(nikon, {late});
    // Not even read: with the shot gone, there is nothing to download for.
    EXPECT_EQ(late->reads, 0);
}

TEST_F(TetheredCameraSourceTest, StoppingEndsAShotInFlightAtOnce) {
    auto nikon = startWithBody();
    const auto taken = capture(1.0);
    pump();
    source->stop();
    ASSERT_TRUE(finished(taken)); // no time passes on the shot's clock
    EXPECT_FALSE(taken->image);
    EXPECT_EQ(taken->error, kCancelled);
    EXPECT_EQ(browser->stops, 1);
    EXPECT_EQ(video->stops, 1);
    EXPECT_EQ(timers->pending(), 0); // card, time-out and grace timers are all gone
}

TEST_F(TetheredCameraSourceTest, AStoppedSourceNeverReportsReadyLate) {
    addBody(TetheredDeviceState::connecting());
    start();
    video->answer(false);
    source->stop();
    // Ten seconds is well past the eight-second grace that was running when the source stopped.
    timers->advance(10);
    EXPECT_TRUE(readies.isEmpty());
}

TEST_F(TetheredCameraSourceTest, AFailedWriteFailsTheCaptureAndKeepsThePhotoOnTheCard) {
    defaults->set(QStringLiteral("tetherDeleteAfterDownload"), true);
    auto nikon = startWithBody();
    // The folder doesn't exist, so writing fails after a good download. The capture then fails as
    // a whole, and the card keeps the only copy.
    const auto taken = capture(1.0, path("missing-folder/shot.jpg"));
    pump();
    browser->files(nikon, {file("A.JPG", jpeg())});
    ASSERT_TRUE(finished(taken));
    EXPECT_FALSE(taken->image);
    EXPECT_EQ(taken->error, kNotSaved);
    EXPECT_TRUE(nikon->deleted.isEmpty());
}

// Deleting is switched on, but without a path the picture exists only in memory. The card is
// cleared only once a file has been written.
TEST_F(TetheredCameraSourceTest, WithoutAFileOfOursThePhotoStaysOnTheCard) {
    defaults->set(QStringLiteral("tetherDeleteAfterDownload"), true);
    auto nikon = startWithBody();
    const auto taken = capture(1.0);
    pump();
    browser->files(nikon, {file("A.JPG", jpeg())});
    ASSERT_TRUE(finished(taken));
    EXPECT_TRUE(taken->image);
    EXPECT_TRUE(nikon->deleted.isEmpty());
}

TEST_F(TetheredCameraSourceTest, LiveViewStopsForTheShotAndComesBackAfterIt) {
    defaults->set(QStringLiteral("tetherVendorLiveView"), true);
    auto live = std::make_shared<FakeLiveView>();
    // Holds back the answer to the stop request, so the test can look at the moment between the
    // request and the end of live view.
    live->answerStopAtOnce = false;
    auto nikon = std::make_shared<FakeDevice>(kNikonID, kNikonModel, TetheredDeviceState::ready());
    nikon->live = live;
    browser->add(nikon);
    start();
    video->answer(false);
    live->deliver(TestImages::marked(64, 48));

    const auto taken = capture(1.0);
    pump();
    EXPECT_EQ(live->stops, 1);
    EXPECT_EQ(nikon->pictures, 0); // the shutter waits for live view to end
    // Live view has ended now, and only this lets the capture go on to the shutter.
    live->pendingStop();
    pump();
    EXPECT_EQ(nikon->pictures, 1);
    EXPECT_EQ(live->starts, 1); // not during the shot

    browser->files(nikon, {file("A.JPG", jpeg())});
    ASSERT_TRUE(finished(taken));
    // Started again once the shot is over; the count was still 1 while the file was awaited.
    EXPECT_EQ(live->starts, 2);
}

// --- the stand-in USB browser ------------------------------------------------------------------

TEST(ImageCaptureBrowser, WithoutUSBCamerasFindsNoBodiesAndSaysWhy) {
    ImageCaptureBrowser usb;
    int events = 0;
    usb.start([&](const TetheredEvent&) { ++events; });
    EXPECT_TRUE(usb.devices().isEmpty());
    EXPECT_EQ(usb.diagnostics().value(0), QStringLiteral("Looking for USB camera bodies: yes"));
    EXPECT_FALSE(usb.vendorLiveViewAllowed());
    // The permission is given as a function, and is off until one is set.
    usb.setVendorLiveViewAllowed([] { return true; });
    EXPECT_TRUE(usb.vendorLiveViewAllowed());
    usb.stop();
    // Runs whatever start and stop may have queued, so an event delivered late would still be
    // counted below.
    QCoreApplication::processEvents();
    EXPECT_EQ(usb.diagnostics(), QStringList{QStringLiteral("Looking for USB camera bodies: not started")});
    EXPECT_EQ(events, 0);
}
