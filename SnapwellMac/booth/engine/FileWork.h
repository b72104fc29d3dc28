#pragma once

#include "booth/engine/SerialWorkQueue.h"

#include <QCoroTask>
#include <QFuture>

#include <functional>
#include <memory>
#include <optional>

namespace Snapwell {

// The session's file writes (shot rewrites, filters, purges, after-session outputs): one at a time, in
// the order they were enqueued, off the GUI thread. A job that throws is logged and the chain goes on.
// GUI thread only; the jobs themselves run on the chain's own thread.
class FileWork {
public:
    explicit FileWork(std::chrono::milliseconds endWait = SerialWorkQueue::defaultEndWait);
    ~FileWork(); // waits for the jobs still queued, for a time bounded by `endWait`

    // The handle finishes once the job has run; callers may drop it.
    QFuture<void> enqueue(std::function<void()> job);
    // Resumes once every job enqueued so far, and any enqueued while waiting, has run.
    QCoro::Task<> drain();

private:
    struct Tail {
        std::optional<QFuture<void>> newest;
    };
    SerialWorkQueue m_queue;
    // Shared with draining coroutines, which may outlive the chain.
    std::shared_ptr<Tail> m_tail = std::make_shared<Tail>();
};

} // namespace Snapwell
