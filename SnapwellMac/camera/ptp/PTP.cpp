/*
 * Converts between raw camera-protocol bytes and plain values. The dataset parsers first strip a
 * data container with payload(), then read little-endian fields at fixed offsets or through a
 * Reader; a missing required field discards the whole result, so callers never see a half-filled
 * dataset. Outgoing commands are assembled with the append helpers. Nothing is shared between
 * calls; only a Reader carries a position, so its reads must follow the dataset's field order.
 */
#include "camera/ptp/PTP.h"

namespace Snapwell::PTP {

namespace {

// Byte offsets of ObjectInfo (only the ones read, plus the fixed part every dataset must hold).
constexpr qsizetype kObjectInfoFormat = 4;
constexpr qsizetype kObjectInfoSize = 8;
// Four bytes long, so the fixed part ends at 52, exactly where the filename's count byte sits.
constexpr qsizetype kObjectInfoSequenceNumber = 48;
constexpr qsizetype kObjectInfoFilename = 52;

// UTF-16 units to text; a lone surrogate becomes the replacement character.
QString decodeUTF16(const QList<quint16>& units) {
    QString text;
    text.reserve(units.size());
    for (qsizetype i = 0; i < units.size(); ++i) {
        const char16_t unit = units[i];
        // The bounds test comes before the look at the next unit, so a high surrogate in last
        // place falls through to the replacement branch.
        if (QChar::isHighSurrogate(unit) && i + 1 < units.size() && QChar::isLowSurrogate(units[i + 1])) {
            text.append(QChar(unit));
            text.append(QChar(char16_t(units[i + 1])));
            ++i;
        } else if (QChar::isSurrogate(unit)) {
            text.append(QChar::ReplacementCharacter);
        } else {
            text.append(QChar(unit));
        }
    }
    return text;
}

} // namespace

void appendLE16(QByteArray& bytes, quint16 value) {
    bytes.append(char(value & 0xFF));
    bytes.append(char((value >> 8) & 0xFF));
}

// Lowest byte first: 0x12345678 is appended as 78 56 34 12.
void appendLE32(QByteArray& bytes, quint32 value) {
    for (int shift = 0; shift < 32; shift += 8) {
        bytes.append(char((value >> shift) & 0xFF));
    }
}

std::optional<QString> Reader::string() {
    const auto count = readLE<quint8>(m_bytes, m_offset);
    if (!count) {
        return std::nullopt;
    }
    const qsizetype start = m_offset + 1;
    // The cursor moves before the units are checked, so a failed read can leave it past the end,
    // where later reads give nothing. A count of 3 at offset 10 moves it to 17.
    m_offset = start + 2 * qsizetype(*count);
    QList<quint16> units;
    units.reserve(*count);
    for (qsizetype i = 0; i < *count; ++i) {
        const auto unit = readLE<quint16>(m_bytes, start + 2 * i);
        if (!unit) {
            return std::nullopt;
        }
        units.append(*unit);
    }
    // The count includes a terminating zero when there is one; only that last unit is dropped, and
    // a string without it is kept whole.
    if (!units.isEmpty() && units.last() == 0) {
        units.removeLast();
    }
    return decodeUTF16(units);
}

std::optional<quint16> Reader::u16() {
    const auto value = readLE<quint16>(m_bytes, m_offset);
    // A failed read leaves the cursor where it was, unlike string().
    if (value) {
        m_offset += 2;
    }
    return value;
}

std::optional<quint32> Reader::u32() {
    const auto value = readLE<quint32>(m_bytes, m_offset);
    if (value) {
        m_offset += 4;
    }
    return value;
}

std::optional<QList<quint16>> Reader::u16Array(quint32 cap) {
    const auto count = u32();
    // Checked before reserve(), so a corrupt count cannot trigger a huge allocation.
    if (!count || *count > cap) {
        return std::nullopt;
    }
    QList<quint16> elements;
    elements.reserve(*count);
    for (quint32 i = 0; i < *count; ++i) {
        const auto element = u16();
        if (!element) {
            return std::nullopt;
        }
        elements.append(*element);
    }
    return elements;
}

QByteArray command(quint16 operation, const QList<quint32>& params) {
    QByteArray bytes;
    bytes.reserve(headerLength + 4 * params.size());
    // The length field counts the header too: two parameters give 12 + 8 = 20.
    appendLE32(bytes, quint32(headerLength + 4 * params.size()));
    appendLE16(bytes, ContainerType::command);
    appendLE16(bytes, operation);
    appendLE32(bytes, 0);
    for (const quint32 param : params) {
        appendLE32(bytes, param);
    }
    return bytes;
}

QByteArray payload(const QByteArray& bytes) {
    // Unwraps only when the declared length equals the real size and the type is data; anything
    // else, including a truncated container, comes back unchanged. A 20-byte container yields 8
    // bytes.
    if (bytes.size() >= headerLength && readLE<quint32>(bytes, 0) == quint32(bytes.size()) &&
        readLE<quint16>(bytes, 4) == ContainerType::data) {
        return bytes.mid(headerLength);
    }
    return bytes;
}

std::optional<quint16> responseCode(const QByteArray& bytes) {
    if (bytes.size() < 8 || readLE<quint16>(bytes, 4) != ContainerType::response) {
        return std::nullopt;
    }
    return readLE<quint16>(bytes, 6);
}

std::optional<EventContainer> parseEvent(const QByteArray& container) {
    if (container.size() < headerLength || readLE<quint16>(container, 4) != ContainerType::event) {
        return std::nullopt;
    }
    EventContainer event;
    event.code = *readLE<quint16>(container, 6);
    // Parameters stop at the shorter of the declared and the received length: 16 declared in a
    // 24-byte buffer gives one parameter, and a leftover of under four bytes is ignored.
    const qsizetype end = std::min<qsizetype>(container.size(), *readLE<quint32>(container, 0));
    for (qsizetype at = headerLength; at + 4 <= end && event.params.size() < maxEventParams; at += 4) {
        const auto param = readLE<quint32>(container, at);
        if (!param) {
            break;
        }
        event.params.append(*param);
    }
    return event;
}

std::optional<DeviceInfo> parseDeviceInfo(const QByteArray& bytes) {
    Reader reader(payload(bytes));
    DeviceInfo info;
    const auto standardVersion = reader.u16();
    const auto vendorExtensionID = reader.u32();
    const auto vendorExtensionVersion = reader.u16();
    const auto vendorExtensionDesc = reader.string();
    const auto functionalMode = reader.u16();
    if (!standardVersion || !vendorExtensionID || !vendorExtensionVersion || !vendorExtensionDesc ||
        !functionalMode) {
        return std::nullopt;
    }
    info.standardVersion = *standardVersion;
    info.vendorExtensionID = *vendorExtensionID;
    info.vendorExtensionDesc = *vendorExtensionDesc;
    info.functionalMode = *functionalMode;

    // Only the first two arrays are kept, but all five must be read to bring the cursor to the
    // manufacturer string.
    QList<quint16> arrays[5];
    for (auto& array : arrays) {
        auto read = reader.u16Array(maxDeviceInfoArray);
        if (!read) {
            return std::nullopt;
        }
        array = std::move(*read);
    }
    info.operations = QSet<quint16>(arrays[0].begin(), arrays[0].end());
    info.events = QSet<quint16>(arrays[1].begin(), arrays[1].end());

    const auto manufacturer = reader.string();
    const auto model = reader.string();
    const auto deviceVersion = reader.string();
    if (!manufacturer || !model || !deviceVersion) {
        return std::nullopt;
    }
    info.manufacturer = *manufacturer;
    info.model = *model;
    info.deviceVersion = *deviceVersion;
    // The one optional field: a missing serial number does not reject the dataset.
    info.serialNumber = reader.string().value_or(QString());
    return info;
}

std::optional<ObjectInfo> parseObjectInfo(const QByteArray& bytes) {
    const QByteArray data = payload(bytes);
    // Every fixed field up to SequenceNumber must lie inside the dataset.
    if (!readLE<quint32>(data, kObjectInfoSequenceNumber)) {
        return std::nullopt;
    }
    ObjectInfo info;
    // These dereferences rely on the check above, which proved that at least 52 bytes are present.
    info.storageID = *readLE<quint32>(data, 0);
    info.formatCode = *readLE<quint16>(data, kObjectInfoFormat);
    info.size = *readLE<quint32>(data, kObjectInfoSize);
    Reader reader(data, kObjectInfoFilename);
    const auto name = reader.string();
    if (!name) {
        return std::nullopt;
    }
    info.name = *name;
    return info;
}

std::optional<QList<quint32>> parseU32Array(const QByteArray& bytes, quint32 cap) {
    Reader reader(payload(bytes));
    const auto count = reader.u32();
    // A count of zero passes and gives an empty list, which callers can tell apart from a
    // malformed array.
    if (!count || *count > cap) {
        return std::nullopt;
    }
    QList<quint32> elements;
    // A count the bytes cannot hold fails below; reserve no more than they can.
    elements.reserve(std::min<qsizetype>(*count, reader.remaining() / 4));
    for (quint32 i = 0; i < *count; ++i) {
        const auto element = reader.u32();
        if (!element) {
            return std::nullopt;
        }
        elements.append(*element);
    }
    return elements;
}

std::optional<QByteArray> extractJPEG(const QByteArray& bytes) {
    if (bytes.size() <= 4) {
        return std::nullopt;
    }
    const QByteArray start = QByteArrayLiteral("\xFF\xD8\xFF");
    const qsizetype begin = bytes.indexOf(start);
    if (begin < 0) {
        return std::nullopt;
    }
    // The last FF D9 whose FF lies after the start marker.
    for (qsizetype at = bytes.size() - 2; at > begin; --at) {
        if (quint8(bytes[at]) == 0xFF && quint8(bytes[at + 1]) == 0xD9) {
            // Searching from the back keeps an embedded thumbnail's end marker from cutting the
            // picture short, and drops trailing bytes. With begin 8 and the marker at 100, 94
            // bytes are returned.
            return bytes.mid(begin, at + 2 - begin);
        }
    }
    return std::nullopt;
}

QString codeText(quint16 code) {
    // Padded to four digits, with letters in lower case: 0x201E becomes "PTP 0x201e".
    return QStringLiteral("PTP 0x%1").arg(code, 4, 16, QLatin1Char('0'));
}

QString reasonText(std::optional<quint16> response, const std::optional<QString>& error) {
    if (response) {
        return codeText(*response);
    }
    // The fallback applies only when no error is set; an empty error text is returned as it is.
    return error.value_or(QStringLiteral("no response"));
}

} // namespace Snapwell::PTP
