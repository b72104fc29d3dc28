#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>
#include <QUuid>

#include <optional>

namespace Snapwell {

// One unit of work for one destination, kept in its queue's file across restarts.
struct SyncJob {
    enum class Kind { uploadSession, setHidden, deleteSession, deleteEvent };

    QUuid id;
    Kind kind = Kind::uploadSession;
    QString eventID;
    std::optional<QString> sessionID; // none for deleteEvent
    std::optional<bool> hidden;       // only for setHidden
    // Attempts that ended in a retry or an offline outcome.
    qint64 attempts = 0;
    // The job is due once this is not later than now.
    QDateTime nextAttempt;
    // Starts the age limit after which the queue gives the job up.
    QDateTime queuedAt;
    std::optional<QString> lastError;
    // The back-end's own state between attempts (how far an upload got); the queue only stores it.
    QMap<QString, QString> progress;

    // A job due at once, queued `now`, with a new random id.
    static SyncJob make(Kind kind, const QString& eventID, std::optional<QString> sessionID,
                        std::optional<bool> hidden, const QDateTime& now);

    // The time of a job that was never deferred: the first day of year 1, UTC.
    static QDateTime distantPast();

    static QString rawValue(Kind kind);
    static std::optional<Kind> kindFromRaw(const QString& rawValue);

    friend bool operator==(const SyncJob&, const SyncJob&) = default;
};

// Why a back-end asks its queue to stop until someone resumes it.
struct SyncPause {
    enum class Kind { stopped, storageFull };
    Kind kind = Kind::stopped;
    QString reason; // only for stopped

    static SyncPause stopped(const QString& reason) { return {Kind::stopped, reason}; }
    static SyncPause storageFull() { return {Kind::storageFull, {}}; }

    // "Paused: " and the reason, or the storage-full sentence.
    QString text() const;

    friend bool operator==(const SyncPause&, const SyncPause&) = default;
};

// How one attempt of one job ended.
struct SyncOutcome {
    enum class Kind {
        retry,   // transient failure: try again after a back-off
        offline, // the network is gone: wait for it
        pause,   // the destination refuses all work for now
        failed,  // the job can never succeed: drop it
        done,    // finished: drop it
    };
    Kind kind = Kind::done;
    QString message;                // retry, offline, failed
    std::optional<SyncPause> pause; // pause

    static SyncOutcome retry(const QString& message) { return {Kind::retry, message, std::nullopt}; }
    static SyncOutcome offline(const QString& message) { return {Kind::offline, message, std::nullopt}; }
    static SyncOutcome paused(const SyncPause& pause) { return {Kind::pause, {}, pause}; }
    static SyncOutcome failed(const QString& message) { return {Kind::failed, message, std::nullopt}; }
    static SyncOutcome done() { return {Kind::done, {}, std::nullopt}; }

    friend bool operator==(const SyncOutcome&, const SyncOutcome&) = default;
};

// Whether a back-end can work now: nothing when it can, else the reason for the operator.
using SyncReadiness = std::optional<QString>;

// The queue files: a JSON array of jobs, keys sorted, dates as seconds since 1970.
namespace SyncJSON {

QByteArray encode(const QList<SyncJob>& jobs);

struct Decoded {
    QList<SyncJob> jobs;       // every job that could be read, in file order
    int unreadable = 0;        // elements that were no job this build can run
    bool wholeFileBad = false; // no JSON array at all
};
Decoded decode(const QByteArray& bytes);

} // namespace SyncJSON

} // namespace Snapwell
