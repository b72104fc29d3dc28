#pragma once

// The picture-transfer protocol as the booth speaks it to camera bodies on USB: command containers out,
// data, response and event containers in, and the datasets and strings inside them. Pure functions; a
// malformed, truncated or oversized input gives nothing rather than an error.

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>

#include <algorithm>
#include <functional>
#include <optional>
#include <type_traits>

namespace Snapwell::PTP {

// Operation, response, event and format codes the booth uses.
namespace Code {
constexpr quint16 getDeviceInfo = 0x1001;
constexpr quint16 openSession = 0x1002;
constexpr quint16 closeSession = 0x1003;
constexpr quint16 getStorageIDs = 0x1004;
constexpr quint16 getObjectHandles = 0x1007;
constexpr quint16 getObjectInfo = 0x1008;
constexpr quint16 getObject = 0x1009;
constexpr quint16 deleteObject = 0x100B;
constexpr quint16 initiateCapture = 0x100E;
constexpr quint16 getDevicePropValue = 0x1015;
constexpr quint16 setDevicePropValue = 0x1016;
constexpr quint16 getPartialObject = 0x101B;

constexpr quint16 ok = 0x2001;
constexpr quint16 deviceBusy = 0x2019;
constexpr quint16 sessionAlreadyOpen = 0x201E;

constexpr quint16 objectAdded = 0x4002;
constexpr quint16 fujifilmEvent = 0xC004;

constexpr quint16 association = 0x3001;
constexpr quint16 exifJPEG = 0x3801;
} // namespace Code

// Container types of the generic container header.
namespace ContainerType {
constexpr quint16 command = 1;
constexpr quint16 data = 2;
constexpr quint16 response = 3;
constexpr quint16 event = 4;
} // namespace ContainerType

// Length of the generic container header.
constexpr qsizetype headerLength = 12;
// Largest object the booth downloads; a body reporting more is refused before anything is asked.
constexpr quint32 maxObjectSize = 200u * 1024u * 1024u;
// Most elements in one array of DeviceInfo.
constexpr quint32 maxDeviceInfoArray = 4096;
// Most parameters kept from one event.
constexpr qsizetype maxEventParams = 5;

// A little-endian integer at a byte offset; nothing when the offset is negative or the integer would run
// past the end.
template <class T>
std::optional<T> readLE(const QByteArray& bytes, qsizetype at) {
    static_assert(std::is_unsigned_v<T>);
    if (at < 0 || at > bytes.size() || bytes.size() - at < qsizetype(sizeof(T))) {
        return std::nullopt;
    }
    T value = 0;
    for (qsizetype i = qsizetype(sizeof(T)) - 1; i >= 0; --i) {
        value = T((value << 8) | T(quint8(bytes[at + i])));
    }
    return value;
}

void appendLE16(QByteArray& bytes, quint16 value);
void appendLE32(QByteArray& bytes, quint32 value);

struct EventContainer {
    quint16 code = 0;
    QList<quint32> params; // at most five
    friend bool operator==(const EventContainer&, const EventContainer&) = default;
};

struct DeviceInfo {
    quint16 standardVersion = 0;
    quint32 vendorExtensionID = 0;
    QString vendorExtensionDesc;
    quint16 functionalMode = 0;
    QSet<quint16> operations;
    QSet<quint16> events;
    QString manufacturer;
    QString model;
    QString deviceVersion;
    QString serialNumber; // empty when the dataset ends before it

    bool canInitiateCapture() const { return operations.contains(Code::initiateCapture); }
    friend bool operator==(const DeviceInfo&, const DeviceInfo&) = default;
};

struct ObjectInfo {
    quint32 storageID = 0;
    quint16 formatCode = 0;
    quint32 size = 0;
    QString name;
    friend bool operator==(const ObjectInfo&, const ObjectInfo&) = default;
};

// A cursor over a payload.
class Reader {
public:
    explicit Reader(QByteArray bytes, qsizetype offset = 0) : m_bytes(std::move(bytes)), m_offset(offset) {}

    qsizetype offset() const { return m_offset; }
    qsizetype remaining() const { return std::max<qsizetype>(0, m_bytes.size() - m_offset); }
    // The string at the cursor (count byte, then UTF-16 units); nothing when a unit lies past the end.
    // Advances by 1 + 2 × count either way, as long as the count byte itself could be read.
    std::optional<QString> string();
    std::optional<quint16> u16();
    std::optional<quint32> u32();
    // An array of u16 with its u32 count; nothing when the count is above `cap` or an element is missing.
    std::optional<QList<quint16>> u16Array(quint32 cap);

private:
    QByteArray m_bytes;
    qsizetype m_offset = 0;
};

// The command container of an operation (transaction id 0).
QByteArray command(quint16 operation, const QList<quint32>& params = {});
// The payload of a data phase that may still be wrapped in its data container.
QByteArray payload(const QByteArray& bytes);
// The code of a response container: at least 8 bytes and type 3.
std::optional<quint16> responseCode(const QByteArray& bytes);

std::optional<EventContainer> parseEvent(const QByteArray& container);
std::optional<DeviceInfo> parseDeviceInfo(const QByteArray& bytes);
std::optional<ObjectInfo> parseObjectInfo(const QByteArray& bytes);
std::optional<QList<quint32>> parseU32Array(const QByteArray& bytes, quint32 cap);
// The JPEG inside a live-view payload: from the first FF D8 FF to the last FF D9 after it.
std::optional<QByteArray> extractJPEG(const QByteArray& bytes);

// A response code as the booth writes it in reasons: "PTP 0x2019".
QString codeText(quint16 code);
// Why an exchange went wrong, as the booth writes it in parentheses: the response code when the body sent
// one, else the transport's error text, else "no response".
QString reasonText(std::optional<quint16> response, const std::optional<QString>& error);

// How every PTP exchange reaches a body. The completion gets the bare payload of the data phase (may be
// empty or absent), the response code when the body sent one, and an error text when the platform failed
// or the device refused to send.
using SendCompletion = std::function<void(std::optional<QByteArray> payload, std::optional<quint16> response,
                                          std::optional<QString> error)>;
using SendFunction = std::function<void(quint16 operation, QList<quint32> params,
                                        std::optional<QByteArray> dataOut, SendCompletion completion)>;

} // namespace Snapwell::PTP
