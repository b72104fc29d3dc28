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

enum class Failure {
    // Not a HEIF file, or its data is cut short or corrupt.
    damaged,
    // Beyond the bounds, or its decode would take more memory than the largest picture of any other
    // format (400 MB): told from its header before anything is decoded.
    tooLarge,
};

struct Decoded {
    // Format_ARGB32_Premultiplied, its rotation and mirroring applied, its longer side at most the
    // bound asked for.
    std::optional<QImage> image;
    // Why there is no image.
    Failure failure = Failure::damaged;
};

Decoded decode(const QByteArray& data, qint64 maxPixel);

} // namespace Snapwell::HEIFImage
