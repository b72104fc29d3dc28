#include "guest/GuestRootView.h"

#include "guest/AttractView.h"
#include "guest/CountdownView.h"
#include "guest/ErrorView.h"
#include "guest/GuestModel.h"
#include "guest/ProcessingView.h"
#include "guest/ResultView.h"
#include "guest/ReviewView.h"
#include "guest/SelectFormatView.h"
#include "uikit/Components.h"

#include <QApplication>
#include <QImage>

#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPointingDevice>
#include <QTimer>
#include <algorithm>
#include <array>

#include <cmath>

namespace Snapwell {

using Omberly::BoothScreen;

namespace {

constexpr double kGearSize = 64;
// The processing screen stays at least this long after its entrance, so that it is seen on its own.
constexpr std::chrono::milliseconds kProcessingShown{700};
// The pointer goes away again once the mouse has been still this long.
constexpr int kPointerRestMs = 3000;
// Mouse moves this soon after a touch are the touch's own echo.
constexpr std::chrono::milliseconds kTouchEcho{600};
// Where a widget keeps its own cursor while the pointer is hidden.
constexpr char kKeptCursor[] = "lumaboKeptCursor";

// The screens made ahead, in the order a guest meets them, and the pause between steps.
constexpr std::array kPreparedScreens{BoothScreen::selectFormat, BoothScreen::countdown, BoothScreen::review,
                                      BoothScreen::processing, BoothScreen::result};
constexpr int kPrepareStepMs = 60;
constexpr int kPrepareRetryMs = 500;

GuestScreen* makeScreen(BoothScreen screen, GuestModel& model, QWidget* parent) {
    switch (screen) {
    case BoothScreen::attract:
        return new AttractView(model, parent);
    case BoothScreen::selectFormat:
        return new SelectFormatView(model, parent);
    case BoothScreen::countdown:
        return new CountdownView(model, parent);
    case BoothScreen::review:
        return new ReviewView(model, parent);
    case BoothScreen::processing:
        return new ProcessingView(model, parent);
    case BoothScreen::result:
        return new ResultView(model, parent);
    case BoothScreen::error:
        return new ErrorView(model, parent);
    }
    return new AttractView(model, parent);
}

} // namespace

GuestRootView::GuestRootView(GuestModel& model, QWidget* parent) : QWidget(parent), m_model(model) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    setObjectName(QStringLiteral("GuestRootView"));
    m_cover = new FadeCover(this);
    m_gear =
        new IconButton(QStringLiteral("gearshape"), kGearSize, QStringLiteral("Admin"), false, true, this);
    m_gear->setObjectName(QStringLiteral("AdminGear"));
    connect(m_gear, &QAbstractButton::clicked, this, [this] { m_model.requestAdmin(); });
    connect(&m_model, &GuestModel::stateChanged, this, &GuestRootView::stateChanged);
    m_follow = new QTimer(this);
    m_follow->setSingleShot(true);
    connect(m_follow, &QTimer::timeout, this, &GuestRootView::followScreen);
    // The next screen waits for the change before it to finish.
    connect(m_cover, &FadeCover::finished, this, &GuestRootView::followScreen);
    m_pointerTimer = new QTimer(this);
    m_pointerTimer->setSingleShot(true);
    m_pointerTimer->setInterval(kPointerRestMs);
    connect(m_pointerTimer, &QTimer::timeout, this, [this] { setPointerShown(false); });
    m_prepareTimer = new QTimer(this);
    m_prepareTimer->setSingleShot(true);
    connect(m_prepareTimer, &QTimer::timeout, this, &GuestRootView::prepareStep);
    refreshEnvironment();
    showScreen(m_model.state().screen, false);
    // Mouse moves and newly shown widgets anywhere below the root are seen here.
    qApp->installEventFilter(this);
    applyPointer(*this);
}

GuestRootView::~GuestRootView() {
    qApp->removeEventFilter(this);
}

bool GuestRootView::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (type == QEvent::TouchBegin || type == QEvent::TouchUpdate || type == QEvent::TouchEnd) {
        m_lastTouch = Motion::now();
    }
    if ((type == QEvent::MouseMove || type == QEvent::Show) && watched->isWidgetType()) {
        auto* widget = static_cast<QWidget*>(watched);
        if (widget == this || isAncestorOf(widget)) {
            if (type == QEvent::Show) {
                if (!m_pointerShown) {
                    applyPointer(*widget);
                }
            } else {
                // A tap on a touch screen moves the synthesized mouse too; only a real mouse shows the
                // pointer.
                const QPointingDevice* device = static_cast<QMouseEvent*>(event)->pointingDevice();
                const bool touched =
                    (device != nullptr && device->type() == QInputDevice::DeviceType::TouchScreen) ||
                    Motion::now() - m_lastTouch < kTouchEcho;
                if (event->spontaneous() && !touched) {
                    setPointerShown(true);
                    m_pointerTimer->start();
                }
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}

void GuestRootView::setPointerShown(bool shown) {
    if (m_pointerShown == shown) {
        return;
    }
    m_pointerShown = shown;
    applyPointer(*this);
    for (QWidget* child : findChildren<QWidget*>()) {
        applyPointer(*child);
    }
}

void GuestRootView::applyPointer(QWidget& widget) {
    if (!m_pointerShown) {
        if (widget.testAttribute(Qt::WA_SetCursor) && widget.cursor().shape() == Qt::BlankCursor) {
            return;
        }
        // The root blanks everything that has no cursor of its own; the others keep theirs for later.
        if (widget.testAttribute(Qt::WA_SetCursor)) {
            widget.setProperty(kKeptCursor, QVariant::fromValue(widget.cursor()));
        } else if (&widget != this) {
            return;
        }
        widget.setCursor(Qt::BlankCursor);
        return;
    }
    const QVariant kept = widget.property(kKeptCursor);
    if (kept.isValid()) {
        widget.setCursor(kept.value<QCursor>());
        widget.setProperty(kKeptCursor, QVariant());
    } else if (&widget == this) {
        widget.unsetCursor();
    }
}

QString GuestRootView::viewName(BoothScreen screen) {
    switch (screen) {
    case BoothScreen::attract:
        return QStringLiteral("AttractView");
    case BoothScreen::selectFormat:
        return QStringLiteral("SelectFormatView");
    case BoothScreen::countdown:
        return QStringLiteral("CountdownView");
    case BoothScreen::review:
        return QStringLiteral("ReviewView");
    case BoothScreen::processing:
        return QStringLiteral("ProcessingView");
    case BoothScreen::result:
        return QStringLiteral("ResultView");
    case BoothScreen::error:
        return QStringLiteral("ErrorView");
    }
    return QString();
}

GuestScreen* GuestRootView::currentScreen() const {
    return m_screen.data();
}

bool GuestRootView::isCompact(const QSize& size) {
    return size.height() < Theme::compactBelowHeight;
}

QRect GuestRootView::gearRect(const QSize& size) {
    const bool compact = isCompact(size);
    const double scale = Theme::scaleFor(size);
    const int top = static_cast<int>(std::lround(scale * (compact ? 24 : 40)));
    const int trailing = static_cast<int>(std::lround(scale * (compact ? 28 : 52)));
    const int side = static_cast<int>(std::lround(scale * kGearSize));
    return QRect(size.width() - trailing - side, top, side, side);
}

void GuestRootView::prepareScreensAhead() {
    if (!screensPrepared() && !m_prepareTimer->isActive()) {
        m_prepareTimer->start(kPrepareRetryMs);
    }
}

bool GuestRootView::screensPrepared() const {
    return m_prepared >= kPreparedScreens.size();
}

void GuestRootView::prepareStep() {
    if (screensPrepared()) {
        return;
    }
    // Only while nobody is at the booth: a guest's own screens come first.
    if (!isVisible() || m_shown != BoothScreen::attract || m_cover->isFading() || size().isEmpty()) {
        m_preparing.reset();
        m_prepareTimer->start(kPrepareRetryMs);
        return;
    }
    if (!m_preparing) {
        // Not a child of the root: nothing that looks for the root's screens meets it.
        m_preparing.reset(makeScreen(kPreparedScreens[m_prepared], m_model, nullptr));
        m_preparing->setAttribute(Qt::WA_DontShowOnScreen);
        m_preparing->resize(size());
        m_preparing->setEnvironment(m_environment);
    } else {
        const double ratio = devicePixelRatioF();
        QImage picture((QSizeF(size()) * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
        picture.setDevicePixelRatio(ratio);
        m_preparing->render(&picture);
        m_preparing.reset();
        ++m_prepared;
    }
    if (!screensPrepared()) {
        m_prepareTimer->start(kPrepareStepMs);
    }
}

void GuestRootView::setReduceMotion(bool reduce) {
    m_environment.reduceMotion = reduce;
    refreshEnvironment();
}

bool GuestRootView::isSettled() const {
    const GuestScreen* screen = m_screen.data();
    if (screen != nullptr && !screen->picturesReady()) {
        return false;
    }
    return !m_cover->isFading() && m_model.isIdle() && m_shown == m_model.state().screen;
}

void GuestRootView::stateChanged() {
    const QColor background = m_background;
    refreshEnvironment();
    followScreen();
    refreshGear();
    // The root paints only the event's background: a new snapshot repaints the whole screen only when
    // that colour changed (the screens repaint what changed on them).
    if (m_background != background) {
        update();
    }
}

void GuestRootView::followScreen() {
    const BoothScreen wanted = m_model.state().screen;
    if (m_shown == wanted) {
        return;
    }
    // A change over a change would blend three screens and cut the second short: one at a time.
    if (isVisible() && m_cover->isFading()) {
        return;
    }
    const Motion::TimePoint now = Motion::now();
    if (isVisible() && now < m_holdUntil) {
        m_follow->start(
            static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(m_holdUntil - now).count()));
        return;
    }
    showScreen(wanted, isVisible());
}

void GuestRootView::showScreen(BoothScreen screen, bool animated) {
    if (animated && m_screen) {
        // The screen that is leaving, as a still picture fading out over the one that came.
        m_cover->start(FadeCover::snapshot(*this, FadeCover::buffer(FadeCover::Buffer::screen)), 1.0, 0.0,
                       Theme::Durations::screenChange);
    }
    if (m_screen) {
        // The leaving screen follows the model no longer: it is not seen again.
        disconnect(&m_model, nullptr, m_screen, nullptr);
        m_screen->hide();
        m_screen->deleteLater();
    }
    m_shown = screen;
    m_holdUntil = screen == BoothScreen::processing && animated
                      ? Motion::now() + Theme::Durations::screenChange + kProcessingShown
                      : Motion::TimePoint{};
    m_screen = makeScreen(screen, m_model, this);
    m_screen->setObjectName(viewName(screen));
    m_screen->setGeometry(rect());
    m_screen->setEnvironment(m_environment);
    m_screen->show();
    m_cover->raise();
    m_gear->raise();
    refreshGear();
}

void GuestRootView::setLaidOutAs(std::optional<QSize> screen) {
    if (screen && screen->isEmpty()) {
        screen.reset();
    }
    if (screen == m_laidOutAs) {
        return;
    }
    m_laidOutAs = screen;
    refreshEnvironment();
    placeChildren();
}

double GuestRootView::drawnScale() const {
    if (!m_laidOutAs) {
        return 1.0;
    }
    // Not zero while the root has no size yet: the screens divide by their scale.
    return std::max(0.01, double(width()) / m_laidOutAs->width());
}

void GuestRootView::refreshEnvironment() {
    GuestEnvironment environment = m_environment;
    environment.accent = accentColor(m_model.state().event);
    const QSize laidOut = m_laidOutAs.value_or(size());
    environment.compact = isCompact(laidOut);
    environment.scale = Theme::scaleFor(laidOut) * drawnScale();
    m_background = backgroundColor(m_model.state().event);
    environment.background = m_background;
    if (environment == m_environment && m_screen && m_screen->environment() == environment) {
        return;
    }
    m_environment = environment;
    if (m_screen) {
        m_screen->setEnvironment(m_environment);
    }
    m_gear->setEnvironment(m_environment);
}

void GuestRootView::refreshGear() {
    const bool offered = m_model.adminOffered() && m_shown &&
                         (*m_shown == BoothScreen::attract || *m_shown == BoothScreen::error);
    m_gear->setVisible(offered);
}

void GuestRootView::placeChildren() {
    if (m_screen) {
        m_screen->setGeometry(rect());
    }
    m_cover->setGeometry(rect());
    if (m_laidOutAs) {
        const double scale = drawnScale();
        const QRectF gear = gearRect(*m_laidOutAs);
        m_gear->setGeometry(QRectF(gear.topLeft() * scale, gear.size() * scale).toRect());
    } else {
        m_gear->setGeometry(gearRect(size()));
    }
}

void GuestRootView::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    painter.fillRect(event->rect(), m_background);
}

void GuestRootView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The pictures of leaving screens and sheets are made here, before any guest comes.
    FadeCover::prepareBuffers((QSizeF(size()) * devicePixelRatioF()).toSize());
    refreshEnvironment();
    placeChildren();
    refreshGear();
}

} // namespace Snapwell
