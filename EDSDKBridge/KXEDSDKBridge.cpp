#include "EDSDKBridge/KXEDSDKBridge.h"

#include "EDSDKBridge/EDSDKLog.h"
#include "Platform/BoundedImage.h"

#include "EDSDKBridge/EDSDKLibrary.h"
#include "Platform/SerialQueue.h"

#include <QCoreApplication>
#include <QCoroFuture>
#include <QDebug>
#include <QThread>
#include <QtConcurrent>

#include <cstring>
#include <thread>
#include <utility>

namespace {

// A capture that has had no picture after this long ends without one.
constexpr std::chrono::milliseconds kCaptureTimeout{15'000};
// stop() waits this long for the job the queue is busy with (a frame, a download) before it lets the
// session close behind it.
constexpr std::chrono::milliseconds kStopWait{3'000};
// 1/15 s rounded up to whole milliseconds, so live view stays at 15 frames a second at most.
constexpr std::chrono::milliseconds kEvfFrameInterval{67};
// A camera that is still being attached gets one more look after this pause.
constexpr std::chrono::milliseconds kCameraRetryPause{500};
constexpr qint64 kCameraAttempts = 2;
// Nothing larger is downloaded or decoded: a 100-megapixel camera JPEG is about 35 MB.
constexpr qint64 kMaxPictureBytes = Platform::maxImageFileBytes;
// The host's free room as the camera is told it: the most clusters of 4 KiB it can count.
constexpr EDSDK::Capacity kHostCapacity{0x7FFFFFFF, 0x1000, 1};

// The number of current users of the SDK, which is initialised for the first and terminated after the
// last. Users run on the bridge queues and the pool that answers the class queries, hence the lock.
std::mutex KXSDKUsersLock;
qint64 KXSDKUsers = 0;

bool KXBeginSDKUse() {
    const std::lock_guard guard(KXSDKUsersLock);
    const EDSDKLibrary* sdk = EDSDKLibrary::shared();
    if (sdk == nullptr) {
        return false;
    }
    if (KXSDKUsers == 0 && sdk->initializeSDK() != EDSDK::noError) {
        return false;
    }
    ++KXSDKUsers;
    return true;
}

void KXEndSDKUse() {
    const std::lock_guard guard(KXSDKUsersLock);
    if (KXSDKUsers <= 0) {
        return;
    }
    --KXSDKUsers;
    if (KXSDKUsers == 0) {
        EDSDKLibrary::shared()->terminateSDK();
    }
}

bool onGuiThread() {
    const QCoreApplication* app = QCoreApplication::instance();
    return app != nullptr && QThread::currentThread() == app->thread();
}

QString sdkText(const char* text, std::size_t capacity) {
    return QString::fromUtf8(text, static_cast<qsizetype>(strnlen(text, capacity)));
}

EDSDK::Error setProperty(const EDSDKLibrary& sdk, EDSDK::Ref camera, std::uint32_t property,
                         std::uint32_t value) {
    return sdk.setPropertyData(camera, property, 0, sizeof value, &value);
}

// The picture in a memory stream the SDK has filled.
std::optional<QImage> decodeStream(const EDSDKLibrary& sdk, EDSDK::Ref stream) {
    void* pointer = nullptr;
    std::uint64_t length = 0;
    if (sdk.getPointer(stream, &pointer) != EDSDK::noError ||
        sdk.getLength(stream, &length) != EDSDK::noError) {
        return std::nullopt;
    }
    if (pointer == nullptr || length == 0 || length > std::uint64_t(kMaxPictureBytes)) {
        return std::nullopt;
    }
    return KXDecodeJPEG(pointer, static_cast<qint64>(length));
}

QString statusLine() {
    const EDSDKLibrary* sdk = EDSDKLibrary::shared();
    if (sdk == nullptr) {
        return QStringLiteral("EDSDK not installed (no Canon SDK library found)");
    }
    if (!KXBeginSDKUse()) {
        return QStringLiteral("EDSDK compiled in, EdsInitializeSDK failed");
    }
    EDSDK::Ref list = nullptr;
    std::uint32_t count = 0;
    const EDSDK::Error listError = sdk->getCameraList(&list);
    if (listError == EDSDK::noError) {
        const EDSDKObject held(list);
        sdk->getChildCount(held.get(), &count);
    }
    KXEndSDKUse();
    if (listError != EDSDK::noError) {
        return QString::asprintf("EDSDK initialised, camera list failed (0x%x)", listError);
    }
    return QStringLiteral("EDSDK initialised, %1 camera(s)").arg(count);
}

} // namespace

EDSDK::Ref KXFirstCamera() {
    const EDSDKLibrary* sdk = EDSDKLibrary::shared();
    if (sdk == nullptr) {
        return nullptr;
    }
    // Waiting on the GUI thread would freeze the screens.
    const qint64 attempts = onGuiThread() ? 1 : kCameraAttempts;
    for (qint64 attempt = 1;; ++attempt) {
        EDSDK::Ref list = nullptr;
        if (sdk->getCameraList(&list) == EDSDK::noError) {
            const EDSDKObject held(list);
            std::uint32_t count = 0;
            EDSDK::Ref camera = nullptr;
            if (sdk->getChildCount(held.get(), &count) == EDSDK::noError && count != 0 &&
                sdk->getChildAtIndex(held.get(), 0, &camera) == EDSDK::noError && camera != nullptr) {
                return camera;
            }
        }
        if (attempt >= attempts) {
            return nullptr;
        }
        std::this_thread::sleep_for(kCameraRetryPause);
    }
}

EDSDK::Error KXHandleObjectEvent(std::uint32_t event, EDSDK::Ref object, void* context) {
    if (event == EDSDK::objectEventRequestTransfer && object != nullptr && context != nullptr) {
        static_cast<KXEDSDKBridge*>(context)->handleTransferRequest(object);
    } else if (object != nullptr) {
        EDSDKObject released(object);
    }
    return EDSDK::noError;
}

std::optional<QImage> KXDecodeJPEG(const void* bytes, qint64 count) {
    if (bytes == nullptr || count <= 0 || count > kMaxPictureBytes) {
        return std::nullopt;
    }
    // No picture within the bounds is longer than their longest side, so it is decoded whole.
    return Platform::decodeBounded(
        QByteArray::fromRawData(static_cast<const char*>(bytes), static_cast<qsizetype>(count)),
        Platform::maxImageSide, Platform::ImageOrientation::asStored);
}

KXEDSDKBridge::Timing KXEDSDKBridge::defaultTiming() {
    return {kCaptureTimeout, kStopWait};
}

QCoro::Task<bool> KXEDSDKBridge::isAvailable() {
    // Named rather than awaited as a temporary: GCC 12 can destroy temporaries of a co_await twice.
    const QFuture<bool> lookup = QtConcurrent::run([] {
        if (!KXBeginSDKUse()) {
            return false;
        }
        EDSDKObject camera(KXFirstCamera());
        const bool found = bool(camera);
        camera.reset();
        KXEndSDKUse();
        return found;
    });
    co_return co_await lookup;
}

QCoro::Task<QString> KXEDSDKBridge::sdkStatus() {
    const QFuture<QString> line = QtConcurrent::run(&statusLine);
    co_return co_await line;
}

std::shared_ptr<KXEDSDKBridge> KXEDSDKBridge::create() {
    return create(defaultTiming());
}

std::shared_ptr<KXEDSDKBridge> KXEDSDKBridge::create(Timing timing) {
    return std::shared_ptr<KXEDSDKBridge>(new KXEDSDKBridge(timing));
}

KXEDSDKBridge::KXEDSDKBridge(Timing timing)
    : m_timing(timing), _queue(std::make_unique<Platform::SerialQueue>(QStringLiteral("edsdk.bridge"))) {}

KXEDSDKBridge::~KXEDSDKBridge() {
    // No job runs any more (each holds the bridge while it runs), so the session closes right here.
    stop();
}

std::optional<QString> KXEDSDKBridge::deviceName() const {
    const std::lock_guard guard(m_lock);
    return _deviceName;
}

bool KXEDSDKBridge::openSession() {
    if (_sessionOpen) {
        return true;
    }
    if (!KXBeginSDKUse()) {
        return false;
    }
    const EDSDKLibrary& sdk = *EDSDKLibrary::shared();
    EDSDK::Ref camera = KXFirstCamera();
    if (camera == nullptr) {
        KXEndSDKUse();
        return false;
    }
    if (sdk.openSession(camera) != EDSDK::noError) {
        sdk.release(camera);
        KXEndSDKUse();
        return false;
    }
    sdk.setObjectEventHandler(camera, EDSDK::objectEventAll, &KXHandleObjectEvent, this);
    EDSDK::DeviceInfo info{};
    if (sdk.getDeviceInfo(camera, &info) == EDSDK::noError) {
        const QString description = sdkText(info.deviceDescription, sizeof info.deviceDescription);
        const std::lock_guard guard(m_lock);
        _deviceName = description.isEmpty() ? std::nullopt : std::optional(description);
    }
    setProperty(sdk, camera, EDSDK::propertySaveTo, EDSDK::saveToHost);
    sdk.setCapacity(camera, kHostCapacity);
    _camera = camera;
    _sessionOpen = true;
    return true;
}

void KXEDSDKBridge::startWithFrameHandler(FrameHandler handler, OpenCompletion opened) {
    m_stopping = false;
    {
        const std::lock_guard guard(m_lock);
        _frameHandler = std::move(handler);
    }
    _queue->async([weak = weak_from_this(), opened = std::move(opened)] {
        const std::shared_ptr<KXEDSDKBridge> self = weak.lock();
        const bool open = self && self->openSession();
        if (opened) {
            opened(open);
        }
        // A second start finds the loop running: one preview, not two.
        if (!open || self->_evfRunning.exchange(true)) {
            return;
        }
        const EDSDKLibrary& sdk = *EDSDKLibrary::shared();
        setProperty(sdk, self->_camera, EDSDK::propertyEvfMode, EDSDK::evfModeOn);
        setProperty(sdk, self->_camera, EDSDK::propertyEvfOutputDevice, EDSDK::evfOutputComputer);
        self->scheduleEvfFrame();
    });
}

void KXEDSDKBridge::scheduleEvfFrame() {
    // The next frame is asked for only after this one was handled.
    _queue->asyncAfter(kEvfFrameInterval, [weak = weak_from_this()] {
        const std::shared_ptr<KXEDSDKBridge> self = weak.lock();
        if (!self || !self->_evfRunning) {
            return;
        }
        self->grabEvfFrame();
        self->scheduleEvfFrame();
    });
}

void KXEDSDKBridge::grabEvfFrame() {
    const EDSDKLibrary* sdk = EDSDKLibrary::shared();
    if (sdk == nullptr || !_sessionOpen) {
        return;
    }
    // The camera often has no frame ready: a failed step only skips this frame.
    EDSDK::Ref raw = nullptr;
    if (sdk->createMemoryStream(0, &raw) != EDSDK::noError) {
        return;
    }
    const EDSDKObject stream(raw);
    raw = nullptr;
    if (sdk->createEvfImageRef(stream.get(), &raw) != EDSDK::noError) {
        return;
    }
    const EDSDKObject evfImage(raw);
    if (sdk->downloadEvfImage(_camera, evfImage.get()) != EDSDK::noError) {
        return;
    }
    const std::optional<QImage> frame = decodeStream(*sdk, stream.get());
    if (!frame) {
        return;
    }
    FrameHandler handler;
    {
        const std::lock_guard guard(m_lock);
        handler = _frameHandler;
    }
    if (handler) {
        handler(*frame);
    }
}

void KXEDSDKBridge::stop() {
    m_stopping = true;
    _evfRunning = false;
    // Answered here rather than on the queue, which may be busy with a download for a while.
    finishCapture(std::nullopt);
    const std::shared_ptr<KXEDSDKBridge> self = weak_from_this().lock();
    if (!self || _queue->isCurrent()) {
        closeSession();
        return;
    }
    if (!_queue->syncFor(m_timing.stopWait, [self] { self->closeSession(); })) {
        qCWarning(lcEdsdk).noquote() << QStringLiteral(
                                            "EDSDK: the camera is still busy after %1 ms; its session closes "
                                            "once it answers")
                                            .arg(m_timing.stopWait.count());
    }
}

void KXEDSDKBridge::closeSession() {
    if (!_sessionOpen) {
        return;
    }
    const EDSDKLibrary& sdk = *EDSDKLibrary::shared();
    _evfRunning = false;
    setProperty(sdk, _camera, EDSDK::propertyEvfOutputDevice, EDSDK::evfOutputCamera);
    finishCapture(std::nullopt);
    sdk.setObjectEventHandler(_camera, EDSDK::objectEventAll, nullptr, nullptr);
    sdk.closeSession(_camera);
    sdk.release(_camera);
    _camera = nullptr;
    _sessionOpen = false;
    KXEndSDKUse();
}

void KXEDSDKBridge::captureWithCompletion(CaptureCompletion completion) {
    _queue->async([weak = weak_from_this(), completion = std::move(completion)] {
        const std::shared_ptr<KXEDSDKBridge> self = weak.lock();
        const EDSDKLibrary* sdk = EDSDKLibrary::shared();
        quint64 token = 0;
        bool refused = !self || sdk == nullptr;
        if (!refused) {
            const std::lock_guard guard(self->m_lock);
            // One shot at a time: the one in progress is not disturbed.
            refused = !self->_sessionOpen || self->_pendingCapture || self->m_stopping;
            if (!refused) {
                self->_pendingCapture = completion;
                token = ++self->_captureToken;
            }
        }
        if (refused) {
            completion(std::nullopt);
            return;
        }
        const auto press = [&](std::int32_t state) {
            const EDSDK::Error answer = sdk->sendCommand(self->_camera, EDSDK::commandShutterButton, state);
            sdk->sendCommand(self->_camera, EDSDK::commandShutterButton, EDSDK::shutterReleased);
            return answer;
        };
        EDSDK::Error answer = press(EDSDK::shutterPressedCompletely);
        if (answer == EDSDK::autofocusFailed) {
            answer = press(EDSDK::shutterPressedCompletelyWithoutAF);
        }
        if (answer != EDSDK::noError) {
            if (self->isPending(token)) {
                self->finishCapture(std::nullopt);
            }
            return;
        }
        // The picture arrives as a transfer request; a body that sends none (RAW only, card full)
        // ends here.
        self->_queue->asyncAfter(self->m_timing.captureTimeout, [weak, token] {
            const std::shared_ptr<KXEDSDKBridge> bridge = weak.lock();
            if (bridge && bridge->isPending(token)) {
                bridge->finishCapture(std::nullopt);
            }
        });
    });
}

bool KXEDSDKBridge::isPending(quint64 token) const {
    const std::lock_guard guard(m_lock);
    return _captureToken == token && _pendingCapture;
}

void KXEDSDKBridge::finishCapture(const std::optional<QImage>& image) {
    CaptureCompletion taken;
    {
        const std::lock_guard guard(m_lock);
        taken = std::exchange(_pendingCapture, nullptr);
        ++_captureToken;
    }
    if (taken) {
        taken(image);
    }
}

void KXEDSDKBridge::downloadItem(EDSDK::Ref item) {
    const EDSDKLibrary* sdk = EDSDKLibrary::shared();
    if (sdk == nullptr || item == nullptr) {
        return;
    }
    EDSDK::DirectoryItemInfo info{};
    if (sdk->getDirectoryItemInfo(item, &info) != EDSDK::noError) {
        return;
    }
    const QString name = sdkText(info.fileName, sizeof info.fileName).toLower();
    // Only JPEGs are fetched, so a RAW+JPEG body spends no time on the RAW file.
    if (!name.endsWith(QLatin1String(".jpg")) && !name.endsWith(QLatin1String(".jpeg"))) {
        sdk->downloadCancel(item);
        return;
    }
    if (info.size > std::uint64_t(kMaxPictureBytes)) {
        qCWarning(lcEdsdk).noquote()
            << QStringLiteral("EDSDK: %1 is too large to download (%2 bytes)").arg(name).arg(info.size);
        sdk->downloadCancel(item);
        return;
    }
    std::optional<QImage> image;
    bool complete = false;
    EDSDK::Ref raw = nullptr;
    if (sdk->createMemoryStream(info.size, &raw) == EDSDK::noError) {
        const EDSDKObject stream(raw);
        complete = sdk->download(item, info.size, stream.get()) == EDSDK::noError &&
                   sdk->downloadComplete(item) == EDSDK::noError;
        if (complete) {
            image = decodeStream(*sdk, stream.get());
        }
    }
    if (!complete) {
        // The camera would otherwise keep waiting for the host to take the file.
        sdk->downloadCancel(item);
        return;
    }
    bool pending = false;
    {
        const std::lock_guard guard(m_lock);
        pending = bool(_pendingCapture);
    }
    // A JPEG that comes while no capture waits (the camera's own button) is dropped.
    if (image && pending) {
        finishCapture(image);
    }
}

void KXEDSDKBridge::handleTransferRequest(EDSDK::Ref item) {
    // Held so that the item goes back to the SDK even when the job never runs.
    auto held = std::make_shared<EDSDKObject>(item);
    _queue->async([weak = weak_from_this(), held] {
        if (const std::shared_ptr<KXEDSDKBridge> self = weak.lock()) {
            self->downloadItem(held->get());
        }
        held->reset();
    });
}
