#pragma once

#include "Platform/V4L2Backend.h"

#include <memory>
#include <mutex>

namespace Platform {

// The video capture devices of this computer, through libv4l2 (which converts formats we do not
// decode ourselves) and libudev (hot-plug).
class SystemV4L2Backend : public V4L2Backend {
public:
    // The roots are "/dev" and "/sys" except in tests.
    explicit SystemV4L2Backend(QString devRoot = QStringLiteral("/dev"),
                               QString sysRoot = QStringLiteral("/sys"));
    ~SystemV4L2Backend() override;

    QList<V4L2DeviceInfo> devices() override;
    OpenResult open(const V4L2DeviceInfo& device) override;
    bool startMonitoring() override;
    void stopMonitoring() override;

    // What sysfs tells about the USB device behind a video node.
    struct USBFacts {
        std::optional<qint64> vendorID;
        QString manufacturer;
        bool fixedPort = false; // the firmware says the port is built in (a laptop's camera)
    };
    static USBFacts usbFacts(const QString& sysRoot, const QString& nodeName);

    // The name of a udev link ("v4l/by-id", then "v4l/by-path") that points at the node; else the bus
    // position and card name; else the node path.
    static QString stableID(const QString& devRoot, const QString& nodePath, const QString& busInfo,
                            const QString& card);

private:
    struct Monitor;

    QString m_devRoot;
    QString m_sysRoot;
    std::unique_ptr<Monitor> m_monitor;
    qint64 m_monitorUsers = 0;
};

} // namespace Platform
