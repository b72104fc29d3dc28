#pragma once

#include <QFuture>
#include <QString>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <utility>

namespace Snapwell {

// Work that runs off the GUI thread one item at a time, in the order it was queued, on a thread of its
// own: a waiting item holds no thread of Qt's global pool, so work on that pool (parallel maps, for
// instance) can always run, however few threads it has. The one place to swap for another serial queue.
class SerialWorkQueue {
public:
    explicit SerialWorkQueue(const QString& name);
    // Waits for the queued work: it may refer to what its owner holds.
    ~SerialWorkQueue();
    SerialWorkQueue(const SerialWorkQueue&) = delete;
    SerialWorkQueue& operator=(const SerialWorkQueue&) = delete;

    template <class Work>
    auto run(Work&& work) {
        return QtConcurrent::run(&m_pool, std::forward<Work>(work));
    }

private:
    QThreadPool m_pool;
};

} // namespace Snapwell
