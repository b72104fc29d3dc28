#pragma once

// The interfaces between the tethered camera source, the USB device layer and vendor live view.

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <variant>

namespace Snapwell {

// Connection state of a camera body on USB.
struct TetheredDeviceState {
    struct Failed {
        QString sentence; // shown to the operator as the status note
        friend bool operator==(const Failed&, const Failed&) = default;
    };
    struct Idle {
        friend bool operator==(const Idle&, const Idle&) = default;
    };
    struct Connecting {
        friend bool operator==(const Connecting&, const Connecting&) = default;
    };
    struct Ready {
        friend bool operator==(const Ready&, const Ready&) = default;
    };
    struct FileTransferOnly {
        friend bool operator==(const FileTransferOnly&, const FileTransferOnly&) = default;
    };

    std::variant<Failed, Idle, Connecting, Ready, FileTransferOnly> value = Idle{};

    static TetheredDeviceState failed(QString sentence) { return {Failed{std::move(sentence)}}; }
    static TetheredDeviceState idle() { return {Idle{}}; }
    static TetheredDeviceState connecting() { return {Connecting{}}; }
    static TetheredDeviceState ready() { return {Ready{}}; }
    static TetheredDeviceState fileTransferOnly() { return {FileTransferOnly{}}; }

    template <class Case>
    bool is() const {
        return std::holds_alternative<Case>(value);
    }
    friend bool operator==(const TetheredDeviceState&, const TetheredDeviceState&) = default;
};

// One USB body as the camera status lists it.
struct TetheredCameraInfo {
    QString id;
    QString name;
    TetheredDeviceState state;
    qint64 vendorID = 0;
    friend bool operator==(const TetheredCameraInfo&, const TetheredCameraInfo&) = default;
};

// In order of preference for the file of a shot.
enum class TetheredFileKind { jpeg, heif, raw, other };

struct TetheredFileKinds {
    // Lower-case extensions that count as RAW.
    static const QSet<QString>& rawExtensions();
    static TetheredFileKind from(const QString& name, const std::optional<QString>& uti = std::nullopt);
};

// One file on a body's card.
class TetheredFile {
public:
    virtual ~TetheredFile() = default;
    virtual QString name() const = 0;
    virtual TetheredFileKind kind() const = 0;
    virtual std::optional<int> orientation() const = 0; // EXIF 1…8 when the body reports one
    // Reads the whole file; the completion may run on any thread: (bytes or nothing, error text).
    virtual void read(std::function<void(std::optional<QByteArray>, std::optional<QString>)> completion) = 0;
};

// A body's own live view over USB.
class TetheredLiveView {
public:
    virtual ~TetheredLiveView() = default;
    // `onStop` gets a short lower-case reason without a full stop when live view ends on its own.
    virtual void start(std::function<void(const QImage&)> onFrame,
                       std::function<void(const QString&)> onStop) = 0;
    virtual void stop(std::function<void()> completion) = 0;
    virtual bool isRunning() const = 0;
};

// One camera body on USB. Identity matters: the source compares bodies by pointer.
class TetheredDevice {
public:
    virtual ~TetheredDevice() = default;
    virtual QString id() const = 0;
    virtual QString name() const = 0;
    virtual TetheredDeviceState state() const = 0;
    virtual qint64 vendorID() const = 0;
    virtual std::shared_ptr<TetheredLiveView> liveView() const = 0;
    virtual QString diagnosticLine() const = 0;
    virtual void connect() = 0;
    virtual void disconnect() = 0;
    // Releases the shutter; the completion gets nothing when accepted, else a sentence. The picture
    // itself arrives later as `filesAdded`.
    virtual void takePicture(std::function<void(std::optional<QString>)> completion) = 0;
    virtual void deleteFiles(const QList<std::shared_ptr<TetheredFile>>& files) = 0;
};

// What the device layer reports to the browser's handler (on the main thread).
struct TetheredEvent {
    struct Added {
        std::shared_ptr<TetheredDevice> device;
    };
    struct Changed {
        std::shared_ptr<TetheredDevice> device;
    };
    struct Removed {
        QString id;
    };
    struct FilesAdded {
        QString deviceID;
        QList<std::shared_ptr<TetheredFile>> files;
    };
    struct BrowserChanged {};

    std::variant<Added, Changed, Removed, FilesAdded, BrowserChanged> value;
};

// Discovery of USB bodies.
class TetheredBrowser {
public:
    virtual ~TetheredBrowser() = default;
    virtual void start(std::function<void(const TetheredEvent&)> handler) = 0;
    virtual void stop() = 0;
    // Known bodies, oldest first; read afresh on every evaluation.
    virtual QList<std::shared_ptr<TetheredDevice>> devices() const = 0;
    virtual QStringList diagnostics() const = 0;
};

} // namespace Snapwell
