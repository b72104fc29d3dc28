/*
 * Checks that sideBySide runs each index once, even when the shared worker pool is full or the
 * call comes from one of its own workers, and that SharedWork lets its owner run offered items
 * before the rest. Counters touched by several threads are atomic, and sideBySide returns only
 * after its items ran, so the counts can be read straight after it.
 */
#include "imaging/ImageWorkers.h"

#include "support/BusyPool.h"

#include <gtest/gtest.h>

#include <QThread>
#include <QThreadPool>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <vector>

using Snapwell::imageWorkers;
using Snapwell::sideBySide;

TEST(SideBySideTest, CallsEveryItemOnce) {
    for (const qsizetype count : {qsizetype(0), qsizetype(1), qsizetype(2), qsizetype(7), qsizetype(64)}) {
        std::vector<std::atomic<int>> calls(static_cast<size_t>(count));
        sideBySide(count, [&](qsizetype i) { ++calls[static_cast<size_t>(i)]; });
        for (qsizetype i = 0; i < count; ++i) {
            EXPECT_EQ(calls[static_cast<size_t>(i)], 1) << "item " << i << " of " << count;
        }
    }
}

TEST(SideBySideTest, TwoItemsRunAtTheSameTime) {
    if (QThread::idealThreadCount() < 2) {
        GTEST_SKIP() << "one core: the caller runs every item";
    }
    // Each item waits (at most a minute) for the other to start: only items run side by side both see
    // the other.
    std::mutex mutex;
    std::condition_variable changed;
    int started = 0;
    std::atomic<int> sawTheOther = 0;
    sideBySide(2, [&](qsizetype) {
        std::unique_lock lock(mutex);
        ++started;
        changed.notify_all();
        // Waiting releases the mutex, which lets the second item in. Had the items run one after
        // the other, the first would time out with started at 1 and only the second would count,
        // giving 1 rather than 2.
        if (changed.wait_for(lock, std::chrono::minutes(1), [&] { return started == 2; })) {
            ++sawTheOther;
        }
    });
    EXPECT_EQ(sawTheOther, 2);
}

TEST(SideBySideTest, CallerDoesTheWorkWhenEveryWorkerIsBusy) {
    BusyPool held(&imageWorkers());
    std::atomic<int> calls = 0;
    EXPECT_TRUE(held.finishesAlone([&] { sideBySide(5, [&](qsizetype) { ++calls; }); }));
    EXPECT_EQ(calls, 5);
}

TEST(SideBySideTest, WorksFromAWorkerOfThePoolItself) {
    std::atomic<int> calls = 0;
    QThreadPool& pool = imageWorkers();
    // One task per thread can fill the pool with callers. If each then waited for a free worker,
    // none would ever come; the 60-second limit turns that into a failed test.
    for (int i = 0; i < pool.maxThreadCount(); ++i) {
        pool.start([&] { sideBySide(6, [&](qsizetype) { ++calls; }); });
    }
    EXPECT_TRUE(pool.waitForDone(60000));
    EXPECT_EQ(calls, 6 * pool.maxThreadCount());
}

TEST(SideBySideTest, FirstFailureIsThrownAfterEveryItemRan) {
    std::atomic<int> calls = 0;
    EXPECT_THROW(sideBySide(8,
                            [&](qsizetype i) {
                                ++calls;
                                // Items 1, 4 and 7 throw, so several failures meet in one call and
                                // the last item still has to be counted.
                                if (i % 3 == 1) {
                                    throw std::runtime_error("no picture");
                                }
                            }),
                 std::runtime_error);
    EXPECT_EQ(calls, 8);
}

TEST(SharedWorkTest, AnOwnerThatWouldWaitRunsTheOfferedItemsInTurnAndNoOthers) {
    BusyPool held(&imageWorkers());
    std::vector<qsizetype> ran;
    Snapwell::SharedWork work(4, [&](qsizetype i) { ran.push_back(i); });
    EXPECT_FALSE(work.runOffered());
    work.offer(2);
    work.offer(0);
    EXPECT_TRUE(work.runOffered());
    EXPECT_TRUE(work.isDone(2));
    EXPECT_FALSE(work.isDone(0));
    EXPECT_TRUE(work.runOffered());
    // Items 1 and 3 were never offered: they are the owner's to run when it finishes.
    EXPECT_FALSE(work.runOffered());
    // The order of the offers decides, not the index: 2 was offered before 0.
    EXPECT_EQ(ran, (std::vector<qsizetype>{2, 0}));
    work.finish();
    EXPECT_EQ(ran, (std::vector<qsizetype>{2, 0, 1, 3}));
}
