/*
 * Drives the USB tethering stack from end to end against a scripted camera: a body is plugged into
 * the fake backend, the browser announces it as an event, and the device opens a PTP session,
 * reads the camera and settles as ready, file transfer only or failed. Much of this finishes
 * later, so tests poll until a state, answer or log line appears, while retries and the watchdog
 * run on fake timers that tests advance by hand. Commands, downloads and deletions are checked by
 * what the scripted body received and still holds.
 */
#include "camera/ImageCaptureBrowser.h"

#include "camera/ICTetheredDevice.h"
#include "camera/ICTetheredFile.h"
#include "camera/PTPObjectFile.h"
#include "camera/QtPrinters.h"
#include "support/Eventually.h"
#include "support/LogCapture.h"
#include "support/PTPFixtures.h"
#include "support/ScriptedPTPDevice.h"
#include "support/TetherFakes.h"

#include <gtest/gtest.h>

using namespace Snapwell;
using namespace PTPFixtures;
using ScriptedPTP::Body;
using ScriptedPTP::Fault;
using TestSupport::LogCapture;

namespace {

constexpr int kBound = 60000; // only keeps a broken test from hanging

const QString kUSBFileTransfer = QStringLiteral(
    "This camera is connected for file transfer only. Switch it to PC remote / tethering mode.");
const QString kNotYet = QStringLiteral("The camera isn't connected yet.");
const QString kReadyEvaluation = QStringLiteral("can take pictures (PTP InitiateCapture)");

// Fills the picture with a pattern that repeats every 253 bytes: 0, 31, 62 and so on. As 1 MiB is
// not a multiple of 253 (remainder 144), parts joined in the wrong order or read from the wrong
// offset would not compare equal.
QByteArray pictureBytes(qsizetype size) {
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i) {
        bytes[i] = char((i * 31) % 253);
    }
    return bytes;
}

// Adds InitiateCapture to the default operations. That single entry decides whether a body in
// these tests settles as ready or as file transfer only.
DeviceInfoFields capturingBody(const QString& model) {
    DeviceInfoFields fields;
    fields.model = model;
    fields.operations.append(PTP::Code::initiateCapture);
    return fields;
}

// Gives each test its own backend, fake timers and browser. The browser's events are kept in one
// vector in order of arrival, and tests count them or pick from them by variant type.
class USBCameraTest : public ::testing::Test {
protected:
    std::shared_ptr<ScriptedPTP::Backend> backend = std::make_shared<ScriptedPTP::Backend>();
    std::shared_ptr<TetherFakes::FakeTimers> timers = std::make_shared<TetherFakes::FakeTimers>();
    USBCameraTimings timings{3, std::chrono::milliseconds(1), 20};
    std::shared_ptr<ImageCaptureBrowser> browser =
        std::make_shared<ImageCaptureBrowser>(backend, timers, timings);
    std::vector<TetheredEvent> events;

    // Stops the browser while the event vector still exists: members are destroyed in reverse
    // order of declaration, so events goes before browser, and the handler pushes into it.
    void TearDown() override { browser->stop(); }

    void start() {
        browser->start([this](const TetheredEvent& event) { events.push_back(event); });
    }

    // Plugs a body in and waits until the browser knows it.
    std::shared_ptr<Body> plug(const QString& key, quint16 vendor, quint16 product, const QString& name,
                               DeviceInfoFields info = {}) {
        auto body = std::make_shared<Body>();
        body->info = std::move(info);
        // The count is taken before plugging so that the wait ends with this body and not with an
        // earlier one. Call start() first, and use it for cameras only: a device that is ignored
        // never enlarges the list, so the wait would run to its bound.
        const auto before = browser->devices().size();
        backend->plug(ScriptedPTP::cameraInfo(key, vendor, product, name), body);
        EXPECT_TRUE(eventually([&] { return browser->devices().size() > before; }, kBound));
        return body;
    }

    std::shared_ptr<ICTetheredDevice> device(qsizetype index = 0) const {
        // Null when the index is out of range, as QList::value then yields an empty pointer.
        return std::dynamic_pointer_cast<ICTetheredDevice>(browser->devices().value(index));
    }

    // Connects and waits until the body has been decided (or failed).
    void connectAndSettle(const std::shared_ptr<ICTetheredDevice>& body) {
        // Ready, FileTransferOnly and Failed all end the wait, so a caller that depends on one of
        // them must check which it got.
        body->connect();
        EXPECT_TRUE(eventually(
            [&] {
                const auto state = body->state();
                return !state.is<TetheredDeviceState::Connecting>() && !state.is<TetheredDeviceState::Idle>();
            },
            kBound));
    }

    int count(const std::function<bool(const TetheredEvent&)>& matches) const {
        return int(std::count_if(events.begin(), events.end(), matches));
    }

    static bool isChanged(const TetheredEvent& e) {
        return std::holds_alternative<TetheredEvent::Changed>(e.value);
    }
};

// --- discovery ---------------------------------------------------------------------------------

TEST_F(USBCameraTest, BodiesPresentAtStartAreFoundWithTheirIdentity) {
    // Capturing begins before start(), otherwise the line about browsing would be missed.
    LogCapture log;
    backend->plug(
        ScriptedPTP::cameraInfo(QStringLiteral("1-2@5"), 0x04A9, 0x32B4, QStringLiteral("Canon EOS R5")));
    start();
    ASSERT_TRUE(eventually([&] { return browser->devices().size() == 1; }, kBound));
    const auto body = device();
    // The id joins vendor and product, as four lowercase hex digits each, with the product name:
    // 0x04A9 becomes 04a9. The bus key 1-2@5 is not part of it.
    EXPECT_EQ(body->id(), QStringLiteral("ptp:04a9:32b4:Canon EOS R5"));
    EXPECT_EQ(body->name(), QStringLiteral("Canon EOS R5"));
    EXPECT_EQ(body->vendorID(), 0x04A9);
    EXPECT_TRUE(body->state().is<TetheredDeviceState::Idle>());
    EXPECT_TRUE(log.contains(QStringLiteral("Tether: browsing for USB cameras (libusb)")));
    EXPECT_TRUE(log.contains(QStringLiteral("Tether: found Canon EOS R5 (USB 04a9:32b4, USB)")));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<TetheredEvent::Added>(events[0].value));
    EXPECT_EQ(backend->opens, 0); // nothing is opened until the source wants the body
    EXPECT_EQ(browser->diagnostics(),
              (QStringList{
                  QStringLiteral("Looking for USB camera bodies: yes"),
                  QStringLiteral("Canon EOS R5: USB 04a9:32b4; USB; not opened (another camera is chosen); "
                                 "PTP commands no; take picture no")}));
}

TEST_F(USBCameraTest, ABodyWithoutAProductNameIsCalledByItsModelOnceRead) {
    start();
    const auto body =
        plug(QStringLiteral("1-3@7"), 0x04B0, 0x0441, QString(), capturingBody(QStringLiteral("Z 6")));
    const auto nikon = device();
    EXPECT_EQ(nikon->id(), QStringLiteral("ptp:04b0:0441:Camera"));
    EXPECT_EQ(nikon->name(), QStringLiteral("Camera"));
    connectAndSettle(nikon);
    EXPECT_EQ(nikon->name(), QStringLiteral("Z 6"));
    // The displayed name follows the model read from the camera, but the id must not change during
    // the body's life, since events refer to bodies by id.
    EXPECT_EQ(nikon->id(), QStringLiteral("ptp:04b0:0441:Camera"));
}

TEST_F(USBCameraTest, DevicesThatAreNotCamerasAreListedOnceAndNeverOpened) {
    start();
    const auto storage =
        ScriptedPTP::cameraInfo(QStringLiteral("1-4@9"), 0x04CB, 0x02E3, QStringLiteral("X-T4"), false);
    backend->plug(storage);
    backend->unplug(storage.key);
    backend->plug(storage);
    // Plugging twice with one unplug between gives two events, and the unplug further down adds
    // none, so it is the arrivals that are announced. The diagnostics hold one line for the device
    // despite the two arrivals, and keep it after the device has left.
    EXPECT_EQ(count([](const TetheredEvent& e) {
                  return std::holds_alternative<TetheredEvent::BrowserChanged>(e.value);
              }),
              2);
    backend->unplug(storage.key);
    EXPECT_EQ(events.size(), 2u);
    EXPECT_TRUE(browser->devices().isEmpty());
    EXPECT_EQ(browser->diagnostics(), (QStringList{QStringLiteral("Looking for USB camera bodies: yes"),
                                                   QStringLiteral("Ignored (not a camera): X-T4 (USB)")}));
    EXPECT_EQ(backend->opens, 0);
}

TEST_F(USBCameraTest, StartingTwiceKeepsOneWatchAndTheSecondHandler) {
    int first = 0;
    // This handler is replaced by the one that the fixture's start() installs, so its counter must
    // stay at 0 while the backend's watch is begun once.
    browser->start([&](const TetheredEvent&) { ++first; });
    start();
    plug(QStringLiteral("1-2@5"), 0x04B0, 0x0441, QStringLiteral("Nikon Z 6"));
    EXPECT_EQ(backend->starts, 1);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(events.size(), 1u);
    // TearDown calls stop() again afterwards, so stopping must tolerate being repeated.
    browser->stop();
    EXPECT_EQ(browser->diagnostics(),
              QStringList{QStringLiteral("Looking for USB camera bodies: not started")});
}

TEST_F(USBCameraTest, UnpluggingRemovesTheBodyAndKillsIt) {
    start();
    plug(QStringLiteral("1-2@5"), 0x04B0, 0x0441, QStringLiteral("Nikon Z 6"),
         capturingBody(QStringLiteral("Z 6")));
    const auto nikon = device();
    connectAndSettle(nikon);
    LogCapture log;
    backend->unplug(QStringLiteral("1-2@5"));
    // There is no wait here: the list, the state and the event must all be up to date when unplug
    // returns. The test's own pointer keeps the removed device alive for the checks that follow.
    EXPECT_TRUE(browser->devices().isEmpty());
    EXPECT_TRUE(nikon->isGone());
    ASSERT_TRUE(std::holds_alternative<TetheredEvent::Removed>(events.back().value));
    EXPECT_EQ(std::get<TetheredEvent::Removed>(events.back().value).id, nikon->id());
    EXPECT_TRUE(log.contains(QStringLiteral("Tether: Nikon Z 6 went away")));
    // A dead body answers nothing and opens nothing.
    const auto before = events.size();
    nikon->connect();
    std::optional<QString> refusal;
    nikon->vendorSend()(PTP::Code::getDeviceInfo, {}, std::nullopt,
                        [&](auto, auto, std::optional<QString> error) { refusal = error; });
    EXPECT_EQ(refusal, QStringLiteral("gone"));
    // Runs whatever connect() might have posted, so that a late event would be counted before the
    // comparison.
    QCoreApplication::processEvents();
    EXPECT_EQ(events.size(), before);
}

// --- sessions ------------------------------------------------------------------------------------

TEST_F(USBCameraTest, ABodyThatCanInitiateCaptureBecomesReady) {
    start();
    const auto body = plug(QStringLiteral("1-2@5"), 0x04B0, 0x0441, QStringLiteral("Nikon Z 6"),
                           capturingBody(QStringLiteral("Z 6")));
    const auto nikon = device();
    LogCapture log;
    nikon->connect();
    // Connecting must show as soon as connect() returns, before any answer from the camera has
    // been handled.
    EXPECT_TRUE(nikon->state().is<TetheredDeviceState::Connecting>());
    ASSERT_TRUE(eventually([&] { return nikon->state().is<TetheredDeviceState::Ready>(); }, kBound));
    EXPECT_EQ(nikon->evaluation(), kReadyEvaluation);
    // GetDeviceInfo appears twice on purpose: the layer reads it while opening the session, then
    // the device reads it through its own pass-through to learn the vendor extension and the
    // operations.
    EXPECT_EQ(body->operations(), (QList<quint16>{PTP::Code::openSession, PTP::Code::getDeviceInfo,
                                                  PTP::Code::getStorageIDs, PTP::Code::getDeviceInfo}));
    EXPECT_TRUE(log.contains(QStringLiteral("Tether: Nikon Z 6 session open; reading the camera")));
    EXPECT_TRUE(log.contains(QStringLiteral("Tether: Z 6 PTP vendor extension 0x00000006, 10 operations")));
    EXPECT_TRUE(log.contains(QStringLiteral("Tether: Nikon Z 6 can take pictures (PTP InitiateCapture) "
                                            "(capabilities: [\"CanAcceptPTPCommands\", \"CanDeleteOneFile\", "
                                            "\"CanTakePicture\"])")));
    // connecting, then ready: one change each
    EXPECT_EQ(count(isChanged), 2);
    EXPECT_EQ(
        nikon->diagnosticLine(),
        QStringLiteral("Nikon Z 6: USB 04b0:0441; USB; ready; PTP commands yes; take picture yes; PTP vendor "
                       "extension 0x00000006, 10 operations, InitiateCapture yes; ") +
            kReadyEvaluation);
    // The readiness watchdog was cancelled by the decision.
    timers->advance(ICTetheredDevice::readyWatchdogSeconds);
    // A watchdog still running would have decided the body a second time and logged this line
    // twice.
    EXPECT_EQ(log.linesStartingWith(QStringLiteral("Tether: Nikon Z 6 can take pictures")).size(), 1);
}

TEST_F(USBCameraTest, ABodyWithoutAShutterReleaseIsFileTransferOnly) {
    start();
    // The default device info lacks InitiateCapture. Opening and reading succeed, so the body is
    // usable for files, but its shutter request is answered at once with the advice to switch
    // modes.
    plug(QStringLiteral("1-2@5"), 0x054C, 0x0CCC, QStringLiteral("ILCE-7M3"));
    const auto sony = device();
    LogCapture log;
    connectAndSettle(sony);
    EXPECT_TRUE(sony->state().is<TetheredDeviceState::FileTransferOnly>());
    EXPECT_EQ(sony->evaluation(), QStringLiteral("no remote capture found"));
    EXPECT_TRUE(log.contains(QStringLiteral("Tether: ILCE-7M3 is file-transfer only (capabilities: "
                                            "[\"CanAcceptPTPCommands\", \"CanDeleteOneFile\"])")));
    std::optional<QString> answer;
    sony->takePicture([&](std::optional<QString> text) { answer = text; });
    EXPECT_EQ(answer, kUSBFileTransfer);
}

TEST_F(USBCameraTest, TheShutterIsRefusedUntilTheBodyIsReady) {
    start();
    plug(QStringLiteral("1-2@5"), 0x04B0, 0x0441, QStringLiteral("Nikon Z 6"),
         capturingBody(QStringLiteral("Z 6")));
    const auto nikon = device();
    std::optional<QString> idle;
    // The answer arrives during the call, as the check directly after it shows; nothing is queued
    // for later.
    nikon->takePicture([&](std::optional<QString> text) { idle = text; });
    EXPECT_EQ(idle, kNotYet);
    nikon->connect();
    std::optional<QString> connecting;
    // No event loop turn lies between connect() and this call, so the session cannot have become
    // ready yet. The answer is the same as for an idle body.
    nikon->takePicture([&](std::optional<QString> text) { connecting = text; });
    EXPECT_EQ(connecting, kNotYet);
}

TEST_F(USBCameraTest, ACameraHeldByAnotherProgramSaysSoAndIsRetriedFourTimes) {
    start();
    plug(QStringLiteral("1-2@5"), 0x04B0, 0x0441, QStringLiteral("Nikon Z 6"));
    const auto nikon = device();
    backend->heldByAnotherProgram = true;
    LogCapture log;
    connectAndSettle(nikon);
    const QString sentence = QStringLiteral("Couldn't open Nikon Z 6: another program holds it (the "
                                            "desktop's gvfs camera mount does this). Release it "
                                            "with “gio mount -s gphoto2” or unmount the camera in the file "
                                            "manager; if it still doesn't connect, unplug "
                                            "it and plug it in again.");
    EXPECT_EQ(nikon->state(), TetheredDeviceState::failed(sentence));
    EXPECT_TRUE(log.contains(
        QStringLiteral("Tether: Nikon Z 6 session failed: another program has claimed the camera")));
    // Each round stops 0.01 s short of the delay to prove that nothing opens early, then completes
    // it. One more open must follow and fail again, which starts the next delay; the timer has to
    // be moved after the failure, not before.
    for (const double delay : ICTetheredDevice::retryDelays) {
        const int opens = backend->opens;
        timers->advance(delay - 0.01);
        EXPECT_EQ(backend->opens, opens);
        timers->advance(0.01);
        EXPECT_TRUE(nikon->state().is<TetheredDeviceState::Connecting>());
        ASSERT_TRUE(eventually([&] { return nikon->state().is<TetheredDeviceState::Failed>(); }, kBound));
        EXPECT_EQ(backend->opens, opens + 1);
    }
    // One first attempt plus four retries makes five opens. Even ten more minutes must not add a
    // sixth, and the explanation stays visible.
    timers->advance(600);
    EXPECT_EQ(backend->opens, 5);
    EXPECT_EQ(nikon->state(), TetheredDeviceState::failed(sentence));
    // Once released, the next connect after a disconnect works.
    backend->heldByAnotherProgram = false;
    // Going through Idle is what allows a fresh attempt after the retries have run out. The body
    // then settles as file transfer only because its info has no InitiateCapture.
    nikon->disconnect();
    EXPECT_TRUE(nikon->state().is<TetheredDeviceState::Idle>());
    connectAndSettle(nikon);
    EXPECT_TRUE(nikon->state().is<TetheredDeviceState::FileTransferOnly>());
}

TEST_F(USBCameraTest, OtherOpenFailuresUseTheGeneralSentence) {
    start();
    plug(QStringLiteral("1-2@5"), 0x04B0, 0x0441, QStringLiteral("Nikon Z 6"));
    // The backend's reason is inserted into the sentence as it stands. The advice about the
    // desktop's camera mount is kept for the case where another program holds the camera.
    backend->openError = QStringLiteral("no permission to use the USB device");
    const auto nikon = device();
    connectAndSettle(nikon);
    EXPECT_EQ(nikon->state(),
              TetheredDeviceState::failed(QStringLiteral(
                  "Couldn't open Nikon Z 6: no permission to use the USB device. Is another program (a photo "
                  "importer or a vendor tether program) using it?")));
}

TEST_F(USBCameraTest, DisconnectClosesTheSessionAndGoesIdle) {
    start();
    const auto body = plug(QStringLiteral("1-2@5"), 0x04B0, 0x0441, QStringLiteral("Nikon Z 6"),
                           capturingBody(QStringLiteral("Z 6")));
    const auto nikon = device();
    connectAndSettle(nikon);
    LogCapture log;
    nikon->disconnect();
    // The state changes at once, while CloseSession still has to travel to the body; hence the
    // waits for the session and the log line.
    EXPECT_TRUE(nikon->state().is<TetheredDeviceState::Idle>());
    ASSERT_TRUE(eventually([&] { return !body->sessionOpen(); }, kBound));
    EXPECT_EQ(body->operations().last(), PTP::Code::closeSession);
    ASSERT_TRUE(
        eventually([&] { return log.contains(QStringLiteral("Tether: Nikon Z 6 session closed")); }, kBound));
    // The late report that the session has closed must not move the device out of Idle or start a
    // reconnect.
    EXPECT_TRUE(nikon->state().is<TetheredDeviceState::Idle>());
    // DeviceInfo is kept: a new session does not read it again through the pass-through.
    connectAndSettle(nikon);
    EXPECT_EQ(body->operations().count(PTP::Code::getDeviceInfo), 3); // two by the layer, one by the device
}

TEST_F(USBCameraTest, ALostConnectionIsReportedAndReopened) {
    start();
    const auto body = plug(QStringLiteral("1-2@5"), 0x04B0, 0x0441, QStringLiteral("Nikon Z 6"),
                           capturingBody(QStringLiteral("Z 6")));
    const auto nikon = device();
    connectAndSettle(nikon);
    // The pipes won't come back: the port is reset and the session is over.
    body->clearHaltFails = true;
    body->deviceResetFails = true;
    // The stall is tied to operation 0x9999, which nothing else here sends, so it strikes exactly
    // the command below. With both recovery steps set to fail, the layer has to give up the
    // session.
    body->fault(0x9999, Fault::stallData);
    bool answered = false;
    nikon->vendorSend()(0x9999, {}, std::nullopt, [&](auto, auto, auto) { answered = true; });
    ASSERT_TRUE(eventually([&] { return nikon->state().is<TetheredDeviceState::Failed>(); }, kBound));
    // The command that was under way must still get its callback, or its caller would wait
    // forever.
    EXPECT_TRUE(answered);
    EXPECT_EQ(nikon->state(),
              TetheredDeviceState::failed(QStringLiteral("Lost the connection to Nikon Z 6. Reconnecting…")));
    EXPECT_EQ(body->portResets(), 1);
    body->clearHaltFails = false;
    body->deviceResetFails = false;
    timers->advance(2);
    ASSERT_TRUE(eventually([&] { return nikon->state().is<TetheredDeviceState::Ready>(); }, kBound));
    // The first open and one reopening; both failures were switched off before the timer ran, so a
    // single retry suffices.
    EXPECT_EQ(backend->opens, 2);
}

// --- commands ------------------------------------------------------------------------------------

TEST_F(USBCameraTest, CaptureDownloadAndDeleteThroughTheLayer) {
    start();
    const auto body = plug(QStringLiteral("1-2@5"), 0x04B0, 0x0441, QStringLiteral("Nikon Z 6"),
                           capturingBody(QStringLiteral("Z 6")));
    body->captureResult = {{0x00010001, 0x3801, QStringLiteral("DSC_0001.JPG"), pictureBytes(2'500'000)},
                           {0x00010001, 0xB001, QStringLiteral("DSC_0001.NEF"), pictureBytes(700)}};
    // Two busy answers and then success give three InitiateCapture commands, which stays within
    // the permitted retries.
    body->fault(PTP::Code::initiateCapture, Fault::busy, 2); // still writing the last picture
    const auto nikon = device();
    connectAndSettle(nikon);

    // Starts with a text because an accepted request answers with an empty optional; otherwise a
    // callback that never ran would look the same as success.
    std::optional<QString> refusal = QStringLiteral("not called");
    nikon->takePicture([&](std::optional<QString> text) { refusal = text; });
    EXPECT_EQ(refusal, std::nullopt);
    ASSERT_TRUE(eventually(
        [&] {
            return count([](const TetheredEvent& e) {
                       return std::holds_alternative<TetheredEvent::FilesAdded>(e.value);
                   }) == 2;
        },
        kBound));
    // Each of the two files arrives in an event of its own, so the lists are joined here in the
    // order of arrival.
    QList<std::shared_ptr<TetheredFile>> files;
    for (const auto& event : events) {
        if (const auto* added = std::get_if<TetheredEvent::FilesAdded>(&event.value)) {
            EXPECT_EQ(added->deviceID, nikon->id());
            files.append(added->files);
        }
    }
    ASSERT_EQ(files.size(), 2);
    EXPECT_EQ(files[0]->name(), QStringLiteral("DSC_0001.JPG"));
    EXPECT_EQ(files[0]->kind(), TetheredFileKind::jpeg);
    EXPECT_EQ(files[0]->orientation(), 1);
    EXPECT_EQ(files[1]->kind(), TetheredFileKind::raw);
    EXPECT_EQ(body->operations().count(PTP::Code::initiateCapture), 3);

    std::optional<QByteArray> bytes;
    std::optional<QString> error;
    // The results are stored before this flag is set. The atomic store makes them visible to the
    // polling test even if the callback runs on another thread, so the order inside the callback
    // matters.
    std::atomic<bool> read{false};
    files[0]->read([&](std::optional<QByteArray> b, std::optional<QString> e) {
        bytes = std::move(b);
        error = std::move(e);
        read = true;
    });
    ASSERT_TRUE(eventually([&] { return read.load(); }, kBound));
    EXPECT_EQ(error, std::nullopt);
    EXPECT_EQ(bytes, pictureBytes(2'500'000));
    // In parts of 1 MiB.
    int parts = 0;
    // The third parameter of GetPartialObject is the largest number of bytes wanted. 2,500,000
    // bytes split into 1,048,576 + 1,048,576 + 402,848, hence three commands.
    for (const auto& c : body->commands()) {
        if (c.operation == PTP::Code::getPartialObject) {
            EXPECT_LE(c.params.value(2), 1'048'576u);
            ++parts;
        }
    }
    EXPECT_EQ(parts, 3);

    LogCapture log;
    nikon->deleteFiles(files);
    ASSERT_TRUE(eventually([&] { return body->handles().empty(); }, kBound));
    // DeleteObject carries a handle and a format; the format is left at 0 because a single object
    // is named.
    EXPECT_EQ(body->commands().back().params, (QList<quint32>{0x101, 0}));
    EXPECT_TRUE(log.linesStartingWith(QStringLiteral("Tether: couldn't delete")).isEmpty());
}

TEST_F(USBCameraTest, ABodyThatRefusesPartialReadsSendsTheWholeFile) {
    start();
    auto fields = capturingBody(QStringLiteral("Z 6"));
    const auto body = plug(QStringLiteral("1-2@5"), 0x04B0, 0x0441, QStringLiteral("Nikon Z 6"), fields);
    // Returning nothing leaves a command to the script's normal behaviour. Only partial reads are
    // refused, with a response code and no data, so GetObject still delivers the file.
    body->handler = [](const ScriptedPTP::Command& c) -> std::optional<ScriptedPTP::Reply> {
        if (c.operation == PTP::Code::getPartialObject) {
            return ScriptedPTP::Reply{std::nullopt, 0x2005};
        }
        return std::nullopt;
    };
    body->objects[0x300] = {0x00010001, 0x3801, QStringLiteral("B.JPG"), pictureBytes(70'000)};
    const auto nikon = device();
    connectAndSettle(nikon);
    // The file is built by hand on handle 0x300, without a capture or an event, so the read is the
    // sole source of the commands checked at the end.
    ICTetheredFile file(std::make_shared<USBCameraFile>(
        nikon->camera(), 0x300, PTP::ObjectInfo{0x00010001, 0x3801, 70'000, QStringLiteral("B.JPG")}));
    std::optional<QByteArray> bytes;
    std::atomic<bool> read{false};
    file.read([&](std::optional<QByteArray> b, std::optional<QString>) {
        bytes = std::move(b);
        read = true;
    });
    ASSERT_TRUE(eventually([&] { return read.load(); }, kBound));
    EXPECT_EQ(bytes, pictureBytes(70'000));
    // The refusal is met by one request for the whole object, not by further partial attempts; the
    // order of the last two commands shows it.
    EXPECT_EQ(body->operations().mid(body->operations().size() - 2),
              (QList<quint16>{PTP::Code::getPartialObject, PTP::Code::getObject}));
}

TEST_F(USBCameraTest, ARefusedShutterIsLoggedAsAnError) {
    start();
    const auto body = plug(QStringLiteral("1-2@5"), 0x04B0, 0x0441, QStringLiteral("Nikon Z 6"),
                           capturingBody(QStringLiteral("Z 6")));
    const auto nikon = device();
    connectAndSettle(nikon);
    // Ten busy answers exceed the permitted retries, so the request must fail: the first attempt
    // and busyRetries more, then the error. The device stays ready, because a refused picture does
    // not end the session.
    body->fault(PTP::Code::initiateCapture, Fault::busy, 10);
    LogCapture log;
    // The callback reports just whether the request was accepted, and that happens before the
    // camera replies. A later refusal therefore has to be looked for in the log.
    nikon->takePicture([](std::optional<QString>) {});
    ASSERT_TRUE(eventually(
        [&] {
            return log.contains(QStringLiteral(
                "Tether: Nikon Z 6 error: the camera refused to take the picture (PTP 0x2019)"));
        },
        kBound));
    EXPECT_EQ(body->operations().count(PTP::Code::initiateCapture), 1 + timings.busyRetries);
    EXPECT_TRUE(nikon->state().is<TetheredDeviceState::Ready>());
}

TEST_F(USBCameraTest, FilesAreOnlyReportedWhileReady) {
    start();
    const auto body = plug(QStringLiteral("1-2@5"), 0x054C, 0x0CCC, QStringLiteral("ILCE-7M3"));
    body->objects[0x200] = {0x00010001, 0x3801, QStringLiteral("DSC01.JPG"), pictureBytes(10)};
    const auto sony = device();
    connectAndSettle(sony);
    ASSERT_TRUE(sony->state().is<TetheredDeviceState::FileTransferOnly>());
    // The request for the object's info proves that the layer noticed the event. Without that
    // wait, the count of zero below could simply mean that nothing had happened yet.
    body->queueEvent(PTP::Code::objectAdded, {0x200});
    ASSERT_TRUE(eventually([&] { return body->operations().contains(PTP::Code::getObjectInfo); }, kBound));
    // One more exchange through the same queue: the item report came back before its answer.
    bool answered = false;
    sony->vendorSend()(PTP::Code::getStorageIDs, {}, std::nullopt,
                       [&](auto, auto, auto) { answered = true; });
    ASSERT_TRUE(eventually([&] { return answered; }, kBound));
    EXPECT_EQ(count([](const TetheredEvent& e) {
                  return std::holds_alternative<TetheredEvent::FilesAdded>(e.value);
              }),
              0);
}

TEST_F(USBCameraTest, ThePassThroughGivesPayloadAndResponseOnTheGUIThread) {
    start();
    plug(QStringLiteral("1-2@5"), 0x04B0, 0x0441, QStringLiteral("Nikon Z 6"));
    const auto nikon = device();
    // This function is obtained before there is a session and used again after connecting, so it
    // must look up the session at each call instead of remembering the one from its creation.
    const auto send = nikon->vendorSend();
    std::optional<QString> refused;
    // Tells a refusal made inside the call from one delivered later: the flag is cleared as soon
    // as send returns.
    bool during = true;
    send(PTP::Code::getDeviceInfo, {}, std::nullopt,
         [&](auto payload, auto response, std::optional<QString> error) {
             EXPECT_FALSE(payload);
             EXPECT_FALSE(response);
             refused = error;
             EXPECT_TRUE(during); // refused during the call itself
         });
    during = false;
    EXPECT_EQ(refused, QStringLiteral("no session"));

    connectAndSettle(nikon);
    std::optional<QByteArray> payload;
    std::optional<quint16> code;
    bool done = false;
    const auto gui = QThread::currentThread();
    send(PTP::Code::getDeviceInfo, {}, std::nullopt,
         [&](std::optional<QByteArray> p, std::optional<quint16> r, std::optional<QString> error) {
             // The session's work may be done elsewhere, but callers touch their state without
             // locks, so the answer has to come back on the thread that asked.
             EXPECT_EQ(QThread::currentThread(), gui);
             EXPECT_EQ(error, std::nullopt);
             payload = p;
             code = r;
             done = true;
         });
    ASSERT_TRUE(eventually([&] { return done; }, kBound));
    EXPECT_EQ(code, PTP::Code::ok);
    // The payload is the bare data set without its container header; it equals the default info
    // because plug() was given no other.
    EXPECT_EQ(payload, deviceInfo());
}

TEST(ICTetheredDeviceAnswer, EitherBufferMayHoldTheResponse) {
    // A container has a 12-byte header, so 18 bytes of payload make 30. Type 2 marks data and type
    // 3 a response, which lets the two be told apart whichever buffer they are in.
    const QByteArray data30 = container(2, 0x1009, 4, QByteArray(18, 'p'));
    ASSERT_EQ(data30.size(), 30);
    const QByteArray ok = container(3, 0x2001, 4);
    // In the last case the first buffer has no header at all and must come through unchanged,
    // while two empty buffers give an empty payload and no code.
    const struct {
        const char* what;
        QByteArray first;
        QByteArray second;
        QByteArray payload;
        std::optional<quint16> code;
    } cases[] = {
        {"response first", ok, data30, QByteArray(18, 'p'), 0x2001},
        {"data first", data30, ok, QByteArray(18, 'p'), 0x2001},
        {"no data, no response", QByteArray(), QByteArray(), QByteArray(), std::nullopt},
        {"bare payload and response", QByteArray("abc"), container(3, 0x2019, 4), QByteArray("abc"), 0x2019},
    };
    for (const auto& c : cases) {
        const auto [payload, code] = ICTetheredDevice::splitAnswer(c.first, c.second);
        EXPECT_EQ(payload, c.payload) << c.what;
        EXPECT_EQ(code, c.code) << c.what;
    }
}

TEST_F(USBCameraTest, DeletingSkipsStoragelessObjectsAndSendsOneRequestForLayerFiles) {
    start();
    const auto body = plug(QStringLiteral("1-2@5"), 0x054C, 0x0CCC, QStringLiteral("ILCE-7M3"));
    // The handle is formatted in decimal, so 0x10 becomes F16.JPG, matching the names given to the
    // files below.
    for (quint32 handle : {0x10u, 0x11u, 0x12u, 0x13u}) {
        body->objects[handle] = {0x00010001, 0x3801, QStringLiteral("F%1.JPG").arg(handle), pictureBytes(5)};
    }
    const auto sony = device();
    connectAndSettle(sony);
    const auto send = sony->vendorSend();
    // Two kinds of file are mixed: the first two go through the pass-through, the last two through
    // the layer. The first has storage 0 in its own record and must be skipped, although the body
    // holds an object with that handle.
    const QList<std::shared_ptr<TetheredFile>> files{
        std::make_shared<PTPObjectFile>(0x10, QStringLiteral("F16.JPG"), 0x3801, 5, 0, send),
        std::make_shared<PTPObjectFile>(0x11, QStringLiteral("F17.JPG"), 0x3801, 5, 0x00010001, send),
        std::make_shared<ICTetheredFile>(std::make_shared<USBCameraFile>(
            sony->camera(), 0x12, PTP::ObjectInfo{0x00010001, 0x3801, 5, QStringLiteral("F18.JPG")})),
        std::make_shared<ICTetheredFile>(std::make_shared<USBCameraFile>(
            sony->camera(), 0x13, PTP::ObjectInfo{0x00010001, 0x3801, 5, QStringLiteral("F19.JPG")})),
    };
    sony->deleteFiles(files);
    ASSERT_TRUE(eventually([&] { return body->handles().size() == 1; }, kBound));
    EXPECT_EQ(body->handles(), std::vector<quint32>{0x10u});
    QList<QList<quint32>> deletes;
    for (const auto& c : body->commands()) {
        if (c.operation == PTP::Code::deleteObject) {
            deletes.append(c.params);
        }
    }
    // Handle 0x10 was never sent, and the rest keep the order of the list across both routes.
    EXPECT_EQ(deletes, (QList<QList<quint32>>{{0x11, 0}, {0x12, 0}, {0x13, 0}}));
}

TEST_F(USBCameraTest, FailedDeletesAreLogged) {
    start();
    const auto body = plug(QStringLiteral("1-2@5"), 0x054C, 0x0CCC, QStringLiteral("ILCE-7M3"));
    const auto sony = device();
    connectAndSettle(sony);
    LogCapture log;
    // Neither handle exists on the body, so both deletions are refused. The two routes report
    // differently: the pass-through names the file and the response code, the layer gives the
    // number of files that failed.
    const QList<std::shared_ptr<TetheredFile>> files{
        std::make_shared<PTPObjectFile>(0x77, QStringLiteral("GONE.JPG"), 0x3801, 5, 1, sony->vendorSend()),
        std::make_shared<ICTetheredFile>(std::make_shared<USBCameraFile>(
            sony->camera(), 0x78, PTP::ObjectInfo{1, 0x3801, 5, QStringLiteral("ALSO.JPG")})),
    };
    sony->deleteFiles(files);
    ASSERT_TRUE(eventually(
        [&] { return log.contains(QStringLiteral("Tether: couldn't delete 1 file(s) from the card")); },
        kBound));
    EXPECT_TRUE(log.contains(QStringLiteral("Tether: couldn't delete GONE.JPG (PTP 0x2009)")));
    sony->disconnect();
    // Without a session the refusal comes during the call, so the log is checked without waiting.
    sony->deleteFiles({files[0]});
    EXPECT_TRUE(log.contains(QStringLiteral("Tether: couldn't delete GONE.JPG (no session)")));
}

TEST_F(USBCameraTest, UnplugInTheMiddleOfADownloadEndsItWithAnError) {
    start();
    const auto body = plug(QStringLiteral("1-2@5"), 0x04B0, 0x0441, QStringLiteral("Nikon Z 6"),
                           capturingBody(QStringLiteral("Z 6")));
    body->captureResult = {{0x00010001, 0x3801, QStringLiteral("DSC_0002.JPG"), pictureBytes(3'000'000)}};
    const auto nikon = device();
    connectAndSettle(nikon);
    nikon->takePicture([](std::optional<QString>) {});
    ASSERT_TRUE(eventually(
        [&] {
            return count([](const TetheredEvent& e) {
                       return std::holds_alternative<TetheredEvent::FilesAdded>(e.value);
                   }) == 1;
        },
        kBound));
    // The wait above established that one such event exists, so the search cannot run off the end
    // of the vector.
    const auto file = std::get<TetheredEvent::FilesAdded>(
                          std::find_if(events.begin(), events.end(),
                                       [](const TetheredEvent& e) {
                                           return std::holds_alternative<TetheredEvent::FilesAdded>(e.value);
                                       })
                              ->value)
                          .files.first();
    // The connection breaks while picture data is being sent. The reader must then get an error
    // and no bytes, so that a truncated picture cannot pass for a complete one.
    body->fault(PTP::Code::getPartialObject, Fault::unplugMidData);
    std::optional<QString> error;
    std::atomic<bool> read{false};
    file->read([&](std::optional<QByteArray> bytes, std::optional<QString> e) {
        EXPECT_FALSE(bytes);
        error = std::move(e);
        read = true;
    });
    ASSERT_TRUE(eventually([&] { return read.load(); }, kBound));
    EXPECT_EQ(error, QStringLiteral("the camera was unplugged"));
    // The system reports the unplug too; the body disappears.
    backend->unplug(QStringLiteral("1-2@5"));
    EXPECT_TRUE(browser->devices().isEmpty());
}

TEST_F(USBCameraTest, ReportedEmptyOrOversizedFilesAreNotRead) {
    start();
    const auto body = plug(QStringLiteral("1-2@5"), 0x054C, 0x0CCC, QStringLiteral("ILCE-7M3"));
    const auto sony = device();
    connectAndSettle(sony);
    // The limit is 200 MiB: 200 × 1,048,576 = 209,715,200 bytes, and the second case is one byte
    // more. Both sizes are judged from the object's info alone.
    const struct {
        quint32 size;
        QString error;
    } cases[] = {
        {0, QStringLiteral("The camera reported an empty file.")},
        {209'715'201, QStringLiteral("The photo is too large (209715201 bytes).")},
    };
    // Taken after the session has settled, so an unchanged count proves that neither read sent a
    // command.
    const auto before = body->commands().size();
    for (const auto& c : cases) {
        // The info has no file name, in which case the file calls itself "photo".
        ICTetheredFile file(std::make_shared<USBCameraFile>(sony->camera(), 0x5,
                                                            PTP::ObjectInfo{1, 0x3801, c.size, QString()}));
        EXPECT_EQ(file.name(), QStringLiteral("photo"));
        std::optional<QString> error;
        file.read([&](std::optional<QByteArray> bytes, std::optional<QString> e) {
            EXPECT_FALSE(bytes);
            error = e;
        });
        EXPECT_EQ(error, c.error);
    }
    EXPECT_EQ(body->commands().size(), before);
}

} // namespace
