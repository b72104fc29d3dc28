#pragma once

#include "camera/Tethered.h"
#include "camera/TimerQueue.h"
#include "camera/USBCameraDevice.h"
#include "camera/ptp/PTP.h"

#include <QSet>

#include <functional>
#include <memory>
#include <optional>

namespace Snapwell {

class CanonEOSCapture;
class FujifilmCapture;

// One camera body on USB for the tethered source: opens and keeps its session (with retries and a
// readiness watchdog), decides whether it can take pictures or only transfer files, releases the
// shutter, reports new files, deletes files and passes picture-transfer commands through. GUI thread only.
class ICTetheredDevice final : public TetheredDevice, public std::enable_shared_from_this<ICTetheredDevice> {
public:
    using Emit = std::function<void(const TetheredEvent&)>;

    // Seconds after a session opened at which the body is decided even if it never reported ready.
    static constexpr double readyWatchdogSeconds = 45;
    // Seconds before each further attempt after a failed open or a lost connection.
    static constexpr double retryDelays[] = {2, 5, 10, 20};

    static std::shared_ptr<ICTetheredDevice> make(std::shared_ptr<USBCameraDevice> camera,
                                                  std::function<bool()> liveViewAllowed, Emit emitter,
                                                  std::shared_ptr<TimerQueue> timers = TimerQueue::main());
    ~ICTetheredDevice() override;

    // TetheredDevice
    QString id() const override { return m_id; }
    QString name() const override;
    TetheredDeviceState state() const override { return m_state; }
    qint64 vendorID() const override { return m_camera->usbVendorID(); }
    std::shared_ptr<TetheredLiveView> liveView() const override { return m_liveView; }
    QString diagnosticLine() const override;
    void connect() override;
    void disconnect() override;
    void takePicture(std::function<void(std::optional<QString>)> completion) override;
    void deleteFiles(const QList<std::shared_ptr<TetheredFile>>& files) override;

    // The body was unplugged: the object is dead from now on.
    void invalidate();

    const std::shared_ptr<USBCameraDevice>& camera() const { return m_camera; }
    qint64 addedAt() const { return m_addedAt; }
    const std::optional<PTP::DeviceInfo>& deviceInfo() const { return m_deviceInfo; }
    const std::optional<QString>& evaluation() const { return m_evaluation; }
    const std::shared_ptr<CanonEOSCapture>& canon() const { return m_canon; }
    const std::shared_ptr<FujifilmCapture>& fuji() const { return m_fuji; }
    bool isGone() const { return m_gone; }

    // Every picture-transfer exchange: the answer's payload, response code and error come back on the
    // GUI thread. A body without a session refuses at once.
    static void sendPTP(const std::shared_ptr<USBCameraDevice>& camera, quint16 operation,
                        const QList<quint32>& params, const std::optional<QByteArray>& dataOut,
                        PTP::SendCompletion completion);
    // The payload and response code of an answer whose two buffers (data phase and response container)
    // may come in either order.
    static std::pair<QByteArray, std::optional<quint16>> splitAnswer(const QByteArray& first,
                                                                     const QByteArray& second);
    // The send function for vendor remote-capture objects: keeps the camera itself.
    PTP::SendFunction vendorSend();
    // The send function for a vendor live view: needs this device object.
    PTP::SendFunction liveViewSend();

private:
    ICTetheredDevice(std::shared_ptr<USBCameraDevice> camera, std::function<bool()> liveViewAllowed,
                     Emit emitter, std::shared_ptr<TimerQueue> timers);
    void attach();

    void setState(TetheredDeviceState state);
    void openSession();
    void sessionOpened(const std::optional<USBCameraDevice::OpenError>& error);
    void scheduleRetry();
    void evaluate();
    void decide(const QSet<QString>& capabilities);
    void setUpVendorCapture();
    void setUpLiveView();
    void dropVendorCapture();
    void dropLiveView();
    void stopLiveView();
    void sessionClosed(const std::optional<QString>& error);
    void itemsAdded(const QList<std::shared_ptr<USBCameraFile>>& items);
    void ptpEvent(const QByteArray& container);
    void closeUnlessWantedAgain();

    const std::shared_ptr<USBCameraDevice> m_camera;
    const qint64 m_addedAt;
    const Emit m_emit;
    const std::function<bool()> m_liveViewAllowed;
    const std::shared_ptr<TimerQueue> m_timers;
    const QString m_id;
    TetheredDeviceState m_state = TetheredDeviceState::idle();
    std::optional<PTP::DeviceInfo> m_deviceInfo;
    std::shared_ptr<TetheredLiveView> m_liveView;
    std::shared_ptr<CanonEOSCapture> m_canon;
    std::shared_ptr<FujifilmCapture> m_fuji;
    bool m_wanted = false;
    bool m_opening = false;
    int m_retries = 0;
    std::unique_ptr<TimerQueue::Handle> m_readyWatchdog;
    std::unique_ptr<TimerQueue::Handle> m_retryTimer;
    bool m_gone = false;
    std::optional<QString> m_evaluation;
};

} // namespace Snapwell
