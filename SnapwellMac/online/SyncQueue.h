#pragma once

#include "Platform/DeferredFileWriter.h"
#include "online/SyncBackend.h"
#include "online/SyncJob.h"

#include <QCoroTask>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

namespace Snapwell {

class Reachability;

// What a queue is doing, for the settings screens.
struct SyncQueueStatus {
    enum class Kind { working, retrying, paused, notReady, upToDate, waitingForNetwork };
    Kind kind = Kind::upToDate;
    int done = 0;      // working
    int total = 0;     // working
    QDateTime retryAt; // retrying
    SyncPause pause;   // paused
    QString reason;    // notReady

    static SyncQueueStatus working(int done, int total) { return {Kind::working, done, total, {}, {}, {}}; }
    static SyncQueueStatus retrying(const QDateTime& at) { return {Kind::retrying, 0, 0, at, {}, {}}; }
    static SyncQueueStatus paused(const SyncPause& pause) { return {Kind::paused, 0, 0, {}, pause, {}}; }
    static SyncQueueStatus notReady(const QString& reason) { return {Kind::notReady, 0, 0, {}, {}, reason}; }
    static SyncQueueStatus upToDate() { return {}; }
    static SyncQueueStatus waitingForNetwork() { return {Kind::waitingForNetwork, 0, 0, {}, {}, {}}; }

    // One line for the operator: "Uploading 1 of 3", "Will try again 3:41 PM", "Up to date"...
    QString summary() const;

    friend bool operator==(const SyncQueueStatus&, const SyncQueueStatus&) = default;
};

// The jobs of one destination, kept in a file so that they survive restarts, and worked off one at a
// time through the destination's back-end: transient failures come back after a growing delay, a job
// waits while the network is gone, the destination may pause the queue, and a job is given up 30 days
// after it was queued. GUI thread only; the file is written on a thread of its own, once per pass (every
// few seconds while a long pass goes on) and soon after a change outside a pass.
class SyncQueue : public QObject {
    Q_OBJECT

public:
    using Clock = std::function<QDateTime()>;

    // With `autoStart`, the queue drains right away, every 30 seconds after each drain, after each new
    // job and when the network comes back; without it, only when asked.
    SyncQueue(QString filePath, std::shared_ptr<SyncBackend> backend,
              std::shared_ptr<Reachability> reachability, Clock now, bool autoStart,
              QObject* parent = nullptr);
    ~SyncQueue() override;

    static constexpr qint64 maxAgeSeconds = 30LL * 24 * 60 * 60;
    // The longest queue file read; a job is a few hundred bytes.
    static constexpr qint64 maxFileBytes = 16 * 1024 * 1024;
    static const QString drainLabel;

    const QList<SyncJob>& jobs() const { return m_jobs; }
    const SyncQueueStatus& status() const { return m_status; }
    const std::optional<QString>& lastError() const { return m_lastError; }
    const std::optional<SyncPause>& paused() const { return m_paused; }
    int completed() const { return m_completed; }
    const QString& filePath() const { return m_filePath; }
    const std::shared_ptr<Reachability>& reachability() const { return m_reachability; }
    // Why the back-end can take no job now (not set up, not connected); none when it can.
    SyncReadiness readiness() const { return m_backend->readiness(); }

    // Called with drainLabel when a drain starts; what it returns is called when that drain ends.
    std::function<std::function<void()>(const QString&)> beginBackgroundWork;

    // Adds a job, due at once, merged with the queued jobs of the same target (see the .cpp).
    void enqueue(SyncJob job);
    // Lifts a pause and, with autoStart, drains.
    void resume();
    // Drops every job of the event except the one running now.
    void forget(const QString& eventID);
    // Lifts any pause, makes every job due now and drains (even without autoStart).
    QCoro::Task<> uploadNow();
    // Runs passes until nothing more is asked for; a drain asked for while one runs folds into it.
    // Resumes once the file holds what the passes changed (or its write failed).
    QCoro::Task<> drain();
    // Resumes once the file holds every change made so far; false when writing it failed.
    QCoro::Task<bool> saved();
    // How the file reaches the disk (tests make the write fail here).
    void setFileWrite(Platform::DeferredFileWriter::Write write);
    void updateIdleStatus();

signals:
    // Jobs, status, last error, pause or count changed.
    void changed();
    // A job ended done and left the queue.
    void jobDone(const Snapwell::SyncJob& job);

private:
    QCoro::Task<bool> runDueJobs();
    // The jobs changed: written soon (within a pass, with the pass's other changes).
    void persist();
    void written(const std::optional<QString>& error);
    void load();
    void onNetworkChange(bool online);
    void pumpOnce();
    void setStatus(const SyncQueueStatus& status);
    void setLastError(const std::optional<QString>& error);
    qsizetype indexOf(const QUuid& id) const;
    static double backoffSeconds(qint64 attempts);

    QList<SyncJob> m_jobs;
    SyncQueueStatus m_status;
    std::optional<QString> m_lastError;
    std::optional<SyncPause> m_paused;
    int m_completed = 0;
    std::shared_ptr<SyncBackend> m_backend;
    std::shared_ptr<Reachability> m_reachability;
    QString m_filePath;
    Clock m_now;
    bool m_draining = false;
    bool m_drainAgain = false;
    QTimer m_pump;
    bool m_autoStart = false;
    std::optional<QUuid> m_runningID;
    // The last write failed: the file is written again at the next chance, and the error shows.
    std::optional<QString> m_writeError;
    // Declared after the jobs it writes.
    std::unique_ptr<Platform::DeferredFileWriter> m_writer;
};

} // namespace Snapwell
