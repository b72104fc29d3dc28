/*
 * Passes reads, service lookups and changes straight on to the engine it is given and keeps no
 * state of its own. The services and the live event are returned as references, so they are the
 * engine's objects and not copies. The two calls ending in Later differ: they leave their work to
 * the event loop through a zero timer, so the caller returns first.
 */
#include "booth/admin/AdminEngineAccess.h"

#include "booth/engine/AppState.h"
#include "delivery/Mailer.h"

#include <QPointer>
#include <QTimer>

namespace Snapwell::AdminEngineAccess {

Omberly::BoothScreen screen(const AppState& engine) {
    return engine.screen();
}

bool guestSessionOnScreen(const AppState& engine) {
    return AppState::sessionScreens().contains(engine.screen());
}

const Omberly::Event& activeEvent(const AppState& engine) {
    return engine.activeEvent();
}

std::optional<QString> sessionEventID(const AppState& engine) {
    return engine.sessionEventID();
}

PhotoLibraryAccess photosAccess(const AppState& engine) {
    return engine.photosAccess();
}

bool hasPrinter(const AppState& engine) {
    return engine.hasPrinter();
}

EventStore& events(AppState& engine) {
    return engine.events();
}

TemplateStore& layouts(AppState& engine) {
    return engine.store();
}

CameraManager& camera(AppState& engine) {
    return engine.camera();
}

Mailer& mailer(AppState& engine) {
    return engine.mailer();
}

Platform::UserDefaults& defaults(AppState& engine) {
    return engine.defaults();
}

void restartIdleWait(AppState& engine, std::optional<std::chrono::milliseconds> timeout) {
    engine.setIdleTimeout(timeout);
}

void reloadActiveEvent(AppState& engine) {
    engine.reloadActiveEvent();
}

void reloadTemplates(AppState& engine) {
    engine.reloadTemplates();
}

void startOver(AppState& engine) {
    engine.startOver();
}

void requestPhotosAccessIfNeeded(AppState& engine, const std::optional<Omberly::Event>& event) {
    engine.requestPhotosAccessIfNeeded(event);
}

void refreshEmailAvailability(AppState& engine) {
    engine.refreshEmailAvailability();
}

void requestPhotosAccessLater(AppState& engine) {
    const QPointer<AppState> self(&engine);
    // With the engine as its context, the call runs on the engine's thread and is dropped if the
    // engine is destroyed before the timer fires.
    QTimer::singleShot(0, &engine, [self] {
        if (self) {
            self->requestPhotosAccess();
        }
    });
}

void sendDueEmailsLater(AppState& engine) {
    // Started from the event loop and not awaited: the settings answer does not wait for the sending.
    const QPointer<Mailer> mailer(&engine.mailer());
    // Here the mailer is the context, so its lifetime decides whether the call still happens. The
    // time is taken when the timer fires, not when the sending was asked for.
    QTimer::singleShot(0, mailer.data(), [mailer] {
        if (mailer) {
            mailer->sendDue(QDateTime::currentDateTimeUtc());
        }
    });
}

} // namespace Snapwell::AdminEngineAccess
