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
#include <mutex>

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

private:
    struct PendingCapture;

    // Run on the session thread.
    bool configure();
    bool swapInput(const std::optional<QString>& excluding = std::nullopt);
    void dropInput();
    void applyRotation();
    void startRunning();
    void stopRunning();
    void commitConfiguration();
    void reconfigureForDevices(const std::optional<QString>& excluding = std::nullopt);
    void handleFrame(qint64 generation);
    void handleStreamFailure(qint64 generation, const QString& errorText);
    void requestPhoto(const std::shared_ptr<PendingCapture>& pending);
    void photoTimedOut(qint64 requestID);
    void noteOpenResult(int error);
    QList<Platform::V4L2DeviceInfo> discover() const;

    // Run on the GUI thread.
    void startWatching();
    void stopWatching();
    void postDeviceChange(const std::optional<QString>& name);
    void postDevicesChanged();
    std::shared_ptr<PendingCapture> takePendingCapture();

    const bool m_previewMirrored = true;
    CameraPreferences m_preferences;
    std::shared_ptr<Platform::V4L2Backend> m_backend;
    std::unique_ptr<Platform::SerialQueue> m_queue;
    // Live frames on their way to the GUI thread.
    FrameRelay m_frames;

    // Session thread only.
    std::unique_ptr<Platform::V4L2Stream> m_input;
    std::optional<Platform::V4L2DeviceInfo> m_inputDevice;
    qint64 m_inputGeneration = 0;
    bool m_running = false;
    std::optional<QString> m_explicitID;
    qint64 m_nextRequestID = 0;

    // GUI thread only.
    bool m_watching = false;
    QMetaObject::Connection m_devicesConnection;
    QMetaObject::Connection m_orientationConnection;

    // Shared between the threads, under m_photoLock.
    mutable std::mutex m_photoLock;
    std::optional<QString> m_deviceName;
    std::optional<QString> m_switchFailure;
    std::optional<QImage> m_latestFrame;
    bool m_flipFramesInSoftware = false;
    bool m_flipPhotosInSoftware = false;
    std::shared_ptr<PendingCapture> m_photoContinuation;
    std::optional<qint64> m_photoRequestID;
    qint64 m_cancelCount = 0;
    Authorization m_authorization = Authorization::notDetermined;
    std::chrono::milliseconds m_stillTimeout;
};

} // namespace Snapwell
