#pragma once

#include <QByteArray>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QString>

#include <memory>

namespace Platform {

// One USB device as camera discovery sees it.
struct USBCameraInfo {
    QString key; // the bus position ("1-4.2"); unique while the device stays plugged in
    quint16 vendorID = 0;
    quint16 productID = 0;
    QString name;         // the device's product string; empty when it gives none or cannot be read
    QString manufacturer; // likewise
    QString transportType = QStringLiteral("USB");
    // It has a picture-transfer interface: still-image class, or a vendor-class interface with the same
    // three endpoints on a body from a camera maker.
    bool isCamera = false;

    friend bool operator==(const USBCameraInfo&, const USBCameraInfo&) = default;
};

// The claimed picture-transfer interface of one body: its bulk pipes, its interrupt pipe and the class
// requests of picture transfer over USB. Calls block for at most their timeout. The bulk calls are made
// from one thread, the interrupt call from another; `close` may come from any thread.
class PTPUSBTransport {
public:
    enum class Status {
        ok,
        timeout, // nothing (or not everything) arrived in time
        stall,   // the endpoint is halted until its halt is cleared
        gone,    // the device was unplugged or the transport closed
        failed,  // any other USB error
    };
    enum class Endpoint { bulkIn, bulkOut, interrupt };

    virtual ~PTPUSBTransport() = default;

    // Bytes that make one bulk-out transfer; an empty array is a zero-length packet.
    virtual Status bulkOut(const QByteArray& bytes, int timeoutMs) = 0;
    // One bulk-in transfer of at most `maxLength` bytes (it ends early at a short packet), into `into`.
    virtual Status bulkIn(QByteArray& into, qsizetype maxLength, int timeoutMs) = 0;
    // One interrupt transfer (an event container) of at most `maxLength` bytes.
    virtual Status interruptIn(QByteArray& into, qsizetype maxLength, int timeoutMs) = 0;
    virtual Status clearHalt(Endpoint endpoint) = 0;
    // The class requests: Device Reset puts the device's pipes back to idle; Get Device Status reports
    // its state (a code and the endpoints it halted).
    virtual Status deviceReset() = 0;
    virtual Status deviceStatus(QByteArray& into) = 0;
    // Resets the USB port: the device comes back as if replugged, without a session.
    virtual Status resetPort() = 0;
    virtual qsizetype maxPacketSize() const = 0;
    // Releases the interface; every call after it (or waiting in it) ends with `gone`.
    virtual void close() = 0;
};

// Discovery, hot-plug and opening of USB camera bodies. Lives on the GUI thread; `open` may run on any.
class USBCameraBackend : public QObject {
    Q_OBJECT
public:
    struct OpenResult {
        std::unique_ptr<PTPUSBTransport> transport; // set on success
        QString errorText;                          // a short reason otherwise
        bool heldByAnotherProgram = false;          // the interface is claimed by someone else
    };

    ~USBCameraBackend() override = default;

    // The devices present now: bodies with a picture-transfer interface, and devices of camera makers
    // that have none (a body in mass-storage mode), which discovery reports as not being cameras.
    virtual QList<USBCameraInfo> devices() = 0;
    // Opens the device and claims its picture-transfer interface.
    virtual OpenResult open(const USBCameraInfo& device) = 0;
    // Starts watching: every device present is reported by `added` (after this call returns), then each
    // arrival and removal. False when the system has no USB access at all; the diagnostics say why.
    virtual bool startMonitoring() = 0;
    virtual void stopMonitoring() = 0;
    // One line about the USB access itself, for the diagnostics.
    virtual QString statusLine() const = 0;

    // The system's USB devices through libusb (one backend per process).
    static std::shared_ptr<USBCameraBackend> system();

signals:
    void added(const Platform::USBCameraInfo& device);
    void removed(const QString& key);
};

} // namespace Platform

Q_DECLARE_METATYPE(Platform::USBCameraInfo)
