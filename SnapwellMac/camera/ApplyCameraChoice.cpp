/*
 * Compares the kind of camera the stored choice wants with the kind the manager is running, then
 * either swaps the source or asks the running one to choose again. The coroutine can suspend while
 * checking availability and while building a source, so the manager is looked up afresh through
 * its QPointer after each wait.
 */
#include "camera/ApplyCameraChoice.h"

#include "EDSDKBridge/KXEDSDKBridge.h"
#include "camera/CameraManager.h"

namespace Snapwell {

QCoro::Task<> applyCameraChoice(QPointer<CameraManager> manager, CameraPreferences preferences,
                                CameraChoiceHooks hooks) {
    if (manager.isNull()) {
        co_return;
    }
    if (!hooks.isCanonSDKAvailable) {
        hooks.isCanonSDKAvailable = [] {
            return KXEDSDKBridge::isAvailable();
        };
    }
    // Filled in second because the lambda copies the availability hook; done first, it could
    // capture an empty function.
    if (!hooks.makeSource) {
        hooks.makeSource = [available = hooks.isCanonSDKAvailable](CameraPreferences stored) {
            return macSource(std::move(stored), available);
        };
    }

    const bool wantsSDK = choiceWantsCanonSDK(preferences.choice());
    bool usingSDK = false;
    if (const CameraManager* current = manager.data()) {
        usingSDK = current->status().usingCanonSDK;
    }
    bool switchSource = false;
    if (wantsSDK != usingSDK) {
        // Leaving the SDK needs no check. A negative answer when entering it keeps the running
        // source, which is then asked to reselect.
        if (usingSDK) {
            switchSource = true;
        } else {
            // A named task: awaiting a temporary miscompiles with this compiler.
            auto availability = hooks.isCanonSDKAvailable();
            switchSource = co_await availability;
        }
    }
    if (switchSource) {
        if (manager.isNull()) {
            co_return;
        }
        auto making = hooks.makeSource(preferences);
        MacSource made = co_await making;
        if (CameraManager* current = manager.data()) {
            current->switchSource(std::move(made.source), std::move(made.kind));
        }
        co_return;
    }
    CameraManager* current = manager.data();
    if (current == nullptr) {
        co_return;
    }
    const std::shared_ptr<CameraSource> source = current->source();
    if (auto* reporting = dynamic_cast<CameraStatusReporting*>(source.get())) {
        reporting->reselect();
    }
}

} // namespace Snapwell
