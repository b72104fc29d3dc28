#include "imaging/ImageIOUtil.h"

#include "Platform/AtomicFile.h"
#include "Platform/BoundedImage.h"
#include "Platform/LargeImage.h"
#include "Platform/RegularFile.h"
#include "imaging/DesignImage.h"

#include <QBuffer>
#include <QColor>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>
#include <QRect>
#include <QRectF>

#include <algorithm>
#include <cmath>
#include <limits>

namespace Snapwell::ImageIOUtil {

namespace {

// Art is decoded at its own size: a bound no picture reaches asks the bounded decoder for no reduction.
constexpr qint64 kNoReduction = std::numeric_limits<qint64>::max();
// Base64 text longer than this cannot hold a picture we would read from a file either.
constexpr qint64 kMaxBase64Chars = (maxImageFileBytes + 2) / 3 * 4;
// The largest contact sheet we paint (as many pixels as the largest picture we decode), so that a
// mistaken cell width cannot exhaust memory.
constexpr qint64 kMaxCanvasPixels = 100'000'000;
// Background of a contact sheet: a warm paper white.
const QColor kSheetColor(250, 246, 236);
// Offsets closer than this to a whole pixel are taken as that pixel, so float noise never widens a cut.
constexpr double kPixelSnap = 1e-6;

double snapped(double value) {
    const double whole = std::round(value);
    return std::abs(value - whole) < kPixelSnap ? whole : value;
}

// The side lengths of `image` scaled so that its longest side is `size`, each truncated toward zero.
QSize truncatedSize(QSize image, qint64 size) {
    const double scale = double(size) / double(std::max(image.width(), image.height()));
    return QSize(static_cast<int>(std::trunc(scale * image.width())),
                 static_cast<int>(std::trunc(scale * image.height())));
}

// Qt's smooth scaling averages every source pixel when it reduces, which serves both the high
// quality of `downscaled` and the medium one of `thumbnail`.
QImage scaledCopy(const QImage& image, const QSize& size) {
    QImage copy = image.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    if (!copy.isNull()) {
        copy.convertTo(QImage::Format_ARGB32_Premultiplied);
    }
    return copy;
}

int jpegQuality(double quality) {
    if (std::isnan(quality)) {
        return -1; // the encoder's own default
    }
    return static_cast<int>(std::lround(std::clamp(quality, 0.0, 1.0) * 100.0));
}

// The Base64 text of a "data:image…" reference, after its comma; nothing for any other reference.
std::optional<QStringView> inlineText(const QString& reference) {
    if (!reference.startsWith(QLatin1String("data:image"))) {
        return std::nullopt;
    }
    const qsizetype comma = reference.indexOf(QLatin1Char(','));
    if (comma < 0) {
        return std::nullopt;
    }
    return QStringView(reference).mid(comma + 1);
}

// Strict Base64: padded, and no character outside the alphabet is skipped. Characters beyond Latin-1
// turn into '?', which fails too.
std::optional<QByteArray> strictBase64(QStringView text) {
    if (text.size() % 4 != 0) {
        return std::nullopt;
    }
    auto decoded = QByteArray::fromBase64Encoding(
        text.toLatin1(), QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) {
        return std::nullopt;
    }
    return std::move(decoded.decoded);
}

} // namespace

std::optional<QByteArray> readImageFile(const QString& path) {
    // Only regular files, checked on the open descriptor: a device or a pipe could feed bytes without
    // end or block the reader.
    Platform::FileRead read = Platform::readFile(path, maxImageFileBytes);
    if (!read.ok()) {
        return std::nullopt;
    }
    return std::move(read.bytes);
}

namespace {

// The encoded picture of an art reference, as decodeArt reads it.
std::optional<QByteArray> artBytes(const QString& reference, const std::optional<QString>& relativeTo) {
    if (reference.isEmpty()) {
        return std::nullopt;
    }
    if (const std::optional<QStringView> text = inlineText(reference)) {
        if (text->size() > kMaxBase64Chars) {
            return std::nullopt;
        }
        if (std::optional<QByteArray> bytes = strictBase64(*text)) {
            return bytes;
        }
    }
    // Appended as it stands, even when it looks absolute: the reference names a file in the folder.
    const QString path = relativeTo ? *relativeTo + QLatin1Char('/') + reference : reference;
    return readImageFile(path);
}

} // namespace

std::optional<QImage> decodeArt(const QString& reference, const std::optional<QString>& relativeTo) {
    const std::optional<QByteArray> bytes = artBytes(reference, relativeTo);
    if (!bytes) {
        return std::nullopt;
    }
    return Platform::decodeBounded(*bytes, kNoReduction);
}

std::optional<QImage> decodeWholeArt(const QString& reference) {
    const std::optional<QByteArray> bytes = artBytes(reference, std::nullopt);
    if (!bytes || !DesignImage::isWhole(*bytes)) {
        return std::nullopt;
    }
    return Platform::decodeBounded(*bytes, kNoReduction);
}

QImage centerCrop(const QImage& image, double aspect) {
    if (!(aspect > 0.0) || image.isNull()) {
        return image;
    }
    const double width = image.width();
    const double height = image.height();
    const double ratio = width / height;
    QRectF crop(0.0, 0.0, width, height);
    if (aspect < ratio) {
        crop = QRectF((width - aspect * height) * 0.5, 0.0, aspect * height, height);
    } else if (aspect > ratio) {
        crop = QRectF(0.0, (height - width / aspect) * 0.5, width, width / aspect);
    }
    // Widened outward to whole pixels and kept inside the image.
    const int left = static_cast<int>(std::floor(snapped(crop.left())));
    const int top = static_cast<int>(std::floor(snapped(crop.top())));
    const int right = static_cast<int>(std::ceil(snapped(crop.right())));
    const int bottom = static_cast<int>(std::ceil(snapped(crop.bottom())));
    const QRect pixels = QRect(left, top, right - left, bottom - top) & image.rect();
    if (pixels.isEmpty()) {
        return image;
    }
    const QImage cut = image.copy(pixels);
    return cut.isNull() ? image : cut;
}

bool writeJPEG(const QImage& image, const QString& path, double quality) {
    if (image.isNull()) {
        return false;
    }
    QByteArray encoded;
    QBuffer buffer(&encoded);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(jpegQuality(quality));
    if (!writer.write(image)) {
        return false;
    }
    // The shared writer replaces a link in place instead of writing through it.
    return !Platform::writeFileAtomically(path, encoded);
}

QImage downscaled(const QImage& image, qint64 maxSide) {
    const qint64 longest = std::max(image.width(), image.height());
    if (image.isNull() || maxSide >= longest) {
        return image;
    }
    const QSize size = truncatedSize(image.size(), maxSide).expandedTo(QSize(1, 1));
    const QImage copy = scaledCopy(image, size);
    return copy.isNull() ? image : copy;
}

std::optional<QImage> thumbnail(const QImage& image, qint64 maxPixel) {
    if (image.isNull()) {
        return std::nullopt;
    }
    if (maxPixel >= std::max(image.width(), image.height())) {
        return image;
    }
    const QSize size = truncatedSize(image.size(), maxPixel);
    if (size.width() < 1 || size.height() < 1) {
        return std::nullopt;
    }
    QImage copy = scaledCopy(image, size);
    if (copy.isNull()) {
        return std::nullopt;
    }
    return copy;
}

std::optional<QImage> decodeFile(const QString& path, qint64 maxPixel) {
    std::optional<QByteArray> bytes = readImageFile(path);
    if (!bytes) {
        return std::nullopt;
    }
    QBuffer buffer(&*bytes);
    if (!buffer.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    Platform::raiseImageAllocationLimit();
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    const QSize stored = reader.size();
    if (!Platform::imageWithinBounds(stored.width(), stored.height())) {
        return std::nullopt;
    }
    // Given as stored: the decoder scales before it turns the picture upright, which only swaps sides.
    if (maxPixel < std::max(stored.width(), stored.height())) {
        const QSize size = truncatedSize(stored, maxPixel);
        if (size.width() >= 1 && size.height() >= 1) {
            reader.setScaledSize(size);
        }
    }
    QImage image = readLarge(reader);
    // In place: a copy of the picture is slow to come by. An opaque RGB32 picture already is premultiplied
    // ARGB32 (its alpha bytes are all 0xff); a picture in memory of its own is never converted in place.
    if (image.format() != QImage::Format_RGB32 ||
        !image.reinterpretAsFormat(QImage::Format_ARGB32_Premultiplied)) {
        image.convertTo(QImage::Format_ARGB32_Premultiplied);
    }
    if (image.isNull()) {
        return std::nullopt;
    }
    return image;
}

QImage readLarge(QImageReader& reader) {
    const QSize stored = reader.size();
    QSize decoded = stored;
    const QSize wanted = reader.scaledSize();
    if (stored.isValid() && !stored.isEmpty() && wanted.isValid() && !wanted.isEmpty()) {
        // A JPEG decoder reduces by eighths, to the least that still covers the wanted size, and hands
        // over that picture to be scaled the rest of the way; other formats are decoded whole.
        decoded = stored;
        if (reader.format() == "jpeg") {
            const double shrink =
                std::min(double(stored.width()) / wanted.width(), double(stored.height()) / wanted.height());
            const auto eighths = static_cast<qint64>(std::clamp(std::ceil(8 / shrink), 1.0, 8.0));
            decoded = QSize(static_cast<int>((stored.width() * eighths + 7) / 8),
                            static_cast<int>((stored.height() * eighths + 7) / 8));
        }
    }
    // Colour pictures come out as RGB32; a picture of another size or format is read as usual.
    QImage image = decoded.isValid() && !decoded.isEmpty() &&
                           Platform::imageWithinBounds(decoded.width(), decoded.height())
                       ? Platform::allocateLargeImage(decoded, QImage::Format_RGB32)
                       : QImage();
    if (!reader.read(&image)) {
        return QImage();
    }
    return image;
}

std::optional<QImage> contactSheet(const QList<QImage>& images, qint64 cellWidth, qint64 gap) {
    if (images.isEmpty()) {
        return std::nullopt;
    }
    if (images.size() == 1) {
        return images.first();
    }
    const qint64 count = images.size();
    qint64 columns = 2;
    if (count > 2) {
        columns = 1;
        while (columns * columns < count) {
            ++columns;
        }
    }
    const qint64 rows = (count + columns - 1) / columns;

    const QImage& first = images.first();
    const double firstWidth = std::max(first.width(), 1);
    const qint64 cellHeight =
        std::max<qint64>(1, std::llround(double(cellWidth) * double(first.height()) / firstWidth));

    const qint64 sheetWidth = cellWidth * columns + gap * (columns - 1);
    const qint64 sheetHeight = cellHeight * rows + gap * (rows - 1);
    if (cellWidth < 1 || sheetWidth < 1 || sheetHeight < 1 || sheetWidth > kMaxCanvasPixels ||
        sheetHeight > kMaxCanvasPixels || sheetWidth * sheetHeight > kMaxCanvasPixels) {
        return std::nullopt;
    }
    QImage sheet(static_cast<int>(sheetWidth), static_cast<int>(sheetHeight),
                 QImage::Format_ARGB32_Premultiplied);
    if (sheet.isNull()) {
        return std::nullopt;
    }
    sheet.fill(kSheetColor);

    QPainter painter(&sheet);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    for (qint64 i = 0; i < count; ++i) {
        const QImage& image = images.at(i);
        if (image.isNull()) {
            continue;
        }
        const qint64 row = i / columns;
        const qint64 column = i - row * columns;
        const qint64 inRow = std::min(columns, count - row * columns);
        const qint64 usedWidth = cellWidth * inRow + gap * (inRow - 1);
        const qint64 left = (sheetWidth - usedWidth) / 2;
        const QRectF cell(double(left + column * (cellWidth + gap)), double(row * (cellHeight + gap)),
                          double(cellWidth), double(cellHeight));

        // Fills the cell, cut about its centre.
        const double scale = std::max(cell.width() / image.width(), cell.height() / image.height());
        QRectF target(0.0, 0.0, image.width() * scale, image.height() * scale);
        target.moveCenter(cell.center());
        painter.save();
        painter.setClipRect(cell);
        painter.drawImage(target, image);
        painter.restore();
    }
    painter.end();
    return sheet;
}

} // namespace Snapwell::ImageIOUtil
