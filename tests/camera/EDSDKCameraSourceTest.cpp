/*
 * Runs EDSDKCameraSource against a fake EDSDK that serves live-view frames and shot files, counts
 * SDK calls and can hold a live-view request open. Each test prepares the fake, starts the source
 * through startSource, which waits for the ready answer, and then reads what the source reported
 * or what a capture left in its CaptureOutcome. Captures finish asynchronously, so a test waits
 * for `done` before it looks at the image or the error.
 */
#include "camera/EDSDKCameraSource.h"

#include "support/fake_edsdk/EDSDKTestSupport.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QImageReader>
#include <QTemporaryDir>

using Snapwell::EDSDKCameraSource;
using namespace EDSDKTest;

namespace {

class EDSDKCameraSourceTest : public FakeSDKTest {
protected:
    // Starts the source and waits for its ready answer. Direct connections: a report emitted off the
    // GUI thread would be seen there.
    static bool startSource(EDSDKCameraSource& source, std::function<void(const QImage&)> onFrame = {}) {
        // Empty means no answer yet, which differs from an answer of false, so the wait below also
        // ends when the camera is refused.
        std::optional<bool> ready;
        bool onGuiThread = false;
        // Connected before start() so that the first frame is not missed. Unlike the ready
        // handler, it stays connected after this function returns.
        if (onFrame) {
            QObject::connect(&source, &Snapwell::CameraSource::previewFrame, &source, std::move(onFrame),
                             Qt::DirectConnection);
        }
        const QMetaObject::Connection answered = QObject::connect(
            &source, &Snapwell::CameraSource::startFinished, &source,
            [&](bool answer) {
                ready = answer;
                onGuiThread = QThread::currentThread() == QCoreApplication::instance()->thread();
            },
            Qt::DirectConnection);
        source.start();
        EXPECT_TRUE(eventually([&] { return ready.has_value(); }));
        // The handler writes to this function's locals, and the source outlives the call, so a
        // later startFinished would write to variables that no longer exist.
        QObject::disconnect(answered);
        EXPECT_TRUE(onGuiThread);
        return ready.value_or(false);
    }

    // ASSERT_TRUE returns only from this helper. After a time-out the calling test is marked as
    // failed but carries on with its next line.
    static void waitForShutter() {
        ASSERT_TRUE(eventually([] { return FakeEDSDK::count("EdsSendCommand 4 0x0") >= 1; }));
    }

    // googletest builds a new fixture for each test, so each gets an empty folder and file names
    // can repeat between tests.
    QTemporaryDir m_folder;
};

} // namespace

TEST_F(EDSDKCameraSourceTest, FramesAndReadyArriveOnTheGuiThread) {
    FakeEDSDK::setEvfFrame(jpeg(64, 48));
    EDSDKCameraSource source;
    QList<QImage> frames;
    bool framesOnGuiThread = true;
    ASSERT_TRUE(startSource(source, [&](const QImage& frame) {
        frames.append(frame);
        framesOnGuiThread =
            framesOnGuiThread && QThread::currentThread() == QCoreApplication::instance()->thread();
    }));
    // Two frames show that the preview keeps running after its first picture.
    ASSERT_TRUE(eventually([&] { return frames.size() >= 2; }));
    EXPECT_TRUE(framesOnGuiThread);
    EXPECT_EQ(frames.first().size(), QSize(64, 48));
    EXPECT_EQ(source.deviceName(), QStringLiteral("Canon EOS R6"));
    EXPECT_FALSE(source.previewMirrored());
    EXPECT_FALSE(source.accessDenied());
    source.stop();
    // There is no wait here: with the camera free, the session is closed by the time stop()
    // returns.
    EXPECT_EQ(FakeEDSDK::count("EdsCloseSession"), 1);
}

TEST_F(EDSDKCameraSourceTest, NoCameraIsNotReadyAndKeepsTheGenericName) {
    FakeEDSDK::setCameraCount(0);
    EDSDKCameraSource source;
    EXPECT_FALSE(startSource(source));
    EXPECT_EQ(source.deviceName(), QStringLiteral("Canon camera"));
    CaptureOutcome result;
    auto task = captureInto(source, 1.0, std::nullopt, &result);
    ASSERT_TRUE(eventually([&] { return result.done; }));
    EXPECT_FALSE(result.image);
    // Having no camera to shoot with gives an empty result, not an error sentence.
    EXPECT_EQ(result.error, std::nullopt);
}

TEST_F(EDSDKCameraSourceTest, CaptureCropsAndWritesTheShot) {
    struct Case {
        double aspect;
        bool toFile;
        QSize size;
    };
    // The shot is 120x80, a ratio of 1.5. Ratio 1.0 keeps the height and cuts the width to 80; 3.0
    // keeps the width and cuts the height to 120 / 3 = 40; 0.0 means no crop.
    const Case cases[] = {
        {1.0, true, QSize(80, 80)},
        {0.0, true, QSize(120, 80)},
        {1.5, false, QSize(120, 80)},
        {3.0, false, QSize(120, 40)},
    };
    FakeEDSDK::setShotFiles({{"IMG_0001.JPG", jpeg(120, 80), {}}});
    EDSDKCameraSource source;
    ASSERT_TRUE(startSource(source));
    qint64 index = 0;
    for (const Case& c : cases) {
        // The path is built even when it is not passed on, so the exists check can show that a
        // capture without a destination writes nothing there.
        const QString path = m_folder.filePath(QStringLiteral("shot-%1.jpg").arg(++index));
        CaptureOutcome result;
        auto task = captureInto(source, c.aspect, c.toFile ? std::optional(path) : std::nullopt, &result);
        ASSERT_TRUE(eventually([&] { return result.done; }));
        ASSERT_TRUE(result.image);
        EXPECT_EQ(result.image->size(), c.size);
        EXPECT_EQ(QFileInfo::exists(path), c.toFile);
        if (c.toFile) {
            EXPECT_EQ(QImageReader(path).size(), c.size);
        }
        EXPECT_EQ(result.error, std::nullopt);
    }
    source.stop();
}

TEST_F(EDSDKCameraSourceTest, APhotoThatCannotBeWrittenFailsTheCapture) {
    FakeEDSDK::setShotFiles({{"IMG_0002.JPG", jpeg(60, 40), {}}});
    EDSDKCameraSource source;
    ASSERT_TRUE(startSource(source));
    const QString unwritable = m_folder.filePath(QStringLiteral("no-such-folder/capture-1.jpg"));
    CaptureOutcome failed;
    auto first = captureInto(source, 1.0, unwritable, &failed);
    ASSERT_TRUE(eventually([&] { return failed.done; }));
    // The shot itself was fine, but a capture given a destination returns its image only if the
    // file could be written.
    EXPECT_FALSE(failed.image);
    EXPECT_EQ(failed.error, QStringLiteral("Couldn't save the photo."));
    EXPECT_FALSE(QFileInfo::exists(unwritable));

    // The next good capture clears the sentence.
    CaptureOutcome good;
    auto second = captureInto(source, 1.0, m_folder.filePath(QStringLiteral("capture-2.jpg")), &good);
    ASSERT_TRUE(eventually([&] { return good.done; }));
    EXPECT_TRUE(good.image);
    EXPECT_EQ(good.error, std::nullopt);
    source.stop();
}

TEST_F(EDSDKCameraSourceTest, StopEndsAWaitingCaptureAtOnceEvenWithTheCameraBusy) {
    FakeEDSDK::setEvfFrame(jpeg(16, 16));
    // Neither the bridge's time-out nor the source's own bound can end this capture.
    EDSDKCameraSource source(KXEDSDKBridge::create(timing(3'600'000, 20)), std::chrono::hours(1));
    ASSERT_TRUE(startSource(source));
    CaptureOutcome result;
    auto task = captureInto(source, 1.0, m_folder.filePath(QStringLiteral("capture-1.jpg")), &result);
    // The shutter command has to go out before live view is held. In the other order the capture
    // would be stuck behind the held request, as in the next test.
    waitForShutter();
    FakeEDSDK::holdEvf(true);
    ASSERT_TRUE(eventually([] { return FakeEDSDK::evfWaiting() == 1; }));

    source.stop();
    ASSERT_TRUE(eventually([&] { return result.done; }));
    EXPECT_FALSE(result.image);
    // The capture has ended while the held request still keeps the session open, so stop() did not
    // wait for the camera.
    EXPECT_EQ(FakeEDSDK::count("EdsCloseSession"), 0);

    // Shutdown can go on only once the held request returns. Waiting for the terminate call first
    // makes the count of live objects final.
    FakeEDSDK::holdEvf(false);
    ASSERT_TRUE(eventually([] { return FakeEDSDK::count("EdsTerminateSDK") == 1; }));
    EXPECT_EQ(FakeEDSDK::liveObjects(), 0);
}

TEST_F(EDSDKCameraSourceTest, ACaptureStuckBehindTheCameraEndsByItsBound) {
    FakeEDSDK::setEvfFrame(jpeg(16, 16));
    EDSDKCameraSource source(KXEDSDKBridge::create(timing(3'600'000, 20)), std::chrono::milliseconds(30));
    ASSERT_TRUE(startSource(source));
    // Held before the capture begins, so the capture cannot reach the camera and only the 30 ms
    // bound can end it.
    FakeEDSDK::holdEvf(true);
    ASSERT_TRUE(eventually([] { return FakeEDSDK::evfWaiting() == 1; }));
    CaptureOutcome result;
    auto task = captureInto(source, 1.0, std::nullopt, &result);
    ASSERT_TRUE(eventually([&] { return result.done; }));
    EXPECT_FALSE(result.image);
    EXPECT_EQ(result.error, std::nullopt);
    FakeEDSDK::holdEvf(false);
    source.stop();
}

TEST_F(EDSDKCameraSourceTest, AStoppedSourceTakesNoPhoto) {
    // A shot is ready in the fake, so a missing image can only come from the source being stopped.
    FakeEDSDK::setShotFiles({{"IMG_0003.JPG", jpeg(20, 20), {}}});
    EDSDKCameraSource source;
    ASSERT_TRUE(startSource(source));
    source.stop();
    CaptureOutcome result;
    auto task = captureInto(source, 1.0, std::nullopt, &result);
    ASSERT_TRUE(eventually([&] { return result.done; }));
    EXPECT_FALSE(result.image);
    EXPECT_EQ(FakeEDSDK::count("EdsSendCommand"), 0);
}
