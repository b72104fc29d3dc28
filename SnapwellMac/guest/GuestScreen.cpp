#include "guest/GuestScreen.h"

#include "guest/GuestRootView.h"
#include "uikit/Components.h"

#include <QScrollArea>
#include <QScroller>

namespace Snapwell {

GuestScreen::GuestScreen(GuestModel& model, QWidget* parent) : QWidget(parent), m_model(model) {
    setAttribute(Qt::WA_AcceptTouchEvents, false);
    // A screen lays itself out as it is made: at the root's size and with its environment, not at a
    // new widget's placeholder size, where every title would shrink step by step to fit.
    if (parent != nullptr) {
        setGeometry(parent->rect());
    }
    if (const auto* root = qobject_cast<const GuestRootView*>(parent)) {
        m_environment = root->environment();
    }
}

void GuestScreen::setEnvironment(const GuestEnvironment& environment) {
    for (BoothButton* button : findChildren<BoothButton*>()) {
        button->setEnvironment(environment);
    }
    if (m_environment == environment) {
        return;
    }
    m_environment = environment;
    environmentChanged();
    update();
}

void setUpTouchScroll(QScrollArea* scroll, QWidget* content) {
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidgetResizable(false);
    scroll->setAutoFillBackground(false);
    scroll->viewport()->setAutoFillBackground(false);
    scroll->setWidget(content);
    content->setAutoFillBackground(false);
    QScroller::grabGesture(scroll->viewport(), QScroller::TouchGesture);
}

} // namespace Snapwell
