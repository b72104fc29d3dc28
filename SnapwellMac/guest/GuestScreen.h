#pragma once

#include "uikit/Theme.h"

#include <QWidget>

class QScrollArea;

namespace Snapwell {

class GuestModel;

// A full-window guest screen: painted by hand over the root's background colour, laid out from its
// size, fed by the guest model and the environment the root hands down. A screen is made afresh
// each time its `BoothScreen` comes on, so its own state starts anew.
class GuestScreen : public QWidget {
    Q_OBJECT
public:
    explicit GuestScreen(GuestModel& model, QWidget* parent = nullptr);

    // Passes the environment on to the screen's buttons as well.
    void setEnvironment(const GuestEnvironment& environment);
    const GuestEnvironment& environment() const { return m_environment; }

    // Every picture the screen shows has been prepared for its current size (tests and screenshots
    // wait for this before they look).
    virtual bool picturesReady() const { return true; }

protected:
    GuestModel& model() const { return m_model; }
    // After a change of the environment; screens lay themselves out again.
    virtual void environmentChanged() {}

private:
    GuestModel& m_model;
    GuestEnvironment m_environment;
};

// Puts `content`, painted by hand, into `scroll` for a finger to drag: no frame, no scroll bars,
// nothing filled behind it.
void setUpTouchScroll(QScrollArea* scroll, QWidget* content);

} // namespace Snapwell
