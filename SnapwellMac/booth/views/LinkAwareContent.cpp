/*
 * Switches the window between the guest screens and the operator dashboard. Changes of the linked
 * display, the preview rate or the operator's choice end in refresh(), which derives what to show
 * from current() and updates the child widgets. The guest screens exist from the start, while the
 * dashboard is made when first needed and then kept hidden. Geometry is set by hand, without a
 * layout, so resizeEvent() has to place the children again.
 */
#include "booth/views/LinkAwareContent.h"

#include "booth/views/BoothButton.h"
#include "booth/views/OperatorDashboard.h"
#include "guest/GuestRootView.h"
#include "link/LinkConnection.h"

#include <QPushButton>

#include <algorithm>

namespace Snapwell {

namespace {
constexpr int kBackButtonPadding = 24;
} // namespace

// Without a display the guest screens show with no back button, whatever mirrorHere says. With
// one, mirrorHere chooses between the dashboard (false) and the guest screens with the button
// (true).
LinkAwareContent::Shows LinkAwareContent::shows(bool displayPresent, bool mirrorHere) {
    if (displayPresent && !mirrorHere) {
        return {.dashboard = true, .backButton = false};
    }
    return {.dashboard = false, .backButton = displayPresent && mirrorHere};
}

LinkAwareContent::LinkAwareContent(AppState& state, LinkStatus& link, GuestModel& guest, QWidget* parent)
    : QWidget(parent), m_state(state), m_link(link), m_guestScreens(new GuestRootView(guest, this)),
      m_back(makeBoothButton(tr("Back to operator view"), this)) {
    m_back->setObjectName(QStringLiteral("backToOperatorView"));
    connect(m_back, &QPushButton::clicked, this, [this] { setMirrorHere(false); });
    connect(&link, &LinkStatus::displayChanged, this, &LinkAwareContent::displayChanged);
    connect(&link, &LinkStatus::previewFPSShownChanged, this, &LinkAwareContent::refresh);
    m_guestScreens->prepareScreensAhead();
    refresh();
}

void LinkAwareContent::displayChanged() {
    // The iPad went away: the next one starts again on the dashboard. A change from one iPad to
    // another keeps what the operator chose.
    if (!m_link.display()) {
        m_mirrorHere = false;
    }
    refresh();
}

void LinkAwareContent::setMirrorHere(bool mirror) {
    m_mirrorHere = mirror;
    refresh();
}

void LinkAwareContent::refresh() {
    const Shows now = current();
    if (now.dashboard) {
        if (!m_dashboard) {
            auto* dashboard = new OperatorDashboard(m_state, this);
            // A resize that came before the dashboard existed could not size it, so it takes the
            // current area here.
            dashboard->setGeometry(rect());
            connect(dashboard, &OperatorDashboard::showGuestScreenRequested, this,
                    [this] { setMirrorHere(true); });
            connect(dashboard, &OperatorDashboard::disconnectRequested, this, [this] {
                // The connection is looked up at the time of the request, because the active one
                // may have changed or gone since the dashboard was made.
                if (LinkConnection* connection = m_link.active()) {
                    connection->close();
                }
            });
            m_dashboard = dashboard;
        }
        // Dereferencing is valid here: shows() asks for the dashboard only when a display is
        // present.
        m_dashboard->setDisplay(*m_link.display());
        m_dashboard->setPreviewRate(m_link.previewFPSShown());
        m_dashboard->show();
        m_guestScreens->hide();
    } else {
        if (m_dashboard) {
            m_dashboard->hide();
        }
        m_guestScreens->show();
    }
    m_back->setVisible(now.backButton);
    if (now.backButton) {
        m_back->raise();
        placeBackButton();
    }
}

void LinkAwareContent::setLaidOutAs(std::optional<QSize> screen) {
    // An empty size counts as none, which also keeps placeGuestScreens() from dividing by a zero
    // width or height.
    if (screen && screen->isEmpty()) {
        screen.reset();
    }
    if (screen == m_laidOutAs) {
        return;
    }
    m_laidOutAs = screen;
    placeGuestScreens();
}

void LinkAwareContent::placeGuestScreens() {
    if (!m_laidOutAs || *m_laidOutAs == size()) {
        m_guestScreens->setLaidOutAs(std::nullopt);
        m_guestScreens->setGeometry(rect());
        return;
    }
    // The smaller ratio keeps the shape, and the 1.0 keeps the screens from being enlarged. For a
    // 1600 x 1000 screen in 1200 x 500 content, the ratios are 0.75 and 0.5, so it is drawn at 800
    // x 500 with its left edge at 200.
    const double scale =
        std::min({1.0, double(width()) / m_laidOutAs->width(), double(height()) / m_laidOutAs->height()});
    // At least one pixel each way, so strong scaling cannot round a side down to zero.
    const QSize drawn(std::max(1, qRound(m_laidOutAs->width() * scale)),
                      std::max(1, qRound(m_laidOutAs->height() * scale)));
    m_guestScreens->setGeometry(QRect(QPoint((width() - drawn.width()) / 2, 0), drawn));
    m_guestScreens->setLaidOutAs(*m_laidOutAs);
}

void LinkAwareContent::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeGuestScreens();
    if (m_dashboard) {
        m_dashboard->setGeometry(rect());
    }
    placeBackButton();
}

void LinkAwareContent::placeBackButton() {
    // The hint supplies the width, but its height may be below the button's fixed height, so the
    // larger of the two is used. At a height of 56 in content 800 high, the top lands at 800 - 24
    // - 56 = 720.
    const QSize size = m_back->sizeHint().expandedTo(QSize(0, m_back->height()));
    m_back->setGeometry((width() - size.width()) / 2, height() - kBackButtonPadding - size.height(),
                        size.width(), size.height());
}

} // namespace Snapwell
