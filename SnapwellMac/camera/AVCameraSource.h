#pragma once

#include "camera/CameraPreferences.h"
#include "camera/CameraSource.h"
#include "camera/FrameRelay.h"

#include "Platform/SerialQueue.h"
#include "Platform/V4L2Backend.h"

#include <QMetaObject>
#include <QObject>

#include <chrono>
#include <memory>

namespace Snapwell {

// The camera source for webcams and HDMI capture cards. Devices are opened, switched, turned and read
// on one worker thread, "camera.session"; every signal comes on the GUI thread. A still is the next
// full-size frame of the running stream, with the latest live frame standing in when none comes.
class AVCameraSource final : public VideoCameraSource {
    Q_OBJECT
public:
    // What the system let us do with the camera, learnt from opening it.
    enum class Authorization { notDetermined, restricted, denied, authorized };

    explicit AVCameraSource(CameraPreferences preferences,
                            std::shared_ptr<Platform::V4L2Backend> backend = Platform::V4L2Backend::system(),
                            QObject* parent = nullptr);
    ~AVCameraSource() override;

    void start() override;
    void stop() override;
    QCoro::Task<CaptureResult> capture(double aspectRatio, std::optional<QString> to) override;
    bool previewMirrored() const override { return m_previewMirrored; }
    std::optional<QString> deviceName() const override;
    bool accessDenied() const override;
    void cancelCapture() override;

    void select(const std::optional<QString>& deviceID) override;
    QStringList diagnostics() const override;

    // The connected video devices, in discovery order: external ones first.
    static QList<VideoDeviceInfo> videoDevices();
    static QList<VideoDeviceInfo> videoDevices(Platform::V4L2Backend& backend);
    static VideoDeviceInfo describe(const Platform::V4L2DeviceInfo& device);
    // The explicit device when connected, else the first external one, else the system's default.
    static std::optional<Platform::V4L2DeviceInfo>
    preferredDevice(const QList<Platform::V4L2DeviceInfo>& discovered,
                    const std::optional<QString>& explicitID,
                    const std::optional<QString>& excluding = std::nullopt);

    // How long a still waits for its frame before the latest live frame stands in.
    void setStillTimeout(std::chrono::milliseconds timeout);
    // How long the end of this source waits for the session thread to close the device. A device call
    // that hangs longer (a broken driver) is left to end on its own; it touches nothing of this source.
    void setCloseWait(std::chrono::milliseconds wait);

private:
    struct PendingCapture;
    class Session;

    // Run on the GUI thread.
    void startWatching();
    void stopWatching();
    std::shared_ptr<PendingCapture> takePendingCapture();

    const bool m_previewMirrored = true;
    std::shared_ptr<Platform::V4L2Backend> m_backend;
    // Live frames on their way to the GUI thread.
    FrameRelay m_frames;
    // What the session thread works on, shared with every job queued there, so that a job still running
    // when this source goes keeps what it uses.
    std::shared_ptr<Session> m_session;
    // Held weakly by the session, which queues its own time-outs.
    std::shared_ptr<Platform::SerialQueue> m_queue;
    std::chrono::milliseconds m_closeWait;

    // GUI thread only.
    bool m_watching = false;
    QMetaObject::Connection m_devicesConnection;
    QMetaObject::Connection m_orientationConnection;
};

} // namespace Snapwell
