// USB camera bodies through libusb-1.0: discovery by interface class, hot-plug, and the claimed
// picture-transfer interface with its class requests.

#include "Platform/GuiThreadHop.h"
#include "Platform/PlatformLog.h"
#include "Platform/SerialQueue.h"
#include "Platform/USBCameraBackend.h"
#include "Platform/USBCameraDescriptors.h"

#include <libusb.h>

#include <QCoreApplication>
#include <QDebug>
#include <QFileInfo>
#include <QHash>
#include <QMetaObject>
#include <QPointer>
#include <QSet>
#include <QTimer>

#include <atomic>
#include <mutex>
#include <thread>

namespace Platform {

namespace {

// The class requests of picture transfer over USB.
constexpr quint8 kDeviceResetRequest = 0x66;
// Asks the body for its state; `deviceStatus` sends it as a class request that reads data back.
constexpr quint8 kGetDeviceStatusRequest = 0x67;
// Direction, type and recipient are or-ed into one request-type byte: 0x00 | 0x20 | 0x01 gives
// 0x21 here, and 0x80 | 0x20 | 0x01 gives 0xA1 for the reading one. As the recipient is an
// interface, the transfer's index argument must carry the interface number.
constexpr uint8_t kClassOut =
    uint8_t(LIBUSB_ENDPOINT_OUT) | uint8_t(LIBUSB_REQUEST_TYPE_CLASS) | uint8_t(LIBUSB_RECIPIENT_INTERFACE);
constexpr uint8_t kClassIn =
    uint8_t(LIBUSB_ENDPOINT_IN) | uint8_t(LIBUSB_REQUEST_TYPE_CLASS) | uint8_t(LIBUSB_RECIPIENT_INTERFACE);
constexpr unsigned kControlTimeoutMs = 5000;
// Descriptor strings are short; anything longer is cut.
constexpr int kMaxDescriptorString = 255;
// Interrupt reads wait in slices, so that closing the transport ends a wait soon.
constexpr int kSliceMs = 250;
// Without hot-plug support the device list is compared this often.
constexpr int kPollMs = 2000;

// Takes plain libusb result codes only. A control transfer returns a byte count on success, which
// would fall into `default` and read as failed, so those callers turn any non-negative result into
// LIBUSB_SUCCESS first.
PTPUSBTransport::Status statusOf(int result) {
    switch (result) {
    case LIBUSB_SUCCESS:
        return PTPUSBTransport::Status::ok;
    case LIBUSB_ERROR_TIMEOUT:
        return PTPUSBTransport::Status::timeout;
    case LIBUSB_ERROR_PIPE:
        return PTPUSBTransport::Status::stall;
    case LIBUSB_ERROR_NO_DEVICE:
    case LIBUSB_ERROR_NOT_FOUND:
        return PTPUSBTransport::Status::gone;
    default:
        return PTPUSBTransport::Status::failed;
    }
}

QString errorText(int result) {
    return QString::fromUtf8(libusb_strerror(result));
}

// The libusb context, kept alive by the backend and every transport.
struct Context {
    // Stays null when libusb_init fails; `listDevices`, `open`, `startMonitoring` and `statusLine`
    // test it before going on.
    libusb_context* context = nullptr;
    int initError = LIBUSB_SUCCESS;

    Context() { initError = libusb_init(&context); }
    ~Context() {
        if (context) {
            libusb_exit(context);
        }
    }
    // A copy would call libusb_exit a second time on the same context, so the object is shared
    // through shared_ptr instead.
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;
};

using Endpoints = PTPInterface;

// Flattens each alternate setting of each interface into one list and lets `findPTPInterface`
// choose from it. Empty when no configuration can be read or nothing in the list fits.
std::optional<Endpoints> endpointsOf(libusb_device* device, quint16 vendor) {
    libusb_config_descriptor* config = nullptr;
    // A device that has not been configured has no active configuration, so the first one it
    // offers is read instead.
    if (libusb_get_active_config_descriptor(device, &config) != LIBUSB_SUCCESS &&
        libusb_get_config_descriptor(device, 0, &config) != LIBUSB_SUCCESS) {
        return std::nullopt;
    }
    QList<USBInterfaceDescription> interfaces;
    for (int i = 0; i < config->bNumInterfaces; ++i) {
        const libusb_interface& interface = config->interface[i];
        for (int a = 0; a < interface.num_altsetting; ++a) {
            const libusb_interface_descriptor& setting = interface.altsetting[a];
            USBInterfaceDescription description;
            description.number = setting.bInterfaceNumber;
            description.interfaceClass = setting.bInterfaceClass;
            description.subclass = setting.bInterfaceSubClass;
            description.protocol = setting.bInterfaceProtocol;
            for (int e = 0; e < setting.bNumEndpoints; ++e) {
                description.endpoints.append(
                    {setting.endpoint[e].bEndpointAddress, setting.endpoint[e].bmAttributes});
            }
            interfaces.append(description);
        }
    }
    // The descriptions hold copies of the numbers, so the descriptor can be freed before the
    // choice is made.
    libusb_free_config_descriptor(config);
    return findPTPInterface(interfaces, vendor);
}

// Names a device by bus, port path and address: bus 1, ports 2 then 4, address 7 gives "1-2.4@7".
// When the ports can't be read the count is negative, the loop is skipped and the path part stays
// empty.
QString keyOf(libusb_device* device) {
    uint8_t ports[8] = {};
    const int count = libusb_get_port_numbers(device, ports, int(sizeof(ports)));
    QStringList path;
    for (int i = 0; i < count; ++i) {
        path.append(QString::number(ports[i]));
    }
    // The address changes with every plug, so a body replugged into the same port is a new device.
    return QStringLiteral("%1-%2@%3")
        .arg(libusb_get_bus_number(device))
        .arg(path.join(QLatin1Char('.')))
        .arg(libusb_get_device_address(device));
}

QString readString(libusb_device_handle* handle, uint8_t index) {
    // Index 0 in a USB descriptor means that there is no such string.
    if (index == 0) {
        return {};
    }
    unsigned char buffer[kMaxDescriptorString + 1] = {};
    const int length = libusb_get_string_descriptor_ascii(handle, index, buffer, kMaxDescriptorString);
    if (length <= 0) {
        return {};
    }
    QString text = QString::fromLatin1(reinterpret_cast<const char*>(buffer), length);
    // Descriptor strings end up in logs and on screen: printable characters only.
    for (QChar& c : text) {
        if (!c.isPrint()) {
            c = QLatin1Char(' ');
        }
    }
    return text.trimmed();
}

// A camera body, or a camera maker's device without picture transfer; nothing for anything else.
std::optional<USBCameraInfo> describe(libusb_device* device) {
    libusb_device_descriptor descriptor{};
    if (libusb_get_device_descriptor(device, &descriptor) != LIBUSB_SUCCESS) {
        return std::nullopt;
    }
    // Read from the descriptors alone, without opening the device, so a body the user may not open
    // is still recognised.
    const bool camera = endpointsOf(device, descriptor.idVendor).has_value();
    if (!camera && !isCameraMaker(descriptor.idVendor)) {
        return std::nullopt;
    }
    USBCameraInfo info;
    info.key = keyOf(device);
    info.vendorID = descriptor.idVendor;
    info.productID = descriptor.idProduct;
    info.isCamera = camera;
    libusb_device_handle* handle = nullptr;
    // A failed open only leaves the names empty. The device is still listed, and a later `open`
    // can then tell why it can't be used.
    if (libusb_open(device, &handle) == LIBUSB_SUCCESS) {
        info.name = readString(handle, descriptor.iProduct);
        info.manufacturer = readString(handle, descriptor.iManufacturer);
        libusb_close(handle);
    }
    return info;
}

QList<USBCameraInfo> listDevices(const Context& context) {
    QList<USBCameraInfo> found;
    if (!context.context) {
        return found;
    }
    libusb_device** list = nullptr;
    // On failure the count is negative and `list` stays null, so the loop and the freeing are both
    // skipped and the result is empty.
    const ssize_t count = libusb_get_device_list(context.context, &list);
    for (ssize_t i = 0; i < count; ++i) {
        if (auto info = describe(list[i])) {
            found.append(*info);
        }
    }
    if (list) {
        // The 1 also drops the list's reference on each device, so no pointer from the list may be
        // used after this unless it was referenced separately.
        libusb_free_device_list(list, 1);
    }
    return found;
}

// Owns an open handle whose interface `open` has already claimed, and gives both back when
// destroyed. The transfers block their caller until they finish or time out. `close` only raises a
// flag that each operation tests before it starts, so the handle stays valid for a call still
// under way on another thread; the object itself must outlive that call.
class LibUSBTransport final : public PTPUSBTransport {
public:
    LibUSBTransport(std::shared_ptr<Context> context, libusb_device_handle* handle, Endpoints endpoints)
        : m_context(std::move(context)), m_handle(handle), m_endpoints(endpoints),
          m_packet(libusb_get_max_packet_size(libusb_get_device(handle), endpoints.bulkIn)) {}

    ~LibUSBTransport() override {
        // The interface is released while the handle is still open. `m_context` is a member and
        // goes only after this body, so libusb_exit can't run before the handle is closed.
        libusb_release_interface(m_handle, m_endpoints.number);
        libusb_close(m_handle);
    }

    Status bulkOut(const QByteArray& bytes, int timeoutMs) override {
        if (m_closed) {
            return Status::gone;
        }
        int sent = 0;
        // libusb uses one non-const pointer type for both directions; an outgoing transfer only
        // reads from it.
        auto* data = reinterpret_cast<unsigned char*>(const_cast<char*>(bytes.constData()));
        const int result = libusb_bulk_transfer(m_handle, m_endpoints.bulkOut, data, int(bytes.size()), &sent,
                                                unsigned(timeoutMs));
        // A transfer that ended without an error but sent only part of the bytes counts as a
        // timeout, so `ok` means that the whole buffer went out.
        if (result == LIBUSB_SUCCESS && sent != bytes.size()) {
            return Status::timeout;
        }
        return statusOf(result);
    }

    Status bulkIn(QByteArray& into, qsizetype maxLength, int timeoutMs) override {
        if (m_closed) {
            return Status::gone;
        }
        // The buffer is sized for the largest answer and then cut to what came. Bytes that arrived
        // before a timeout or another error stay in `into`, beside the status that tells of it.
        into.resize(maxLength);
        int received = 0;
        const int result =
            libusb_bulk_transfer(m_handle, m_endpoints.bulkIn, reinterpret_cast<unsigned char*>(into.data()),
                                 int(maxLength), &received, unsigned(timeoutMs));
        into.resize(std::max(0, received));
        return statusOf(result);
    }

    // Waits in slices and looks at `m_closed` before each: a 600 ms timeout becomes waits of 250,
    // 250 and 100 ms, so `close` is noticed after about 250 ms at the latest.
    Status interruptIn(QByteArray& into, qsizetype maxLength, int timeoutMs) override {
        into.resize(maxLength);
        int left = timeoutMs;
        for (;;) {
            if (m_closed) {
                into.clear();
                return Status::gone;
            }
            const int slice = std::min(left, kSliceMs);
            int received = 0;
            // libusb takes a timeout of 0 as no limit, hence the floor of 1 ms: a caller passing 0
            // gets one short look and then a timeout.
            const int result = libusb_interrupt_transfer(
                m_handle, m_endpoints.interrupt, reinterpret_cast<unsigned char*>(into.data()),
                int(maxLength), &received, unsigned(std::max(1, slice)));
            left -= slice;
            // Goes round again only after an empty timeout with time left; data, another error or
            // the end of the time returns at once.
            if (result != LIBUSB_ERROR_TIMEOUT || received > 0 || left <= 0) {
                into.resize(std::max(0, received));
                return statusOf(result);
            }
        }
    }

    Status clearHalt(Endpoint endpoint) override {
        if (m_closed) {
            return Status::gone;
        }
        const quint8 address = endpoint == Endpoint::bulkIn    ? m_endpoints.bulkIn
                               : endpoint == Endpoint::bulkOut ? m_endpoints.bulkOut
                                                               : m_endpoints.interrupt;
        return statusOf(libusb_clear_halt(m_handle, address));
    }

    Status deviceReset() override {
        if (m_closed) {
            return Status::gone;
        }
        const int result =
            libusb_control_transfer(m_handle, kClassOut, kDeviceResetRequest, 0, quint16(m_endpoints.number),
                                    nullptr, 0, kControlTimeoutMs);
        // A non-negative result is the number of bytes moved, not a status.
        return statusOf(result < 0 ? result : LIBUSB_SUCCESS);
    }

    Status deviceStatus(QByteArray& into) override {
        if (m_closed) {
            return Status::gone;
        }
        // Room for the longest answer accepted; it is cut to the length received, and to nothing
        // on an error.
        into.resize(64);
        const int result = libusb_control_transfer(
            m_handle, kClassIn, kGetDeviceStatusRequest, 0, quint16(m_endpoints.number),
            reinterpret_cast<unsigned char*>(into.data()), quint16(into.size()), kControlTimeoutMs);
        into.resize(std::max(0, result));
        return statusOf(result < 0 ? result : LIBUSB_SUCCESS);
    }

    Status resetPort() override {
        if (m_closed) {
            return Status::gone;
        }
        // When the device comes back from the reset as a different one, libusb answers
        // LIBUSB_ERROR_NOT_FOUND, which `statusOf` turns into `gone`: this transport is then of no
        // more use.
        return statusOf(libusb_reset_device(m_handle));
    }

    // libusb gives a negative number when it can't tell the packet size; 512 is the bulk packet
    // size of high-speed USB.
    qsizetype maxPacketSize() const override { return m_packet > 0 ? m_packet : 512; }

    // Doesn't interrupt a bulk or control transfer that is already waiting; that one runs on to
    // its own timeout.
    void close() override { m_closed = true; }

private:
    std::shared_ptr<Context> m_context;
    libusb_device_handle* m_handle;
    const Endpoints m_endpoints;
    const int m_packet;
    // Atomic, as `close` may be called while another thread waits in `interruptIn`.
    std::atomic<bool> m_closed{false};
};

// Finds cameras and opens them. While monitored, a hot-plug event or the poll timer calls
// `rescan`, which lists the devices on the `m_scanner` queue and posts the list back to `apply`;
// that compares it with `m_known` and emits `added` and `removed`. Monitoring is counted, so
// several users share one scanner. Transports share the libusb context and may outlive the
// backend.
class LibUSBCameraBackend final : public USBCameraBackend {
public:
    LibUSBCameraBackend() : m_context(std::make_shared<Context>()) {
        if (m_context->initError != LIBUSB_SUCCESS) {
            qCWarning(lcPlatform).noquote()
                << QStringLiteral("Tether: libusb couldn't start: ") + errorText(m_context->initError);
        }
    }

    ~LibUSBCameraBackend() override {
        // Makes the next call the last stop, however many starts are still unmatched. If
        // monitoring never began, each step there finds nothing to undo.
        m_monitors = 1;
        stopMonitoring();
    }

    QList<USBCameraInfo> devices() override { return listDevices(*m_context); }

    // Looks the device up afresh by key, as `USBCameraInfo` holds no libusb pointer. A body
    // replugged since it was listed has a new address, so its old key no longer matches and the
    // caller gets "no longer connected".
    OpenResult open(const USBCameraInfo& wanted) override {
        OpenResult result;
        if (!m_context->context) {
            result.errorText =
                QStringLiteral("USB is not available (") + errorText(m_context->initError) + QLatin1Char(')');
            return result;
        }
        libusb_device** list = nullptr;
        const ssize_t count = libusb_get_device_list(m_context->context, &list);
        libusb_device* device = nullptr;
        for (ssize_t i = 0; i < count; ++i) {
            if (keyOf(list[i]) == wanted.key) {
                // This extra reference keeps the device alive when the list is freed below.
                device = libusb_ref_device(list[i]);
                break;
            }
        }
        if (list) {
            libusb_free_device_list(list, 1);
        }
        if (!device) {
            result.errorText = QStringLiteral("the camera is no longer connected");
            return result;
        }
        libusb_device_descriptor descriptor{};
        libusb_get_device_descriptor(device, &descriptor);
        const auto endpoints = endpointsOf(device, descriptor.idVendor);
        libusb_device_handle* handle = nullptr;
        // The not-supported code is only a filler for a device without endpoints; that case
        // returns its own message before `opened` is looked at.
        const int opened = endpoints ? libusb_open(device, &handle) : LIBUSB_ERROR_NOT_SUPPORTED;
        // An open handle holds its own reference, so the one taken from the list can go on success
        // and on failure alike.
        libusb_unref_device(device);
        if (!endpoints) {
            result.errorText = QStringLiteral("the camera shows no picture-transfer interface");
            return result;
        }
        if (opened != LIBUSB_SUCCESS) {
            result.errorText =
                opened == LIBUSB_ERROR_ACCESS
                    ? QStringLiteral("no permission to use the USB device (a udev rule must give "
                                     "the booth's user access to it)")
                    : QStringLiteral("the USB device couldn't be opened (") + errorText(opened) +
                          QLatin1Char(')');
            return result;
        }
        // Lets the claim below detach a kernel driver that sits on the interface, and the release
        // give it back. It must come before the claim. The result is not needed: where this isn't
        // supported, the claim itself shows whether the interface is free.
        libusb_set_auto_detach_kernel_driver(handle, 1);
        const int claimed = libusb_claim_interface(handle, endpoints->number);
        if (claimed != LIBUSB_SUCCESS) {
            // No transport owns the handle yet, so it is closed here; after a successful claim the
            // transport's destructor does it.
            libusb_close(handle);
            result.heldByAnotherProgram = claimed == LIBUSB_ERROR_BUSY;
            result.errorText = result.heldByAnotherProgram
                                   ? QStringLiteral("another program has claimed the camera")
                                   : QStringLiteral("the camera's interface couldn't be claimed (") +
                                         errorText(claimed) + QLatin1Char(')');
            return result;
        }
        result.transport = std::make_unique<LibUSBTransport>(m_context, handle, *endpoints);
        return result;
    }

    bool startMonitoring() override {
        // A start that returns false has been counted too, so each call needs its own
        // `stopMonitoring`.
        if (m_monitors++ > 0) {
            return m_context->context != nullptr;
        }
        if (!m_context->context) {
            return false;
        }
        // Made before the callback is registered and before the first `rescan`, which does nothing
        // without it.
        m_scanner = std::make_unique<SerialQueue>(QStringLiteral("USB camera discovery"));
        // Polling takes over both when the platform has no hot-plug support and when registering
        // the callback fails.
        if (libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG) &&
            libusb_hotplug_register_callback(
                m_context->context,
                libusb_hotplug_event(LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED | LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT),
                LIBUSB_HOTPLUG_NO_FLAGS, LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY,
                LIBUSB_HOTPLUG_MATCH_ANY, &LibUSBCameraBackend::hotplug, this,
                &m_hotplug) == LIBUSB_SUCCESS) {
            m_hotplugRegistered = true;
            // Set before the thread starts, or its loop could end at once.
            m_running = true;
            m_events = std::thread([this] {
                while (m_running) {
                    timeval slice{0, kSliceMs * 1000};
                    // Returns after 250 ms at the latest even without events, so the loop sees
                    // `m_running` go false and the join in `stopMonitoring` stays short.
                    libusb_handle_events_timeout_completed(m_context->context, &slice, nullptr);
                }
            });
        } else {
            m_poll = std::make_unique<QTimer>();
            QObject::connect(m_poll.get(), &QTimer::timeout, this, [this] { rescan(); });
            m_poll->start(kPollMs);
        }
        // The callback is registered without asking for devices already present, so this first
        // look is what reports them.
        rescan();
        return true;
    }

    void stopMonitoring() override {
        // A stop without a start is ignored; only the one that brings the count to zero takes
        // monitoring down.
        if (m_monitors == 0 || --m_monitors > 0) {
            return;
        }
        m_poll.reset();
        if (m_hotplugRegistered) {
            // The sources of new scans go first: timer, callback, then the event thread. A
            // `rescan` already queued by the callback finds `m_scanner` empty and returns.
            libusb_hotplug_deregister_callback(m_context->context, m_hotplug);
            m_hotplugRegistered = false;
        }
        m_running = false;
        if (m_events.joinable()) {
            m_events.join();
        }
        m_scanner.reset();
        // No `removed` is emitted for these. The next start reports each connected device as
        // `added` again.
        m_known.clear();
    }

    QString statusLine() const override {
        if (!m_context->context) {
            return QStringLiteral("libusb couldn't start (") + errorText(m_context->initError) +
                   QLatin1Char(')');
        }
        if (!QFileInfo::exists(QStringLiteral("/dev/bus/usb"))) {
            return QStringLiteral("this system shows no USB bus (/dev/bus/usb is missing)");
        }
        return {};
    }

private:
    // Runs on libusb's event thread: only asks for a new look at the device list.
    static int LIBUSB_CALL hotplug(libusb_context*, libusb_device*, libusb_hotplug_event, void* self) {
        auto* backend = static_cast<LibUSBCameraBackend*>(self);
        // Queued, because the device calls a scan makes are not allowed inside a hot-plug
        // callback, and because the backend's state belongs to its own thread.
        QMetaObject::invokeMethod(
            backend, [backend] { backend->rescan(); }, Qt::QueuedConnection);
        // Zero keeps the callback registered; any other value would remove it.
        return 0;
    }

    // Lists the devices off the GUI thread (reading their names talks to them) and reports the changes.
    void rescan() {
        if (!m_scanner) {
            return;
        }
        const QPointer<LibUSBCameraBackend> self(this);
        // The job holds its own share of the context, so libusb stays up for a scan even if the
        // backend goes meanwhile.
        m_scanner->async([self, context = m_context] {
            const QList<USBCameraInfo> now = listDevices(*context);
            // The backend may be gone by now.
            Platform::postIfAlive(self, [self, now] { self->apply(now); });
        });
    }

    // Turns a full list into changes: with A and B known and B and C present, it emits `added` for
    // C, then `removed` for A. A body replugged between two scans has a new key, so its new entry
    // is added before the old one is removed.
    void apply(const QList<USBCameraInfo>& now) {
        // A scan may deliver its list after monitoring has stopped; using it would fill `m_known`
        // again.
        if (!m_scanner) {
            return;
        }
        QSet<QString> present;
        for (const USBCameraInfo& info : now) {
            present.insert(info.key);
            if (!m_known.contains(info.key)) {
                m_known.insert(info.key, info);
                emit added(info);
            }
        }
        // A copy of the keys, since the loop removes entries from the hash.
        const auto known = m_known.keys();
        for (const QString& key : known) {
            if (!present.contains(key)) {
                m_known.remove(key);
                emit removed(key);
            }
        }
    }

    std::shared_ptr<Context> m_context;
    int m_monitors = 0;
    std::unique_ptr<SerialQueue> m_scanner;
    std::unique_ptr<QTimer> m_poll;
    libusb_hotplug_callback_handle m_hotplug = 0;
    bool m_hotplugRegistered = false;
    std::atomic<bool> m_running{false};
    std::thread m_events;
    // The devices reported by `added` and not yet by `removed`, under their keys.
    QHash<QString, USBCameraInfo> m_known;
};

} // namespace

// One backend for the whole process, made at the first call, so its users share the same libusb
// context and monitoring count.
std::shared_ptr<USBCameraBackend> USBCameraBackend::system() {
    static const std::shared_ptr<USBCameraBackend> backend = std::make_shared<LibUSBCameraBackend>();
    return backend;
}

} // namespace Platform
