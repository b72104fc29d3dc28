#include "Platform/SerialQueue.h"

#include "Platform/PlatformLog.h"
#include "Platform/QueuedCall.h"

#include <QDeadlineTimer>
#include <QDebug>
#include <QMetaObject>
#include <QObject>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>

namespace Platform {

// Shared with every job, so that a job still queued when the queue goes knows not to run.
struct SerialQueue::State {
    std::atomic<bool> closed{false};
    std::atomic<bool> busy{false};

    // False when the job was dropped.
    bool run(const std::function<void()>& job) {
        if (closed) {
            return false;
        }
        busy = true;
        job();
        busy = false;
        return true;
    }
};

namespace {

// One job's end, for a caller that waits a bounded time for it.
struct Completion {
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;

    void finish() {
        {
            const std::lock_guard lock(mutex);
            done = true;
        }
        finished.notify_all();
    }

    bool waitFor(std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex);
        return finished.wait_for(lock, timeout, [this] { return done; });
    }
};

} // namespace

SerialQueue::SerialQueue(const QString& label, std::chrono::milliseconds endWait)
    : m_label(label), m_endWait(endWait), m_state(std::make_shared<State>()), m_thread(new QThread),
      m_worker(new QObject) {
    m_thread->setObjectName(label);
    m_worker->moveToThread(m_thread);
    // Whoever ends last, the thread or its owner, nothing is left behind.
    QObject::connect(m_thread, &QThread::finished, m_worker, &QObject::deleteLater);
    QObject::connect(m_thread, &QThread::finished, m_thread, &QObject::deleteLater);
    m_thread->start();
}

SerialQueue::~SerialQueue() {
    m_state->closed = true;
    m_thread->quit();
    if (isCurrent()) {
        return;
    }
    // An idle thread ends at once; only a job in progress is held to `endWait`.
    const std::chrono::milliseconds wait = m_state->busy ? m_endWait : std::max(m_endWait, defaultEndWait);
    if (m_thread->wait(QDeadlineTimer(wait))) {
        // After the application has gone, the thread's end no longer delivers the worker's deleteLater.
        delete m_worker.data();
        delete m_thread;
        return;
    }
    qCWarning(lcPlatform).noquote()
        << QStringLiteral("SerialQueue: the %1 queue is still busy; it ends on its own").arg(m_label);
}

void SerialQueue::async(std::function<void()> job) {
    invokeQueued(m_worker, [state = m_state, job = std::move(job)] { state->run(job); });
}

void SerialQueue::asyncAfter(std::chrono::milliseconds delay, std::function<void()> job) {
    // The timer has to be made on the queue's own thread; it dies with the worker.
    auto arm = [worker = m_worker, state = m_state, delay, job = std::move(job)] {
        QTimer::singleShot(delay, worker, [state, job] { state->run(job); });
    };
    if (isCurrent()) {
        arm();
    } else {
        async(std::move(arm));
    }
}

bool SerialQueue::syncFor(std::chrono::milliseconds timeout, std::function<void()> job) {
    if (isCurrent()) {
        job();
        return true;
    }
    auto completion = std::make_shared<Completion>();
    // Finished once the queue is idle again, so that a destructor right after this sees it idle.
    invokeQueued(m_worker, [state = m_state, completion, job = std::move(job)] {
        if (state->run(job)) {
            completion->finish();
        }
    });
    return completion->waitFor(timeout);
}

bool SerialQueue::isCurrent() const {
    return QThread::currentThread() == m_thread;
}

} // namespace Platform
