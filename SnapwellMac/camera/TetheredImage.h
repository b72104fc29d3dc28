#pragma once

#include "Platform/BoundedImage.h"

#include <QByteArray>
#include <QImage>
#include <QString>

#include <optional>

// Camera files turned into upright pictures, and the card shown while a body is ready without a preview.
// Stateless; safe on any thread. Pictures come out as Format_ARGB32_Premultiplied.
namespace Snapwell::TetheredImage {

// The most bytes of one camera file we decode: an uncompressed 16-bit RAW of the largest picture we
// accept (100 MP) is 200 MB.
inline constexpr qint64 maxFileBytes = 256 * 1024 * 1024;
// Pictures with a longer side or more pixels than these are refused before any pixel is decoded.
inline constexpr qint64 maxSide = Platform::maxImageSide;
inline constexpr qint64 maxPixels = Platform::maxImagePixels;
// The longest side of a decoded still; larger ones are reduced while or after decoding.
inline constexpr qint64 maxStillSide = 6000;

// The "camera ready" card, 1280 × 853, titled with the camera's name ("Camera ready" without one).
std::optional<QImage> placeholder(const std::optional<QString>& cameraName);

// JPEG, PNG or HEIF bytes to an upright picture. The file's own orientation is always applied; the
// orientation the body reported (EXIF 1…8) only when the file carries none. RAW files give nothing.
std::optional<QImage> decodeWithImageIO(const QByteArray& data,
                                        std::optional<int> orientation = std::nullopt);

// A camera RAW file, developed and turned upright.
std::optional<QImage> decodeRAW(const QByteArray& data);

// The picture turned by an EXIF orientation (2…8); any other value gives the picture itself.
QImage rotate(const QImage& image, int exif);

// The EXIF orientation tag of a JPEG's APP1 segment, when present.
std::optional<int> jpegOrientation(const QByteArray& jpeg);

} // namespace Snapwell::TetheredImage
