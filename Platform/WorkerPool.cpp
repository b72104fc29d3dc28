#include "Platform/WorkerPool.h"

#include <QCoreApplication>
#include <QThreadPool>

#include <mutex>
#include <vector>

namespace Platform {

namespace {

std::mutex& poolsLock() {
    static std::mutex lock;
    return lock;
}

// The pools made since the application began, to wait for at its end.
std::vector<QPointer<QThreadPool>>& pools() {
    static std::vector<QPointer<QThreadPool>> made;
    return made;
}

void finishPools() {
    std::vector<QPointer<QThreadPool>> waiting;
    {
        const std::lock_guard locked(poolsLock());
        waiting.swap(pools());
    }
    for (const QPointer<QThreadPool>& pool : waiting) {
        if (pool) {
            pool->waitForDone();
        }
    }
}

} // namespace

QThreadPool& applicationPool(QPointer<QThreadPool>& slot, const QString& name, int threads) {
    const std::lock_guard locked(poolsLock());
    if (!slot) {
        slot = new QThreadPool(QCoreApplication::instance());
        slot->setObjectName(name);
        slot->setMaxThreadCount(threads);
        // Post routines run once, at the application's end; a later application registers anew.
        if (pools().empty()) {
            qAddPostRoutine(finishPools);
        }
        pools().push_back(slot);
    }
    return *slot;
}

} // namespace Platform
