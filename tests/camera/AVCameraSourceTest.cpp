/*
 * Runs AVCameraSource against a scripted V4L2 backend, so that device choice, plug events, stills,
 * fallbacks and shutdown can be checked without a camera. The fixture hands its backend and a
 * temporary settings store to the source and records the source's signals in lists the tests read.
 * A typical test scripts its devices, calls make() to connect the recorders, and then starts the
 * source. Camera work runs on the source's session thread and its reports come back through the
 * GUI event loop, so the tests wait by turning that loop. Where nothing is expected to change,
 * settle() first lets pending work finish, as the check could otherwise pass too early.
 */
#include "camera/AVCameraSource.h"

#include "support/FakeV4L2Backend.h"
#include "support/LogCapture.h"
#include "support/TestImages.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <QtCore/qtestsupport_core.h>

#include <atomic>

using namespace Qt::StringLiterals;

using Fake::DeviceScript;
using Snapwell::AVCameraSource;
using Snapwell::VideoDeviceInfo;
using TestSupport::LogCapture;
using namespace std::chrono_literals;

namespace {

// Milliseconds. The waits return as soon as their condition holds, so the long bound costs time
// only when a test is failing.
constexpr int kWait = 60000;

// Shared by a test and the continuation of its capture. A finished capture with neither image nor
// error is what a cancelled one leaves behind.
struct CaptureOutcome {
    bool done = false;
    std::optional<QImage> image;
    std::optional<QString> error;
};

QColor colorAt(const QImage& image, int x, int y) {
    return image.pixelColor(x, y);
}

// Compares channel by channel and ignores alpha, with room for the small shifts JPEG coding
// causes: 255 against 232 differs by 23 and passes, 255 against 231 differs by 24 and does not.
bool near(const QColor& a, const QColor& b) {
    return std::abs(a.red() - b.red()) < 24 && std::abs(a.green() - b.green()) < 24 &&
           std::abs(a.blue() - b.blue()) < 24;
}

// These are device ids, which the backend and select() work with. Display names are given per
// test, so kOther is "Other" in one and "Capture Card" in another.
const QString kCam = QStringLiteral("usb-cam");
const QString kOther = QStringLiteral("usb-other");
const QString kBuiltIn = QStringLiteral("built-in");

// The recording lists are declared after the source and so would be destroyed before it. TearDown
// therefore has to end the source first, while its direct connections still have somewhere to
// write.
class AVCameraSourceTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure here keeps the test body from running, so no test works with a settings
        // store in a folder that doesn't exist.
        ASSERT_TRUE(folder.isValid());
        // A store of its own for each test, so a stored orientation can't leak into the next one.
        defaults = Platform::UserDefaults::at(folder.path(), QStringLiteral("defaults"));
    }

    void TearDown() override {
        source.reset();
        // Checked after the source has gone, so that signals emitted during its destruction count
        // too.
        EXPECT_FALSE(offThread);
    }

    // Call it before start(), or the first reports are missed. It connects the recorders but
    // doesn't empty them, so a test that makes several sources clears the lists it depends on.
    AVCameraSource& make() {
        source = std::make_unique<AVCameraSource>(Snapwell::CameraPreferences(defaults), backend);
        // Every report must be emitted on the GUI thread: direct connections would run anywhere else.
        auto onGuiThread = [this] {
            if (QThread::currentThread() != qApp->thread()) {
                offThread = true;
            }
        };
        // The source is both sender and context of the connections, so they end with it and a
        // replaced source can't go on recording.
        AVCameraSource* const emitter = source.get();
        QObject::connect(
            emitter, &Snapwell::CameraSource::deviceChanged, emitter,
            [this, onGuiThread](const std::optional<QString>& name) {
                onGuiThread();
                deviceChanges.append(name);
            },
            Qt::DirectConnection);
        QObject::connect(
            emitter, &Snapwell::VideoCameraSource::devicesChanged, emitter,
            [this, onGuiThread] {
                onGuiThread();
                ++devicesChangedCalls;
            },
            Qt::DirectConnection);
        QObject::connect(
            emitter, &Snapwell::CameraSource::previewFrame, emitter,
            [this, onGuiThread](const QImage& frame) {
                onGuiThread();
                frames.append(frame);
            },
            Qt::DirectConnection);
        QObject::connect(
            emitter, &Snapwell::CameraSource::startFinished, emitter,
            [this, onGuiThread](bool ok) {
                onGuiThread();
                readyResults.append(ok);
            },
            Qt::DirectConnection);
        return *source;
    }

    void start() { source->start(); }

    // Returns the latest start result. An entry already in the list satisfies the wait, which is
    // why tests that loop over several sources clear readyResults before starting the next one.
    bool startAndWait() {
        start();
        EXPECT_TRUE(QTest::qWaitFor([&] { return !readyResults.isEmpty(); }, kWait));
        return !readyResults.isEmpty() && readyResults.last();
    }

    QImage pushAndWaitForFrame(const QString& id, const Platform::V4L2Frame& frame) {
        // Counted before the push, so a frame recorded earlier isn't taken for the new one. The
        // device must be streaming, and earlier frames should have arrived already, since
        // whichever frame comes next ends the wait.
        const qsizetype before = frames.size();
        EXPECT_TRUE(backend->pushFrame(id, frame));
        EXPECT_TRUE(QTest::qWaitFor([&] { return frames.size() > before; }, kWait));
        return frames.isEmpty() ? QImage() : frames.last();
    }

    // An aspect of 0 leaves the picture uncropped, and without a path no file is asked for. The
    // outcome is shared with the continuation, so it stays valid however late the capture ends.
    std::shared_ptr<CaptureOutcome> capture(double aspect = 0, std::optional<QString> to = std::nullopt) {
        auto outcome = std::make_shared<CaptureOutcome>();
        source->capture(aspect, std::move(to)).then([outcome](Snapwell::CaptureResult result) {
            outcome->image = std::move(result.image);
            outcome->error = std::move(result.error);
            // Set last, so a wait that sees it finds the image and the error already in place.
            outcome->done = true;
        });
        return outcome;
    }

    // Sends no frames while it waits, so it suits captures that must end by themselves: cancelled,
    // replaced, timed out, or cut off by a lost device.
    bool waitDone(const std::shared_ptr<CaptureOutcome>& outcome) {
        return QTest::qWaitFor([&] { return outcome->done; }, kWait);
    }

    // Feeds `frame` until the capture ends, as a camera keeps sending frames.
    bool feedUntilDone(const std::shared_ptr<CaptureOutcome>& outcome, const QString& id,
                       const Platform::V4L2Frame& frame) {
        // One push would not do: a frame that reaches the session before the capture request is
        // just a preview frame. Pushing again at each poll makes sure one arrives after the
        // request.
        return QTest::qWaitFor(
            [&] {
                backend->pushFrame(id, frame);
                return outcome->done;
            },
            kWait);
    }

    // Returns once the session thread has done everything asked of it so far and its callbacks ran.
    void settle() {
        // A capture cancelled at once serves as a marker: when it has ended, the requests made
        // before it have been dealt with. As a new capture replaces a waiting one, don't call this
        // while a test still needs a pending still.
        auto outcome = capture();
        source->cancelCapture();
        ASSERT_TRUE(waitDone(outcome));
    }

    // Changes the stored value and tells nobody. A source already running keeps its orientation
    // until CameraPreferences::postOrientationChanged() is called, and several tests rely on that
    // gap.
    void setUpsideDown(bool on) { ASSERT_TRUE(defaults->set(QStringLiteral("cameraUpsideDown"), on)); }

    // Declared first and so destroyed last, after the settings store and the source that use it.
    QTemporaryDir folder;
    std::shared_ptr<Platform::UserDefaults> defaults;
    // make() passes on whatever is here at the time, so a test that wants a fresh set of devices
    // replaces it before calling make().
    std::shared_ptr<Fake::FakeV4L2Backend> backend = std::make_shared<Fake::FakeV4L2Backend>();
    std::unique_ptr<AVCameraSource> source;
    QList<QImage> frames;
    QList<bool> readyResults;
    // Names in the order they were reported, with nullopt where the source was left without a
    // device.
    QList<std::optional<QString>> deviceChanges;
    int devicesChangedCalls = 0;
    // Atomic because the one case it exists to catch is a write from another thread.
    std::atomic<bool> offThread{false};
};

// Gives a device that opens normally. Tests then set openError or rotation180 on the result before
// adding it.
DeviceScript script(const QString& id, const QString& name, qint64 node, bool external,
                    std::optional<qint64> vendor = std::nullopt) {
    return DeviceScript{Fake::device(id, name, node, external, vendor)};
}

} // namespace

// The external camera wins although the built-in one has the lower node and was added first.
TEST_F(AVCameraSourceTest, StartsOnTheExternalDeviceAndDeliversFullHDFrames) {
    LogCapture log;
    backend->addDevice(script(kBuiltIn, QStringLiteral("Integrated Camera"), 0, false));
    backend->addDevice(script(kCam, QStringLiteral("HD Pro Webcam C920"), 2, true, 0x046d));
    make();
    EXPECT_TRUE(source->previewMirrored());
    // Access is learnt by opening a device, so before the start there is nothing to report yet.
    EXPECT_EQ(source->diagnostics(), QStringList{QStringLiteral("Camera access: not asked yet")});

    ASSERT_TRUE(startAndWait());
    EXPECT_EQ(source->deviceName(), QStringLiteral("HD Pro Webcam C920"));
    EXPECT_EQ(deviceChanges, (QList<std::optional<QString>>{QStringLiteral("HD Pro Webcam C920")}));
    EXPECT_TRUE(log.contains(QStringLiteral("AVCameraSource: using HD Pro Webcam C920")));
    EXPECT_EQ(source->diagnostics(), QStringList{QStringLiteral("Camera access: allowed")});
    EXPECT_FALSE(source->accessDenied());
    EXPECT_TRUE(backend->isStreaming(kCam));

    // The test picture has a blue mark at the top left on a red ground. Checking a point near each
    // end shows that the frame is neither scaled, cut nor turned.
    const QImage frame = pushAndWaitForFrame(kCam, Fake::mjpegFrame(TestImages::marked(1920, 1080)));
    EXPECT_EQ(frame.size(), QSize(1920, 1080));
    EXPECT_EQ(frame.format(), QImage::Format_ARGB32_Premultiplied);
    EXPECT_TRUE(near(colorAt(frame, 10, 10), Qt::blue));
    EXPECT_TRUE(near(colorAt(frame, 1900, 1000), Qt::red));
}

// Covers the choice by itself, without a source or a thread: a chosen id comes first, then the
// first external device, then the lowest node, with the excluded id left out throughout.
TEST(AVCameraSourceChoice, PreferredDevice) {
    const auto builtIn = Fake::device(kBuiltIn, QStringLiteral("Built-in"), 0, false);
    const auto grabber = Fake::device(QStringLiteral("pci-grabber"), QStringLiteral("Grabber"), 1, false);
    const auto cam = Fake::device(kCam, QStringLiteral("Cam"), 2, true);
    const auto other = Fake::device(kOther, QStringLiteral("Other"), 3, true);
    struct Case {
        const char* what;
        QList<Platform::V4L2DeviceInfo> discovered;
        std::optional<QString> explicitID;
        std::optional<QString> excluding;
        std::optional<QString> expected;
    };
    // The grabber stands before the built-in camera in its case, so taking the first entry would
    // fail: node 0 has to beat node 1. In the excluded case the same id is both chosen and
    // excluded, and the exclusion wins.
    const Case cases[] = {
        {"explicit and connected", {cam, other, builtIn}, kOther, {}, kOther},
        {"explicit but not connected: first external",
         {cam, other, builtIn},
         QStringLiteral("gone"),
         {},
         kCam},
        {"automatic: first external", {cam, other, builtIn}, {}, {}, kCam},
        {"no external: the lowest node", {grabber, builtIn}, {}, {}, kBuiltIn},
        {"explicit built-in beats external", {cam, builtIn}, kBuiltIn, {}, kBuiltIn},
        {"excluded device is skipped", {cam, other}, kCam, kCam, kOther},
        {"only the excluded one", {cam}, {}, kCam, std::nullopt},
        {"nothing connected", {}, kCam, {}, std::nullopt},
    };
    for (const Case& c : cases) {
        const auto chosen = AVCameraSource::preferredDevice(c.discovered, c.explicitID, c.excluding);
        // Reduced to the id so that finding no device can be compared as nullopt.
        EXPECT_EQ(chosen ? std::optional<QString>(chosen->id) : std::nullopt, c.expected) << c.what;
    }
}

TEST(AVCameraSourceChoice, VideoDevicesListExternalOnesFirstWithTheirUSBVendor) {
    Fake::FakeV4L2Backend backend;
    auto builtIn = Fake::device(kBuiltIn, QStringLiteral("Integrated Camera"), 0, false);
    auto cam = Fake::device(kCam, QStringLiteral("C920"), 2, true, 0x046d);
    cam.manufacturer = QStringLiteral("Logitech");
    backend.addDevice({builtIn});
    backend.addDevice({cam});

    const QList<VideoDeviceInfo> devices = AVCameraSource::videoDevices(backend);
    ASSERT_EQ(devices.size(), 2);
    // The model id carries the USB vendor in decimal: 0x046d is 4 * 256 + 6 * 16 + 13 = 1133. The
    // built-in camera was added first and has no vendor, so it comes second with an empty model
    // id.
    EXPECT_EQ(devices[0], (VideoDeviceInfo{kCam, QStringLiteral("C920"), QStringLiteral("VendorID_1133"),
                                           QStringLiteral("Logitech"), true,
                                           VideoDeviceInfo::Position::unspecified, QString()}));
    EXPECT_EQ(devices[1].id, kBuiltIn);
    EXPECT_EQ(devices[1].modelID, QString());
    EXPECT_FALSE(devices[1].isExternal);
    EXPECT_EQ(devices[1].diagnosticLine(), QStringLiteral("Integrated Camera: built-in"));
}

// EACCES and EPERM are about permission and get different wording. EBUSY and ENOENT concern the
// device itself, so access still counts as not asked, and the user isn't sent to look for a
// permission problem.
TEST_F(AVCameraSourceTest, OpeningFailuresTellAccessFromAbsence) {
    struct Case {
        int error;
        bool accessDenied;
        const char* access;
    };
    const Case cases[] = {
        {EACCES, true, "Camera access: denied"},
        {EPERM, true, "Camera access: restricted"},
        {EBUSY, false, "Camera access: not asked yet"},
        {ENOENT, false, "Camera access: not asked yet"},
    };
    for (const Case& c : cases) {
        // Made anew in each pass, so a message logged for an earlier error can't satisfy this one.
        LogCapture log;
        backend = std::make_shared<Fake::FakeV4L2Backend>();
        DeviceScript cam = script(kCam, QStringLiteral("Cam"), 0, true);
        cam.openError = c.error;
        backend->addDevice(cam);
        readyResults.clear();
        deviceChanges.clear();
        make();
        EXPECT_FALSE(startAndWait()) << c.access;
        EXPECT_EQ(source->accessDenied(), c.accessDenied) << c.access;
        EXPECT_EQ(source->diagnostics(), QStringList{QString::fromUtf8(c.access)});
        EXPECT_EQ(source->deviceName(), std::nullopt);
        EXPECT_TRUE(deviceChanges.isEmpty()) << c.access;
        EXPECT_TRUE(log.contains(QStringLiteral("AVCameraSource: opening Cam failed (") +
                                 Fake::errorText(c.error) + QLatin1Char(')')))
            << c.access;
        // Ended before the next pass clears the lists, so nothing from this source can land in
        // them afterwards.
        source.reset();
    }
}

TEST_F(AVCameraSourceTest, ABusyDeviceLeavesTheWorkingOneInUse) {
    LogCapture log;
    backend->addDevice(script(kCam, QStringLiteral("Cam"), 0, true));
    DeviceScript busy = script(kOther, QStringLiteral("Capture Card"), 1, true);
    busy.openError = EBUSY;
    backend->addDevice(busy, false);
    make();
    ASSERT_TRUE(startAndWait());

    source->select(kOther);
    // The checks that follow mostly say that nothing changed. Without this they could pass before
    // the switch had even been tried.
    settle();
    EXPECT_EQ(source->deviceName(), QStringLiteral("Cam"));
    EXPECT_TRUE(backend->isStreaming(kCam));
    EXPECT_EQ(source->diagnostics(),
              (QStringList{QStringLiteral("Camera access: allowed"),
                           QStringLiteral("Couldn't switch to Capture Card; still using Cam.")}));
    EXPECT_TRUE(log.contains(QStringLiteral("AVCameraSource: couldn't open Capture Card; staying on Cam")));
    // Still the single entry from the start: a failed switch must not be reported as a change, nor
    // as losing the camera and getting it back.
    EXPECT_EQ(deviceChanges, (QList<std::optional<QString>>{QStringLiteral("Cam")}));
    pushAndWaitForFrame(kCam, Fake::rgbFrame(TestImages::marked(64, 48)));

    // Once free, the next plug event moves to the chosen device and the failure is forgotten.
    backend->setOpenError(kOther, 0);
    // This device matters only for the plug event it causes. It isn't external and wasn't chosen,
    // so the source goes to the card selected earlier, which now opens.
    backend->addDevice(script(QStringLiteral("third"), QStringLiteral("Third"), 5, false));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return source->deviceName() == QStringLiteral("Capture Card"); }, kWait));
    EXPECT_EQ(source->diagnostics(), QStringList{QStringLiteral("Camera access: allowed")});
    EXPECT_FALSE(backend->isStreaming(kCam));
    EXPECT_TRUE(QTest::qWaitFor([&] { return backend->isStreaming(kOther); }, kWait));
}

// The first start takes Cam as the first external device. From there the test selects a connected
// device, the same one again, and finally one that isn't there.
TEST_F(AVCameraSourceTest, SelectingTheSelectedDeviceDoesNothingAndAnAbsentOneFallsBack) {
    backend->addDevice(script(kCam, QStringLiteral("Cam"), 0, true));
    DeviceScript other = script(kOther, QStringLiteral("Other"), 1, true);
    other.rotation180 = true;
    backend->addDevice(other);
    make();
    ASSERT_TRUE(startAndWait());

    source->select(kOther);
    settle();
    EXPECT_EQ(source->deviceName(), QStringLiteral("Other"));
    EXPECT_EQ(backend->rotated(kOther), false);

    // Selecting it again would turn the camera if it reconfigured anything.
    setUpsideDown(true);
    source->select(kOther);
    settle();
    EXPECT_EQ(backend->rotated(kOther), false);
    // Still one open: selecting the same device again must not interrupt its stream.
    EXPECT_EQ(backend->openCount(kOther), 1);

    source->select(QStringLiteral("not-connected"));
    settle();
    EXPECT_EQ(source->deviceName(), QStringLiteral("Cam"));
    // Three entries for four steps, since the repeated selection reports nothing.
    EXPECT_EQ(deviceChanges, (QList<std::optional<QString>>{QStringLiteral("Cam"), QStringLiteral("Other"),
                                                            QStringLiteral("Cam")}));
}

TEST_F(AVCameraSourceTest, FollowsDevicesBeingUnpluggedAndPluggedIn) {
    LogCapture log;
    make();
    // No camera means a failed start, yet the source goes on watching. The camera plugged in next
    // is taken up without a second start().
    EXPECT_FALSE(startAndWait());
    EXPECT_EQ(source->deviceName(), std::nullopt);

    backend->addDevice(script(kCam, QStringLiteral("Cam"), 0, true));
    ASSERT_TRUE(QTest::qWaitFor([&] { return devicesChangedCalls == 1; }, kWait));
    EXPECT_EQ(deviceChanges, (QList<std::optional<QString>>{QStringLiteral("Cam")}));
    EXPECT_TRUE(backend->isStreaming(kCam));
    pushAndWaitForFrame(kCam, Fake::rgbFrame(TestImages::marked(64, 48)));

    backend->removeDevice(kCam);
    ASSERT_TRUE(QTest::qWaitFor([&] { return deviceChanges.size() == 2; }, kWait));
    EXPECT_EQ(deviceChanges.last(), std::nullopt);
    EXPECT_EQ(source->deviceName(), std::nullopt);
    EXPECT_TRUE(log.contains(QStringLiteral("AVCameraSource: no camera available")));
    // A lower bound, because a plug event and a broken stream can each report a change, and one
    // unplugging may cause both.
    EXPECT_TRUE(QTest::qWaitFor([&] { return devicesChangedCalls >= 2; }, kWait));

    // Without a device a still is nothing, not the last frame of the camera that went.
    auto outcome = capture();
    ASSERT_TRUE(waitDone(outcome));
    EXPECT_EQ(outcome->image, std::nullopt);
}

TEST_F(AVCameraSourceTest, ADeviceVanishingMidStreamEndsTheStillWithTheLiveFrameAndMovesOn) {
    LogCapture log;
    backend->addDevice(script(kCam, QStringLiteral("Cam"), 0, true));
    backend->addDevice(script(kBuiltIn, QStringLiteral("Built-in"), 1, false));
    make();
    ASSERT_TRUE(startAndWait());
    // This becomes the live frame. Its size and colour identify it later as the picture the
    // interrupted still falls back to.
    pushAndWaitForFrame(kCam, Fake::rgbFrame(TestImages::marked(80, 40, Qt::green)));

    auto first = capture();
    auto second = capture(); // replaces the first, which ends at once
    // The end of the first capture also shows that the second has reached the session, so the
    // device disappears while a still is really waiting.
    ASSERT_TRUE(waitDone(first));
    EXPECT_EQ(first->image, std::nullopt);

    // No udev here: only the stream notices.
    backend->removeDevice(kCam, false);
    ASSERT_TRUE(waitDone(second));
    // Losing the device differs from cancelling: the guest still gets a picture, here the
    // uncropped 80 x 40 green frame.
    ASSERT_TRUE(second->image);
    EXPECT_EQ(second->image->size(), QSize(80, 40));
    EXPECT_TRUE(near(colorAt(*second->image, 70, 30), Qt::green));
    EXPECT_TRUE(log.contains(QStringLiteral("AVCameraSource: photo failed (") + Fake::errorText(ENODEV) +
                             QStringLiteral("); using the live frame")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return source->deviceName() == QStringLiteral("Built-in"); }, kWait));
    EXPECT_TRUE(QTest::qWaitFor([&] { return devicesChangedCalls >= 1; }, kWait));
}

TEST_F(AVCameraSourceTest, AStreamThatBreaksIsNotReopenedStraightAway) {
    LogCapture log;
    backend->addDevice(script(kCam, QStringLiteral("Cam"), 0, true));
    make();
    ASSERT_TRUE(startAndWait());
    backend->failStream(kCam, EIO);
    ASSERT_TRUE(QTest::qWaitFor([&] { return deviceChanges.size() == 2; }, kWait));
    EXPECT_EQ(deviceChanges.last(), std::nullopt);
    // The camera is still connected and would be the first choice again. Reopening it at once
    // could go on endlessly with one that keeps failing, so the source waits for a plug event.
    EXPECT_EQ(backend->openCount(kCam), 1);
    EXPECT_TRUE(log.contains(QStringLiteral("AVCameraSource: Cam stopped (") + Fake::errorText(EIO) +
                             QLatin1Char(')')));

    // The next plug event gives it another chance.
    backend->addDevice(script(kBuiltIn, QStringLiteral("Built-in"), 1, false));
    // The event came from the built-in camera, but the external one is preferred and gets the
    // second open.
    ASSERT_TRUE(QTest::qWaitFor([&] { return source->deviceName() == QStringLiteral("Cam"); }, kWait));
    EXPECT_EQ(backend->openCount(kCam), 2);
}

TEST_F(AVCameraSourceTest, AStillIsTheNextFrameCroppedAndWrittenAsJPEG) {
    backend->addDevice(script(kCam, QStringLiteral("Cam"), 0, true));
    make();
    ASSERT_TRUE(startAndWait());
    // Red is the live frame and green is what is fed during the capture. A green still therefore
    // proves that a new frame was awaited and the old one not reused.
    pushAndWaitForFrame(kCam, Fake::mjpegFrame(TestImages::marked(1920, 1080, Qt::red)));

    const QString path = folder.filePath(QStringLiteral("shot.jpg"));
    auto outcome = capture(1.0, path);
    ASSERT_TRUE(feedUntilDone(outcome, kCam, Fake::mjpegFrame(TestImages::marked(1920, 1080, Qt::green))));
    ASSERT_TRUE(outcome->image);
    // Aspect is width over height: 1.0 cuts 1920 x 1080 down to 1080 x 1080.
    EXPECT_EQ(outcome->image->size(), QSize(1080, 1080));
    EXPECT_TRUE(near(colorAt(*outcome->image, 1000, 1000), Qt::green));
    EXPECT_EQ(outcome->error, std::nullopt);
    const QImage written(path);
    EXPECT_EQ(written.size(), QSize(1080, 1080));
}

TEST_F(AVCameraSourceTest, APhotoThatCannotBeWrittenIsNoPhoto) {
    backend->addDevice(script(kCam, QStringLiteral("Cam"), 0, true));
    make();
    ASSERT_TRUE(startAndWait());
    const auto frame = Fake::rgbFrame(TestImages::marked(64, 48));

    // The folder in this path doesn't exist, so the frame arrives but the writing fails. The image
    // is then withheld as well, so a caller never holds a photo that isn't on disk.
    auto failed = capture(2.0, folder.filePath(QStringLiteral("no-such-folder/shot.jpg")));
    ASSERT_TRUE(feedUntilDone(failed, kCam, frame));
    EXPECT_EQ(failed->image, std::nullopt);
    EXPECT_EQ(failed->error,
              QStringLiteral(
                  "The photo couldn't be saved. Check that the computer has free space, then try again."));

    auto next = capture(2.0, folder.filePath(QStringLiteral("shot.jpg")));
    ASSERT_TRUE(feedUntilDone(next, kCam, frame));
    ASSERT_TRUE(next->image);
    // Aspect 2.0 keeps the width of 64 and cuts the height from 48 to 64 / 2 = 32. The failure
    // before it leaves no trace.
    EXPECT_EQ(next->image->size(), QSize(64, 32));
    EXPECT_EQ(next->error, std::nullopt);
}

// A live frame is available here, so the empty results show that cancelling and stopping don't use
// the fallback that a failed still does.
TEST_F(AVCameraSourceTest, CancelAndStopEndAWaitingCaptureAtOnce) {
    backend->addDevice(script(kCam, QStringLiteral("Cam"), 0, true));
    make();
    ASSERT_TRUE(startAndWait());
    pushAndWaitForFrame(kCam, Fake::rgbFrame(TestImages::marked(64, 48)));

    // Cancelled before the request reached the camera.
    auto early = capture();
    source->cancelCapture();
    ASSERT_TRUE(waitDone(early));
    EXPECT_EQ(early->image, std::nullopt);

    // Cancelled while waiting for its frame: the replaced capture tells us it is waiting.
    auto replaced = capture();
    auto waiting = capture();
    ASSERT_TRUE(waitDone(replaced));
    // Guards the case itself: had this capture already ended, cancelling it would prove nothing.
    EXPECT_FALSE(waiting->done);
    source->cancelCapture();
    ASSERT_TRUE(waitDone(waiting));
    EXPECT_EQ(waiting->image, std::nullopt);

    // Nothing pending: nothing happens, and the next capture works.
    source->cancelCapture();
    auto next = capture();
    ASSERT_TRUE(feedUntilDone(next, kCam, Fake::rgbFrame(TestImages::marked(64, 48))));
    EXPECT_TRUE(next->image);

    auto stopped = capture();
    source->stop();
    ASSERT_TRUE(waitDone(stopped));
    EXPECT_EQ(stopped->image, std::nullopt);
    // Waited for separately, since the capture may end before the session has closed the device.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !backend->isStreaming(kCam); }, kWait));
}

TEST_F(AVCameraSourceTest, AStillThatNeverComesFallsBackToTheLiveFrameAfterItsTimeOut) {
    LogCapture log;
    backend->addDevice(script(kCam, QStringLiteral("Cam"), 0, true));
    make();
    // Short, so the test doesn't sit through the normal limit. No frames are fed during the
    // captures, so the time-out is what ends them.
    source->setStillTimeout(20ms);
    ASSERT_TRUE(startAndWait());

    auto beforeAnyFrame = capture();
    ASSERT_TRUE(waitDone(beforeAnyFrame));
    // The fallback needs a frame to fall back to. Before the first one has come, a timed-out still
    // is empty.
    EXPECT_EQ(beforeAnyFrame->image, std::nullopt);

    pushAndWaitForFrame(kCam, Fake::rgbFrame(TestImages::marked(64, 48, Qt::yellow)));
    auto outcome = capture(2.0);
    ASSERT_TRUE(waitDone(outcome));
    ASSERT_TRUE(outcome->image);
    EXPECT_EQ(outcome->image->size(), QSize(64, 32));
    EXPECT_TRUE(log.contains(
        QStringLiteral("AVCameraSource: photo failed (no frame came in time); using the live frame")));
}

// Stopping keeps the last frame for a later still, unlike unplugging, which discards it. Aspect
// 1.0 turns the 100 x 50 frame into 50 x 50.
TEST_F(AVCameraSourceTest, WithoutARunningStreamAStillIsTheLatestFrame) {
    backend->addDevice(script(kCam, QStringLiteral("Cam"), 0, true));
    make();
    ASSERT_TRUE(startAndWait());
    pushAndWaitForFrame(kCam, Fake::rgbFrame(TestImages::marked(100, 50, Qt::cyan)));
    source->stop();

    auto outcome = capture(1.0);
    ASSERT_TRUE(waitDone(outcome));
    ASSERT_TRUE(outcome->image);
    EXPECT_EQ(outcome->image->size(), QSize(50, 50));
    EXPECT_TRUE(near(colorAt(*outcome->image, 40, 40), Qt::cyan));
}

// The turn must happen exactly once, in the device or in software. If both did it, the picture
// would end up the right way round for a camera that hangs upside down, that is, wrong.
TEST_F(AVCameraSourceTest, UpsideDownTurnsTheDeviceWhenItCanElseTheFrames) {
    struct Case {
        bool deviceCanTurn;
        bool upsideDown;
        // Empty when the device was never told a direction, which is different from being told not
        // to turn.
        std::optional<bool> deviceTurned;
        bool framesTurned;
    };
    const Case cases[] = {
        {true, true, true, false},
        {true, false, false, false},
        {false, true, std::nullopt, true},
        {false, false, std::nullopt, false},
    };
    for (const Case& c : cases) {
        const std::string label = std::string("canTurn=") + (c.deviceCanTurn ? "1" : "0") +
                                  " upsideDown=" + (c.upsideDown ? "1" : "0");
        backend = std::make_shared<Fake::FakeV4L2Backend>();
        DeviceScript cam = script(kCam, QStringLiteral("Cam"), 0, true);
        cam.rotation180 = c.deviceCanTurn;
        backend->addDevice(cam);
        setUpsideDown(c.upsideDown);
        readyResults.clear();
        make();
        ASSERT_TRUE(startAndWait()) << label;
        EXPECT_EQ(backend->rotated(kCam), c.deviceTurned) << label;

        // The fake sends what it is given: a device that turns itself would already have done so.
        const auto frame = Fake::rgbFrame(TestImages::marked(64, 48, Qt::red, Qt::blue, 8));
        const QImage preview = pushAndWaitForFrame(kCam, frame);
        // The blue mark is sent at the top left. A half turn of a 64 x 48 frame moves (0, 0) to
        // (63, 47), so the mark's corner tells whether the source turned the frame.
        EXPECT_EQ(near(colorAt(preview, 63, 47), Qt::blue), c.framesTurned) << label;
        EXPECT_EQ(near(colorAt(preview, 0, 0), Qt::blue), !c.framesTurned) << label;

        // Stills are checked apart from the preview, as both must follow the same orientation.
        auto still = capture();
        ASSERT_TRUE(feedUntilDone(still, kCam, frame)) << label;
        ASSERT_TRUE(still->image) << label;
        EXPECT_EQ(near(colorAt(*still->image, 63, 47), Qt::blue), c.framesTurned) << label;
        source.reset();
    }
}

TEST_F(AVCameraSourceTest, OrientationChangesApplyWhileWatching) {
    DeviceScript cam = script(kCam, QStringLiteral("Cam"), 0, true);
    cam.rotation180 = true;
    backend->addDevice(cam);
    make();
    ASSERT_TRUE(startAndWait());
    EXPECT_EQ(backend->rotated(kCam), false);

    setUpsideDown(true);
    // Storing the value isn't enough; this notice makes the running source read it again and turn
    // the open device.
    Snapwell::CameraPreferences::postOrientationChanged();
    settle();
    EXPECT_EQ(backend->rotated(kCam), true);

    source->stop();
    setUpsideDown(false);
    Snapwell::CameraPreferences::postOrientationChanged();
    settle();
    // The device keeps its last direction because a stopped source no longer acts on the notice.
    EXPECT_EQ(backend->rotated(kCam), true);
}

TEST_F(AVCameraSourceTest, ASecondStartWatchesOnce) {
    make();
    EXPECT_FALSE(startAndWait());
    EXPECT_FALSE(startAndWait());
    // Two starts but one monitor. A second one would make the single plug event below count twice.
    EXPECT_EQ(backend->monitorStarts(), 1);

    backend->addDevice(script(kCam, QStringLiteral("Cam"), 0, true));
    settle();
    EXPECT_EQ(devicesChangedCalls, 1);
    EXPECT_EQ(deviceChanges, (QList<std::optional<QString>>{QStringLiteral("Cam")}));

    source->stop();
    EXPECT_EQ(backend->monitorUsers(), 0);
    backend->addDevice(script(kOther, QStringLiteral("Other"), 1, true));
    // Gives a report that shouldn't come the time to arrive, so the unchanged count means
    // something.
    settle();
    EXPECT_EQ(devicesChangedCalls, 1);
}

TEST_F(AVCameraSourceTest, LateFramesAreDroppedAndTheNewestShown) {
    backend->addDevice(script(kCam, QStringLiteral("Cam"), 0, true));
    make();
    ASSERT_TRUE(startAndWait());
    // The hue of the tenth frame, 9 * 30 = 270. Its neighbour at 240 differs by about 127 in red,
    // far outside the tolerance of near(), so the two can't be confused.
    const QColor last = QColor::fromHsv(9 * 30, 255, 255);
    // The event loop doesn't turn during these pushes, so the GUI thread falls behind, as it would
    // when busy.
    for (int i = 0; i < 10; ++i) {
        ASSERT_TRUE(backend->pushFrame(
            kCam, Fake::rgbFrame(TestImages::marked(32, 32, QColor::fromHsv(i * 30, 255, 255)))));
    }
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return !frames.isEmpty() && near(colorAt(frames.last(), 31, 31), last); }, kWait));
    settle();
    // Ten frames went in. Without dropping, each would have been queued and shown late.
    EXPECT_LE(frames.size(), 3);
    EXPECT_TRUE(near(colorAt(frames.last(), 31, 31), last));
}

TEST_F(AVCameraSourceTest, DestroyingTheSourceEndsAWaitingCapture) {
    backend->addDevice(script(kCam, QStringLiteral("Cam"), 0, true));
    make();
    ASSERT_TRUE(startAndWait());
    auto outcome = capture();
    // The waiting capture has to end even though its source is gone, or whoever awaits it would
    // wait forever. The stream is checked below without a wait, so the destructor itself must have
    // closed it.
    source.reset();
    ASSERT_TRUE(waitDone(outcome));
    EXPECT_EQ(outcome->image, std::nullopt);
    EXPECT_FALSE(backend->isStreaming(kCam));
}

// A device call that hangs (a broken driver) outlasts the source's bounded end. When it returns at
// last, the session finishes on its own thread with what it holds, closes the device it has open and
// tells nothing to the source that is gone.
TEST_F(AVCameraSourceTest, ADeviceCallThatHangsPastTheEndTouchesNothingOfTheGoneSource) {
    struct Case {
        const char* call;
        Fake::HeldCall held;
    };
    for (const Case& c :
         {Case{"open", Fake::HeldCall::open}, Case{"frame read", Fake::HeldCall::takeFrame}}) {
        SCOPED_TRACE(c.call);
        LogCapture log;
        backend = std::make_shared<Fake::FakeV4L2Backend>();
        backend->addDevice(script(kCam, QStringLiteral("Cam"), 0, true));
        make();
        if (c.held == Fake::HeldCall::open) {
            // Held before the start, so the session hangs inside open and no start result can be
            // awaited.
            backend->hold(c.held);
            start();
        } else {
            ASSERT_TRUE(startAndWait());
            // Held only once the stream is running. The pushed frame then draws the session into
            // the read that hangs.
            backend->hold(c.held);
            ASSERT_TRUE(backend->pushFrame(kCam, Fake::rgbFrame(TestImages::marked(64, 48))));
        }
        // The source must not go before the session is really inside the call, or the test would
        // see an ordinary shutdown.
        ASSERT_TRUE(backend->waitUntilHeld(c.held, std::chrono::milliseconds(kWait)));

        // With no waiting time the destructor gives up on the session at once, which the log line
        // confirms. Releasing the call afterwards lets the session run on without its source.
        source->setCloseWait(0ms);
        source.reset();
        EXPECT_TRUE(log.contains(QStringLiteral("AVCameraSource: the camera session did not end in time")));
        backend->release(c.held);

        // The device opened goes once the hung call has returned and the session's thread has ended.
        EXPECT_TRUE(QTest::qWaitFor([&] { return backend->closeCount(kCam) == 1; }, kWait));
        EXPECT_EQ(backend->closesInUse(), 0);
        // Whatever the session posted for the source meanwhile is handled, and dropped, here.
        QCoreApplication::sendPostedEvents();
    }
}
