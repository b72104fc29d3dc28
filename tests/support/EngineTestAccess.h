#pragma once

// The engine tests' one way past the engine's public face: reading its whole state, putting it on a
// screen without a session, running a step of a session by itself, and (sparingly) a scene that no
// guest or fake can produce.

#include "booth/engine/AppState.h"
#include "booth/engine/Contacts.h"
#include "booth/engine/ResultActions.h"
#include "booth/engine/SessionArchive.h"
#include "booth/engine/SessionOutput.h"

struct Snapwell::AppState::TestAccess {
    static const EngineState& state(const AppState& engine) { return engine.m_state; }

    static void showScreen(AppState& engine, BoothScreen screen) { engine.setScreen(screen); }
    static QFuture<void> enqueueFileWork(AppState& engine, std::function<void()> job) {
        return engine.enqueueFileWork(std::move(job));
    }
    static void refreshAssetsStamp(AppState& engine) { engine.refreshAssetsStamp(); }

    static SessionOutput& output(AppState& engine) { return *engine.m_output; }
    static ResultActions& results(AppState& engine) { return *engine.m_results; }
    static Contacts& contacts(AppState& engine) { return *engine.m_contacts; }
    static SessionArchive& archive(AppState& engine) { return *engine.m_archive; }
    static void startCollage(AppState& engine) { engine.startCollage(); }
    static void showResult(AppState& engine) { engine.showResult(); }

    // For a scene the booth's services cannot set up; the change is announced like the engine's own.
    static void arrange(AppState& engine, const std::function<void(EngineState&)>& scene) {
        scene(engine.m_state);
        engine.markChanged();
    }
};

namespace EngineTest {
using Access = Snapwell::AppState::TestAccess;
} // namespace EngineTest
