#pragma once

#include "booth/engine/AppState.h"

#include <QCoroTask>
#include <QStringList>

#include <memory>
#include <optional>

namespace Snapwell {

// The capture half of a guest session: the countdown, the flash, the shot (or the boomerang burst),
// moving the shot into the work folder with the session's backdrop and smoothing, and what comes next.
// Each step that waited goes on only while its flow runs, the screen is the one it belongs to and its
// session is still the current one. Part of the engine; GUI thread.
class SessionCapture {
public:
    SessionCapture(AppState& engine, EngineState& state, AppState::SkinSmootherHook skinSmoother);

    // Shows the countdown of `seconds` (none: the session's own) and takes the shot after it.
    void beginCountdown(std::optional<qint64> seconds);

private:
    QCoro::Task<> runCountdown(std::shared_ptr<Flow> flow);
    QCoro::Task<> recordBoomerang(std::shared_ptr<Flow> flow);
    QCoro::Task<> captureCurrentShot(std::shared_ptr<Flow> flow);
    QCoro::Task<> assembleGIF(std::shared_ptr<Flow> flow, QStringList shots);
    bool goesOn(const std::shared_ptr<Flow>& flow, BoothScreen screen, qint64 token) const;

    AppState& m_engine;
    EngineState& m_state;
    const AppState::SkinSmootherHook m_skinSmoother;
};

} // namespace Snapwell
