/*
 * Hands out one shared thread pool, remembered in a static QPointer that becomes null when the
 * pool is destroyed.
 */
#include "admin/AdminWork.h"

#include "Platform/WorkerPool.h"

#include <QPointer>

namespace Snapwell {

QThreadPool& adminWorkers() {
    static QPointer<QThreadPool> pool;
    return Platform::applicationPool(pool, QStringLiteral("admin.work"), 2);
}

} // namespace Snapwell
