#include "guest/ReviewView.h"

#include "Omberly/BoothState.h"
#include "guest/Components.h"
#include "guest/GuestModel.h"
#include "guest/PreparedImage.h"
#include "guest/PrintVisuals.h"

#include <QPainter>

namespace Snapwell {

using Omberly::BoothIntent;

namespace {

constexpr double kBorder = 0.045;
constexpr double kTilt = -1.2;
constexpr double kLift = 1.3;

Theme::StyledText headingText(const Omberly::BoothState& state, const QColor& accent) {
    return ReviewView::reviewsAll(state)
               ? Theme::emphasised(QStringLiteral("Keep"), QStringLiteral("these?"), accent)
               : Theme::emphasised(QStringLiteral("Keep this"), QStringLiteral("one?"), accent);
}

} // namespace

ReviewView::ReviewView(GuestModel& model, QWidget* parent)
    : GuestScreen(model, parent), m_print(new PreparedImage(this)) {
    connect(m_print, &PreparedImage::ready, this, qOverload<>(&QWidget::update));
    connect(&model, &GuestModel::reviewImageChanged, this, &ReviewView::place);
    connect(&model, &GuestModel::stateChanged, this, &ReviewView::rebuild);
    rebuild();
}

ReviewView::~ReviewView() = default;

QString ReviewView::label(const Omberly::BoothState& state) {
    if (reviewsAll(state)) {
        return QStringLiteral("Your %1 photos").arg(state.shotsRequired);
    }
    if (state.shotsRequired >= 2) {
        return QStringLiteral("Photo %1 of %2").arg(state.shotIndex + 1).arg(state.shotsRequired);
    }
    return QStringLiteral("Your photo");
}

bool ReviewView::isLastShot(const Omberly::BoothState& state) {
    return state.shotIndex + 1 >= state.shotsRequired;
}

bool ReviewView::reviewsAll(const Omberly::BoothState& state) {
    return state.reviewsAllShots.value_or(false);
}

bool ReviewView::picturesReady() const {
    return m_print->isReady();
}

void ReviewView::rebuild() {
    const auto& state = model().state();
    const QString keep = isLastShot(state) ? QStringLiteral("Finish") : QStringLiteral("Keep");
    const QString retake = reviewsAll(state) ? QStringLiteral("Retake all") : QStringLiteral("Retake");
    if (!m_keep || m_keep->text() != keep || m_retake->text() != retake) {
        delete m_keep;
        delete m_retake;
        m_keep = new PrimaryButton(keep, QStringLiteral("arrow.right"), true, this);
        m_retake = new RuleRow(retake, QStringLiteral("arrow.counterclockwise"), std::nullopt, this);
        m_keep->setEnvironment(environment());
        m_retake->setEnvironment(environment());
        connect(m_keep, &QAbstractButton::clicked, this, [this] {
            model().sendIntent(BoothIntent(BoothIntent::Keep{Omberly::toRaw(FilterPreset::none)}));
        });
        connect(m_retake, &QAbstractButton::clicked, this,
                [this] { model().sendIntent(BoothIntent(BoothIntent::Redo{})); });
        m_keep->show();
        m_retake->show();
    }
    place();
}

ReviewView::Layout ReviewView::layout() const {
    const GuestEnvironment& env = environment();
    const auto& state = model().state();
    Layout l;
    l.margin = env.pick(48, 72);
    const double width = std::max(1.0, this->width() - 2 * l.margin);
    l.topBar = QRectF(l.margin, env.pick(24, 40), width, kTopBarHeight);
    const double rowTop = l.topBar.bottom();
    const double rowBottom = height() - env.pick(24, 48);
    const double controlsWidth = env.pick(380, 440);
    const double gap = env.pick(48, 64);
    l.printSpace = QRectF(l.margin, rowTop, std::max(1.0, width - controlsWidth - gap),
                          std::max(1.0, rowBottom - rowTop));
    const double pad = env.pick(24, 32);
    const QImage& review = model().reviewImage();
    const double ratio =
        photoPrintRatio(std::nullopt, review.isNull() ? std::nullopt : std::optional<QSize>(review.size()));
    const QSizeF print = fittedSize(l.printSpace.adjusted(pad, pad, -pad, -pad).size(), ratio);
    l.print = QRectF(l.printSpace.center().x() - print.width() / 2,
                     l.printSpace.center().y() - print.height() / 2, print.width(), print.height());

    const TextBox heading(headingText(state, env.accent), heroStyle(env.pick(56, 72)), controlsWidth);
    const double keepHeight = m_keep ? m_keep->height() : env.pick(60, 72);
    const double rowHeight = m_retake ? m_retake->heightForWidth(controlsWidth) : env.pick(60, 72);
    const double total = heading.size().height() + env.pick(20, 28) + 1 + env.pick(20, 28) + keepHeight +
                         env.pick(8, 16) + rowHeight + 1;
    const double left = l.printSpace.right() + gap;
    double y = l.printSpace.center().y() - total / 2;
    l.controls = QRectF(left, y, controlsWidth, total);
    l.heading = QRectF(QPointF(left, y), heading.size());
    y += heading.size().height() + env.pick(20, 28);
    l.firstRule = y;
    y += 1 + env.pick(20, 28);
    l.keep = QRectF(left, y, controlsWidth, keepHeight);
    y += keepHeight + env.pick(8, 16);
    l.retake = QRectF(left, y, controlsWidth, rowHeight);
    l.lastRule = l.retake.bottom();
    return l;
}

void ReviewView::place() {
    if (!m_keep) {
        return;
    }
    const Layout l = layout();
    m_keep->setGeometry(snapped(l.keep));
    m_retake->setGeometry(snapped(l.retake));
    PrepSpec spec;
    spec.size = photoArea(l.print, kBorder).size().toSize();
    spec.devicePixelRatio = devicePixelRatioF();
    spec.mode = PrepSpec::Mode::fill;
    m_print->request(model().reviewImage(), spec);
    update();
}

void ReviewView::resizeEvent(QResizeEvent* event) {
    GuestScreen::resizeEvent(event);
    place();
}

void ReviewView::environmentChanged() {
    place();
}

void ReviewView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform |
                           QPainter::TextAntialiasing);
    const GuestEnvironment& env = environment();
    const auto& state = model().state();
    paintTableBackground(painter, QRectF(rect()), QPointF(0.32, 0.5));
    const Layout l = layout();
    const TextBox label = labelText(ReviewView::label(state), 0.74);
    label.paint(painter, QPointF(l.margin, l.topBar.center().y() - label.size().height() / 2));
    paintStepLabel(painter, l.topBar.right(), l.topBar.center().y(), 2, 3);
    paintPresentedPrint(painter, l.print, m_print->image(), kBorder, kTilt, kLift);
    TextBox(headingText(state, env.accent), heroStyle(env.pick(56, 72)), l.controls.width())
        .paint(painter, l.heading.topLeft());
    paintHairline(painter, QPointF(l.controls.left(), l.firstRule), l.controls.width());
    paintHairline(painter, QPointF(l.controls.left(), l.lastRule), l.controls.width());
}

} // namespace Snapwell
