#pragma once

#include "camera/Tethered.h"
#include "camera/VideoDeviceInfo.h"

#include <QCoroTask>
#include <QImage>
#include <QList>
#include <QObject>
#include <QSize>
#include <QString>
#include <QStringList>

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

// What a capture gave: the still, or why there is none.
struct CaptureResult {
    std::optional<QImage> image;
    // The source's reason when it gave one; always none with an image.
    std::optional<QString> error;
};

// Every camera the booth can drive. All calls happen on the GUI thread, and every signal is emitted
// there (a source hops from its own threads first), so a receiver that disconnects or goes away hears
// nothing more. A capture may do its image work elsewhere but resumes its caller on the GUI thread.
//
// Calling order: `start` (may be repeated: one preview keeps running), captures one at a time,
// `cancelCapture` at any time, `stop` once. A stopped source is never started again.
class CameraSource : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~CameraSource() override = default;

    // `startFinished` follows once per start.
    virtual void start() = 0;
    // Ends preview and device watching; a capture still waiting completes with no image.
    virtual void stop() = 0;
    // A still centre-cropped to `aspectRatio` (≤ 0 keeps it whole), also written to `to` as JPEG
    // quality 0.9 when given. No image when none could be taken, including when the JPEG could not be
    // written; the result then says why, when the source knows. Every wait inside is bounded.
    virtual QCoro::Task<CaptureResult> capture(double aspectRatio, std::optional<QString> to) = 0;

    virtual bool previewMirrored() const { return false; }
    // The size, in device pixels, the preview is shown at (empty: unknown or not shown). A source
    // whose own conversion can make its frames that small delivers them at or just above it, whole
    // and in the picture's ratio; stills keep their full size. Only the demo camera uses it so far:
    // the others ignore it and send frames as they come.
    virtual void setPreviewSize(const QSize& size) { Q_UNUSED(size); }
    virtual std::optional<QString> deviceName() const = 0;
    virtual bool accessDenied() const { return false; }
    // A capture waiting for the camera returns no image at once; otherwise nothing happens.
    virtual void cancelCapture() {}

signals:
    // A live preview frame, as they come (no fixed rate).
    void previewFrame(const QImage& frame);
    // Once for every start: true when photos can be taken.
    void startFinished(bool ready);
    // Sources that are CameraDeviceReporting only: the camera came (its name) or went (nothing).
    void deviceChanged(const std::optional<QString>& name);
    // Sources that are CameraStatusReporting only.
    void statusChanged(const Snapwell::CameraStatus& status);
};

// A source that reports the camera in use coming and going, through `deviceChanged`.
class CameraDeviceReporting {
public:
    virtual ~CameraDeviceReporting() = default;
};

// A source that reports a status for the operator, through `statusChanged`.
class CameraStatusReporting {
public:
    virtual ~CameraStatusReporting() = default;
    // Camera settings changed: choose bodies and preview device again and report a new status.
    virtual void reselect() = 0;
};

// A video-device camera whose device can be chosen.
class VideoCameraSource : public CameraSource, public CameraDeviceReporting {
    Q_OBJECT
public:
    using CameraSource::CameraSource;

    // Nothing means the automatic choice.
    virtual void select(const std::optional<QString>& deviceID) = 0;
    virtual QStringList diagnostics() const = 0;

signals:
    // Video devices were connected or disconnected.
    void devicesChanged();
};

} // namespace Snapwell
