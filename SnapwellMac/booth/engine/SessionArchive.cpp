/*
 * Moves a finished session from the work folder into its event and then makes what the event's
 * settings ask for: the poses GIF, the copy in the photo library and the uploads. File work goes
 * through the engine's queue, while photo library jobs form a chain of futures in which each waits
 * for the one before. A marker file travels with the session until the GIF and photo library jobs
 * have ended, and resumeUnfinishedOutputs looks for it to pick up work that was cut short. The
 * coroutines hold a guard on the engine's lifetime and check it after waiting, before they touch
 * the engine or the state.
 */
#include "booth/engine/SessionArchive.h"

#include "Omberly/ActivityEntry.h"
#include "Omberly/Slug.h"
#include "Platform/AtomicFile.h"
#include "Platform/UserDefaults.h"
#include "booth/engine/EngineLog.h"
#include "delivery/PhotoLibrary.h"
#include "imaging/Animator.h"
#include "online/OnlineSharing.h"
#include "storage/AppSettings.h"
#include "storage/EventStore.h"
#include "storage/SessionStore.h"

#include <QCoroFuture>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QPromise>

#include <exception>

namespace Snapwell {

namespace {

// Followed by the event ID, this is the defaults key under which addToPhotos remembers the event's
// album.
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
    // Reached only by a value outside the enumeration. The switch has no default, so a compiler
    // can warn when a new case is not handled.
    return QStringLiteral("denied");
}

// Whether anything is made from a session of the folder after it is archived.
bool owesOutputs(const ResolvedSettings& settings, CaptureMode mode, const QString& folder) {
    return settings.saveToPhotos || settings.cloudUpload || settings.driveUpload ||
           (mode == CaptureMode::photo && settings.autoGif && SessionStore::shotFiles(folder).size() >= 2);
}

// The archived sessions (event, folder) whose outputs a booth that ended was still making. Only real
// folders are looked at, and a staging folder (hidden) is no session yet.
QList<std::pair<QString, QString>> sessionsOwingOutputs(const QString& eventsDir) {
    QList<std::pair<QString, QString>> found;
    const QDir events(eventsDir);
    for (const QString& id : events.entryList(QDir::Dirs | QDir::NoSymLinks | QDir::NoDotAndDotDot)) {
        // The ID becomes part of a path here and later, so a folder name that is no safe path
        // component is passed over.
        if (!Omberly::Slug::isSafeComponent(id)) {
            continue;
        }
        const QDir photos(events.filePath(id) + QStringLiteral("/photos"));
        for (const QString& session :
             photos.entryList(QDir::Dirs | QDir::NoSymLinks | QDir::NoDotAndDotDot)) {
            const QString folder = photos.filePath(session);
            if (QFileInfo(folder + u'/' + SessionArchive::outputsPendingFile).isFile()) {
                found.append({id, folder});
            }
        }
    }
    return found;
}

} // namespace

SessionArchive::SessionArchive(SessionHost& engine, ArchiveState& state) : m_engine(engine), m_state(state) {}

QString SessionArchive::sessionEvent() const {
    const QString& live = m_engine.booth().activeEvent.id;
    const std::optional<QString>& own = m_engine.setup().sessionEventID;
    // A session that never got an event of its own belongs to the live one.
    if (!own || *own == live) {
        return live;
    }
    // A session whose event was deleted meanwhile lands in the live event.
    if (m_engine.events().event(*own)) {
        return *own;
    }
    return live;
}

std::optional<SessionHost::SavedSession> SessionArchive::savedSession() const {
    // archiveSession sets name and event together, so both missing means that the session is not
    // archived yet.
    if (!m_state.savedSessionName || !m_state.savedSessionEventID) {
        return std::nullopt;
    }
    return SessionHost::SavedSession{*m_state.savedSessionName, *m_state.savedSessionEventID,
                                     m_state.savedCollageURL.value_or(QString())};
}

std::optional<QString> SessionArchive::archiveSession() {
    // Makes the call repeatable: printing, sharing or the end of the session may ask for the
    // archive, and only the first success stores it and starts the outputs.
    if (m_state.savedSessionName) {
        return m_state.savedSessionName;
    }
    const QString eventID = sessionEvent();
    // No photos folder means the event has no record: a session put there would be seen nowhere, so
    // it counts as a failed archive and the session is set aside instead.
    const std::optional<QString> dir = m_engine.events().photosDir(eventID);
    // The marker goes into the work folder, so that it arrives with the session in the same step: a
    // booth killed right after archiving still knows, at its next start, what the session lacks.
    SessionStore& store = m_engine.session();
    const QString marker = store.tmpDir() + u'/' + outputsPendingFile;
    // Worked out before the save, while the shots can still be counted in the work folder. Without
    // a photos folder or a held session there is nothing to mark.
    const bool marked =
        dir && store.holdsSession() &&
        owesOutputs(m_engine.resolvedSettings(eventID), m_engine.setup().selectedMode, store.tmpDir());
    if (marked) {
        // A marker that cannot be written does not stop the archive; the outputs are still made
        // now, but a later start would not know to resume them.
        if (const std::optional<QString> error = Platform::writeFileAtomically(marker, QByteArray())) {
            qCWarning(lcEngine).noquote()
                << QStringLiteral("AppState: couldn't note the outputs the session still needs: ") + *error;
        }
    }
    const std::optional<QString> name = dir ? store.save(*dir) : std::nullopt;
    if (!name) {
        // The session stays in the work folder, so the marker written for this attempt is taken
        // back; the next attempt decides afresh.
        if (marked) {
            QFile::remove(marker);
        }
        qCWarning(lcEngine).noquote() << QStringLiteral("AppState: couldn't archive the session into ") +
                                             eventID + QStringLiteral("; kept in tmp");
        return std::nullopt;
    }
    const QString folder = *dir + u'/' + *name;
    // Recorded before the outputs start, so that anything asking from here on finds the archived
    // session instead of archiving again.
    m_state.savedSessionName = name;
    m_state.savedSessionEventID = eventID;
    m_state.savedCollageURL = folder + QStringLiteral("/collage.jpg");
    m_engine.markChanged();
    finishOutputs(folder, eventID);
    return name;
}

void SessionArchive::logSession() {
    QString label;
    const SessionSetup& setup = m_engine.setup();
    switch (setup.selectedMode) {
    case CaptureMode::photo:
        label = setup.sessionTemplate ? setup.sessionTemplate->name : QStringLiteral("Photo");
        break;
    case CaptureMode::gif:
        label = QStringLiteral("GIF");
        break;
    case CaptureMode::boomerang:
        label = QStringLiteral("Boomerang");
        break;
    }
    // An archived session is logged where it was put, even if the live event has changed since;
    // otherwise where it would go now.
    const QString eventID = m_state.savedSessionEventID ? *m_state.savedSessionEventID : sessionEvent();
    m_engine.events().log(
        ActivityEntry(QDateTime::currentDateTimeUtc(), ActivityEntry::Kind::session, std::nullopt, label),
        eventID);
}

void SessionArchive::finishOutputs(const QString& folder, const QString& eventID,
                                   std::optional<CaptureMode> mode) {
    // A resumed session passes its own mode, because the engine's selected mode then has nothing
    // to do with it.
    const CaptureMode sessionMode = mode.value_or(m_engine.setup().selectedMode);
    const ResolvedSettings settings = m_engine.resolvedSettings(eventID);
    // Stays empty when no GIF is wanted, and the steps that take it then have nothing to wait for.
    std::optional<QFuture<void>> work;
    if (sessionMode == CaptureMode::photo && settings.autoGif) {
        // Listed on the calling thread; only the slower GIF making goes to the file queue.
        const QStringList shots = SessionStore::shotFiles(folder);
        const QString poses = folder + QStringLiteral("/poses.gif");
        work = m_engine.enqueueFileWork([shots, poses] {
            // Made already by a run that ended before the rest of the outputs.
            if (QFileInfo::exists(poses)) {
                return;
            }
            // With fewer than two shots there is no GIF to make, and nothing went wrong.
            if (!Animator::writePosesGIF(shots, poses) && shots.size() >= 2) {
                qCWarning(lcEngine).noquote() << QStringLiteral("AppState: couldn't make the poses GIF");
            }
        });
    }
    std::optional<QFuture<void>> photos;
    if (settings.saveToPhotos) {
        const std::optional<Omberly::Event> event = m_engine.events().event(eventID);
        // The album title falls back to the live event's name when the event's record cannot be
        // read.
        const QString title = event ? event->name : m_engine.booth().activeEvent.name;
        saveToPhotos(folder, sessionMode, eventID, title, work);
        // saveToPhotos has just replaced m_photosWork with this session's job, so it must be
        // copied before another session replaces it.
        photos = m_photosWork;
    }
    if (settings.cloudUpload || settings.driveUpload) {
        // Gets the GIF's future along with the session, since the GIF may not be written yet at
        // this point.
        m_engine.online().sessionArchived(eventID, QFileInfo(folder).fileName(), settings, work);
    }
    // The marker waits for the jobs to end, not to succeed: a photo library error is reported in
    // the state, and the session is not tried again at the next start.
    clearPendingWhenDone(folder + u'/' + outputsPendingFile, work, photos);
}

QCoro::Task<> SessionArchive::clearPendingWhenDone(QString marker, std::optional<QFuture<void>> work,
                                                   std::optional<QFuture<void>> photos) {
    // The arguments are taken by value because the coroutine outlives the call that started it;
    // references to the caller's strings would dangle after the first wait.
    const QPointer<QObject> self(m_engine.lifetime());
    if (work) {
        const QFuture<void> made = *work;
        co_await made;
    }
    if (photos) {
        const QFuture<void> added = *photos;
        co_await added;
    }
    // A booth that ends before this keeps the marker, and its next start finishes the rest.
    if (self) {
        // Removal joins the file queue like the other file work, which keeps it off the GUI
        // thread.
        m_engine.enqueueFileWork([marker] { QFile::remove(marker); });
    }
}

void SessionArchive::resumeUnfinishedOutputs() {
    // Shared by the scan, which fills it, and the coroutine, which reads it only after the scan's
    // future has finished, so no lock is needed.
    auto found = std::make_shared<QList<std::pair<QString, QString>>>();
    const QString eventsDir = m_engine.events().dir();
    // Listed on the file chain: an event may hold thousands of sessions.
    resumeWhenFound(
        m_engine.enqueueFileWork([found, eventsDir] { *found = sessionsOwingOutputs(eventsDir); }), found);
}

QCoro::Task<> SessionArchive::resumeWhenFound(QFuture<void> scan,
                                              std::shared_ptr<QList<std::pair<QString, QString>>> found) {
    const QPointer<QObject> self(m_engine.lifetime());
    co_await scan;
    if (!self) {
        co_return;
    }
    for (const auto& [eventID, folder] : std::as_const(*found)) {
        // An event whose record does not read keeps its marker for a later start.
        if (!m_engine.events().event(eventID)) {
            continue;
        }
        qCInfo(lcEngine).noquote() << QStringLiteral("AppState: finishing the outputs of ") + eventID + u'/' +
                                          QFileInfo(folder).fileName() + QStringLiteral(", cut short before");
        // The mode is not stored with the session, so it is read from the result file. A boomerang
        // is resumed as a GIF, which changes nothing here: the outputs only distinguish photo
        // sessions from the rest.
        finishOutputs(folder, eventID,
                      QFileInfo::exists(folder + QStringLiteral("/collage.gif")) ? CaptureMode::gif
                                                                                 : CaptureMode::photo);
    }
}

// One Photos job: waits for the job before it and for the session's own file work, then adds the
// session. The promise reports the job's end to the job after it, whatever happens here.
QCoro::Task<> SessionArchive::runPhotosJob(std::optional<QFuture<void>> previous,
                                           std::optional<QFuture<void>> after, QString folder,
                                           CaptureMode mode, QString eventID, QString title,
                                           std::shared_ptr<QPromise<void>> done) {
    // Jobs run one after another so that the album ID stored by one is found by the next. Two
    // running at once for a new event would both start without an album.
    const QPointer<QObject> self(m_engine.lifetime());
    if (previous) {
        const QFuture<void> before = *previous;
        co_await before;
    }
    if (after) {
        const QFuture<void> work = *after;
        co_await work;
    }
    if (self) {
        // The engine, and so this part, still exists.
        auto adding = addToPhotos(folder, mode, eventID, title);
        co_await adding;
    }
    // Reached as well when the engine has gone, because the next job and clearPendingWhenDone wait
    // on this future.
    done->finish();
}

void SessionArchive::saveToPhotos(const QString& folder, CaptureMode mode, const QString& eventID,
                                  const QString& title, std::optional<QFuture<void>> after) {
    // Taken before m_photosWork is replaced; otherwise the job would wait for its own end. With
    // sessions A, B and C, B waits for A's future and C for B's.
    const std::optional<QFuture<void>> previous = m_photosWork;
    auto done = std::make_shared<QPromise<void>>();
    done->start();
    m_photosWork = done->future();
    // The returned task is dropped on purpose: a QCoro task starts at once and runs on without its
    // handle. It may get far before returning, so m_photosWork is set first.
    runPhotosJob(previous, std::move(after), folder, mode, eventID, title, done);
}

QCoro::Task<> SessionArchive::addToPhotos(QString folder, CaptureMode mode, QString eventID, QString title) {
    const QPointer<QObject> self(m_engine.lifetime());
    PhotoLibrarySaving& library = m_engine.photoLibrary();
    // Asked anew for each session, since access can be changed in the system settings while the
    // booth runs.
    m_state.photosAccess = library.authorizationStatus();
    m_engine.markChanged();
    const PhotoLibraryAccess access = m_state.photosAccess;
    // Limited access is enough to add pictures. Anything else ends the job quietly with a log
    // line, without setting photosError.
    if (access != PhotoLibraryAccess::allowed && access != PhotoLibraryAccess::limited) {
        qCInfo(lcEngine).noquote()
            << QStringLiteral("AppState: Lumabo Albums access is %1; not saving this session there")
                   .arg(accessName(access));
        co_return;
    }
    const QStringList files = photosFiles(folder, mode);
    if (files.isEmpty()) {
        co_return;
    }
    const QString key = kAlbumKeyPrefix + eventID;
    const std::optional<QString> albumID = m_engine.defaults().string(key);

    std::optional<QString> failure;
    std::optional<QString> album;
    // The failure is kept as text and handled after the lifetime check, because the engine may
    // have gone while the library was working.
    try {
        auto adding = library.add(files, title, albumID);
        album = co_await adding;
    } catch (const std::exception& error) {
        failure = QString::fromUtf8(error.what());
    }
    if (!self) {
        co_return;
    }
    if (failure) {
        qCWarning(lcEngine).noquote()
            << QStringLiteral("AppState: couldn't save to the Lumabo Albums folder: ") + *failure;
        m_state.photosError =
            QStringLiteral("Couldn't add the last session to the Lumabo Albums folder: ") + *failure;
        m_engine.markChanged();
        co_return;
    }
    // Stored after each success, so that if the library answers with a different album than the
    // one passed in, the next session uses the new one.
    m_engine.defaults().set(key, *album);
    // Counts sessions, not files, and a success also clears the error left by an earlier session.
    ++m_state.photosSaved;
    m_state.photosError.reset();
    m_engine.markChanged();
}

QStringList SessionArchive::photosFiles(const QString& folder, CaptureMode mode) {
    QStringList files;
    const QString result = folder + (mode == CaptureMode::photo ? QStringLiteral("/collage.jpg")
                                                                : QStringLiteral("/collage.gif"));
    // A missing result does not hold back the rest. A photo session with a collage, 3 shots and a
    // poses GIF gives 5 files, in that order.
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

void SessionArchive::readPhotosAccess() {
    // Only stores the answer; unlike refreshPhotosAccess it does not announce a change.
    m_state.photosAccess = m_engine.photoLibrary().authorizationStatus();
}

void SessionArchive::refreshPhotosAccess() {
    const PhotoLibraryAccess access = m_engine.photoLibrary().authorizationStatus();
    // Announces only a real change, so frequent calls cause no needless updates.
    if (access != m_state.photosAccess) {
        m_state.photosAccess = access;
        m_engine.markChanged();
    }
}

void SessionArchive::requestPhotosAccessIfNeeded(const std::optional<Omberly::Event>& event) {
    // The given event may be one just saved by the operator: its own settings count, as given.
    const ResolvedSettings settings =
        event ? event->settings.resolved(AppSettings::defaults(m_engine.defaults()))
              : m_engine.liveSettings();
    // An event that does not save to the photo library never leads to the permission question.
    if (!settings.saveToPhotos) {
        return;
    }
    m_state.photosAccess = m_engine.photoLibrary().authorizationStatus();
    m_engine.markChanged();
    // The system's permission dialog never interrupts a guest.
    if (m_state.photosAccess != PhotoLibraryAccess::notDetermined ||
        SessionHost::sessionScreens().contains(m_engine.booth().screen)) {
        return;
    }
    requestPhotosAccess();
}

QCoro::Task<> SessionArchive::requestPhotosAccess() {
    const QPointer<QObject> self(m_engine.lifetime());
    m_state.photosAccess = m_engine.photoLibrary().authorizationStatus();
    m_engine.markChanged();
    // The system asks only while the answer is open; once it is given, the stored status is all
    // there is to show.
    if (m_state.photosAccess != PhotoLibraryAccess::notDetermined) {
        co_return;
    }
    auto asking = m_engine.photoLibrary().requestAccess();
    const PhotoLibraryAccess answer = co_await asking;
    // The answer may come long after the question, when the engine could already be gone.
    if (self) {
        m_state.photosAccess = answer;
        m_engine.markChanged();
    }
}

} // namespace Snapwell
