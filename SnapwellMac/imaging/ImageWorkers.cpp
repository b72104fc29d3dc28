#include "imaging/ImageWorkers.h"

#include "Platform/WorkerPool.h"

#include <QThread>
#include <QThreadPool>

#include <algorithm>

namespace Snapwell {

QThreadPool& imageWorkers() {
    static QPointer<QThreadPool> pool;
    return Platform::applicationPool(pool, QStringLiteral("session.pictures"),
                                     std::max(1, QThread::idealThreadCount() - 1));
}

void releaseOnWorker(QImage image) {
    if (image.isNull()) {
        return;
    }
    imageWorkers().start([image = std::move(image)]() mutable { image = QImage(); });
}

} // namespace Snapwell
