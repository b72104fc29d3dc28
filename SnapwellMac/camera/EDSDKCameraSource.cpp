#include "camera/EDSDKCameraSource.h"

#include "EDSDKBridge/KXEDSDKBridge.h"
#include "imaging/ImageIOUtil.h"

#include <QCoroFuture>
#include <QDebug>
#include <QMetaObject>
#include <QObject>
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

// Hands work from the bridge queue to the GUI thread, as long as the source is there to take it.
// Preview frames are coalesced: when the screen is behind, only the newest one waits.
class EDSDKCameraSource::GuiRelay {
public:
    explicit GuiRelay(QObject* target) : m_target(target) {}

    void post(std::function<void()> job) {
        const std::lock_guard guard(m_lock);
        if (m_target != nullptr) {
            QMetaObject::invokeMethod(m_target, std::move(job), Qt::QueuedConnection);
        }
    }

    void postFrame(const QImage& frame, std::function<void(const QImage&)> deliver) {
        const std::lock_guard guard(m_lock);
        if (m_target == nullptr) {
            return;
        }
        const bool alreadyWaiting = m_frame.has_value();
        m_frame = frame;
        if (alreadyWaiting) {
            return;
        }
        QMetaObject::invokeMethod(
            m_target,
            [this, deliver = std::move(deliver)] {
                std::optional<QImage> newest;
                {
                    const std::lock_guard inner(m_lock);
                    newest = std::exchange(m_frame, std::nullopt);
                }
                if (newest) {
                    deliver(*newest);
                }
            },
            Qt::QueuedConnection);
    }

    void detach() {
        const std::lock_guard guard(m_lock);
        m_target = nullptr;
    }

private:
    std::mutex m_lock;
    QObject* m_target;
    std::optional<QImage> m_frame;
};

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
    : bridge(std::move(bridge_)), m_captureWait(captureWait), m_context(std::make_unique<QObject>()),
      m_relay(std::make_shared<GuiRelay>(m_context.get())) {}

EDSDKCameraSource::~EDSDKCameraSource() {
    m_relay->detach();
    if (!m_stopped) {
        stop();
    }
}

void EDSDKCameraSource::start(FrameHandler onFrame, ReadyHandler onReady) {
    m_stopped = false;
    m_onFrame = std::move(onFrame);
    const std::shared_ptr<GuiRelay> relay = m_relay;
    // The posted jobs run on the GUI thread only while m_context, and so this source, exists.
    bridge->startWithFrameHandler(
        [this, relay](const QImage& frame) {
            relay->postFrame(frame, [this](const QImage& newest) {
                if (!m_stopped && m_onFrame) {
                    m_onFrame(newest);
                }
            });
        },
        [this, relay, onReady = std::move(onReady)](bool ready) {
            relay->post([this, onReady, ready] {
                if (!m_stopped && onReady) {
                    onReady(ready);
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

QCoro::Task<std::optional<QImage>> EDSDKCameraSource::capture(double aspectRatio, std::optional<QString> to) {
    m_lastCaptureError.reset();
    if (m_stopped) {
        co_return std::nullopt;
    }
    auto wait = std::make_shared<CaptureWait>();
    m_pendingCapture = wait;
    const QFuture<std::optional<QImage>> answer = wait->promise.future();
    bridge->captureWithCompletion([wait](const std::optional<QImage>& image) { wait->resolve(image); });
    QTimer::singleShot(m_captureWait, m_context.get(), [weak = std::weak_ptr<CaptureWait>(wait)] {
        if (const std::shared_ptr<CaptureWait> expired = weak.lock()) {
            expired->resolve(std::nullopt);
        }
    });
    const QPointer<QObject> alive = m_context.get();

    const std::optional<QImage> image = co_await answer;
    if (!alive) {
        co_return std::nullopt;
    }
    if (m_pendingCapture == wait) {
        m_pendingCapture.reset();
    }
    if (!image) {
        co_return std::nullopt;
    }

    // Named rather than awaited as a temporary: GCC 12 can destroy temporaries of a co_await twice.
    const QFuture<std::pair<QImage, bool>> work = QtConcurrent::run([image = *image, aspectRatio, to] {
        const QImage crop = ImageIOUtil::centerCrop(image, aspectRatio);
        const bool written = !to || ImageIOUtil::writeJPEG(crop, *to, kJPEGQuality);
        return std::pair<QImage, bool>(crop, written);
    });
    const std::pair<QImage, bool> result = co_await work;
    if (!alive) {
        co_return std::nullopt;
    }
    // The engine would go on with a shot file that does not exist.
    if (!result.second) {
        qWarning().noquote() << QStringLiteral("Camera: the photo couldn't be written to %1").arg(*to);
        m_lastCaptureError = photoNotSavedSentence;
        co_return std::nullopt;
    }
    co_return result.first;
}

std::optional<QString> EDSDKCameraSource::deviceName() const {
    return bridge->deviceName().value_or(kUnnamedCamera);
}

std::optional<QString> EDSDKCameraSource::lastCaptureError() const {
    return m_lastCaptureError;
}

} // namespace Snapwell
