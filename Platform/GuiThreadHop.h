#pragma once

#include "Platform/QueuedCall.h"

#include <QCoreApplication>
#include <QFuture>
#include <QFutureWatcher>
#include <QObject>
#include <QPointer>

#include <type_traits>
#include <utility>

namespace Platform {

// The one way a worker's answer reaches an object on the GUI thread.
//
// QMetaObject::invokeMethod(receiver, …) called on a worker reads the receiver there and posts to it:
// when the GUI thread deletes the receiver in between, the worker posts to freed memory. Here a worker
// only ever posts to the application object, which outlives the application's pools (they are waited
// for before it goes), and the receiver is looked at on the GUI thread alone, where it is deleted.

// Runs `job` on the GUI thread, after what its event loop already holds. Callable from any thread;
// without an application the job is dropped. The job itself must not hold on to an object that may
// go meanwhile (see `postIfAlive`).
template <class Job>
void postToGuiThread(Job job) {
    if (QCoreApplication* const carrier = QCoreApplication::instance()) {
        invokeQueued(carrier, std::move(job));
    }
}

// Runs `job` on the GUI thread, after what its event loop already holds, unless `guard` is gone by
// then. Callable from any thread; make the guard on the GUI thread before the work starts. Without an
// application the job is dropped.
template <class Guarded, class Job>
void postIfAlive(QPointer<Guarded> guard, Job job) {
    postToGuiThread([guard = std::move(guard), job = std::move(job)]() mutable {
        if (guard) {
            job();
        }
    });
}

// Hands the result of `future` to `done` on the GUI thread unless `receiver` is gone by then; a
// cancelled or failed job hands nothing. Call it on the GUI thread, for a receiver that lives there.
// The answer always comes from the event loop, even for a future finished already.
//
// A watcher owned by the receiver carries the answer: the job's end is posted to it as an event, so
// nothing runs on the worker, nothing is run twice (QFuture::then in Qt 6.4 runs a continuation
// attached as the job ends a second time), and the watcher goes with the receiver.
template <class T, class Done>
void whenFinished(const QFuture<T>& future, QObject* receiver, Done done) {
    Q_ASSERT(receiver != nullptr && receiver->thread() == QCoreApplication::instance()->thread());
    auto* const watcher = new QFutureWatcher<T>(receiver);
    QObject::connect(
        watcher, &QFutureWatcherBase::finished, watcher,
        [watcher, done = std::move(done)]() mutable {
            const QFuture<T> finished = watcher->future();
            watcher->deleteLater();
            if (finished.isCanceled()) {
                return;
            }
            if constexpr (std::is_void_v<T>) {
                done();
            } else if (finished.resultCount() > 0) {
                done(finished.result());
            }
        },
        Qt::SingleShotConnection);
    watcher->setFuture(future);
}

} // namespace Platform
