#pragma once

#include "Omberly/BoothScreen.h"
#include "uikit/Motion.h"
#include "uikit/Theme.h"

#include <QPixmap>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <memory>
#include <optional>

namespace Snapwell {

class GuestModel;
class GuestScreen;
class FadeCover;
class IconButton;

// The one widget a host window shows as the guest screen: paints the live event's background,
// shows the screen of the snapshot's `BoothScreen` (cross-fading from the one before), hands the
// event's accent and the compact flag down, and offers the admin gear on the welcome and error
// screens when the model offers admin.
class GuestRootView : public QWidget {
    Q_OBJECT
public:
    explicit GuestRootView(GuestModel& model, QWidget* parent = nullptr);
    ~GuestRootView() override;

    // The design's name of the view for a screen ("AttractView", "SelectFormatView", …).
    static QString viewName(Omberly::BoothScreen screen);
    // Compact below 900 points of height.
    static bool isCompact(const QSize& size);
    // Where the gear sits in a root of this size.
    static QRect gearRect(const QSize& size);

    GuestScreen* currentScreen() const;
    IconButton* adminGear() const { return m_gear; }
    const GuestEnvironment& environment() const { return m_environment; }

    // The platform has no "reduce motion" switch of its own; hosts and tests set it.
    void setReduceMotion(bool reduce);
    // Lays the screens out as on a guest screen of `screen`'s size and draws them scaled to the root's
    // own size, every length at that scale (a mirror of a booth's screen, smaller than any screen is
    // laid out for). None, as made: laid out for the root's own size.
    void setLaidOutAs(std::optional<QSize> screen);
    const std::optional<QSize>& laidOutAs() const { return m_laidOutAs; }
    // Each kind of screen costs most the first time it is made and drawn (fonts, text layouts and
    // layers met for the first time). Asked for by the booth: while the welcome screen waits for the
    // first guest, each is made and drawn once, unseen, a step a turn.
    void prepareScreensAhead();
    bool screensPrepared() const;
    // The screen change and every prepared picture are done (tests and screenshots).
    bool isSettled() const;
    // The pointer shows over the guest screens only while a mouse moves: a touch kiosk shows none.
    bool isPointerShown() const { return m_pointerShown; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void stateChanged();
    // Shows the snapshot's screen unless a change is still under way (or the processing screen has not
    // been seen long enough): then it comes once that is over, one change after the other.
    void followScreen();
    void showScreen(Omberly::BoothScreen screen, bool animated);
    void refreshEnvironment();
    // Pixels of the root per pixel of the screen it is laid out as.
    double drawnScale() const;
    void placeChildren();
    void refreshGear();
    void setPointerShown(bool shown);
    // Blanks (or gives back) the cursor of `widget`, one of the root's.
    void applyPointer(QWidget& widget);
    void prepareStep();

    GuestModel& m_model;
    std::optional<Omberly::BoothScreen> m_shown;
    QPointer<GuestScreen> m_screen;
    FadeCover* m_cover = nullptr;
    IconButton* m_gear = nullptr;
    GuestEnvironment m_environment;
    std::optional<QSize> m_laidOutAs;
    QColor m_background;
    // The earliest moment the shown screen may give way (the processing screen is seen on its own).
    Motion::TimePoint m_holdUntil{};
    QTimer* m_follow = nullptr;
    bool m_pointerShown = false;
    Motion::TimePoint m_lastTouch{};
    QTimer* m_pointerTimer = nullptr;
    QTimer* m_prepareTimer = nullptr;
    std::size_t m_prepared = 0;
    std::unique_ptr<GuestScreen> m_preparing;
};

} // namespace Snapwell
