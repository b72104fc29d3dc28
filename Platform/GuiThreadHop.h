#pragma once

#include <QCoreApplication>
#include <QFuture>
#include <QObject>
#include <QPointer>

#include <type_traits>
#include <utility>

namespace Platform {

// The one way a worker's answer reaches an object on the GUI thread.
//
// QFuture::then(context, …) and QMetaObject::invokeMethod(receiver, …) called on a worker read the
// receiver there and post to it: when the GUI thread deletes the receiver in between, the worker posts
// to freed memory (Qt 6.4 does exactly this in then(context, …)). Here a worker only ever posts to the
// application object, which outlives the application's pools (they are waited for before it goes),
// and the receiver is looked at on the GUI thread alone, where it is deleted.

// Runs `job` on the GUI thread, after what its event loop already holds. Callable from any thread;
// without an application the job is dropped. The job itself must not hold on to an object that may
// go meanwhile (see `postIfAlive`).
template <class Job>
void postToGuiThread(Job job) {
    if (QCoreApplication* const carrier = QCoreApplication::instance()) {
        QMetaObject::invokeMethod(carrier, std::move(job), Qt::QueuedConnection);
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
template <class T, class Done>
void whenFinished(const QFuture<T>& future, QObject* receiver, Done done) {
    Q_ASSERT(receiver != nullptr && receiver->thread() == QCoreApplication::instance()->thread());
    QPointer<QObject> guard(receiver);
    QFuture<T> watched = future;
    if constexpr (std::is_void_v<T>) {
        watched.then([guard = std::move(guard), done = std::move(done)]() mutable {
            postIfAlive(std::move(guard), std::move(done));
        });
    } else {
        watched.then([guard = std::move(guard), done = std::move(done)](T result) mutable {
            postIfAlive(std::move(guard), [done = std::move(done), result = std::move(result)]() mutable {
                done(std::move(result));
            });
        });
    }
}

} // namespace Platform
