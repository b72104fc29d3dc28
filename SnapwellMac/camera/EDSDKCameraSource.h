#pragma once

#include "camera/CameraSource.h"
#include "camera/FrameRelay.h"

#include <QString>

#include <chrono>
#include <memory>

class KXEDSDKBridge;

namespace Snapwell {

// A Canon body through the Canon SDK bridge. Reports no device changes and no status of its own.
class EDSDKCameraSource : public CameraSource {
    Q_OBJECT
public:
    // The capture's reason when the photo was taken but could not be written to its file.
    static inline const QString photoNotSavedSentence = QStringLiteral("Couldn't save the photo.");

    // Over a new bridge.
    EDSDKCameraSource();
    explicit EDSDKCameraSource(std::shared_ptr<KXEDSDKBridge> bridge);
    // `captureWait` bounds a capture even when the bridge's queue is stuck in an SDK call.
    EDSDKCameraSource(std::shared_ptr<KXEDSDKBridge> bridge, std::chrono::milliseconds captureWait);
    ~EDSDKCameraSource() override;
    EDSDKCameraSource(const EDSDKCameraSource&) = delete;
    EDSDKCameraSource& operator=(const EDSDKCameraSource&) = delete;

    // The ready answer comes once the bridge has looked for the camera (up to half a second).
    void start() override;
    // A capture still waiting returns no image at once.
    void stop() override;
    // Before the camera is open, or after stop, no image at once.
    QCoro::Task<CaptureResult> capture(double aspectRatio, std::optional<QString> to) override;
    // The camera's own description, or "Canon camera".
    std::optional<QString> deviceName() const override;

private:
    struct CaptureWait;

    std::shared_ptr<KXEDSDKBridge> bridge;
    const std::chrono::milliseconds m_captureWait;
    // Everything the bridge hands back is delivered through this on the GUI thread, and dropped once
    // this source is gone.
    FrameRelay m_relay;
    std::shared_ptr<CaptureWait> m_pendingCapture;
    bool m_stopped = false;
};

} // namespace Snapwell
