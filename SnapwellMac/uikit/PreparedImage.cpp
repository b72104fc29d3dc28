#include "uikit/PreparedImage.h"

#include "Platform/GuiThreadHop.h"
#include "Platform/WorkerPool.h"
#include "uikit/PrintVisuals.h"

#include <QPainter>
#include <QPointer>
#include <QThread>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cmath>

namespace Snapwell {

namespace {

// A blur is made on a copy this many times smaller than its radius, then scaled back up smoothly:
// three box passes there look like a gaussian here, at a tiny fraction of the work.
constexpr double kBlurRadiusInSmallPixels = 2.5;
// Qt hands the resampling of a big picture (and any fill taller than about a hundred rows) to its
// shared worker pool in pieces and waits for them: for a camera frame prepared fifteen times a second
// that wakes every worker each time, for more than the work itself. Pictures not reduced below half
// their size are drawn here instead, with the same smooth filter, a band of rows at a time, all on
// the one worker; stronger reductions keep Qt's averaging, which a simple filter would alias.
constexpr int kBandRows = 64;
constexpr double kDrawnFromScale = 0.5;

// A frame already at the size it is shown at, needing no more than the centre cut of a fill: the
// picture shown, sharing the frame's pixels (no copy, no scaling); nothing when it needs more work.
std::optional<QImage> wrappedIfFits(const QImage& source, const PrepSpec& spec) {
    if (spec.mode != PrepSpec::Mode::fill || spec.mirrored || spec.blur > 0 || spec.sheen ||
        spec.filter != FilterPreset::none || source.format() != QImage::Format_ARGB32_Premultiplied) {
        return std::nullopt;
    }
    const double ratio = spec.devicePixelRatio > 0 ? spec.devicePixelRatio : 1.0;
    const QSize box(static_cast<int>(std::lround(spec.size.width() * ratio)),
                    static_cast<int>(std::lround(spec.size.height() * ratio)));
    const QSize size = source.size();
    if (box.isEmpty() || size.width() < box.width() || size.height() < box.height() ||
        (size.width() != box.width() && size.height() != box.height())) {
        return std::nullopt;
    }
    const int left = (size.width() - box.width()) / 2;
    const int top = (size.height() - box.height()) / 2;
    // The frame stays alive as long as the picture that shows it.
    auto* const kept = new QImage(source);
    QImage shown(
        kept->constScanLine(top) + qsizetype(left) * 4, box.width(), box.height(), kept->bytesPerLine(),
        QImage::Format_ARGB32_Premultiplied, [](void* frame) { delete static_cast<QImage*>(frame); }, kept);
    shown.setDevicePixelRatio(ratio);
    return shown;
}

} // namespace

void boxBlur(QImage& image, int radius) {
    if (radius < 1 || image.isNull()) {
        return;
    }
    if (image.depth() != 32) {
        image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    }
    const int w = image.width();
    const int h = image.height();
    // Raw rows: asking the image for a line per pixel would check for sharing every time.
    uchar* const bits = image.bits();
    const qsizetype stride = image.bytesPerLine() / 4;
    QList<quint32> line(std::max(w, h));
    const int span = 2 * radius + 1;
    // One pass of a running sum along `count` lines of `length` pixels, `step` apart within a line.
    const auto pass = [&](int count, int length, qsizetype lineStep, qsizetype step) {
        auto* const base = reinterpret_cast<quint32*>(bits);
        for (int i = 0; i < count; ++i) {
            quint32* const first = base + i * lineStep;
            for (int k = 0; k < length; ++k) {
                line[k] = first[k * step];
            }
            int sum[4] = {0, 0, 0, 0};
            const auto add = [&](quint32 p, int sign) {
                sum[0] += sign * static_cast<int>(qAlpha(p));
                sum[1] += sign * static_cast<int>(qRed(p));
                sum[2] += sign * static_cast<int>(qGreen(p));
                sum[3] += sign * static_cast<int>(qBlue(p));
            };
            for (int k = -radius; k <= radius; ++k) {
                add(line[std::clamp(k, 0, length - 1)], 1);
            }
            for (int k = 0; k < length; ++k) {
                first[k * step] = qRgba(sum[1] / span, sum[2] / span, sum[3] / span, sum[0] / span);
                add(line[std::min(k + radius + 1, length - 1)], 1);
                add(line[std::max(k - radius, 0)], -1);
            }
        }
    };
    for (int round = 0; round < 3; ++round) {
        pass(h, w, stride, 1);
        pass(w, h, 1, stride);
    }
}

namespace {

QImage blurred(const QImage& picture, QSize pixels, double radiusPixels) {
    const double factor = std::max(1.0, radiusPixels / kBlurRadiusInSmallPixels);
    const QSize small(std::max(1, static_cast<int>(std::lround(pixels.width() / factor))),
                      std::max(1, static_cast<int>(std::lround(pixels.height() / factor))));
    QImage reduced = picture.scaled(small, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                         .convertToFormat(QImage::Format_ARGB32_Premultiplied);
    boxBlur(reduced, static_cast<int>(std::lround(kBlurRadiusInSmallPixels)));
    return reduced.scaled(pixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

// `area` of `source` resampled to `size`, flipped left to right when `mirrored`.
QImage drawnScaled(const QImage& source, const QRectF& area, QSize size, bool mirrored) {
    QImage out(size, QImage::Format_ARGB32_Premultiplied);
    if (out.isNull()) {
        return out;
    }
    QPainter painter(&out);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    for (int top = 0; top < size.height(); top += kBandRows) {
        painter.setClipRect(QRect(0, top, size.width(), std::min(kBandRows, size.height() - top)));
        if (mirrored) {
            painter.translate(size.width(), 0);
            painter.scale(-1, 1);
        }
        painter.drawImage(QRectF(QPointF(0, 0), QSizeF(size)), source, area);
        painter.resetTransform();
    }
    return out;
}

} // namespace

QThreadPool& guestWorkers() {
    // Half the cores: the engine's composing and encoding run beside these.
    static QPointer<QThreadPool> pool;
    return Platform::applicationPool(pool, QStringLiteral("guest.pictures"),
                                     std::max(2, QThread::idealThreadCount() / 2));
}

QImage prepareImage(const QImage& source, const PrepSpec& spec) {
    if (source.isNull() || spec.size.isEmpty()) {
        return QImage();
    }
    if (std::optional<QImage> wrapped = wrappedIfFits(source, spec)) {
        return *wrapped;
    }
    const double ratio = spec.devicePixelRatio > 0 ? spec.devicePixelRatio : 1.0;
    const QSize box(std::max(1, static_cast<int>(std::lround(spec.size.width() * ratio))),
                    std::max(1, static_cast<int>(std::lround(spec.size.height() * ratio))));
    // The part of the source shown and the size it is shown at.
    QRect crop = source.rect();
    QSize shown = box;
    switch (spec.mode) {
    case PrepSpec::Mode::stretch:
        break;
    case PrepSpec::Mode::fit:
        shown = source.size().scaled(box, Qt::KeepAspectRatio);
        break;
    case PrepSpec::Mode::fill: {
        // Crop the source first, so only the part shown is scaled.
        const double scale =
            std::max(double(box.width()) / source.width(), double(box.height()) / source.height());
        const double cw = std::min<double>(source.width(), box.width() / scale);
        const double ch = std::min<double>(source.height(), box.height() / scale);
        crop = QRect(static_cast<int>(std::floor((source.width() - cw) / 2)),
                     static_cast<int>(std::floor((source.height() - ch) / 2)),
                     std::max(1, static_cast<int>(std::lround(cw))),
                     std::max(1, static_cast<int>(std::lround(ch))));
        break;
    }
    }
    shown = shown.expandedTo(QSize(1, 1));
    const bool drawn = spec.blur <= 0 && double(shown.width()) / crop.width() >= kDrawnFromScale &&
                       double(shown.height()) / crop.height() >= kDrawnFromScale;
    QImage out;
    if (drawn) {
        out = drawnScaled(source, QRectF(crop), shown, spec.mirrored);
    } else {
        out = (crop == source.rect() ? source : source.copy(crop))
                  .scaled(shown, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        if (spec.blur > 0) {
            out = blurred(out, out.size(), spec.blur * ratio);
        }
        if (spec.mirrored) {
            out = out.mirrored(true, false);
        }
    }
    // Filters work pixel by pixel, so filtering the picture at its shown size looks as filtering the
    // whole photo would, at a fraction of the work.
    if (spec.filter != FilterPreset::none) {
        out = apply(spec.filter, out);
    }
    out = out.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    out.setDevicePixelRatio(ratio);
    if (spec.sheen) {
        QPainter painter(&out);
        painter.setClipRect(QRectF(QPointF(0, 0), out.deviceIndependentSize()));
        paintSheen(painter, *spec.sheen);
    }
    return out;
}

PreparedImage::PreparedImage(QObject* parent) : QObject(parent) {}

PreparedImage::~PreparedImage() = default;

void PreparedImage::request(const QImage& source, const PrepSpec& spec) {
    const qint64 key = source.isNull() ? 0 : source.cacheKey();
    if (key == m_wantedKey && m_wantedSpec == spec) {
        return;
    }
    m_wantedKey = key;
    m_wantedSpec = spec;
    if (key == 0 || spec.size.isEmpty()) {
        // Nothing to show: no worker needed.
        m_pending.reset();
        m_image = QImage();
        m_shownKey = 0;
        m_shownSpec.reset();
        if (!m_running) {
            emit ready();
        }
        return;
    }
    // A camera that sends its frames at the shown size needs no worker at all.
    if (std::optional<QImage> wrapped = wrappedIfFits(source, spec)) {
        m_pending.reset();
        m_image = std::move(*wrapped);
        m_shownKey = key;
        m_shownSpec = spec;
        emit ready();
        return;
    }
    if (m_running) {
        m_pending = Job{source, spec};
        return;
    }
    start(Job{source, spec});
}

void PreparedImage::start(Job job) {
    m_running = true;
    const qint64 key = job.source.cacheKey();
    QFuture<QImage> future = QtConcurrent::run(
        &guestWorkers(), [job = std::move(job)] { return prepareImage(job.source, job.spec); });
    const PrepSpec spec = *m_wantedSpec;
    // Even a worker done already answers from the event loop, never inside request().
    Platform::whenFinished(future, this,
                           [this, key, spec](QImage image) { finished(std::move(image), key, spec); });
}

void PreparedImage::finished(QImage image, qint64 key, PrepSpec spec) {
    m_running = false;
    if (m_pending) {
        Job next = std::move(*m_pending);
        m_pending.reset();
        // Show this one meanwhile when it answers the same picture at another moment.
        if (key != 0 && spec == m_wantedSpec) {
            m_image = std::move(image);
            m_shownKey = key;
            m_shownSpec = spec;
            emit ready();
        }
        start(std::move(next));
        return;
    }
    if (key == m_wantedKey && m_wantedSpec == spec) {
        m_image = std::move(image);
        m_shownKey = key;
        m_shownSpec = spec;
    } else if (m_wantedKey == 0) {
        m_image = QImage();
        m_shownKey = 0;
        m_shownSpec.reset();
    }
    emit ready();
}

} // namespace Snapwell
