/*
 * Walks the first directory of a TIFF block in the byte order its header declares, checking bounds
 * before reading, and stops at the first orientation entry.
 */
#include "imaging/ExifOrientation.h"

#include <QtEndian>

namespace Snapwell::ExifOrientation {

namespace {

// A TIFF entry: tag, type and count, then the value or its offset.
constexpr qsizetype kEntrySize = 12;
constexpr quint16 kOrientationTag = 0x0112;
constexpr quint16 kShort = 3;
constexpr quint16 kMagic = 42;

quint16 read16(const uchar* bytes, bool bigEndian) {
    return bigEndian ? qFromBigEndian<quint16>(bytes) : qFromLittleEndian<quint16>(bytes);
}

quint32 read32(const uchar* bytes, bool bigEndian) {
    return bigEndian ? qFromBigEndian<quint32>(bytes) : qFromLittleEndian<quint32>(bytes);
}

} // namespace

Read fromTIFF(const QByteArray& tiff) {
    const auto* bytes = reinterpret_cast<const uchar*>(tiff.constData());
    const qsizetype size = tiff.size();
    if (size < 8) {
        return {};
    }
    bool bigEndian = false;
    if (tiff.startsWith("MM")) {
        bigEndian = true;
    } else if (!tiff.startsWith("II")) {
        return {};
    }
    if (read16(bytes + 2, bigEndian) != kMagic) {
        return {};
    }
    // Held in 64 bits so that adding to an offset near the 32-bit maximum cannot wrap past the
    // size check.
    const qint64 directory = read32(bytes + 4, bigEndian);
    if (directory + 2 > size) {
        return {};
    }
    const qint64 count = read16(bytes + directory, bigEndian);
    for (qint64 i = 0; i < count; ++i) {
        // With the directory at 8, entry 1 starts at 8 + 2 + 12 = 22 and needs 34 bytes.
        const qint64 entry = directory + 2 + i * kEntrySize;
        if (entry + kEntrySize > size) {
            return {};
        }
        if (read16(bytes + entry, bigEndian) == kOrientationTag) {
            if (read16(bytes + entry + 2, bigEndian) != kShort || read32(bytes + entry + 4, bigEndian) < 1) {
                return {};
            }
            // A SHORT fills the first two bytes of the four-byte value field in either byte order;
            // a 32-bit big-endian read would turn 6 into 393216.
            return {true, read16(bytes + entry + 8, bigEndian)};
        }
    }
    return {true, std::nullopt};
}

} // namespace Snapwell::ExifOrientation
