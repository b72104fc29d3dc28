#include "booth/engine/FileWork.h"

#include "booth/engine/EngineLog.h"

#include <QCoroFuture>

#include <exception>

namespace Snapwell {

FileWork::FileWork(std::chrono::milliseconds endWait) : m_queue(QStringLiteral("fileWork"), endWait) {}

FileWork::~FileWork() = default;

QFuture<void> FileWork::enqueue(std::function<void()> job) {
    QFuture<void> next = m_queue.run([job = std::move(job)] {
        // A job that throws must not stop the chain.
        try {
            job();
        } catch (const std::exception& error) {
            qCWarning(lcEngine).noquote()
                << QStringLiteral("AppState: a file job failed: ") + QString::fromLocal8Bit(error.what());
        } catch (...) {
            qCWarning(lcEngine).noquote() << QStringLiteral("AppState: a file job failed");
        }
    });
    m_tail->newest = next;
    return next;
}

QCoro::Task<> FileWork::drain() {
    const std::shared_ptr<Tail> tail = m_tail;
    // Jobs finish in the order they were enqueued, so the chain is drained once its newest job is.
    while (tail->newest && !tail->newest->isFinished()) {
        const QFuture<void> newest = *tail->newest;
        co_await newest;
    }
}

} // namespace Snapwell
