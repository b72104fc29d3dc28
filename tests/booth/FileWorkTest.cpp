/*
 * Tests FileWork, a queue that runs file jobs one after another away from the GUI thread. Jobs go
 * in through enqueue(), and a small coroutine awaits drain() and raises a flag that settle() waits
 * for. The tests cover order and failure, the global thread pool staying usable, and what happens
 * to a running job when the queue or the whole engine is destroyed.
 */
#include "support/EngineFixture.h"

#include "booth/engine/FileWork.h"
#include "storage/EventStore.h"

#include <gtest/gtest.h>

#include <QThread>
#include <QThreadPool>
#include <QtConcurrent>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>

using namespace EngineTest;
using Snapwell::FileWork;

namespace {

// Both parameters are references, so the queue and the flag must outlive the coroutine. Callers
// also keep the returned task until the flag is up.
QCoro::Task<> drainThenMark(FileWork& work, bool& drained) {
    auto draining = work.drain();
    co_await draining;
    drained = true;
}

// Qt's global pool cut to one thread for the test's length.
class OneThreadPool {
public:
    OneThreadPool() : m_saved(QThreadPool::globalInstance()->maxThreadCount()) {
        QThreadPool::globalInstance()->setMaxThreadCount(1);
    }
    // The global pool belongs to the whole process, so the old limit must come back or later tests
    // would run with one thread.
    ~OneThreadPool() { QThreadPool::globalInstance()->setMaxThreadCount(m_saved); }
    OneThreadPool(const OneThreadPool&) = delete;
    OneThreadPool& operator=(const OneThreadPool&) = delete;

private:
    int m_saved;
};

} // namespace

TEST(FileWork, JobsRunOneAtATimeInOrderAndADrainWaitsForLateOnes) {
    FileWork work;
    LogCapture log;
    std::mutex mutex;
    QList<int> order;
    std::atomic<int> running = 0;
    std::atomic<int> mostAtOnce = 0;
    std::atomic<bool> offTheGUIThread = true;
    QThread* gui = QThread::currentThread();
    const auto job = [&](int index) {
        // The index is copied because the parameter is gone once the factory returns; the rest
        // refers to locals of the test.
        return [&, index] {
            offTheGUIThread = offTheGUIThread && QThread::currentThread() != gui;
            // The count includes this job, so two overlapping jobs would record 2. The short sleep
            // keeps each job open long enough for an overlap to show.
            const int now = ++running;
            mostAtOnce = std::max(mostAtOnce.load(), now);
            QThread::usleep(200);
            {
                std::lock_guard lock(mutex);
                order.append(index);
            }
            --running;
            // Job 3 fails after it has noted its index, so the full order is still expected and
            // the jobs behind it must run all the same.
            if (index == 3) {
                throw std::runtime_error("disk full");
            }
        };
    };
    for (int i = 0; i < 12; ++i) {
        work.enqueue(job(i));
    }
    bool drained = false;
    // A QCoro task starts at once, so the drain is already waiting on jobs 0 to 11 when job 12 is
    // added. The flag may rise only after all 13.
    auto draining = drainThenMark(work, drained);
    work.enqueue(job(12));
    ASSERT_TRUE(settle([&] { return drained; }));
    std::lock_guard lock(mutex);
    EXPECT_EQ(order.size(), 13);
    for (int i = 0; i < order.size(); ++i) {
        EXPECT_EQ(order[i], i);
    }
    EXPECT_EQ(mostAtOnce, 1);
    EXPECT_TRUE(offTheGUIThread);
    EXPECT_TRUE(log.contains(QStringLiteral("AppState: a file job failed: disk full")));
}

TEST(FileWork, WaitingJobsLeaveTheSharedPoolFree) {
    // Declared before the queue and so destroyed after it, which keeps the limit at one thread for
    // the queue's whole life.
    OneThreadPool pool;
    FileWork work;
    // A job that needs the shared pool while later jobs wait their turn.
    std::atomic<int> mapped = 0;
    work.enqueue([&mapped] {
        const QList<int> values{1, 2, 3, 4};
        // blockingMapped works through the global pool and returns only when every value is done;
        // the last one, 2 * 4 = 8, is checked at the end.
        const QList<int> doubled = QtConcurrent::blockingMapped(values, [](int v) { return 2 * v; });
        mapped = doubled.last();
    });
    for (int i = 0; i < 4; ++i) {
        work.enqueue([] { QThread::usleep(100); });
    }
    // Work for the shared pool queued meanwhile still runs before the chain is through.
    std::atomic<bool> pooled = false;
    QThreadPool::globalInstance()->start([&pooled] { pooled = true; });
    bool drained = false;
    auto draining = drainThenMark(work, drained);
    ASSERT_TRUE(settle([&] { return drained && pooled; }));
    EXPECT_EQ(mapped, 8);
}

TEST(FileWork, TheChainWaitsForItsJobsWhenItGoes) {
    std::atomic<bool> written = false;
    {
        // The inner scope destroys the queue while the job is probably still asleep. If the
        // destructor did not wait, the flag would still be false below.
        FileWork work;
        work.enqueue([&written] {
            QThread::msleep(50);
            written = true;
        });
    }
    EXPECT_TRUE(written);
}

// A file job that outlasts the engine's bounded wait for it at the end (a disk that stopped answering)
// still has the event store when it goes on: the engine's parts hand their jobs the store's address.
TEST(FileWork, AJobThatOutlastsTheEnginesEndStillHasTheEventStore) {
    struct Hold {
        std::mutex mutex;
        std::condition_variable changed;
        bool entered = false;
        bool released = false;
        bool done = false;
        bool found = false;
    };
    EngineFixture fx;
    Snapwell::AppState::Services services = fx.services();
    // With no wait at all, the engine's end cannot hold out for the job that is blocked below.
    services.fileWorkEndWait = std::chrono::milliseconds(0);
    fx.engine = std::make_unique<Snapwell::AppState>(services);
    ASSERT_TRUE(layoutsRead(*fx.engine));

    // Shared with the job, so the mutex and flags stay alive for it even if a failed assertion
    // leaves the test early.
    const auto hold = std::make_shared<Hold>();
    Snapwell::EventStore* events = &fx.engine->events();
    Access::enqueueFileWork(*fx.engine, [hold, events, id = fx.event().id] {
        {
            std::unique_lock lock(hold->mutex);
            hold->entered = true;
            hold->changed.notify_all();
            hold->changed.wait(lock, [&] { return hold->released; });
        }
        const bool found = events->event(id).has_value();
        const std::lock_guard lock(hold->mutex);
        hold->found = found;
        hold->done = true;
        hold->changed.notify_all();
    });
    std::unique_lock lock(hold->mutex);
    // The job must be running, not just queued, before the engine goes. Waiting releases the mutex
    // so that the job can report in.
    ASSERT_TRUE(hold->changed.wait_for(lock, std::chrono::minutes(1), [&] { return hold->entered; }));
    lock.unlock();

    // The job is held until released is set below, so its lookup in the store surely comes after
    // the engine's destruction.
    fx.engine.reset();
    lock.lock();
    hold->released = true;
    hold->changed.notify_all();
    ASSERT_TRUE(hold->changed.wait_for(lock, std::chrono::minutes(1), [&] { return hold->done; }));
    EXPECT_TRUE(hold->found);
}
