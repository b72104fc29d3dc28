#pragma once

#include "Omberly/Event.h"

namespace Snapwell {

class AppState;

// The few members of the engine that the booth window and its composition root read and write
// directly, kept together so that a change of the engine's shape touches only this file.
namespace EngineAccess {

const Omberly::Event& activeEvent(const AppState& engine);

// The admin password gate and the admin window, presented over the booth window while set.
bool presentingGate(const AppState& engine);
void setPresentingGate(AppState& engine, bool presenting);
bool presentingAdmin(const AppState& engine);
void setPresentingAdmin(AppState& engine, bool presenting);

} // namespace EngineAccess

} // namespace Snapwell
