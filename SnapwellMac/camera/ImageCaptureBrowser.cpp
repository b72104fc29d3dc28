/*
 * Keeps one device wrapper per USB key, created and dropped as the backend signals bodies coming
 * and going, and passes the resulting events to a single handler. Signals arrive through
 * m_context, which exists only between start() and stop() and so doubles as the "is running" flag.
 * Events raised by a wrapper come back through m_self, a shared cell holding a plain pointer to
 * the browser, which the destructor clears.
 */
#include "camera/ImageCaptureBrowser.h"

#include "camera/CameraLog.h"
#include "camera/ICTetheredDevice.h"

#include <QDebug>

#include <algorithm>

namespace Snapwell {

ImageCaptureBrowser::ImageCaptureBrowser(std::shared_ptr<Platform::USBCameraBackend> backend,
                                         std::shared_ptr<TimerQueue> timers, USBCameraDevice::Timings timings)
    : m_backend(std::move(backend)), m_timers(std::move(timers)), m_timings(timings),
      m_self(std::make_shared<ImageCaptureBrowser*>(this)) {}

ImageCaptureBrowser::~ImageCaptureBrowser() {
    *m_self = nullptr;
    // The cell is already cleared here, so events the devices raise while stop() disconnects them
    // no longer reach the handler.
    stop();
}

void ImageCaptureBrowser::start(std::function<void(const TetheredEvent&)> handler) {
    m_handler = std::move(handler);
    // A second start() swaps the handler but keeps the existing connections; connecting again
    // would deliver each signal twice.
    if (m_context) {
        return;
    }
    m_context = std::make_unique<QObject>();
    // Both signals are connected before monitoring starts, so a body announced during
    // startMonitoring() is not missed.
    QObject::connect(m_backend.get(), &Platform::USBCameraBackend::added, m_context.get(),
                     [this](const Platform::USBCameraInfo& info) { deviceAdded(info); });
    QObject::connect(m_backend.get(), &Platform::USBCameraBackend::removed, m_context.get(),
                     [this](const QString& key) { deviceRemoved(key); });
    if (!m_backend->startMonitoring()) {
        logCamera(QStringLiteral("Tether: USB cameras can't be watched: ") + m_backend->statusLine());
    }
    logCamera(QStringLiteral("Tether: browsing for USB cameras (libusb)"));
}

void ImageCaptureBrowser::stop() {
    if (m_context) {
        // Destroying the receiver drops both connections first, so nothing the backend emits while
        // stopping can add or remove a wrapper.
        m_context.reset();
        m_backend->stopMonitoring();
    }
    // The map is emptied before any device is disconnected, so code called back from disconnect()
    // sees no devices and cannot change the list being walked.
    const auto wrappers = std::exchange(m_wrappers, {});
    for (const auto& device : wrappers) {
        device->disconnect();
    }
}

QList<std::shared_ptr<TetheredDevice>> ImageCaptureBrowser::devices() const {
    QList<std::shared_ptr<ICTetheredDevice>> sorted(m_wrappers.begin(), m_wrappers.end());
    // A QHash has no dependable order, so the devices are sorted by the time they were added.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const auto& a, const auto& b) { return a->addedAt() < b->addedAt(); });
    return QList<std::shared_ptr<TetheredDevice>>(sorted.begin(), sorted.end());
}

QStringList ImageCaptureBrowser::diagnostics() const {
    QStringList lines{m_context ? QStringLiteral("Looking for USB camera bodies: yes")
                                : QStringLiteral("Looking for USB camera bodies: not started")};
    if (m_context) {
        const QString status = m_backend->statusLine();
        if (!status.isEmpty()) {
            lines.append(QStringLiteral("USB: ") + status);
        }
    }
    for (const auto& device : devices()) {
        lines.append(device->diagnosticLine());
    }
    for (const QString& description : m_ignored) {
        lines.append(QStringLiteral("Ignored (not a camera): ") + description);
    }
    return lines;
}

void ImageCaptureBrowser::setVendorLiveViewAllowed(std::function<bool()> allowed) {
    m_vendorLiveViewAllowed = std::move(allowed);
}

bool ImageCaptureBrowser::vendorLiveViewAllowed() const {
    return m_vendorLiveViewAllowed && m_vendorLiveViewAllowed();
}

void ImageCaptureBrowser::send(const TetheredEvent& event) const {
    if (m_handler) {
        m_handler(event);
    }
}

void ImageCaptureBrowser::deviceAdded(const Platform::USBCameraInfo& info) {
    if (!info.isCamera) {
        const QString description =
            (info.name.isEmpty() ? QStringLiteral("device") : info.name) + QStringLiteral(" (") +
            (info.transportType.isEmpty() ? QStringLiteral("?") : info.transportType) + QLatin1Char(')');
        // Entries are compared by text, so two unnamed devices without a transport type share the
        // one line "device (?)". The log line and the event still follow for each of them.
        if (!m_ignored.contains(description)) {
            m_ignored.append(description);
        }
        logCamera(QStringLiteral("Tether: ignoring ") + description);
        send(TetheredEvent{TetheredEvent::BrowserChanged{}});
        return;
    }
    // A key announced again keeps its first wrapper, and no second Added event is sent.
    if (m_wrappers.contains(info.key)) {
        return;
    }
    auto camera = std::make_shared<USBCameraDevice>(info, m_backend, m_timings);
    const std::weak_ptr<ImageCaptureBrowser*> self = m_self;
    // The device gets a copy of the function as it is set now. One set later reaches only bodies
    // found after that, so set it before start().
    std::function<bool()> liveViewAllowed = m_vendorLiveViewAllowed;
    if (!liveViewAllowed) {
        liveViewAllowed = [] {
            return false;
        };
    }
    auto device = ICTetheredDevice::make(
        camera, std::move(liveViewAllowed),
        [self](const TetheredEvent& event) {
            // Two cases end here quietly: the cell is gone with the browser, or it still exists
            // but the destructor has already set it to null.
            const auto browser = self.lock();
            if (browser && *browser) {
                (*browser)->send(event);
            }
        },
        m_timers);
    m_wrappers.insert(info.key, device);
    logCamera(QStringLiteral("Tether: found ") + device->name() + QStringLiteral(" (USB ") +
              usbHex4(info.vendorID) + QLatin1Char(':') + usbHex4(info.productID) + QStringLiteral(", ") +
              camera->transportType().value_or(QStringLiteral("?")) + QLatin1Char(')'));
    // Sent after the insert, so a handler that calls devices() already finds the new body.
    send(TetheredEvent{TetheredEvent::Added{device}});
}

void ImageCaptureBrowser::deviceRemoved(const QString& key) {
    // Taken out of the map before the event goes out, so devices() no longer lists the body when
    // the handler hears of it. An unknown key, such as that of an ignored device, ends here.
    const auto device = m_wrappers.take(key);
    if (!device) {
        return;
    }
    logCamera(QStringLiteral("Tether: ") + device->name() + QStringLiteral(" went away"));
    device->invalidate();
    device->camera()->deviceRemoved();
    send(TetheredEvent{TetheredEvent::Removed{device->id()}});
}

} // namespace Snapwell
