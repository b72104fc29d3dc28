#pragma once

#include <QImage>
#include <QSize>

namespace Platform {

// A blank (uninitialised) 32-bit image whose pixels, when the picture is large, live in memory that
// asks the kernel for transparent huge pages. Fresh memory is faulted in page by page: a 12-megapixel
// picture is 12 000 faults in 4 KiB pages, which in a virtual machine can cost more than the image
// work itself; elsewhere this changes little, and where huge pages are off it is only advice.
// `format` must have 4 bytes a pixel. A null image when memory runs out.
QImage allocateLargeImage(QSize size, QImage::Format format);

} // namespace Platform
