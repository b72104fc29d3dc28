#include "camera/EDSDKCameraSource.h"

#include "EDSDKBridge/KXEDSDKBridge.h"
#include "camera/CameraLog.h"
#include "imaging/ImageIOUtil.h"
#include "imaging/ImageWorkers.h"

#include <QCoroFuture>
#include <QDebug>
#include <QPointer>
#include <QPromise>
#include <QTimer>
#include <QtConcurrent>

#include <mutex>
#include <utility>

namespace Snapwell {

namespace {

// The bridge gives up on a picture after 15 s; this only ends a wait whose answer is stuck behind an
// SDK call that does not return.
constexpr std::chrono::milliseconds kCaptureWait{20'000};
// Every camera source writes its stills at this JPEG quality.
constexpr double kJPEGQuality = 0.9;
const QString kUnnamedCamera = QStringLiteral("Canon camera");

} // namespace

// One capture's answer, given once by whichever comes first: the bridge, stop(), or the bound.
struct EDSDKCameraSource::CaptureWait {
    CaptureWait() { promise.start(); }

    void resolve(const std::optional<QImage>& image) {
        const std::lock_guard guard(lock);
        if (done) {
            return;
        }
        done = true;
        promise.addResult(image);
        promise.finish();
    }

    std::mutex lock;
    bool done = false;
    QPromise<std::optional<QImage>> promise;
};

EDSDKCameraSource::EDSDKCameraSource() : EDSDKCameraSource(KXEDSDKBridge::create()) {}

EDSDKCameraSource::EDSDKCameraSource(std::shared_ptr<KXEDSDKBridge> bridge_)
    : EDSDKCameraSource(std::move(bridge_), kCaptureWait) {}

EDSDKCameraSource::EDSDKCameraSource(std::shared_ptr<KXEDSDKBridge> bridge_,
                                     std::chrono::milliseconds captureWait)
    : bridge(std::move(bridge_)), m_captureWait(captureWait) {
    connect(&m_relay, &FrameRelay::frame, this, [this](const QImage& frame) {
        if (!m_stopped) {
            emit previewFrame(frame);
        }
    });
}

EDSDKCameraSource::~EDSDKCameraSource() {
    if (!m_stopped) {
        stop();
    }
}

void EDSDKCameraSource::start() {
    m_stopped = false;
    const std::shared_ptr<FrameRelay::Inbox> inbox = m_relay.inbox();
    // The posted jobs run on the GUI thread only while the relay, and so this source, exists.
    bridge->startWithFrameHandler([inbox](const QImage& frame) { inbox->postFrame(frame); },
                                  [this, inbox](bool ready) {
                                      inbox->post([this, ready] {
                                          if (!m_stopped) {
                                              emit startFinished(ready);
                                          }
                                      });
                                  });
}

void EDSDKCameraSource::stop() {
    m_stopped = true;
    // The booth must not wait for the camera (or for the bridge's queue) once the source is done.
    if (const std::shared_ptr<CaptureWait> pending = std::exchange(m_pendingCapture, nullptr)) {
        pending->resolve(std::nullopt);
    }
    bridge->stop();
}

QCoro::Task<CaptureResult> EDSDKCameraSource::capture(double aspectRatio, std::optional<QString> to) {
    if (m_stopped) {
        co_return CaptureResult{};
    }
    auto wait = std::make_shared<CaptureWait>();
    m_pendingCapture = wait;
    const QFuture<std::optional<QImage>> answer = wait->promise.future();
    bridge->captureWithCompletion([wait](const std::optional<QImage>& image) { wait->resolve(image); });
    QTimer::singleShot(m_captureWait, this, [weak = std::weak_ptr<CaptureWait>(wait)] {
        if (const std::shared_ptr<CaptureWait> expired = weak.lock()) {
            expired->resolve(std::nullopt);
        }
    });
    const QPointer<EDSDKCameraSource> alive(this);

    const std::optional<QImage> image = co_await answer;
    if (!alive) {
        co_return CaptureResult{};
    }
    if (m_pendingCapture == wait) {
        m_pendingCapture.reset();
    }
    if (!image) {
        co_return CaptureResult{};
    }

    // Named rather than awaited as a temporary: GCC 12 can destroy temporaries of a co_await twice.
    const QFuture<std::pair<QImage, bool>> work =
        QtConcurrent::run(&imageWorkers(), [image = *image, aspectRatio, to] {
            const QImage crop = ImageIOUtil::centerCrop(image, aspectRatio);
            const bool written = !to || ImageIOUtil::writeJPEG(crop, *to, kJPEGQuality);
            return std::pair<QImage, bool>(crop, written);
        });
    const std::pair<QImage, bool> result = co_await work;
    if (!alive) {
        co_return CaptureResult{};
    }
    // The engine would go on with a shot file that does not exist.
    if (!result.second) {
        qCWarning(lcCamera).noquote()
            << QStringLiteral("Camera: the photo couldn't be written to %1").arg(*to);
        co_return CaptureResult{std::nullopt, photoNotSavedSentence};
    }
    co_return CaptureResult{result.first, std::nullopt};
}

std::optional<QString> EDSDKCameraSource::deviceName() const {
    return bridge->deviceName().value_or(kUnnamedCamera);
}

} // namespace Snapwell
