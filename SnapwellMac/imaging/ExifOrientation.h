#pragma once

#include <QByteArray>

#include <optional>

namespace Snapwell::ExifOrientation {

// What a TIFF block (an Exif segment's body) says of the picture's orientation.
struct Read {
    // False when the block's header, directory or orientation entry cannot be read.
    bool readable = false;
    // The orientation tag (EXIF 1…8 and whatever else a file holds), when the block has one.
    std::optional<int> tag;
};

Read fromTIFF(const QByteArray& tiff);

} // namespace Snapwell::ExifOrientation
