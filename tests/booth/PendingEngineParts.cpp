// Stand-ins for the engine's session steps that live in files not merged into this branch yet, so
// the engine links in these tests. Each block disappears by itself once its real file is present.

#include "booth/engine/AppState.h"

#include "storage/SessionStore.h"

#include <QtConcurrent/QtConcurrentRun>

namespace Snapwell {

#if !__has_include("booth/engine/AppStateCapture.cpp")
void AppState::beginCountdown(std::optional<qint64>) {
    replaceFlow(true);
    setScreen(BoothScreen::countdown);
}
#endif

#if !__has_include("booth/engine/AppStateOutput.cpp")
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

#if !__has_include("booth/engine/AppStateResults.cpp")
void AppState::printCollage() {}
void AppState::sendEmail(const QString&, const ContactConsent&) {}
void AppState::leavePhone(const QString&, const ContactConsent&) {}
void AppState::publishLink() {
    shareURL = QStringLiteral("http://booth.invalid/");
}
#endif

#if !__has_include("booth/engine/AppStateArchive.cpp")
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
