#include "uikit/PrintVisuals.h"

#include "imaging/SlotPath.h"
#include "uikit/PreparedImage.h"
#include "uikit/Theme.h"

#include <QHash>
#include <QLinearGradient>
#include <QRadialGradient>
#include <QThreadPool>

#include <cmath>
#include <mutex>

namespace Snapwell {

namespace {

constexpr double kStockCorner = 1.5;
constexpr double kStockEdge = 0.5;
constexpr double kCropMarkLine = 1.5;
// What a shot leaves out of a camera picture is dimmed, and the edge of what it keeps is drawn.
constexpr double kCropDim = 0.62;
constexpr double kCropEdgeOpacity = 0.55;
// Less cut than this (in points) is not marked.
constexpr double kCropSlack = 2;
constexpr double kDefaultPrintRatio = 1.5;

// Shadows are blurred once per size and kept; the table of them stays small.
constexpr int kShadowCacheLimit = 160;
// Steps of a lift between the blurs of a print's shadows.
constexpr double kBlurSteps = 16;
// A shadow is drawn untilted when its corners would move by at most this part of its radius.
constexpr double kUntiltedShadowShift = 0.1;
// A shadow's blur is made with at most this many mask pixels of radius.
constexpr double kShadowBlurInMaskPixels = 3;

QImage shadowMask(QSize rectPixels, int blurPixels, const QColor& color) {
    const int margin = blurPixels * 3;
    QImage image(rectPixels.width() + 2 * margin, rectPixels.height() + 2 * margin,
                 QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter p(&image);
        p.fillRect(QRect(QPoint(margin, margin), rectPixels), color);
    }
    boxBlur(image, blurPixels);
    return image;
}

} // namespace

void drawCameraScrim(QPainter& painter, const QRectF& area, double bottom, double top, double leading) {
    QLinearGradient down(area.topLeft(), area.bottomLeft());
    down.setColorAt(0.35, Theme::withOpacity(Theme::ink, 0));
    down.setColorAt(1.0, Theme::withOpacity(Theme::ink, bottom));
    painter.fillRect(area, down);

    QLinearGradient fromTop(area.topLeft(), QPointF(area.left(), area.top() + 0.22 * area.height()));
    fromTop.setColorAt(0, Theme::withOpacity(Theme::ink, top));
    fromTop.setColorAt(1, Theme::withOpacity(Theme::ink, 0));
    painter.fillRect(area, fromTop);

    if (leading > 0) {
        QLinearGradient fromLeading(area.topLeft(), QPointF(area.left() + 0.7 * area.width(), area.top()));
        fromLeading.setColorAt(0, Theme::withOpacity(Theme::ink, leading));
        fromLeading.setColorAt(1, Theme::withOpacity(Theme::ink, 0));
        painter.fillRect(area, fromLeading);
    }
}

namespace {

// Full-screen layers (the table's glow, the camera's scrim) are smooth gradients drawn under every frame.
// Each is made once per size: at once on a small canvas that is drawn enlarged, and at full size on a
// worker, which takes over when it is done. Making a screen-sized picture on the GUI thread would stall
// it for the allocation alone.
struct ScreenLayer {
    QImage small;
    QImage full;
    bool making = false;
    quint64 used = 0; // when last asked for, in asks
};

constexpr double kSmallLayerScale = 0.25;
constexpr int kScreenLayerLimit = 12;

std::mutex& layersLock() {
    static std::mutex lock;
    return lock;
}

QHash<QString, ScreenLayer>& layers() {
    static QHash<QString, ScreenLayer> cache;
    return cache;
}

quint64 nextUse() {
    static quint64 asks = 0;
    return ++asks;
}

// Over the limit, the layers asked for longest ago go: the ones of the screens up now stay, where
// emptying the whole cache would have each of them drawn small and scaled up at its next frame.
void evictOldLayers() {
    QHash<QString, ScreenLayer>& cache = layers();
    while (cache.size() > kScreenLayerLimit) {
        auto oldest = cache.end();
        for (auto it = cache.begin(); it != cache.end(); ++it) {
            if (!it->making && (oldest == cache.end() || it->used < oldest->used)) {
                oldest = it;
            }
        }
        if (oldest == cache.end()) {
            return;
        }
        cache.erase(oldest);
    }
}

using LayerDraw = std::function<void(QPainter&, const QSizeF&)>;

QImage makeLayer(QSize pixels, double ratio, const QSizeF& logical, const LayerDraw& draw) {
    QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.scale(pixels.width() / logical.width(), pixels.height() / logical.height());
    draw(painter, logical);
    painter.end();
    image.setDevicePixelRatio(ratio);
    return image;
}

// The layer of `kind` at this size, as far as it is made: the full picture, or (when `withSmall`) the
// small one made now. The full one is started on a worker when nobody has started it yet.
std::pair<QImage, QImage> screenLayer(const QSizeF& area, double ratio, const QString& kind,
                                      const LayerDraw& draw, bool withSmall) {
    const QSize pixels = (area * ratio).toSize();
    if (pixels.isEmpty()) {
        return {};
    }
    const QString key = kind + QStringLiteral("@%1x%2").arg(pixels.width()).arg(pixels.height());
    QImage full;
    QImage small;
    bool make = false;
    {
        const std::lock_guard locked(layersLock());
        ScreenLayer& layer = layers()[key];
        layer.used = nextUse();
        full = layer.full;
        if (full.isNull()) {
            if (layer.small.isNull() && withSmall) {
                const QSize reduced(std::max(1, static_cast<int>(pixels.width() * kSmallLayerScale)),
                                    std::max(1, static_cast<int>(pixels.height() * kSmallLayerScale)));
                layer.small = makeLayer(reduced, 1.0, area, draw);
            }
            small = layer.small;
            make = !layer.making;
            layer.making = true;
        }
    }
    if (make) {
        guestWorkers().start([key, pixels, ratio, area, draw] {
            QImage made = makeLayer(pixels, ratio, area, draw);
            const std::lock_guard locked(layersLock());
            ScreenLayer& layer = layers()[key];
            layer.full = std::move(made);
            layer.making = false;
            layer.used = nextUse();
            evictOldLayers();
        });
    }
    return {full, small};
}

void paintScreenLayer(QPainter& painter, const QRectF& area, const QString& kind, const LayerDraw& draw) {
    const double ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    const auto [full, small] = screenLayer(area.size(), ratio, kind, draw, true);
    if (!full.isNull()) {
        painter.drawImage(area.topLeft(), full);
        return;
    }
    if (small.isNull()) {
        return;
    }
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    painter.drawImage(area, small);
    painter.restore();
}

// The scrim's layer: its name and how it is drawn.
std::pair<QString, LayerDraw> scrimLayer(double bottom, double top, double leading,
                                         const std::optional<QRectF>& inside) {
    QString kind = QStringLiteral("scrim/%1/%2/%3").arg(bottom).arg(top).arg(leading);
    if (inside) {
        kind += QStringLiteral("/kept %1,%2 %3x%4")
                    .arg(inside->x(), 0, 'f', 1)
                    .arg(inside->y(), 0, 'f', 1)
                    .arg(inside->width(), 0, 'f', 1)
                    .arg(inside->height(), 0, 'f', 1);
    }
    return {kind, [bottom, top, leading, inside](QPainter& p, const QSizeF& size) {
                const QRectF whole(QPointF(0, 0), size);
                drawCameraScrim(p, whole, bottom, top, leading);
                if (inside) {
                    drawKeptArea(p, whole, *inside);
                }
            }};
}

void drawTableBackground(QPainter& painter, const QSizeF& size, QPointF unitCenter) {
    const double radius = 0.62 * std::max(size.width(), size.height());
    QRadialGradient gradient(QPointF(unitCenter.x() * size.width(), unitCenter.y() * size.height()), radius);
    gradient.setColorAt(0, QColor(255, 230, 200, 31)); // warm light at 0.12
    gradient.setColorAt(1, QColor(255, 230, 200, 0));
    painter.fillRect(QRectF(QPointF(0, 0), size), gradient);
}

} // namespace

namespace {

std::pair<QString, LayerDraw> tableLayer(QPointF unitCenter) {
    return {QStringLiteral("glow/%1/%2").arg(unitCenter.x()).arg(unitCenter.y()),
            [unitCenter](QPainter& p, const QSizeF& size) {
                drawTableBackground(p, size, unitCenter);
            }};
}

} // namespace

void paintTableBackground(QPainter& painter, const QRectF& area, QPointF unitCenter) {
    if (area.width() <= 0 || area.height() <= 0) {
        return;
    }
    const auto [kind, draw] = tableLayer(unitCenter);
    paintScreenLayer(painter, area, kind, draw);
}

void prepareTableBackground(const QSizeF& area, double devicePixelRatio, QPointF unitCenter) {
    const auto [kind, draw] = tableLayer(unitCenter);
    screenLayer(area, devicePixelRatio, kind, draw, false);
}

bool isTableBackgroundMade(const QSizeF& area, double devicePixelRatio, QPointF unitCenter) {
    const QSize pixels = (area * devicePixelRatio).toSize();
    const QString key =
        tableLayer(unitCenter).first + QStringLiteral("@%1x%2").arg(pixels.width()).arg(pixels.height());
    const std::lock_guard locked(layersLock());
    const auto found = layers().constFind(key);
    return found != layers().constEnd() && !found->full.isNull();
}

void paintCameraScrim(QPainter& painter, const QRectF& area, double bottom, double top, double leading,
                      const std::optional<QRectF>& kept) {
    // The kept part relative to the area: the layer is drawn at the area's origin.
    const auto [kind, draw] = scrimLayer(
        bottom, top, leading, kept ? std::optional(kept->translated(-area.topLeft())) : std::nullopt);
    paintScreenLayer(painter, area, kind, draw);
}

void prepareCameraScrim(const QSizeF& area, double devicePixelRatio, double bottom, double top,
                        double leading, const std::optional<QRectF>& kept) {
    const auto [kind, draw] = scrimLayer(bottom, top, leading, kept);
    screenLayer(area, devicePixelRatio, kind, draw, false);
}

void drawKeptArea(QPainter& painter, const QRectF& area, const QRectF& kept) {
    const QColor dim = Theme::withOpacity(Theme::ink, kCropDim);
    painter.fillRect(QRectF(area.left(), area.top(), kept.left() - area.left(), area.height()), dim);
    painter.fillRect(QRectF(kept.right(), area.top(), area.right() - kept.right(), area.height()), dim);
    painter.fillRect(QRectF(kept.left(), area.top(), kept.width(), kept.top() - area.top()), dim);
    painter.fillRect(QRectF(kept.left(), kept.bottom(), kept.width(), area.bottom() - kept.bottom()), dim);
    const QColor edge = Theme::withOpacity(Theme::paper, kCropEdgeOpacity);
    if (kept.left() > area.left() + kCropSlack) {
        painter.fillRect(QRectF(kept.left() - 1, kept.top(), 1, kept.height()), edge);
        painter.fillRect(QRectF(kept.right(), kept.top(), 1, kept.height()), edge);
    }
    if (kept.top() > area.top() + kCropSlack) {
        painter.fillRect(QRectF(kept.left(), kept.top() - 1, kept.width(), 1), edge);
        painter.fillRect(QRectF(kept.left(), kept.bottom(), kept.width(), 1), edge);
    }
}

bool isCut(const QRectF& area, const QRectF& kept) {
    return kept.width() < area.width() - kCropSlack || kept.height() < area.height() - kCropSlack;
}

QPainterPath cropMarksPath(const QSizeF& size, double a, double l) {
    const double w = size.width();
    const double h = size.height();
    QPainterPath path;
    path.moveTo(a + l, a);
    path.lineTo(a, a);
    path.lineTo(a, a + l);
    path.moveTo(w - a - l, a);
    path.lineTo(w - a, a);
    path.lineTo(w - a, a + l);
    path.moveTo(a + l, h - a);
    path.lineTo(a, h - a);
    path.lineTo(a, h - a - l);
    path.moveTo(w - a - l, h - a);
    path.lineTo(w - a, h - a);
    path.lineTo(w - a, h - a - l);
    return path;
}

void paintCropMarks(QPainter& painter, const QRectF& area, double inset, double length, double scale) {
    painter.save();
    painter.translate(area.topLeft());
    painter.setPen(QPen(Theme::withOpacity(Theme::paper, 0.5), kCropMarkLine * scale, Qt::SolidLine,
                        Qt::FlatCap, Qt::MiterJoin));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(cropMarksPath(area.size(), inset, length));
    painter.restore();
}

void paintBackdrop(QPainter& painter, const QRectF& area, const QImage& blurredPicture, double dim) {
    painter.fillRect(area, Theme::canvas);
    if (!blurredPicture.isNull()) {
        painter.drawImage(area, blurredPicture);
        painter.fillRect(area, Theme::withOpacity(Theme::ink, dim));
    }
    paintTableBackground(painter, area, QPointF(0.4, 0.55));
}

void paintPrintStock(QPainter& painter, const QRectF& sheet, const std::function<void(QPainter&)>& content) {
    if (sheet.isEmpty()) {
        return;
    }
    QPainterPath outline;
    outline.addRoundedRect(sheet, kStockCorner, kStockCorner);
    // Filled as a rectangle, neither clipped to its rounded shape nor filled in it: on a turned print
    // either costs ten times the plain fill, for corners rounded by a pixel and a half that the edge
    // line draws anyway. The content stays inside the sheet by itself.
    painter.fillRect(sheet, Theme::stock);
    if (content) {
        content(painter);
    }
    paintSheen(painter, sheet);
    painter.save();
    painter.setPen(QPen(QColor(0, 0, 0, 26), kStockEdge));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(outline);
    painter.restore();
}

void paintSheen(QPainter& painter, const QRectF& sheet) {
    QLinearGradient sheen(sheet.topLeft(), sheet.bottomRight());
    sheen.setColorAt(0, QColor(255, 255, 255, 26));
    sheen.setColorAt(0.5, QColor(255, 255, 255, 0));
    sheen.setColorAt(1, QColor(0, 0, 0, 13));
    painter.fillRect(sheet, sheen);
}

double photoPrintRatio(std::optional<double> aspect, const std::optional<QSize>& pictureSize) {
    if (aspect && *aspect > 0) {
        return *aspect;
    }
    if (pictureSize && pictureSize->width() > 0) {
        return double(pictureSize->width()) / std::max(1, pictureSize->height());
    }
    return kDefaultPrintRatio;
}

QSizeF fittedSize(const QSizeF& space, double ratio) {
    if (space.width() <= 0 || space.height() <= 0 || ratio <= 0) {
        return QSizeF(0, 0);
    }
    if (space.width() / space.height() > ratio) {
        return QSizeF(space.height() * ratio, space.height());
    }
    return QSizeF(space.width(), space.width() / ratio);
}

QRectF photoArea(const QRectF& print, double border) {
    const double inset = border * std::min(print.width(), print.height());
    return QRectF(print.left() + inset, print.top() + inset, std::max(print.width() - 2 * inset, 0.0),
                  std::max(print.height() - 2 * inset, 0.0));
}

void paintPhotoPrint(QPainter& painter, const QRectF& print, const QImage& picture, double border) {
    paintPrintStock(painter, print, [&](QPainter& p) {
        const QRectF area = photoArea(print, border);
        if (area.isEmpty()) {
            return;
        }
        paintImageView(p, area, picture, true);
    });
}

void paintSoftShadow(QPainter& painter, const QRectF& rect, const QColor& color, double radius,
                     QPointF offset) {
    if (rect.isEmpty() || color.alpha() == 0) {
        return;
    }
    const double ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    // A shadow's radius reads as about two standard deviations of its blur.
    const double blurPixels = std::max(1.0, radius / 2 * ratio);
    // A blurred rectangle has no detail to lose: a wide blur is made on a smaller mask and drawn
    // enlarged, which costs a fraction of the work and the memory.
    const double factor = std::max(1.0, blurPixels / kShadowBlurInMaskPixels);
    const int blur = std::max(1, static_cast<int>(std::lround(blurPixels / factor)));
    const QSize pixels(std::max(1, static_cast<int>(std::lround(rect.width() * ratio / factor))),
                       std::max(1, static_cast<int>(std::lround(rect.height() * ratio / factor))));
    const QString key = QStringLiteral("%1x%2/%3/%4")
                            .arg(pixels.width())
                            .arg(pixels.height())
                            .arg(blur)
                            .arg(color.name(QColor::HexArgb));
    // Prints are also composed on workers. A mask is blurred outside the lock: a worker making a large
    // one must not hold up a paint that only needs a small one.
    static std::mutex lock;
    static QHash<QString, QImage> cache;
    QImage mask;
    {
        const std::lock_guard locked(lock);
        mask = cache.value(key);
    }
    if (mask.isNull()) {
        mask = shadowMask(pixels, blur, color);
        const std::lock_guard locked(lock);
        if (cache.size() > kShadowCacheLimit) {
            cache.clear();
        }
        cache.insert(key, mask);
    }
    const double margin = blur * 3 * factor / ratio;
    const QRectF target(rect.left() - margin + offset.x(), rect.top() - margin + offset.y(),
                        rect.width() + 2 * margin, rect.height() + 2 * margin);
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    // A wide, soft shadow under a print tilted by a few degrees looks the same untilted, and drawing it
    // untilted is a plain enlargement instead of a turned one. Only while its corners would move by a
    // small part of its blur: a tight shadow drawn untilted shows as a dark edge beside the print.
    const QTransform world = painter.worldTransform();
    const double angle = std::atan2(world.m12(), world.m11());
    const double cornerShift = 0.5 * std::hypot(rect.width(), rect.height()) * std::abs(std::sin(angle));
    if (world.type() == QTransform::TxRotate && cornerShift <= radius * kUntiltedShadowShift) {
        const double scale = std::hypot(world.m11(), world.m12());
        const QPointF center = world.map(target.center());
        painter.setWorldTransform(QTransform::fromTranslate(center.x(), center.y()).scale(scale, scale));
        painter.drawImage(QRectF(QPointF(-target.width() / 2, -target.height() / 2), target.size()), mask);
    } else {
        painter.drawImage(target, mask);
    }
    painter.restore();
}

void paintPrintShadow(QPainter& painter, const QRectF& print, double lift, std::optional<double> blurLift,
                      double scale) {
    paintSoftShadow(painter, print, QColor(0, 0, 0, 140), 0.8 * scale, QPointF(0, scale));
    paintLiftedShadow(painter, print, lift, blurLift, scale);
}

void paintLiftedShadow(QPainter& painter, const QRectF& print, double lift, std::optional<double> blurLift,
                       double scale) {
    // Blurs come in steps of a sixteenth of a lift: a print that rises or settles reuses the masks
    // of the steps it passes instead of blurring new ones every frame. The step does not show.
    const double soft = std::round(blurLift.value_or(lift) * kBlurSteps) / kBlurSteps;
    paintSoftShadow(painter, print, QColor(0, 0, 0, 89), 7 * soft * scale, QPointF(0, 5 * lift * scale));
    paintSoftShadow(painter, print, QColor(0, 0, 0, 115), 28 * soft * scale, QPointF(0, 22 * lift * scale));
}

void paintPresentedPrint(QPainter& painter, const QRectF& print, const QImage& picture, double border,
                         double rotation, double lift, std::optional<double> blurLift, double scale) {
    painter.save();
    painter.translate(print.center());
    painter.rotate(rotation);
    painter.translate(-print.center());
    paintPrintShadow(painter, print, lift, blurLift, scale);
    paintPhotoPrint(painter, print, picture, border);
    painter.restore();
}

void paintAsLayer(QPainter& painter, const QRectF& bounds, double opacity,
                  const std::function<void(QPainter&)>& draw) {
    if (opacity >= 0.999) {
        draw(painter);
        return;
    }
    const QRect area = bounds.toAlignedRect();
    if (area.isEmpty()) {
        return;
    }
    const double ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    QImage layer((QSizeF(area.size()) * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
    layer.setDevicePixelRatio(ratio);
    layer.fill(Qt::transparent);
    {
        QPainter inner(&layer);
        inner.setRenderHints(painter.renderHints());
        inner.translate(-area.topLeft());
        draw(inner);
    }
    painter.save();
    painter.setOpacity(painter.opacity() * opacity);
    painter.drawImage(area.topLeft(), layer);
    painter.restore();
}

void paintImageView(QPainter& painter, const QRectF& frame, const QImage& picture, bool fill) {
    if (picture.isNull()) {
        painter.fillRect(frame, Theme::glow);
        return;
    }
    const QSizeF size = picture.deviceIndependentSize();
    const double scale = fill ? std::max(frame.width() / size.width(), frame.height() / size.height())
                              : std::min(frame.width() / size.width(), frame.height() / size.height());
    const QSizeF shown = size * scale;
    const QRectF target(frame.center().x() - shown.width() / 2, frame.center().y() - shown.height() / 2,
                        shown.width(), shown.height());
    const auto whole = [](QPointF point) {
        return point == QPointF(point.toPoint());
    };
    if (!fill) {
        // A picture prepared for the area is copied over as it is: drawn into a rectangle, even one of
        // its own size, it would be resampled, and Qt hands big resampling to its worker pool.
        if (shown == size && whole(target.topLeft())) {
            painter.drawImage(target.topLeft(), picture);
            return;
        }
        painter.drawImage(target, picture);
        return;
    }
    // Covering: only the part of the picture over the frame is drawn, so that it needs no clip (a clip
    // on a turned print costs more than the picture).
    const double ratio = picture.devicePixelRatio();
    const QRectF source(QPointF(frame.topLeft() - target.topLeft()) / scale * ratio,
                        frame.size() / scale * ratio);
    if (shown == size && whole(frame.topLeft()) && whole(source.topLeft()) &&
        source.size() == frame.size() * ratio) {
        painter.drawImage(frame.topLeft(), picture, source);
        return;
    }
    painter.drawImage(frame, picture, source);
}

QPointF livePreviewGlowCenter(bool mirrored) {
    return QPointF(mirrored ? 0.6 : 0.4, 0.55);
}

void paintLivePreview(QPainter& painter, const QRectF& area, const QImage& preparedFrame, bool mirrored) {
    if (!preparedFrame.isNull()) {
        // The frame comes mirrored (when asked) and at the area's size from its worker.
        paintImageView(painter, area, preparedFrame, true);
        return;
    }
    painter.fillRect(area, Theme::canvas);
    paintTableBackground(painter, area, livePreviewGlowCenter(mirrored));
}

TopBarLayout topBarLayout(const GuestEnvironment& environment, double left, double top, double width,
                          const QSizeF& leading, const QSizeF& trailing) {
    TopBarLayout bar;
    const double height = environment.px(kTopBarHeight);
    bar.row = QRectF(left, top, width, height);
    const double center = top + height / 2;
    bar.leading = QRectF(left, center - leading.height() / 2, leading.width(), leading.height());
    bar.trailing = QRectF(left + width - trailing.width(), center - trailing.height() / 2, trailing.width(),
                          trailing.height());
    return bar;
}

QRect snapped(const QRectF& rect) {
    return QRect(static_cast<int>(std::lround(rect.left())), static_cast<int>(std::lround(rect.top())),
                 static_cast<int>(std::lround(rect.width())), static_cast<int>(std::lround(rect.height())));
}

QPainterPath slotOutline(const std::optional<Omberly::SlotShape>& shape, const QRectF& rect) {
    if (!shape || shape->isRectangle()) {
        QPainterPath path;
        path.addRect(rect);
        return path;
    }
    return cgPath(*shape, rect);
}

} // namespace Snapwell
