#include "admin/AdminWork.h"

#include "Platform/WorkerPool.h"

#include <QPointer>

namespace Snapwell {

QThreadPool& adminWorkers() {
    static QPointer<QThreadPool> pool;
    return Platform::applicationPool(pool, QStringLiteral("admin.work"), 2);
}

QThreadPool& secretWorker() {
    // One thread: a key saved after another reads back in that order.
    static QPointer<QThreadPool> pool;
    return Platform::applicationPool(pool, QStringLiteral("admin.secrets"), 1);
}

} // namespace Snapwell
