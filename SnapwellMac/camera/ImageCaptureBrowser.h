#pragma once

#include "Platform/USBCameraBackend.h"
#include "camera/Tethered.h"
#include "camera/TimerQueue.h"
#include "camera/USBCameraDevice.h"

#include <QHash>
#include <QObject>

#include <functional>
#include <memory>

namespace Snapwell {

class ICTetheredDevice;

// Discovery of camera bodies on USB: one ICTetheredDevice per body that is plugged in, reported to the
// tethered source as it comes and goes. Devices of camera makers without a picture-transfer interface
// (a body in mass-storage mode) are listed as ignored. GUI thread only.
class ImageCaptureBrowser final : public TetheredBrowser {
public:
    explicit ImageCaptureBrowser(
        std::shared_ptr<Platform::USBCameraBackend> backend = Platform::USBCameraBackend::system(),
        std::shared_ptr<TimerQueue> timers = TimerQueue::main(), USBCameraDevice::Timings timings = {});
    ~ImageCaptureBrowser() override;

    void start(std::function<void(const TetheredEvent&)> handler) override;
    void stop() override;
    QList<std::shared_ptr<TetheredDevice>> devices() const override;
    QStringList diagnostics() const override;

    // Whether a body's own live view may be used (the camera manager ties it to "tetherVendorLiveView").
    void setVendorLiveViewAllowed(std::function<bool()> allowed);
    bool vendorLiveViewAllowed() const;

private:
    void deviceAdded(const Platform::USBCameraInfo& info);
    void deviceRemoved(const QString& key);
    void send(const TetheredEvent& event) const;

    std::shared_ptr<Platform::USBCameraBackend> m_backend;
    std::shared_ptr<TimerQueue> m_timers;
    const USBCameraDevice::Timings m_timings;
    std::unique_ptr<QObject> m_context; // receives the backend's signals while discovery runs
    std::function<void(const TetheredEvent&)> m_handler;
    QHash<QString, std::shared_ptr<ICTetheredDevice>> m_wrappers;
    std::function<bool()> m_vendorLiveViewAllowed;
    QStringList m_ignored;
    // Lets the devices' events reach the handler without keeping the browser alive.
    std::shared_ptr<ImageCaptureBrowser*> m_self;
};

} // namespace Snapwell
