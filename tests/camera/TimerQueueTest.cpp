/*
 * Exercises the timer queue on the real Qt event loop: one-shot and repeating work, stopping by
 * cancel or by dropping the handle, even from inside the work itself.
 */
#include "camera/TimerQueue.h"

#include <gtest/gtest.h>

#include <QTest>

using Snapwell::TimerQueue;

TEST(TimerQueue, RunsOnceRepeatsAndStopsWhenCancelled) {
    const auto queue = TimerQueue::main();
    int once = 0;
    int ticks = 0;
    int cancelled = 0;
    auto single = queue->after(0.005, [&] { ++once; });
    auto repeating = queue->every(0.005, [&] { ++ticks; });
    auto never = queue->after(0.005, [&] { ++cancelled; });
    never->cancel();
    ASSERT_TRUE(QTest::qWaitFor([&] { return ticks >= 3; }, 60000));
    repeating.reset();
    const int stoppedAt = ticks;
    // 30 ms is six periods of 5 ms, so a repeat that survived the reset would move the count.
    QTest::qWait(30);
    EXPECT_EQ(once, 1);
    EXPECT_EQ(cancelled, 0);
    EXPECT_EQ(ticks, stoppedAt);
}

TEST(TimerQueue, WorkMayDropItsOwnHandle) {
    const auto queue = TimerQueue::main();
    std::unique_ptr<TimerQueue::Handle> handle;
    int runs = 0;
    handle = queue->every(0.001, [&] {
        ++runs;
        handle.reset();
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return runs > 0; }, 60000));
    QTest::qWait(20);
    EXPECT_EQ(runs, 1);
}
