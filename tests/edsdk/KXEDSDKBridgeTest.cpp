/*
 * Drives the camera bridge against a fake SDK that logs the calls made to it and counts the
 * objects not yet given back. A test scripts the fake, opens a bridge with startBridge, then feeds
 * it frames, files or errors and checks the log, the answers and the object count. Frames and
 * capture results arrive on the bridge's own queue thread, so tests poll with eventually before
 * they read them. Where one test runs several cases, reset comes first, then the script, then the
 * bridge, because the log and the script are shared by the whole process.
 */
#include "support/fake_edsdk/EDSDKTestSupport.h"

#include "EDSDKBridge/EDSDKLibrary.h"

#include <QCoroTask>

using namespace EDSDKTest;

namespace {

using Files = std::vector<FakeEDSDK::File>;

class KXEDSDKBridgeTest : public FakeSDKTest {};

} // namespace

// load goes through its candidates in order and returns null when none of them will do, an empty
// list included.
TEST(EDSDKLibrary, UsesOnlyALibraryWithEveryEntryPoint) {
    EXPECT_EQ(EDSDKLibrary::load({}), nullptr);
    EXPECT_EQ(EDSDKLibrary::load({QStringLiteral("/nonexistent/libEDSDK.so")}), nullptr);
    // A real library that is not the SDK.
    EXPECT_EQ(EDSDKLibrary::load({QStringLiteral("libm.so.6")}), nullptr);
    // The first path does not exist and the second is a library without the SDK's functions.
    // Neither ends the search, so the third is the one in use, and path names it.
    const auto fake =
        EDSDKLibrary::load({QStringLiteral("/nonexistent/libEDSDK.so"), QStringLiteral("libm.so.6"),
                            QStringLiteral(LUMABO_FAKE_EDSDK_PATH)});
    ASSERT_NE(fake, nullptr);
    EXPECT_EQ(fake->path(), QStringLiteral(LUMABO_FAKE_EDSDK_PATH));
}

TEST(EDSDKLibrary, TheEnvironmentNamesTheOnlyCandidates) {
    const QByteArray saved = qgetenv(EDSDKLibrary::environmentVariable);
    // The value is split at colons, and the empty piece between the two adjacent ones is dropped:
    // three pieces give two candidates.
    qputenv(EDSDKLibrary::environmentVariable, "/opt/canon/libEDSDK.so::/tmp/other.so");
    EXPECT_EQ(EDSDKLibrary::candidates(),
              (QStringList{QStringLiteral("/opt/canon/libEDSDK.so"), QStringLiteral("/tmp/other.so")}));
    // With the variable unset, the bare library name is left, which the system's loader looks up
    // in its own search path.
    qunsetenv(EDSDKLibrary::environmentVariable);
    EXPECT_EQ(EDSDKLibrary::candidates(), QStringList{QStringLiteral("libEDSDK.so")});
    qputenv(EDSDKLibrary::environmentVariable, saved);
}

// Each availability check starts the SDK, asks for the camera list up to twice and shuts the SDK
// down again, so that a mere question leaves no session or object behind.
TEST_F(KXEDSDKBridgeTest, AvailabilityLooksTwiceAndLeavesTheSDKAsItFoundIt) {
    struct Case {
        const char* name;
        std::function<void()> script;
        bool available;
        // One look is enough when it finds a camera. An empty list and a failed one both earn a
        // second look, and an SDK that did not start is not asked at all.
        int listCalls;
        // Whether EdsInitializeSDK succeeded. Just a successful start may be paired with
        // EdsTerminateSDK, so the failed start expects none.
        bool initialised;
    };
    const Case cases[] = {
        {"camera attached", [] {}, true, 1, true},
        {"camera appears on the second look", [] { FakeEDSDK::setCameraAppearsOnListCall(2); }, true, 2,
         true},
        {"no camera", [] { FakeEDSDK::setCameraCount(0); }, false, 2, true},
        {"camera list fails", [] { FakeEDSDK::setCameraListError(0x61); }, false, 2, true},
        {"SDK does not start", [] { FakeEDSDK::setInitializeError(0x1); }, false, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the script and the call log of the case before, so the exact counts below belong
        // to this case alone. It has to run before the script, which it would otherwise undo.
        FakeEDSDK::reset();
        c.script();
        EXPECT_EQ(QCoro::waitFor(KXEDSDKBridge::isAvailable()), c.available);
        EXPECT_EQ(FakeEDSDK::count("EdsGetCameraList"), c.listCalls);
        EXPECT_EQ(FakeEDSDK::count("EdsInitializeSDK"), 1);
        EXPECT_EQ(FakeEDSDK::count("EdsTerminateSDK"), c.initialised ? 1 : 0);
        EXPECT_EQ(FakeEDSDK::liveObjects(), 0);
    }
}

// The line tells a failed start from a failed camera list, and gives the list's error code in
// hexadecimal: 0xc1 appears as (0xc1). No cameras is a normal result with a count of 0, not an
// error.
TEST_F(KXEDSDKBridgeTest, StatusLineSaysWhatTheSDKFound) {
    struct Case {
        std::function<void()> script;
        const char* line;
    };
    const Case cases[] = {
        {[] { FakeEDSDK::setCameraCount(2); }, "EDSDK initialised, 2 camera(s)"},
        {[] { FakeEDSDK::setCameraCount(0); }, "EDSDK initialised, 0 camera(s)"},
        {[] { FakeEDSDK::setCameraListError(0xc1); }, "EDSDK initialised, camera list failed (0xc1)"},
        {[] { FakeEDSDK::setInitializeError(0x1); }, "EDSDK compiled in, EdsInitializeSDK failed"},
    };
    for (const Case& c : cases) {
        FakeEDSDK::reset();
        c.script();
        EXPECT_EQ(QCoro::waitFor(KXEDSDKBridge::sdkStatus()), QString::fromUtf8(c.line));
        EXPECT_EQ(FakeEDSDK::liveObjects(), 0);
    }
}

TEST_F(KXEDSDKBridgeTest, SessionOpensLiveViewAndClosesInOrder) {
    auto bridge = KXEDSDKBridge::create();
    ASSERT_TRUE(startBridge(*bridge));
    EXPECT_EQ(bridge->deviceName(), QStringLiteral("Canon EOS R6"));
    EXPECT_TRUE(FakeEDSDK::eventHandlerRegistered());
    // Live view may still be starting when startBridge returns. This is the last call of the
    // opening, so once it is logged the whole list below can be checked.
    ASSERT_TRUE(eventually([] { return FakeEDSDK::count("EdsSetPropertyData 0x500 2") == 1; }));
    EXPECT_TRUE(callsInclude({"EdsInitializeSDK", "EdsGetCameraList", "EdsOpenSession",
                              "EdsSetObjectEventHandler 0x200 set", "EdsGetDeviceInfo",
                              "EdsSetPropertyData 0xb 2", "EdsSetCapacity 0x7fffffff 0x1000 1",
                              "EdsSetPropertyData 0x501 1", "EdsSetPropertyData 0x500 2"}));

    bridge->stop();
    // Closing undoes the opening: the 0x500 property goes from 2 back to 1 and the event handler
    // is removed, before the session and then the SDK are closed.
    EXPECT_TRUE(callsInclude({"EdsSetPropertyData 0x500 1", "EdsSetObjectEventHandler 0x200 none",
                              "EdsCloseSession", "EdsTerminateSDK"}));
    EXPECT_FALSE(FakeEDSDK::eventHandlerRegistered());
    EXPECT_EQ(FakeEDSDK::liveObjects(), 0);
    // A second stop finds nothing open.
    bridge->stop();
    EXPECT_EQ(FakeEDSDK::count("EdsCloseSession"), 1);
}

// Whichever step of the opening fails, the steps already taken are undone before the start reports
// false, and the bridge stays usable enough to answer a capture.
TEST_F(KXEDSDKBridgeTest, FailedOpeningLeavesNothingOpen) {
    struct Case {
        const char* name;
        std::function<void()> script;
        bool initialised;
    };
    const Case cases[] = {
        {"no camera", [] { FakeEDSDK::setCameraCount(0); }, true},
        {"session refused", [] { FakeEDSDK::setOpenSessionError(0xc0); }, true},
        {"SDK does not start", [] { FakeEDSDK::setInitializeError(0x1); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeEDSDK::reset();
        c.script();
        auto bridge = KXEDSDKBridge::create();
        EXPECT_FALSE(startBridge(*bridge));
        EXPECT_EQ(FakeEDSDK::count("EdsInitializeSDK"), 1);
        // A refused session comes after a successful start of the SDK, so that start still needs
        // its matching end. A failed start has nothing to end.
        EXPECT_EQ(FakeEDSDK::count("EdsTerminateSDK"), c.initialised ? 1 : 0);
        EXPECT_EQ(FakeEDSDK::liveObjects(), 0);
        EXPECT_FALSE(FakeEDSDK::eventHandlerRegistered());
        // The count covers calls with whatever arguments follow the name, so this shows that no
        // camera property was touched.
        EXPECT_EQ(FakeEDSDK::count("EdsSetPropertyData"), 0);
        // The capture of a bridge without a session gets its answer at once.
        Answer answer;
        bridge->captureWithCompletion(answer.completion());
        ASSERT_TRUE(eventually([&] { return answer.answered(); }));
        EXPECT_FALSE(answer.image());
    }
}

// A failed description and an empty one both become nullopt, so callers have one form of "no name"
// to handle and do not show a blank one.
TEST_F(KXEDSDKBridgeTest, DeviceNameComesFromTheDescription) {
    struct Case {
        std::optional<std::string> description;
        std::optional<QString> name;
    };
    const Case cases[] = {
        {std::string("Canon EOS 5D Mark IV"), QStringLiteral("Canon EOS 5D Mark IV")},
        {std::nullopt, std::nullopt},
        {std::string(), std::nullopt},
    };
    for (const Case& c : cases) {
        FakeEDSDK::reset();
        FakeEDSDK::setDeviceDescription(c.description);
        auto bridge = KXEDSDKBridge::create();
        ASSERT_TRUE(startBridge(*bridge));
        EXPECT_EQ(bridge->deviceName(), c.name);
        bridge->stop();
    }
}

TEST_F(KXEDSDKBridgeTest, LiveViewSkipsMissingFramesAndDeliversDecodedOnesOnTheQueue) {
    // Written by the frame handler on the bridge's thread and read by the test's thread, hence the
    // lock around both lists.
    struct Frames {
        std::mutex lock;
        QList<QImage> images;
        QStringList threads;
    };
    // The handler holds a share of its own, so the lists live as long as the bridge can still call
    // it.
    auto frames = std::make_shared<Frames>();
    const auto received = [frames] {
        const std::lock_guard guard(frames->lock);
        return frames->images.size();
    };
    auto bridge = KXEDSDKBridge::create();
    ASSERT_TRUE(startBridge(*bridge, [frames](const QImage& image) {
        const std::lock_guard guard(frames->lock);
        frames->images.append(image);
        frames->threads.append(QThread::currentThread()->objectName());
    }));
    // No frame ready, then bytes that are no picture: both skipped, and the loop goes on.
    ASSERT_TRUE(eventually([] { return FakeEDSDK::count("EdsDownloadEvfImage") >= 2; }));
    FakeEDSDK::setEvfFrame("not a picture");
    // Read after the bad bytes are set. If it is 5, download 6 carries those bytes, and download 7
    // shows that the loop went on after failing to decode them.
    const int asked = FakeEDSDK::count("EdsDownloadEvfImage");
    ASSERT_TRUE(eventually([&] { return FakeEDSDK::count("EdsDownloadEvfImage") >= asked + 2; }));
    EXPECT_EQ(received(), 0);

    FakeEDSDK::setEvfFrame(jpeg(64, 48));
    ASSERT_TRUE(eventually([&] { return received() >= 2; }));
    // Stopping first means the lists are no longer growing while they are examined.
    bridge->stop();
    const std::lock_guard guard(frames->lock);
    EXPECT_EQ(frames->images.first().size(), QSize(64, 48));
    // Qt usually decodes a colour JPEG to another 32-bit format, so this one shows that the bridge
    // converts the frame before handing it over.
    EXPECT_EQ(frames->images.first().format(), QImage::Format_ARGB32_Premultiplied);
    EXPECT_EQ(frames->threads.first(), QStringLiteral("edsdk.bridge"));
    EXPECT_EQ(FakeEDSDK::liveObjects(), 0);
}

// Starting an open bridge succeeds again but swaps just the handler. A second session or a second
// live view loop would show up in the counts at the end.
TEST_F(KXEDSDKBridgeTest, ASecondStartReplacesTheHandlerAndKeepsOneLoop) {
    auto firstFrames = std::make_shared<std::atomic<int>>(0);
    auto secondFrames = std::make_shared<std::atomic<int>>(0);
    auto bridge = KXEDSDKBridge::create();
    ASSERT_TRUE(startBridge(*bridge, [firstFrames](const QImage&) { ++*firstFrames; }));
    ASSERT_TRUE(startBridge(*bridge, [secondFrames](const QImage&) { ++*secondFrames; }));
    // The frame is provided after both starts. Before that there was nothing to deliver, so the
    // first handler's count must stay exactly 0.
    FakeEDSDK::setEvfFrame(jpeg(32, 32));
    ASSERT_TRUE(eventually([&] { return *secondFrames >= 2; }));
    bridge->stop();
    EXPECT_EQ(*firstFrames, 0);
    EXPECT_EQ(FakeEDSDK::count("EdsOpenSession"), 1);
    EXPECT_EQ(FakeEDSDK::count("EdsSetPropertyData 0x501 1"), 1);
}

// A capture presses the shutter, releases it, and is answered by the first file that proves to be
// a JPEG. Files of other kinds are cancelled so that the camera does not keep waiting for them.
TEST_F(KXEDSDKBridgeTest, CaptureTakesTheJPEGAndRefusesOtherFiles) {
    struct Case {
        Files files;
        std::vector<std::string> expectedCalls;
        std::vector<std::string> absentCalls;
    };
    // The second case is a body that stores two files per shot: the CR3 is cancelled without being
    // downloaded, and the JPG that follows still answers the capture. The third shows that the
    // ending .jpeg counts as well as .JPG.
    const Case cases[] = {
        {{{"IMG_0001.JPG", jpeg(120, 80), {}}},
         {"EdsSendCommand 4 0x3", "EdsSendCommand 4 0x0", "EdsDownload IMG_0001.JPG",
          "EdsDownloadComplete IMG_0001.JPG"},
         {}},
        {{{"IMG_0002.CR3", "raw bytes", {}}, {"IMG_0002.JPG", jpeg(120, 80), {}}},
         {"EdsDownloadCancel IMG_0002.CR3", "EdsDownloadComplete IMG_0002.JPG"},
         {"EdsDownload IMG_0002.CR3"}},
        {{{"shot.jpeg", jpeg(120, 80), {}}}, {"EdsDownloadComplete shot.jpeg"}, {}},
    };
    for (const Case& c : cases) {
        FakeEDSDK::reset();
        // Set before the capture, because the fake hands these files over when the shutter is
        // pressed.
        FakeEDSDK::setShotFiles(c.files);
        auto bridge = KXEDSDKBridge::create();
        ASSERT_TRUE(startBridge(*bridge));
        Answer answer;
        bridge->captureWithCompletion(answer.completion());
        ASSERT_TRUE(eventually([&] { return answer.answered(); }));
        ASSERT_TRUE(answer.image());
        EXPECT_EQ(answer.image()->size(), QSize(120, 80));
        EXPECT_EQ(answer.thread(), QStringLiteral("edsdk.bridge"));
        EXPECT_TRUE(callsInclude(c.expectedCalls));
        for (const std::string& absent : c.absentCalls) {
            EXPECT_EQ(FakeEDSDK::count(absent), 0) << absent;
        }
        bridge->stop();
        // Checked after stop, which answers captures still pending: one that already has its
        // picture must not be answered a second time.
        EXPECT_EQ(answer.calls(), 1);
        EXPECT_EQ(FakeEDSDK::liveObjects(), 0);
    }
}

// The answer 0x8D01 leads to one more press, sent as 0x10003 instead of 0x3. A different error, or
// a second refusal, ends the capture with no picture.
TEST_F(KXEDSDKBridgeTest, AutofocusFailurePressesAgainWithoutAutofocus) {
    struct Case {
        // What the fake returns for the presses, in order: {0x8D01, 0} refuses the first and
        // accepts the second.
        std::vector<std::uint32_t> answers;
        // Even a refused press is followed by the release 0x0, so the shutter button is not left
        // held down.
        std::vector<std::string> commands;
        bool picture;
    };
    const Case cases[] = {
        {{0x8D01, 0},
         {"EdsSendCommand 4 0x3", "EdsSendCommand 4 0x0", "EdsSendCommand 4 0x10003", "EdsSendCommand 4 0x0"},
         true},
        {{0x8D01, 0x8D01},
         {"EdsSendCommand 4 0x3", "EdsSendCommand 4 0x0", "EdsSendCommand 4 0x10003", "EdsSendCommand 4 0x0"},
         false},
        {{0x2}, {"EdsSendCommand 4 0x3", "EdsSendCommand 4 0x0"}, false},
    };
    for (const Case& c : cases) {
        FakeEDSDK::reset();
        FakeEDSDK::setShutterAnswers(c.answers);
        FakeEDSDK::setShotFiles({{"IMG_0003.JPG", jpeg(40, 30), {}}});
        // A refused press must end the capture at once, not by its time-out.
        auto bridge = KXEDSDKBridge::create(timing(3'600'000, 3'000));
        ASSERT_TRUE(startBridge(*bridge));
        Answer answer;
        bridge->captureWithCompletion(answer.completion());
        ASSERT_TRUE(eventually([&] { return answer.answered(); }));
        EXPECT_EQ(answer.image().has_value(), c.picture);
        EXPECT_TRUE(callsInclude(c.commands));
        // The exact number rules out extra presses, which the check above would let through: two
        // commands for the 0x2 case, four for the others.
        EXPECT_EQ(FakeEDSDK::count("EdsSendCommand"), static_cast<int>(c.commands.size()));
        bridge->stop();
    }
}

// One capture can be pending at a time. The second is refused without a press of the shutter, and
// the first keeps its claim on the next JPEG.
TEST_F(KXEDSDKBridgeTest, ASecondCaptureGetsNothingAndLeavesTheFirstAlone) {
    auto bridge = KXEDSDKBridge::create();
    ASSERT_TRUE(startBridge(*bridge));
    Answer first;
    Answer second;
    // No shot files are scripted, so this capture stays pending until offerFile hands one over
    // below.
    bridge->captureWithCompletion(first.completion());
    bridge->captureWithCompletion(second.completion());
    ASSERT_TRUE(eventually([&] { return second.answered(); }));
    EXPECT_FALSE(second.image());
    EXPECT_FALSE(first.answered());
    EXPECT_EQ(FakeEDSDK::count("EdsSendCommand 4 0x3"), 1);

    FakeEDSDK::offerFile({"IMG_0004.JPG", jpeg(60, 40), {}});
    ASSERT_TRUE(eventually([&] { return first.answered(); }));
    ASSERT_TRUE(first.image());
    EXPECT_EQ(first.image()->size(), QSize(60, 40));
    bridge->stop();
    EXPECT_EQ(first.calls(), 1);
    EXPECT_EQ(second.calls(), 1);
}

TEST_F(KXEDSDKBridgeTest, ARawOnlyBodyEndsTheCaptureByItsTimeOut) {
    FakeEDSDK::setShotFiles({{"IMG_0005.CR3", "raw bytes", {}}});
    // The first figure limits how long a capture waits for its file, the second how long stop
    // waits for the queue. The 50 lets the time-out come soon, since a cancelled raw file does not
    // itself end the capture.
    auto bridge = KXEDSDKBridge::create(timing(50, 3'000));
    ASSERT_TRUE(startBridge(*bridge));
    Answer answer;
    bridge->captureWithCompletion(answer.completion());
    ASSERT_TRUE(eventually([&] { return answer.answered(); }));
    EXPECT_FALSE(answer.image());
    EXPECT_TRUE(callsInclude({"EdsDownloadCancel IMG_0005.CR3"}));

    // The bridge takes the next photo as usual.
    FakeEDSDK::setShotFiles({{"IMG_0006.JPG", jpeg(20, 20), {}}});
    // This succeeds only if the time-out also cleared the pending capture. Otherwise it would be
    // refused as a second one.
    Answer next;
    bridge->captureWithCompletion(next.completion());
    ASSERT_TRUE(eventually([&] { return next.answered(); }));
    EXPECT_TRUE(next.image());
    bridge->stop();
}

// A file that is refused, fails to download or cannot be decoded does not answer the capture, as a
// usable JPEG may still follow.
TEST_F(KXEDSDKBridgeTest, FilesThatGiveNoPictureLeaveTheCaptureWaiting) {
    struct Case {
        const char* name;
        FakeEDSDK::File file;
        std::function<void()> script;
        // The call that ends the dealings with the file: a cancel when its contents were not
        // fetched, a completion when they were, even if they turn out to be no picture.
        std::string lastCall;
    };
    // The first file reports a size of 4,294,967,296 bytes, one more than 32 bits can hold, while
    // its real contents are tiny. It is therefore the reported size that gets it refused.
    const Case cases[] = {
        {"larger than any camera JPEG",
         {"BIG.JPG", jpeg(10, 10), std::uint64_t(1) << 32},
         [] {},
         "EdsDownloadCancel BIG.JPG"},
        {"download fails",
         {"IMG_0007.JPG", jpeg(10, 10), {}},
         [] { FakeEDSDK::setDownloadError(0x81); },
         "EdsDownloadCancel IMG_0007.JPG"},
        {"not a picture", {"IMG_0008.JPG", "garbage", {}}, [] {}, "EdsDownloadComplete IMG_0008.JPG"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeEDSDK::reset();
        c.script();
        auto bridge = KXEDSDKBridge::create();
        ASSERT_TRUE(startBridge(*bridge));
        Answer answer;
        bridge->captureWithCompletion(answer.completion());
        // Waiting for the release makes sure the capture is pending. A file offered earlier could
        // be dropped as one that nobody asked for.
        ASSERT_TRUE(eventually([] { return FakeEDSDK::count("EdsSendCommand 4 0x0") == 1; }));
        FakeEDSDK::offerFile(c.file);
        ASSERT_TRUE(eventually([&] { return FakeEDSDK::count(c.lastCall) == 1; }));
        // The job that handled the file has finished once the queue answers a stop.
        bridge->stop();
        // The empty answer comes from stop, which gives it before returning, so no polling is
        // needed here.
        ASSERT_TRUE(answer.answered());
        EXPECT_FALSE(answer.image());
        EXPECT_EQ(FakeEDSDK::liveObjects(), 0);
    }
}

// An unrequested JPEG is still completed with the camera and its object given back, so neither
// side holds on to it.
TEST_F(KXEDSDKBridgeTest, AJPEGWithoutACaptureIsDropped) {
    auto bridge = KXEDSDKBridge::create();
    ASSERT_TRUE(startBridge(*bridge));
    FakeEDSDK::offerFile({"IMG_0009.JPG", jpeg(10, 10), {}});
    ASSERT_TRUE(eventually([] { return FakeEDSDK::count("EdsDownloadComplete IMG_0009.JPG") == 1; }));
    bridge->stop();
    EXPECT_EQ(FakeEDSDK::liveObjects(), 0);
}

TEST_F(KXEDSDKBridgeTest, StopAnswersAPendingCaptureBeforeTheSessionCloses) {
    auto bridge = KXEDSDKBridge::create();
    ASSERT_TRUE(startBridge(*bridge));
    // Holds how many sessions had been closed when the answer came. It starts at -1 so that a
    // missing answer cannot pass for the expected 0.
    std::atomic<int> closedWhenAnswered = -1;
    bridge->captureWithCompletion([&](const std::optional<QImage>& image) {
        EXPECT_FALSE(image);
        closedWhenAnswered = FakeEDSDK::count("EdsCloseSession");
    });
    ASSERT_TRUE(eventually([] { return FakeEDSDK::count("EdsSendCommand 4 0x0") == 1; }));
    bridge->stop();
    EXPECT_EQ(closedWhenAnswered, 0);
    EXPECT_EQ(FakeEDSDK::count("EdsCloseSession"), 1);
}

// stop waits for the queue for a limited time. When that runs out it answers the pending capture
// itself and returns, leaving the closing of the session to the queue.
TEST_F(KXEDSDKBridgeTest, StopDoesNotWaitLongForABusyCamera) {
    FakeEDSDK::setEvfFrame(jpeg(16, 16));
    // The long capture time-out cannot be what answers here, and the 20 keeps stop's wait short.
    auto bridge = KXEDSDKBridge::create(timing(3'600'000, 20));
    ASSERT_TRUE(startBridge(*bridge));
    Answer pending;
    bridge->captureWithCompletion(pending.completion());
    ASSERT_TRUE(eventually([] { return FakeEDSDK::count("EdsSendCommand 4 0x0") == 1; }));
    // The queue is now stuck in a live view download.
    FakeEDSDK::holdEvf(true);
    // Until a download is really being held, the queue could still run the stop in time and the
    // test would prove nothing.
    ASSERT_TRUE(eventually([] { return FakeEDSDK::evfWaiting() == 1; }));
    Answer queued;
    bridge->captureWithCompletion(queued.completion());

    bridge->stop();
    EXPECT_TRUE(pending.answered());
    EXPECT_FALSE(pending.image());
    // Closing has to wait its turn behind the held download, so the session is still open although
    // stop has returned.
    EXPECT_EQ(FakeEDSDK::count("EdsCloseSession"), 0);

    // Once the camera answers, the capture that was waiting behind it is refused (the bridge is
    // stopping) and the session closes.
    FakeEDSDK::holdEvf(false);
    ASSERT_TRUE(eventually([] { return FakeEDSDK::count("EdsTerminateSDK") == 1; }));
    ASSERT_TRUE(eventually([&] { return queued.answered(); }));
    EXPECT_FALSE(queued.image());
    // The single press belongs to the first capture. The queued one was refused before it reached
    // the shutter.
    EXPECT_EQ(FakeEDSDK::count("EdsSendCommand 4 0x3"), 1);
    EXPECT_EQ(FakeEDSDK::liveObjects(), 0);
}

TEST_F(KXEDSDKBridgeTest, DroppingTheBridgeStopsIt) {
    // Declared outside the block because the completion may run after the bridge variable is gone.
    Answer answer;
    {
        auto bridge = KXEDSDKBridge::create();
        ASSERT_TRUE(startBridge(*bridge));
        bridge->captureWithCompletion(answer.completion());
        ASSERT_TRUE(eventually([] { return FakeEDSDK::count("EdsSendCommand 4 0x0") == 1; }));
    }
    // The capture's job may still hold the bridge after the shutter's release; the bridge then stops on
    // the queue when that job lets go.
    ASSERT_TRUE(eventually([&] { return answer.answered() && FakeEDSDK::count("EdsTerminateSDK") == 1; }));
    EXPECT_FALSE(answer.image());
    EXPECT_EQ(FakeEDSDK::count("EdsCloseSession"), 1);
    EXPECT_EQ(FakeEDSDK::count("EdsTerminateSDK"), 1);
    EXPECT_EQ(FakeEDSDK::liveObjects(), 0);
}

// The SDK is started once per process and shared: the first bridge starts it, and it ends when the
// last one stops. Ending it with the first would cut off the second bridge's session.
TEST_F(KXEDSDKBridgeTest, TwoBridgesShareOneStartOfTheSDK) {
    auto first = KXEDSDKBridge::create();
    auto second = KXEDSDKBridge::create();
    ASSERT_TRUE(startBridge(*first));
    ASSERT_TRUE(startBridge(*second));
    EXPECT_EQ(FakeEDSDK::count("EdsInitializeSDK"), 1);
    first->stop();
    EXPECT_EQ(FakeEDSDK::count("EdsTerminateSDK"), 0);
    second->stop();
    EXPECT_EQ(FakeEDSDK::count("EdsTerminateSDK"), 1);
}

// The handler receives a reference it must release itself, whatever the event. Otherwise each
// event would leave one object behind.
TEST_F(KXEDSDKBridgeTest, ObjectEventsOtherThanTransfersGiveTheObjectBack) {
    const EDSDKLibrary* sdk = EDSDKLibrary::shared();
    ASSERT_NE(sdk, nullptr);
    for (const std::uint32_t event : {0x204u, 0x208u}) {
        EDSDK::Ref list = nullptr;
        // A camera list serves here simply as an object the fake counts, bringing the live objects
        // to 1 before the event.
        ASSERT_EQ(sdk->getCameraList(&list), EDSDK::noError);
        ASSERT_EQ(FakeEDSDK::liveObjects(), 1);
        // A transfer request without a bridge to take it is given back too.
        EXPECT_EQ(KXHandleObjectEvent(event, list, nullptr), EDSDK::noError);
        EXPECT_EQ(FakeEDSDK::liveObjects(), 0);
    }
    // An event may carry no object, and there is then nothing to release.
    EXPECT_EQ(KXHandleObjectEvent(0x208, nullptr, nullptr), EDSDK::noError);
}

TEST(KXDecodeJPEG, DecodesPicturesWithinBounds) {
    const std::string good = jpeg(30, 20);
    // The header announces 20,000 by 100 pixels, a width beyond what the decoder accepts.
    const QByteArray huge = TestImages::headerOnlyJPEG(20'000, 100);
    const std::optional<QImage> image = KXDecodeJPEG(good.data(), static_cast<qint64>(good.size()));
    ASSERT_TRUE(image);
    EXPECT_EQ(image->size(), QSize(30, 20));
    EXPECT_EQ(image->format(), QImage::Format_ARGB32_Premultiplied);
    EXPECT_FALSE(KXDecodeJPEG("garbage", 7));
    // A null pointer is refused despite its length of 10, and good data is refused when its length
    // is 0.
    EXPECT_FALSE(KXDecodeJPEG(nullptr, 10));
    EXPECT_FALSE(KXDecodeJPEG(good.data(), 0));
    EXPECT_FALSE(KXDecodeJPEG(huge.constData(), huge.size()));
}
