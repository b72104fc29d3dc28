/*
 * Shows the last shot as a print that brightens and fades over a line with a gliding segment while
 * the result is being made. Changes of the model, size or environment lead to one routine that
 * lays the screen out again and asks a worker for the matching print. The first show sets the
 * start time from which both movements are computed, so no animation state is kept between frames.
 * The ticker then drives repaints of the print and the line only.
 */
#include "guest/ProcessingView.h"

#include "guest/CountdownView.h"
#include "guest/GuestModel.h"
#include "guest/PreparedPrint.h"
#include "uikit/Components.h"
#include "uikit/PrintVisuals.h"

#include <QPaintEvent>
#include <QPainter>

namespace Snapwell {

using Omberly::CaptureMode;

namespace {

// Fraction of the print's shorter side, as PrintSpec counts its border.
constexpr double kBorder = 0.045;
constexpr double kTilt = 1.6;
constexpr double kRuleWidth = 200;
constexpr double kRuleTop = 8;
constexpr double kTextSpacing = 16;
constexpr double kFaint = 0.7;
constexpr double kSegment = 0.3;
// Together with the segment's length of 0.3 this makes 1, so at the far end of its glide the
// segment stops exactly at the end of the rule.
constexpr double kGlideReach = 0.7;
constexpr std::chrono::milliseconds kDevelop{1600};
constexpr std::chrono::milliseconds kGlide{1100};

} // namespace

ProcessingView::ProcessingView(GuestModel& model, QWidget* parent)
    : GuestScreen(model, parent), m_print(new PreparedPrint(this)),
      m_ticker(
          this, [this] { return m_start.has_value(); },
          [this] { return printReach().united(m_layout.rule.adjusted(-2, -2, 2, 2)).toAlignedRect(); }) {
    // The print arrives from the worker some time after it was asked for, so its arrival has to
    // cause a repaint of its own.
    connect(m_print, &PreparedPrint::ready, this, qOverload<>(&QWidget::update));
    connect(&model, &GuestModel::reviewImageChanged, this, &ProcessingView::place);
    connect(&model, &GuestModel::stateChanged, this, &ProcessingView::place);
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

// Stacks print, label, heading and rule and centres the whole stack in the height. The text's
// height is added up before anything is placed, so the spacings in the sum must stay the same as
// those used for the rectangles below it, or the stack drifts off centre.
ProcessingView::Layout ProcessingView::layout(const QSizeF& size, const GuestEnvironment& env,
                                              CaptureMode mode, double printRatio) {
    Layout l;
    const double pad = env.pick(48, 72);
    const double width = std::max(1.0, size.width() - 2 * pad);
    const QSizeF print =
        fittedSize(QSizeF(std::min(width, env.pick(340, 440)), env.pick(260, 340)), printRatio);
    const TextBox label = labelText(env, QStringLiteral("One moment"), 0.74);
    const TextBox heading(Theme::emphasised(QStringLiteral("Making your"), what(mode), env.accent),
                          heroStyle(env.pick(56, 72)), width, 0, 1.0, Qt::AlignHCenter);
    const double spacing = env.px(kTextSpacing);
    const double text =
        label.size().height() + spacing + heading.size().height() + spacing + env.px(kRuleTop) + 1;
    const double total = print.height() + env.pick(32, 48) + text;
    double y = (size.height() - total) / 2;
    l.print = QRectF(size.width() / 2 - print.width() / 2, y, print.width(), print.height());
    y = l.print.bottom() + env.pick(32, 48);
    l.label = QRectF(QPointF(size.width() / 2 - label.size().width() / 2, y), label.size());
    y = l.label.bottom() + spacing;
    l.heading = QRectF(QPointF(pad, y), heading.size());
    y = l.heading.bottom() + spacing + env.px(kRuleTop);
    const double ruleWidth = env.px(kRuleWidth);
    l.rule = QRectF(size.width() / 2 - ruleWidth / 2, y, ruleWidth, 1);
    return l;
}

bool ProcessingView::picturesReady() const {
    return m_print->isReady();
}

double ProcessingView::develop() const {
    if (environment().reduceMotion || !m_start) {
        return kFaint;
    }
    return kFaint +
           (1 - kFaint) * Motion::pingPong(*m_start, kDevelop, Motion::Curve::easeInOut, Motion::now());
}

double ProcessingView::glide() const {
    if (!m_start) {
        return 0;
    }
    // With reduced motion the segment goes to the end once and stays.
    if (environment().reduceMotion) {
        return kGlideReach;
    }
    return kGlideReach * Motion::pingPong(*m_start, kGlide, Motion::Curve::easeInOut, Motion::now());
}

// Only size, tilt and scale are set, as border and pixel ratio do not enter the reach, and the
// default lift of 1 is the one requestPrint() uses. If the lift there changes, it must change here
// too, or the edges of the shadow are left out of repaints.
QRectF ProcessingView::printReach() const {
    PrintSpec spec;
    spec.size = m_layout.print.size();
    spec.rotation = kTilt;
    spec.scale = environment().scale;
    const double reach = Snapwell::printReach(spec);
    return m_layout.print.adjusted(-reach, -reach, reach, reach);
}

void ProcessingView::place() {
    const QImage& review = model().reviewImage();
    // An animation is cut as its shots are (its first frame stands in for it); a print shows the
    // picture as it is.
    const bool animated = model().state().captureMode != CaptureMode::photo;
    // An animation takes the proportions of its shots even before a picture has come; a photo
    // takes those of the picture, or none when there is no picture yet.
    const double ratio = photoPrintRatio(
        animated ? std::optional<double>(CountdownView::shotAspect(model().state())) : std::nullopt,
        review.isNull() ? std::nullopt : std::optional<QSize>(review.size()));
    m_layout = layout(size(), environment(), model().state().captureMode, ratio);
    // Follows the layout because the print is composed at the size just worked out. It may be
    // called on every state change, since an unchanged request returns at once.
    requestPrint();
    update();
}

void ProcessingView::requestPrint() {
    PrintSpec spec;
    spec.size = m_layout.print.size();
    spec.border = kBorder;
    spec.rotation = kTilt;
    spec.lift = 1.0;
    spec.devicePixelRatio = devicePixelRatioF();
    spec.scale = environment().scale;
    m_print->request(model().reviewImage(), PrepSpec{}, spec);
}

void ProcessingView::resizeEvent(QResizeEvent* event) {
    GuestScreen::resizeEvent(event);
    place();
}

void ProcessingView::environmentChanged() {
    place();
}

void ProcessingView::showEvent(QShowEvent* event) {
    GuestScreen::showEvent(event);
    place();
    // A later show keeps the first start time, so the movements carry on instead of jumping back.
    if (!m_start) {
        m_start = Motion::now();
        m_ticker.wake();
    }
}

void ProcessingView::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform |
                           QPainter::TextAntialiasing);
    const GuestEnvironment& env = environment();
    const Layout& l = m_layout;
    paintTableBackground(painter, QRectF(rect()), QPointF(0.5, 0.45));

    // The print develops: the print and its shadow fade together, as one picture made on a worker.
    if (event->rect().intersects(printReach().toAlignedRect())) {
        m_print->paint(painter, l.print, develop());
    }

    if (event->rect().intersects(l.label.united(l.heading).toAlignedRect())) {
        labelText(env, QStringLiteral("One moment"), 0.74).paint(painter, l.label.topLeft());
        // Built with the same text, style and width as in layout(), so its lines break as they
        // were measured.
        const TextBox heading(
            Theme::emphasised(QStringLiteral("Making your"), what(model().state().captureMode), env.accent),
            heroStyle(env.pick(56, 72)), l.heading.width(), 0, 1.0, Qt::AlignHCenter);
        heading.paint(painter, l.heading.topLeft());
    }

    // The developing rule: a hairline with a segment that glides to the end and back.
    paintHairline(painter, l.rule.topLeft(), l.rule.width());
    // On a rule 200 wide the segment is 60 long and its left end moves between 0 and 140.
    painter.fillRect(
        QRectF(l.rule.left() + l.rule.width() * glide(), l.rule.top(), l.rule.width() * kSegment, 1),
        Theme::withOpacity(Theme::paper, 0.85));
}

} // namespace Snapwell
