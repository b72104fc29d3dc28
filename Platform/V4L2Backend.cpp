/*
 * Turns a captured frame into an image and hands out the process's shared capture backend.
 * `toImage` picks a decoder by pixel format. Uncompressed frames have their declared size checked
 * first, then their stride and byte count, before any pixel is read; a JPEG is measured by its own
 * header instead. Whatever fails on the way ends as an empty optional.
 */
#include "Platform/V4L2Backend.h"

#include "Platform/SystemV4L2Backend.h"

#include <QBuffer>
#include <QImageReader>

#include <linux/videodev2.h>

#include <algorithm>
#include <mutex>

namespace Platform {

namespace {
// Larger than any capture card's frame (8K); a frame claiming more is damaged.
constexpr qint64 kMaxFrameSide = 8192;

// ITU-R BT.601 limited range, scaled by 256, the coding webcams use for YUYV.
constexpr int kYScale = 298;
// Factors are scaled by 256 like the luma one, so 409 means about 1.6.
constexpr int kVtoR = 409;
constexpr int kUtoG = 100;
constexpr int kVtoG = 208;
constexpr int kUtoB = 516;

// Needed because video levels may overshoot: Y = 255 with neutral chroma comes to 278 and becomes
// 255, while Y = 0 comes to -19 and becomes 0.
inline quint8 clampByte(int value) {
    return static_cast<quint8>(std::clamp(value, 0, 255));
}

// Passing this also makes the later casts of width and height to int lossless.
bool sizeIsSane(qint64 width, qint64 height) {
    return width > 0 && height > 0 && width <= kMaxFrameSide && height <= kMaxFrameSide;
}

std::optional<QImage> decodeJPEG(const QByteArray& data) {
    QBuffer buffer;
    buffer.setData(data);
    if (!buffer.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    QImageReader reader(&buffer, "jpeg");
    // Read from the header, so an oversized picture is refused before it is decoded. An unknown
    // size is -1 by -1 and fails the same check.
    const QSize size = reader.size();
    if (!sizeIsSane(size.width(), size.height())) {
        return std::nullopt;
    }
    QImage image;
    if (!reader.read(&image) || image.isNull()) {
        return std::nullopt;
    }
    image.convertTo(QImage::Format_ARGB32_Premultiplied);
    return image;
}

std::optional<QImage> convertYUYV(const V4L2Frame& frame) {
    const qint64 width = frame.width;
    const qint64 height = frame.height;
    const qint64 stride = frame.bytesPerLine > 0 ? frame.bytesPerLine : width * 2;
    // Two pixels share one U and V, so an odd width has no whole last group. At 640x480 without a
    // stride, 1280 * 480 = 614400 bytes must be there; surplus bytes are ignored.
    if (width % 2 != 0 || stride < width * 2 || stride * height > frame.data.size()) {
        return std::nullopt;
    }
    QImage image(static_cast<int>(width), static_cast<int>(height), QImage::Format_ARGB32_Premultiplied);
    if (image.isNull()) {
        return std::nullopt;
    }
    const auto* source = reinterpret_cast<const quint8*>(frame.data.constData());
    for (qint64 y = 0; y < height; ++y) {
        const quint8* in = source + y * stride;
        auto* out = reinterpret_cast<QRgb*>(image.scanLine(static_cast<int>(y)));
        // Each four bytes are Y0 U Y1 V, so the chroma terms are worked out once for two pixels.
        for (qint64 x = 0; x < width; x += 2, in += 4) {
            const int u = in[1] - 128;
            const int v = in[3] - 128;
            // The 128 added is half of 256, so the later shift rounds to nearest.
            const int red = kVtoR * v + 128;
            const int green = -kUtoG * u - kVtoG * v + 128;
            const int blue = kUtoB * u + 128;
            for (int i = 0; i < 2; ++i) {
                const int luma = kYScale * (in[i * 2] - 16);
                *out++ = qRgb(clampByte((luma + red) >> 8), clampByte((luma + green) >> 8),
                              clampByte((luma + blue) >> 8));
            }
        }
    }
    return image;
}

std::optional<QImage> convertPacked24(const V4L2Frame& frame, QImage::Format format) {
    const qint64 stride = frame.bytesPerLine > 0 ? frame.bytesPerLine : frame.width * 3;
    if (stride < frame.width * 3 || stride * frame.height > frame.data.size()) {
        return std::nullopt;
    }
    // The view borrows the frame's bytes; the conversion below changes the format and so makes a
    // copy that outlives the frame.
    const QImage view(reinterpret_cast<const uchar*>(frame.data.constData()), static_cast<int>(frame.width),
                      static_cast<int>(frame.height), static_cast<qsizetype>(stride), format);
    QImage image = view.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (image.isNull()) {
        return std::nullopt;
    }
    return image;
}

} // namespace

// Keep these cases in step with the switch in `toImage`.
bool V4L2Frame::isSupportedFormat(quint32 pixelFormat) {
    switch (pixelFormat) {
    case V4L2_PIX_FMT_MJPEG:
    case V4L2_PIX_FMT_JPEG:
    case V4L2_PIX_FMT_YUYV:
    case V4L2_PIX_FMT_RGB24:
    case V4L2_PIX_FMT_BGR24:
        return true;
    default:
        return false;
    }
}

std::optional<QImage> V4L2Frame::toImage() const {
    if (data.isEmpty()) {
        return std::nullopt;
    }
    switch (pixelFormat) {
    case V4L2_PIX_FMT_MJPEG:
    case V4L2_PIX_FMT_JPEG:
        return decodeJPEG(data);
    case V4L2_PIX_FMT_YUYV:
        return sizeIsSane(width, height) ? convertYUYV(*this) : std::nullopt;
    case V4L2_PIX_FMT_RGB24:
        return sizeIsSane(width, height) ? convertPacked24(*this, QImage::Format_RGB888) : std::nullopt;
    case V4L2_PIX_FMT_BGR24:
        return sizeIsSane(width, height) ? convertPacked24(*this, QImage::Format_BGR888) : std::nullopt;
    default:
        return std::nullopt;
    }
}

std::shared_ptr<V4L2Backend> V4L2Backend::system() {
    static std::mutex mutex;
    static std::weak_ptr<V4L2Backend> shared;
    // The lock keeps two first callers from making a backend each. Only a weak reference stays
    // here, so the backend goes with its last user and a later call makes a new one.
    const std::lock_guard lock(mutex);
    std::shared_ptr<V4L2Backend> backend = shared.lock();
    if (!backend) {
        backend = std::make_shared<SystemV4L2Backend>();
        shared = backend;
    }
    return backend;
}

} // namespace Platform
