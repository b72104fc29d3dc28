/*
 * Forwards the camera interface to one of two sources, a primary and a fallback built on demand.
 * The start answer of the primary lands in primaryStarted(): true is passed on together with a
 * status, false stops the primary, then builds, wires and starts the fallback, so the listener
 * hears only the fallback's answer. Whether the fallback pointer is set is the whole state of the
 * switch: current() picks by it, and nothing here clears it again.
 */
#include "camera/FallbackCameraSource.h"

#include "camera/CameraLog.h"

#include <QDebug>

#include <utility>

namespace Snapwell {

FallbackCameraSource::FallbackCameraSource(std::shared_ptr<CameraSource> primary_, PrimaryLabel primaryLabel_,
                                           MakeFallback makeFallback_)
    : primary(std::move(primary_)), primaryLabel(std::move(primaryLabel_)),
      makeFallback(std::move(makeFallback_)) {
    connect(primary.get(), &CameraSource::previewFrame, this, &CameraSource::previewFrame);
    // Not passed straight on like the frames: a false has to lead to the fallback, not to a failed
    // start for the listener.
    connect(primary.get(), &CameraSource::startFinished, this, &FallbackCameraSource::primaryStarted);
}

FallbackCameraSource::~FallbackCameraSource() = default;

const std::shared_ptr<CameraSource>& FallbackCameraSource::current() const {
    return fallback ? fallback : primary;
}

void FallbackCameraSource::start() {
    current()->start();
}

void FallbackCameraSource::primaryStarted(bool ready) {
    // An answer to an earlier start that comes after the switch: the fallback answers it.
    if (fallback) {
        fallback->start();
        return;
    }
    if (ready) {
        CameraStatus status;
        status.stills = primaryLabel(primary->deviceName());
        status.usingCanonSDK = true;
        // Sent before startFinished, so a directly connected listener knows the camera's label by
        // the time the start succeeds.
        emit statusChanged(status);
        emit startFinished(true);
        return;
    }
    qCWarning(lcCamera).noquote()
        << "Camera: the Canon SDK didn't open the camera; using the generic tethered path";
    switchToFallback();
    // Started only after switchToFallback() has connected its signals, so even an answer given
    // inside start() is heard.
    fallback->start();
}

void FallbackCameraSource::switchToFallback() {
    primary->stop();
    // The stopped primary's pictures no longer reach the preview.
    disconnect(primary.get(), &CameraSource::previewFrame, this, nullptr);
    fallback = makeFallback();
    CameraSource* const source = fallback.get();
    connect(source, &CameraSource::previewFrame, this, &CameraSource::previewFrame);
    connect(source, &CameraSource::startFinished, this, &CameraSource::startFinished);
    // The signals belong to CameraSource itself; the interface tells whether this source reports
    // them.
    if (dynamic_cast<CameraDeviceReporting*>(source) != nullptr) {
        connect(source, &CameraSource::deviceChanged, this, &CameraSource::deviceChanged);
    }
    if (dynamic_cast<CameraStatusReporting*>(source) != nullptr) {
        connect(source, &CameraSource::statusChanged, this, &CameraSource::statusChanged);
    }
}

void FallbackCameraSource::stop() {
    current()->stop();
}

QCoro::Task<CaptureResult> FallbackCameraSource::capture(double aspectRatio, std::optional<QString> to) {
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

void FallbackCameraSource::cancelCapture() {
    current()->cancelCapture();
}

void FallbackCameraSource::reselect() {
    // Before the switch the pointer is null, the cast gives null and nothing happens.
    if (auto* reporting = dynamic_cast<CameraStatusReporting*>(fallback.get())) {
        reporting->reselect();
    }
}

} // namespace Snapwell
