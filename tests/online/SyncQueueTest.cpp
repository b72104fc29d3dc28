/*
 * Drives SyncQueue through its life: jobs are enqueued, merged, written to a file, handed one at a
 * time to a back-end, and then removed, deferred or held back according to the outcome. Most tests
 * use a scripted back-end, a hand-set clock and a fake network, and start each pass themselves
 * with drain(). Writes run off the calling thread, so a test waits for saved() or a drain before
 * it reads the file. The last tests kill a writing process and send jobs over real loopback HTTP.
 * Destroying a queue and making another on the same file stands for a restart.
 */
#include "online/SyncQueue.h"
#include "Platform/AtomicFile.h"
#include "online/HTTPTransport.h"
#include "support/AwaitTask.h"
#include "support/FakeClock.h"
#include "support/LogCapture.h"
#include "support/LoopbackHTTPServer.h"
#include "support/SyncFakes.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <atomic>
#include <csignal>
#include <limits>

using namespace Qt::StringLiterals;

using namespace Snapwell;

namespace {

// Upper bound for a single wait on a condition or on the child process. It is generous so that a
// slow machine doesn't fail a test.
constexpr int kHangBoundMs = 60000;

// The clock, network and back-end belong to the fixture and not to the queue, so they carry on
// across a restart. A queue made from it should be declared after it, so that the queue is
// destroyed first.
struct QueueFixture {
    QTemporaryDir dir;
    FakeClock clock;
    std::shared_ptr<FakeReachability> network = std::make_shared<FakeReachability>();
    std::shared_ptr<ScriptedBackend> backend = std::make_shared<ScriptedBackend>();

    // The "queues" folder doesn't exist at the start. The queue creates it with its first write; a
    // test that writes the file itself has to create the folder first.
    QString file() const { return dir.filePath(QStringLiteral("queues/cloud-queue.json")); }
    // Without autoStart nothing runs until the test asks, which keeps passes countable. Two queues
    // must not be alive on this file at once, so reset the old one before making the next.
    std::unique_ptr<SyncQueue> make(bool autoStart = false) {
        return std::make_unique<SyncQueue>(file(), backend, network, clock.wallClock(), autoStart);
    }
    SyncJob job(SyncJob::Kind kind, const QString& event, std::optional<QString> session = std::nullopt,
                std::optional<bool> hidden = std::nullopt) const {
        return SyncJob::make(kind, event, std::move(session), hidden, clock.wallTime());
    }
    SyncJob upload(const QString& session, const QString& event = QStringLiteral("party")) const {
        return job(SyncJob::Kind::uploadSession, event, session);
    }
    // A file that can't be opened reads as no bytes, and fileJobs() then finds no jobs in it.
    QByteArray fileBytes() const {
        QFile f(file());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    QList<SyncJob> fileJobs() const { return SyncJSON::decode(fileBytes()).jobs; }
};

// Reduces jobs to "kind event/session" so that a whole queue and its order can be compared in one
// line. A job without a session shows a dash, as in "deleteEvent party/-".
QStringList sessions(const QList<SyncJob>& jobs) {
    QStringList out;
    for (const SyncJob& job : jobs) {
        out << SyncJob::rawValue(job.kind) + u' ' + job.eventID + u'/' +
                   job.sessionID.value_or(QStringLiteral("-"));
    }
    return out;
}

bool drained(SyncQueue& queue) {
    return finishes(queue.drain());
}

} // namespace

TEST(SyncQueue, RunsDueJobsInOrderAndKeepsWhatTheBackendLeft) {
    QueueFixture f;
    auto queue = f.make();
    EXPECT_EQ(queue->status(), SyncQueueStatus::upToDate());
    queue->enqueue(f.upload(QStringLiteral("s1")));
    queue->enqueue(f.upload(QStringLiteral("s2")));
    // Waiting due jobs already count as work, although no pass has begun.
    EXPECT_EQ(queue->status(), SyncQueueStatus::working(0, 2));
    // The write happens on another thread; reading the file before saved() has finished could find
    // the state before it, or no file.
    ASSERT_EQ(finish(queue->saved()), true);
    EXPECT_EQ(f.fileJobs(), queue->jobs());

    QList<SyncJob> finished;
    QObject::connect(queue.get(), &SyncQueue::jobDone,
                     [&finished](const SyncJob& job) { finished.append(job); });
    QStringList work;
    // The queue calls this when a pass begins and calls the returned function when it ends. Two
    // jobs in one pass must give one begin and one end, not a pair for each job.
    queue->beginBackgroundWork = [&work](const QString& label) -> std::function<void()> {
        work << QStringLiteral("begin ") + label;
        return [&work] {
            work << QStringLiteral("end");
        };
    };
    // The back-end gets the job by reference and may record progress in it. The queue must keep
    // that change both in a job it retries and in the copy it sends with jobDone.
    f.backend->during = [](SyncJob& job) {
        job.progress.insert(QStringLiteral("part"), job.sessionID.value());
    };
    // One scripted answer for two jobs: s1 takes the retry, and s2, with the script used up,
    // succeeds.
    f.backend->script = {SyncOutcome::retry(QStringLiteral("busy"))};

    ASSERT_TRUE(drained(*queue));
    EXPECT_EQ(sessions(f.backend->attempts),
              (QStringList{u"uploadSession party/s1"_s, u"uploadSession party/s2"_s}));
    ASSERT_EQ(queue->jobs().size(), 1);
    EXPECT_EQ(queue->jobs()[0].progress.value(QStringLiteral("part")), QStringLiteral("s1"));
    EXPECT_EQ(queue->jobs()[0].attempts, 1);
    ASSERT_EQ(finished.size(), 1);
    EXPECT_EQ(finished[0].progress.value(QStringLiteral("part")), QStringLiteral("s2"));
    EXPECT_EQ(queue->completed(), 1);
    // A success after a failure of the same pass clears the error.
    EXPECT_FALSE(queue->lastError());
    // The status names the moment the remaining job is due again, 30 seconds after its first
    // failure.
    EXPECT_EQ(queue->status(), SyncQueueStatus::retrying(f.clock.wallTime().addSecs(30)));
    EXPECT_EQ(work, (QStringList{u"begin Lumabo uploads"_s, u"end"_s}));
    EXPECT_EQ(f.fileJobs(), queue->jobs());
}

// Turned on, the online debug lines tell each pass and what became of each job in it.
TEST(SyncQueue, DebugLinesTellEachPass) {
    QueueFixture f;
    auto queue = f.make();
    queue->enqueue(f.upload(QStringLiteral("s1")));
    queue->enqueue(f.upload(QStringLiteral("s2")));
    ASSERT_EQ(finish(queue->saved()), true);
    f.backend->script = {SyncOutcome::retry(QStringLiteral("busy"))};
    const TestSupport::DebugLines on("lumabo.online");
    const TestSupport::LogCapture log;
    ASSERT_TRUE(drained(*queue));
    const QStringList lines = log.linesStartingWith(u"SyncQueue "_s);
    // The lines carry the file name, which tells several queues apart in one log.
    const QString name = QFileInfo(queue->filePath()).fileName();
    EXPECT_EQ(lines, (QStringList{u"SyncQueue "_s + name + u": a pass over 2 due of 2"_s,
                                  u"SyncQueue "_s + name + u": uploadSession party/s1 to retry: busy"_s,
                                  u"SyncQueue "_s + name + u": uploadSession party/s2 done"_s}));
}

TEST(SyncQueue, AttemptCountsReadFromTheFileStopAtTheLargestInsteadOfWrapping) {
    struct Case {
        qint64 stored;
        qint64 after;
        qint64 wait;
    };
    // Adding one to the largest value must leave it there, and the wait stays at the 900 second
    // ceiling. A negative count is treated as 0, so -3 becomes 1 after the failure, with the 30
    // second wait of a first failure.
    const Case cases[] = {
        {std::numeric_limits<qint64>::max(), std::numeric_limits<qint64>::max(), 900},
        {-3, 1, 30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        QueueFixture f;
        SyncJob job = f.upload(QStringLiteral("s1"));
        job.attempts = c.stored;
        // The file has to be in place before make(), since the queue reads it when it is
        // constructed.
        ASSERT_TRUE(QDir().mkpath(QFileInfo(f.file()).absolutePath()));
        QFile out(f.file());
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(SyncJSON::encode({job}));
        out.close();
        auto queue = f.make();
        f.backend->script = {SyncOutcome::retry(QStringLiteral("busy"))};
        ASSERT_TRUE(drained(*queue));
        ASSERT_EQ(queue->jobs().size(), 1);
        EXPECT_EQ(queue->jobs()[0].attempts, c.after);
        EXPECT_EQ(f.clock.wallTime().secsTo(queue->jobs()[0].nextAttempt), c.wait);
        EXPECT_EQ(f.fileJobs(), queue->jobs());
    }
}

TEST(SyncQueue, NewJobsMergeWithTheQueuedOnesOfTheirTarget) {
    QueueFixture f;
    auto queue = f.make();
    queue->enqueue(f.upload(QStringLiteral("s1")));
    ASSERT_EQ(finish(queue->saved()), true);
    const QByteArray before = f.fileBytes();
    // Watching starts after the first enqueue, so any signal counted here would come from the
    // duplicate. A duplicate must neither signal a change nor alter the file.
    QSignalSpy changes(queue.get(), &SyncQueue::changed);
    queue->enqueue(f.upload(QStringLiteral("s1")));
    EXPECT_EQ(queue->jobs().size(), 1);
    EXPECT_EQ(changes.count(), 0);
    ASSERT_EQ(finish(queue->saved()), true);
    EXPECT_EQ(f.fileBytes(), before);

    // Three settings for one session fold into a single job that holds the last value, true.
    // Session s3 is another target and keeps a job of its own.
    for (const bool hidden : {true, false, true}) {
        queue->enqueue(
            f.job(SyncJob::Kind::setHidden, QStringLiteral("party"), QStringLiteral("s2"), hidden));
    }
    queue->enqueue(f.job(SyncJob::Kind::setHidden, QStringLiteral("party"), QStringLiteral("s3"), false));
    EXPECT_EQ(sessions(queue->jobs()),
              (QStringList{u"uploadSession party/s1"_s, u"setHidden party/s2"_s, u"setHidden party/s3"_s}));
    EXPECT_EQ(queue->jobs()[1].hidden, true);

    // Deleting a session makes its waiting setHidden pointless, so that job goes and the delete
    // joins the end of the queue.
    queue->enqueue(f.job(SyncJob::Kind::deleteSession, QStringLiteral("party"), QStringLiteral("s2")));
    EXPECT_EQ(sessions(queue->jobs()), (QStringList{u"uploadSession party/s1"_s, u"setHidden party/s3"_s,
                                                    u"deleteSession party/s2"_s}));

    queue->enqueue(f.upload(QStringLiteral("s9"), QStringLiteral("other")));
    // Deleting an event removes the three waiting jobs of "party", the deleteSession among them.
    // The job of the other event isn't touched.
    queue->enqueue(f.job(SyncJob::Kind::deleteEvent, QStringLiteral("party")));
    EXPECT_EQ(sessions(queue->jobs()), (QStringList{u"uploadSession other/s9"_s, u"deleteEvent party/-"_s}));
    ASSERT_EQ(finish(queue->saved()), true);
    EXPECT_EQ(f.fileJobs(), queue->jobs());
}

TEST(SyncQueue, TheRunningJobIsNeverTakenAway) {
    QueueFixture f;
    auto queue = f.make();
    queue->enqueue(f.upload(QStringLiteral("s1")));
    queue->enqueue(f.upload(QStringLiteral("s2")));
    queue->enqueue(f.upload(QStringLiteral("s3"), QStringLiteral("other")));
    // The back-end now keeps an attempt open until release(), so the queue can be changed while s1
    // is running.
    f.backend->hold = true;
    bool done = false;
    // A coroutine in a lambda without captures: the lambda object is gone at the end of this
    // statement, and captures would go with it. The references are parameters, kept in the
    // coroutine's frame, and what they refer to outlives the drain.
    [](SyncQueue& q, bool& flag) -> QCoro::Task<> {
        co_await q.drain();
        flag = true;
    }(*queue, done);
    ASSERT_TRUE(eventually([&] { return f.backend->running(); }, kHangBoundMs));

    // Asked again while it runs: folded into the running drain.
    bool second = false;
    [](SyncQueue& q, bool& flag) -> QCoro::Task<> {
        co_await q.drain();
        flag = true;
    }(*queue, second);
    // True without the event loop having run: the second drain() returned at once instead of
    // waiting for the first.
    EXPECT_TRUE(second);

    queue->enqueue(f.upload(QStringLiteral("s1")));
    // The delete drops the waiting s2 but must leave s1, because the back-end is still working on
    // that job. The repeated upload of s1 just before it added nothing either.
    queue->enqueue(f.job(SyncJob::Kind::deleteEvent, QStringLiteral("party")));
    EXPECT_EQ(sessions(queue->jobs()), (QStringList{u"uploadSession party/s1"_s, u"uploadSession other/s3"_s,
                                                    u"deleteEvent party/-"_s}));
    // forget() follows the same rule: the waiting deleteEvent goes, the running s1 stays until its
    // attempt ends.
    queue->forget(QStringLiteral("party"));
    EXPECT_EQ(sessions(queue->jobs()),
              (QStringList{u"uploadSession party/s1"_s, u"uploadSession other/s3"_s}));

    f.backend->release();
    ASSERT_TRUE(eventually([&] { return done; }, kHangBoundMs));
    EXPECT_TRUE(queue->jobs().isEmpty());
    // Session s2 was removed while it waited, so the pass went from s1 straight to s3.
    EXPECT_EQ(sessions(f.backend->attempts),
              (QStringList{u"uploadSession party/s1"_s, u"uploadSession other/s3"_s}));
}

TEST(SyncQueue, RetriesBackOffFromHalfAMinuteToAQuarterOfAnHour) {
    QueueFixture f;
    auto queue = f.make();
    queue->enqueue(f.upload(QStringLiteral("s1")));
    // The wait doubles with each failure: 30, 60, 120, 240, 480. The next step would be 960 and is
    // cut to 900, where it stays.
    const qint64 expected[] = {30, 60, 120, 240, 480, 900, 900, 900};
    for (const qint64 seconds : expected) {
        f.backend->script = {SyncOutcome::retry(QStringLiteral("The server is busy."))};
        ASSERT_TRUE(drained(*queue));
        ASSERT_EQ(queue->jobs().size(), 1);
        EXPECT_EQ(f.clock.wallTime().secsTo(queue->jobs()[0].nextAttempt), seconds);
        // Not due yet: a pass leaves it alone.
        const qsizetype attempts = f.backend->attempts.size();
        ASSERT_TRUE(drained(*queue));
        EXPECT_EQ(f.backend->attempts.size(), attempts);
        // Advances exactly to nextAttempt, so the next round also shows that a job is due at that
        // moment and not just after it.
        f.clock.advance(std::chrono::seconds(seconds));
    }
    EXPECT_EQ(queue->jobs()[0].lastError, QStringLiteral("The server is busy."));
    EXPECT_EQ(queue->lastError(), QStringLiteral("The server is busy."));
    EXPECT_EQ(f.fileJobs()[0].attempts, 8);
}

TEST(SyncQueue, OfflineDefersEveryDueJobAndWaitsForTheNetwork) {
    QueueFixture f;
    auto queue = f.make(true);
    // Lets the queue settle after its start, so that the states seen below come from the jobs.
    ASSERT_TRUE(eventually([&] { return queue->status() == SyncQueueStatus::upToDate(); }, kHangBoundMs));
    f.backend->hold = true;
    queue->enqueue(f.upload(QStringLiteral("s1")));
    ASSERT_TRUE(eventually([&] { return f.backend->running(); }, kHangBoundMs));
    queue->enqueue(f.upload(QStringLiteral("s2")));
    queue->enqueue(f.upload(QStringLiteral("s3")));
    // Set while s1 is held. An attempt takes its answer when it is released, so s1 gets done and
    // s2 gets offline.
    f.backend->script = {SyncOutcome::done(),
                         SyncOutcome::offline(QStringLiteral("No internet connection."))};
    f.backend->release();
    ASSERT_TRUE(
        eventually([&] { return queue->status() == SyncQueueStatus::waitingForNetwork(); }, kHangBoundMs));
    EXPECT_EQ(sessions(queue->jobs()),
              (QStringList{u"uploadSession party/s2"_s, u"uploadSession party/s3"_s}));
    // One offline answer ends the pass. Session s3 was never tried, yet it gets the same 30
    // seconds; only s2, which was tried, has an attempt counted.
    for (const SyncJob& job : queue->jobs()) {
        EXPECT_EQ(f.clock.wallTime().secsTo(job.nextAttempt), 30);
    }
    EXPECT_EQ(queue->jobs()[0].attempts, 1);
    EXPECT_EQ(queue->jobs()[1].attempts, 0);
    // Being offline is shown as a status and not as an error.
    EXPECT_FALSE(queue->lastError());

    f.network->set(false);
    EXPECT_EQ(queue->status(), SyncQueueStatus::waitingForNetwork());
    // Even a drain that is asked for tries nothing while the network is away: the count stays at
    // the two attempts made so far.
    ASSERT_TRUE(drained(*queue));
    EXPECT_EQ(f.backend->attempts.size(), 2);

    // Back online: everything deferred is due at once, and a drain starts by itself.
    f.network->set(true);
    ASSERT_TRUE(eventually([&] { return queue->jobs().isEmpty(); }, kHangBoundMs));
    // Two earlier attempts and one more for each deferred job. The clock hasn't moved, so the 30
    // seconds were lifted by the network's return and didn't run out.
    EXPECT_EQ(f.backend->attempts.size(), 4);
    ASSERT_TRUE(eventually([&] { return queue->status() == SyncQueueStatus::upToDate(); }, kHangBoundMs));
}

TEST(SyncQueue, TheNetworkComingBackWhileAStoppedPassIsWrittenRunsAnotherPass) {
    QueueFixture f;
    // Declared before the queue, which writes from its own thread until it is gone.
    std::atomic<bool> writing = false;
    // Starts without permits, so acquire() blocks the writing thread until the test releases it.
    QSemaphore gate;
    int drainsEnded = 0;
    auto queue = f.make(true);
    ASSERT_TRUE(eventually([&] { return queue->status() == SyncQueueStatus::upToDate(); }, kHangBoundMs));
    // The returned function runs when a drain ends. Counting those calls gives the test a definite
    // end to wait for.
    queue->beginBackgroundWork = [&](const QString&) {
        return std::function<void()>([&] { ++drainsEnded; });
    };
    // The pass meets an offline answer and writes the deferral; that write is held while the network
    // goes and comes back.
    queue->setFileWrite([&](const QString& path, const QByteArray& bytes) {
        // The write to hold is recognised by its text, as the first one with an attempt counted;
        // both spacings of the JSON are accepted.
        const bool deferral = bytes.contains("\"attempts\": 1") || bytes.contains("\"attempts\":1");
        // exchange() lets one write through to the gate. Later writes with the same text must pass
        // freely, since only a single permit is released.
        if (deferral && !writing.exchange(true)) {
            gate.acquire();
        }
        QDir().mkpath(QFileInfo(path).path());
        return Platform::writeFileAtomically(path, bytes);
    });
    f.backend->script = {SyncOutcome::offline(QStringLiteral("No internet connection."))};
    queue->enqueue(f.upload(QStringLiteral("s1")));
    ASSERT_TRUE(eventually([&] { return writing.load(); }, kHangBoundMs));
    f.network->set(false);
    f.network->set(true);
    // Gives pending events a chance to reach the queue while the write is still held, which is the
    // overlap this test is about.
    QCoreApplication::processEvents();
    gate.release();
    ASSERT_TRUE(eventually([&] { return drainsEnded > 0; }, kHangBoundMs));

    // The drain that was running took the request along: the job ran again and left the queue.
    EXPECT_EQ(f.backend->attempts.size(), 2);
    EXPECT_TRUE(queue->jobs().isEmpty());
}

TEST(SyncQueue, APauseHoldsEverythingUntilResumedOrUploadNow) {
    QueueFixture f;
    auto queue = f.make();
    queue->enqueue(f.upload(QStringLiteral("s1")));
    queue->enqueue(f.upload(QStringLiteral("s2")));
    // Session s1 fails and backs off, then s2 meets the pause.
    f.backend->script = {SyncOutcome::retry(QStringLiteral("busy")),
                         SyncOutcome::paused(SyncPause::storageFull())};
    ASSERT_TRUE(drained(*queue));
    const QString full = QStringLiteral("Paused: online storage is full. Delete an event's online photos.");
    EXPECT_EQ(queue->paused(), SyncPause::storageFull());
    EXPECT_EQ(queue->status(), SyncQueueStatus::paused(SyncPause::storageFull()));
    EXPECT_EQ(queue->lastError(), full);
    EXPECT_EQ(queue->jobs()[1].lastError, full);
    // A pause says nothing against the job itself, so it isn't counted as an attempt and doesn't
    // lengthen a later back-off.
    EXPECT_EQ(queue->jobs()[1].attempts, 0);

    // After an hour s1 is due by the clock, but the pause still holds it: no third attempt.
    f.clock.advance(std::chrono::hours(1));
    ASSERT_TRUE(drained(*queue));
    EXPECT_EQ(f.backend->attempts.size(), 2);
    // Working out the idle status again must not replace the pause with a retry time.
    queue->updateIdleStatus();
    EXPECT_EQ(queue->status().kind, SyncQueueStatus::Kind::paused);

    // Upload now lifts the pause and runs everything, the backed-off job too.
    f.clock.advance(-std::chrono::hours(1));
    // The clock was set back first, so s1 isn't due again. That it runs all the same shows that
    // uploadNow() passes over the back-off as well as the pause.
    ASSERT_TRUE(finishes(queue->uploadNow()));
    EXPECT_FALSE(queue->paused());
    EXPECT_TRUE(queue->jobs().isEmpty());
    EXPECT_EQ(f.backend->attempts.size(), 4);

    // A pause that lasts until the queue is resumed.
    queue->enqueue(f.upload(QStringLiteral("s3")));
    f.backend->script = {SyncOutcome::paused(SyncPause::stopped(QStringLiteral("Google Drive is full.")))};
    ASSERT_TRUE(drained(*queue));
    EXPECT_EQ(queue->status().summary(), QStringLiteral("Paused: Google Drive is full."));
    // Resuming makes the waiting job count as work at once. Without autoStart it still takes a
    // drain to run it.
    queue->resume();
    EXPECT_EQ(queue->status(), SyncQueueStatus::working(0, 1));
    ASSERT_TRUE(drained(*queue));
    EXPECT_TRUE(queue->jobs().isEmpty());
}

TEST(SyncQueue, AFailedJobIsDroppedAndLogged) {
    QueueFixture f;
    auto queue = f.make();
    queue->enqueue(f.job(SyncJob::Kind::deleteEvent, QStringLiteral("party")));
    // The message contains a percent sequence on purpose: it must reach lastError and the log
    // unchanged and not be taken for a format.
    f.backend->script = {SyncOutcome::failed(QStringLiteral("The event id %s isn't valid."))};
    TestSupport::LogCapture log;
    ASSERT_TRUE(drained(*queue));
    EXPECT_TRUE(queue->jobs().isEmpty());
    // A dropped job leaves the queue like a finished one, but it doesn't count as completed.
    EXPECT_EQ(queue->completed(), 0);
    EXPECT_EQ(queue->lastError(), QStringLiteral("The event id %s isn't valid."));
    EXPECT_TRUE(log.contains(
        QStringLiteral("SyncQueue: gave up on deleteEvent party/-: The event id %s isn't valid.")))
        << log.lines().join(u'\n').toStdString();
    EXPECT_TRUE(f.fileJobs().isEmpty());
}

TEST(SyncQueue, GivesAJobUpThirtyDaysAfterItWasQueued) {
    QueueFixture f;
    auto queue = f.make();
    queue->enqueue(f.upload(QStringLiteral("s1")));
    queue->enqueue(f.upload(QStringLiteral("s2")));
    // Both jobs fail in each round, with different messages, so the final text can show whose
    // error it took.
    f.backend->script = {SyncOutcome::retry(QStringLiteral("The server is busy.")),
                         SyncOutcome::retry(QStringLiteral("x"))};
    ASSERT_TRUE(drained(*queue));
    // Exactly 30 days is still inside the limit.
    f.clock.advance(std::chrono::seconds(SyncQueue::maxAgeSeconds));
    f.backend->script = {SyncOutcome::retry(QStringLiteral("The server is busy.")),
                         SyncOutcome::retry(QStringLiteral("x"))};
    ASSERT_TRUE(drained(*queue));
    // Two jobs tried twice: at exactly the limit they are still attempted.
    EXPECT_EQ(f.backend->attempts.size(), 4);

    // One day past the limit both are given up without another attempt. The error left standing
    // ends in "x", the last failure of s2, which was dropped after s1.
    f.clock.advance(std::chrono::hours(24));
    ASSERT_TRUE(drained(*queue));
    EXPECT_EQ(f.backend->attempts.size(), 4);
    EXPECT_TRUE(queue->jobs().isEmpty());
    EXPECT_TRUE(f.fileJobs().isEmpty());
    ASSERT_TRUE(queue->lastError());
    EXPECT_TRUE(queue->lastError()->startsWith(QStringLiteral("Gave up on a session from ")));
    EXPECT_TRUE(queue->lastError()->endsWith(QStringLiteral(" after 30 days: x")));

    // One that never got an answer.
    SyncJob silent = f.upload(QStringLiteral("s3"));
    // Queued 31 days ago and never tried, so it has no error of its own to quote and the text says
    // "no reply".
    silent.queuedAt = f.clock.wallTime().addDays(-31);
    queue->enqueue(silent);
    ASSERT_TRUE(drained(*queue));
    EXPECT_TRUE(queue->lastError()->endsWith(QStringLiteral(" after 30 days: no reply")));
}

TEST(SyncQueue, WaitsWithoutNetworkOrAReadyBackend) {
    QueueFixture f;
    f.backend->ready = QStringLiteral("Waiting for Google Drive to be connected");
    auto queue = f.make();
    // With nothing to upload, a back-end that isn't ready is no news: the status stays up to date
    // until a job waits for it.
    ASSERT_TRUE(drained(*queue));
    EXPECT_EQ(queue->status(), SyncQueueStatus::upToDate());
    queue->enqueue(f.upload(QStringLiteral("s1")));
    ASSERT_TRUE(drained(*queue));
    EXPECT_EQ(queue->status(),
              SyncQueueStatus::notReady(QStringLiteral("Waiting for Google Drive to be connected")));
    // When both are missing, the network is named before the back-end.
    f.network->set(false);
    ASSERT_TRUE(drained(*queue));
    EXPECT_EQ(queue->status(), SyncQueueStatus::waitingForNetwork());
    EXPECT_TRUE(f.backend->attempts.isEmpty());
    EXPECT_EQ(queue->jobs().size(), 1);
}

TEST(SyncQueue, WithoutAutoStartJobsRunOnlyWhenAsked) {
    QueueFixture f;
    auto queue = f.make(false);
    queue->enqueue(f.upload(QStringLiteral("s1")));
    f.network->set(false);
    f.network->set(true);
    // Nothing is expected to happen, so there is no condition to wait for. Turning the event loop
    // a number of times gives a wrongly started pass the chance to show itself.
    for (int i = 0; i < 50; ++i) {
        QCoreApplication::processEvents();
    }
    EXPECT_TRUE(f.backend->attempts.isEmpty());
    EXPECT_FALSE(f.network->listened());
    ASSERT_TRUE(finishes(queue->uploadNow()));
    EXPECT_EQ(f.backend->attempts.size(), 1);
}

TEST(SyncQueue, JobsSurviveARestartAndAnOfflinePeriod) {
    QueueFixture f;
    {
        auto queue = f.make(true);
        // Taken offline before the first job, so that the automatic start has no moment in which
        // it could try one.
        f.network->set(false);
        queue->enqueue(f.upload(QStringLiteral("s1")));
        queue->enqueue(f.job(SyncJob::Kind::setHidden, QStringLiteral("party"), QStringLiteral("s0"), true));
        ASSERT_TRUE(eventually([&] { return queue->status() == SyncQueueStatus::waitingForNetwork(); },
                               kHangBoundMs));
        EXPECT_TRUE(f.backend->attempts.isEmpty());
    }
    // The queue that is gone hears nothing more. The booth restarts still offline, an hour later.
    EXPECT_FALSE(f.network->listened());
    f.clock.advance(std::chrono::hours(1));
    auto queue = f.make(true);
    EXPECT_EQ(sessions(queue->jobs()), (QStringList{u"uploadSession party/s1"_s, u"setHidden party/s0"_s}));
    // Correct straight after construction, before the event loop has run.
    EXPECT_EQ(queue->status(), SyncQueueStatus::waitingForNetwork());
    f.backend->script = {SyncOutcome::offline(QStringLiteral("No internet connection."))};
    f.network->set(true);
    // An empty script means that the offline answer has been handed out. The turns of the event
    // loop after it let the queue deal with that answer, and would bring to light an attempt for
    // the second job.
    ASSERT_TRUE(eventually([&] { return f.backend->script.isEmpty(); }, kHangBoundMs));
    for (int i = 0; i < 50; ++i) {
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(f.backend->attempts.size(), 1);

    // Restart again mid-way: what was stored comes back with its count and deferral.
    const QList<SyncJob> stored = queue->jobs();
    // The old queue has to be gone before the new one opens the same file.
    queue.reset();
    queue = f.make(false);
    EXPECT_EQ(queue->jobs(), stored);
    EXPECT_EQ(queue->jobs()[0].attempts, 1);
    // Thirty seconds is the deferral of a first failure. Both jobs are then due, which brings the
    // attempts from one to three.
    f.clock.advance(std::chrono::seconds(30));
    ASSERT_TRUE(drained(*queue));
    EXPECT_TRUE(queue->jobs().isEmpty());
    EXPECT_EQ(f.backend->attempts.size(), 3);
}

TEST(SyncQueue, AnUnreadableJobCostsOnlyItselfAndTheFileIsKeptAside) {
    QueueFixture f;
    SyncJob keep = f.upload(QStringLiteral("s1"));
    keep.attempts = 2;
    QJsonArray array = QJsonDocument::fromJson(SyncJSON::encode({keep})).array();
    QJsonObject unknown =
        QJsonDocument::fromJson(SyncJSON::encode({f.upload(QStringLiteral("s2"))})).array()[0].toObject();
    unknown.insert(QStringLiteral("kind"), QStringLiteral("uploadAlbum"));
    array.append(unknown);
    // With this entry the array holds one readable job, one of an unknown kind, and one whose id
    // is a number and that lacks the rest.
    array.append(QJsonObject{{QStringLiteral("id"), 7}});
    // Kept in full, because the copy set aside must match it byte for byte, including the jobs
    // that couldn't be read.
    const QByteArray original = QJsonDocument(array).toJson();
    ASSERT_TRUE(QDir().mkpath(QFileInfo(f.file()).absolutePath()));
    {
        QFile out(f.file());
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(original);
    }

    TestSupport::LogCapture log;
    auto queue = f.make();
    ASSERT_EQ(queue->jobs().size(), 1);
    EXPECT_EQ(queue->jobs()[0], keep);
    EXPECT_TRUE(log.contains(QStringLiteral(
        "SyncQueue: cloud-queue.json is partly unreadable; kept a copy as cloud-queue.json.bad")));
    EXPECT_TRUE(queue->lastError());
    QFile bad(f.file() + QStringLiteral(".bad"));
    ASSERT_TRUE(bad.open(QIODevice::ReadOnly));
    EXPECT_EQ(bad.readAll(), original);

    // The next write keeps every job that could be read.
    queue->enqueue(f.upload(QStringLiteral("s3")));
    ASSERT_EQ(finish(queue->saved()), true);
    EXPECT_EQ(sessions(f.fileJobs()),
              (QStringList{u"uploadSession party/s1"_s, u"uploadSession party/s3"_s}));

    // A file that is no JSON at all is kept aside whole as well.
    queue.reset();
    {
        QFile out(f.file());
        ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // Cut off inside the first job, so no single entry can be saved and the queue starts
        // empty.
        out.write("[{\"id\":");
    }
    queue = f.make();
    EXPECT_TRUE(queue->jobs().isEmpty());
    // Beside the first copy, which stays as it was.
    QFile bad2(f.file() + QStringLiteral(".bad.2"));
    ASSERT_TRUE(bad2.open(QIODevice::ReadOnly));
    EXPECT_EQ(bad2.readAll(), QByteArrayLiteral("[{\"id\":"));
    bad.seek(0);
    EXPECT_EQ(bad.readAll(), original);
}

TEST(SyncQueue, AFailedWriteIsReportedAndTriedAgain) {
    QueueFixture f;
    auto queue = f.make();
    // A folder where the file belongs: the file cannot take its place.
    ASSERT_TRUE(QDir().mkpath(f.file()));
    TestSupport::LogCapture log;
    // The job itself is accepted although it can't be stored: it stays in memory, and the later
    // write takes it from there.
    queue->enqueue(f.upload(QStringLiteral("s1")));
    // The write runs off the calling thread; the queue hears how it went.
    EXPECT_EQ(finish(queue->saved()), false);
    ASSERT_TRUE(queue->lastError());
    EXPECT_TRUE(queue->lastError()->startsWith(QStringLiteral("Couldn't save the upload queue: ")));
    EXPECT_EQ(log.linesStartingWith(QStringLiteral("SyncQueue: couldn't write cloud-queue.json: ")).size(),
              1);

    // The next chance (a drain) writes again; once it works the error goes.
    ASSERT_TRUE(QDir(f.file()).removeRecursively());
    // A back-end that isn't ready keeps the job in the queue, so this drain does nothing but
    // repeat the write, and the file must then hold the job.
    f.backend->ready = QStringLiteral("not now");
    ASSERT_TRUE(drained(*queue));
    EXPECT_FALSE(queue->lastError());
    EXPECT_EQ(sessions(f.fileJobs()), (QStringList{u"uploadSession party/s1"_s}));
}

TEST(SyncQueue, AQueueReleasedDuringAnAttemptLetsItEndQuietly) {
    QueueFixture f;
    auto queue = f.make(true);
    f.backend->hold = true;
    queue->enqueue(f.upload(QStringLiteral("s1")));
    ASSERT_TRUE(eventually([&] { return f.backend->running(); }, kHangBoundMs));
    // Destroys the queue while its attempt is suspended in the back-end. The release that follows
    // resumes that attempt, which must then end without touching the queue.
    queue.reset();
    f.backend->release();
    for (int i = 0; i < 50; ++i) {
        QCoreApplication::processEvents();
    }
    // The job stays in the file for the next start.
    EXPECT_EQ(sessions(f.fileJobs()), (QStringList{u"uploadSession party/s1"_s}));
}

// The writer half of the crash test below: writes its queue over and over until it is killed.
TEST(SyncQueueCrash, WriterChild) {
    const QString dir = qEnvironmentVariable("LUMABO_QUEUE_WRITER_DIR");
    // The variable is set by the parent test below. In an ordinary run it is missing, and without
    // this check the endless loop would hang the whole run.
    if (dir.isEmpty()) {
        GTEST_SKIP() << "runs only as the child of KillDuringAWriteLeavesTheOldOrTheNewFile";
    }
    auto network = std::make_shared<FakeReachability>();
    auto backend = std::make_shared<ScriptedBackend>();
    SyncQueue queue(dir + QStringLiteral("/cloud-queue.json"), backend, network, {}, false);
    // Rounds switch between the events e0 and e1. A child that takes over a file with the other
    // event's jobs therefore adds its own beside them, which is where the limit of 80 in the
    // parent comes from.
    for (int round = 0;; ++round) {
        // Forty ids of more than 200 characters come to over 8000 bytes for a full list, against
        // the two bytes of an emptied one.
        for (int i = 0; i < 40; ++i) {
            // Long ids make each write large enough to be caught half-way.
            queue.enqueue(SyncJob::make(SyncJob::Kind::uploadSession, QStringLiteral("e%1").arg(round % 2),
                                        QString(200, QChar(u'a' + i % 26)) + QString::number(i), std::nullopt,
                                        QDateTime::currentDateTimeUtc()));
        }
        // Writes run on the queue's own thread and fold together: waiting for each one here keeps a
        // write of the full list, then one of the emptied list, always under way.
        (void)finish(queue.saved());
        // Removes the round's jobs again, so the file keeps changing between a long and a short
        // list.
        queue.forget(QStringLiteral("e%1").arg(round % 2));
        (void)finish(queue.saved());
    }
}

TEST(SyncQueueCrash, KillDuringAWriteLeavesTheOldOrTheNewFile) {
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("cloud-queue.json"));
    // All runs share one folder, so each new child starts from what the killed one left.
    for (int run = 0; run < 12; ++run) {
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("LUMABO_QUEUE_WRITER_DIR"), dir.path());
        child.setProcessEnvironment(env);
        // Starts this same test program again, limited to the writer test.
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--gtest_filter=SyncQueueCrash.WriterChild")});
        ASSERT_TRUE(child.waitForStarted(kHangBoundMs));
        // An emptied list is two bytes long, so this size means that a list with jobs is in the
        // file.
        ASSERT_TRUE(eventually([&] { return QFileInfo(file).size() > 2000; }, kHangBoundMs));
        // A different moment of the write loop each run.
        QThread::msleep(QRandomGenerator::global()->bounded(1, 40));
        ::kill(static_cast<pid_t>(child.processId()), SIGKILL);
        ASSERT_TRUE(child.waitForFinished(kHangBoundMs));

        QFile written(file);
        ASSERT_TRUE(written.open(QIODevice::ReadOnly));
        const SyncJSON::Decoded decoded = SyncJSON::decode(written.readAll());
        // A write that replaces the file in one step leaves a complete list at any moment; a
        // half-written one would fail to parse here.
        EXPECT_FALSE(decoded.wholeFileBad) << "run " << run;
        EXPECT_EQ(decoded.unreadable, 0) << "run " << run;
        // Up to 40 jobs of the child's own round and 40 taken over. For example, a run killed with
        // e1 stored leaves 40, and the next one adds 40 for e0 before it forgets them.
        EXPECT_LE(decoded.jobs.size(), 80);
    }
    // Whatever the writer left half-done beside the file does not disturb the next start.
    auto network = std::make_shared<FakeReachability>();
    SyncQueue queue(file, std::make_shared<ScriptedBackend>(), network, {}, false);
    EXPECT_FALSE(queue.lastError());
    EXPECT_FALSE(QFile::exists(file + QStringLiteral(".bad")));
}

namespace {

// A back-end that sends each job to a server of the test's own, as an uploader would.
class HTTPBackend final : public SyncBackend {
public:
    HTTPBackend(QUrl url, std::chrono::milliseconds timeout) : m_url(std::move(url)), m_timeout(timeout) {}
    SyncReadiness readiness() const override { return std::nullopt; }
    // Sends the event id to /jobs/ plus the session and turns the answer into an outcome: a 2xx
    // status is done and any other status a retry. A transport error is offline if it means that
    // the network is gone, otherwise a retry. The difference matters: offline makes the queue stop
    // its pass and wait for the network, a retry defers just this job.
    QCoro::Task<SyncOutcome> perform(SyncJob& job) override {
        HTTPRequest request;
        request.url = QUrl(m_url.toString() + QStringLiteral("/jobs/") + job.sessionID.value_or(QString()));
        request.method = QByteArrayLiteral("PUT");
        request.body = job.eventID.toUtf8();
        request.timeout = m_timeout;
        try {
            const HTTPResponse response = co_await m_transport.data(request);
            if (response.status >= 200 && response.status < 300) {
                co_return SyncOutcome::done();
            }
            co_return SyncOutcome::retry(QStringLiteral("The server answered %1.").arg(response.status));
        } catch (const TransportError& error) {
            co_return error.meansOffline() ? SyncOutcome::offline(QStringLiteral("No internet connection."))
                                           : SyncOutcome::retry(error.description());
        }
    }

private:
    QUrl m_url;
    std::chrono::milliseconds m_timeout;
    URLSessionTransport m_transport{{}};
};

} // namespace

TEST(SyncQueue, UploadsOverHTTPSurviveRestartsAndOfflinePeriods) {
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("cloud-queue.json"));
    FakeClock clock;
    auto network = std::make_shared<FakeReachability>();
    LoopbackHTTPServer server;
    // Each queue gets a back-end of its own, as after a real restart. The time-out can be
    // shortened for the step in which the server stays silent.
    const auto backend = [&server](std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
        return std::make_shared<HTTPBackend>(server.url(), timeout);
    };
    {
        // Set directly, before a queue exists that could be told of it.
        network->online = false;
        SyncQueue queue(file, backend(), network, clock.wallClock(), false);
        for (const char* session : {"s1", "s2"}) {
            queue.enqueue(SyncJob::make(SyncJob::Kind::uploadSession, QStringLiteral("party"),
                                        QString::fromLatin1(session), std::nullopt, clock.wallTime()));
        }
        ASSERT_TRUE(finishes(queue.drain()));
        EXPECT_EQ(queue.status(), SyncQueueStatus::waitingForNetwork());
    }
    EXPECT_TRUE(server.requests.isEmpty());

    // Back online after a restart; the server is busy for the first job.
    network->online = true;
    // One busy answer is lined up. It goes to s1, the first in the queue, and s2 succeeds.
    server.answer({503, "busy"});
    {
        SyncQueue queue(file, backend(), network, clock.wallClock(), false);
        ASSERT_EQ(queue.jobs().size(), 2);
        ASSERT_TRUE(finishes(queue.drain()));
        ASSERT_EQ(queue.jobs().size(), 1);
        EXPECT_EQ(queue.jobs()[0].lastError, QStringLiteral("The server answered 503."));
    }
    ASSERT_EQ(server.requests.size(), 2);
    EXPECT_EQ(server.requests[1].target, QByteArrayLiteral("/jobs/s2"));

    // The server stops answering: a time-out means the network is not usable, and the job waits for it.
    server.hold();
    // Exactly the back-off after the first failure, so s1 is due again.
    clock.advance(std::chrono::seconds(30));
    {
        // A short time-out keeps the test quick, as the held server won't answer.
        SyncQueue queue(file, backend(std::chrono::milliseconds(200)), network, clock.wallClock(), false);
        ASSERT_TRUE(finishes(queue.drain()));
        ASSERT_EQ(queue.jobs().size(), 1);
        // The first attempt was made by an earlier queue object, so a count of 2 shows that it was
        // read back from the file.
        EXPECT_EQ(queue.jobs()[0].attempts, 2);
        EXPECT_EQ(queue.status(), SyncQueueStatus::waitingForNetwork());
    }
    server.release();

    // And once more after the back-off: done, the file empty.
    clock.advance(std::chrono::seconds(60));
    {
        SyncQueue queue(file, backend(), network, clock.wallClock(), false);
        ASSERT_TRUE(finishes(queue.drain()));
        EXPECT_TRUE(queue.jobs().isEmpty());
        // The count belongs to this queue object and isn't stored: s2 was finished by an earlier
        // one and doesn't appear here.
        EXPECT_EQ(queue.completed(), 1);
    }
    QFile written(file);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    // An emptied queue is written as an empty array; the file isn't deleted.
    EXPECT_EQ(written.readAll(), QByteArrayLiteral("[]"));
    EXPECT_EQ(server.requests.last().target, QByteArrayLiteral("/jobs/s1"));
}
