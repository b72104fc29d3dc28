#pragma once

#include "camera/CameraPreferences.h"
#include "camera/CameraSourceSelection.h"

#include <QCoroTask>
#include <QPointer>

#include <functional>

namespace Snapwell {

class CameraManager;

// What the routine below asks of the outside world; each empty hook stands for the real one.
struct CameraChoiceHooks {
    // Whether the Canon SDK finds a camera (KXEDSDKBridge::isAvailable).
    std::function<QCoro::Task<bool>()> isCanonSDKAvailable;
    // The source the stored settings call for (macSource, given the same availability check).
    std::function<QCoro::Task<MacSource>(CameraPreferences)> makeSource;
};

// Makes the camera follow the camera choice just stored in `preferences`: the manager switches
// between the Canon SDK and the other cameras when the choice asks for the other kind (and the SDK
// is in use or available); otherwise a source that reports camera status chooses its devices again.
// Runs on the GUI thread; a manager that is gone meanwhile is left alone. Reports nothing.
QCoro::Task<> applyCameraChoice(QPointer<CameraManager> manager, CameraPreferences preferences,
                                CameraChoiceHooks hooks = {});

} // namespace Snapwell
