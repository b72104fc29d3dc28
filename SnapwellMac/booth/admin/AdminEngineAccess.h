#pragma once

#include "Omberly/BoothScreen.h"
#include "Omberly/Event.h"
#include "delivery/PhotoLibrary.h"

#include <chrono>
#include <optional>

namespace Platform {
class UserDefaults;
}

namespace Snapwell {

class AppState;
class CameraManager;
class EventStore;
class Mailer;
class TemplateStore;

// Every read and write of the engine that the remote settings and the event administration make,
// kept together so that a change of the engine's shape touches only this file.
namespace AdminEngineAccess {

// --- Reads ---------------------------------------------------------------------------------------
Omberly::BoothScreen screen(const AppState& engine);
// A guest is using the booth: countdown, review, processing or result.
bool guestSessionOnScreen(const AppState& engine);
const Omberly::Event& activeEvent(const AppState& engine);
// The event the running guest session belongs to; none between sessions.
std::optional<QString> sessionEventID(const AppState& engine);
PhotoLibraryAccess photosAccess(const AppState& engine);
bool hasPrinter(const AppState& engine);

// --- Services ------------------------------------------------------------------------------------
EventStore& events(AppState& engine);
TemplateStore& layouts(AppState& engine);
CameraManager& camera(AppState& engine);
Mailer& mailer(AppState& engine);
// The settings store the engine and its event store were made with.
Platform::UserDefaults& defaults(AppState& engine);

// --- Changes -------------------------------------------------------------------------------------
// A new idle time-out (none: never) that counts from now.
void restartIdleWait(AppState& engine, std::optional<std::chrono::milliseconds> timeout);
void reloadActiveEvent(AppState& engine);
void reloadTemplates(AppState& engine);
void startOver(AppState& engine);
void requestPhotosAccessIfNeeded(AppState& engine, const std::optional<Omberly::Event>& event);
void refreshEmailAvailability(AppState& engine);

// Started on the engine's thread after the caller has returned; nothing is reported back.
void requestPhotosAccessLater(AppState& engine);
void sendDueEmailsLater(AppState& engine);

} // namespace AdminEngineAccess

} // namespace Snapwell
