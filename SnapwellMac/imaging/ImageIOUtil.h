#pragma once

#include "Platform/BoundedImage.h"

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QSize>
#include <QString>

class QImageReader;

#include <optional>

namespace Snapwell::ImageIOUtil {

// Images are QImage in Format_ARGB32_Premultiplied unless stated otherwise. Every operation is
// stateless and safe on any thread; failures give nothing (or the unchanged input), never throw.

// The most bytes read for one encoded picture, from a file or a data URL: the bounded decoder's.
inline constexpr qint64 maxImageFileBytes = Platform::maxImageFileBytes;

// The bytes of a regular file of at most `maxImageFileBytes`; nothing for anything else.
std::optional<QByteArray> readImageFile(const QString& path);

// Layout art: a "data:image…;base64," URL or a file name (relative to `relativeTo` when given).
// Decoding is bounded: oversized files or pictures give nothing.
std::optional<QImage> decodeArt(const QString& reference, const std::optional<QString>& relativeTo = {});
// As decodeArt, and nothing also for a JPEG that is cut short or corrupt, which decodeArt gives with the
// rest of the picture grey: art that cannot be read as a whole.
std::optional<QImage> decodeWholeArt(const QString& reference);

// The largest centred cut of the image with the given width ÷ height.
QImage centerCrop(const QImage& image, double aspect);

// Writes a JPEG atomically (the old file stays when writing fails); true when the file was written.
bool writeJPEG(const QImage& image, const QString& path, double quality);

// A copy whose longest side is `maxSide` (high quality); the image itself when already within it.
QImage downscaled(const QImage& image, qint64 maxSide);
// A copy whose longest side is `maxPixel` (medium quality); nothing when a side would be 0.
std::optional<QImage> thumbnail(const QImage& image, qint64 maxPixel);

// The first picture of an image file, upright (its EXIF orientation applied). With its longer side
// above `maxPixel` it comes out at the size `thumbnail` would give it, decoded at a reduced scale where
// the format allows (a JPEG decoder scales in the DCT, so a 12-megapixel still costs a fraction of a
// full decode and of its memory). Read as `readImageFile` reads; nothing when the file cannot be read or
// decoded, or holds a picture beyond the decoder's bounds.
std::optional<QImage> decodeFile(const QString& path, qint64 maxPixel);

// Reads the reader's next picture as `reader.read()` would, decoding a large one into memory that is
// quick to come by (see Platform::allocateLargeImage): in a virtual machine, faulting in the fresh
// memory of a 12-megapixel decode costs about as much as the decode. Null when reading fails.
QImage readLarge(QImageReader& reader);

// Images laid out in a centred grid of equal cells with the first image's proportions.
std::optional<QImage> contactSheet(const QList<QImage>& images, qint64 cellWidth, qint64 gap);

} // namespace Snapwell::ImageIOUtil
