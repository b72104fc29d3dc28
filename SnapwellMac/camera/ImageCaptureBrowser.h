#pragma once

#include "camera/Tethered.h"

#include <functional>

namespace Snapwell {

// Discovery of camera bodies on USB. Bodies over USB are not supported yet: the browser finds none and
// says so in its diagnostics, so the tethered source runs with its video camera alone.
class ImageCaptureBrowser final : public TetheredBrowser {
public:
    ImageCaptureBrowser() = default;

    void start(std::function<void(const TetheredEvent&)> handler) override;
    void stop() override;
    QList<std::shared_ptr<TetheredDevice>> devices() const override;
    QStringList diagnostics() const override;

    // Whether a body's own live view may be used (the camera manager ties it to "tetherVendorLiveView").
    void setVendorLiveViewAllowed(std::function<bool()> allowed);
    bool vendorLiveViewAllowed() const;

private:
    std::function<void(const TetheredEvent&)> m_handler;
    std::function<bool()> m_vendorLiveViewAllowed;
    bool m_running = false;
};

} // namespace Snapwell
