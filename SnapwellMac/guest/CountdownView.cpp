#include "guest/CountdownView.h"

#include "Omberly/BoothState.h"
#include "guest/Components.h"
#include "guest/GuestModel.h"
#include "guest/PreparedImage.h"
#include "guest/PrintVisuals.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QRadialGradient>

#include <cmath>

namespace Snapwell {

using Omberly::CaptureMode;

namespace {

constexpr double kNumberTracking = -8;
constexpr double kNumberEntryScale = 1.08;
const QColor kRecordingRed(255, 59, 48);

} // namespace

CountdownView::CountdownView(GuestModel& model, QWidget* parent)
    : GuestScreen(model, parent), m_preview(new PreparedImage(this)),
      m_ticker(this, [this] { return !m_numberIn.finished(Motion::now()) || m_badgeStart.has_value(); }) {
    connect(m_preview, &PreparedImage::ready, this, qOverload<>(&QWidget::update));
    connect(&model, &GuestModel::previewChanged, this, &CountdownView::requestPreview);
    connect(&model, &GuestModel::stateChanged, this, &CountdownView::stateChanged);
    m_number = number(model.state());
    stateChanged();
}

CountdownView::~CountdownView() = default;

std::pair<QString, QString> CountdownView::heading(const Omberly::BoothState& state) {
    if (state.recording) {
        return {QStringLiteral("Keep"), QStringLiteral("moving.")};
    }
    if (state.countdown && *state.countdown == 0) {
        return {QString(), QStringLiteral("Smile!")};
    }
    if (state.captureMode == CaptureMode::boomerang) {
        return {QStringLiteral("Boomerang"), QStringLiteral("in…")};
    }
    return {QStringLiteral("Get"), QStringLiteral("ready.")};
}

QString CountdownView::shotText(qint64 index, qint64 total) {
    const qint64 n = std::max<qint64>(total, 1);
    const qint64 k = std::min(n, index + 1);
    return QStringLiteral("Photo %1 of %2").arg(k).arg(n);
}

std::optional<qint64> CountdownView::number(const Omberly::BoothState& state) {
    if (state.countdown && *state.countdown >= 1) {
        return state.countdown;
    }
    return std::nullopt;
}

bool CountdownView::picturesReady() const {
    return m_preview->isReady();
}

void CountdownView::stateChanged() {
    const auto now = number(model().state());
    if (now != m_number) {
        m_number = now;
        if (!environment().reduceMotion) {
            m_numberIn =
                Motion::Tween{0, 1, Motion::now(), Theme::Durations::screenChange, Motion::Curve::easeInOut};
        }
    }
    if (model().state().recording && !m_badgeStart && !environment().reduceMotion) {
        m_badgeStart = Motion::now();
    } else if (!model().state().recording) {
        m_badgeStart.reset();
    }
    requestPreview();
    m_ticker.wake();
}

void CountdownView::requestPreview() {
    PrepSpec spec;
    spec.size = size();
    spec.devicePixelRatio = devicePixelRatioF();
    spec.mode = PrepSpec::Mode::fill;
    spec.mirrored = model().state().previewMirrored;
    m_preview->request(model().preview(), spec);
}

void CountdownView::resizeEvent(QResizeEvent* event) {
    GuestScreen::resizeEvent(event);
    requestPreview();
}

// The number with its soft shadow, made once per number and size.
QImage CountdownView::numberImage(qint64 value, double size) {
    if (value == m_cachedNumber && size == m_cachedSize && !m_cachedImage.isNull()) {
        return m_cachedImage;
    }
    QFont font = Theme::serifFont(size, QFont::Light);
    font.setLetterSpacing(QFont::AbsoluteSpacing, kNumberTracking);
    const QString text = QString::number(value);
    const QFontMetricsF metrics(font);
    const double ratio = devicePixelRatioF();
    const double margin = 60;
    const QSizeF logical(metrics.horizontalAdvance(text) + 2 * margin, metrics.height() + 2 * margin);
    QImage image((logical * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    {
        QPainter p(&image);
        p.setRenderHint(QPainter::TextAntialiasing);
        p.setFont(font);
        p.setPen(Theme::withOpacity(Theme::ink, 0.35));
        p.drawText(QPointF(margin, margin + 8 + metrics.ascent()), text);
    }
    boxBlur(image, static_cast<int>(std::lround(15 * ratio)));
    {
        QPainter p(&image);
        p.setRenderHint(QPainter::TextAntialiasing);
        p.setFont(font);
        p.setPen(Theme::paper);
        p.drawText(QPointF(margin, margin + metrics.ascent()), text);
    }
    m_cachedNumber = value;
    m_cachedSize = size;
    m_cachedImage = image;
    return image;
}

void CountdownView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform |
                           QPainter::TextAntialiasing);
    const QRectF area(rect());
    const GuestEnvironment& env = environment();
    const auto& state = model().state();
    paintLivePreview(painter, area, m_preview->image(), state.previewMirrored);
    paintCameraScrim(painter, area, 0.82, 0.55, 0);

    if (m_number) {
        QRadialGradient veil(area.center(), env.pick(260, 340));
        veil.setColorAt(0, Theme::withOpacity(Theme::ink, 0.42));
        veil.setColorAt(1, Qt::transparent);
        painter.fillRect(area, veil);
        const QImage number = numberImage(*m_number, env.pick(300, 380));
        const double t = m_numberIn.value(Motion::now());
        const double scale = kNumberEntryScale + (1 - kNumberEntryScale) * t;
        painter.save();
        painter.setOpacity(t);
        painter.translate(area.center());
        painter.scale(scale, scale);
        const QSizeF size = number.deviceIndependentSize();
        painter.drawImage(QPointF(-size.width() / 2, -size.height() / 2), number);
        painter.restore();
    }

    // Top bar: which shot (or the recording badge), and the step.
    const double margin = env.pick(48, 72);
    const double width = area.width() - 2 * margin;
    const double barCenter = env.pick(24, 40) + kTopBarHeight / 2;
    if (state.recording) {
        double on = 1.0;
        if (m_badgeStart) {
            on = Motion::pingPong(*m_badgeStart, std::chrono::milliseconds(600), Motion::Curve::easeInOut,
                                  Motion::now());
        }
        painter.setPen(Qt::NoPen);
        painter.setBrush(Theme::withOpacity(kRecordingRed, 0.35 + 0.65 * on));
        painter.drawEllipse(QRectF(margin, barCenter - 6, 12, 12));
        const TextBox label = labelText(QStringLiteral("Recording"));
        label.paint(painter, QPointF(margin + 24, barCenter - label.size().height() / 2));
    } else {
        const TextBox label = labelText(shotText(state.shotIndex, state.shotsRequired), 0.9);
        label.paint(painter, QPointF(margin, barCenter - label.size().height() / 2));
        if (state.shotsRequired >= 2) {
            double x = margin + label.size().width() + 16;
            for (qint64 i = 0; i < state.shotsRequired; ++i) {
                const double dash = i == state.shotIndex ? 28 : 14;
                const double opacity = i < state.shotIndex ? 0.7 : (i == state.shotIndex ? 1.0 : 0.25);
                painter.fillRect(QRectF(x, barCenter - 1, dash, 2),
                                 Theme::withOpacity(Theme::paper, opacity));
                x += dash + 6;
            }
        }
    }
    paintStepLabel(painter, margin + width, barCenter, 2, 3);

    // Bottom row: the heading and the caption on one baseline.
    const auto [plain, emphasised] = heading(state);
    const TextBox title(Theme::emphasised(plain, emphasised, env.accent), heroStyle(env.pick(60, 76)),
                        width * 0.7, 2, 0.6);
    const TextBox caption = labelText(
        state.recording ? QStringLiteral("Plays back and forth") : QStringLiteral("Look at the camera"), 0.8);
    const double baseline = area.height() - env.pick(48, 64);
    title.paint(painter, QPointF(margin, baseline - title.lastBaseline()));
    caption.paint(painter,
                  QPointF(margin + width - caption.size().width(), baseline - caption.lastBaseline()));

    if (state.flash) {
        painter.fillRect(area, Qt::white);
    }
}

} // namespace Snapwell
