// The session archive (once per session, into the photos folder of the session's event) and what
// follows it: the poses GIF, the copy into the event's Photos album and the online uploads; with the
// session's activity entry, the automatic print and the Photos permission.

#include "booth/engine/AppState.h"

#include "Platform/UserDefaults.h"
#include "delivery/PhotoLibrary.h"
#include "imaging/Animator.h"
#include "online/OnlineSharing.h"
#include "storage/AppSettings.h"
#include "storage/SessionStore.h"

#include <QCoroFuture>
#include <QDateTime>
#include <QDebug>
#include <QFileInfo>
#include <QPointer>
#include <QPromise>

#include <exception>

namespace Snapwell {

namespace {

const QString kAlbumKeyPrefix = QStringLiteral("photosAlbum.");

QString accessName(PhotoLibraryAccess access) {
    switch (access) {
    case PhotoLibraryAccess::notDetermined:
        return QStringLiteral("notDetermined");
    case PhotoLibraryAccess::allowed:
        return QStringLiteral("allowed");
    case PhotoLibraryAccess::limited:
        return QStringLiteral("limited");
    case PhotoLibraryAccess::denied:
        return QStringLiteral("denied");
    }
    return QStringLiteral("denied");
}

// One Photos job: waits for the job before it and for the session's own file work, then adds the
// session. The promise reports the job's end to the job after it, whatever happens here.
QCoro::Task<> runPhotosJob(QPointer<AppState> self, std::optional<QFuture<void>> previous,
                           std::optional<QFuture<void>> after, QString folder, CaptureMode mode,
                           QString eventID, QString title, std::shared_ptr<QPromise<void>> done) {
    if (previous) {
        const QFuture<void> before = *previous;
        co_await before;
    }
    if (after) {
        const QFuture<void> work = *after;
        co_await work;
    }
    if (self) {
        auto adding = self->addToPhotos(folder, mode, eventID, title);
        co_await adding;
    }
    done->finish();
}

} // namespace

QString AppState::sessionEvent() const {
    if (!sessionEventID || *sessionEventID == activeEvent.id) {
        return activeEvent.id;
    }
    // A session whose event was deleted meanwhile lands in the live event.
    if (m_events->event(*sessionEventID)) {
        return *sessionEventID;
    }
    return activeEvent.id;
}

std::optional<QString> AppState::archiveSession() {
    if (savedSessionName) {
        return savedSessionName;
    }
    const QString eventID = sessionEvent();
    // No photos folder means the event has no record: a session put there would be seen nowhere, so
    // it counts as a failed archive and the session is set aside instead.
    const std::optional<QString> dir = events().photosDir(eventID);
    const std::optional<QString> name = dir ? session().save(*dir) : std::nullopt;
    if (!name) {
        qWarning().noquote() << QStringLiteral("AppState: couldn't archive the session into ") + eventID +
                                    QStringLiteral("; kept in tmp");
        return std::nullopt;
    }
    const QString folder = *dir + u'/' + *name;
    savedSessionName = name;
    savedSessionEventID = eventID;
    savedCollageURL = folder + QStringLiteral("/collage.jpg");
    markChanged();
    finishOutputs(folder, eventID);
    return name;
}

void AppState::logSession() {
    QString label;
    switch (selectedMode) {
    case CaptureMode::photo:
        label = sessionTemplate ? sessionTemplate->name : QStringLiteral("Photo");
        break;
    case CaptureMode::gif:
        label = QStringLiteral("GIF");
        break;
    case CaptureMode::boomerang:
        label = QStringLiteral("Boomerang");
        break;
    }
    const QString eventID = savedSessionEventID ? *savedSessionEventID : sessionEvent();
    events().log(
        ActivityEntry(QDateTime::currentDateTimeUtc(), ActivityEntry::Kind::session, std::nullopt, label),
        eventID);
}

void AppState::autoPrintIfWanted() {
    if (m_screen != BoothScreen::result || autoPrinted ||
        liveSettings().printMode != Omberly::PrintMode::automatic || !canPrintNow()) {
        return;
    }
    autoPrinted = true;
    printCollage();
}

void AppState::finishOutputs(const QString& folder, const QString& eventID) {
    const ResolvedSettings settings = resolvedSettings(eventID);
    std::optional<QFuture<void>> work;
    if (selectedMode == CaptureMode::photo && settings.autoGif) {
        const QStringList shots = SessionStore::shotFiles(folder);
        const QString poses = folder + QStringLiteral("/poses.gif");
        work = enqueueFileWork([shots, poses] {
            // With fewer than two shots there is no GIF to make, and nothing went wrong.
            if (!Animator::writePosesGIF(shots, poses) && shots.size() >= 2) {
                qWarning().noquote() << QStringLiteral("AppState: couldn't make the poses GIF");
            }
        });
    }
    if (settings.saveToPhotos) {
        const std::optional<Omberly::Event> event = events().event(eventID);
        const QString title = event ? event->name : activeEvent.name;
        saveToPhotos(folder, selectedMode, eventID, title, work);
    }
    if (settings.cloudUpload || settings.driveUpload) {
        online().sessionArchived(eventID, QFileInfo(folder).fileName(), settings, work);
    }
}

void AppState::saveToPhotos(const QString& folder, CaptureMode mode, const QString& eventID,
                            const QString& title, std::optional<QFuture<void>> after) {
    const std::optional<QFuture<void>> previous = m_photosWork;
    auto done = std::make_shared<QPromise<void>>();
    done->start();
    m_photosWork = done->future();
    runPhotosJob(QPointer<AppState>(this), previous, std::move(after), folder, mode, eventID, title, done);
}

QCoro::Task<> AppState::addToPhotos(QString folder, CaptureMode mode, QString eventID, QString title) {
    const QPointer<AppState> self(this);
    photosAccess = photoLibrary().authorizationStatus();
    markChanged();
    if (photosAccess != PhotoLibraryAccess::allowed && photosAccess != PhotoLibraryAccess::limited) {
        qInfo().noquote() << QStringLiteral("AppState: Photos access is ") + accessName(photosAccess) +
                                 QStringLiteral("; not saving this session to Photos");
        co_return;
    }
    const QStringList files = photosFiles(folder, mode);
    if (files.isEmpty()) {
        co_return;
    }
    const QString key = kAlbumKeyPrefix + eventID;
    const std::optional<QString> albumID = defaults().string(key);

    std::optional<QString> failure;
    std::optional<QString> album;
    try {
        auto adding = photoLibrary().add(files, title, albumID);
        album = co_await adding;
    } catch (const std::exception& error) {
        failure = QString::fromUtf8(error.what());
    }
    if (!self) {
        co_return;
    }
    if (failure) {
        qWarning().noquote() << QStringLiteral("AppState: couldn't save to Photos: ") + *failure;
        photosError = QStringLiteral("Couldn't add the last session to Photos: ") + *failure;
        markChanged();
        co_return;
    }
    defaults().set(key, *album);
    ++photosSaved;
    photosError.reset();
    markChanged();
}

QStringList AppState::photosFiles(const QString& folder, CaptureMode mode) {
    QStringList files;
    const QString result = folder + (mode == CaptureMode::photo ? QStringLiteral("/collage.jpg")
                                                                : QStringLiteral("/collage.gif"));
    if (QFileInfo::exists(result)) {
        files.append(result);
    }
    files.append(SessionStore::shotFiles(folder));
    const QString poses = folder + QStringLiteral("/poses.gif");
    if (mode == CaptureMode::photo && QFileInfo::exists(poses)) {
        files.append(poses);
    }
    return files;
}

void AppState::requestPhotosAccessIfNeeded(const std::optional<Omberly::Event>& event) {
    // The given event may be one just saved by the operator: its own settings count, as given.
    const ResolvedSettings settings =
        event ? event->settings.resolved(AppSettings::defaults(defaults())) : liveSettings();
    if (!settings.saveToPhotos) {
        return;
    }
    photosAccess = photoLibrary().authorizationStatus();
    markChanged();
    // The system's permission dialog never interrupts a guest.
    if (photosAccess != PhotoLibraryAccess::notDetermined || sessionScreens().contains(m_screen)) {
        return;
    }
    requestPhotosAccess();
}

QCoro::Task<> AppState::requestPhotosAccess() {
    const QPointer<AppState> self(this);
    photosAccess = photoLibrary().authorizationStatus();
    markChanged();
    if (photosAccess != PhotoLibraryAccess::notDetermined) {
        co_return;
    }
    auto asking = photoLibrary().requestAccess();
    const PhotoLibraryAccess answer = co_await asking;
    if (self) {
        photosAccess = answer;
        markChanged();
    }
}

} // namespace Snapwell
