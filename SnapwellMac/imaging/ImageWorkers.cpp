#include "imaging/ImageWorkers.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThread>
#include <QThreadPool>

#include <algorithm>

namespace Snapwell {

namespace {

QPointer<QThreadPool>& workersPool() {
    static QPointer<QThreadPool> pool;
    return pool;
}

void finishImageWork() {
    if (QThreadPool* pool = workersPool()) {
        pool->waitForDone();
    }
}

} // namespace

QThreadPool& imageWorkers() {
    QPointer<QThreadPool>& pool = workersPool();
    if (!pool) {
        pool = new QThreadPool(QCoreApplication::instance());
        pool->setObjectName(QStringLiteral("session.pictures"));
        pool->setMaxThreadCount(std::max(1, QThread::idealThreadCount() - 1));
        qAddPostRoutine(finishImageWork);
    }
    return *pool;
}

} // namespace Snapwell
