#pragma once

#include "camera/CameraSource.h"

#include <QString>

#include <functional>
#include <memory>

namespace Snapwell {

// Runs a primary source (the Canon SDK) and, when the primary cannot open the camera at start, builds
// a fallback source (the tethered one) and runs that instead, for good. Everything else goes to
// whichever is in use.
class FallbackCameraSource : public CameraSource, public CameraDeviceReporting, public CameraStatusReporting {
public:
    using PrimaryLabel = std::function<QString(const std::optional<QString>& cameraName)>;
    using MakeFallback = std::function<std::shared_ptr<CameraSource>()>;
    using DeviceHandler = std::function<void(const std::optional<QString>&)>;
    using StatusHandler = std::function<void(const CameraStatus&)>;

    FallbackCameraSource(std::shared_ptr<CameraSource> primary, PrimaryLabel primaryLabel,
                         MakeFallback makeFallback);
    ~FallbackCameraSource() override;
    FallbackCameraSource(const FallbackCameraSource&) = delete;
    FallbackCameraSource& operator=(const FallbackCameraSource&) = delete;

    void start(FrameHandler onFrame, ReadyHandler onReady) override;
    void stop() override;
    QCoro::Task<std::optional<QImage>> capture(double aspectRatio, std::optional<QString> to) override;
    bool previewMirrored() const override;
    std::optional<QString> deviceName() const override;
    bool accessDenied() const override;
    std::optional<QString> lastCaptureError() const override;
    void cancelCapture() override;

    // The primary never gets these handlers; a fallback that reports gets them as soon as it exists.
    void onDeviceChange(DeviceHandler handler) override;
    void onStatusChange(StatusHandler handler) override;
    // Only a fallback that reports status re-evaluates; the Canon SDK has nothing to choose.
    void reselect() override;

    bool usingFallback() const { return fallback != nullptr; }

private:
    const std::shared_ptr<CameraSource>& current() const;
    void switchToFallback();

    std::shared_ptr<CameraSource> primary;
    PrimaryLabel primaryLabel;
    MakeFallback makeFallback;
    std::shared_ptr<CameraSource> fallback;
    DeviceHandler deviceHandler;
    StatusHandler statusHandler;
    // Lets a late ready answer of the primary see that this source is gone.
    std::shared_ptr<bool> m_lifetime;
};

} // namespace Snapwell
