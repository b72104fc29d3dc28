/*
 * Converts a frame to and from its binary form. encoded writes kind, key and payload in that order
 * and decode reads them at the same offsets, so the two must change together.
 */
#include "Omberly/LinkFrame.h"

#include <limits>

namespace Omberly {

std::optional<LinkFrame::Kind> LinkFrame::kindFromRaw(quint8 raw) {
    // This range test needs the kinds to be contiguous; one added after startImage needs a new
    // upper bound here.
    if (raw < static_cast<quint8>(Kind::preview) || raw > static_cast<quint8>(Kind::startImage)) {
        return std::nullopt;
    }
    return static_cast<Kind>(raw);
}

quint32 LinkFrame::clampedKey(qint64 revision) {
    if (revision < 0) {
        return 0;
    }
    if (revision > static_cast<qint64>(std::numeric_limits<quint32>::max())) {
        return std::numeric_limits<quint32>::max();
    }
    return static_cast<quint32>(revision);
}

QByteArray LinkFrame::encoded() const {
    QByteArray bytes;
    bytes.reserve(payload.size() + headerSize);
    bytes.append(static_cast<char>(kind));
    // The highest byte goes first: key 258 becomes 0, 0, 1, 2.
    for (int shift = 24; shift >= 0; shift -= 8) {
        bytes.append(static_cast<char>((key >> shift) & 0xFF));
    }
    bytes.append(payload);
    return bytes;
}

std::optional<LinkFrame> LinkFrame::decode(QByteArrayView bytes) {
    if (bytes.size() < headerSize) {
        return std::nullopt;
    }
    const std::optional<Kind> kind = kindFromRaw(static_cast<quint8>(bytes[0]));
    if (!kind) {
        return std::nullopt;
    }
    quint32 key = 0;
    for (qsizetype i = 1; i < headerSize; ++i) {
        key = (key << 8) | static_cast<quint8>(bytes[i]);
    }
    // toByteArray copies the payload, so the frame does not depend on the caller's buffer.
    return LinkFrame(*kind, key, bytes.sliced(headerSize).toByteArray());
}

} // namespace Omberly
