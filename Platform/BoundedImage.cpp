/*
 * Turns encoded picture bytes into a premultiplied ARGB image of limited size. The decoder checks
 * the byte count, raises Qt's limit, reads the size from the header, tests it against the bounds,
 * and only then decodes, scaled down if needed. The size helpers hold no state; the allocation
 * limit is shared by the whole process.
 */
#include "Platform/BoundedImage.h"

#include <QBuffer>
#include <QImageReader>
#include <QSize>

#include <algorithm>
#include <cmath>

namespace Platform {

namespace {
// Rounded up to whole MiB: 400,000,000 bytes are about 381.5 MiB, which gives 382.
constexpr int kAllocationLimitMiB = static_cast<int>((maxImagePixels * 4 + (1 << 20) - 1) >> 20);
} // namespace

bool imageWithinBounds(qint64 width, qint64 height) {
    // The sides are tested first, so the product stays small: 12,000 × 12,000 passes them but its
    // 144,000,000 pixels are refused.
    return width > 0 && height > 0 && width <= maxImageSide && height <= maxImageSide &&
           width * height <= maxImagePixels;
}

QSize reducedSize(qint64 width, qint64 height, qint64 maxPixel) {
    const qint64 longest = std::max(width, height);
    if (longest <= maxPixel) {
        return {static_cast<int>(width), static_cast<int>(height)};
    }
    const double scale = double(maxPixel) / double(longest);
    const auto side = [&](qint64 length) {
        // The longest side skips the rounding. With `maxPixel` 1000, 6000 × 4000 gives 1000 × 667,
        // and 12000 × 3 gives 1000 × 1 instead of a zero height.
        return length == longest ? static_cast<int>(maxPixel)
                                 : std::max(1, static_cast<int>(std::lround(double(length) * scale)));
    };
    return {side(width), side(height)};
}

void raiseImageAllocationLimit() {
    static const bool raised = [] {
        const int current = QImageReader::allocationLimit();
        // Zero means no limit in Qt, so setting one then would lower it.
        if (current != 0 && current < kAllocationLimitMiB) {
            QImageReader::setAllocationLimit(kAllocationLimitMiB);
        }
        return true;
    }();
    Q_UNUSED(raised);
}

std::optional<QImage> decodeBounded(const QByteArray& data, qint64 maxPixel, ImageOrientation orientation) {
    if (maxPixel < 1 || data.isEmpty() || data.size() > maxImageFileBytes) {
        return std::nullopt;
    }
    QBuffer buffer;
    buffer.setData(data);
    if (!buffer.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    raiseImageAllocationLimit();
    QImageReader reader(&buffer);
    reader.setAutoTransform(orientation == ImageOrientation::upright);
    if (!reader.canRead()) {
        return std::nullopt;
    }
    const QSize stored = reader.size();
    const qint64 width = stored.width();
    const qint64 height = stored.height();
    // A reader that cannot tell the size gives -1 × -1, which is refused here too.
    if (!imageWithinBounds(width, height)) {
        return std::nullopt;
    }
    if (std::max(width, height) > maxPixel) {
        // Qt scales before it turns the picture upright, so the reduced size is given as stored; a
        // quarter turn only swaps the sides, and the longest one is `maxPixel` either way.
        reader.setScaledSize(reducedSize(width, height, maxPixel));
    }
    QImage image = reader.read();
    if (image.isNull()) {
        return std::nullopt;
    }
    image.convertTo(QImage::Format_ARGB32_Premultiplied);
    // The conversion allocates anew for some formats and leaves a null image when that fails.
    if (image.isNull()) {
        return std::nullopt;
    }
    return image;
}

} // namespace Platform
