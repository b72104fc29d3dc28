#pragma once

#include "Platform/USBCameraBackend.h"
#include "camera/ptp/PTP.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace Platform {
class SerialQueue;
}

namespace Snapwell {

class PTPUSBConnection;
class USBCameraDevice;

struct USBCameraTimings {
    // Bodies answer Device_Busy while they write a picture or focus; requests of the layer itself are
    // repeated this often, this far apart.
    int busyRetries = 8;
    std::chrono::milliseconds busyDelay{250};
    // How long the event reader waits per read before it looks whether it should stop.
    int eventPollMs = 200;
};

// A file or folder on a body's card, as the USB camera layer reports it.
class USBCameraFile {
public:
    USBCameraFile(std::weak_ptr<USBCameraDevice> device, quint32 handle, PTP::ObjectInfo info);

    const quint32 handle;
    const PTP::ObjectInfo info;

    QString name() const { return info.name; }
    qint64 fileSize() const { return info.size; }
    bool isFolder() const { return info.formatCode == PTP::Code::association; }
    // Picture transfer has no type identifiers and no orientation of its own: always upright.
    std::optional<QString> uti() const { return std::nullopt; }
    int orientation() const { return 1; }
    bool isRaw() const;
    std::weak_ptr<USBCameraDevice> device() const { return m_device; }

    // Reads `length` bytes from `offset`; the completion runs on the body's USB thread.
    void requestReadData(quint64 offset, quint64 length,
                         std::function<void(std::optional<QByteArray>, std::optional<QString>)> completion);

private:
    std::weak_ptr<USBCameraDevice> m_device;
};

// One camera body on USB, over libusb or a scripted stand-in: its session, the picture-transfer
// pass-through, shutter release, files and events. Requests are queued to the body's own USB thread and
// run one at a time; every completion and delegate call comes back on the GUI thread, except file reads,
// which complete on the USB thread.
class USBCameraDevice : public std::enable_shared_from_this<USBCameraDevice> {
public:
    // Capability names as the layer reports them.
    static const QString canAcceptPTPCommands;
    static const QString canTakePicture;
    static const QString canDeleteOneFile;

    using Timings = USBCameraTimings;

    struct OpenError {
        QString description;
        bool heldByAnotherProgram = false;
    };

    // What the body reports; every member may be left empty.
    struct Delegate {
        std::function<void(const std::optional<QString>& error)> sessionClosed;
        std::function<void(const QString& error)> encounteredError;
        std::function<void()> readyWithCatalogue;
        std::function<void()> capabilitiesChanged;
        std::function<void(const QList<std::shared_ptr<USBCameraFile>>& items)> itemsAdded;
        std::function<void(const QByteArray& eventContainer)> ptpEvent;
    };

    using PTPCompletion = std::function<void(const QByteArray& first, const QByteArray& second,
                                             const std::optional<QString>& error)>;

    USBCameraDevice(Platform::USBCameraInfo info, std::shared_ptr<Platform::USBCameraBackend> backend,
                    Timings timings = {});
    ~USBCameraDevice();
    USBCameraDevice(const USBCameraDevice&) = delete;
    USBCameraDevice& operator=(const USBCameraDevice&) = delete;

    const Platform::USBCameraInfo& info() const { return m_info; }
    quint16 usbVendorID() const { return m_info.vendorID; }
    quint16 usbProductID() const { return m_info.productID; }
    std::optional<QString> name() const;
    std::optional<QString> transportType() const;

    void setDelegate(Delegate delegate) { m_delegate = std::move(delegate); }
    void clearDelegate() { m_delegate = {}; }

    void requestOpenSession(std::function<void(const std::optional<OpenError>&)> completion);
    void requestCloseSession(std::function<void(const std::optional<QString>&)> completion = {});
    bool hasOpenSession() const { return m_sessionOpen; }
    QStringList capabilities() const;

    // A complete command container (its transaction id is replaced) and optional data-out bytes. The
    // completion gets the data container and the response container, and an error for USB failures.
    void requestSendPTPCommand(const QByteArray& command, const std::optional<QByteArray>& dataOut,
                               PTPCompletion completion);
    // InitiateCapture; the picture arrives as an added item, a refusal as an error.
    void requestTakePicture();
    // DeleteObject for each file; `deleteFailed` gets the number that failed (only when some did).
    void requestDeleteFiles(const QList<std::shared_ptr<USBCameraFile>>& files,
                            std::function<void(int failed)> deleteFailed, std::function<void()> completion);

    // The body was unplugged: nothing more is sent and no delegate call follows.
    void deviceRemoved();

    // Used by USBCameraFile.
    void readData(quint32 handle, quint64 offset, quint64 length,
                  std::function<void(std::optional<QByteArray>, std::optional<QString>)> completion);

private:
    struct Shared;

    void startEventReader();
    void stopEventReader();
    void sessionLost(const std::optional<QString>& error);
    void handleEvent(const QByteArray& container);
    void fetchAddedObject(quint32 handle);
    void updateCapabilities(const std::optional<PTP::DeviceInfo>& info);
    void afterTransaction(const std::shared_ptr<PTPUSBConnection>& connection);
    // Runs work on the GUI thread if this device still exists then.
    void toMain(std::function<void(USBCameraDevice&)> work);

    const Platform::USBCameraInfo m_info;
    const std::shared_ptr<Platform::USBCameraBackend> m_backend;
    const Timings m_timings;
    Delegate m_delegate;
    std::unique_ptr<Platform::SerialQueue> m_queue;
    std::unique_ptr<Platform::SerialQueue> m_events;
    std::shared_ptr<PTPUSBConnection> m_connection;
    std::shared_ptr<Shared> m_shared;
    bool m_sessionOpen = false;
    bool m_opening = false;
    bool m_closing = false; // a CloseSession was queued
    bool m_gone = false;
    QStringList m_capabilities;
    std::optional<PTP::DeviceInfo> m_deviceInfo;
};

} // namespace Snapwell
