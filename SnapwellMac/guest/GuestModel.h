#pragma once

#include "Omberly/BoothIntent.h"
#include "Omberly/BoothState.h"

#include <QObject>

#include <functional>
#include <memory>

namespace Snapwell {

class AppState;

class GuestModel : public QObject {
    Q_OBJECT
public:
    using Send = std::function<void(const Omberly::BoothIntent&)>;
    GuestModel(Omberly::BoothState state, Send send);

    static std::unique_ptr<GuestModel> local(AppState& engine);
    void bind(AppState& engine);

    std::function<void()> onAdmin;
    void sendIntent(const Omberly::BoothIntent& intent);
    const Omberly::BoothState& state() const { return m_state; }

signals:
    void stateChanged();

private:
    Omberly::BoothState m_state;
    Send m_send;
};

} // namespace Snapwell
