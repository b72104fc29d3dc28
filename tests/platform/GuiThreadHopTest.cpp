#include "Platform/GuiThreadHop.h"
#include "support/Eventually.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFutureWatcher>
#include <QPromise>
#include <QThread>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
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

namespace {

// What is wrong with the answers heard, a line each, or nothing. Answers arrive on the GUI thread,
// where these run.
using Problems = std::string;

void note(Problems& problems, const char* what, int count) {
    if (count != 0) {
        problems += std::string(what) + ": " + std::to_string(count) + "\n";
    }
}

int countWhere(const std::vector<int>& counts, bool (*which)(int)) {
    return static_cast<int>(std::count_if(counts.begin(), counts.end(), which));
}

// The answer asked for at the very moment a job ends, swept across it. The job is watched by others
// too (as a coroutine awaiting it would be): its worker tells each of them after the job already counts
// as finished, and only then hands the job on to what waits for it, so an answer asked for in between
// meets a job that is finished but not yet handed on. A delivery that then runs its continuation both
// at once and on the worker is caught within a few hundred rounds.
Problems askAtTheMomentJobsEnd(QThreadPool& pool) {
    constexpr int kRounds = 6000;
    constexpr int kOtherWatchers = 4;
    std::mt19937 random(11);
    // Past the time a worker takes from its job's end to handing it on, with others to tell.
    std::uniform_int_distribution<int> askedAfterNs(0, 20000);
    std::vector<int> heard(kRounds, 0);
    QObject receiver;
    std::vector<std::unique_ptr<QFutureWatcher<void>>> others(kOtherWatchers);
    for (auto& other : others) {
        other = std::make_unique<QFutureWatcher<void>>();
    }
    for (int round = 0; round < kRounds; ++round) {
        auto promise = std::make_shared<QPromise<void>>();
        QFuture<void> job = promise->future();
        promise->start();
        for (auto& other : others) {
            other->setFuture(job);
        }
        // 1: a worker has the job; 2: the job may end.
        auto step = std::make_shared<std::atomic<int>>(0);
        pool.start([promise, step] {
            step->store(1, std::memory_order_release);
            while (step->load(std::memory_order_acquire) != 2) {
                QThread::yieldCurrentThread();
            }
            promise->finish();
        });
        while (step->load(std::memory_order_acquire) != 1) {
            QThread::yieldCurrentThread();
        }
        const auto asked = std::chrono::steady_clock::now() + std::chrono::nanoseconds(askedAfterNs(random));
        step->store(2, std::memory_order_release);
        while (std::chrono::steady_clock::now() < asked) {
        }
        Platform::whenFinished(job, &receiver, [&heard, round] { ++heard[round]; });
        if (round % 32 == 0) {
            QCoreApplication::processEvents();
        }
    }
    if (!pool.waitForDone(kHopBoundMs)) {
        return "the pool did not finish\n";
    }
    eventually([&] { return countWhere(heard, [](int n) { return n == 0; }) == 0; }, kHopBoundMs);
    QCoreApplication::processEvents();
    Problems problems;
    note(problems, "jobs met at their end never answered", countWhere(heard, [](int n) { return n == 0; }));
    note(problems, "jobs met at their end answered more than once",
         countWhere(heard, [](int n) { return n > 1; }));
    return problems;
}

// As the program asks: a job handed to the pool and its answer asked for at once, while the job may
// already be finishing on a worker. Hundreds of thousands of rounds of jobs taking from nothing to a
// few microseconds, a third of the receivers deleted while their jobs run: each job is answered
// exactly once, or not at all once its receiver went.
Problems askAsJobsStart(QThreadPool& pool) {
    constexpr int kRounds = 300000;
    constexpr int kPerReceiver = 8;
    std::vector<int> heard(kRounds, 0);
    // Set when a round's receiver is deleted.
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
                wrong += value != round ? 1 : 0;
                afterGone += gone[round] != 0 ? 1 : 0;
                ++heard[round];
            });
        }
        if ((first / kPerReceiver) % 3 == 0) {
            std::fill(gone.begin() + first, gone.begin() + first + kPerReceiver, 1);
            receiver.reset();
        } else {
            // Kept until the end, so that its answers are owed.
            kept.push_back(std::move(receiver));
        }
        if ((first / kPerReceiver) % 32 == 0) {
            QCoreApplication::processEvents();
        }
    }
    if (!pool.waitForDone(kHopBoundMs)) {
        return "the pool did not finish\n";
    }
    const auto neverHeard = [&] {
        int never = 0;
        for (int round = 0; round < kRounds; ++round) {
            never += gone[round] == 0 && heard[round] == 0 ? 1 : 0;
        }
        return never;
    };
    eventually([&] { return neverHeard() == 0; }, kHopBoundMs);
    QCoreApplication::processEvents();
    Problems problems;
    note(problems, "jobs of kept receivers never answered", neverHeard());
    note(problems, "answers that reached receivers gone", afterGone);
    note(problems, "wrong answers", wrong);
    note(problems, "jobs answered more than once", countWhere(heard, [](int n) { return n > 1; }));
    return problems;
}

} // namespace

// Each job is answered exactly once (none once its receiver went), however its end and the asking meet.
// In a process of its own: a delivery that runs an answer a second time can crash the worker running
// it, which then shows here as this test's failure, after the name of the rounds it died in.
TEST(GuiThreadHop, AnAnswerAskedForAsTheJobEndsComesExactlyOnce) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            QThreadPool pool;
            pool.setMaxThreadCount(4);
            Problems problems;
            for (const auto& [name, rounds] :
                 {std::pair{"answers asked for at the moment jobs end\n", &askAtTheMomentJobsEnd},
                  std::pair{"answers asked for as jobs start\n", &askAsJobsStart}}) {
                std::fputs(name, stderr);
                std::fflush(stderr);
                problems += rounds(pool);
            }
            std::fputs(problems.c_str(), stderr);
            std::fflush(stderr);
            std::_Exit(problems.empty() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "")
        << "an answer came twice, never, wrongly or after its receiver went, or the rounds crashed";
}
