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
    Q_OBJECT
public:
    using PrimaryLabel = std::function<QString(const std::optional<QString>& cameraName)>;
    using MakeFallback = std::function<std::shared_ptr<CameraSource>()>;

    FallbackCameraSource(std::shared_ptr<CameraSource> primary, PrimaryLabel primaryLabel,
                         MakeFallback makeFallback);
    ~FallbackCameraSource() override;
    FallbackCameraSource(const FallbackCameraSource&) = delete;
    FallbackCameraSource& operator=(const FallbackCameraSource&) = delete;

    void start() override;
    void stop() override;
    QCoro::Task<CaptureResult> capture(double aspectRatio, std::optional<QString> to) override;
    bool previewMirrored() const override;
    std::optional<QString> deviceName() const override;
    bool accessDenied() const override;
    void cancelCapture() override;

    // Device changes and statuses come from a fallback that reports them, once it exists; the primary
    // reports none. Only a fallback that reports status re-evaluates; the Canon SDK has nothing to choose.
    void reselect() override;

    bool usingFallback() const { return fallback != nullptr; }

private:
    const std::shared_ptr<CameraSource>& current() const;
    void primaryStarted(bool ready);
    void switchToFallback();

    std::shared_ptr<CameraSource> primary;
    PrimaryLabel primaryLabel;
    MakeFallback makeFallback;
    std::shared_ptr<CameraSource> fallback;
};

} // namespace Snapwell
