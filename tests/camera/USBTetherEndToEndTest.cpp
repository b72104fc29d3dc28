// The tethered source over the USB camera layer and a scripted body: discovery, session, shutter,
// download and delete, and the faults that must end in the source's sentences without hanging.

#include "camera/ImageCaptureBrowser.h"
#include "camera/TetheredCameraSource.h"
#include "support/Eventually.h"
#include "support/LogCapture.h"
#include "support/ScriptedPTPDevice.h"
#include "support/TestImages.h"
#include "support/TetherFakes.h"

#include "Platform/UserDefaults.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

using namespace Snapwell;
using ScriptedPTP::Body;
using ScriptedPTP::Fault;

namespace {

constexpr int kTetherBound = 60000; // only keeps a broken test from hanging

// Spells out the same vendor, product and name that the tests plug in as 0x04B0, 0x0441 and
// kZ6Model. Change them together, or the stored choice no longer names the plugged body.
const QString kZ6ID = QStringLiteral("ptp:04b0:0441:Nikon Z 6");
const QString kZ6Model = QStringLiteral("Nikon Z 6");
// Identifies the plugged body to the backend; unplug must be given the same key as plug.
const QString kKey = QStringLiteral("1-2@5");

// The outcome of one shot, shared between the coroutine that fills it and the test that polls it.
struct TetherCapture {
    bool done = false;
    std::optional<QImage> image;
    std::optional<QString> error;
};

// Takes its arguments by value because a coroutine keeps its own copies across a suspension;
// references to the caller's locals would dangle once capture() had returned.
QCoro::Task<> runTetherCapture(std::shared_ptr<TetheredCameraSource> source, std::optional<QString> to,
                               std::shared_ptr<TetherCapture> out) {
    auto still = source->capture(0, std::move(to));
    CaptureResult result = co_await still;
    out->image = std::move(result.image);
    out->error = std::move(result.error);
    // Set after both results, so a test that sees done can read image and error.
    out->done = true;
}

// Members are built in declaration order and depend on it: defaults needs dir, prefs needs
// defaults, and browser needs backend and timers. A test scripts the body first, then plugs it in,
// starts the source and polls with eventually().
class USBTetherEndToEnd : public ::testing::Test {
protected:
    QTemporaryDir dir;
    std::shared_ptr<Platform::UserDefaults> defaults =
        Platform::UserDefaults::at(dir.path(), QStringLiteral("camera"));
    CameraPreferences prefs{defaults};
    std::shared_ptr<ScriptedPTP::Backend> backend = std::make_shared<ScriptedPTP::Backend>();
    // Shared by the browser and the source, so one advance() moves the clock for both.
    std::shared_ptr<TetherFakes::FakeTimers> timers = std::make_shared<TetherFakes::FakeTimers>();
    std::shared_ptr<ImageCaptureBrowser> browser = std::make_shared<ImageCaptureBrowser>(
        backend, timers, USBCameraTimings{3, std::chrono::milliseconds(1), 20});
    std::shared_ptr<TetherFakes::FakeVideo> video = std::make_shared<TetherFakes::FakeVideo>();
    std::shared_ptr<TetheredCameraSource> source;
    std::shared_ptr<Body> body = std::make_shared<Body>();
    // Holds each started capture until the fixture goes, since capture() hands back only the
    // shared result.
    std::vector<QCoro::Task<>> tasks;
    QList<CameraStatus> statuses;

    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        // Shorter than the name in the plugged USB info; the tests expect the source to show the
        // longer kZ6Model.
        body->info.model = QStringLiteral("Z 6");
        body->info.operations.append(PTP::Code::initiateCapture);
        source = std::make_shared<TetheredCameraSource>(
            browser, video, prefs, [] { return QList<VideoDeviceInfo>{}; }, timers);
        QObject::connect(source.get(), &CameraSource::statusChanged,
                         [this](const CameraStatus& status) { statuses.append(status); });
    }

    void TearDown() override {
        // Stops the source, then delivers what is already queued while the fixture's members still
        // exist.
        source->stop();
        QCoreApplication::processEvents();
    }

    // The body is plugged in, the source started and the body is taking stills.
    void startWithBody() {
        // The choice is stored before the source starts, and the wait below returns only once the
        // source reports this body by name, so a shot taken afterwards has a camera to go to.
        prefs.setChoice(CameraChoice::tethered(kZ6ID, kZ6Model));
        backend->plug(ScriptedPTP::cameraInfo(kKey, 0x04B0, 0x0441, kZ6Model), body);
        source->start();
        video->answer(false);
        ASSERT_TRUE(eventually([&] { return source->deviceName() == kZ6Model; }, kTetherBound));
    }

    // Starts the shot and returns without waiting for it, so callers must poll done. Without a
    // path, no destination is passed to the source.
    std::shared_ptr<TetherCapture> capture(std::optional<QString> to = std::nullopt) {
        auto out = std::make_shared<TetherCapture>();
        tasks.push_back(runTetherCapture(source, std::move(to), out));
        return out;
    }

    QByteArray jpeg() const { return TestImages::encoded(TestImages::marked(300, 200), "JPEG", 90); }
};

TEST_F(USBTetherEndToEnd, DiscoverySessionCaptureDownloadAndDelete) {
    defaults->set(QStringLiteral("tetherDeleteAfterDownload"), true);
    // The RAW first, its JPEG partner right after: the JPEG is taken, both are deleted.
    body->captureResult = {{0x00010001, 0xB001, QStringLiteral("DSC_0001.NEF"), QByteArray(4000, 'r')},
                           {0x00010001, 0x3801, QStringLiteral("DSC_0001.JPG"), jpeg()}};
    TestSupport::LogCapture log;
    startWithBody();
    ASSERT_FALSE(statuses.isEmpty());
    EXPECT_EQ(statuses.last().stills, kZ6Model + QStringLiteral(" · tethered (generic)"));

    // The card's copies go once the photo is safely written.
    const auto taken = capture(dir.filePath(QStringLiteral("shot.jpg")));
    ASSERT_TRUE(eventually([&] { return taken->done; }, kTetherBound));
    EXPECT_EQ(taken->error, std::nullopt);
    ASSERT_TRUE(taken->image);
    EXPECT_EQ(taken->image->size(), QSize(300, 200));
    EXPECT_TRUE(log.contains(QStringLiteral("Tether: downloading DSC_0001.JPG")));

    // The photo being done isn't taken as proof that the card is empty, so the deletes get their
    // own wait.
    ASSERT_TRUE(eventually([&] { return body->handles().empty(); }, kTetherBound));
    QList<quint16> sequence;
    for (const quint16 op : body->operations()) {
        // Collapses runs of one operation, so the number of download chunks or repeated queries
        // doesn't matter: info, info, delete, delete becomes info, delete. getDeviceInfo still
        // appears twice below because getStorageIDs comes between.
        if (sequence.isEmpty() || sequence.last() != op) {
            sequence.append(op);
        }
    }
    EXPECT_EQ(sequence,
              (QList<quint16>{PTP::Code::openSession, PTP::Code::getDeviceInfo, PTP::Code::getStorageIDs,
                              PTP::Code::getDeviceInfo, PTP::Code::initiateCapture, PTP::Code::getObjectInfo,
                              PTP::Code::getPartialObject, PTP::Code::deleteObject}));
    // The collapsed sequence hides repeats, so the two deletes, one for the RAW and one for the
    // JPEG, are counted in the full list.
    EXPECT_EQ(body->operations().count(PTP::Code::deleteObject), 2);
}

TEST_F(USBTetherEndToEnd, UnplugDuringTheDownloadEndsTheShotAndTheBody) {
    // The filler bytes are no real JPEG, which doesn't matter here: the transfer breaks off before
    // there is a whole picture to decode.
    body->captureResult = {{0x00010001, 0x3801, QStringLiteral("DSC_0002.JPG"), QByteArray(3'000'000, 'j')}};
    body->fault(PTP::Code::getPartialObject, Fault::unplugMidData);
    startWithBody();
    const auto taken = capture();
    ASSERT_TRUE(eventually([&] { return taken->done; }, kTetherBound));
    EXPECT_FALSE(taken->image);
    EXPECT_EQ(taken->error,
              QStringLiteral("Couldn't download the photo from the camera (the camera was unplugged)."));
    // The fault only breaks the transfer; this takes the body off the backend, after which the
    // source must drop its name and refuse the next shot with a different sentence.
    backend->unplug(kKey);
    ASSERT_TRUE(eventually([&] { return !source->deviceName(); }, kTetherBound));
    const auto again = capture();
    ASSERT_TRUE(eventually([&] { return again->done; }, kTetherBound));
    EXPECT_EQ(again->error, QStringLiteral("“Nikon Z 6” isn't connected or isn't ready."));
}

TEST_F(USBTetherEndToEnd, ABodyThatNeverSendsThePictureEndsInTheTimeout) {
    // A hundred busy answers far outnumber the four attempts awaited below, so no attempt gets
    // through.
    body->fault(PTP::Code::initiateCapture, Fault::busy, 100); // busy for good
    startWithBody();
    const auto taken = capture();
    ASSERT_TRUE(
        eventually([&] { return body->operations().count(PTP::Code::initiateCapture) == 4; }, kTetherBound));
    // Four busy answers alone must not end the shot; it stays pending until the fake clock is
    // moved by the whole capture timeout.
    EXPECT_FALSE(taken->done);
    timers->advance(source->captureTimeout);
    ASSERT_TRUE(eventually([&] { return taken->done; }, kTetherBound));
    EXPECT_EQ(
        taken->error,
        QStringLiteral("The camera didn't send a photo. Check it can focus, its card isn't full, and it's in "
                       "PC-remote mode."));
}

TEST_F(USBTetherEndToEnd, AFileTransferOnlyBodyIsNamedInTheStatusAndRefusesStills) {
    // Removed before plugging in, so the body never offers the operation to the source.
    body->info.operations.removeAll(PTP::Code::initiateCapture);
    backend->plug(ScriptedPTP::cameraInfo(kKey, 0x04B0, 0x0441, kZ6Model), body);
    source->start();
    video->answer(false);
    ASSERT_TRUE(eventually(
        [&] {
            // The order of the checks matters: last() needs a non-empty list, and the note must be
            // present before it is dereferenced.
            return !statuses.isEmpty() && statuses.last().note &&
                   statuses.last().note->startsWith(
                       QStringLiteral("This camera is connected for file transfer only."));
        },
        kTetherBound));
    const auto taken = capture();
    ASSERT_TRUE(eventually([&] { return taken->done; }, kTetherBound));
    EXPECT_EQ(
        taken->error,
        QStringLiteral("This camera is connected for file transfer only. Switch it to PC remote / tethering "
                       "mode."));
}

TEST_F(USBTetherEndToEnd, ACameraHeldByTheDesktopIsExplainedInTheStatusNote) {
    // Set before the body is plugged in, so the first attempt to open it already meets the other
    // holder.
    backend->heldByAnotherProgram = true;
    prefs.setChoice(CameraChoice::tethered(kZ6ID, kZ6Model));
    backend->plug(ScriptedPTP::cameraInfo(kKey, 0x04B0, 0x0441, kZ6Model), body);
    source->start();
    video->answer(false);
    ASSERT_TRUE(eventually(
        [&] {
            return !statuses.isEmpty() && statuses.last().note &&
                   statuses.last().note->contains(QStringLiteral("gio mount -s gphoto2"));
        },
        kTetherBound));
    // Reads the same status the wait just matched, so the one note must both open with the reason
    // and contain the command.
    EXPECT_TRUE(statuses.last().note->startsWith(
        QStringLiteral("Couldn't open Nikon Z 6: another program holds it")));
}

} // namespace
