#pragma once

#include <QString>

#include <chrono>
#include <functional>

class QObject;
class QThread;

// A named worker thread that runs jobs one at a time, in the order they were given.
class KXSerialQueue {
public:
    explicit KXSerialQueue(const QString& label);
    // Jobs not yet started are dropped. The job in progress finishes first; the destructor waits for
    // it at most `endWait` (and not at all on the queue itself), after which the thread ends and
    // cleans up after itself.
    ~KXSerialQueue();
    KXSerialQueue(const KXSerialQueue&) = delete;
    KXSerialQueue& operator=(const KXSerialQueue&) = delete;

    void async(std::function<void()> job);
    void asyncAfter(std::chrono::milliseconds delay, std::function<void()> job);
    // Runs the job on the queue and waits for it at most `timeout` (runs it at once on the queue
    // itself). False when the wait ran out; the job still runs later.
    bool syncFor(std::chrono::milliseconds timeout, std::function<void()> job);
    bool isCurrent() const;

private:
    QThread* m_thread;
    QObject* m_worker;
};
