#pragma once

#include "booth/engine/EngineState.h"
#include "booth/engine/SessionHost.h"

#include <QCoroTask>
#include <QFuture>
#include <QList>
#include <QPointer>
#include <QPromise>
#include <QString>

#include <memory>
#include <optional>
#include <utility>

namespace Snapwell {

// The session archive (once per session, into the photos folder of the session's event) and what
// follows it: the poses GIF, the copy into the event's Photos album and the online uploads; with the
// session's activity entry and the Photos permission. Part of the engine; GUI thread.
class SessionArchive {
public:
    SessionArchive(SessionHost& engine, ArchiveState& state);

    // The event the session belongs to: its own while it exists, else the live one.
    QString sessionEvent() const;
    // The archived folder's name (archiving once per session); none when it could not be archived.
    std::optional<QString> archiveSession();
    // The archived session without archiving; none before.
    std::optional<SessionHost::SavedSession> savedSession() const;
    void logSession();
    // The outputs made from an archived session folder after the session (`mode`: the session's own when
    // not given). A session archived with outputs owed carries the marker file `outputsPendingFile`
    // until every one of them is made or handed on, so that a booth killed meanwhile finishes them at its
    // next start.
    void finishOutputs(const QString& folder, const QString& eventID,
                       std::optional<CaptureMode> mode = std::nullopt);
    // At start: finishes the outputs of every archived session that still carries the marker.
    void resumeUnfinishedOutputs();
    static inline const QString outputsPendingFile = QStringLiteral("outputs-pending");
    static QStringList photosFiles(const QString& folder, CaptureMode mode);

    // Takes the Photos permission as the system has it now, without announcing it.
    void readPhotosAccess();
    void refreshPhotosAccess();
    void requestPhotosAccessIfNeeded(const std::optional<Omberly::Event>& event);
    QCoro::Task<> requestPhotosAccess();

private:
    // Removes the marker once the poses GIF, the Photos copy and the online hand-off are done.
    QCoro::Task<> clearPendingWhenDone(QString marker, std::optional<QFuture<void>> work,
                                       std::optional<QFuture<void>> photos);
    QCoro::Task<> resumeWhenFound(QFuture<void> scan,
                                  std::shared_ptr<QList<std::pair<QString, QString>>> found);
    // Queues the Photos copy behind earlier Photos jobs and behind `after`.
    void saveToPhotos(const QString& folder, CaptureMode mode, const QString& eventID, const QString& title,
                      std::optional<QFuture<void>> after);
    QCoro::Task<> addToPhotos(QString folder, CaptureMode mode, QString eventID, QString title);
    QCoro::Task<> runPhotosJob(std::optional<QFuture<void>> previous, std::optional<QFuture<void>> after,
                               QString folder, CaptureMode mode, QString eventID, QString title,
                               std::shared_ptr<QPromise<void>> done);

    SessionHost& m_engine;
    ArchiveState& m_state;
    // The newest Photos job; each waits for the one before it.
    std::optional<QFuture<void>> m_photosWork;
};

} // namespace Snapwell
