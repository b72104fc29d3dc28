// The bounded decoding of pictures from outside the booth, and session thumbnails.

#include "storage/EventStore.h"

#include "storage/EventStoreFiles.h"

#include "Platform/BoundedImage.h"
#include "imaging/ImageIOUtil.h"

#include <QBuffer>
#include <QImageWriter>

namespace Snapwell {

namespace {

// Quality of session thumbnails.
constexpr int kThumbnailQuality = 70;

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
    return Platform::decodeBoundedImage(&buffer, maxPixel, true);
}

std::optional<QByteArray> EventStore::thumbnailJPEG(const QString& path, qint64 maxPixel) {
    const auto bytes =
        EventStoreFiles::readBounded(path, ImageIOUtil::maxImageFileBytes, Platform::Links::follow);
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
