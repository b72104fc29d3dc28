// Vendor bodies through the whole USB path: the USB layer, the body's device object with its vendor
// capture or live view, the tethered source and the camera manager, against scripted Canon, Fujifilm and
// Nikon bodies.

#include "camera/CameraManager.h"
#include "camera/CanonEOSCapture.h"
#include "camera/FujifilmCapture.h"
#include "camera/ICTetheredDevice.h"
#include "camera/ImageCaptureBrowser.h"
#include "camera/NikonLiveView.h"
#include "camera/TetheredCameraSource.h"
#include "camera/VendorRig.h"
#include "support/Eventually.h"
#include "support/LogCapture.h"

#include "Platform/UserDefaults.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

using namespace Snapwell;
using namespace VendorRig;

namespace {

constexpr int kBound = 60000; // only keeps a broken test from hanging
// Fake seconds the clock moves per look at the event loop: small beside every vendor timing, so the
// body's answers always come first.
constexpr double kTick = 0.01;

// Reused for each plugged body. That causes no clash, since no backend here has more than one body
// plugged in.
const QString kKey = QStringLiteral("1-2@5");

// The outcome of one capture, shared between the coroutine that fills it and the test that polls
// it.
struct Capture {
    bool done = false;
    std::optional<QImage> image;
    std::optional<QString> error;
};

// Both pointers are taken by value, so the coroutine frame keeps the source and the result alive
// across the suspension, whatever the caller drops meanwhile.
QCoro::Task<> runCapture(std::shared_ptr<TetheredCameraSource> source, std::shared_ptr<Capture> out) {
    auto still = source->capture(0, std::nullopt);
    CaptureResult result = co_await still;
    out->image = std::move(result.image);
    out->error = std::move(result.error);
    // Set last, so a test that sees done can read image and error at once.
    out->done = true;
}

// Puts a real browser on top of a scripted backend and body. Tests wait in two ways: eventually()
// turns the event loop with the fake clock standing still, and eventuallyWithClock() also moves
// the clock. Members are destroyed in reverse order, so the preferences and their directory
// outlive the browser, whose live view callback reads them.
class VendorTetherEndToEnd : public ::testing::Test {
protected:
    QTemporaryDir dir;
    std::shared_ptr<Platform::UserDefaults> defaults =
        Platform::UserDefaults::at(dir.path(), QStringLiteral("camera"));
    CameraPreferences prefs{defaults};
    std::shared_ptr<ScriptedPTP::Backend> backend = std::make_shared<ScriptedPTP::Backend>();
    std::shared_ptr<TetherFakes::FakeTimers> timers = std::make_shared<TetherFakes::FakeTimers>();
    std::shared_ptr<ImageCaptureBrowser> browser = std::make_shared<ImageCaptureBrowser>(
        backend, timers, USBCameraTimings{3, std::chrono::milliseconds(1), 20});
    std::shared_ptr<ScriptedPTP::Body> body = std::make_shared<ScriptedPTP::Body>();
    std::vector<TetheredEvent> events;
    // Keeps the capture tasks that a test starts without awaiting them itself.
    std::vector<QCoro::Task<>> tasks;

    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    // The loop is turned once more after the stop, so work already queued is delivered while the
    // fixture's members still exist.
    void TearDown() override {
        browser->stop();
        QCoreApplication::processEvents();
    }

    // Plugs the body in through the browser alone and connects it.
    std::shared_ptr<ICTetheredDevice> connectBody(quint16 vendor, quint16 product, const QString& name) {
        // Set before start(), so the first body found is already subject to the preference. The
        // callback reads the preference when it is asked, not when it is installed.
        browser->setVendorLiveViewAllowed([this] { return prefs.vendorLiveView(); });
        browser->start([this](const TetheredEvent& event) { events.push_back(event); });
        backend->plug(ScriptedPTP::cameraInfo(kKey, vendor, product, name), body);
        EXPECT_TRUE(eventually([&] { return browser->devices().size() == 1; }, kBound));
        const auto device = std::dynamic_pointer_cast<ICTetheredDevice>(browser->devices().value(0));
        device->connect();
        // connect() only begins the work, so its result is polled. File transfer only also ends
        // the wait; a test that needs Ready has to check for it.
        EXPECT_TRUE(eventually(
            [&] {
                const auto state = device->state();
                return state.is<TetheredDeviceState::Ready>() ||
                       state.is<TetheredDeviceState::FileTransferOnly>();
            },
            kBound));
        return device;
    }

    // Waits with the clock running.
    bool eventuallyWithClock(const std::function<bool()>& condition) {
        // The condition is looked at before the clock moves, so one that already holds costs no
        // fake time. Each failed look adds 0.01 s, so one fake second takes about 100 looks.
        return eventually(
            [&] {
                if (condition()) {
                    return true;
                }
                timers->advance(kTick);
                return false;
            },
            kBound);
    }

    // Flattens the FilesAdded events into one list, in order of arrival. The events come from the
    // handler that connectBody() installs, so the list stays empty in a test that starts the
    // browser another way.
    QList<std::shared_ptr<TetheredFile>> filesAdded() const {
        QList<std::shared_ptr<TetheredFile>> files;
        for (const auto& event : events) {
            if (const auto* added = std::get_if<TetheredEvent::FilesAdded>(&event.value)) {
                files.append(added->files);
            }
        }
        return files;
    }

    // Takes the count of commands noted earlier as its starting point. With a mark of 12 and 15
    // commands now, it returns those at indexes 12 to 14; with nothing sent since, the list is
    // empty.
    QList<Sent> sentSince(qsizetype from) const {
        QList<Sent> list;
        const auto commands = body->commands();
        for (size_t i = size_t(from); i < commands.size(); ++i) {
            list.append({commands[i].operation, commands[i].params, commands[i].dataOut});
        }
        return list;
    }
};

// --- Canon -----------------------------------------------------------------------------------------

TEST_F(VendorTetherEndToEnd, ACanonBodyIsReadyThroughItsRemoteReleaseAndTakesAPicture) {
    body->info = CanonBody::fields(QStringLiteral("Canon EOS M50"));
    const auto canon = CanonBody::on(body);
    // The handle 0x21 and the file name are the same in this record and in the object table below,
    // so what the body announces after the shot can also be found on it.
    canon->shot = {canonObjectRecord(0xC1A7, 0x21, 0x00010001, 0x3801, 4, "IMG_0001.JPG")};
    body->objects[0x21] = {0x00010001, 0x3801, QStringLiteral("IMG_0001.JPG"), QByteArray("jpeg")};
    // Opened before the body connects, so it covers the whole exchange up to the check at the end.
    TestSupport::LogCapture log;
    const auto device = connectBody(0x04A9, 0x32B4, QStringLiteral("Canon EOS M50"));
    EXPECT_TRUE(device->state().is<TetheredDeviceState::Ready>());
    EXPECT_EQ(device->evaluation(), QStringLiteral("can take pictures (Canon EOS remote release)"));
    ASSERT_TRUE(device->canon());
    EXPECT_EQ(device->liveView(), nullptr);
    // Ready comes from the device and prepared from the Canon part, so each is checked. Waiting
    // here also keeps the preparation's commands out of the list that starts at the mark below.
    ASSERT_TRUE(eventually([&] { return device->canon()->isPrepared(); }, kBound));
    // The line says no to both the take picture ability and InitiateCapture, yet ends in "can take
    // pictures": the Canon release alone is enough for that verdict.
    EXPECT_EQ(
        device->diagnosticLine(),
        QStringLiteral("Canon EOS M50: USB 04a9:32b4; USB; ready; PTP commands yes; take picture no; PTP "
                       "vendor extension 0x0000000b, 15 operations, InitiateCapture no; Canon remote "
                       "release: yes; can take pictures (Canon EOS remote release)"));

    const qsizetype mark = qsizetype(body->commands().size());
    // Success is reported as nullopt, so the variable starts with a text. Otherwise a callback
    // that never ran would look like a success.
    std::optional<QString> outcome = QStringLiteral("not called");
    device->takePicture([&](std::optional<QString> text) { outcome = text; });
    ASSERT_TRUE(eventuallyWithClock([&] { return !filesAdded().isEmpty(); }));
    EXPECT_EQ(outcome, std::nullopt);
    const QList<Sent> shot = sentSince(mark);
    // The first two commands are fixed in place and order. The 0x9129 below is only looked for
    // somewhere in the list, so other commands may come before it.
    EXPECT_EQ(shot.mid(0, 2), (QList<Sent>{op(0x9116), op(0x9128, {3, 0})}));
    EXPECT_TRUE(shot.contains(op(0x9129, {3})));
    EXPECT_EQ(filesAdded().value(0)->name(), QStringLiteral("IMG_0001.JPG"));
    EXPECT_TRUE(log.contains(QStringLiteral("Tether: Canon reported IMG_0001.JPG")));
}

TEST_F(VendorTetherEndToEnd, ACanonBodyIsHandedBackBeforeItsSessionCloses) {
    body->info = CanonBody::fields(QStringLiteral("Canon EOS R5"));
    CanonBody::on(body);
    const auto device = connectBody(0x04A9, 0x32B4, QStringLiteral("Canon EOS R5"));
    ASSERT_TRUE(eventually([&] { return device->canon() && device->canon()->isPrepared(); }, kBound));
    // Marked only once the body is prepared; a late preparation command would break the exact
    // comparison below.
    const qsizetype mark = qsizetype(body->commands().size());
    device->disconnect();
    ASSERT_TRUE(eventually([&] { return !body->sessionOpen(); }, kBound));
    // The whole list is compared, so an extra command, a missing one or a session closed too early
    // fails the test.
    EXPECT_EQ(sentSince(mark), (QList<Sent>{op(0x9115, {0}), op(0x9114, {0}), op(PTP::Code::closeSession)}));
    ASSERT_TRUE(eventually([&] { return device->canon() == nullptr; }, kBound)); // dropped with the session
}

TEST_F(VendorTetherEndToEnd, ACanonBodyWantedAgainDuringItsReleaseKeepsItsSession) {
    body->info = CanonBody::fields(QStringLiteral("Canon EOS R5"));
    CanonBody::on(body);
    const auto device = connectBody(0x04A9, 0x32B4, QStringLiteral("Canon EOS R5"));
    ASSERT_TRUE(eventually([&] { return device->canon() && device->canon()->isPrepared(); }, kBound));
    const qsizetype mark = qsizetype(body->commands().size());
    device->disconnect();
    // No event loop turn lies between the two calls, so the second one meets a release that is
    // still under way.
    device->connect(); // before the release was answered
    ASSERT_TRUE(eventually([&] { return device->state().is<TetheredDeviceState::Ready>(); }, kBound));
    // Waits until at least two commands have gone out. Without this, the check that no
    // closeSession was sent could pass merely because nothing had been sent yet.
    ASSERT_TRUE(eventually([&] { return sentSince(mark).size() >= 2; }, kBound));
    // One more turn of the loop, so that a close already queued would show up before the checks.
    QCoreApplication::processEvents();
    EXPECT_TRUE(body->sessionOpen());
    EXPECT_FALSE(sentSince(mark).contains(op(PTP::Code::closeSession)));
}

TEST_F(VendorTetherEndToEnd, ACanonBodyWithoutRemoteModeIsFiredByTheLayer) {
    auto fields = CanonBody::fields(QStringLiteral("Canon PowerShot A720"));
    // 0x9114 is the operation the diagnostic line below calls SetRemoteMode. Taking it off the
    // list rules out the Canon release, and listing InitiateCapture gives the layer another way to
    // fire.
    fields.operations.removeAll(0x9114);
    fields.operations.append(PTP::Code::initiateCapture);
    body->info = fields;
    const auto device = connectBody(0x04A9, 0x3148, QStringLiteral("Canon PowerShot A720"));
    EXPECT_EQ(device->evaluation(), QStringLiteral("can take pictures (PTP InitiateCapture)"));
    EXPECT_EQ(device->canon(), nullptr);
    EXPECT_TRUE(device->diagnosticLine().contains(
        QStringLiteral("Canon remote release: no, the camera doesn't list SetRemoteMode;")));
}

// Runs each failure through the tethered source and expects the exact sentence the guest side
// receives. Each case gets its own body, backend and browser, so replies left over from one can't
// reach the next; the fake clock and the preferences are shared.
TEST_F(VendorTetherEndToEnd, ACanonShotThatFailsEndsInTheSourcesSentence) {
    struct Case {
        const char* what;
        std::function<void(CanonBody&)> script;
        QString sentence;
    };
    // The first case leaves the Canon script as it is, with no shot set, so no file is ever
    // announced. The second changes only the replies to 0x9128, the command sent early in a shot.
    const Case cases[] = {
        {"no card: the shutter works but no file comes", [](CanonBody&) {},
         QStringLiteral(
             "The camera didn't send a photo. Check it can focus, its card isn't full, and it's in "
             "PC-remote mode.")},
        {"focus failure",
         [](CanonBody& c) {
             c.replies.code(0x9128, 0x2001);
             c.replies.code(0x9128, 0x2019, 5);
             c.replies.code(0x9128, 0x2002);
         },
         QStringLiteral(
             "The camera couldn't focus, so it didn't take the picture. Point it at something with "
             "clear detail and enough light, check the lens cap is off, or set the lens to MF.")},
    };
    for (const Case& c : cases) {
        auto scripted = std::make_shared<ScriptedPTP::Body>();
        scripted->info = CanonBody::fields(QStringLiteral("Canon EOS R5"));
        c.script(*CanonBody::on(scripted));
        auto localBackend = std::make_shared<ScriptedPTP::Backend>();
        auto localBrowser = std::make_shared<ImageCaptureBrowser>(
            localBackend, timers, USBCameraTimings{3, std::chrono::milliseconds(1), 20});
        // The id is built from the USB numbers in hex and the plugged name: 0x04A9, 0x32B4 and
        // "Canon EOS R5" give "ptp:04a9:32b4:Canon EOS R5". If it doesn't match the plugged body,
        // the source has no reason to pick that camera.
        prefs.setChoice(CameraChoice::tethered(QStringLiteral("ptp:04a9:32b4:Canon EOS R5"),
                                               QStringLiteral("Canon EOS R5")));
        auto video = std::make_shared<TetherFakes::FakeVideo>();
        auto source = std::make_shared<TetheredCameraSource>(
            localBrowser, video, prefs, [] { return QList<VideoDeviceInfo>{}; }, timers);
        localBackend->plug(ScriptedPTP::cameraInfo(kKey, 0x04A9, 0x32B4, QStringLiteral("Canon EOS R5")),
                           scripted);
        source->start();
        // The video side answers no, and the tethered body must still become the source's device.
        video->answer(false);
        // The capture may start only once the source has taken the body, which its device name
        // shows.
        ASSERT_TRUE(
            eventually([&] { return source->deviceName() == QStringLiteral("Canon EOS R5"); }, kBound));
        auto taken = std::make_shared<Capture>();
        tasks.push_back(runCapture(source, taken));
        const double began = timers->now();
        ASSERT_TRUE(eventuallyWithClock([&] { return taken->done; })) << c.what;
        EXPECT_FALSE(taken->image) << c.what;
        EXPECT_EQ(taken->error, c.sentence) << c.what;
        // Measured on the fake clock. The failure has to arrive within the source's own timeout,
        // with one second to spare for the steps of 0.01 s.
        EXPECT_LE(timers->now() - began, source->captureTimeout + 1) << c.what;
        // The source stops before the browser it uses, and the loop is drained before this round's
        // objects go out of scope.
        source->stop();
        localBrowser->stop();
        QCoreApplication::processEvents();
    }
}

// --- Fujifilm --------------------------------------------------------------------------------------

TEST_F(VendorTetherEndToEnd, AFujifilmBodyIsFiredByItsTetherCaptureAndItsEventsFindTheFile) {
    // The clock stands still in this whole test, so the shot and its file must come from the
    // body's replies and events, without a fake timer running out.
    body->info = FujiBody::fields(QStringLiteral("X-T4"));
    const auto fuji = FujiBody::on(body);
    fuji->shot = {{0x00010001, 0x3801, QStringLiteral("DSCF0001.JPG"), QByteArray("jpeg")}};
    fuji->replies.code(PTP::Code::getObjectHandles, 0x2019, 100); // only the body's events tell
    const auto device = connectBody(0x04CB, 0x02E3, QStringLiteral("X-T4"));
    EXPECT_TRUE(device->state().is<TetheredDeviceState::Ready>());
    EXPECT_EQ(device->evaluation(), QStringLiteral("can take pictures (Fujifilm tether capture)"));
    ASSERT_TRUE(device->fuji());

    std::optional<QString> outcome = QStringLiteral("not called");
    device->takePicture([&](std::optional<QString> text) { outcome = text; });
    ASSERT_TRUE(eventually([&] { return outcome != QStringLiteral("not called"); }, kBound));
    EXPECT_EQ(outcome, std::nullopt);
    // A nullopt outcome only means the shot was accepted. The file is still being looked for, and
    // the event queued below is what ends the search.
    ASSERT_TRUE(device->fuji()->isSearching());
    ASSERT_EQ(fuji->added.size(), 1);
    // Carries the handle the script gave the new file, so the device can ask for that one object
    // without listing them.
    body->queueEvent(PTP::Code::fujifilmEvent, {fuji->added[0]});
    ASSERT_TRUE(eventually([&] { return !filesAdded().isEmpty(); }, kBound));
    EXPECT_EQ(filesAdded().value(0)->name(), QStringLiteral("DSCF0001.JPG"));
    // Exactly one lookup: the event's handle leads straight to the file, with no other object
    // tried and no second request.
    EXPECT_EQ(body->operations().count(PTP::Code::getObjectInfo), 1);

    // Handed back before the session closes.
    const qsizetype mark = qsizetype(body->commands().size());
    device->disconnect();
    ASSERT_TRUE(eventually([&] { return !body->sessionOpen(); }, kBound));
    EXPECT_EQ(sentSince(mark), (QList<Sent>{setU16(0xD207, 1), op(PTP::Code::closeSession)}));
}

// --- Nikon -----------------------------------------------------------------------------------------

class NikonEndToEnd : public VendorTetherEndToEnd {
protected:
    // Takes the base fixture's body, which already exists because base members are built before
    // these.
    std::shared_ptr<NikonBody> nikon = NikonBody::on(body);
    std::shared_ptr<TetherFakes::FakeVideo> video = std::make_shared<TetherFakes::FakeVideo>();
    std::shared_ptr<TetheredCameraSource> source;
    std::unique_ptr<CameraManager> manager;
    // Counts preview changes, so a test can tell a running live view from a single frame.
    int previews = 0;

    void SetUp() override {
        VendorTetherEndToEnd::SetUp();
        // The body calls itself "Z 6", while it is plugged in as "Nikon Z 6". The stored choice
        // below has to use the plugged name.
        body->info = NikonBody::fields(QStringLiteral("Z 6"));
        nikon->frame = liveViewFrame(jpeg(96, 64, Qt::darkCyan));
        prefs.setVendorLiveView(true);
        prefs.setChoice(
            CameraChoice::tethered(QStringLiteral("ptp:04b0:0441:Nikon Z 6"), QStringLiteral("Nikon Z 6")));
        // These tests don't go through connectBody(), so the callback is installed here, before
        // the manager starts anything.
        browser->setVendorLiveViewAllowed([this] { return prefs.vendorLiveView(); });
        source = std::make_shared<TetheredCameraSource>(
            browser, video, prefs, [] { return QList<VideoDeviceInfo>{}; }, timers);
        manager = std::make_unique<CameraManager>(source, QStringLiteral("Camera"));
        QObject::connect(manager.get(), &CameraManager::previewImageChanged, [this] { ++previews; });
    }
    // The source stops while the manager still exists, then the manager goes, and with it the
    // connection that counts previews. The base stops the browser last.
    void TearDown() override {
        source->stop();
        manager.reset();
        VendorTetherEndToEnd::TearDown();
    }
};

TEST_F(NikonEndToEnd, TheBodysLiveViewIsTheBoothPreviewAndStopsForTheShot) {
    nikon->busyBeforeReady = 3;
    // A real JPEG, because the source has to hand back a decoded image. The Canon and Fujifilm
    // tests get by with the bytes "jpeg", as they only look at the file's name.
    body->captureResult = {{0x00010001, 0x3801, QStringLiteral("DSC_0001.JPG"), jpeg(120, 80)}};
    backend->plug(ScriptedPTP::cameraInfo(kKey, 0x04B0, 0x0441, QStringLiteral("Nikon Z 6")), body);
    manager->start();
    video->answer(false);
    // Five changes show that frames keep coming. The clock must run for this, unlike in the wait
    // for a device.
    ASSERT_TRUE(eventuallyWithClock([&] { return previews >= 5; }));
    ASSERT_TRUE(manager->previewImage());
    EXPECT_EQ(manager->previewImage()->size(), QSize(96, 64));
    const auto device = std::dynamic_pointer_cast<ICTetheredDevice>(browser->devices().value(0));
    ASSERT_TRUE(device);
    EXPECT_EQ(device->evaluation(), QStringLiteral("can take pictures (PTP InitiateCapture)"));
    ASSERT_TRUE(std::dynamic_pointer_cast<NikonLiveView>(device->liveView()));
    EXPECT_TRUE(device->liveView()->isRunning());

    // The shot: live view ends before the shutter.
    auto taken = std::make_shared<Capture>();
    tasks.push_back(runCapture(source, taken));
    ASSERT_TRUE(eventuallyWithClock([&] { return taken->done; }));
    ASSERT_TRUE(taken->image);
    const QList<quint16> operations = body->operations();
    const qsizetype release = operations.lastIndexOf(PTP::Code::initiateCapture);
    ASSERT_GT(release, 0);
    // Looks only at the commands before the shutter. For 0x9201, 0x9203, 0x9203, 0x9202 the last
    // positions are 3 and 2, so it passes; another 0x9203 after that would make it fail. A missing
    // command counts as -1, so a list with neither fails too.
    EXPECT_EQ(operations.mid(0, release).lastIndexOf(0x9202) > operations.mid(0, release).lastIndexOf(0x9203),
              true);
}

TEST_F(NikonEndToEnd, LiveViewOffLeavesTheCameraReadyCard) {
    // Overrides what SetUp() stored. This still takes effect, since the callback reads the
    // preference when asked.
    prefs.setVendorLiveView(false);
    backend->plug(ScriptedPTP::cameraInfo(kKey, 0x04B0, 0x0441, QStringLiteral("Nikon Z 6")), body);
    manager->start();
    video->answer(false);
    ASSERT_TRUE(eventually([&] { return manager->deviceName() == QStringLiteral("Nikon Z 6"); }, kBound));
    // Gives live view two fake seconds and a turn of the loop in which it could start, so the
    // missing 0x9201 below means something.
    timers->advance(2);
    QCoreApplication::processEvents();
    EXPECT_FALSE(body->operations().contains(0x9201));
}

} // namespace
