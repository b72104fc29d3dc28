#include "Platform/WorkerPool.h"

#include "Platform/PlatformLog.h"

#include <QCoreApplication>
#include <QThreadPool>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include <unistd.h>

namespace Platform {

namespace {

using Clock = std::chrono::steady_clock;

std::mutex& poolsLock() {
    static std::mutex lock;
    return lock;
}

// The pools made since the application began, to wait for at its end.
std::vector<QPointer<QThreadPool>>& pools() {
    static std::vector<QPointer<QThreadPool>> made;
    return made;
}

// Set once, when quitting begins (its start stays 0 until then); plain atomics, so that they outlive
// every thread that reads them.
std::atomic<int> quitStatus{0};
std::atomic<Clock::rep> quitStart{0};
// The first request to quit, 0 until then; set in signal handlers, hence lock-free.
std::atomic<Clock::rep> quitAsked{0};
static_assert(std::atomic<Clock::rep>::is_always_lock_free);

[[noreturn]] void endNow(const QString& busy) {
    qCWarning(lcPlatform).noquote()
        << QStringLiteral("Lumabo: ended without waiting longer for work still running on %1").arg(busy);
    std::fflush(stdout);
    std::fflush(stderr);
    // Not exit(): the destructors to come would wait for that work.
    ::_exit(quitStatus.load());
}

void finishPools() {
    std::vector<QPointer<QThreadPool>> waiting;
    {
        const std::lock_guard locked(poolsLock());
        waiting.swap(pools());
    }
    // Qt's shared pool last: the application waits for it next, without a limit of its own.
    waiting.emplace_back(QThreadPool::globalInstance());
    for (const QPointer<QThreadPool>& pool : waiting) {
        if (pool) {
            finishPool(*pool);
        }
    }
}

} // namespace

QThreadPool& applicationPool(QPointer<QThreadPool>& slot, const QString& name, int threads) {
    const std::lock_guard locked(poolsLock());
    if (!slot) {
        slot = new QThreadPool(QCoreApplication::instance());
        slot->setObjectName(name);
        slot->setMaxThreadCount(threads);
        // Post routines run once, at the application's end; a later application registers anew.
        if (pools().empty()) {
            qAddPostRoutine(finishPools);
        }
        pools().push_back(slot);
    }
    return *slot;
}

void quitRequested() noexcept {
    // The steady clock reads CLOCK_MONOTONIC, which a signal handler may read.
    Clock::rep none = 0;
    quitAsked.compare_exchange_strong(none, Clock::now().time_since_epoch().count());
}

void beginQuitting(int status) {
    if (quitStart.load() != 0) {
        return;
    }
    const Clock::rep asked = quitAsked.load();
    const Clock::time_point start = asked != 0 ? Clock::time_point(Clock::duration(asked)) : Clock::now();
    quitStatus.store(status);
    quitStart.store(start.time_since_epoch().count());
    // Whatever else the end waits for (a device that does not answer, a write that hangs), it ends.
    std::thread([end = start + quitLimit, status] {
        std::this_thread::sleep_until(end);
        static constexpr char line[] = "Lumabo: quitting took too long; ended without waiting for the rest\n";
        [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, line, sizeof line - 1);
        ::_exit(status);
    }).detach();
}

std::optional<Clock::time_point> quitDeadline() {
    const Clock::rep start = quitStart.load();
    if (start == 0) {
        return std::nullopt;
    }
    return Clock::time_point(Clock::duration(start)) + quitLimit;
}

void finishPool(QThreadPool& pool) {
    const Clock::rep start = quitStart.load();
    if (start == 0) {
        pool.waitForDone();
        return;
    }
    const Clock::time_point end = Clock::time_point(Clock::duration(start)) + quitWait;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now());
    if (pool.waitForDone(static_cast<int>(std::max<qint64>(left.count(), 0)))) {
        return;
    }
    endNow(pool.objectName().isEmpty() ? QStringLiteral("Qt's shared pool") : pool.objectName());
}

} // namespace Platform
