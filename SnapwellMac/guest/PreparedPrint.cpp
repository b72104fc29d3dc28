/*
 * Composes a print with its tilt and shadows as finished pictures on a worker, so that painting is
 * a plain copy. A request starts a job or, while one runs, waits in a single slot where a newer
 * request replaces it; each finished job becomes the shown print, starts the waiting one and
 * announces itself. Sequence numbers tell whether the shown print is the one last asked for.
 */
#include "guest/PreparedPrint.h"

#include "Platform/GuiThreadHop.h"
#include "uikit/PrintVisuals.h"

#include <QPainter>
#include <QtConcurrent/QtConcurrentRun>

#include <cmath>
#include <numbers>

namespace Snapwell {

namespace {

// The widest shadow of a print: 28 × lift points of blur (three of its deviations) and 22 × lift down.
constexpr double kShadowReachPerLift = 64;
constexpr double kReachSlack = 4;

} // namespace

// A lift below 1 counts as 1. For a print of 400 × 300 turned by -2.4 degrees with lift 1.6 at
// scale 1, the shadow takes 102.4, the turned corners 200 × 0.0419 = 8.4 and the slack 4, about
// 114.8 on every side.
double printReach(const PrintSpec& spec) {
    const double tilt = std::abs(std::sin(spec.rotation * std::numbers::pi / 180));
    return kShadowReachPerLift * spec.scale * std::max(spec.lift, 1.0) +
           0.5 * std::max(spec.size.width(), spec.size.height()) * tilt + kReachSlack;
}

ComposedPrint composePrint(const QImage& picture, PrepSpec photo, const PrintSpec& spec) {
    ComposedPrint out;
    if (spec.size.isEmpty()) {
        return out;
    }
    const double ratio = spec.devicePixelRatio > 0 ? spec.devicePixelRatio : 1.0;
    const QRectF print(QPointF(0, 0), spec.size);
    photo.size = photoArea(print, spec.border).size().toSize();
    photo.devicePixelRatio = ratio;
    const QImage shown = prepareImage(picture, photo);
    out.photo = shown;

    out.reach = printReach(spec);
    const QSizeF bounds(spec.size.width() + 2 * out.reach, spec.size.height() + 2 * out.reach);
    out.layer = QImage((bounds * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
    out.layer.setDevicePixelRatio(ratio);
    out.layer.fill(Qt::transparent);
    {
        QPainter painter(&out.layer);
        painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
        paintPresentedPrint(painter, print.translated(out.reach, out.reach), shown, spec.border,
                            spec.rotation, spec.lift, std::nullopt, spec.scale);
    }
    out.shadow = QImage(out.layer.size(), QImage::Format_ARGB32_Premultiplied);
    out.shadow.setDevicePixelRatio(ratio);
    out.shadow.fill(Qt::transparent);
    {
        QPainter painter(&out.shadow);
        paintLiftedShadow(painter, print.translated(out.reach, out.reach), spec.lift, std::nullopt,
                          spec.scale);
    }
    out.sheet = QImage((spec.size * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
    out.sheet.setDevicePixelRatio(ratio);
    out.sheet.fill(Qt::transparent);
    {
        QPainter painter(&out.sheet);
        painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
        paintPhotoPrint(painter, print, shown, spec.border);
    }
    return out;
}

PreparedPrint::PreparedPrint(QObject* parent) : QObject(parent) {}

PreparedPrint::~PreparedPrint() = default;

void PreparedPrint::request(const QImage& picture, const PrepSpec& photo, const PrintSpec& spec) {
    // The cache key stands for the picture's content, so an unchanged picture is recognised
    // without comparing pixels; 0 stands for no picture.
    const qint64 key = picture.isNull() ? 0 : picture.cacheKey();
    const auto wanted = std::make_tuple(key, photo, spec);
    if (m_wantedKey == wanted) {
        return;
    }
    m_wantedKey = wanted;
    m_wanted = ++m_sequence;
    Job job{picture, photo, spec, m_wanted};
    if (m_running) {
        m_pending = std::move(job);
        return;
    }
    start(std::move(job));
}

void PreparedPrint::start(Job job) {
    m_running = true;
    // Read before the job is moved into the worker's closure, after which it can no longer be
    // asked.
    const qint64 sequence = job.sequence;
    QFuture<ComposedPrint> composing = QtConcurrent::run(
        &guestWorkers(), [job = std::move(job)] { return composePrint(job.picture, job.photo, job.spec); });
    Platform::whenFinished(composing, this, [this, sequence](ComposedPrint composed) {
        m_running = false;
        // Shown even when a newer one is on its way: it is closer than what was there.
        m_print = std::move(composed);
        m_shown = sequence;
        // The waiting job starts before the signal goes out, so a slot that asks isReady() is told
        // no while a newer print is on its way.
        if (m_pending) {
            Job next = std::move(*m_pending);
            m_pending.reset();
            start(std::move(next));
        }
        emit ready();
    });
}

bool PreparedPrint::paint(QPainter& painter, const QRectF& at, double opacity) const {
    if (m_print.layer.isNull()) {
        return false;
    }
    painter.save();
    painter.setOpacity(painter.opacity() * opacity);
    // Offset by the reach stored with this picture, which may belong to an older spec than the one
    // last asked for.
    painter.drawImage(at.topLeft() - QPointF(m_print.reach, m_print.reach), m_print.layer);
    painter.restore();
    return true;
}

QRectF PreparedPrint::area(const QRectF& at) const {
    if (m_print.layer.isNull()) {
        return {};
    }
    return QRectF(at.topLeft() - QPointF(m_print.reach, m_print.reach),
                  m_print.layer.deviceIndependentSize());
}

} // namespace Snapwell
