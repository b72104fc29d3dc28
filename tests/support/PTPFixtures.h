#pragma once

// Byte fixtures for picture-transfer protocol tests: a little-endian writer and the datasets a body sends.

#include "camera/ptp/PTP.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <initializer_list>

namespace PTPFixtures {

class Bytes {
public:
    Bytes& u8(quint8 value) {
        m_bytes.append(char(value));
        return *this;
    }
    Bytes& u16(quint16 value) {
        Snapwell::PTP::appendLE16(m_bytes, value);
        return *this;
    }
    Bytes& u32(quint32 value) {
        Snapwell::PTP::appendLE32(m_bytes, value);
        return *this;
    }
    // A PTP string: count with the terminating NUL, then the units; the empty string is a single 0.
    Bytes& str(const QString& text) {
        if (text.isEmpty()) {
            return u8(0);
        }
        u8(quint8(text.size() + 1));
        for (const QChar c : text) {
            u16(c.unicode());
        }
        return u16(0);
    }
    Bytes& u16s(const QList<quint16>& values) {
        u32(quint32(values.size()));
        for (const quint16 v : values) {
            u16(v);
        }
        return *this;
    }
    Bytes& u32s(const QList<quint32>& values) {
        u32(quint32(values.size()));
        for (const quint32 v : values) {
            u32(v);
        }
        return *this;
    }
    Bytes& raw(const QByteArray& bytes) {
        m_bytes.append(bytes);
        return *this;
    }
    Bytes& fill(qsizetype count, char value = 0) {
        m_bytes.append(count, value);
        return *this;
    }

    QByteArray bytes() const { return m_bytes; }
    operator QByteArray() const { return m_bytes; }

private:
    QByteArray m_bytes;
};

inline QByteArray hex(const char* text) {
    return QByteArray::fromHex(QByteArray(text));
}

// A container of any type around a payload or parameters.
inline QByteArray container(quint16 type, quint16 code, quint32 transaction, const QByteArray& body = {}) {
    return Bytes().u32(quint32(12 + body.size())).u16(type).u16(code).u32(transaction).raw(body);
}

inline QByteArray params(std::initializer_list<quint32> values) {
    Bytes bytes;
    for (const quint32 v : values) {
        bytes.u32(v);
    }
    return bytes;
}

struct DeviceInfoFields {
    quint32 vendorExtensionID = 6;
    QString vendorExtensionDesc = QStringLiteral("microsoft.com: 1.0");
    QList<quint16> operations{0x1001, 0x1002, 0x1003, 0x1004, 0x1007, 0x1008, 0x1009, 0x100B, 0x101B};
    QList<quint16> events{0x4002, 0x400D};
    QString manufacturer = QStringLiteral("Lumabo Test Optics");
    QString model = QStringLiteral("Test Body 7");
    QString deviceVersion = QStringLiteral("1.02");
    QString serialNumber = QStringLiteral("000123");
};

// The DeviceInfo dataset, and where its DeviceVersion string ends.
inline QByteArray deviceInfo(const DeviceInfoFields& f = {}, qsizetype* deviceVersionEnd = nullptr) {
    Bytes b;
    b.u16(100).u32(f.vendorExtensionID).u16(100).str(f.vendorExtensionDesc).u16(0);
    b.u16s(f.operations).u16s(f.events).u16s({0x5001, 0x5003}).u16s({0x3801}).u16s({0x3801, 0x3000});
    b.str(f.manufacturer).str(f.model).str(f.deviceVersion);
    if (deviceVersionEnd) {
        *deviceVersionEnd = b.bytes().size();
    }
    b.str(f.serialNumber);
    return b;
}

// The ObjectInfo dataset with the fields the booth reads; the rest are plausible values.
inline QByteArray objectInfo(quint32 storage, quint16 format, quint32 size, const QString& name) {
    Bytes b;
    b.u32(storage).u16(format).u16(0).u32(size);
    b.u16(0x3801).u32(4000).u32(160).u32(120);                 // thumbnail
    b.u32(6000).u32(4000).u32(24).u32(0).u16(0).u32(0).u32(1); // picture, parent, association, sequence
    b.str(name).str(QStringLiteral("20240501T120000")).str(QStringLiteral("20240501T120000")).str({});
    return b;
}

} // namespace PTPFixtures
