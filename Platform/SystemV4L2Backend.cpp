/*
 * Finds video capture devices, opens them and delivers their frames through memory-mapped buffers.
 * devices() lists usable nodes; open() wraps a descriptor in a stream whose prepare() must succeed
 * before start() queues the buffers and turns streaming on. From then on a socket notifier calls
 * drain(), which copies the newest frame aside and emits frameReady() for the receiver to fetch it
 * with takeFrame(). Monitoring runs apart from this: its counted users share one udev listener
 * that emits devicesChanged().
 */
#include "Platform/SystemV4L2Backend.h"

#include <QCollator>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <libudev.h>
#include <libv4l2.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace Platform {

namespace {
// The session's high-quality preset: full HD keeps decoding every preview frame within a frame's time.
constexpr qint64 kPreferredMaxPixels = 1920 * 1080;
// Larger than any capture card's frame (8K); a device claiming more is misbehaving.
constexpr qint64 kMaxSide = 8192;
// Enough buffers for the driver to keep filling while we convert one.
constexpr quint32 kBufferCount = 4;
// Sysfs attributes are short lines; anything longer is not what we expect.
constexpr qint64 kMaxAttributeSize = 256;
// The USB device directory lies a few levels above the video node's interface directory.
constexpr int kMaxSysfsLevels = 4;
// Guards against a driver that enumerates endlessly.
constexpr quint32 kMaxEnumerations = 256;

// A signal may interrupt the call, which is then repeated; other errors stay in errno for the
// caller. Going through libv4l2 is what makes the converted RGB format available.
int xioctl(int fd, unsigned long request, void* argument) {
    int result = 0;
    do {
        result = v4l2_ioctl(fd, request, argument);
    } while (result == -1 && errno == EINTR);
    return result;
}

// Driver strings sit in fixed arrays and may fill them without a closing zero: for the 32 bytes of
// card, strnlen() stops at 32 at the latest.
QString fixedText(const __u8* bytes, std::size_t capacity) {
    const auto* text = reinterpret_cast<const char*>(bytes);
    return QString::fromUtf8(text, static_cast<qsizetype>(strnlen(text, capacity))).trimmed();
}

QString readAttribute(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return QString::fromUtf8(file.read(kMaxAttributeSize)).trimmed();
}

// Node number of "videoN", or -1.
qint64 nodeNumber(const QString& name) {
    bool ok = false;
    const qint64 number = name.mid(5).toLongLong(&ok);
    return ok && name.startsWith(QLatin1String("video")) ? number : -1;
}

QString errorText(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

struct Mapping {
    void* start = MAP_FAILED;
    std::size_t length = 0;
};

// Owns the descriptor and the mappings. prepare() runs once after construction; start() and stop()
// can then alternate, since the buffers stay mapped in between. Frames arrive through the event
// loop of the thread that called start().
class SystemV4L2Stream : public V4L2Stream {
public:
    explicit SystemV4L2Stream(int fd) : m_fd(fd) {}

    ~SystemV4L2Stream() override {
        stop();
        for (const Mapping& mapping : m_buffers) {
            if (mapping.start != MAP_FAILED) {
                v4l2_munmap(mapping.start, mapping.length);
            }
        }
        v4l2_close(m_fd);
    }

    // Chooses the format and size and maps the buffers; the error number on failure.
    int prepare() {
        // The format is settled first, because the driver sizes its buffers by it.
        if (const int error = negotiateFormat()) {
            return error;
        }
        v4l2_requestbuffers request{};
        request.count = kBufferCount;
        request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        request.memory = V4L2_MEMORY_MMAP;
        // The driver may grant another number than asked and writes it back to request.count,
        // which the loop below goes by.
        if (xioctl(m_fd, VIDIOC_REQBUFS, &request) == -1) {
            return errno;
        }
        if (request.count == 0) {
            return ENOMEM;
        }
        for (quint32 index = 0; index < request.count; ++index) {
            v4l2_buffer buffer{};
            buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            buffer.memory = V4L2_MEMORY_MMAP;
            buffer.index = index;
            if (xioctl(m_fd, VIDIOC_QUERYBUF, &buffer) == -1) {
                return errno;
            }
            Mapping mapping;
            mapping.length = buffer.length;
            mapping.start =
                v4l2_mmap(nullptr, buffer.length, PROT_READ | PROT_WRITE, MAP_SHARED, m_fd, buffer.m.offset);
            if (mapping.start == MAP_FAILED) {
                return errno;
            }
            m_buffers.push_back(mapping);
        }
        queryRotation();
        return 0;
    }

    std::optional<int> start() override {
        if (m_streaming) {
            return std::nullopt;
        }
        for (std::size_t index = 0; index < m_buffers.size(); ++index) {
            if (!queueBuffer(static_cast<quint32>(index))) {
                return errno;
            }
        }
        v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        if (xioctl(m_fd, VIDIOC_STREAMON, &type) == -1) {
            return errno;
        }
        // Both flags are set before the notifier exists, since drain() returns at once when not
        // streaming or when an earlier failure is still noted.
        m_streaming = true;
        m_failed = false;
        // Readiness comes through the event loop and every dequeue is non-blocking, so nothing here
        // ever waits on the device.
        m_notifier = std::make_unique<QSocketNotifier>(m_fd, QSocketNotifier::Read);
        QObject::connect(m_notifier.get(), &QSocketNotifier::activated, this, [this] { drain(); });
        return std::nullopt;
    }

    void stop() override {
        m_notifier.reset();
        // STREAMOFF also takes every queued buffer out of the driver's queues, which is why
        // start() queues them all again.
        if (m_streaming) {
            v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            xioctl(m_fd, VIDIOC_STREAMOFF, &type);
            m_streaming = false;
        }
        m_newest.reset();
    }

    bool isStreaming() const override { return m_streaming; }

    std::optional<V4L2Frame> takeFrame() override {
        std::optional<V4L2Frame> frame = std::move(m_newest);
        // A moved-from optional still holds a value; without the reset the next call would return
        // a hollow frame instead of nothing.
        m_newest.reset();
        return frame;
    }

    bool supportsRotation180() const override { return m_canFlip; }

    bool setRotation180(bool on) override {
        if (!m_canFlip) {
            return false;
        }
        bool ok = true;
        // Mirroring both ways makes a half turn: at 1920x1080 the pixel at (0, 0) lands at (1919,
        // 1079).
        for (const quint32 id : {quint32(V4L2_CID_HFLIP), quint32(V4L2_CID_VFLIP)}) {
            v4l2_control control{};
            control.id = id;
            control.value = on ? 1 : 0;
            // The call stands left of "&& ok", so the second flip is set even when the first
            // failed.
            ok = xioctl(m_fd, VIDIOC_S_CTRL, &control) == 0 && ok;
        }
        return ok;
    }

private:
    int negotiateFormat() {
        // Formats we decode ourselves, best first; anything else is converted to RGB by libv4l2.
        std::optional<quint32> chosen;
        bool hasMJPEG = false;
        bool hasYUYV = false;
        for (quint32 index = 0; index < kMaxEnumerations; ++index) {
            v4l2_fmtdesc description{};
            description.index = index;
            description.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            if (xioctl(m_fd, VIDIOC_ENUM_FMT, &description) == -1) {
                break;
            }
            // Emulated formats are libv4l2's conversions; counting them would hide what the camera
            // itself delivers.
            if (description.flags & V4L2_FMT_FLAG_EMULATED) {
                continue;
            }
            hasMJPEG = hasMJPEG || description.pixelformat == V4L2_PIX_FMT_MJPEG;
            hasYUYV = hasYUYV || description.pixelformat == V4L2_PIX_FMT_YUYV;
        }
        chosen = hasMJPEG ? V4L2_PIX_FMT_MJPEG : hasYUYV ? V4L2_PIX_FMT_YUYV : V4L2_PIX_FMT_RGB24;
        const QSize size = bestSize(*chosen);

        v4l2_format format{};
        format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        format.fmt.pix.pixelformat = *chosen;
        format.fmt.pix.width = static_cast<__u32>(size.width());
        format.fmt.pix.height = static_cast<__u32>(size.height());
        format.fmt.pix.field = V4L2_FIELD_ANY;
        // The driver may accept the call yet pick another format or size, and writes its choice
        // into the same structure. Everything below therefore reads from there, not from the
        // request.
        if (xioctl(m_fd, VIDIOC_S_FMT, &format) == -1) {
            return errno;
        }
        if (!V4L2Frame::isSupportedFormat(format.fmt.pix.pixelformat) || format.fmt.pix.width == 0 ||
            format.fmt.pix.height == 0 || format.fmt.pix.width > kMaxSide ||
            format.fmt.pix.height > kMaxSide) {
            return EINVAL;
        }
        m_pixelFormat = format.fmt.pix.pixelformat;
        m_width = format.fmt.pix.width;
        m_height = format.fmt.pix.height;
        // Rows can be padded, so the line length is the driver's and not worked out from the
        // width.
        m_bytesPerLine = format.fmt.pix.bytesperline;
        return 0;
    }

    // The largest size within the preferred pixel count (or the smallest one when all are larger).
    QSize bestSize(quint32 pixelFormat) const {
        // With 640x480, 1280x720 and 3840x2160 on offer, 1280x720 wins: its 921600 pixels are the
        // most within 2073600. With only 2560x1440 and 3840x2160, best stays empty and 2560x1440
        // is returned.
        QSize best;
        QSize smallest;
        for (quint32 index = 0; index < kMaxEnumerations; ++index) {
            v4l2_frmsizeenum size{};
            size.index = index;
            size.pixel_format = pixelFormat;
            if (xioctl(m_fd, VIDIOC_ENUM_FRAMESIZES, &size) == -1) {
                break;
            }
            QSize candidate;
            // A range has each side capped by itself: a maximum of 1280x1024 stays, 4096x3072
            // becomes 1920x1080.
            if (size.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
                candidate =
                    QSize(static_cast<int>(size.discrete.width), static_cast<int>(size.discrete.height));
            } else {
                // Stepwise or continuous: ask for full HD within the limits; the driver rounds.
                candidate = QSize(static_cast<int>(std::min<__u32>(size.stepwise.max_width, 1920)),
                                  static_cast<int>(std::min<__u32>(size.stepwise.max_height, 1080)));
            }
            const qint64 pixels = qint64(candidate.width()) * candidate.height();
            // An unset QSize is -1 by -1, whose product is 1, so the first real size still beats
            // it. On a tie the size listed first stays.
            if (pixels <= kPreferredMaxPixels && pixels > qint64(best.width()) * best.height()) {
                best = candidate;
            }
            // isEmpty() has to let the first candidate in, since no real size is below that
            // product of 1.
            if (smallest.isEmpty() || pixels < qint64(smallest.width()) * smallest.height()) {
                smallest = candidate;
            }
            if (size.type != V4L2_FRMSIZE_TYPE_DISCRETE) {
                break;
            }
        }
        if (!best.isEmpty()) {
            return best;
        }
        return smallest.isEmpty() ? QSize(1920, 1080) : smallest;
    }

    void queryRotation() {
        bool both = true;
        for (const quint32 id : {quint32(V4L2_CID_HFLIP), quint32(V4L2_CID_VFLIP)}) {
            v4l2_queryctrl query{};
            query.id = id;
            both = both && xioctl(m_fd, VIDIOC_QUERYCTRL, &query) == 0 &&
                   !(query.flags & V4L2_CTRL_FLAG_DISABLED);
        }
        m_canFlip = both;
    }

    bool queueBuffer(quint32 index) {
        v4l2_buffer buffer{};
        buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        buffer.memory = V4L2_MEMORY_MMAP;
        buffer.index = index;
        return xioctl(m_fd, VIDIOC_QBUF, &buffer) == 0;
    }

    // Takes every finished buffer, keeps the newest frame and gives the buffers back.
    void drain() {
        if (!m_streaming || m_failed) {
            return;
        }
        bool got = false;
        // Reads until nothing is left: of three finished frames the first two are replaced, and
        // one signal announces the third.
        for (;;) {
            v4l2_buffer buffer{};
            buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            buffer.memory = V4L2_MEMORY_MMAP;
            if (xioctl(m_fd, VIDIOC_DQBUF, &buffer) == -1) {
                const int error = errno;
                // The descriptor is non-blocking, so this only means that no further buffer is
                // finished.
                if (error == EAGAIN) {
                    break;
                }
                fail(error);
                return;
            }
            // Damaged, empty or over-long buffers give no frame. Index and length come from the
            // driver, so they are tested before memory is read by them.
            if (buffer.index < m_buffers.size() && !(buffer.flags & V4L2_BUF_FLAG_ERROR) &&
                buffer.bytesused > 0 && buffer.bytesused <= m_buffers[buffer.index].length) {
                V4L2Frame frame;
                frame.pixelFormat = m_pixelFormat;
                frame.width = m_width;
                frame.height = m_height;
                frame.bytesPerLine = m_bytesPerLine;
                // A deep copy, because the driver may overwrite the buffer once it is queued
                // again.
                frame.data = QByteArray(static_cast<const char*>(m_buffers[buffer.index].start),
                                        static_cast<qsizetype>(buffer.bytesused));
                m_newest = std::move(frame);
                got = true;
            }
            // Rejected buffers go back too; each one kept would leave the driver one fewer to
            // fill.
            if (xioctl(m_fd, VIDIOC_QBUF, &buffer) == -1) {
                fail(errno);
                return;
            }
        }
        if (got) {
            emit frameReady();
        }
    }

    void fail(int error) {
        // m_streaming stays true, so stop() has to come before a new start(), which would
        // otherwise return at once.
        m_failed = true;
        if (m_notifier) {
            // Disabled, not destroyed, because this runs inside the notifier's own signal. Left
            // on, a broken device that stays readable would call drain() endlessly.
            m_notifier->setEnabled(false);
        }
        emit failed(error, errorText(error));
    }

    int m_fd;
    // The position is the driver's buffer index, which drain() uses to find the memory.
    std::vector<Mapping> m_buffers;
    std::unique_ptr<QSocketNotifier> m_notifier;
    std::optional<V4L2Frame> m_newest;
    quint32 m_pixelFormat = 0;
    qint64 m_width = 0;
    qint64 m_height = 0;
    qint64 m_bytesPerLine = 0;
    bool m_streaming = false;
    bool m_failed = false;
    bool m_canFlip = false;
};

} // namespace

struct SystemV4L2Backend::Monitor {
    udev* context = nullptr;
    udev_monitor* monitor = nullptr;
    std::unique_ptr<QSocketNotifier> notifier;

    ~Monitor() {
        // The notifier watches the udev monitor's descriptor, so it goes before the monitor closes
        // it.
        notifier.reset();
        if (monitor) {
            udev_monitor_unref(monitor);
        }
        if (context) {
            udev_unref(context);
        }
    }
};

SystemV4L2Backend::SystemV4L2Backend(QString devRoot, QString sysRoot)
    : m_devRoot(std::move(devRoot)), m_sysRoot(std::move(sysRoot)) {}

SystemV4L2Backend::~SystemV4L2Backend() = default;

QList<V4L2DeviceInfo> SystemV4L2Backend::devices() {
    // Device nodes are not regular files; QDir::System is what makes them appear.
    QStringList names = QDir(m_devRoot).entryList({QStringLiteral("video*")}, QDir::System | QDir::Files);
    QCollator collator;
    collator.setNumericMode(true);
    // Numeric mode puts video2 before video10.
    std::sort(names.begin(), names.end(), collator);

    QList<V4L2DeviceInfo> found;
    for (const QString& name : names) {
        const qint64 node = nodeNumber(name);
        if (node < 0) {
            continue;
        }
        const QString path = m_devRoot + QLatin1Char('/') + name;
        // A plain open: the capability query needs no conversion library.
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (fd == -1) {
            continue;
        }
        v4l2_capability capability{};
        int result = 0;
        do {
            result = ::ioctl(fd, VIDIOC_QUERYCAP, &capability);
        } while (result == -1 && errno == EINTR);
        ::close(fd);
        if (result == -1) {
            continue;
        }
        // capabilities covers the whole device, device_caps this node alone, and the latter is
        // filled in only when the flag says so. With the wider set, a camera's metadata node would
        // pass for a capture node.
        const quint32 caps = (capability.capabilities & V4L2_CAP_DEVICE_CAPS) ? capability.device_caps
                                                                              : capability.capabilities;
        // Metadata and output nodes of the same camera lack single-plane capture.
        if (!(caps & V4L2_CAP_VIDEO_CAPTURE) || !(caps & V4L2_CAP_STREAMING)) {
            continue;
        }
        V4L2DeviceInfo device;
        device.path = path;
        device.node = node;
        device.name = fixedText(capability.card, sizeof capability.card);
        device.busInfo = fixedText(capability.bus_info, sizeof capability.bus_info);
        if (device.name.isEmpty()) {
            device.name = name;
        }
        device.id = stableID(m_devRoot, path, device.busInfo, device.name);
        const USBFacts usb = usbFacts(m_sysRoot, name);
        device.usbVendorID = usb.vendorID;
        device.manufacturer = usb.manufacturer;
        // A built-in camera is often on USB too, but its port is marked "fixed", which makes it
        // internal. Without that attribute a USB device counts as external.
        const bool onUSB = usb.vendorID.has_value() || device.busInfo.startsWith(QLatin1String("usb-"));
        device.isExternal = onUSB && !usb.fixedPort;
        found.append(device);
    }
    return found;
}

V4L2Backend::OpenResult SystemV4L2Backend::open(const V4L2DeviceInfo& device) {
    OpenResult result;
    // O_NONBLOCK matters after opening too: drain() relies on getting EAGAIN instead of waiting.
    const int fd = v4l2_open(QFile::encodeName(device.path).constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd == -1) {
        result.error = errno;
        result.errorText = errorText(result.error);
        return result;
    }
    // The stream owns the descriptor from here, so the return on failure closes it through the
    // destructor.
    auto stream = std::make_unique<SystemV4L2Stream>(fd);
    if (const int error = stream->prepare()) {
        result.error = error;
        result.errorText = errorText(error);
        return result;
    }
    result.stream = std::move(stream);
    return result;
}

bool SystemV4L2Backend::startMonitoring() {
    // Counted before anything can fail, so a call that returns false needs its stopMonitoring()
    // too.
    ++m_monitorUsers;
    if (m_monitor) {
        return true;
    }
    // Stored in m_monitor only when complete: an early return releases what was made, and a later
    // call tries again.
    auto monitor = std::make_unique<Monitor>();
    monitor->context = udev_new();
    if (!monitor->context) {
        return false;
    }
    // "udev" rather than "kernel": the node exists with its permissions set when we hear of it.
    monitor->monitor = udev_monitor_new_from_netlink(monitor->context, "udev");
    if (!monitor->monitor ||
        udev_monitor_filter_add_match_subsystem_devtype(monitor->monitor, "video4linux", nullptr) < 0 ||
        udev_monitor_enable_receiving(monitor->monitor) < 0) {
        return false;
    }
    const int fd = udev_monitor_get_fd(monitor->monitor);
    if (fd < 0) {
        return false;
    }
    monitor->notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    // The lambda needs the plain pointer, since monitor is moved away below. It outlives the
    // notifier, and with it the connection.
    udev_monitor* raw = monitor->monitor;
    // The notifier, not the backend, is the context: the backend may have been made on another thread.
    connect(monitor->notifier.get(), &QSocketNotifier::activated, monitor->notifier.get(), [this, raw] {
        bool changed = false;
        // The monitor's socket is non-blocking: this ends when the queued events are read.
        while (udev_device* device = udev_monitor_receive_device(raw)) {
            const char* action = udev_device_get_action(device);
            if (action && (std::strcmp(action, "add") == 0 || std::strcmp(action, "remove") == 0)) {
                changed = true;
            }
            udev_device_unref(device);
        }
        if (changed) {
            emit devicesChanged();
        }
    });
    m_monitor = std::move(monitor);
    return true;
}

void SystemV4L2Backend::stopMonitoring() {
    // Two starts need two stops; a stop too many does nothing.
    if (m_monitorUsers > 0 && --m_monitorUsers == 0) {
        m_monitor.reset();
    }
}

SystemV4L2Backend::USBFacts SystemV4L2Backend::usbFacts(const QString& sysRoot, const QString& nodeName) {
    USBFacts facts;
    // Both paths are resolved, because class entries are links into another part of sysfs and the
    // test further down compares prefixes.
    const QString root = QFileInfo(sysRoot).canonicalFilePath();
    QString directory =
        QFileInfo(sysRoot + QStringLiteral("/class/video4linux/") + nodeName + QStringLiteral("/device"))
            .canonicalFilePath();
    // The climb starts at the interface: ".../1-4/1-4:1.0" has no idVendor, its parent ".../1-4"
    // does. An unknown node gives an empty path and skips the loop.
    for (int level = 0; level < kMaxSysfsLevels && !directory.isEmpty(); ++level) {
        const QString vendor = readAttribute(directory + QStringLiteral("/idVendor"));
        if (!vendor.isEmpty()) {
            bool ok = false;
            // Hexadecimal without a prefix: "00ff" gives 255.
            const qint64 value = vendor.toLongLong(&ok, 16);
            if (ok && value >= 0 && value <= 0xffff) {
                facts.vendorID = value;
            }
            facts.manufacturer = readAttribute(directory + QStringLiteral("/manufacturer"));
            facts.fixedPort =
                readAttribute(directory + QStringLiteral("/removable")) == QLatin1String("fixed");
            // Going on would reach the hub, which has an idVendor of its own.
            break;
        }
        const QString parent = QFileInfo(directory).path();
        if (parent == directory || root.isEmpty() || !parent.startsWith(root)) {
            break;
        }
        directory = parent;
    }
    return facts;
}

QString SystemV4L2Backend::stableID(const QString& devRoot, const QString& nodePath, const QString& busInfo,
                                    const QString& card) {
    // Node numbers can change between plug-ins, so lasting names are tried first: by-id, then
    // by-path, then bus and card, and the node path only when all else is missing.
    const QString target = QFileInfo(nodePath).canonicalFilePath();
    if (!target.isEmpty()) {
        for (const char* folder : {"/v4l/by-id", "/v4l/by-path"}) {
            const QDir links(devRoot + QLatin1String(folder));
            QStringList names =
                links.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
            for (const QString& name : names) {
                if (QFileInfo(links.filePath(name)).canonicalFilePath() == target) {
                    return name;
                }
            }
        }
    }
    if (!busInfo.isEmpty()) {
        return busInfo + QLatin1Char(':') + card;
    }
    return nodePath;
}

} // namespace Platform
