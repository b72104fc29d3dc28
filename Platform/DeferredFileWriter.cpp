#include "Platform/DeferredFileWriter.h"

#include "Platform/AtomicFile.h"
#include "Platform/GuiThreadHop.h"
#include "Platform/PlatformLog.h"
#include "Platform/SerialQueue.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QPromise>

namespace Platform {

namespace {

std::optional<QString> writeWithFolder(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    return writeFileAtomically(path, bytes);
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
}

DeferredFileWriter::~DeferredFileWriter() {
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
        result = (*m_write)(m_path, encode());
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
        const Result result = (*write)(path, encode());
        // Read by a going writer once this job has ended, when the result below can no longer reach it.
        *outcome = result;
        Platform::postIfAlive(self, [self, result] { self->finished(result); });
    });
}

void DeferredFileWriter::finished(const Result& result) {
    m_running = false;
    if (result) {
        // Not on disk: the state counts as changed until a later write takes it. The owner tells of it.
        m_dirty = true;
    }
    m_lastError = result;
    // The owner hears first, so that what it learns is in order before anyone waiting goes on, and
    // before the next write takes the state.
    emit written(result);
    settle(std::exchange(m_current, {}), result);
    if (m_running) {
        return; // the owner asked for the next write while being told of this one
    }
    if (!m_next.isEmpty()) {
        start();
    } else if (m_dirty && !result) {
        m_timer.start();
    }
}

void DeferredFileWriter::settle(const Promises& promises, const Result& result) {
    for (const auto& promise : promises) {
        promise->addResult(result);
        promise->finish();
    }
}

} // namespace Platform
