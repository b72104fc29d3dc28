#pragma once

#include <QPointer>
#include <QString>

class QThreadPool;

namespace Platform {

// A thread pool of the application's own, made into `slot` on first use and owned by the application.
// Its work is waited for as soon as the application starts to end, while Qt's shared pool still runs:
// a job on it (a smooth scaling, a conversion) may still hand pieces to that pool, and waiting only
// when the application's children go would wait for ever.
QThreadPool& applicationPool(QPointer<QThreadPool>& slot, const QString& name, int threads);

} // namespace Platform
