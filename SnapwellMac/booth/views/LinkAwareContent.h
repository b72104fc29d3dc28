#pragma once

#include "link/LinkStatus.h"

#include <QPointer>
#include <QWidget>

#include <optional>

class QPushButton;

namespace Snapwell {

class AppState;
class GuestModel;
class GuestRootView;
class OperatorDashboard;

// Decides what fills the booth window: the guest screens, or the operator dashboard while a paired
// iPad is the guest screen and the operator has not asked to see the guest screens here.
class LinkAwareContent : public QWidget {
    Q_OBJECT
public:
    struct Shows {
        bool dashboard = false;
        // "Back to operator view" over the guest screens.
        bool backButton = false;
        friend bool operator==(const Shows&, const Shows&) = default;
    };
    static Shows shows(bool displayPresent, bool mirrorHere);

    LinkAwareContent(AppState& state, LinkStatus& link, GuestModel& guest, QWidget* parent = nullptr);

    bool mirrorHere() const { return m_mirrorHere; }
    // The guest screens laid out as on a screen of `screen`'s size and drawn smaller, the same shape,
    // at the top centre of the content; none, as made: laid out for the content's own size. While the
    // window gives part of itself to something else, its screens keep the shape they have on the whole.
    void setLaidOutAs(std::optional<QSize> screen);
    Shows current() const { return shows(m_link.display().has_value(), m_mirrorHere); }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void displayChanged();
    void setMirrorHere(bool mirror);
    void refresh();
    void placeBackButton();
    void placeGuestScreens();

    AppState& m_state;
    LinkStatus& m_link;
    GuestRootView* m_guestScreens;
    QPointer<OperatorDashboard> m_dashboard;
    QPushButton* m_back;
    bool m_mirrorHere = false;
    std::optional<QSize> m_laidOutAs;
};

} // namespace Snapwell
