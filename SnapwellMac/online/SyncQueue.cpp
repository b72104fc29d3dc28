/*
 * Works through a persistent list of jobs one at a time, with coroutines on one thread. A drain
 * runs passes; each pass notes which jobs are due, hands them to the back-end in turn and turns
 * each outcome into a new retry time, a pause or a removal. Changes to the list go through one
 * deferred writer, which batches them while a drain runs. Any co_await or signal may let other
 * code change the list or delete the queue, so jobs are found again by ID and a QPointer is
 * checked before members are touched.
 */
#include "online/SyncQueue.h"

#include "Platform/AtomicFile.h"
#include "Platform/RegularFile.h"
#include "online/OnlineLog.h"
#include "online/Reachability.h"

#include <QCoroFuture>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QPointer>

#include <algorithm>
#include <cmath>
#include <limits>

namespace Snapwell {

namespace {

QString outcomeName(SyncOutcome::Kind kind) {
    switch (kind) {
    case SyncOutcome::Kind::retry:
        return QStringLiteral("to retry");
    case SyncOutcome::Kind::offline:
        return QStringLiteral("offline");
    case SyncOutcome::Kind::pause:
        return QStringLiteral("paused");
    case SyncOutcome::Kind::failed:
        return QStringLiteral("failed");
    case SyncOutcome::Kind::done:
        return QStringLiteral("done");
    }
    return QString();
}

// Each drain of the pump starts this long after the one before ended.
constexpr std::chrono::seconds kPumpInterval{30};
// While a long pass goes on, the file catches up at most this often (and once the pass ends).
constexpr std::chrono::seconds kWriteDelay{2};
// The first retry waits this long; every further one twice as long, up to the cap.
constexpr double kFirstBackoffSeconds = 30;
// The waits run 30, 60, 120, 240 and 480 seconds, then stay at 900, since the sixth would be 960.
constexpr double kMaxBackoffSeconds = 900;

// Goes into the job's and the queue's last error on a storage pause; the status line shows the
// pause's own text instead.
const QString kStorageFull =
    QStringLiteral("Paused: online storage is full. Delete an event's online photos.");

// Two jobs of one event that both have no session also count as the same.
bool sameSession(const SyncJob& a, const SyncJob& b) {
    return a.eventID == b.eventID && a.sessionID == b.sessionID;
}

// One more failure; a count read from a damaged file stays at the largest instead of wrapping.
qint64 oneMore(qint64 count) {
    return count < std::numeric_limits<qint64>::max() ? count + 1 : count;
}

} // namespace

const QString SyncQueue::drainLabel = QStringLiteral("Lumabo uploads");

QString SyncQueueStatus::summary() const {
    switch (kind) {
    case Kind::working:
        // `done` counts the jobs before the current one, so 0 of 3 reads "Uploading 1 of 3". The
        // minimum keeps the number from passing the total.
        return QStringLiteral("Uploading ") + QString::number(std::min(done + 1, total)) +
               QStringLiteral(" of ") + QString::number(total);
    case Kind::retrying:
        return QStringLiteral("Will try again ") +
               QLocale().toString(retryAt.toLocalTime().time(), QLocale::ShortFormat);
    case Kind::paused:
        return pause.text();
    case Kind::notReady:
        return reason;
    case Kind::upToDate:
        return QStringLiteral("Up to date");
    case Kind::waitingForNetwork:
        return QStringLiteral("Waiting for internet");
    }
    return {};
}

SyncQueue::SyncQueue(QString filePath, std::shared_ptr<SyncBackend> backend,
                     std::shared_ptr<Reachability> reachability, Clock now, bool autoStart, QObject* parent)
    : QObject(parent), m_backend(std::move(backend)), m_reachability(std::move(reachability)),
      m_filePath(std::move(filePath)),
      m_now(now ? std::move(now) : Clock([] { return QDateTime::currentDateTimeUtc(); })),
      m_autoStart(autoStart) {
    // The jobs must be loaded before the writer exists and before the first status is worked out
    // from them.
    load();
    m_writer = std::make_unique<Platform::DeferredFileWriter>(
        m_filePath, QStringLiteral("sync.queue"),
        [this] {
            // The list is copied when the snapshot is asked for, and the inner function encodes
            // that copy, so later changes to m_jobs cannot reach a write under way. The copy is
            // cheap because QList shares its data until one side changes.
            return [jobs = m_jobs] {
                return SyncJSON::encode(jobs);
            };
        },
        kWriteDelay);
    connect(m_writer.get(), &Platform::DeferredFileWriter::written, this, &SyncQueue::written);
    updateIdleStatus();
    if (!m_autoStart) {
        return;
    }
    connect(m_reachability.get(), &Reachability::changed, this, &SyncQueue::onNetworkChange);
    // Single shot, because pumpOnce starts it again only after its drain has ended; a repeating
    // timer would also fire during long drains.
    m_pump.setSingleShot(true);
    m_pump.setInterval(kPumpInterval);
    connect(&m_pump, &QTimer::timeout, this, &SyncQueue::pumpOnce);
    // Queued, so the first drain starts from the event loop, after the constructor has returned
    // and its caller has had a chance to set beginBackgroundWork.
    QMetaObject::invokeMethod(this, &SyncQueue::pumpOnce, Qt::QueuedConnection);
}

SyncQueue::~SyncQueue() {
    // The writer takes the last state with it while the jobs still exist.
    m_writer.reset();
}

void SyncQueue::load() {
    const Platform::FileRead read = Platform::readFile(m_filePath, maxFileBytes, Platform::Links::refuse);
    // No file yet simply means an empty queue, with no error shown.
    if (read.status == Platform::FileRead::Status::missing) {
        return;
    }
    SyncJSON::Decoded decoded;
    if (read.ok()) {
        decoded = SyncJSON::decode(read.bytes);
    } else {
        decoded.wholeFileBad = true;
    }
    // Jobs that could be decoded are kept and worked off even when others in the same file could
    // not.
    m_jobs = decoded.jobs;
    if (!decoded.wholeFileBad && decoded.unreadable == 0) {
        return;
    }
    // Whatever could not be read is kept aside before the next write replaces the file.
    // Each under a name of its own: a copy kept at an earlier start is never replaced.
    const QString name = QFileInfo(m_filePath).fileName();
    QString keptAs;
    std::optional<QString> keepError;
    // An oversized file is still there to be kept aside, though its jobs are not loaded. After any
    // other read failure no copy is tried, and the read error is reported as the reason.
    if (read.ok() || read.status == Platform::FileRead::Status::tooLarge) {
        keepError = Platform::keepAside(m_filePath, read, &keptAs);
    } else {
        keepError = read.error;
    }
    const QString copy = QFileInfo(keptAs).fileName();
    if (keepError) {
        qCWarning(lcOnline).noquote() << QStringLiteral("SyncQueue: ") + name +
                                             QStringLiteral(" is partly unreadable; couldn't keep a copy: ") +
                                             *keepError;
    } else {
        qCWarning(lcOnline).noquote() << QStringLiteral("SyncQueue: ") + name +
                                             QStringLiteral(" is partly unreadable; kept a copy as ") + copy;
    }
    m_lastError =
        keepError ? QStringLiteral("Some queued uploads couldn't be read; no copy could be kept.")
                  : QStringLiteral("Some queued uploads couldn't be read; a copy was kept as ") + copy + u'.';
}

// Call after every change to m_jobs that should reach the disk soon. Inside a drain the write is
// only scheduled, so a run of finished jobs shares writes; outside one it is started at once. The
// changed signal goes out without waiting for the disk.
void SyncQueue::persist() {
    if (m_draining) {
        m_writer->schedule();
    } else {
        m_writer->writeNow();
    }
    emit changed();
}

void SyncQueue::written(const std::optional<QString>& error) {
    const QString name = QFileInfo(m_filePath).fileName();
    if (error) {
        const QString text = QStringLiteral("Couldn't save the upload queue: ") + *error;
        // Only the first failure in a row is logged. m_writeError stays set until a write
        // succeeds, and drain uses it to ask for another write.
        if (!m_writeError) {
            qCWarning(lcOnline).noquote()
                << QStringLiteral("SyncQueue: couldn't write ") + name + QStringLiteral(": ") + *error;
        }
        m_writeError = text;
        setLastError(text);
    } else if (m_writeError) {
        // The shown error is cleared only if it is still the one about writing; a job's error that
        // replaced it stays.
        if (m_lastError == m_writeError) {
            setLastError(std::nullopt);
        }
        m_writeError.reset();
        qCInfo(lcOnline).noquote() << QStringLiteral("SyncQueue: wrote ") + name + QStringLiteral(" again");
    }
}

QCoro::Task<bool> SyncQueue::saved() {
    const QFuture<Platform::DeferredFileWriter::Result> writing = m_writer->flush();
    const Platform::DeferredFileWriter::Result error = co_await writing;
    co_return !error;
}

void SyncQueue::setFileWrite(Platform::DeferredFileWriter::Write write) {
    m_writer->setWrite(std::move(write));
}

// Signals only on a real change, and after storing the value, so that a slot reading status() sees
// the new one. setLastError works the same way.
void SyncQueue::setStatus(const SyncQueueStatus& status) {
    if (m_status == status) {
        return;
    }
    m_status = status;
    emit changed();
}

void SyncQueue::setLastError(const std::optional<QString>& error) {
    if (m_lastError == error) {
        return;
    }
    m_lastError = error;
    emit changed();
}

// Gives -1 when the job has left the queue. The index holds only until the list next changes, so
// look it up again after each co_await.
qsizetype SyncQueue::indexOf(const QUuid& id) const {
    const auto found =
        std::find_if(m_jobs.cbegin(), m_jobs.cend(), [&id](const SyncJob& job) { return job.id == id; });
    return found == m_jobs.cend() ? -1 : found - m_jobs.cbegin();
}

double SyncQueue::backoffSeconds(qint64 attempts) {
    // Counts below 1 are treated as the first failure, and the upper bound keeps the power small
    // for huge counts read from a file. Three attempts give 30 * 2^2 = 120 seconds; eleven would
    // give 30720, cut to 900.
    const qint64 k = std::clamp<qint64>(attempts, 1, 11);
    return std::min(kFirstBackoffSeconds * std::pow(2.0, static_cast<double>(k - 1)), kMaxBackoffSeconds);
}

// Merges the new job with those waiting, then appends it. The running job is spared by each
// removal, because runDueJobs still has to store its outcome; the new job is then queued behind
// it.
void SyncQueue::enqueue(SyncJob job) {
    job.nextAttempt = SyncJob::distantPast();
    const auto running = [this](const SyncJob& queued) {
        return m_runningID && queued.id == *m_runningID;
    };
    switch (job.kind) {
    case SyncJob::Kind::uploadSession:
        // The session's upload is already on its way (or running): nothing new to do.
        if (std::any_of(m_jobs.cbegin(), m_jobs.cend(), [&job](const SyncJob& queued) {
                return queued.kind == SyncJob::Kind::uploadSession && sameSession(queued, job);
            })) {
            return;
        }
        break;
    case SyncJob::Kind::setHidden:
        // The latest hidden state wins.
        m_jobs.removeIf([&](const SyncJob& queued) {
            return queued.kind == SyncJob::Kind::setHidden && sameSession(queued, job) && !running(queued);
        });
        break;
    case SyncJob::Kind::deleteSession:
        // Waiting uploads and hidden states of a session that is to be deleted have no use any
        // more, so they go, along with an earlier waiting delete.
        m_jobs.removeIf([&](const SyncJob& queued) { return sameSession(queued, job) && !running(queued); });
        break;
    case SyncJob::Kind::deleteEvent:
        // Matches on the event alone, so the waiting jobs of all its sessions go too.
        m_jobs.removeIf(
            [&](const SyncJob& queued) { return queued.eventID == job.eventID && !running(queued); });
        break;
    }
    m_jobs.append(std::move(job));
    persist();
    updateIdleStatus();
    if (m_autoStart) {
        // Runs after enqueue has returned. If a drain is already going, this only asks it for one
        // more pass, which is needed because the current pass has a fixed list of due jobs.
        QMetaObject::invokeMethod(
            this, [this] { drain(); }, Qt::QueuedConnection);
    }
}

void SyncQueue::resume() {
    if (!m_paused) {
        return;
    }
    // The job that caused the pause kept its attempt time, so it is due again as soon as the pause
    // is gone.
    m_paused.reset();
    emit changed();
    updateIdleStatus();
    if (m_autoStart) {
        QMetaObject::invokeMethod(
            this, [this] { drain(); }, Qt::QueuedConnection);
    }
}

void SyncQueue::forget(const QString& eventID) {
    m_jobs.removeIf([&](const SyncJob& queued) {
        return queued.eventID == eventID && !(m_runningID && queued.id == *m_runningID);
    });
    persist();
    updateIdleStatus();
}

QCoro::Task<> SyncQueue::uploadNow() {
    m_paused.reset();
    const QDateTime now = m_now();
    for (SyncJob& job : m_jobs) {
        // Times already past are left as they are. The attempt counts stay too, so a job that
        // fails again goes on with its longer wait.
        job.nextAttempt = std::min(job.nextAttempt, now);
    }
    persist();
    co_await drain();
}

QCoro::Task<> SyncQueue::drain() {
    // Only one drain runs at a time. A second call leaves a note for the running one and completes
    // at once, without waiting for its passes.
    if (m_draining) {
        m_drainAgain = true;
        co_return;
    }
    m_draining = true;
    std::function<void()> end;
    if (beginBackgroundWork) {
        end = beginBackgroundWork(drainLabel);
    }
    // m_draining is already set, so this only schedules the write; the flush after the first pass
    // sees it through.
    if (m_writeError) {
        persist();
    }
    const QPointer<SyncQueue> self(this);
    // Requests made up to here, for instance by a slot of changed, are met by the pass about to
    // start.
    m_drainAgain = false;
    bool completed = false;
    for (;;) {
        completed = co_await runDueJobs();
        // The queue may have been deleted during the wait. `end` lives in the coroutine's frame,
        // so the background work can still be closed without touching a member.
        if (!self) {
            if (end) {
                end();
            }
            co_return;
        }
        // One write per pass: its changes reach the disk before the pass counts as over.
        const QFuture<Platform::DeferredFileWriter::Result> writing = m_writer->flush();
        co_await writing;
        if (!self) {
            if (end) {
                end();
            }
            co_return;
        }
        // A pass that stopped short (offline, paused, not ready) runs again when asked meanwhile: the
        // request may come from the very change that ends the stop, such as the network coming back.
        if (!m_drainAgain) {
            break;
        }
        m_drainAgain = false;
    }
    // Must come before updateIdleStatus, which leaves a working status alone while a drain is on;
    // otherwise the last "Uploading" line would stay.
    m_draining = false;
    // A pass that stopped short has already set the status that tells why.
    if (completed) {
        updateIdleStatus();
    }
    if (end) {
        end();
    }
}

// One pass over the jobs due at its start. Returns false when it stopped early and true when it
// reached the end of its list, even if some jobs failed or must be retried.
QCoro::Task<bool> SyncQueue::runDueJobs() {
    if (m_paused) {
        setStatus(SyncQueueStatus::paused(*m_paused));
        co_return false;
    }
    if (!m_reachability->isOnline()) {
        setStatus(SyncQueueStatus::waitingForNetwork());
        co_return false;
    }
    if (const SyncReadiness reason = m_backend->readiness()) {
        // With nothing queued, a back-end that isn't ready is no concern, so the queue shows as up
        // to date.
        setStatus(m_jobs.isEmpty() ? SyncQueueStatus::upToDate() : SyncQueueStatus::notReady(*reason));
        co_return false;
    }
    const QDateTime start = m_now();
    // IDs rather than indexes, since jobs may be added or removed while an attempt is awaited. A
    // job added or put off during the pass waits for a later one.
    QList<QUuid> due;
    for (const SyncJob& job : std::as_const(m_jobs)) {
        if (job.nextAttempt <= start) {
            due.append(job.id);
        }
    }
    qCDebug(lcOnline).noquote() << QStringLiteral("SyncQueue ") + QFileInfo(m_filePath).fileName() +
                                       QStringLiteral(": a pass over ") + QString::number(due.size()) +
                                       QStringLiteral(" due of ") + QString::number(m_jobs.size());
    const QPointer<SyncQueue> self(this);
    // Held here so that an attempt still running when the queue goes finishes on a live back-end.
    const std::shared_ptr<SyncBackend> backend = m_backend;
    for (qsizetype p = 0; p < due.size(); ++p) {
        const QUuid id = due[p];
        qsizetype index = indexOf(id);
        // The job was removed during an earlier attempt, by forget or by a newer job that replaced
        // it.
        if (index < 0) {
            continue;
        }
        if (!m_reachability->isOnline()) {
            setStatus(SyncQueueStatus::waitingForNetwork());
            co_return false;
        }
        const QDateTime checked = m_now();
        // Looked at only when a job is due and the network is there, so one that aged offline is
        // dropped at the first pass after. Exactly 30 days still gets its attempt.
        if (m_jobs[index].queuedAt.secsTo(checked) > maxAgeSeconds) {
            const SyncJob old = m_jobs.takeAt(index);
            setLastError(QStringLiteral("Gave up on a session from ") +
                         QLocale().toString(old.queuedAt.toLocalTime().date(), QLocale::ShortFormat) +
                         QStringLiteral(" after 30 days: ") +
                         old.lastError.value_or(QStringLiteral("no reply")));
            persist();
            continue;
        }
        setStatus(SyncQueueStatus::working(static_cast<int>(p), static_cast<int>(due.size())));

        // The attempt works on a copy in this coroutine's frame, because a reference into m_jobs
        // could go stale while the call is suspended.
        SyncJob attempt = m_jobs[index];
        // From here until the reset below, enqueue and forget leave this job in the list.
        m_runningID = id;
        SyncOutcome outcome;
        try {
            outcome = co_await backend->perform(attempt);
        } catch (const std::exception& error) {
            outcome = SyncOutcome::retry(QString::fromUtf8(error.what()));
        } catch (...) {
            outcome = SyncOutcome::retry(QStringLiteral("The upload failed."));
        }
        if (!self) {
            co_return false;
        }
        m_runningID.reset();

        // Jobs ahead of this one may have gone meanwhile, which shifts its index.
        index = indexOf(id);
        if (index < 0) {
            continue;
        }
        // Valid only while the list stays unchanged, so the cases below finish with it before they
        // take the job out or emit a signal.
        SyncJob& stored = m_jobs[index];
        // Progress is kept whatever the outcome, so a later attempt gets what this one reached.
        stored.progress = attempt.progress;
        const QDateTime t = m_now();
        qCDebug(lcOnline).noquote() << QStringLiteral("SyncQueue ") + QFileInfo(m_filePath).fileName() +
                                           QStringLiteral(": ") + SyncJob::rawValue(stored.kind) + u' ' +
                                           stored.eventID + u'/' +
                                           stored.sessionID.value_or(QStringLiteral("-")) +
                                           QStringLiteral(" ") + outcomeName(outcome.kind) +
                                           (outcome.message.isEmpty()
                                                ? QString()
                                                : QStringLiteral(": ") + outcome.message);
        switch (outcome.kind) {
        case SyncOutcome::Kind::retry:
            stored.attempts = oneMore(stored.attempts);
            stored.lastError = outcome.message;
            stored.nextAttempt = t.addMSecs(std::llround(backoffSeconds(stored.attempts) * 1000));
            setLastError(outcome.message);
            persist();
            break;
        case SyncOutcome::Kind::offline: {
            stored.lastError = outcome.message;
            stored.attempts = oneMore(stored.attempts);
            const QDateTime later = t.addMSecs(std::llround(backoffSeconds(stored.attempts) * 1000));
            // Every job due by now, this one included, moves to the same later time, as the others
            // would meet the same dead network. After a first failure that is 30 seconds on; only
            // this job's count goes up.
            for (SyncJob& job : m_jobs) {
                if (job.nextAttempt <= t) {
                    job.nextAttempt = later;
                }
            }
            persist();
            setStatus(SyncQueueStatus::waitingForNetwork());
            co_return false;
        }
        case SyncOutcome::Kind::pause: {
            // A pause that comes without details is treated as full storage.
            const SyncPause pause = outcome.pause.value_or(SyncPause::storageFull());
            const QString text = pause.kind == SyncPause::Kind::storageFull ? kStorageFull : pause.text();
            stored.lastError = text;
            // Set before the signals below, so that their slots already see the queue paused.
            // Neither the attempt count nor the next attempt time changes.
            m_paused = pause;
            setLastError(text);
            persist();
            setStatus(SyncQueueStatus::paused(pause));
            co_return false;
        }
        case SyncOutcome::Kind::failed: {
            const SyncJob dropped = m_jobs.takeAt(index);
            setLastError(outcome.message);
            qCWarning(lcOnline).noquote() << QStringLiteral("SyncQueue: gave up on ") +
                                                 SyncJob::rawValue(dropped.kind) + u' ' + dropped.eventID +
                                                 u'/' + dropped.sessionID.value_or(QStringLiteral("-")) +
                                                 QStringLiteral(": ") + outcome.message;
            persist();
            break;
        }
        case SyncOutcome::Kind::done: {
            // Taken out before jobDone is emitted, so slots see the queue without it. A slot may
            // even delete the queue, hence the check after the signal.
            const SyncJob finished = m_jobs.takeAt(index);
            ++m_completed;
            // A success clears whatever error was shown. A failed write is still remembered in
            // m_writeError.
            setLastError(std::nullopt);
            emit jobDone(finished);
            if (!self) {
                co_return false;
            }
            persist();
            break;
        }
        }
    }
    co_return true;
}

// Picks the status by precedence: paused, empty, offline, back-end not ready, then the earliest
// attempt time. During a drain, progress on show is not overwritten.
void SyncQueue::updateIdleStatus() {
    if (m_draining && m_status.kind == SyncQueueStatus::Kind::working) {
        return;
    }
    if (m_paused) {
        setStatus(SyncQueueStatus::paused(*m_paused));
    } else if (m_jobs.isEmpty()) {
        setStatus(SyncQueueStatus::upToDate());
    } else if (!m_reachability->isOnline()) {
        setStatus(SyncQueueStatus::waitingForNetwork());
    } else if (const SyncReadiness reason = m_backend->readiness()) {
        setStatus(SyncQueueStatus::notReady(*reason));
    } else {
        const auto earliest =
            std::min_element(m_jobs.cbegin(), m_jobs.cend(), [](const SyncJob& a, const SyncJob& b) {
                return a.nextAttempt < b.nextAttempt;
            });
        if (earliest->nextAttempt > m_now()) {
            setStatus(SyncQueueStatus::retrying(earliest->nextAttempt));
        } else {
            // Something is due but no pass has reported yet, so the whole queue counts as the
            // total: three jobs read "Uploading 1 of 3".
            setStatus(SyncQueueStatus::working(0, static_cast<int>(m_jobs.size())));
        }
    }
}

void SyncQueue::onNetworkChange(bool online) {
    // Going offline only refreshes the status; a running attempt is left to end by itself.
    if (!online) {
        updateIdleStatus();
        return;
    }
    // Everything deferred comes due now; the file catches up at its next write.
    const QDateTime now = m_now();
    for (SyncJob& job : m_jobs) {
        if (job.nextAttempt > now) {
            job.nextAttempt = now;
        }
    }
    QMetaObject::invokeMethod(
        this, [this] { drain(); }, Qt::QueuedConnection);
}

void SyncQueue::pumpOnce() {
    // The pointer is a parameter, not a capture, so it is copied into the coroutine's frame and
    // outlives the temporary lambda. It is checked again after the wait, before the timer is
    // restarted.
    [](QPointer<SyncQueue> self) -> QCoro::Task<> {
        co_await self->drain();
        if (self) {
            self->m_pump.start();
        }
    }(QPointer<SyncQueue>(this));
}

} // namespace Snapwell
