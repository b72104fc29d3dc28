#pragma once

#include "Platform/SerialQueue.h"

#include <QFuture>
#include <QPromise>
#include <QString>

#include <chrono>
#include <exception>
#include <memory>
#include <type_traits>
#include <utility>

namespace Snapwell {

// Work that runs off the GUI thread one item at a time, in the order it was queued, on a thread of its
// own: a waiting item holds no thread of Qt's global pool, so work on that pool (parallel maps, for
// instance) can always run, however few threads it has. Each item's future carries its result or what
// it threw; awaiting it from a coroutine holds no thread at all.
class SerialWorkQueue {
public:
    // How long the queue's end waits for the work still queued (it may refer to what its owner holds);
    // work not started by then is dropped and its future finishes as cancelled.
    static constexpr std::chrono::milliseconds defaultEndWait{60000};

    explicit SerialWorkQueue(const QString& name, std::chrono::milliseconds endWait = defaultEndWait);
    ~SerialWorkQueue();
    SerialWorkQueue(const SerialWorkQueue&) = delete;
    SerialWorkQueue& operator=(const SerialWorkQueue&) = delete;

    template <class Work>
    auto run(Work work) -> QFuture<std::invoke_result_t<Work&>> {
        using Result = std::invoke_result_t<Work&>;
        auto promise = std::make_shared<Outcome<Result>>();
        QFuture<Result> future = promise->promise.future();
        m_queue.async([promise, work = std::move(work)]() mutable {
            try {
                if constexpr (std::is_void_v<Result>) {
                    work();
                } else {
                    promise->promise.addResult(work());
                }
            } catch (...) {
                promise->promise.setException(std::current_exception());
            }
            promise->promise.finish();
        });
        return future;
    }

private:
    // A dropped item's promise goes unfinished, which cancels its future; a value-returning item still
    // gets a default result so that an awaiting coroutine has one to read.
    template <class Result>
    struct Outcome {
        QPromise<Result> promise;
        Outcome() { promise.start(); }
        ~Outcome() {
            if constexpr (!std::is_void_v<Result>) {
                if (!promise.future().isFinished() && promise.future().resultCount() == 0) {
                    promise.addResult(Result{});
                }
            }
        }
        Outcome(const Outcome&) = delete;
        Outcome& operator=(const Outcome&) = delete;
    };

    const std::chrono::milliseconds m_endWait;
    Platform::SerialQueue m_queue;
};

} // namespace Snapwell
