#pragma once

#include <QImage>
#include <QSize>
#include <QString>

#include <optional>

namespace Snapwell::ReducedJPEG {

// The picture of the JPEG file at `path` as stored (no orientation applied), reduced to exactly `size`
// by averaging the area under each pixel, as QImage's smooth scaling does. The decoder first scales to
// the fewest eighths that still cover `size`, as Qt's reader does, and the rows are reduced as
// they come: only the reduced picture is ever held, where a scaled read holds the decoder's picture
// beside it (a 12-megapixel shot for a 1700-pixel slot: 8 MB instead of 21). Format_RGB32. Nothing for a
// file that is no colour or grey JPEG, cannot be read or decoded, is beyond the decoder's bounds or
// more than `maxImageFileBytes`, or is not at least `size` on both sides.
std::optional<QImage> decode(const QString& path, QSize size);

} // namespace Snapwell::ReducedJPEG
