#include "imaging/ImageWorkers.h"

#include "Platform/WorkerPool.h"

#include <QThread>

#include <algorithm>

namespace Snapwell {

QThreadPool& imageWorkers() {
    static QPointer<QThreadPool> pool;
    return Platform::applicationPool(pool, QStringLiteral("session.pictures"),
                                     std::max(1, QThread::idealThreadCount() - 1));
}

} // namespace Snapwell
