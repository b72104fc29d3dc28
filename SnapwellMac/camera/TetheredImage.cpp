#include "camera/TetheredImage.h"

#include "Platform/BoundedImage.h"
#include "imaging/ExifOrientation.h"
#include "imaging/HEIFImage.h"

#include <libraw/libraw.h>

#include <QBuffer>
#include <QColor>
#include <QFont>
#include <QFontMetricsF>
#include <QImageReader>
#include <QPainter>
#include <QPointF>
#include <QTransform>
#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <memory>

namespace Snapwell::TetheredImage {

namespace {

// The card's size, in pixels (a 3:2 picture, as most camera bodies take).
constexpr int kCardWidth = 1280;
constexpr int kCardHeight = 853;
// The card's colours: a near-black warm background and a paper-white ink.
constexpr double kCardBackground[] = {0.055, 0.051, 0.047};
constexpr double kCardInk[] = {0.98, 0.965, 0.925};
// The card's geometry, measured from its bottom edge as the card was laid out.
constexpr double kRingCentreX = 640.0;
constexpr double kRingCentreFromBottom = 466.5;
constexpr double kOuterRingRadius = 120.0;
constexpr double kOuterRingWidth = 6.0;
constexpr double kInnerRingRadius = 66.0;
constexpr double kInnerRingWidth = 2.0;
constexpr double kRingAlpha = 0.85;
constexpr int kTitleSize = 44;
constexpr double kTitleAlpha = 0.9;
constexpr double kTitleBaselineFromBottom = 256.5;
constexpr int kSubtitleSize = 26;
constexpr double kSubtitleAlpha = 0.6;
constexpr double kSubtitleBaselineFromBottom = 206.5;
// The card's typeface; where it is not installed, the closest serif face stands in.
const char* const kCardFont = "NewYork-Regular";

// RAW development never needs more memory than this (several planes of the largest picture).
constexpr unsigned kMaxRawMemoryMiB = 2048;

bool withinBounds(qint64 width, qint64 height) {
    return Platform::imageWithinBounds(width, height);
}

// The picture as ARGB32 premultiplied with its longest side at most `maxStillSide`.
std::optional<QImage> finished(QImage image) {
    if (image.isNull() || !withinBounds(image.width(), image.height())) {
        return std::nullopt;
    }
    const int longest = std::max(image.width(), image.height());
    if (longest > maxStillSide) {
        image = image.scaled(image.size() * (double(maxStillSide) / longest), Qt::KeepAspectRatio,
                             Qt::SmoothTransformation);
    }
    image.convertTo(QImage::Format_ARGB32_Premultiplied);
    if (image.isNull()) {
        return std::nullopt;
    }
    return image;
}

// The picture is reduced while it is decoded when the reader can (libjpeg scales by 1/2, 1/4, 1/8).
std::optional<QImage> decodeWithReader(const QByteArray& data) {
    Platform::raiseImageAllocationLimit();
    QBuffer buffer;
    buffer.setData(data);
    if (!buffer.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    if (!reader.canRead()) {
        return std::nullopt;
    }
    // Other formats Qt may read (TIFF above all) would give a RAW file's small embedded preview.
    const QByteArray format = reader.format();
    if (format != "jpeg" && format != "png") {
        return std::nullopt;
    }
    const QSize stored = reader.size();
    if (stored.isValid()) {
        if (!withinBounds(stored.width(), stored.height())) {
            return std::nullopt;
        }
        if (std::max(stored.width(), stored.height()) > maxStillSide) {
            // Qt scales before it turns the picture upright, so the size is given as stored.
            reader.setScaledSize(Platform::reducedSize(stored.width(), stored.height(), maxStillSide));
        }
    }
    // Without a size in the header, Qt's allocation limit bounds the decode and `finished` the result.
    return finished(reader.read());
}

struct RawDeleter {
    void operator()(libraw_processed_image_t* image) const { LibRaw::dcraw_clear_mem(image); }
};

} // namespace

std::optional<int> jpegOrientation(const QByteArray& jpeg) {
    const auto* bytes = reinterpret_cast<const uchar*>(jpeg.constData());
    const qsizetype size = jpeg.size();
    if (size < 4 || bytes[0] != 0xFF || bytes[1] != 0xD8) {
        return std::nullopt;
    }
    qsizetype pos = 2;
    while (pos + 4 <= size) {
        if (bytes[pos] != 0xFF) {
            return std::nullopt;
        }
        const uchar marker = bytes[pos + 1];
        if (marker == 0xFF) { // fill byte
            ++pos;
            continue;
        }
        if (marker == 0xDA || marker == 0xD9) { // the picture data begins: no more metadata
            return std::nullopt;
        }
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) { // markers without a length
            pos += 2;
            continue;
        }
        const qsizetype length = qFromBigEndian<quint16>(bytes + pos + 2);
        if (length < 2 || pos + 2 + length > size) {
            return std::nullopt;
        }
        if (marker == 0xE1) {
            const QByteArray payload = jpeg.mid(pos + 4, length - 2);
            if (payload.startsWith(QByteArray("Exif\0\0", 6))) {
                return ExifOrientation::fromTIFF(payload.mid(6)).tag;
            }
        }
        pos += 2 + length;
    }
    return std::nullopt;
}

std::optional<QImage> placeholder(const std::optional<QString>& cameraName) {
    QImage card(kCardWidth, kCardHeight, QImage::Format_ARGB32_Premultiplied);
    if (card.isNull()) {
        return std::nullopt;
    }
    card.fill(QColor::fromRgbF(kCardBackground[0], kCardBackground[1], kCardBackground[2]));
    const auto ink = [](double alpha) {
        return QColor::fromRgbF(kCardInk[0], kCardInk[1], kCardInk[2], alpha);
    };
    // Measured from the top, as QPainter counts.
    const auto fromTop = [](double fromBottom) {
        return kCardHeight - fromBottom;
    };

    QPainter painter(&card);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
    painter.setBrush(Qt::NoBrush);
    const QPointF centre(kRingCentreX, fromTop(kRingCentreFromBottom));
    painter.setPen(QPen(ink(kRingAlpha), kOuterRingWidth));
    painter.drawEllipse(centre, kOuterRingRadius, kOuterRingRadius);
    painter.setPen(QPen(ink(kRingAlpha), kInnerRingWidth));
    painter.drawEllipse(centre, kInnerRingRadius, kInnerRingRadius);

    const auto line = [&](const QString& text, int size, double alpha, double baselineFromBottom) {
        QFont font(QString::fromLatin1(kCardFont));
        font.setStyleHint(QFont::Serif);
        font.setPixelSize(size);
        painter.setFont(font);
        painter.setPen(ink(alpha));
        const double width = QFontMetricsF(font).horizontalAdvance(text);
        painter.drawText(QPointF((kCardWidth - width) / 2.0, fromTop(baselineFromBottom)), text);
    };
    line(cameraName ? *cameraName + QStringLiteral(" ready") : QStringLiteral("Camera ready"), kTitleSize,
         kTitleAlpha, kTitleBaselineFromBottom);
    line(QStringLiteral("Look at the camera"), kSubtitleSize, kSubtitleAlpha, kSubtitleBaselineFromBottom);
    painter.end();
    return card;
}

std::optional<QImage> decodeWithImageIO(const QByteArray& data, std::optional<int> orientation) {
    if (data.isEmpty() || data.size() > maxFileBytes) {
        return std::nullopt;
    }
    if (HEIFImage::isHEIF(data)) {
        // A HEIF's orientation is its own rotation and mirroring, already applied: never turn it again.
        return HEIFImage::decode(data, maxStillSide, HEIFImage::MemoryBound::sidesAndPixels).image;
    }
    auto image = decodeWithReader(data);
    if (!image) {
        return std::nullopt;
    }
    if (jpegOrientation(data) || !orientation || *orientation == 1) {
        return image;
    }
    return rotate(*image, *orientation);
}

std::optional<QImage> decodeRAW(const QByteArray& data) {
    if (data.isEmpty() || data.size() > maxFileBytes) {
        return std::nullopt;
    }
    // LibRaw's state is large (hundreds of kilobytes): never on the stack.
    const auto raw = std::make_unique<LibRaw>();
    raw->imgdata.params.max_raw_memory_mb = kMaxRawMemoryMiB;
    raw->imgdata.params.use_camera_wb = 1;
    raw->imgdata.params.output_bps = 8;
    // LibRaw reads the buffer and never writes to it.
    if (raw->open_buffer(const_cast<char*>(data.constData()), size_t(data.size())) != LIBRAW_SUCCESS) {
        return std::nullopt;
    }
    const libraw_image_sizes_t& sizes = raw->imgdata.sizes;
    if (!withinBounds(sizes.raw_width, sizes.raw_height) || !withinBounds(sizes.width, sizes.height)) {
        return std::nullopt;
    }
    // Half-size development is four times faster and still leaves the longest side at the limit.
    raw->imgdata.params.half_size = std::max<qint64>(sizes.width, sizes.height) / 2 >= maxStillSide ? 1 : 0;
    if (raw->unpack() != LIBRAW_SUCCESS || raw->dcraw_process() != LIBRAW_SUCCESS) {
        return std::nullopt;
    }
    int error = LIBRAW_SUCCESS;
    // The memory image is already turned upright by the file's own orientation.
    const std::unique_ptr<libraw_processed_image_t, RawDeleter> developed(raw->dcraw_make_mem_image(&error));
    if (!developed || error != LIBRAW_SUCCESS || developed->type != LIBRAW_IMAGE_BITMAP ||
        developed->colors != 3 || developed->bits != 8 ||
        !withinBounds(developed->width, developed->height) ||
        qint64(developed->data_size) < qint64(developed->width) * developed->height * 3) {
        return std::nullopt;
    }
    const QImage wrapped(developed->data, developed->width, developed->height, developed->width * 3,
                         QImage::Format_RGB888);
    return finished(wrapped.copy());
}

QImage rotate(const QImage& image, int exif) {
    if (image.isNull()) {
        return image;
    }
    QImage turned;
    switch (exif) {
    case 2:
        turned = image.mirrored(true, false);
        break;
    case 3:
        turned = image.transformed(QTransform().rotate(180));
        break;
    case 4:
        turned = image.mirrored(false, true);
        break;
    case 5: // transpose
        turned = image.transformed(QTransform().rotate(90)).mirrored(true, false);
        break;
    case 6:
        turned = image.transformed(QTransform().rotate(90));
        break;
    case 7: // transverse
        turned = image.transformed(QTransform().rotate(90)).mirrored(false, true);
        break;
    case 8:
        turned = image.transformed(QTransform().rotate(270));
        break;
    default:
        return image;
    }
    return turned.isNull() ? image : turned;
}

} // namespace Snapwell::TetheredImage
