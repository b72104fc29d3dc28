#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>

#include <optional>

namespace Platform {

// The bounds on every picture decoded from outside the booth: no side beyond `maxSide` and no more
// than `maxPixels` in all (400 MB once decoded at four bytes a pixel).
inline constexpr qint64 maxImageSide = 12'000;
inline constexpr qint64 maxImagePixels = 100'000'000;
// The most bytes read for one encoded picture, from a file, a data URL or a camera. A 100-megapixel
// camera JPEG (the largest picture decoded at all) is about 35 MB.
inline constexpr qint64 maxImageFileBytes = 64 * 1024 * 1024;

bool imageWithinBounds(qint64 width, qint64 height);

// The size a picture of `width` × `height` is reduced to so that its longer side is at most `maxPixel`
// (the longer side exactly that, the other rounded, at least 1); the size itself when it fits.
QSize reducedSize(qint64 width, qint64 height, qint64 maxPixel);

// Qt refuses pictures beyond a process-wide allocation limit (128 MiB in Qt 6.4, less than a
// 6000 × 6000 photo); our bounds are the real limit, so Qt's is raised once to hold the largest.
void raiseImageAllocationLimit();

// How a decoded picture is turned: upright as the file's orientation says, or as stored.
enum class ImageOrientation { upright, asStored };

// The one bounded decoder for pictures from outside the booth (operator files, console uploads,
// layout designs, camera pictures): nothing for empty data or more than `maxImageFileBytes`, for bytes
// that are no picture, or for a picture beyond the bounds, which is refused from its header before
// any pixel is decoded. A picture longer than `maxPixel` is decoded straight at that longest side
// (libjpeg scales while it decodes). Results are Format_ARGB32_Premultiplied.
std::optional<QImage> decodeBounded(const QByteArray& data, qint64 maxPixel,
                                    ImageOrientation orientation = ImageOrientation::upright);

} // namespace Platform
