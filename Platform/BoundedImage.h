#pragma once

#include <QImage>

#include <optional>

class QIODevice;

namespace Platform {

// The bounds on every picture decoded from outside the booth: no side beyond `maxSide` and no more
// than `maxPixels` in all (400 MB once decoded at four bytes a pixel).
inline constexpr qint64 maxImageSide = 12'000;
inline constexpr qint64 maxImagePixels = 100'000'000;

bool imageWithinBounds(qint64 width, qint64 height);

// Qt refuses pictures beyond a process-wide allocation limit (128 MiB in Qt 6.4, less than a
// 6000 × 6000 photo); our bounds are the real limit, so Qt's is raised once to hold the largest.
void raiseImageAllocationLimit();

// Reads the header first and refuses a picture beyond the bounds before any pixel is decoded. With
// `maxPixel`, a larger picture is decoded straight at that longest side (libjpeg scales while it
// decodes). Results are Format_ARGB32_Premultiplied.
std::optional<QImage> decodeBoundedImage(QIODevice* device, std::optional<qint64> maxPixel,
                                         bool applyOrientation);

} // namespace Platform
