#pragma once

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>

namespace Platform {

// One video capture node as found on the system (a webcam, a capture card).
struct V4L2DeviceInfo {
    QString id;       // stable across re-plugging and renumbering (udev link name or bus position)
    QString path;     // the device node, "/dev/videoN"
    qint64 node = -1; // N of "/dev/videoN"; the lowest is the system's default camera
    QString name;     // the driver's card name
    QString busInfo;
    std::optional<qint64> usbVendorID; // present for USB devices
    QString manufacturer;              // from USB descriptors when known
    bool isExternal = false;           // plugged in by the operator (USB, not a fixed port)

    friend bool operator==(const V4L2DeviceInfo&, const V4L2DeviceInfo&) = default;
};

// One raw frame as the device delivered it.
struct V4L2Frame {
    quint32 pixelFormat = 0; // V4L2 fourcc
    qint64 width = 0;
    qint64 height = 0;
    qint64 bytesPerLine = 0; // 0 for compressed formats
    QByteArray data;

    // The frame as an opaque Format_ARGB32_Premultiplied image: MJPEG/JPEG, YUYV, RGB24 and BGR24 are
    // understood. Nothing for other formats, inconsistent sizes or data that does not decode.
    std::optional<QImage> toImage() const;

    // A frame of another format than the ones above cannot be shown.
    static bool isSupportedFormat(quint32 pixelFormat);
};

// An opened device. Lives on the thread that opened it; its signals come from that thread.
class V4L2Stream : public QObject {
    Q_OBJECT
public:
    ~V4L2Stream() override = default;

    // Starts delivering frames; nothing on success, else the error number.
    virtual std::optional<int> start() = 0;
    virtual void stop() = 0;
    virtual bool isStreaming() const = 0;

    // The newest frame not yet taken; frames that arrived before it are dropped.
    virtual std::optional<V4L2Frame> takeFrame() = 0;

    // The device can turn its picture by 180° itself (both flip controls).
    virtual bool supportsRotation180() const = 0;
    virtual bool setRotation180(bool on) = 0;

signals:
    // At least one frame can be taken.
    void frameReady();
    // The device stopped working (unplugged, I/O error); the stream delivers nothing more.
    void failed(int error, const QString& errorText);
};

// Discovery, opening and hot-plug of video capture devices.
class V4L2Backend : public QObject {
    Q_OBJECT
public:
    struct OpenResult {
        std::unique_ptr<V4L2Stream> stream; // set on success
        int error = 0;                      // the error number otherwise
        QString errorText;
    };

    ~V4L2Backend() override = default;

    // The capture devices now present, in node order. Safe on any thread.
    virtual QList<V4L2DeviceInfo> devices() = 0;
    // Opens a device and sets it to its best format up to full HD. Safe on any thread; the stream
    // belongs to the calling thread.
    virtual OpenResult open(const V4L2DeviceInfo& device) = 0;

    // Hot-plug watching; `devicesChanged` comes on the thread that started it, which also stops it.
    // False when the system cannot report plugging. Calls are counted: the last stop ends watching.
    virtual bool startMonitoring() = 0;
    virtual void stopMonitoring() = 0;

    // The system's devices (one backend per process).
    static std::shared_ptr<V4L2Backend> system();

signals:
    // A capture device was plugged in or removed.
    void devicesChanged();
};

} // namespace Platform
