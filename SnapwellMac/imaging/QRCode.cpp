/*
 * Turns text into a QR picture in one pass: the arguments are checked, the UTF-8 bytes are encoded
 * into a grid of modules, and each grid row is painted once, then copied down to its full height.
 * A refusal or failure at any step gives nothing, not a partial image.
 */
#include "imaging/QRCode.h"

#include <qrencode.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

namespace Snapwell::QRCode {

namespace {

// White border in modules; readers look for it around the finder patterns.
constexpr qint64 kQuietZone = 4;
// Longest side we render; bounds memory for absurd scales (a version 40 code at scale 12 is 2220).
constexpr qint64 kMaxSide = 8192;

constexpr QRgb kDark = 0xff000000;
constexpr QRgb kLight = 0xffffffff;

} // namespace

std::optional<QImage> generate(const QString& text, double scale) {
    if (text.isEmpty() || !std::isfinite(scale)) {
        return std::nullopt;
    }
    const double roundedScale = std::round(scale);
    // Compared while still a double, since casting one too large for qint64 is undefined; 0.5
    // rounds to 1 and passes, 0.4 to 0 and is refused.
    if (roundedScale < 1.0 || roundedScale > static_cast<double>(kMaxSide)) {
        return std::nullopt;
    }
    const auto modulePixels = static_cast<qint64>(roundedScale);

    const QByteArray bytes = text.toUtf8();
    if (bytes.size() > maxBytes) {
        return std::nullopt;
    }
    // Passing the length keeps a zero byte inside the text from ending it.
    const std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeData(static_cast<int>(bytes.size()),
                          reinterpret_cast<const unsigned char*>(bytes.constData()), 0, QR_ECLEVEL_M),
        &QRcode_free);
    if (!code) {
        return std::nullopt;
    }

    const qint64 modules = code->width;
    // 21 modules at scale 10 give (21 + 8) * 10 = 290 pixels.
    const qint64 side = (modules + 2 * kQuietZone) * modulePixels;
    if (side > kMaxSide) {
        return std::nullopt;
    }
    QImage image(static_cast<int>(side), static_cast<int>(side), QImage::Format_RGB32);
    if (image.isNull()) {
        return std::nullopt;
    }
    // A new QImage is uninitialised; this also paints the quiet zone and light modules.
    image.fill(kLight);

    const auto lineBytes = static_cast<size_t>(side) * sizeof(QRgb);
    for (qint64 row = 0; row < modules; ++row) {
        const auto top = static_cast<int>((kQuietZone + row) * modulePixels);
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(top));
        for (qint64 column = 0; column < modules; ++column) {
            // The encoder marks a dark module in the lowest bit.
            if ((code->data[row * modules + column] & 1) != 0) {
                QRgb* first = line + (kQuietZone + column) * modulePixels;
                std::fill(first, first + modulePixels, kDark);
            }
        }
        // The image is unshared, so scanLine does not detach and `line` stays valid.
        for (qint64 k = 1; k < modulePixels; ++k) {
            std::memcpy(image.scanLine(top + static_cast<int>(k)), line, lineBytes);
        }
    }
    return image;
}

} // namespace Snapwell::QRCode
