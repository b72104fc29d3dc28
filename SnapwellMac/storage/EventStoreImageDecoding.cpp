// Session thumbnails.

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

// Makes a JPEG thumbnail in memory and writes no file; nothing is returned when reading, decoding
// or encoding fails.
std::optional<QByteArray> EventStore::thumbnailJPEG(const QString& path, qint64 maxPixel) {
    // The byte limit applies to the file as read; the pixel limit is applied separately when
    // decoding.
    const auto bytes =
        EventStoreFiles::readBounded(path, Platform::maxImageFileBytes, Platform::Links::follow);
    if (!bytes) {
        return std::nullopt;
    }
    const auto decoded = Platform::decodeBounded(*bytes, maxPixel);
    if (!decoded) {
        return std::nullopt;
    }
    // Falls back to the decoded picture when scaling gives no result.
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
