#include "Platform/DeferredFileWriter.h"

#include "Platform/AtomicFile.h"
#include "Platform/GuiThreadHop.h"
#include "Platform/PlatformLog.h"
#include "Platform/SerialQueue.h"
#include "Platform/WorkerPool.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QPromise>
#include <QThread>

#include <mutex>

namespace Platform {

namespace {

// Rounds of writePendingNow: an owner that changes its state again each time it hears of a write must
// not keep the quitting thread here.
constexpr int kPendingRounds = 4;

// Every writer alive, for writeAllPendingNow.
std::mutex& writersLock() {
    static std::mutex lock;
    return lock;
}

QList<DeferredFileWriter*>& writers() {
    static QList<DeferredFileWriter*> alive;
    return alive;
}

std::optional<QString> writeWithFolder(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    return writeFileAtomically(path, bytes);
}

// Encodes and writes unless the process is ending; the end waits for a write under way.
DeferredFileWriter::Result writeBeforeEnd(const DeferredFileWriter::Write& write, const QString& path,
                                          const std::function<QByteArray()>& encode) {
    const WriteBeforeEnd hold;
    if (!hold.admitted()) {
        return QStringLiteral("the booth is ending");
    }
    return write(path, encode());
}

} // namespace

DeferredFileWriter::DeferredFileWriter(QString path, QString label, Snapshot snapshot,
                                       std::chrono::milliseconds delay, QObject* parent)
    : QObject(parent), m_path(std::move(path)), m_snapshot(std::move(snapshot)),
      m_write(std::make_shared<Write>(&writeWithFolder)),
      m_queue(std::make_unique<SerialQueue>(label, endWait)) {
    m_timer.setSingleShot(true);
    m_timer.setInterval(delay);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        if (!m_running && m_dirty) {
            start();
        }
    });
    const std::lock_guard locked(writersLock());
    writers().append(this);
}

DeferredFileWriter::~DeferredFileWriter() {
    {
        const std::lock_guard locked(writersLock());
        writers().removeOne(this);
    }
    m_timer.stop();
    if (m_running && !m_queue->syncFor(endWait, [] {})) {
        qCWarning(lcPlatform).noquote()
            << QStringLiteral("DeferredFileWriter: a write of ") + QFileInfo(m_path).fileName() +
                   QStringLiteral(" is still running; writing the last state anyway");
    }
    // The write that ran has posted its result, which goes with this object: settle its waiters here.
    Result result = m_lastError;
    if (m_running && m_outcome && *m_outcome) {
        result = **m_outcome;
        if (result) {
            m_dirty = true; // its state did not reach the disk
        }
    }
    if (m_dirty) {
        const std::function<QByteArray()> encode = m_snapshot();
        result = writeBeforeEnd(*m_write, m_path, encode);
        if (result) {
            qCWarning(lcPlatform).noquote() << QStringLiteral("DeferredFileWriter: couldn't write ") +
                                                   QFileInfo(m_path).fileName() + QStringLiteral(": ") +
                                                   *result;
        }
    }
    settle(m_current, result);
    settle(m_next, result);
}

void DeferredFileWriter::setWrite(Write write) {
    m_write = std::make_shared<Write>(std::move(write));
}

void DeferredFileWriter::schedule() {
    m_dirty = true;
    if (!m_running && !m_timer.isActive()) {
        m_timer.start();
    }
}

QFuture<DeferredFileWriter::Result> DeferredFileWriter::writeNow() {
    m_dirty = true;
    return flush();
}

QFuture<DeferredFileWriter::Result> DeferredFileWriter::flush() {
    auto promise = std::make_shared<QPromise<Result>>();
    promise->start();
    QFuture<Result> future = promise->future();
    if (!m_dirty) {
        if (m_running) {
            // The write under way holds every change.
            m_current.append(promise);
        } else {
            settle({promise}, std::nullopt);
        }
        return future;
    }
    m_next.append(promise);
    if (!m_running) {
        start();
    }
    return future;
}

void DeferredFileWriter::start() {
    m_timer.stop();
    m_running = true;
    m_dirty = false;
    m_current = std::exchange(m_next, {});
    std::function<QByteArray()> encode = m_snapshot();
    // Told back through the application object: this writer may be gone by the time the write ends.
    QPointer<DeferredFileWriter> self(this);
    m_outcome = std::make_shared<std::optional<Result>>();
    m_queue->async([self, encode = std::move(encode), write = m_write, path = m_path, outcome = m_outcome] {
        const Result result = writeBeforeEnd(*write, path, encode);
        // Read by a going writer, or one told to write now, once this job has ended, when the result
        // below may not reach it.
        *outcome = result;
        Platform::postIfAlive(self, [self, result, outcome] {
            DeferredFileWriter* const writer = self.data();
            // Not when the answer was taken already (writePendingNow).
            if (writer != nullptr && writer->m_outcome.get() == outcome.get()) {
                writer->finished(result);
            }
        });
    });
}

DeferredFileWriter::Result DeferredFileWriter::writePendingNow(std::chrono::milliseconds wait) {
    m_timer.stop();
    for (int round = 0; round < kPendingRounds; ++round) {
        if (m_running) {
            if (!m_queue->syncFor(wait, [] {})) {
                qCWarning(lcPlatform).noquote() << QStringLiteral("DeferredFileWriter: a write of ") +
                                                       QFileInfo(m_path).fileName() +
                                                       QStringLiteral(" is still running");
                return QStringLiteral("a write is still running");
            }
            // The job has ended and left its answer here; the one it posted is then ignored.
            const std::shared_ptr<std::optional<Result>> outcome = m_outcome;
            complete(outcome && *outcome ? **outcome : Result(QStringLiteral("the write left no answer")));
            continue;
        }
        if (!m_dirty) {
            break;
        }
        m_dirty = false;
        m_running = true;
        m_current = std::exchange(m_next, {});
        const std::function<QByteArray()> encode = m_snapshot();
        m_outcome.reset();
        complete(writeBeforeEnd(*m_write, m_path, encode));
        if (m_lastError) {
            break; // tried once; the state stays unwritten, for the writer's end to try again
        }
    }
    if (m_dirty && !m_running && !m_lastError) {
        m_timer.start(); // changed again while its owner heard of the last write
    }
    return m_running ? Result(QStringLiteral("a write is still running")) : m_lastError;
}

void DeferredFileWriter::writeAllPendingNow(std::chrono::milliseconds wait) {
    // One hold for them all: once the first is written, the end waits for the rest too.
    const WriteBeforeEnd hold;
    QList<QPointer<DeferredFileWriter>> owned;
    {
        const std::lock_guard locked(writersLock());
        for (DeferredFileWriter* writer : writers()) {
            if (writer->thread() == QThread::currentThread()) {
                owned.append(writer);
            }
        }
    }
    for (const QPointer<DeferredFileWriter>& writer : owned) {
        if (writer) {
            writer->writePendingNow(wait);
        }
    }
}

void DeferredFileWriter::finished(const Result& result) {
    complete(result);
    if (m_running) {
        return; // the owner asked for the next write while being told of this one
    }
    if (!m_next.isEmpty()) {
        start();
    } else if (m_dirty && !result) {
        m_timer.start();
    }
}

void DeferredFileWriter::complete(const Result& result) {
    m_running = false;
    m_outcome.reset();
    if (result) {
        // Not on disk: the state counts as changed until a later write takes it. The owner tells of it.
        m_dirty = true;
    }
    m_lastError = result;
    // Taken before the owner hears: a write it asks for meanwhile has waiters of its own.
    const Promises waiting = std::exchange(m_current, {});
    // The owner hears first, so that what it learns is in order before anyone waiting goes on, and
    // before the next write takes the state.
    emit written(result);
    settle(waiting, result);
}

void DeferredFileWriter::settle(const Promises& promises, const Result& result) {
    for (const auto& promise : promises) {
        promise->addResult(result);
        promise->finish();
    }
}

} // namespace Platform
