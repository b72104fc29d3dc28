#pragma once

#include <QPointer>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>

class QObject;
class QThread;

namespace Platform {

// A named worker thread that runs jobs one at a time, in the order they were given. The thread runs
// a Qt event loop, so objects a job makes there (timers, socket notifiers) work as usual.
class SerialQueue {
public:
    // How long the destructor lets the job in progress finish unless told otherwise.
    static constexpr std::chrono::milliseconds defaultEndWait{3000};

    // `label` names the thread (as the system shows it) and the queue in logs.
    explicit SerialQueue(const QString& label, std::chrono::milliseconds endWait = defaultEndWait);
    // Jobs not yet started, delayed ones included, are dropped. The job in progress finishes first; the
    // destructor waits for it at most `endWait` (and not at all on the queue itself), after which the
    // thread ends and cleans up after itself. An idle queue ends within the destructor.
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    const QString& label() const { return m_label; }

    void async(std::function<void()> job);
    void asyncAfter(std::chrono::milliseconds delay, std::function<void()> job);
    // Runs the job on the queue and waits for it at most `timeout` (runs it at once on the queue
    // itself). False when the wait ran out; the job still runs later.
    bool syncFor(std::chrono::milliseconds timeout, std::function<void()> job);
    bool isCurrent() const;

private:
    struct State;

    const QString m_label;
    const std::chrono::milliseconds m_endWait;
    std::shared_ptr<State> m_state;
    QThread* m_thread;
    // Tracked: the thread's end deletes it, except where no event delivery is left to do so.
    QPointer<QObject> m_worker;
};

} // namespace Platform
