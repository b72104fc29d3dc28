#pragma once

#include "camera/CameraChoice.h"
#include "camera/CameraPreferences.h"
#include "camera/CameraSource.h"
#include "camera/Tethered.h"
#include "camera/TimerQueue.h"
#include "camera/VideoDeviceInfo.h"

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>
#include <variant>

namespace Snapwell {

// The camera source for a camera body on USB: stills from the body's shutter, the preview from a video
// device, from the body's own live view, or from a "camera ready" card. With no usable body (and a
// choice that allows it) the video device takes the stills too.
//
// Lives on the GUI thread and must be owned by a std::shared_ptr: the device layer's callbacks hold it
// weakly and a capture keeps it alive until it returns.
class TetheredCameraSource final : public CameraSource,
                                   public CameraDeviceReporting,
                                   public CameraStatusReporting,
                                   public std::enable_shared_from_this<TetheredCameraSource> {
    Q_OBJECT
public:
    // The video devices connected now (the webcam source's device list in the booth).
    using VideoDeviceList = std::function<QList<VideoDeviceInfo>()>;

    TetheredCameraSource(std::shared_ptr<TetheredBrowser> browser, std::shared_ptr<VideoCameraSource> video,
                         CameraPreferences preferences, VideoDeviceList videoDevices,
                         std::shared_ptr<TimerQueue> timers = TimerQueue::main());
    ~TetheredCameraSource() override;

    TetheredCameraSource(const TetheredCameraSource&) = delete;
    TetheredCameraSource& operator=(const TetheredCameraSource&) = delete;

    // Seconds from a shot's start to its finished download.
    const double captureTimeout = 25;
    // Seconds to wait for a JPEG partner once another file of the shot arrived.
    const double rawPartnerGrace = 1.5;
    // Longest wait of the first ready report for a body that is still connecting.
    const double connectGrace = 8;
    // Repeat period of the "camera ready" card.
    const double placeholderInterval = 1;

    // CameraSource
    void start() override;
    void stop() override;
    QCoro::Task<CaptureResult> capture(double aspectRatio, std::optional<QString> to) override;
    bool previewMirrored() const override;
    std::optional<QString> deviceName() const override;
    bool accessDenied() const override;
    void cancelCapture() override;

    // CameraStatusReporting
    void reselect() override;

    // The lines of the camera settings' diagnostics box.
    static QStringList diagnostics(const CameraChoice& choice, const TetheredBrowser& browser,
                                   const QList<VideoDeviceInfo>& devices, const VideoCameraSource& video,
                                   const std::optional<QString>& lastError);

private:
    struct ShotError {
        QString message;
    };
    struct Downloaded {
        QByteArray data;
        TetheredFileKind kind = TetheredFileKind::other;
        std::optional<int> orientation;
        QList<std::shared_ptr<TetheredFile>> files;
        QString deviceID;
    };
    using Outcome = std::variant<Downloaded, ShotError>;

    struct Shot {
        QUuid token;
        QString deviceID;
        QString deviceName; // for the log when the body sends nothing
        QList<std::shared_ptr<TetheredFile>> files;
        bool downloading = false;
        std::unique_ptr<TimerQueue::Handle> graceTimer;
        std::unique_ptr<TimerQueue::Handle> timeout;
        std::function<void(Outcome)> finish;
    };

    struct ShutterOnBody {};
    struct VideoStill {};
    struct Unavailable {
        QString sentence;
    };
    using Route = std::variant<ShutterOnBody, VideoStill, Unavailable>;

    void handle(const TetheredEvent& event);
    void refresh(bool force);
    void reportReadyIfSettled();
    void finishReady(bool force);
    void updatePlaceholder();
    void startLiveViewIfWanted();
    Route route() const;
    void beginShot(std::function<void(Outcome)> finish);
    void pickFile(const std::shared_ptr<Shot>& shot);
    void download(const std::shared_ptr<TetheredFile>& file, const std::shared_ptr<Shot>& shot);
    void end(const std::shared_ptr<Shot>& shot, Outcome outcome);
    CameraStatus makeStatus(const CameraChoice& choice, const QList<TetheredCameraInfo>& infos,
                            const QList<VideoDeviceInfo>& devices) const;

    QCoro::Task<CaptureResult> captureVideoStill(double aspectRatio, std::optional<QString> to);
    QCoro::Task<CaptureResult> captureOnBody(double aspectRatio, std::optional<QString> to);
    // The video device takes the stills for this choice when no body does.
    bool videoTakesStillsWithoutBody(const CameraChoice& choice) const;
    void stopActiveLiveView();

    std::shared_ptr<TetheredBrowser> m_browser;
    std::shared_ptr<VideoCameraSource> m_video;
    CameraPreferences m_prefs;
    VideoDeviceList m_videoDevices;
    std::shared_ptr<TimerQueue> m_timers;

    bool m_started = false;
    // A start waits for its `startFinished`.
    bool m_readyPending = false;
    std::unique_ptr<TimerQueue::Handle> m_readyDeadline;
    std::optional<QString> m_videoName;
    bool m_videoStarted = false;
    std::shared_ptr<TetheredDevice> m_active;
    bool m_liveViewRunning = false;
    std::optional<QString> m_liveViewNote;
    std::unique_ptr<TimerQueue::Handle> m_placeholderTimer;
    std::shared_ptr<Shot> m_shot;
    bool m_reportedOnce = false;
    std::optional<QString> m_reportedName;
    std::optional<CameraStatus> m_lastStatus;
    // The last capture's reason, for the diagnostics.
    std::optional<QString> m_lastCaptureError;
    qint64 m_liveViewFailures = 0;
};

} // namespace Snapwell
