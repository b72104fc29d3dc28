#include "guest/ProcessingView.h"

#include "guest/Components.h"
#include "guest/GuestModel.h"
#include "guest/PreparedImage.h"
#include "guest/PrintVisuals.h"

#include <QPainter>

namespace Snapwell {

using Omberly::CaptureMode;

namespace {

constexpr double kBorder = 0.045;
constexpr double kTilt = 1.6;
constexpr double kRuleWidth = 200;
constexpr std::chrono::milliseconds kDevelop{1600};
constexpr std::chrono::milliseconds kGlide{1100};

} // namespace

ProcessingView::ProcessingView(GuestModel& model, QWidget* parent)
    : GuestScreen(model, parent), m_print(new PreparedImage(this)),
      m_ticker(this, [this] { return m_start.has_value(); }) {
    connect(m_print, &PreparedImage::ready, this, qOverload<>(&QWidget::update));
    connect(&model, &GuestModel::reviewImageChanged, this, &ProcessingView::requestPrint);
    connect(&model, &GuestModel::stateChanged, this, qOverload<>(&QWidget::update));
}

ProcessingView::~ProcessingView() = default;

QString ProcessingView::what(CaptureMode mode) {
    switch (mode) {
    case CaptureMode::photo:
        return QStringLiteral("print.");
    case CaptureMode::gif:
        return QStringLiteral("GIF.");
    case CaptureMode::boomerang:
        return QStringLiteral("boomerang.");
    }
    return QStringLiteral("print.");
}

bool ProcessingView::picturesReady() const {
    return m_print->isReady();
}

QRectF ProcessingView::printRect() const {
    const GuestEnvironment& env = environment();
    const QImage& review = model().reviewImage();
    const double ratio =
        photoPrintRatio(std::nullopt, review.isNull() ? std::nullopt : std::optional<QSize>(review.size()));
    const QSizeF print = fittedSize(QSizeF(env.pick(340, 440), env.pick(260, 340)), ratio);
    const TextBox heading(QStringLiteral("Making your print."), heroStyle(env.pick(56, 72)),
                          width() - 2 * env.pick(48, 72));
    const double textHeight =
        labelText(QStringLiteral("One moment")).size().height() + 16 + heading.size().height() + 16 + 8 + 1;
    const double total = print.height() + env.pick(32, 48) + textHeight;
    const double top = (height() - total) / 2;
    return QRectF(width() / 2.0 - print.width() / 2, top, print.width(), print.height());
}

void ProcessingView::requestPrint() {
    PrepSpec spec;
    spec.size = photoArea(printRect(), kBorder).size().toSize();
    spec.devicePixelRatio = devicePixelRatioF();
    spec.mode = PrepSpec::Mode::fill;
    m_print->request(model().reviewImage(), spec);
}

void ProcessingView::resizeEvent(QResizeEvent* event) {
    GuestScreen::resizeEvent(event);
    requestPrint();
}

void ProcessingView::showEvent(QShowEvent* event) {
    GuestScreen::showEvent(event);
    requestPrint();
    if (!m_start) {
        m_start = Motion::now();
        m_ticker.wake();
    }
}

void ProcessingView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform |
                           QPainter::TextAntialiasing);
    const GuestEnvironment& env = environment();
    paintTableBackground(painter, QRectF(rect()), QPointF(0.5, 0.45));
    const Motion::TimePoint now = Motion::now();
    const bool still = env.reduceMotion || !m_start;

    // The print develops: between 70 % and full strength, 1.6 s each way.
    const QRectF print = printRect();
    const double develop = still ? 0.0 : Motion::pingPong(*m_start, kDevelop, Motion::Curve::easeInOut, now);
    // Faded as one picture with its shadow, and only around the print, which repaints every frame.
    const double reach = 60;
    paintAsLayer(painter, print.adjusted(-reach, -reach, reach, reach * 1.6), 0.7 + 0.3 * develop,
                 [&](QPainter& p) { paintPresentedPrint(p, print, m_print->image(), kBorder, kTilt, 1.0); });

    const double width = this->width() - 2 * env.pick(48, 72);
    double y = print.bottom() + env.pick(32, 48);
    const TextBox label = labelText(QStringLiteral("One moment"), 0.74);
    label.paint(painter, QPointF(this->width() / 2.0 - label.size().width() / 2, y));
    y += label.size().height() + 16;
    const TextBox heading(
        Theme::emphasised(QStringLiteral("Making your"), what(model().state().captureMode), env.accent),
        heroStyle(env.pick(56, 72)), width, 0, 1.0, Qt::AlignHCenter);
    heading.paint(painter, QPointF(env.pick(48, 72), y));
    y += heading.size().height() + 16 + 8;

    // The developing rule: a hairline with a segment that glides to the end and back.
    const double left = this->width() / 2.0 - kRuleWidth / 2;
    paintHairline(painter, QPointF(left, y), kRuleWidth);
    const double glide =
        env.reduceMotion
            ? 1.0
            : (m_start ? Motion::pingPong(*m_start, kGlide, Motion::Curve::easeInOut, now) : 0.0);
    painter.fillRect(QRectF(left + kRuleWidth * 0.7 * glide, y, kRuleWidth * 0.3, 1),
                     Theme::withOpacity(Theme::paper, 0.85));
}

} // namespace Snapwell
