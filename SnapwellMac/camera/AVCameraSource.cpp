#include "camera/AVCameraSource.h"

#include "camera/CameraLog.h"
#include "imaging/ImageIOUtil.h"
#include "imaging/ImageWorkers.h"

#include "Platform/GuiThreadHop.h"

#include <QCoroFuture>
#include <QFuture>
#include <QPointer>
#include <QPromise>
#include <QtConcurrent/QtConcurrentRun>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

namespace Snapwell {

namespace {
// A webcam delivers a frame at least every few hundred milliseconds; a device silent for this long
// has lost its picture, and the latest live frame stands in.
constexpr std::chrono::milliseconds kStillTimeout{5000};
// Device calls never block (the nodes are opened non-blocking), so closing the session at the end
// takes moments; this only keeps a broken driver from holding the program.
constexpr std::chrono::milliseconds kCloseWait{10000};
// The close above is the end's one bounded wait: a queue still busy after it is not waited for again.
constexpr std::chrono::milliseconds kQueueEndWait{0};
// Quality of the JPEG written for every still, as for every camera source.
constexpr double kJPEGQuality = 0.9;

const QString kSaveFailed =
    QStringLiteral("The photo couldn't be saved. Check that the computer has free space, "
                   "then try again.");

void logLine(const QString& line) {
    qCInfo(lcCamera).noquote() << QStringLiteral("AVCameraSource: ") + line;
}

QString authorizationText(AVCameraSource::Authorization status) {
    switch (status) {
    case AVCameraSource::Authorization::notDetermined:
        return QStringLiteral("not asked yet");
    case AVCameraSource::Authorization::restricted:
        return QStringLiteral("restricted");
    case AVCameraSource::Authorization::denied:
        return QStringLiteral("denied");
    case AVCameraSource::Authorization::authorized:
        return QStringLiteral("allowed");
    }
    return QStringLiteral("unknown");
}
} // namespace

// One capture waiting for its still. Whoever takes it out of the source resumes it, exactly once; if
// nobody does (work dropped at shutdown), it resumes with no image when it is released.
struct AVCameraSource::PendingCapture {
    QPromise<std::optional<QImage>> promise;
    qint64 cancelCount = 0;
    std::atomic<bool> resumed{false};

    void resume(std::optional<QImage> image) {
        if (resumed.exchange(true)) {
            return;
        }
        promise.addResult(std::move(image));
        promise.finish();
    }

    ~PendingCapture() { resume(std::nullopt); }
};

// The session thread's side of the source: the open device, and the state both threads read under
// `m_lock`. Jobs on the session queue share it, so one that outlasts the source (a device call that
// hangs) still finds all it uses; what it tells the GUI thread goes nowhere once the source is gone.
// It is released on the session thread, or once that thread has ended, since the source hands its own
// reference to its last job: the stream's handlers, which hold none, rely on that.
class AVCameraSource::Session : public std::enable_shared_from_this<Session> {
public:
    Session(AVCameraSource* owner, CameraPreferences preferences,
            std::shared_ptr<Platform::V4L2Backend> backend, std::shared_ptr<FrameRelay::Inbox> frames,
            std::weak_ptr<Platform::SerialQueue> queue)
        : m_owner(owner), m_preferences(std::move(preferences)), m_backend(std::move(backend)),
          m_frames(std::move(frames)), m_queue(std::move(queue)) {}
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Session thread.
    bool configure();
    void select(const std::optional<QString>& deviceID);
    void applyRotation();
    void startRunning();
    void stopRunning();
    void reconfigureForDevices(const std::optional<QString>& excluding = std::nullopt);
    void requestPhoto(const std::shared_ptr<PendingCapture>& pending);
    bool hasInput() const { return m_input != nullptr; }
    void close() { m_input.reset(); }

    // Any thread.
    std::optional<QString> deviceName() const;
    Authorization authorization() const;
    std::optional<QString> switchFailure() const;
    void setStillTimeout(std::chrono::milliseconds timeout);
    qint64 cancelCount() const;
    std::shared_ptr<PendingCapture> takePendingCapture();

    // Emitted on the GUI thread while the source is there; `owner` is only looked at on that thread.
    void postStartFinished(bool ready);
    void postDevicesChanged();

private:
    bool swapInput(const std::optional<QString>& excluding = std::nullopt);
    void dropInput();
    void commitConfiguration();
    void handleFrame(qint64 generation);
    void handleStreamFailure(qint64 generation, const QString& errorText);
    void photoTimedOut(qint64 requestID);
    void noteOpenResult(int error);
    QList<Platform::V4L2DeviceInfo> discover() const;
    void postDeviceChange(const std::optional<QString>& name);

    // Made on the GUI thread with the source.
    const QPointer<AVCameraSource> m_owner;
    const CameraPreferences m_preferences;
    const std::shared_ptr<Platform::V4L2Backend> m_backend;
    const std::shared_ptr<FrameRelay::Inbox> m_frames;
    const std::weak_ptr<Platform::SerialQueue> m_queue;

    // Session thread only.
    std::unique_ptr<Platform::V4L2Stream> m_input;
    std::optional<Platform::V4L2DeviceInfo> m_inputDevice;
    qint64 m_inputGeneration = 0;
    bool m_running = false;
    std::optional<QString> m_explicitID;
    qint64 m_nextRequestID = 0;

    // Shared between the threads, under m_lock.
    mutable std::mutex m_lock;
    std::optional<QString> m_deviceName;
    std::optional<QString> m_switchFailure;
    std::optional<QImage> m_latestFrame;
    bool m_flipFramesInSoftware = false;
    bool m_flipPhotosInSoftware = false;
    std::shared_ptr<PendingCapture> m_photoContinuation;
    std::optional<qint64> m_photoRequestID;
    qint64 m_cancelCount = 0;
    Authorization m_authorization = Authorization::notDetermined;
    std::chrono::milliseconds m_stillTimeout{kStillTimeout};
};

AVCameraSource::AVCameraSource(CameraPreferences preferences, std::shared_ptr<Platform::V4L2Backend> backend,
                               QObject* parent)
    : VideoCameraSource(parent), m_backend(std::move(backend)),
      m_queue(std::make_shared<Platform::SerialQueue>(QStringLiteral("camera.session"), kQueueEndWait)),
      m_closeWait(kCloseWait) {
    m_session = std::make_shared<Session>(this, std::move(preferences), m_backend, m_frames.inbox(), m_queue);
    connect(&m_frames, &FrameRelay::frame, this, &CameraSource::previewFrame);
}

AVCameraSource::~AVCameraSource() {
    stopWatching();
    if (auto pending = takePendingCapture()) {
        pending->resume(std::nullopt);
    }
    // The device is closed on the thread that opened it; then the queue ends. The session goes with
    // this last job, on its thread, even when the job only runs (or is dropped) after this source.
    if (!m_queue->syncFor(m_closeWait, [session = std::move(m_session)] { session->close(); })) {
        logLine(QStringLiteral("the camera session did not end in time"));
    }
    m_queue.reset();
}

// CameraSource

void AVCameraSource::start() {
    // Linux asks no one for camera access: opening the device tells whether we have it.
    m_queue->async([session = m_session] {
        const bool ok = session->configure();
        if (ok) {
            session->startRunning();
        }
        session->postStartFinished(ok && session->hasInput());
    });
    startWatching();
}

void AVCameraSource::stop() {
    stopWatching();
    // A capture still waiting ends now rather than when its frame or time-out comes.
    if (auto pending = takePendingCapture()) {
        pending->resume(std::nullopt);
    }
    m_queue->async([session = m_session] { session->stopRunning(); });
}

QCoro::Task<CaptureResult> AVCameraSource::capture(double aspectRatio, std::optional<QString> to) {
    QPointer<AVCameraSource> self(this);
    auto pending = std::make_shared<PendingCapture>();
    pending->promise.start();
    QFuture<std::optional<QImage>> future = pending->promise.future();
    pending->cancelCount = m_session->cancelCount();
    m_queue->async([session = m_session, pending] { session->requestPhoto(pending); });
    pending.reset();

    const std::optional<QImage> image = co_await future;
    if (!self || !image || image->isNull()) {
        co_return CaptureResult{};
    }

    struct Result {
        QImage crop;
        bool written = true;
    };
    // Named rather than temporary inside `co_await`: GCC 12 mishandles temporaries there.
    QFuture<Result> work = QtConcurrent::run(&imageWorkers(), [still = *image, aspectRatio, to] {
        Result done;
        done.crop = aspectRatio > 0 ? ImageIOUtil::centerCrop(still, aspectRatio) : still;
        if (to) {
            done.written = ImageIOUtil::writeJPEG(done.crop, *to, kJPEGQuality);
        }
        return done;
    });
    const Result result = co_await work;
    if (!self) {
        co_return CaptureResult{};
    }
    // A still that could not be kept is not a photo: the guest would be shown one that is lost.
    if (!result.written) {
        logLine(QStringLiteral("couldn't write the photo to ") + *to);
        co_return CaptureResult{std::nullopt, kSaveFailed};
    }
    co_return CaptureResult{result.crop, std::nullopt};
}

std::optional<QString> AVCameraSource::deviceName() const {
    return m_session->deviceName();
}

bool AVCameraSource::accessDenied() const {
    const Authorization authorization = m_session->authorization();
    return authorization == Authorization::restricted || authorization == Authorization::denied;
}

void AVCameraSource::cancelCapture() {
    if (auto pending = takePendingCapture()) {
        pending->resume(std::nullopt);
    }
}

std::shared_ptr<AVCameraSource::PendingCapture> AVCameraSource::takePendingCapture() {
    return m_session->takePendingCapture();
}

// Device reporting and choice

void AVCameraSource::select(const std::optional<QString>& deviceID) {
    m_queue->async([session = m_session, deviceID] { session->select(deviceID); });
}

QStringList AVCameraSource::diagnostics() const {
    QStringList lines{QStringLiteral("Camera access: ") + authorizationText(m_session->authorization())};
    if (const std::optional<QString> failure = m_session->switchFailure()) {
        lines << *failure;
    }
    return lines;
}

void AVCameraSource::setStillTimeout(std::chrono::milliseconds timeout) {
    m_session->setStillTimeout(timeout);
}

void AVCameraSource::setCloseWait(std::chrono::milliseconds wait) {
    m_closeWait = wait;
}

QList<VideoDeviceInfo> AVCameraSource::videoDevices() {
    return videoDevices(*Platform::V4L2Backend::system());
}

QList<VideoDeviceInfo> AVCameraSource::videoDevices(Platform::V4L2Backend& backend) {
    QList<Platform::V4L2DeviceInfo> found = backend.devices();
    std::stable_partition(found.begin(), found.end(), [](const auto& device) { return device.isExternal; });
    QList<VideoDeviceInfo> devices;
    for (const auto& device : found) {
        devices.append(describe(device));
    }
    return devices;
}

VideoDeviceInfo AVCameraSource::describe(const Platform::V4L2DeviceInfo& device) {
    VideoDeviceInfo info;
    info.id = device.id;
    info.name = device.name;
    if (device.usbVendorID) {
        info.modelID = QStringLiteral("VendorID_") + QString::number(*device.usbVendorID);
    }
    info.manufacturer = device.manufacturer;
    info.isExternal = device.isExternal;
    return info;
}

std::optional<Platform::V4L2DeviceInfo>
AVCameraSource::preferredDevice(const QList<Platform::V4L2DeviceInfo>& discovered,
                                const std::optional<QString>& explicitID,
                                const std::optional<QString>& excluding) {
    QList<Platform::V4L2DeviceInfo> candidates;
    for (const auto& device : discovered) {
        if (!excluding || device.id != *excluding) {
            candidates.append(device);
        }
    }
    if (explicitID) {
        for (const auto& device : candidates) {
            if (device.id == *explicitID) {
                return device;
            }
        }
    }
    for (const auto& device : candidates) {
        if (device.isExternal) {
            return device;
        }
    }
    if (candidates.isEmpty()) {
        return std::nullopt;
    }
    // The system's default camera is the lowest-numbered node.
    return *std::min_element(candidates.begin(), candidates.end(),
                             [](const auto& a, const auto& b) { return a.node < b.node; });
}

// Watching (GUI thread)

void AVCameraSource::startWatching() {
    if (m_watching) {
        return;
    }
    m_watching = true;
    m_devicesConnection = connect(m_backend.get(), &Platform::V4L2Backend::devicesChanged, this, [this] {
        m_queue->async([session = m_session] {
            session->reconfigureForDevices();
            session->postDevicesChanged();
        });
    });
    m_orientationConnection =
        connect(CameraPreferences::notifier(), &CameraPreferencesNotifier::orientationChanged, this,
                [this] { m_queue->async([session = m_session] { session->applyRotation(); }); });
    if (!m_backend->startMonitoring()) {
        logLine(QStringLiteral("can't watch for cameras being plugged in or out"));
    }
}

void AVCameraSource::stopWatching() {
    if (!m_watching) {
        return;
    }
    m_watching = false;
    QObject::disconnect(m_devicesConnection);
    QObject::disconnect(m_orientationConnection);
    m_backend->stopMonitoring();
}

// Reports to the GUI thread (from the session thread)

void AVCameraSource::Session::postStartFinished(bool ready) {
    Platform::postIfAlive(m_owner, [owner = m_owner, ready] { emit owner->startFinished(ready); });
}

void AVCameraSource::Session::postDeviceChange(const std::optional<QString>& name) {
    Platform::postIfAlive(m_owner, [owner = m_owner, name] { emit owner->deviceChanged(name); });
}

void AVCameraSource::Session::postDevicesChanged() {
    Platform::postIfAlive(m_owner, [owner = m_owner] { emit owner->devicesChanged(); });
}

// Shared state (any thread)

std::optional<QString> AVCameraSource::Session::deviceName() const {
    const std::lock_guard lock(m_lock);
    return m_deviceName;
}

AVCameraSource::Authorization AVCameraSource::Session::authorization() const {
    const std::lock_guard lock(m_lock);
    return m_authorization;
}

std::optional<QString> AVCameraSource::Session::switchFailure() const {
    const std::lock_guard lock(m_lock);
    return m_switchFailure;
}

void AVCameraSource::Session::setStillTimeout(std::chrono::milliseconds timeout) {
    const std::lock_guard lock(m_lock);
    m_stillTimeout = timeout;
}

qint64 AVCameraSource::Session::cancelCount() const {
    const std::lock_guard lock(m_lock);
    return m_cancelCount;
}

std::shared_ptr<AVCameraSource::PendingCapture> AVCameraSource::Session::takePendingCapture() {
    const std::lock_guard lock(m_lock);
    // A capture whose request has not reached the session thread yet is ended when it gets there.
    ++m_cancelCount;
    m_photoRequestID.reset();
    return std::exchange(m_photoContinuation, nullptr);
}

// Session (session thread)

QList<Platform::V4L2DeviceInfo> AVCameraSource::Session::discover() const {
    QList<Platform::V4L2DeviceInfo> found = m_backend->devices();
    std::stable_partition(found.begin(), found.end(), [](const auto& device) { return device.isExternal; });
    return found;
}

bool AVCameraSource::Session::configure() {
    const bool ok = swapInput();
    if (ok) {
        applyRotation();
    }
    commitConfiguration();
    return ok;
}

void AVCameraSource::Session::select(const std::optional<QString>& deviceID) {
    if (deviceID == m_explicitID) {
        return;
    }
    m_explicitID = deviceID;
    swapInput();
    applyRotation();
    commitConfiguration();
    if (m_input && !m_running) {
        startRunning();
    }
}

void AVCameraSource::Session::noteOpenResult(int error) {
    const std::lock_guard lock(m_lock);
    if (error == 0) {
        m_authorization = Authorization::authorized;
    } else if (error == EACCES) {
        m_authorization = Authorization::denied;
    } else if (error == EPERM) {
        m_authorization = Authorization::restricted;
    }
}

bool AVCameraSource::Session::swapInput(const std::optional<QString>& excluding) {
    const std::optional<Platform::V4L2DeviceInfo> device =
        preferredDevice(discover(), m_explicitID, excluding);
    if (!device) {
        dropInput();
        return false;
    }
    if (m_input && m_inputDevice && m_inputDevice->id == device->id) {
        return true;
    }

    std::unique_ptr<Platform::V4L2Stream> oldInput = std::move(m_input);
    std::optional<Platform::V4L2DeviceInfo> oldDevice = std::exchange(m_inputDevice, std::nullopt);
    if (oldInput) {
        oldInput->stop();
    }

    Platform::V4L2Backend::OpenResult opened = m_backend->open(*device);
    noteOpenResult(opened.error);
    QString failure = opened.errorText;
    if (opened.stream && m_running) {
        if (const std::optional<int> error = opened.stream->start()) {
            failure = QString::fromLocal8Bit(std::strerror(*error));
            opened.stream.reset();
        }
    }

    if (opened.stream) {
        oldInput.reset();
        m_input = std::move(opened.stream);
        m_inputDevice = device;
        const qint64 generation = ++m_inputGeneration;
        // The stream lives on this queue's thread and is the context of its own signals. It goes with
        // this session, on this thread, so its handlers find the session there.
        QObject::connect(m_input.get(), &Platform::V4L2Stream::frameReady, m_input.get(),
                         [this, generation] { handleFrame(generation); });
        // Queued: the failing stream is destroyed by the handler, never inside its own signal.
        QObject::connect(
            m_input.get(), &Platform::V4L2Stream::failed, m_input.get(),
            [this, generation](int, const QString& errorText) { handleStreamFailure(generation, errorText); },
            Qt::QueuedConnection);
        {
            const std::lock_guard lock(m_lock);
            m_switchFailure.reset();
            m_deviceName = device->name;
            m_latestFrame.reset();
        }
        postDeviceChange(device->name);
        logLine(QStringLiteral("using ") + device->name);
        return true;
    }

    logLine(QStringLiteral("opening ") + device->name + QStringLiteral(" failed (") + failure +
            QLatin1Char(')'));
    const bool oldBack = oldInput && (!m_running || !oldInput->start());
    if (!oldBack) {
        oldInput.reset();
        dropInput();
        return false;
    }
    m_input = std::move(oldInput);
    m_inputDevice = oldDevice;
    {
        const std::lock_guard lock(m_lock);
        m_switchFailure = QStringLiteral("Couldn't switch to ") + device->name +
                          QStringLiteral("; still using ") + oldDevice->name + QLatin1Char('.');
    }
    logLine(QStringLiteral("couldn't open ") + device->name + QStringLiteral("; staying on ") +
            oldDevice->name);
    return true;
}

void AVCameraSource::Session::dropInput() {
    std::shared_ptr<PendingCapture> pending;
    bool wasInUse = m_input != nullptr;
    m_input.reset();
    m_inputDevice.reset();
    {
        const std::lock_guard lock(m_lock);
        wasInUse = wasInUse || m_deviceName.has_value();
        m_latestFrame.reset();
        m_deviceName.reset();
        // No camera, no photo: a capture waiting for one ends now.
        m_photoRequestID.reset();
        pending = std::exchange(m_photoContinuation, nullptr);
    }
    if (pending) {
        pending->resume(std::nullopt);
    }
    if (wasInUse) {
        postDeviceChange(std::nullopt);
        logLine(QStringLiteral("no camera available"));
    }
}

void AVCameraSource::Session::applyRotation() {
    const bool upsideDown = m_preferences.upsideDown();
    // One device gives both the live frames and the stills, so both follow its one control.
    bool softwareFlip = upsideDown;
    if (m_input && m_input->supportsRotation180()) {
        if (upsideDown) {
            softwareFlip = !m_input->setRotation180(true);
        } else {
            m_input->setRotation180(false);
        }
    }
    const std::lock_guard lock(m_lock);
    m_flipFramesInSoftware = softwareFlip;
    m_flipPhotosInSoftware = softwareFlip;
}

void AVCameraSource::Session::startRunning() {
    m_running = true;
    commitConfiguration();
}

void AVCameraSource::Session::stopRunning() {
    m_running = false;
    if (m_input) {
        m_input->stop();
    }
    // A capture that reached the session after `stop` would wait for a frame that never comes.
    std::shared_ptr<PendingCapture> pending;
    {
        const std::lock_guard lock(m_lock);
        m_photoRequestID.reset();
        pending = std::exchange(m_photoContinuation, nullptr);
    }
    if (pending) {
        pending->resume(std::nullopt);
    }
}

void AVCameraSource::Session::commitConfiguration() {
    if (!m_running || !m_input || m_input->isStreaming()) {
        return;
    }
    if (const std::optional<int> error = m_input->start()) {
        handleStreamFailure(m_inputGeneration, QString::fromLocal8Bit(std::strerror(*error)));
    }
}

void AVCameraSource::Session::reconfigureForDevices(const std::optional<QString>& excluding) {
    swapInput(excluding);
    applyRotation();
    commitConfiguration();
    if (m_input && !m_running) {
        startRunning();
    }
}

void AVCameraSource::Session::handleStreamFailure(qint64 generation, const QString& errorText) {
    if (generation != m_inputGeneration || !m_input || !m_inputDevice) {
        return;
    }
    std::shared_ptr<PendingCapture> pending;
    std::optional<QImage> latest;
    {
        const std::lock_guard lock(m_lock);
        if (m_photoRequestID) {
            m_photoRequestID.reset();
            pending = std::exchange(m_photoContinuation, nullptr);
        }
        latest = m_latestFrame;
    }
    if (pending) {
        logLine(QStringLiteral("photo failed (") + errorText + QStringLiteral("); using the live frame"));
        pending->resume(latest);
    }
    const QString failedID = m_inputDevice->id;
    logLine(m_inputDevice->name + QStringLiteral(" stopped (") + errorText + QLatin1Char(')'));
    m_input.reset();
    m_inputDevice.reset();
    // Not straight back to the device that just failed: the next plug event gives it another chance.
    reconfigureForDevices(failedID);
    postDevicesChanged();
}

void AVCameraSource::Session::handleFrame(qint64 generation) {
    if (generation != m_inputGeneration || !m_input) {
        return;
    }
    const std::optional<Platform::V4L2Frame> frame = m_input->takeFrame();
    if (!frame) {
        return;
    }
    const std::optional<QImage> decoded = frame->toImage();

    bool flipFrames = false;
    bool flipPhotos = false;
    {
        const std::lock_guard lock(m_lock);
        flipFrames = m_flipFramesInSoftware;
        flipPhotos = m_flipPhotosInSoftware;
    }
    std::optional<QImage> preview;
    std::optional<QImage> photo;
    if (decoded) {
        const QImage turned = (flipFrames || flipPhotos) ? decoded->mirrored(true, true) : QImage();
        preview = flipFrames ? turned : *decoded;
        photo = flipPhotos ? turned : *decoded;
    }

    std::shared_ptr<PendingCapture> pending;
    std::optional<QImage> stillImage;
    {
        const std::lock_guard lock(m_lock);
        if (preview) {
            m_latestFrame = preview;
        }
        if (m_photoRequestID) {
            m_photoRequestID.reset();
            pending = std::exchange(m_photoContinuation, nullptr);
            // A frame that does not decode leaves the latest good one as the still.
            stillImage = photo ? photo : m_latestFrame;
        }
    }
    if (pending) {
        pending->resume(stillImage);
    }
    if (preview) {
        m_frames->postFrame(*preview);
    }
}

void AVCameraSource::Session::requestPhoto(const std::shared_ptr<PendingCapture>& pending) {
    bool cancelled = false;
    {
        const std::lock_guard lock(m_lock);
        cancelled = pending->cancelCount != m_cancelCount;
    }
    // Cancelled (or the source stopped) while the request was on its way.
    if (cancelled || !m_input) {
        pending->resume(std::nullopt);
        return;
    }
    if (!m_input->isStreaming()) {
        std::optional<QImage> latest;
        {
            const std::lock_guard lock(m_lock);
            latest = m_latestFrame;
        }
        pending->resume(latest);
        return;
    }
    std::shared_ptr<PendingCapture> earlier;
    const qint64 requestID = ++m_nextRequestID;
    std::chrono::milliseconds timeout{};
    {
        const std::lock_guard lock(m_lock);
        earlier = std::exchange(m_photoContinuation, nullptr);
        m_photoRequestID.reset();
    }
    if (earlier) {
        earlier->resume(std::nullopt);
    }
    {
        const std::lock_guard lock(m_lock);
        m_photoContinuation = pending;
        m_photoRequestID = requestID;
        timeout = m_stillTimeout;
    }
    // A time-out of an earlier request finds another one waiting and does nothing. Once the queue is
    // gone none is set: the capture then ends with the session.
    if (const std::shared_ptr<Platform::SerialQueue> queue = m_queue.lock()) {
        queue->asyncAfter(timeout,
                          [self = shared_from_this(), requestID] { self->photoTimedOut(requestID); });
    }
}

void AVCameraSource::Session::photoTimedOut(qint64 requestID) {
    std::shared_ptr<PendingCapture> pending;
    std::optional<QImage> latest;
    {
        const std::lock_guard lock(m_lock);
        if (m_photoRequestID != requestID) {
            return;
        }
        m_photoRequestID.reset();
        pending = std::exchange(m_photoContinuation, nullptr);
        latest = m_latestFrame;
    }
    if (pending) {
        logLine(QStringLiteral("photo failed (no frame came in time); using the live frame"));
        pending->resume(latest);
    }
}

} // namespace Snapwell

// Compiled here rather than in the library's shared moc unit, so users of this file link only what they use.
#include "moc_AVCameraSource.cpp"
