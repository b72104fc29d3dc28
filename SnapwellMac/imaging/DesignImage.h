#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

#include <optional>

// Designed pictures on their way to becoming layouts: PNG, JPEG (and what else Qt reads) or HEIF bytes
// from the operator, decoded no larger than a layout page needs, within the memory bound of every
// picture from outside the booth, and refused with the reason the operator can act on. Stateless; safe
// on any thread.
namespace Snapwell::DesignImage {

enum class Refusal {
    // No picture format we read: another kind of file.
    notImage,
    // A picture whose header reads but whose data is cut short or corrupt.
    damaged,
    // A picture beyond the bounds, told from its header before any pixel is decoded.
    tooLarge,
};

struct Decoded {
    // Format_ARGB32_Premultiplied, upright, its longer side at most the bound asked for.
    std::optional<QImage> image;
    // Why there is no image.
    Refusal refusal = Refusal::notImage;
};

// The picture of `data`, its longer side reduced to `maxPixel` where it is longer. A JPEG is scaled while
// it is decoded; a HEIF is read as HEIFImage reads it.
Decoded decode(const QByteArray& data, qint64 maxPixel);

// False for a JPEG that is cut short or corrupt, which Qt's reader gives with the rest of the picture
// grey; true for any other bytes.
bool isWhole(const QByteArray& data);

// The sentence the operator reads for a refusal.
QString sentence(Refusal refusal);

} // namespace Snapwell::DesignImage
