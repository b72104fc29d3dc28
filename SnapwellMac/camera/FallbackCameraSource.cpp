#include "camera/FallbackCameraSource.h"

#include <QDebug>

#include <utility>

namespace Snapwell {

FallbackCameraSource::FallbackCameraSource(std::shared_ptr<CameraSource> primary_, PrimaryLabel primaryLabel_,
                                           MakeFallback makeFallback_)
    : primary(std::move(primary_)), primaryLabel(std::move(primaryLabel_)),
      makeFallback(std::move(makeFallback_)), m_lifetime(std::make_shared<bool>(true)) {}

FallbackCameraSource::~FallbackCameraSource() = default;

const std::shared_ptr<CameraSource>& FallbackCameraSource::current() const {
    return fallback ? fallback : primary;
}

void FallbackCameraSource::start(FrameHandler onFrame, ReadyHandler onReady) {
    if (fallback) {
        fallback->start(std::move(onFrame), std::move(onReady));
        return;
    }
    const std::weak_ptr<bool> alive = m_lifetime;
    primary->start(onFrame,
                   [this, alive, onFrame, onReady](bool ready) {
                       if (alive.expired()) {
                           return;
                       }
                       // An answer to an earlier start that comes after the switch: the fallback answers it.
                       if (fallback) {
                           fallback->start(onFrame, onReady);
                           return;
                       }
                       if (ready) {
                           CameraStatus status;
                           status.stills = primaryLabel(primary->deviceName());
                           status.usingCanonSDK = true;
                           if (statusHandler) {
                               statusHandler(status);
                           }
                           if (onReady) {
                               onReady(true);
                           }
                           return;
                       }
                       qWarning().noquote()
                           << "Camera: the Canon SDK didn't open the camera; using the generic tethered path";
                       switchToFallback();
                       fallback->start(onFrame, onReady);
                   });
}

void FallbackCameraSource::switchToFallback() {
    primary->stop();
    fallback = makeFallback();
    if (deviceHandler) {
        if (auto* reporting = dynamic_cast<CameraDeviceReporting*>(fallback.get())) {
            reporting->onDeviceChange(deviceHandler);
        }
    }
    if (statusHandler) {
        if (auto* reporting = dynamic_cast<CameraStatusReporting*>(fallback.get())) {
            reporting->onStatusChange(statusHandler);
        }
    }
}

void FallbackCameraSource::stop() {
    current()->stop();
}

QCoro::Task<std::optional<QImage>> FallbackCameraSource::capture(double aspectRatio,
                                                                 std::optional<QString> to) {
    // Held for the whole capture, whatever happens to this source meanwhile.
    const std::shared_ptr<CameraSource> source = current();
    auto capture = source->capture(aspectRatio, std::move(to));
    co_return co_await capture;
}

bool FallbackCameraSource::previewMirrored() const {
    return current()->previewMirrored();
}

std::optional<QString> FallbackCameraSource::deviceName() const {
    return current()->deviceName();
}

bool FallbackCameraSource::accessDenied() const {
    return current()->accessDenied();
}

std::optional<QString> FallbackCameraSource::lastCaptureError() const {
    return current()->lastCaptureError();
}

void FallbackCameraSource::cancelCapture() {
    current()->cancelCapture();
}

void FallbackCameraSource::onDeviceChange(DeviceHandler handler) {
    deviceHandler = std::move(handler);
    if (auto* reporting = dynamic_cast<CameraDeviceReporting*>(fallback.get())) {
        reporting->onDeviceChange(deviceHandler);
    }
}

void FallbackCameraSource::onStatusChange(StatusHandler handler) {
    statusHandler = std::move(handler);
    if (auto* reporting = dynamic_cast<CameraStatusReporting*>(fallback.get())) {
        reporting->onStatusChange(statusHandler);
    }
}

void FallbackCameraSource::reselect() {
    if (auto* reporting = dynamic_cast<CameraStatusReporting*>(fallback.get())) {
        reporting->reselect();
    }
}

} // namespace Snapwell
