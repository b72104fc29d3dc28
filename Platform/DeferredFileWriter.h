#pragma once

#include <QByteArray>
#include <QFuture>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

template <typename T>
class QPromise;

namespace Platform {

class SerialQueue;

// Keeps one file in step with its owner's state without the owner waiting for the disk. Writes run on
// a thread of their own, one at a time, each replacing the whole file atomically (synced to disk);
// changes made while a write runs or waits fold into the next one, so a burst of changes costs one
// write, not one each. The owner lives on one thread (the GUI thread) and is told of each write there.
class DeferredFileWriter : public QObject {
    Q_OBJECT

public:
    // How the bytes reach the disk; runs on the writer's thread. The error text, or none on success.
    using Write = std::function<std::optional<QString>(const QString& path, const QByteArray& bytes)>;
    // Called on the owner's thread when a write starts: takes what is to be written (cheap copies of the
    // state) and gives the encoding of it, which then runs on the writer's thread.
    using Snapshot = std::function<std::function<QByteArray()>()>;
    using Result = std::optional<QString>;

    // The longest a going owner waits for a write in progress before it writes its last state itself.
    static constexpr std::chrono::milliseconds endWait{10000};

    // `label` names the thread; `delay` is the longest a change waits for its scheduled write.
    DeferredFileWriter(QString path, QString label, Snapshot snapshot, std::chrono::milliseconds delay,
                       QObject* parent = nullptr);
    // Waits for a write in progress, then writes a state not yet written on the calling thread, so that
    // nothing changed before the owner went is lost. The owner's state must still exist: an owner keeps
    // its writer as a member declared after that state.
    ~DeferredFileWriter() override;
    DeferredFileWriter(const DeferredFileWriter&) = delete;
    DeferredFileWriter& operator=(const DeferredFileWriter&) = delete;

    const QString& path() const { return m_path; }
    // Replaces the atomic write (tests make writes fail here).
    void setWrite(Write write);

    // The state changed: it is written within `delay`, together with whatever changes meanwhile.
    void schedule();
    // The state changed and is written as soon as the writer's thread is free. The future gives the
    // result of the first write that holds this change and every one before.
    QFuture<Result> writeNow();
    // Like writeNow when a change waits for its write; the future answers at once when every change is
    // on disk already, and with the write under way when that one holds them all.
    QFuture<Result> flush();
    // Whether changes wait for a write, or one runs.
    bool isBusy() const { return m_dirty || m_running; }
    // Writes, on the calling (owner's) thread and before returning, every change made so far: a write
    // under way is waited for (at most `wait`) and its answer taken at once, then a state not yet
    // written is written here. For quitting, when what follows may end the process before the event
    // loop runs again. The error of the last write; none when the file holds every change.
    Result writePendingNow(std::chrono::milliseconds wait = endWait);
    // writePendingNow for every writer owned by the calling thread.
    static void writeAllPendingNow(std::chrono::milliseconds wait = endWait);
    // The error of the last write; none once one succeeded.
    const Result& lastError() const { return m_lastError; }

signals:
    // After each write, on the owner's thread: none on success, else the error.
    void written(const std::optional<QString>& error);

private:
    using Promises = QList<std::shared_ptr<QPromise<Result>>>;

    void start();
    void finished(const Result& result);
    // The owner hears how a write ended, then everyone waiting for it.
    void complete(const Result& result);
    static void settle(const Promises& promises, const Result& result);

    QString m_path;
    Snapshot m_snapshot;
    std::shared_ptr<Write> m_write;
    std::unique_ptr<SerialQueue> m_queue;
    QTimer m_timer;
    bool m_dirty = false;
    bool m_running = false;
    // What the write under way came to, once it ended (set on the writer's thread).
    std::shared_ptr<std::optional<Result>> m_outcome;
    Result m_lastError;
    // Waiting for the write that runs now, and for the next one.
    Promises m_current;
    Promises m_next;
};

} // namespace Platform
