#pragma once

#include "camera/CameraChoice.h"
#include "camera/Tethered.h"
#include "camera/VideoDeviceInfo.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

namespace Snapwell {

// The tethered source's decisions, as pure functions of the choice and what is connected.
namespace CameraSelection {

// Identifiers of the bodies to keep connected: all for automatic, the chosen one when present, none
// for a video choice.
QSet<QString> bodiesToConnect(const CameraChoice& choice, const QList<TetheredCameraInfo>& bodies);

// The body that takes the photos: the first ready one (the chosen one when a body is chosen).
std::optional<TetheredCameraInfo> stillsBody(const CameraChoice& choice,
                                             const QList<TetheredCameraInfo>& bodies);

// Lower-case words that a video device of the same brand as the body has in its name.
QStringList brandWords(qint64 vendorID, const QString& name);

// The video device that shows the preview for `body`: the stored one, else one of the body's vendor
// or brand (never a "utility" device by name), else the first external one, else the first.
std::optional<VideoDeviceInfo> previewDevice(const std::optional<QString>& previewID,
                                             const TetheredCameraInfo& body,
                                             const QList<VideoDeviceInfo>& devices);

// Whether the video device takes the photos: only when no body does and no body was chosen.
bool videoTakesStills(const CameraChoice& choice, const std::optional<TetheredCameraInfo>& body);

} // namespace CameraSelection

} // namespace Snapwell
