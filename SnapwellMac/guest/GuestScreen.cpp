#include "guest/GuestScreen.h"

#include "guest/Components.h"

namespace Snapwell {

GuestScreen::GuestScreen(GuestModel& model, QWidget* parent) : QWidget(parent), m_model(model) {
    setAttribute(Qt::WA_AcceptTouchEvents, false);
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

} // namespace Snapwell
