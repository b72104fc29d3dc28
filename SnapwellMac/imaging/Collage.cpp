#include "imaging/Collage.h"

#include "imaging/ImageIOUtil.h"
#include "imaging/ImageWorkers.h"
#include "imaging/ImagingLog.h"
#include "imaging/ReducedJPEG.h"
#include "imaging/SlotPath.h"

#include "Platform/LargeImage.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QPainter>
#include <QtMath>

#include <algorithm>
#include <vector>

namespace Snapwell::Collage {

using Omberly::Template;

namespace {

// Every JPEG of a session is written at this quality.
constexpr double kJPEGQuality = 0.9;
// An 8 × 10 inch page at 600 dpi is 29 megapixels; larger pages are outside the data model, and
// the print sheet may be four times the page.
constexpr qint64 kMaxPageSide = 16384;
constexpr qint64 kMaxPagePixels = 64 * 1024 * 1024;
// Slots reaching further than this from the page are outside the data model and are not drawn.
constexpr double kMaxSlotCoordinate = 1 << 24;

std::optional<QImage> decodeArt(const std::optional<QString>& reference) {
    if (!reference || reference->isEmpty()) {
        return std::nullopt;
    }
    // A "data:" image, or else an absolute file path read as it stands (no base folder); both
    // are read and decoded within the bounds of pictures from outside the booth.
    return ImageIOUtil::decodeArt(*reference);
}

// The drawn rectangle of an image of `imageSize` that fills `slot` and is centred on it.
QRectF aspectFillRect(const QSizeF& imageSize, const QRectF& slot) {
    const double imageAspect = imageSize.width() / imageSize.height();
    const double slotAspect = slot.width() / slot.height();
    QSizeF drawn;
    if (imageAspect > slotAspect) {
        drawn = QSizeF(imageAspect * slot.height(), slot.height());
    } else {
        drawn = QSizeF(slot.width(), slot.width() / imageAspect);
    }
    const QPointF centre = slot.center();
    return QRectF(centre.x() - drawn.width() * 0.5, centre.y() - drawn.height() * 0.5, drawn.width(),
                  drawn.height());
}

struct Shot {
    QImage image;
    // Where the stored image is drawn; a reduced decode is drawn into the same place.
    QRectF drawn;
};

// A JPEG shot covering at least this many pixels of the page is reduced row by row as it is decoded, so
// that large shots decoded side by side hold little more than their pictures on the page; a smaller one
// is decoded and scaled by Qt, which is quicker, and whose pictures are small anyway.
constexpr qint64 kRowByRowPixels = 1'000'000;

// Decodes a shot as stored (no orientation applied) and no larger than its place in the slot
// needs: the JPEG decoder scales in the DCT, which is much faster than a full decode.
std::optional<Shot> readCollageShot(const QString& path, const QRectF& slot) {
    QImageReader reader(path);
    reader.setAutoTransform(false);
    const QSize stored = reader.size();
    std::optional<QRectF> drawn;
    if (stored.isValid() && !stored.isEmpty()) {
        drawn = aspectFillRect(QSizeF(stored), slot);
        const QSize needed(qCeil(drawn->width()), qCeil(drawn->height()));
        if (needed.width() >= 1 && needed.height() >= 1 && needed.width() < stored.width() &&
            needed.height() < stored.height()) {
            if (reader.format() == "jpeg" && qint64(needed.width()) * needed.height() >= kRowByRowPixels) {
                if (std::optional<QImage> reduced = ReducedJPEG::decode(path, needed)) {
                    return Shot{std::move(*reduced), *drawn};
                }
            }
            reader.setScaledSize(needed);
        }
    }
    const QImage image = reader.read();
    if (image.isNull()) {
        return std::nullopt;
    }
    return Shot{image, drawn.value_or(aspectFillRect(QSizeF(image.size()), slot))};
}

// The place of a photo area on the page, or nothing for an area that cannot be drawn.
std::optional<QRectF> slotRect(const Template::Slot& slot, const QRectF& page) {
    // Page coordinates have their origin at the top-left, as the painter's do.
    const QRectF rect = QRectF(static_cast<double>(slot.x), static_cast<double>(slot.y),
                               static_cast<double>(slot.width), static_cast<double>(slot.height))
                            .normalized();
    const auto reasonable = [](double value) {
        return qAbs(value) <= kMaxSlotCoordinate;
    };
    if (rect.isEmpty() || !reasonable(rect.left()) || !reasonable(rect.right()) || !reasonable(rect.top()) ||
        !reasonable(rect.bottom()) || !rect.intersects(page)) {
        return std::nullopt;
    }
    return rect;
}

void drawShot(QPainter& painter, const Template::Slot& slot, const QRectF& rect, const Shot& shot) {
    painter.save();
    if (slot.shape.isRectangle()) {
        painter.setClipRect(rect);
    } else {
        QPainterPath outline = cgPath(slot.shape, rect);
        outline.setFillRule(Qt::WindingFill);
        painter.setClipPath(outline);
    }
    painter.drawImage(shot.drawn, shot.image);
    painter.restore();
}

void removeOldPrintCopy(const QString& path) {
    if (!QFile::remove(path) && QFileInfo::exists(path)) {
        qCWarning(lcImaging).noquote()
            << QStringLiteral("Collage: couldn't remove the old print copy %1").arg(path);
    }
}

void writePrintCopy(const QImage& page, const Template& layout, const QString& path) {
    const qint64 width = page.width();
    const qint64 height = page.height();
    QImage sheet =
        Platform::allocateLargeImage(QSize(static_cast<int>(layout.duplicateHorizontal ? 2 * width : width),
                                           static_cast<int>(layout.duplicateVertical ? 2 * height : height)),
                                     QImage::Format_ARGB32_Premultiplied);
    if (sheet.isNull()) {
        qCWarning(lcImaging).noquote()
            << QStringLiteral("Collage: couldn't make the print copy %1").arg(path);
        return;
    }
    {
        QPainter painter(&sheet);
        // The copies cover the sheet completely.
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.drawImage(0, 0, page);
        if (layout.duplicateHorizontal) {
            painter.drawImage(static_cast<int>(width), 0, page);
        }
        if (layout.duplicateVertical) {
            painter.drawImage(0, static_cast<int>(height), page);
        }
        if (layout.duplicateHorizontal && layout.duplicateVertical) {
            painter.drawImage(static_cast<int>(width), static_cast<int>(height), page);
        }
    }
    if (!ImageIOUtil::writeJPEG(sheet, path, kJPEGQuality)) {
        qCWarning(lcImaging).noquote()
            << QStringLiteral("Collage: couldn't write the print copy %1").arg(path);
    }
}

} // namespace

Art::Art(const Template& layout)
    : foreground(decodeArt(layout.foreground)), background(decodeArt(layout.background)) {}

std::optional<QImage> compose(const Template& layout, const QStringList& shots, const QString& output,
                              const std::optional<Art>& art) {
    // The engine prints the print copy whenever one exists: one left by an earlier session must
    // not be printed for this one.
    const QFileInfo outputInfo(output);
    const QString printPath =
        outputInfo.dir().filePath(outputInfo.completeBaseName() + QStringLiteral("_print.jpg"));
    removeOldPrintCopy(printPath);

    const qint64 width = layout.page.width;
    const qint64 height = layout.page.height;
    if (width < 1 || height < 1 || width > kMaxPageSide || height > kMaxPageSide ||
        width * height > kMaxPagePixels) {
        return std::nullopt;
    }
    // Fresh memory for a page is slow to come by page by page (see allocateLargeImage).
    QImage page = Platform::allocateLargeImage(QSize(static_cast<int>(width), static_cast<int>(height)),
                                               QImage::Format_ARGB32_Premultiplied);
    if (page.isNull()) {
        return std::nullopt;
    }
    page.fill(Qt::white);

    const std::optional<Art> made = art ? std::nullopt : std::optional<Art>(Art(layout));
    const Art& layers = art ? *art : *made;
    const QRectF pageRect(0, 0, static_cast<double>(width), static_cast<double>(height));
    // The shots are decoded side by side, each already reduced to about its size on the page, and drawn
    // in their order as soon as each is there (this thread decodes those no worker took): a shot's
    // picture goes once it is drawn, so few are held at a time.
    const qsizetype filled = std::min(layout.photos.size(), shots.size());
    std::vector<std::optional<QRectF>> rects(static_cast<size_t>(filled));
    std::vector<std::optional<Shot>> decoded(static_cast<size_t>(filled));
    for (qsizetype i = 0; i < filled; ++i) {
        rects[static_cast<size_t>(i)] = slotRect(layout.photos[i], pageRect);
    }
    SharedWork decoding(filled, [&](qsizetype i) {
        const auto at = static_cast<size_t>(i);
        if (rects[at]) {
            decoded[at] = readCollageShot(shots[i], *rects[at]);
        }
    });
    // The first shot is this thread's.
    for (qsizetype i = 1; i < filled; ++i) {
        decoding.offer(i);
    }
    {
        QPainter painter(&page);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.setRenderHint(QPainter::Antialiasing);
        if (layers.background) {
            painter.drawImage(pageRect, *layers.background);
        }
        for (qsizetype i = 0; i < filled; ++i) {
            const auto at = static_cast<size_t>(i);
            decoding.wait(i);
            if (rects[at] && decoded[at]) {
                drawShot(painter, layout.photos[i], *rects[at], *decoded[at]);
            }
            decoded[at].reset();
        }
        if (layers.foreground) {
            painter.drawImage(pageRect, *layers.foreground);
        }
    }
    decoding.finish();

    // A collage that was not written is not a result: the engine would go on to show, print and
    // archive a file that does not exist.
    if (!ImageIOUtil::writeJPEG(page, output, kJPEGQuality)) {
        qCWarning(lcImaging).noquote() << QStringLiteral("Collage: couldn't write %1").arg(output);
        return std::nullopt;
    }
    if (layout.duplicateHorizontal || layout.duplicateVertical) {
        writePrintCopy(page, layout, printPath);
    }
    return page;
}

} // namespace Snapwell::Collage
