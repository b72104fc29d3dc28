#pragma once

#include "camera/Tethered.h"
#include "camera/VideoDeviceInfo.h"

#include <QCoroTask>
#include <QImage>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace Snapwell {

// A structured camera status for the operator.
struct CameraStatus {
    std::optional<QString> stills;  // what takes the photos
    std::optional<QString> preview; // what feeds the live preview
    std::optional<QString> note;    // what the operator should do; absent when all is well
    QList<TetheredCameraInfo> tethered;
    QList<VideoDeviceInfo> videoDevices;
    bool usingCanonSDK = false;
    QStringList diagnostics;
    friend bool operator==(const CameraStatus&, const CameraStatus&) = default;
};

// Every camera the booth can drive. All calls and every callback happen on the GUI thread; a
// capture may do its image work elsewhere but resumes its caller on the GUI thread.
//
// Calling order: optional callback registrations, `start` (may be repeated: the callbacks are
// replaced, one preview keeps running), captures one at a time, `cancelCapture` at any time, `stop`
// once. A stopped source is never started again.
class CameraSource {
public:
    using FrameHandler = std::function<void(const QImage&)>;
    using ReadyHandler = std::function<void(bool)>;

    virtual ~CameraSource() = default;

    // `onReady` is called once per start: true when photos can be taken.
    virtual void start(FrameHandler onFrame, ReadyHandler onReady) = 0;
    // Ends preview and device watching; a capture still waiting completes with no image.
    virtual void stop() = 0;
    // A still centre-cropped to `aspectRatio` (≤ 0 keeps it whole), also written to `to` as JPEG
    // quality 0.9 when given. No image when none could be taken, including when the JPEG could not be
    // written; `lastCaptureError` then says why. Every wait inside is bounded.
    virtual QCoro::Task<std::optional<QImage>> capture(double aspectRatio, std::optional<QString> to) = 0;

    virtual bool previewMirrored() const { return false; }
    virtual std::optional<QString> deviceName() const = 0;
    virtual bool accessDenied() const { return false; }
    virtual std::optional<QString> lastCaptureError() const { return std::nullopt; }
    // A capture waiting for the camera returns no image at once; otherwise nothing happens.
    virtual void cancelCapture() {}
};

// The camera came (its name) or went (nothing). One registration; a later one replaces it.
class CameraDeviceReporting {
public:
    virtual ~CameraDeviceReporting() = default;
    virtual void onDeviceChange(std::function<void(const std::optional<QString>&)> handler) = 0;
};

class CameraStatusReporting {
public:
    virtual ~CameraStatusReporting() = default;
    virtual void onStatusChange(std::function<void(const CameraStatus&)> handler) = 0;
    // Camera settings changed: choose bodies and preview device again and report a new status.
    virtual void reselect() = 0;
};

// A video-device camera whose device can be chosen.
class VideoCameraSource : public CameraSource, public CameraDeviceReporting {
public:
    // Nothing means the automatic choice.
    virtual void select(const std::optional<QString>& deviceID) = 0;
    virtual void onDevicesChanged(std::function<void()> handler) = 0;
    virtual QStringList diagnostics() const = 0;
};

} // namespace Snapwell
