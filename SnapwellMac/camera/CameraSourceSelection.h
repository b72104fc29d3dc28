#pragma once

#include "camera/CameraPreferences.h"
#include "camera/CameraSource.h"

#include <QCoroTask>
#include <QString>

#include <memory>

namespace Snapwell {

// The source the booth runs with, unstarted, and the kind text the camera manager shows.
struct MacSource {
    std::shared_ptr<CameraSource> source;
    QString kind;
};

// The demo camera when asked for; else the Canon SDK (with the tethered source as its fallback) when
// the choice wants a Canon body and the SDK finds a camera; else the tethered source, which uses a
// webcam or capture card for its preview and, without a body, for the photos too.
// `isCanonSDKAvailable` replaces the SDK's own check in tests.
QCoro::Task<MacSource> macSource(CameraPreferences preferences,
                                 std::function<QCoro::Task<bool>()> isCanonSDKAvailable = {});

// Whether the stored choice wants the Canon SDK path.
bool choiceWantsCanonSDK(const CameraChoice& choice);

// "<name> · Canon SDK", with "Canon camera" for a camera without a name.
QString canonSDKLabel(const std::optional<QString>& cameraName);

} // namespace Snapwell
