// Stand-ins for the engine's session steps that live in files not merged into this branch yet, so
// the engine links in these tests. The build leaves a block out once its real file is present.

#include "booth/engine/AppState.h"

#include "storage/SessionStore.h"

#include <QtConcurrent/QtConcurrentRun>

namespace Snapwell {

#ifdef LUMABO_ENGINE_PENDING_CAPTURE
void AppState::beginCountdown(std::optional<qint64>) {
    replaceFlow(true);
    setScreen(BoothScreen::countdown);
}
#endif

#ifdef LUMABO_ENGINE_PENDING_OUTPUT
void AppState::keep(FilterPreset) {
    setScreen(BoothScreen::processing);
}

QFuture<void> AppState::enqueueFileWork(std::function<void()> job) {
    // One job at a time, in order.
    auto previous = m_fileWork;
    QFuture<void> next = QtConcurrent::run([previous, job = std::move(job)]() mutable {
        if (previous) {
            previous->waitForFinished();
        }
        job();
    });
    m_fileWork = next;
    return next;
}
#endif

#ifdef LUMABO_ENGINE_PENDING_RESULTS
void AppState::printCollage() {}
void AppState::sendEmail(const QString&, const ContactConsent&) {}
void AppState::leavePhone(const QString&, const ContactConsent&) {}
void AppState::publishLink() {
    shareURL = QStringLiteral("http://booth.invalid/");
}
#endif

#ifdef LUMABO_ENGINE_PENDING_ARCHIVE
std::optional<QString> AppState::archiveSession() {
    const QString eventID = sessionEventID.value_or(activeEvent.id);
    const auto folder = events().photosDir(eventID);
    if (!folder) {
        return std::nullopt;
    }
    const auto name = session().save(*folder);
    if (name) {
        savedSessionName = name;
        savedSessionEventID = eventID;
    }
    return name;
}

void AppState::requestPhotosAccessIfNeeded(const std::optional<Omberly::Event>&) {}
#endif

} // namespace Snapwell
