/*
 * Exercises SerialQueue from outside: the order and exclusivity of jobs, bounded sync calls,
 * delayed jobs, and what destruction does to idle, running and pending work. Jobs are held and
 * released through Gate instead of sleeps, so results follow from the order of events. threadOf
 * takes a guarded pointer to the worker thread while the queue lives; the lifetime tests then use
 * it to tell a thread deleted within the destructor from one that must be waited for and reaped
 * with cleanedUp. State that a job may touch after its queue or a timed-out call has gone is
 * captured as a shared_ptr copy.
 */
#include "Platform/SerialQueue.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QPointer>
#include <QThread>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using Platform::SerialQueue;

namespace {

// Only a guard against a hang; nothing here measures time.
constexpr auto kHangBound = 60s;

// A latch a job waits on until the test opens it.
class Gate {
public:
    void open() {
        {
            // The flag changes under the mutex so that a waiter cannot test it, miss the
            // notification and then go to sleep.
            const std::lock_guard lock(m_mutex);
            m_open = true;
        }
        // Notified after the lock is released, so a woken waiter does not block on it again.
        // Nothing closes a gate, so later waits return at once.
        m_opened.notify_all();
    }
    bool wait() {
        std::unique_lock lock(m_mutex);
        // The predicate covers spurious wakeups and a gate opened before the wait began. The
        // result is false only if the gate is still closed after 60 seconds.
        return m_opened.wait_for(lock, kHangBound, [this] { return m_open; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_opened;
    bool m_open = false;
};

// The queue's thread, taken from inside a job, so a test can wait for it to end after the queue is gone.
QPointer<QThread> threadOf(SerialQueue& queue) {
    // QPointer turns null when the QThread is destroyed, so callers can ask whether the thread
    // object still exists without touching freed memory.
    QPointer<QThread> thread;
    EXPECT_TRUE(queue.syncFor(kHangBound, [&thread] { thread = QThread::currentThread(); }));
    return thread;
}

// A thread left to end alone deletes itself from the event loop of the thread that made it.
bool cleanedUp(const QPointer<QThread>& thread) {
    // Bounded by turns, not time: callers first wait for the thread to finish, so only event
    // delivery is left.
    for (int turn = 0; turn < 1000 && !thread.isNull(); ++turn) {
        QCoreApplication::processEvents();
        // processEvents does not deliver DeferredDelete events here, so they are flushed
        // explicitly; without this the pointer would never turn null.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return thread.isNull();
}

} // namespace

TEST(SerialQueue, RunsJobsOneAtATimeInOrderOnItsNamedThread) {
    SerialQueue queue(QStringLiteral("test.order"));
    std::vector<int> seen;
    std::atomic<int> running{0};
    std::atomic<bool> overlapped{false};
    for (int i = 0; i < 200; ++i) {
        queue.async([&, i] {
            // fetch_add returns the previous count, so anything but 0 means another job is between
            // its add and its subtract.
            if (running.fetch_add(1) != 0) {
                overlapped = true;
            }
            // Needs no lock: jobs run one at a time, and the test thread reads the vector only
            // after a sync queued behind all 200 jobs.
            seen.push_back(i);
            running.fetch_sub(1);
        });
    }
    QString threadName;
    ASSERT_TRUE(queue.syncFor(kHangBound, [&] { threadName = QThread::currentThread()->objectName(); }));

    ASSERT_EQ(seen.size(), 200u);
    for (int i = 0; i < 200; ++i) {
        EXPECT_EQ(seen[static_cast<size_t>(i)], i);
    }
    EXPECT_FALSE(overlapped);
    EXPECT_EQ(threadName, QStringLiteral("test.order"));
    EXPECT_EQ(queue.label(), QStringLiteral("test.order"));
}

TEST(SerialQueue, IsCurrentOnlyOnItsOwnThread) {
    SerialQueue queue(QStringLiteral("test.current"));
    SerialQueue other(QStringLiteral("test.other"));
    EXPECT_FALSE(queue.isCurrent());
    bool onQueue = false;
    // Starts true, so the check below passes only if the job really ran and stored false.
    bool onOther = true;
    ASSERT_TRUE(queue.syncFor(kHangBound, [&] { onQueue = queue.isCurrent(); }));
    // Asks about the first queue from the second one's thread: being on some queue's thread is not
    // enough.
    ASSERT_TRUE(other.syncFor(kHangBound, [&] { onOther = queue.isCurrent(); }));
    EXPECT_TRUE(onQueue);
    EXPECT_FALSE(onOther);
}

TEST(SerialQueue, SyncOnTheQueueItselfRunsAtOnce) {
    SerialQueue queue(QStringLiteral("test.nested"));
    std::vector<QString> steps;
    ASSERT_TRUE(queue.syncFor(kHangBound, [&] {
        steps.push_back(QStringLiteral("outer"));
        // Waiting for its own queue would never end; the inner job runs in place instead.
        EXPECT_TRUE(queue.syncFor(1ms, [&] { steps.push_back(QStringLiteral("inner")); }));
        steps.push_back(QStringLiteral("after"));
    }));
    // Had the inner job been queued instead, it would have come behind the outer one and the order
    // would be outer, after, inner.
    EXPECT_EQ(steps, (std::vector<QString>{QStringLiteral("outer"), QStringLiteral("inner"),
                                           QStringLiteral("after")}));
}

TEST(SerialQueue, SyncGivesUpAfterItsBoundAndTheJobStillRuns) {
    SerialQueue queue(QStringLiteral("test.bounded"));
    auto gate = std::make_shared<Gate>();
    queue.async([gate] { gate->wait(); });
    // Shared with the job, because the job outlives the syncFor call that gives up on it.
    auto ran = std::make_shared<std::atomic<bool>>(false);

    // The queue is held by the gated job, so this wait cannot succeed, however long it lasts.
    EXPECT_FALSE(queue.syncFor(20ms, [ran] { *ran = true; }));
    EXPECT_FALSE(*ran);

    gate->open();
    // Queued behind both earlier jobs, so its return proves that the abandoned one has had its
    // turn: a timeout ends the wait, not the job.
    ASSERT_TRUE(queue.syncFor(kHangBound, [] {}));
    EXPECT_TRUE(*ran);
}

TEST(SerialQueue, DelayedJobsRunOnTheQueue) {
    SerialQueue queue(QStringLiteral("test.after"));
    auto gate = std::make_shared<Gate>();
    auto order = std::make_shared<std::vector<QString>>();
    queue.asyncAfter(1ms, [&queue, gate, order] {
        order->push_back(queue.isCurrent() ? QStringLiteral("first on queue") : QStringLiteral("first"));
        // Armed from the queue itself.
        queue.asyncAfter(1ms, [&queue, gate, order] {
            order->push_back(queue.isCurrent() ? QStringLiteral("second on queue")
                                               : QStringLiteral("second"));
            gate->open();
        });
    });
    // The gate comes first because a delayed job joins the queue only when its time is up; a sync
    // alone could overtake it.
    ASSERT_TRUE(gate->wait());
    ASSERT_TRUE(queue.syncFor(kHangBound, [] {}));
    EXPECT_EQ(*order,
              (std::vector<QString>{QStringLiteral("first on queue"), QStringLiteral("second on queue")}));
}

TEST(SerialQueue, DestructionDropsDelayedJobsAndEndsTheThread) {
    auto ran = std::make_shared<std::atomic<bool>>(false);
    QPointer<QThread> thread;
    {
        SerialQueue queue(QStringLiteral("test.delayed"));
        thread = threadOf(queue);
        // A delay of 60 seconds cannot fall due during the test, so the flag could become true
        // only if destruction ran the job early.
        queue.asyncAfter(std::chrono::duration_cast<std::chrono::milliseconds>(kHangBound),
                         [ran] { *ran = true; });
        ASSERT_TRUE(queue.syncFor(kHangBound, [] {})); // the timer is armed
    }
    // An idle queue's thread ends, and is deleted, within the destructor.
    EXPECT_TRUE(thread.isNull());
    EXPECT_FALSE(*ran);
}

TEST(SerialQueue, AnIdleQueueEndsWithinItsDestructorEvenWithoutAnEndWait) {
    QPointer<QThread> thread;
    {
        // The second argument bounds how long the destructor waits for a job in progress. Even at
        // zero, an idle thread must be gone when the destructor returns.
        SerialQueue queue(QStringLiteral("test.idle"), 0ms);
        thread = threadOf(queue);
    }
    EXPECT_TRUE(thread.isNull());
}

TEST(SerialQueue, DestructionWaitsForTheRunningJob) {
    auto started = std::make_shared<Gate>();
    auto gate = std::make_shared<Gate>();
    auto finished = std::make_shared<std::atomic<bool>>(false);
    // Declared outside the block so that it can be joined after the queue is destroyed.
    std::thread opener;
    {
        SerialQueue queue(QStringLiteral("test.running"), kHangBound);
        queue.async([started, gate, finished] {
            started->open();
            gate->wait();
            *finished = true;
        });
        // The job must be running, not pending, when the destructor starts, since pending jobs are
        // dropped.
        ASSERT_TRUE(started->wait());
        // Opened from elsewhere while (or before) the destructor waits.
        opener = std::thread([gate] { gate->open(); });
    }
    EXPECT_TRUE(*finished);
    // Destroying a joinable std::thread terminates the program, so the check above is an EXPECT,
    // which lets the join be reached.
    opener.join();
}

TEST(SerialQueue, DestructionDropsPendingJobsAndLeavesAStuckJobToEndAlone) {
    auto started = std::make_shared<Gate>();
    auto gate = std::make_shared<Gate>();
    auto finished = std::make_shared<std::atomic<bool>>(false);
    auto pendingRan = std::make_shared<std::atomic<bool>>(false);
    QPointer<QThread> thread;
    {
        SerialQueue queue(QStringLiteral("test.stuck"), 10ms);
        // Taken before the gated job is queued; afterwards this sync would wait behind it.
        thread = threadOf(queue);
        queue.async([started, gate, finished] {
            started->open();
            gate->wait();
            *finished = true;
        });
        queue.async([pendingRan] { *pendingRan = true; });
        ASSERT_TRUE(started->wait());
    }
    // The destructor has returned with the job still held at its gate.
    EXPECT_FALSE(*finished);
    gate->open();
    ASSERT_FALSE(thread.isNull()); // deleted only from this thread's event loop
    // The job stores its flag before the thread ends, so the checks after this wait see its final
    // state.
    ASSERT_TRUE(thread->wait(QDeadlineTimer(kHangBound)));
    EXPECT_TRUE(*finished);
    EXPECT_FALSE(*pendingRan);
    EXPECT_TRUE(cleanedUp(thread));
}

TEST(SerialQueue, AJobMayDestroyItsOwnQueue) {
    auto gate = std::make_shared<Gate>();
    auto pendingRan = std::make_shared<std::atomic<bool>>(false);
    auto* queue = new SerialQueue(QStringLiteral("test.self"));
    const QPointer<QThread> thread = threadOf(*queue);
    // Holds the queue until all three jobs are in. Otherwise the second could delete the queue
    // before the third call to async uses the pointer.
    queue->async([gate] { gate->wait(); });
    queue->async([queue] { delete queue; });
    queue->async([pendingRan] { *pendingRan = true; });
    // From here on the queue may be deleted at any moment, so only the guarded thread pointer is
    // used.
    gate->open();
    ASSERT_FALSE(thread.isNull());
    ASSERT_TRUE(thread->wait(QDeadlineTimer(kHangBound)));
    EXPECT_FALSE(*pendingRan);
    EXPECT_TRUE(cleanedUp(thread));
}
