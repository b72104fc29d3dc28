#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QHashFunctions>

#include <optional>
#include <utility>

namespace Omberly {

// One picture the booth pushes over the device link, as one binary message: a kind byte, a 32-bit
// key in big-endian order, then the picture's bytes unchanged. There is no length field: the end
// of the message ends the payload.
struct LinkFrame {
    // The raw value is the frame's first byte; 0 and 8 to 255 are no kind.
    enum class Kind : quint8 {
        preview = 1,    // live camera preview, JPEG; key: the preview sequence number
        review = 2,     // photo under review, JPEG; key: the state's review revision
        collage = 3,    // finished collage, JPEG; key: the state's collage revision
        logo = 4,       // event logo, PNG, empty when none; key 0
        layoutArt = 5,  // one layout's art, PNG; key: the layout's position in the state's list
        animation = 6,  // the session's GIF file unchanged; key: the state's animation revision
        startImage = 7, // event start image, JPEG, empty when none; key 0
    };

    friend size_t qHash(Kind which, size_t seed = 0) noexcept {
        return ::qHash(static_cast<quint8>(which), seed);
    }

    static constexpr qsizetype headerSize = 5;

    Kind kind = Kind::preview;
    quint32 key = 0;
    QByteArray payload;

    LinkFrame() = default;
    LinkFrame(Kind frameKind, quint32 frameKey, QByteArray framePayload)
        : kind(frameKind), key(frameKey), payload(std::move(framePayload)) {}

    static std::optional<Kind> kindFromRaw(quint8 raw);

    // A state revision as a key: negative gives 0, anything above the key's range its largest value.
    static quint32 clampedKey(qint64 revision);

    QByteArray encoded() const;
    // Nothing for fewer than 5 bytes or a first byte that is no kind; any key and payload is valid.
    static std::optional<LinkFrame> decode(QByteArrayView bytes);

    friend bool operator==(const LinkFrame&, const LinkFrame&) = default;
};

} // namespace Omberly
