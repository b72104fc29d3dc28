/*
 * Checks when applying a stored camera choice replaces the manager's source and when it only makes
 * the source in use reselect. The helper starts a manager on a fake source, reports through that
 * source's status whether the Canon SDK is in use, applies the choice and waits for the task
 * before reading the counters. Hooks stand in for the availability query and for making the new
 * source, so the decision is tested without a camera.
 */
#include "FakeCameraSource.h"

#include "camera/ApplyCameraChoice.h"
#include "camera/CameraManager.h"

#include <gtest/gtest.h>

#include <QCoroTask>
#include <QTemporaryDir>

using namespace Snapwell;
using namespace Qt::Literals::StringLiterals;

namespace {

struct Outcome {
    bool switched = false;
    QString kind;
    int availabilityAsked = 0;
    int sourcesMade = 0;
    int reselects = 0;
};

// Applies `choice` to a manager whose status says whether the Canon SDK is in use.
Outcome apply(const CameraChoice& choice, bool usingSDK, bool sdkAvailable) {
    QTemporaryDir dir;
    CameraPreferences preferences(Platform::UserDefaults::at(dir.path(), u"camera"_s));
    preferences.setChoice(choice);

    auto current = std::make_shared<FakeCamera::ReportingSource>();
    CameraManager manager(current, u"Camera"_s);
    manager.start();
    CameraStatus status;
    status.usingCanonSDK = usingSDK;
    current->onStatus(status);

    Outcome run;
    CameraChoiceHooks hooks;
    // A lambda coroutine reads its captures through the closure it was called on, and run is held
    // by reference, so both must live until the task is done. Waiting for the task further down
    // keeps this true.
    hooks.isCanonSDKAvailable = [&run, sdkAvailable]() -> QCoro::Task<bool> {
        ++run.availabilityAsked;
        co_return sdkAvailable;
    };
    hooks.makeSource = [&run](CameraPreferences) -> QCoro::Task<MacSource> {
        ++run.sourcesMade;
        co_return MacSource{std::make_shared<FakeCamera::Source>(), u"Switched"_s};
    };
    auto task = applyCameraChoice(&manager, preferences, hooks);
    QCoro::waitFor(task);
    // Compares source objects rather than kinds, so a switch is seen independently of the label
    // that comes with it.
    run.switched = manager.source() != current;
    run.kind = manager.kind();
    run.reselects = current->reselectCount;
    return run;
}

} // namespace

TEST(ApplyCameraChoice, SwitchesOnlyBetweenTheCanonSDKAndTheOtherCameras) {
    const CameraChoice canonBody = CameraChoice::tethered(u"ptp:04a9:32b4:1"_s, u"EOS R6"_s);
    const CameraChoice nikonBody = CameraChoice::tethered(u"ptp:04b0:0441:1"_s, u"Nikon Z 6"_s);
    const CameraChoice webcam = CameraChoice::video(u"usb-1"_s, u"Canon webcam"_s);
    // The webcam row shows that a Canon name alone does not keep the SDK: with the SDK in use and
    // available, a video choice still switches, and availability is asked 0 times because leaving
    // the SDK does not depend on it.
    const struct {
        const char* what;
        CameraChoice choice;
        bool usingSDK;
        bool available;
        bool switched;
        int asked;
    } cases[] = {
        {"wants the SDK, which is available", CameraChoice::automatic(), false, true, true, 1},
        {"wants the SDK, which finds no camera", canonBody, false, false, false, 1},
        {"the SDK in use, the choice wants another camera", nikonBody, true, false, true, 0},
        {"the SDK in use, a video device chosen", webcam, true, true, true, 0},
        {"the SDK in use and wanted", canonBody, true, true, false, 0},
        {"neither in use nor wanted", nikonBody, false, true, false, 0},
    };
    for (const auto& c : cases) {
        const Outcome run = apply(c.choice, c.usingSDK, c.available);
        EXPECT_EQ(run.switched, c.switched) << c.what;
        EXPECT_EQ(run.availabilityAsked, c.asked) << c.what;
        EXPECT_EQ(run.sourcesMade, c.switched ? 1 : 0) << c.what;
        EXPECT_EQ(run.kind, c.switched ? u"Switched"_s : u"Camera"_s) << c.what;
        // Without a switch, the source in use chooses its devices again.
        EXPECT_EQ(run.reselects, c.switched ? 0 : 1) << c.what;
    }
}

TEST(ApplyCameraChoice, AManagerThatIsGoneIsLeftAlone) {
    QTemporaryDir dir;
    CameraPreferences preferences(Platform::UserDefaults::at(dir.path(), u"camera"_s));
    int made = 0;
    CameraChoiceHooks hooks;
    // Answers true so that an unavailable SDK cannot be the reason why no source is made.
    hooks.isCanonSDKAvailable = []() -> QCoro::Task<bool> {
        co_return true;
    };
    hooks.makeSource = [&made](CameraPreferences) -> QCoro::Task<MacSource> {
        ++made;
        co_return MacSource{std::make_shared<FakeCamera::Source>(), u"Switched"_s};
    };
    // The empty QPointer is what the function would hold after its manager was destroyed.
    auto task = applyCameraChoice(QPointer<CameraManager>(), preferences, hooks);
    QCoro::waitFor(task);
    EXPECT_EQ(made, 0);
}
