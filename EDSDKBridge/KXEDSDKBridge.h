#pragma once

#include "EDSDKBridge/EDSDKTypes.h"

#include <QCoroTask>
#include <QImage>
#include <QString>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace Platform {
class SerialQueue;
}

// One camera driven through the Canon SDK: the session, the live view loop, the shutter and the
// picture transfer. All camera work runs on the bridge's serial queue "edsdk.bridge"; callers never
// wait on it for long (see each operation). Always held by shared pointer (create()).
class KXEDSDKBridge : public std::enable_shared_from_this<KXEDSDKBridge> {
public:
    // Both are called on the bridge queue. A capture completion may also be called on the thread
    // that calls stop(), so that a capture in progress gets its answer at once.
    using FrameHandler = std::function<void(const QImage&)>;
    using CaptureCompletion = std::function<void(const std::optional<QImage>&)>;
    using OpenCompletion = std::function<void(bool)>;

    // How long a capture waits for its picture, and how long stop() waits for the queue.
    struct Timing {
        std::chrono::milliseconds captureTimeout;
        std::chrono::milliseconds stopWait;
    };
    static Timing defaultTiming();

    // Whether a camera can be listed now; the lookup (up to two attempts half a second apart) runs
    // off the calling thread.
    static QCoro::Task<bool> isAvailable();
    // One line on the SDK's state for the camera settings.
    static QCoro::Task<QString> sdkStatus();

    static std::shared_ptr<KXEDSDKBridge> create();
    static std::shared_ptr<KXEDSDKBridge> create(Timing timing);
    // Stops first.
    ~KXEDSDKBridge();
    KXEDSDKBridge(const KXEDSDKBridge&) = delete;
    KXEDSDKBridge& operator=(const KXEDSDKBridge&) = delete;

    // The camera's description from the SDK; any thread.
    std::optional<QString> deviceName() const;

    // Opens a session with the first camera; true at once when one is open. It may wait for the
    // camera half a second: call it on the bridge queue (startWithFrameHandler does), never on the
    // GUI thread, where it looks for the camera only once.
    bool openSession();
    // Keeps the handler, then on the queue opens the session, answers `opened` and, when open,
    // starts live view (a second start only replaces the handler).
    void startWithFrameHandler(FrameHandler handler, OpenCompletion opened);
    void scheduleEvfFrame();
    void grabEvfFrame();
    // Ends live view and closes the session. A pending capture gets its answer (no image) at once;
    // the rest runs on the queue, waited for at most `stopWait`.
    void stop();

    void captureWithCompletion(CaptureCompletion completion);
    void finishCapture(const std::optional<QImage>& image);
    // On the queue: fetches a JPEG the camera offers (any other file is refused) and answers a
    // pending capture with it. The caller keeps the item.
    void downloadItem(EDSDK::Ref item);
    // Takes over the item and downloads it on the queue; any thread.
    void handleTransferRequest(EDSDK::Ref item);

private:
    explicit KXEDSDKBridge(Timing timing);
    // The session's end, on the queue (or inline when no job can run any more).
    void closeSession();
    bool isPending(quint64 token) const;

    const Timing m_timing;
    // Set by stop(): a capture still queued behind it does not fire the shutter any more.
    std::atomic<bool> m_stopping = false;

    EDSDK::Ref _camera = nullptr;
    std::atomic<bool> _sessionOpen = false;
    std::atomic<bool> _evfRunning = false;
    FrameHandler _frameHandler;
    std::unique_ptr<Platform::SerialQueue> _queue;
    CaptureCompletion _pendingCapture;
    quint64 _captureToken = 0;
    std::optional<QString> _deviceName;

    // Guards _frameHandler, _pendingCapture, _captureToken and _deviceName, which the queue and the
    // caller's thread both reach.
    mutable std::mutex m_lock;
};

// The first camera the SDK lists (the caller owns it), or null. Off the GUI thread a second attempt
// follows half a second after a failed one, giving a camera that is still being attached time to appear.
EDSDK::Ref KXFirstCamera();
// The object-event callback registered with the SDK; always answers 0.
EDSDK::Error KXHandleObjectEvent(std::uint32_t event, EDSDK::Ref object, void* context);
// The picture in the bytes (as stored, no orientation applied), or nothing; sizes are bounded.
std::optional<QImage> KXDecodeJPEG(const void* bytes, qint64 count);
