#include "camera/CameraManager.h"

#include "camera/CameraLog.h"

#include <QCoroSignal>
#include <QDebug>
#include <QPointer>
#include <QThread>

#include <exception>
#include <utility>

namespace Snapwell {

namespace {
// Longer than any source's own bounded waits (a tethered body's shutter, download and decoding): a
// last guard so that a source that never answers cannot hold the booth on the countdown.
constexpr std::chrono::milliseconds kCaptureLimit = std::chrono::seconds(60);
} // namespace

// One capture in flight: the source's result, or an empty one when the capture was abandoned.
// `finished` is posted, never emitted inside the call that finishes it, so whoever waits resumes from
// the event loop and not in the middle of a source switch.
class PendingCapture : public QObject {
    Q_OBJECT
public:
    bool isFinished() const { return m_finished; }
    // Taken rather than copied: this object is deleted from the event loop, and it must not hold the
    // last copy of a large still there.
    CaptureResult takeResult() { return std::exchange(m_result, CaptureResult{}); }

    // The first result wins; later ones are dropped.
    void finish(CaptureResult result) {
        if (m_finished) {
            return;
        }
        m_finished = true;
        m_result = std::move(result);
        QMetaObject::invokeMethod(this, &PendingCapture::finished, Qt::QueuedConnection);
    }

signals:
    void finished();

private:
    bool m_finished = false;
    CaptureResult m_result;
};

namespace {

std::shared_ptr<PendingCapture> makePendingCapture() {
    // Deleted from the event loop: the last owner may let go while its `finished` is being delivered.
    return std::shared_ptr<PendingCapture>(new PendingCapture,
                                           [](PendingCapture* pending) { pending->deleteLater(); });
}

// Runs the source's capture on its own, so that the manager can stop waiting for it.
QCoro::Task<> relayCapture(std::shared_ptr<CameraSource> source, double aspectRatio, QString to,
                           std::weak_ptr<PendingCapture> pending) {
    CaptureResult result;
    try {
        result = co_await source->capture(aspectRatio, std::move(to));
    } catch (const std::exception& error) {
        qCWarning(lcCamera).noquote()
            << QStringLiteral("Camera: capture failed: ") + QString::fromLocal8Bit(error.what());
    }
    if (result.image) {
        result.error.reset(); // a reason goes only with a missing photo
    }
    if (const std::shared_ptr<PendingCapture> waiting = pending.lock()) {
        waiting->finish(std::move(result));
    }
}

} // namespace

CameraManager::CameraManager(std::shared_ptr<CameraSource> source, QString kind, QObject* parent)
    : QObject(parent), m_kind(kind), m_source(std::move(source)), m_baseKind(std::move(kind)),
      m_captureLimit(kCaptureLimit) {
    Q_ASSERT(m_source);
}

CameraManager::~CameraManager() = default;

void CameraManager::start() {
    Q_ASSERT(QThread::currentThread() == thread());
    m_started = true;
    wire();
    m_source->start();
}

void CameraManager::wire() {
    // Wired afresh at every start, so each notice arrives once however often the engine starts.
    CameraSource* const source = m_source.get();
    disconnect(source, nullptr, this, nullptr);
    if (dynamic_cast<CameraDeviceReporting*>(source) != nullptr) {
        connect(source, &CameraSource::deviceChanged, this, &CameraManager::sourceDeviceChanged);
    }
    if (dynamic_cast<CameraStatusReporting*>(source) != nullptr) {
        connect(source, &CameraSource::statusChanged, this, &CameraManager::sourceStatusChanged);
    }
    connect(source, &CameraSource::previewFrame, this,
            [this](const QImage& frame) { setPreviewImage(frame); });
    connect(source, &CameraSource::startFinished, this, &CameraManager::sourceStarted);
}

void CameraManager::sourceDeviceChanged(const std::optional<QString>& name) {
    setDeviceName(name);
    if (!name) {
        setPreviewImage(std::nullopt);
    }
    emit availabilityChanged(name.has_value());
}

void CameraManager::sourceStatusChanged(const CameraStatus& status) {
    setStatus(status);
    setKind(status.stills.value_or(m_baseKind));
}

void CameraManager::sourceStarted(bool ready) {
    setDeviceName(m_source->deviceName());
    emit startFinished(ready);
}

QCoro::Task<CaptureResult> CameraManager::capture(double aspectRatio, QString to) {
    Q_ASSERT(QThread::currentThread() == thread());
    const QPointer<CameraManager> self(this);
    const std::shared_ptr<CameraSource> source = m_source;
    const std::shared_ptr<PendingCapture> pending = makePendingCapture();
    m_pendingCaptures.push_back(pending);

    relayCapture(source, aspectRatio, std::move(to), pending);
    if (!pending->isFinished()) {
        co_await qCoro(pending.get(), &PendingCapture::finished, m_captureLimit);
    }
    if (!pending->isFinished()) {
        qCWarning(lcCamera).noquote()
            << QStringLiteral("Camera: no photo from the camera in time; capture cancelled");
        pending->finish(CaptureResult{});
        source->cancelCapture();
    }

    CaptureResult result = pending->takeResult();
    CameraManager* const manager = self.data();
    if (manager == nullptr) {
        co_return result;
    }
    std::erase_if(manager->m_pendingCaptures, [&pending](const std::weak_ptr<PendingCapture>& entry) {
        const std::shared_ptr<PendingCapture> capture = entry.lock();
        return capture == nullptr || capture == pending;
    });
    co_return result;
}

void CameraManager::setPreviewSize(const QSize& size) {
    Q_ASSERT(QThread::currentThread() == thread());
    if (size == m_previewSize) {
        return;
    }
    m_previewSize = size;
    m_source->setPreviewSize(size);
}

void CameraManager::switchSource(std::shared_ptr<CameraSource> source, QString kind) {
    Q_ASSERT(QThread::currentThread() == thread());
    Q_ASSERT(source);
    m_source->stop();
    // A replaced source no longer writes the properties (a late frame of the old camera must not
    // reappear after the switch); only its answer to an earlier start still reaches the engine.
    disconnect(m_source.get(), nullptr, this, nullptr);
    connect(m_source.get(), &CameraSource::startFinished, this, &CameraManager::startFinished);
    m_source = std::move(source);
    m_source->setPreviewSize(m_previewSize);
    setKind(std::move(kind));
    setStatus(CameraStatus{});
    setPreviewImage(std::nullopt);
    abandonPendingCaptures();
    if (m_started) {
        start();
    }
}

void CameraManager::abandonPendingCaptures() {
    // A stopped source ends its own capture; this covers one that does not, so that a camera change
    // during a shot never leaves the engine waiting.
    const std::vector<std::weak_ptr<PendingCapture>> pending = std::exchange(m_pendingCaptures, {});
    for (const std::weak_ptr<PendingCapture>& entry : pending) {
        if (const std::shared_ptr<PendingCapture> capture = entry.lock()) {
            capture->finish(CaptureResult{});
        }
    }
}

void CameraManager::setPreviewImage(std::optional<QImage> image) {
    if (!image && !m_previewImage) {
        return;
    }
    m_previewImage = std::move(image);
    emit previewImageChanged();
}

void CameraManager::setDeviceName(std::optional<QString> name) {
    if (name == m_deviceName) {
        return;
    }
    m_deviceName = std::move(name);
    emit deviceNameChanged();
}

void CameraManager::setStatus(CameraStatus status) {
    if (status == m_status) {
        return;
    }
    m_status = std::move(status);
    emit statusChanged();
}

void CameraManager::setKind(QString kind) {
    if (kind == m_kind) {
        return;
    }
    m_kind = std::move(kind);
    emit kindChanged();
}

} // namespace Snapwell

#include "CameraManager.moc"

#include "moc_CameraManager.cpp"
