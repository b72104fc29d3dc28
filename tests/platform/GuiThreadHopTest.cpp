#include "Platform/GuiThreadHop.h"
#include "support/Eventually.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPromise>
#include <QThread>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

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

// As the program asks: a job handed to the pool and its answer asked for at once, while the job may
// already be finishing on a worker. Hundreds of thousands of rounds of jobs taking from nothing to a
// few microseconds, a third of the receivers deleted while their jobs run: each job is answered
// exactly once, or not at all once its receiver went.
TEST(GuiThreadHop, AnAnswerAskedForAsTheJobEndsComesExactlyOnce) {
    constexpr int kRounds = 300000;
    constexpr int kPerReceiver = 8;
    QThreadPool pool;
    pool.setMaxThreadCount(4);
    std::vector<std::atomic<int>> heard(kRounds);
    // Set on the GUI thread when a round's receiver is deleted; deliveries run there too.
    std::vector<char> gone(kRounds, 0);
    int afterGone = 0;
    int wrong = 0;
    std::vector<std::unique_ptr<QObject>> kept;
    std::mt19937 random(7);
    std::uniform_int_distribution<int> spinNs(0, 3000);
    for (int first = 0; first < kRounds; first += kPerReceiver) {
        auto receiver = std::make_unique<QObject>();
        for (int round = first; round < first + kPerReceiver; ++round) {
            const int spin = round % 3 == 0 ? 0 : spinNs(random);
            QFuture<int> job = QtConcurrent::run(&pool, [round, spin] {
                const auto until = std::chrono::steady_clock::now() + std::chrono::nanoseconds(spin);
                while (std::chrono::steady_clock::now() < until) {
                }
                return round;
            });
            Platform::whenFinished(job, receiver.get(), [&, round](int value) {
                if (value != round) {
                    ++wrong;
                }
                if (gone[round] != 0) {
                    ++afterGone;
                }
                heard[round].fetch_add(1, std::memory_order_relaxed);
            });
        }
        if ((first / kPerReceiver) % 3 == 0) {
            for (int round = first; round < first + kPerReceiver; ++round) {
                gone[round] = 1;
            }
            receiver.reset();
        } else {
            // Kept until the end, so that its answers are owed.
            kept.push_back(std::move(receiver));
        }
        if ((first / kPerReceiver) % 32 == 0) {
            QCoreApplication::processEvents();
        }
    }
    ASSERT_TRUE(pool.waitForDone(kHopBoundMs));
    ASSERT_TRUE(eventually(
        [&] {
            for (int round = 0; round < kRounds; ++round) {
                if (gone[round] == 0 && heard[round].load() == 0) {
                    return false;
                }
            }
            return true;
        },
        kHopBoundMs))
        << "a kept receiver never heard its answer";
    QCoreApplication::processEvents();
    EXPECT_EQ(afterGone, 0) << "answers reached receivers that were gone";
    EXPECT_EQ(wrong, 0);
    int twice = 0;
    for (int round = 0; round < kRounds; ++round) {
        twice += heard[round].load() > 1 ? 1 : 0;
    }
    EXPECT_EQ(twice, 0) << "jobs answered more than once";
}
