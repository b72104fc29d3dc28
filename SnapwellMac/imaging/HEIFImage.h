#pragma once

#include <QByteArray>
#include <QImage>

#include <optional>

// HEIF pictures (designs, camera stills) decoded within the memory bound of every picture from outside
// the booth. The codec has no reduced decode: the picture is decoded whole into its own compact planes
// and scaled while they are turned into colour, so no full-size colour picture is ever held. Stateless;
// safe on any thread.
namespace Snapwell::HEIFImage {

// Whether the bytes are a HEIF file, told by its "ftyp" box.
bool isHEIF(const QByteArray& data);

// The memory a decode may take.
enum class MemoryBound {
    // What the largest picture of any other format takes whole (400 MB): for a file from anywhere.
    largestPicture,
    // The bounds on sides and pixels alone: for a camera's stills, which no camera the booth takes
    // (up to 100 megapixels, 10-bit) may have refused. Even then less than a full-size colour copy.
    sidesAndPixels,
};

enum class Failure {
    // Not a HEIF file, or its data is cut short or corrupt.
    damaged,
    // Beyond the bounds, or its decode would take more memory than allowed: told from its header
    // before anything is decoded.
    tooLarge,
};

struct Decoded {
    // Format_ARGB32_Premultiplied, its rotation and mirroring applied, its longer side at most the
    // bound asked for.
    std::optional<QImage> image;
    // Why there is no image.
    Failure failure = Failure::damaged;
};

Decoded decode(const QByteArray& data, qint64 maxPixel, MemoryBound bound = MemoryBound::largestPicture);

} // namespace Snapwell::HEIFImage
