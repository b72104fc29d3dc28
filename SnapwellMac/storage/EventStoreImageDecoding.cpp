// The bounded decoding of pictures from outside the booth, and session thumbnails.

#include "storage/EventStore.h"

#include "imaging/ImageIOUtil.h"

#include <QBuffer>
#include <QImageReader>
#include <QImageWriter>
#include <QSize>

#include <algorithm>
#include <cmath>

namespace Snapwell {

namespace {

// No side beyond this is decoded: larger pictures are refused from their header alone.
constexpr qint64 kMaxSide = 12'000;
// Nor more pixels than this in all (400 MB once decoded at four bytes a pixel).
constexpr qint64 kMaxPixels = 100'000'000;
// Qt refuses to allocate decoded pictures beyond a process-wide limit (128 MiB in Qt 6.4, less than a
// 6000 × 6000 photo); our own bounds above are the real limit, so Qt's must hold the largest of them.
constexpr int kAllocationLimitMiB = static_cast<int>((kMaxPixels * 4 + (1 << 20) - 1) >> 20);
// Quality of session thumbnails.
constexpr int kThumbnailQuality = 70;

void raiseAllocationLimit() {
    static const bool raised = [] {
        const int current = QImageReader::allocationLimit();
        if (current != 0 && current < kAllocationLimitMiB) {
            QImageReader::setAllocationLimit(kAllocationLimitMiB);
        }
        return true;
    }();
    Q_UNUSED(raised);
}

// Reads the header first and refuses a picture beyond the bounds before any pixel is decoded; a
// picture larger than `maxPixel` is decoded straight at the reduced size (libjpeg scales while it
// decodes). The file's orientation is always applied.
std::optional<QImage> decodeFrom(QIODevice* device, qint64 maxPixel) {
    raiseAllocationLimit();
    QImageReader reader(device);
    reader.setAutoTransform(true);
    if (!reader.canRead()) {
        return std::nullopt;
    }
    const QSize stored = reader.size();
    const qint64 width = stored.width();
    const qint64 height = stored.height();
    if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide || width * height > kMaxPixels) {
        return std::nullopt;
    }
    if (maxPixel < 1) {
        return std::nullopt;
    }
    const qint64 longest = std::max(width, height);
    if (maxPixel < longest) {
        // Qt scales before it turns the picture upright, so the reduced size is given as stored; a
        // quarter turn only swaps the sides, and the longest one is `maxPixel` either way.
        const double scale = double(maxPixel) / double(longest);
        const auto side = [&](qint64 length) {
            return length == longest ? static_cast<int>(maxPixel)
                                     : std::max(1, static_cast<int>(std::lround(double(length) * scale)));
        };
        reader.setScaledSize(QSize(side(width), side(height)));
    }
    QImage image = reader.read();
    if (image.isNull()) {
        return std::nullopt;
    }
    image.convertTo(QImage::Format_ARGB32_Premultiplied);
    if (image.isNull()) {
        return std::nullopt;
    }
    return image;
}

} // namespace

std::optional<QImage> EventStore::decodeBounded(const QByteArray& data, qint64 maxPixel) {
    if (data.isEmpty() || data.size() > ImageIOUtil::maxImageFileBytes) {
        return std::nullopt;
    }
    QBuffer buffer;
    buffer.setData(data);
    if (!buffer.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    return decodeFrom(&buffer, maxPixel);
}

std::optional<QByteArray> EventStore::thumbnailJPEG(const QString& path, qint64 maxPixel) {
    const auto bytes = ImageIOUtil::readImageFile(path);
    if (!bytes) {
        return std::nullopt;
    }
    const auto decoded = decodeBounded(*bytes, maxPixel);
    if (!decoded) {
        return std::nullopt;
    }
    const QImage image = ImageIOUtil::thumbnail(*decoded, maxPixel).value_or(*decoded);

    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    if (!buffer.open(QIODevice::WriteOnly)) {
        return std::nullopt;
    }
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(kThumbnailQuality);
    if (!writer.write(image)) {
        return std::nullopt;
    }
    return jpeg;
}

} // namespace Snapwell
