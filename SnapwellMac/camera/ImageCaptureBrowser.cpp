#include "camera/ImageCaptureBrowser.h"

#include <QDebug>

namespace Snapwell {

void ImageCaptureBrowser::start(std::function<void(const TetheredEvent&)> handler) {
    m_handler = std::move(handler);
    if (m_running) {
        return;
    }
    m_running = true;
    qInfo().noquote() << QStringLiteral("Tether: USB camera bodies are not supported yet");
}

void ImageCaptureBrowser::stop() {
    m_running = false;
}

QList<std::shared_ptr<TetheredDevice>> ImageCaptureBrowser::devices() const {
    return {};
}

QStringList ImageCaptureBrowser::diagnostics() const {
    return {QStringLiteral("Looking for USB camera bodies: not supported yet")};
}

void ImageCaptureBrowser::setVendorLiveViewAllowed(std::function<bool()> allowed) {
    m_vendorLiveViewAllowed = std::move(allowed);
}

bool ImageCaptureBrowser::vendorLiveViewAllowed() const {
    return m_vendorLiveViewAllowed && m_vendorLiveViewAllowed();
}

} // namespace Snapwell
