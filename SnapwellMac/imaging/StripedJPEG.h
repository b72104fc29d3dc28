#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

#include <optional>

// Large JPEGs encoded in strips of rows side by side, on the calling thread and the picture workers (see
// SharedWork), the strips joined with restart markers. The file has the header Qt's writer gives it but
// for the restart interval, and decodes to the same picture, pixel for pixel. A picture of up to a
// megapixel is one strip, without restart markers: Qt's file byte for byte.
namespace Snapwell::StripedJPEG {

// The JPEG of `image` at `quality` (0 to 100). Nothing for a picture this does not take: a null one,
// one of another format than 32-bit RGB, or one carrying text or a colour space (which Qt's writer would
// write into the file too).
std::optional<QByteArray> encode(const QImage& image, int quality);

// The JPEG Qt's writer makes at `quality` of the picture Qt's reader decodes whole and upright from the
// file at `path` (ImageIOUtil::decodeFile), made as the file is decoded, without ever holding the whole
// picture: each strip is encoded as soon as its rows are decoded. Nothing for a file this does not take,
// which Qt's reader and writer would: one that is no colour JPEG of at most `maxImageFileBytes` within the
// decoder's bounds, one to be turned upright, one carrying a colour profile or comments, or one that fails
// to decode.
std::optional<QByteArray> reencode(const QString& path, int quality);

} // namespace Snapwell::StripedJPEG
