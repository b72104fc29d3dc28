/*
 * Draws the error screen and turns its two buttons into either intents for the model or a jump to
 * the system settings. The booth state supplies the wording, a static layout function turns that
 * wording and the button size hints into rectangles, and both button placement and painting call
 * it with the same inputs, so text and buttons agree without a cached layout. Camera frames take a
 * separate path: a preview, size or environment change requests a blurred picture, and its
 * completion triggers a repaint. The buttons are recreated only when camera permission flips.
 */
#include "guest/ErrorView.h"

#include "Omberly/BoothState.h"
#include "guest/GuestModel.h"
#include "guest/GuestText.h"
#include "uikit/Components.h"
#include "uikit/PreparedImage.h"
#include "uikit/PrintVisuals.h"

#include <QDesktopServices>
#include <QPainter>

namespace Snapwell {

using Omberly::BoothIntent;

namespace {

// An upper limit, not a fixed width: it is scaled with the environment and then capped at the
// width between the margins.
constexpr double kBlockWidth = 760;
constexpr double kBackdropBlur = 80;
constexpr double kBackdropDim = 0.86;

} // namespace

ErrorView::Texts ErrorView::texts(const Omberly::BoothState& state) {
    // Denied access wins over any error message, so a message in the same state isn't shown.
    if (state.cameraAccessDenied) {
        return {QStringLiteral("Camera access"),
                QStringLiteral("Lumabo needs"),
                QStringLiteral("camera access."),
                QStringLiteral("Allow camera access for Lumabo in Settings, then come back and try again."),
                QStringLiteral("Open Settings"),
                QStringLiteral("gearshape")};
    }
    // An empty message stays empty; only an absent one gets the default.
    return {QStringLiteral("Hold on"),
            QStringLiteral("Something went"),
            QStringLiteral("wrong."),
            cutText(state.errorMessage.value_or(QStringLiteral("Please try again.")), GuestText::message),
            QStringLiteral("Try again"),
            QStringLiteral("arrow.clockwise")};
}

QUrl ErrorView::cameraSettingsURL() {
    return QUrl(QStringLiteral("x-apple.systempreferences:com.apple.preference.security?Privacy_Camera"));
}

ErrorView::Layout ErrorView::layout(const QSizeF& size, const GuestEnvironment& env, const Texts& t,
                                    const QSizeF& firstButton, const QSizeF& secondButton) {
    Layout l;
    l.margin = env.pick(48, 72);
    // Stays at least 1 when the margins exceed the width: 100 wide with margins of 72 would
    // otherwise give -44.
    const double contentWidth = std::max(1.0, size.width() - 2 * l.margin);
    l.label = labelText(env, t.label, 0.74);
    const TopBarLayout bar =
        topBarLayout(env, l.margin, env.pick(24, 40), contentWidth, l.label->size(), QSizeF());
    l.topBar = bar.row;

    const double blockWidth = std::min(env.px(kBlockWidth), contentWidth);
    l.headingText.emplace(Theme::emphasised(t.plain, t.emphasised, env.accent), heroStyle(env.pick(60, 76)),
                          blockWidth, 2, 0.6);
    TextStyle body;
    body.font = Theme::serifFont(env.pick(22, 26));
    body.color = Theme::secondary;
    body.lineSpacing = env.px(4);
    // However long the message, the buttons stay on the screen under it.
    l.bodyText.emplace(t.body, body, blockWidth, GuestText::messageLines);

    const double hairlineGap = env.pick(24, 36);
    const double bodyPad = env.pick(24, 28);
    const double buttonGap = env.pick(24, 32);
    const double rowHeight = std::max(firstButton.height(), secondButton.height());
    // These terms must match the steps that advance y below, including the 1 for the hairline; a
    // gap changed in only one place shifts the block from its intended position.
    const double blockHeight = l.headingText->size().height() + hairlineGap + 1 + bodyPad +
                               l.bodyText->size().height() + bodyPad + buttonGap + rowHeight;

    // The free height goes one part above the block and two below it.
    const double free = size.height() - l.topBar.bottom() - blockHeight;
    // With a scale of 1, 300 free puts 100 above; 90 free is under the threshold and gives 32; 40
    // free gives 20. When the content is taller than the screen, free is negative and the block
    // starts right under the top bar.
    const double above = free >= env.px(96) ? free / 3 : std::max(std::min(env.px(32), free / 2), 0.0);
    double y = l.topBar.bottom() + above;
    l.heading = QRectF(l.margin, y, l.headingText->size().width(), l.headingText->size().height());
    y += l.heading.height() + hairlineGap;
    l.hairline = QPointF(l.margin, y);
    l.hairlineWidth = blockWidth;
    y += 1 + bodyPad;
    l.body = QRectF(l.margin, y, blockWidth, l.bodyText->size().height());
    y += l.body.height() + bodyPad + buttonGap;
    // Both buttons share this centre line, so differing heights still align: with heights 60 and
    // 44, the second starts 8 below the first.
    const double center = y + rowHeight / 2;
    l.firstButton =
        QRectF(l.margin, center - firstButton.height() / 2, firstButton.width(), firstButton.height());
    l.secondButton = QRectF(l.firstButton.right() + env.px(16), center - secondButton.height() / 2,
                            secondButton.width(), secondButton.height());
    return l;
}

ErrorView::ErrorView(GuestModel& model, QWidget* parent)
    : GuestScreen(model, parent), m_backdrop(new PreparedImage(this)) {
    openURL = [](const QUrl& url) {
        QDesktopServices::openUrl(url);
    };
    connect(m_backdrop, &PreparedImage::ready, this, qOverload<>(&QWidget::update));
    connect(&model, &GuestModel::previewChanged, this, &ErrorView::requestBackdrop);
    connect(&model, &GuestModel::stateChanged, this, [this] {
        // The symbol, caption and click action depend only on this flag, so a new message needs
        // just placement and a repaint. The explicit this-> reaches the accessor, which the
        // constructor's parameter of the same name hides.
        if (this->model().state().cameraAccessDenied != m_denied) {
            rebuild();
        }
        placeButtons();
        update();
    });
    rebuild();
}

ErrorView::~ErrorView() = default;

bool ErrorView::picturesReady() const {
    return m_backdrop->isReady();
}

// Also serves as the first build, where deleting the null pointers does nothing. The flag and the
// texts are read from the same state, so caption and click action match.
void ErrorView::rebuild() {
    delete m_first;
    delete m_startOver;
    m_denied = model().state().cameraAccessDenied;
    const Texts t = texts(model().state());
    m_first = new PrimaryButton(t.firstButton, t.firstSymbol, false, this);
    m_startOver = new SecondaryButton(QStringLiteral("Start over"), QString(), false, this);
    m_first->setEnvironment(environment());
    m_startOver->setEnvironment(environment());
    if (m_denied) {
        // Nothing to retry: the guest has to allow the camera first.
        connect(m_first, &QAbstractButton::clicked, this, [this] {
            const QUrl url = cameraSettingsURL();
            // The opener is looked up at click time, so one assigned after construction is used;
            // an empty one makes the click do nothing.
            if (url.isValid() && openURL) {
                openURL(url);
            }
        });
    } else {
        connect(m_first, &QAbstractButton::clicked, this,
                [this] { model().sendIntent(BoothIntent(BoothIntent::Retry{})); });
    }
    connect(m_startOver, &QAbstractButton::clicked, this,
            [this] { model().sendIntent(BoothIntent(BoothIntent::StartOver{})); });
    // Qt leaves a child hidden when it is added to an already visible parent, which is the case
    // when permission flips while the screen is up.
    m_first->show();
    m_startOver->show();
    placeButtons();
}

void ErrorView::placeButtons() {
    // Resize and environment handlers call this too, so it must tolerate running before the
    // buttons exist.
    if (!m_first || !m_startOver) {
        return;
    }
    const Layout l =
        layout(size(), environment(), texts(model().state()), m_first->sizeHint(), m_startOver->sizeHint());
    m_first->setGeometry(snapped(l.firstButton));
    m_startOver->setGeometry(snapped(l.secondButton));
}

void ErrorView::requestBackdrop() {
    PrepSpec spec;
    spec.size = size();
    spec.devicePixelRatio = devicePixelRatioF();
    spec.mode = PrepSpec::Mode::fill;
    spec.blur = environment().px(kBackdropBlur);
    m_backdrop->request(model().preview(), spec);
}

void ErrorView::resizeEvent(QResizeEvent* event) {
    GuestScreen::resizeEvent(event);
    requestBackdrop();
    placeButtons();
}

void ErrorView::environmentChanged() {
    requestBackdrop();
    placeButtons();
}

void ErrorView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform |
                           QPainter::TextAntialiasing);
    // Goes first because the label, heading, hairline and message are painted over it; the buttons
    // are child widgets and draw themselves on top.
    paintBackdrop(painter, QRectF(rect()), m_backdrop->image(), kBackdropDim);
    const Layout l =
        layout(size(), environment(), texts(model().state()), m_first->sizeHint(), m_startOver->sizeHint());
    l.label->paint(painter, QPointF(l.margin, l.topBar.center().y() - l.label->size().height() / 2));
    l.headingText->paint(painter, l.heading.topLeft());
    paintHairline(painter, l.hairline, l.hairlineWidth);
    l.bodyText->paint(painter, l.body.topLeft());
}

} // namespace Snapwell
