#include "guest/GuestModel.h"

#include "booth/engine/AppState.h"

#include <QPointer>

namespace Snapwell {

GuestModel::GuestModel(Omberly::BoothState state, Send send)
    : m_state(std::move(state)), m_send(std::move(send)) {}

std::unique_ptr<GuestModel> GuestModel::local(AppState& engine) {
    QPointer<AppState> weak(&engine);
    return std::make_unique<GuestModel>(engine.boothState(), [weak](const Omberly::BoothIntent& intent) {
        if (weak) {
            weak->handle(intent);
        }
    });
}

void GuestModel::bind(AppState& engine) {
    connect(&engine, &AppState::changed, this, [this, &engine] {
        m_state = engine.boothState();
        emit stateChanged();
    });
}

void GuestModel::sendIntent(const Omberly::BoothIntent& intent) {
    if (m_send) {
        m_send(intent);
    }
}

} // namespace Snapwell
