/*
 * Shows the guests' welcome view at a reduced size inside an admin widget, by giving it lengths
 * already multiplied by the preview's share of the booth's width. The constructor builds the view,
 * cuts it to a rounded shape and lays the outline over it. From then on each state change of the
 * model runs refreshEnvironment, which works the colours out again from the event in that state.
 */
#include "admin/WelcomePreview.h"

#include "admin/EventScreenParts.h"
#include "guest/AttractView.h"
#include "guest/GuestModel.h"

#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace Snapwell {

using namespace Qt::Literals::StringLiterals;

namespace {

QPainterPath roundedShape(const QSizeF& size) {
    QPainterPath shape;
    shape.addRoundedRect(QRectF(QPointF(0, 0), size), WelcomePreview::cornerRadius,
                         WelcomePreview::cornerRadius);
    return shape;
}

} // namespace

GuestEnvironment WelcomePreview::environmentFor(const Omberly::Event& event, const QSizeF& booth,
                                                double width) {
    GuestEnvironment environment;
    environment.accent = accentColor(event);
    environment.background = backgroundColor(event);
    environment.compact = false;
    // A booth 1920 wide shown at 480 gives 480 / 1920 = 0.25. A booth without a width keeps 1.0,
    // which avoids dividing by zero.
    const double scale = booth.width() > 0 ? width / booth.width() : 1.0;
    environment.scale = Theme::scaleFor(booth) * scale;
    return environment;
}

// The height keeps the booth's proportions: 1920 by 1080 at width 480 gives 1080 * 480 / 1920 =
// 270. Without a booth width it is 0.
WelcomePreview::WelcomePreview(GuestModel& model, const QSizeF& booth, double width, QWidget* parent)
    : QWidget(parent), m_model(model), m_booth(booth), m_width(width),
      m_size(static_cast<int>(std::lround(width)),
             static_cast<int>(std::lround(booth.width() > 0 ? booth.height() * width / booth.width() : 0))) {
    setObjectName(u"welcomePreview"_s);
    setFixedSize(m_size);
    setAccessibleName(u"Welcome screen preview"_s);
    setFocusPolicy(Qt::NoFocus);
    // Scaled as a whole: the screen is laid out for the booth's size with every length at this scale.
    m_screen = new AttractView(model, this);
    m_screen->setGeometry(rect());
    m_screen->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_screen->setCursor(Qt::ArrowCursor);
    m_screen->setFocusPolicy(Qt::NoFocus);
    m_screen->setAccessibleName(QString());
    m_screen->setMask(QRegion(roundedShape(QSizeF(m_size)).toFillPolygon().toPolygon()));
    // The hairline drawn over the scaled screen, along the same rounded shape.
    m_outline = EventScreenParts::makeOverlay(
        [](QPainter& painter, const QSizeF& size) {
            painter.setPen(QPen(Theme::withOpacity(Qt::white, 0.12), 1));
            // One pixel smaller and moved by half a pixel, the line stays inside the widget: at
            // width 480 it runs from 0.5 to 479.5.
            painter.drawPath(roundedShape(size - QSizeF(1, 1)).translated(0.5, 0.5));
        },
        this);
    m_outline->setGeometry(rect());
    m_outline->raise();
    connect(&model, &GuestModel::stateChanged, this, &WelcomePreview::refreshEnvironment);
    refreshEnvironment();
}

void WelcomePreview::refreshEnvironment() {
    const GuestEnvironment wanted = environmentFor(m_model.state().event, m_booth, m_width);
    // State changes that leave the event's colours alone don't disturb the view.
    if (!(m_screen->environment() == wanted)) {
        m_screen->setEnvironment(wanted);
    }
}

void WelcomePreview::paintEvent(QPaintEvent*) {
    // Under the screen's rounded corners, while its first picture is being made.
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(roundedShape(QSizeF(size())), Theme::canvas);
}

} // namespace Snapwell
