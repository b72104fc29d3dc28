#include "Platform/WorkerPool.h"

#include "Platform/PlatformLog.h"

#include <QCoreApplication>
#include <QThreadPool>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include <semaphore.h>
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

// Posted once, by the first request to quit, for the thread that ends the process at the limit. A
// semaphore, as posting one is safe in a signal handler; made before main, so before any handler.
struct QuitPost {
    sem_t semaphore{};
    QuitPost() { ::sem_init(&semaphore, 0, 0); }
};
QuitPost quitPost;
std::once_flag watchStarted;

// The writes the end waits for (WriteBeforeEnd), and whether the end has come.
struct WriteGate {
    std::mutex lock;
    std::condition_variable idle;
    int held = 0;
    bool closed = false;
};

WriteGate& writeGate() {
    static WriteGate gate;
    return gate;
}

// Holds taken on this thread; the inner ones count as part of the outer.
thread_local int writesHeldHere = 0;

void writeLine(const char* line, std::size_t length) {
    [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, line, length);
}

// Admits no more writes, waits until `until` for those under way, and ends the process: an atomic write
// cut short would keep its file as it was, but what it held (an e-mail taken off the outbox) would be lost.
[[noreturn]] void endAfterWrites(Clock::time_point until) {
    WriteGate& gate = writeGate();
    bool whole = false;
    {
        std::unique_lock locked(gate.lock);
        gate.closed = true;
        whole = gate.idle.wait_until(locked, until, [&gate] { return gate.held == 0; });
    }
    if (!whole) {
        static constexpr char line[] = "Lumabo: a file write was still running; its file stays as it was\n";
        writeLine(line, sizeof line - 1);
    }
    ::_exit(quitStatus.load());
}

[[noreturn]] void endNow(const QString& busy) {
    qCWarning(lcPlatform).noquote()
        << QStringLiteral("Lumabo: ended without waiting longer for work still running on %1").arg(busy);
    std::fflush(stdout);
    std::fflush(stderr);
    // Not exit(): the destructors to come would wait for that work.
    endAfterWrites(Clock::time_point(Clock::duration(quitStart.load())) + quitLimit + quitGrace);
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

void watchQuitting() {
    try {
        std::call_once(watchStarted, [] {
            std::thread([] {
                while (::sem_wait(&quitPost.semaphore) != 0) {
                    if (errno != EINTR) {
                        return;
                    }
                }
                // Counted from the request, not from when this thread got round to it.
                const Clock::time_point end =
                    Clock::time_point(Clock::duration(quitAsked.load())) + quitLimit;
                std::this_thread::sleep_until(end);
                static constexpr char line[] =
                    "Lumabo: quitting took too long; ended without waiting for the rest\n";
                writeLine(line, sizeof line - 1);
                endAfterWrites(end + quitGrace);
            }).detach();
        });
    } catch (const std::system_error& error) {
        // Tried again by the next call; a quit still ends, only without its limit.
        qCWarning(lcPlatform, "Lumabo: couldn't start the watch on quitting: %s", error.what());
    }
}

void quitRequested() noexcept {
    // The steady clock reads CLOCK_MONOTONIC, which a signal handler may read.
    Clock::rep none = 0;
    if (quitAsked.compare_exchange_strong(none, Clock::now().time_since_epoch().count())) {
        ::sem_post(&quitPost.semaphore);
    }
}

void beginQuitting(int status) {
    if (quitStart.load() != 0) {
        return;
    }
    quitStatus.store(status);
    // Not asked for by a signal (the menu's Quit): the limit counts from now.
    quitRequested();
    quitStart.store(quitAsked.load());
    // Whatever else the end waits for (a device that does not answer, a write that hangs), it ends.
    watchQuitting();
}

std::optional<Clock::time_point> quitDeadline() {
    const Clock::rep asked = quitAsked.load();
    if (asked == 0) {
        return std::nullopt;
    }
    return Clock::time_point(Clock::duration(asked)) + quitLimit;
}

WriteBeforeEnd::WriteBeforeEnd() {
    if (writesHeldHere > 0) {
        ++writesHeldHere;
        m_admitted = true;
        return;
    }
    WriteGate& gate = writeGate();
    const std::lock_guard locked(gate.lock);
    if (gate.closed) {
        return;
    }
    ++gate.held;
    ++writesHeldHere;
    m_admitted = true;
    m_counted = true;
}

WriteBeforeEnd::~WriteBeforeEnd() {
    if (!m_admitted) {
        return;
    }
    --writesHeldHere;
    if (!m_counted) {
        return;
    }
    WriteGate& gate = writeGate();
    {
        const std::lock_guard locked(gate.lock);
        --gate.held;
    }
    gate.idle.notify_all();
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
