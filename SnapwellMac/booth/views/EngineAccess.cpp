/*
 * Reads and writes engine members on behalf of the booth window. The setters ignore an unchanged
 * value, so changed() is emitted only for a real change, and they store the new value first, so
 * that a directly connected slot already reads it.
 */
#include "booth/views/EngineAccess.h"

#include "booth/engine/AppState.h"

namespace Snapwell::EngineAccess {

const Omberly::Event& activeEvent(const AppState& engine) {
    return engine.activeEvent;
}

bool presentingGate(const AppState& engine) {
    return engine.presentingGate;
}

void setPresentingGate(AppState& engine, bool presenting) {
    if (engine.presentingGate == presenting) {
        return;
    }
    engine.presentingGate = presenting;
    // Observers learn of engine changes only through this signal.
    emit engine.changed();
}

bool presentingAdmin(const AppState& engine) {
    return engine.presentingAdmin;
}

void setPresentingAdmin(AppState& engine, bool presenting) {
    if (engine.presentingAdmin == presenting) {
        return;
    }
    engine.presentingAdmin = presenting;
    emit engine.changed();
}

} // namespace Snapwell::EngineAccess
