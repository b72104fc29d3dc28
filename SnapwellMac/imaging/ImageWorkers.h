#pragma once

#include <QImage>

#include <functional>
#include <memory>

class QThreadPool;

namespace Snapwell {

// The pool the session's picture work runs on: decoding, reducing, composing and animations. It is
// not Qt's shared pool, which the paint engine uses to draw large pictures in pieces: a session's jobs
// filling that pool would make every paint of the guest screens wait behind them. One thread fewer than
// the cores, at least one. Created on first use, owned by the application; its work is waited for
// when the application starts to end.
QThreadPool& imageWorkers();

// Lets a picture go on one of those workers: freeing the last copy of a 12-megapixel still takes
// milliseconds, too long for the GUI thread.
void releaseOnWorker(QImage image);

// Items of work (`work(i)` for i from 0 to `count` − 1) shared between the thread that owns them and
// the picture workers. An item offered to the workers runs on the first of them free, unless the owner
// gets to it first: an owner that would wait for an item runs it itself when no worker has taken it
// yet. So the work finishes even when every worker is busy or the owner is one of them, and the owner
// works instead of waiting. On a single core the owner runs every item. Failures are thrown by
// `finish`. One owning thread.
class SharedWork {
public:
    SharedWork(qsizetype count, std::function<void(qsizetype)> work);
    // Finishes the items as `finish` does (the work may refer to what the owner holds), without
    // throwing.
    ~SharedWork();
    SharedWork(const SharedWork&) = delete;
    SharedWork& operator=(const SharedWork&) = delete;

    // Lets a worker take `item` from now on; among the jobs waiting in the pool, those of a higher
    // priority start first.
    void offer(qsizetype item, int priority = 0);
    // Returns once `item` is done, run here if no worker took it.
    void wait(qsizetype item);
    // Returns once every item is done, each not taken by a worker run here; then throws what the first
    // failed item threw.
    void finish();
    // Runs here the first item offered that no worker has taken yet: work for an owner that would
    // otherwise wait. False when there is none.
    bool runOffered();
    // Whether `item` is done.
    bool isDone(qsizetype item) const;

private:
    struct State;
    std::shared_ptr<State> m_state;
};

// Calls `work(i)` for every i from 0 to `count` − 1, side by side on the calling thread and the picture
// workers, and returns once every call has returned (see SharedWork).
void sideBySide(qsizetype count, const std::function<void(qsizetype)>& work);

} // namespace Snapwell
