#include "imaging/ImageWorkers.h"

#include "Platform/WorkerPool.h"

#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <vector>

namespace Snapwell {

// Shared with the jobs offered to the pool: a job that starts after its owner finished finds its item
// taken and touches nothing else. The work itself is only reached through an item taken, and the owner
// waits for every item, so it may refer to what the owner holds.
struct SharedWork::State {
    State(qsizetype total, std::function<void(qsizetype)> call)
        : count(total), work(std::move(call)), taken(static_cast<size_t>(total)),
          done(static_cast<size_t>(total), false) {}

    void runIfFree(qsizetype item) {
        const auto at = static_cast<size_t>(item);
        if (taken[at].exchange(true)) {
            return;
        }
        std::exception_ptr thrown;
        try {
            work(item);
        } catch (...) {
            thrown = std::current_exception();
        }
        {
            std::lock_guard lock(mutex);
            if (thrown && !failure) {
                failure = thrown;
            }
            done[at] = true;
            ++doneCount;
        }
        changed.notify_all();
    }

    const qsizetype count;
    const std::function<void(qsizetype)> work;
    std::vector<std::atomic<bool>> taken;
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<bool> done;
    qsizetype doneCount = 0;
    std::exception_ptr failure;
    // The items offered, in the order they were; the owner's alone.
    std::vector<qsizetype> offered;
    size_t firstFree = 0;
};

QThreadPool& imageWorkers() {
    static QPointer<QThreadPool> pool;
    return Platform::applicationPool(pool, QStringLiteral("session.pictures"),
                                     std::max(1, QThread::idealThreadCount() - 1));
}

void releaseOnWorker(QImage image) {
    if (image.isNull()) {
        return;
    }
    imageWorkers().start([image = std::move(image)]() mutable { image = QImage(); });
}

SharedWork::SharedWork(qsizetype count, std::function<void(qsizetype)> work)
    : m_state(std::make_shared<State>(std::max<qsizetype>(count, 0), std::move(work))) {}

SharedWork::~SharedWork() {
    try {
        finish();
    } catch (...) {
        // Thrown to an owner that called finish itself; one that left early has its own exception.
    }
}

void SharedWork::offer(qsizetype item, int priority) {
    // On a single core, items side by side would only take turns (and hold more memory at once): the
    // owner runs them all.
    if (item < 0 || item >= m_state->count) {
        return;
    }
    m_state->offered.push_back(item);
    if (QThread::idealThreadCount() < 2) {
        return;
    }
    imageWorkers().start([state = m_state, item] { state->runIfFree(item); }, priority);
}

void SharedWork::wait(qsizetype item) {
    if (item < 0 || item >= m_state->count) {
        return;
    }
    State& state = *m_state;
    state.runIfFree(item);
    std::unique_lock lock(state.mutex);
    state.changed.wait(lock, [&] { return bool(state.done[static_cast<size_t>(item)]); });
}

void SharedWork::finish() {
    State& state = *m_state;
    for (qsizetype i = 0; i < state.count; ++i) {
        state.runIfFree(i);
    }
    std::unique_lock lock(state.mutex);
    state.changed.wait(lock, [&] { return state.doneCount == state.count; });
    if (state.failure) {
        std::rethrow_exception(std::exchange(state.failure, nullptr));
    }
}

bool SharedWork::runOffered() {
    State& state = *m_state;
    // Items before `firstFree` were all taken: that never changes back.
    for (; state.firstFree < state.offered.size(); ++state.firstFree) {
        const qsizetype item = state.offered[state.firstFree];
        if (!state.taken[static_cast<size_t>(item)].load()) {
            state.runIfFree(item);
            return true;
        }
    }
    return false;
}

bool SharedWork::isDone(qsizetype item) const {
    if (item < 0 || item >= m_state->count) {
        return false;
    }
    std::lock_guard lock(m_state->mutex);
    return m_state->done[static_cast<size_t>(item)];
}

void sideBySide(qsizetype count, const std::function<void(qsizetype)>& work) {
    SharedWork shared(count, [&work](qsizetype i) { work(i); });
    // The first item is this thread's; the workers start on the others.
    for (qsizetype i = 1; i < count; ++i) {
        shared.offer(i);
    }
    shared.finish();
}

} // namespace Snapwell
