#include "Platform/GuiThreadHop.h"
#include "support/Eventually.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPromise>
#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <random>
#include <vector>

namespace {

constexpr int kHopBoundMs = 60000;

// A job on `pool` whose result is `value`, held until `release` is set.
QFuture<int> heldJob(QThreadPool& pool, int value, std::shared_ptr<std::atomic<bool>> release) {
    auto promise = std::make_shared<QPromise<int>>();
    QFuture<int> future = promise->future();
    promise->start();
    pool.start([promise, value, release = std::move(release)] {
        while (!release->load(std::memory_order_acquire)) {
        }
        promise->addResult(value);
        promise->finish();
    });
    return future;
}

QFuture<int> finishedJob(int value) {
    QPromise<int> promise;
    QFuture<int> future = promise.future();
    promise.start();
    promise.addResult(value);
    promise.finish();
    return future;
}

} // namespace

TEST(GuiThreadHop, TheResultReachesTheReceiverOnTheGuiThreadFromTheEventLoop) {
    QThreadPool pool;
    QObject receiver;
    auto release = std::make_shared<std::atomic<bool>>(false);
    std::vector<int> heard;
    QThread* heardOn = nullptr;
    Platform::whenFinished(heldJob(pool, 7, release), &receiver, [&](int value) {
        heard.push_back(value);
        heardOn = QThread::currentThread();
    });
    release->store(true);
    ASSERT_TRUE(eventually([&] { return !heard.empty(); }, kHopBoundMs));
    EXPECT_EQ(heard, std::vector<int>{7});
    EXPECT_EQ(heardOn, QCoreApplication::instance()->thread());

    // A job done before the call still answers from the event loop, not inside the call.
    Platform::whenFinished(finishedJob(8), &receiver, [&](int value) { heard.push_back(value); });
    EXPECT_EQ(heard.size(), 1u);
    ASSERT_TRUE(eventually([&] { return heard.size() == 2; }, kHopBoundMs));
    EXPECT_EQ(heard.back(), 8);
}

TEST(GuiThreadHop, AJobWithoutAResultAnswersToo) {
    QThreadPool pool;
    QObject receiver;
    bool heard = false;
    QPromise<void> promise;
    promise.start();
    Platform::whenFinished(promise.future(), &receiver, [&] { heard = true; });
    pool.start([&promise] { promise.finish(); });
    ASSERT_TRUE(eventually([&] { return heard; }, kHopBoundMs));
}

TEST(GuiThreadHop, NothingReachesAReceiverThatWentOrAJobThatWasCancelled) {
    QThreadPool pool;
    int heard = 0;
    auto release = std::make_shared<std::atomic<bool>>(false);
    {
        QObject going;
        Platform::whenFinished(heldJob(pool, 1, release), &going, [&](int) { ++heard; });
    }
    QObject staying;
    QPromise<int> cancelled;
    cancelled.start();
    Platform::whenFinished(cancelled.future(), &staying, [&](int) { ++heard; });
    cancelled.future().cancel();
    cancelled.finish();
    release->store(true);
    ASSERT_TRUE(pool.waitForDone(kHopBoundMs));
    // Whatever was posted has been handled once the marker behind it has.
    bool marker = false;
    Platform::postIfAlive(QPointer<QObject>(&staying), [&] { marker = true; });
    ASSERT_TRUE(eventually([&] { return marker; }, kHopBoundMs));
    EXPECT_EQ(heard, 0);
}

// Receivers deleted on the GUI thread at the moment their jobs finish on workers, thousands of times:
// none is posted to once gone, and each one kept hears its answer exactly once.
TEST(GuiThreadHop, ReceiversDeletedWhileTheirJobsFinish) {
    constexpr int kRounds = 4000;
    QThreadPool pool;
    pool.setMaxThreadCount(4);
    std::mt19937 random(42);
    // Past the time a worker takes from its release to posting its answer.
    std::uniform_int_distribution<int> waitNs(0, 30000);
    std::vector<std::unique_ptr<QObject>> kept;
    // Per round: answers heard less answers owed.
    std::vector<int> balance(kRounds, 0);
    for (int round = 0; round < kRounds; ++round) {
        auto receiver = std::make_unique<QObject>();
        auto release = std::make_shared<std::atomic<bool>>(false);
        Platform::whenFinished(heldJob(pool, round, release), receiver.get(),
                               [&balance, round](int value) { balance[round] += value == round ? 1 : 100; });
        release->store(true, std::memory_order_release);
        // Sweeps the moment of the deletion across the worker's finishing.
        const auto until = std::chrono::steady_clock::now() + std::chrono::nanoseconds(waitNs(random));
        while (std::chrono::steady_clock::now() < until) {
        }
        if (round % 4 == 0) {
            --balance[round];
            kept.push_back(std::move(receiver));
        } else {
            receiver.reset();
        }
        if (round % 64 == 0) {
            QCoreApplication::processEvents();
        }
    }
    ASSERT_TRUE(pool.waitForDone(kHopBoundMs));
    ASSERT_TRUE(eventually(
        [&] { return std::none_of(balance.begin(), balance.end(), [](int owed) { return owed < 0; }); },
        kHopBoundMs))
        << "a kept receiver never heard its answer";
    QCoreApplication::processEvents();
    for (int round = 0; round < kRounds; ++round) {
        ASSERT_EQ(balance[round], 0) << "round " << round
                                     << ": heard twice, a wrong answer, or after it went";
    }
}
