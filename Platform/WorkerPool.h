#pragma once

#include <QPointer>
#include <QString>

#include <chrono>

class QThreadPool;

namespace Platform {

// A thread pool of the application's own, made into `slot` on first use and owned by the application.
// Its work is waited for as soon as the application starts to end, while Qt's shared pool still runs:
// a job on it (a smooth scaling, a conversion) may still hand pieces to that pool, and waiting only
// when the application's children go would wait for ever.
QThreadPool& applicationPool(QPointer<QThreadPool>& slot, const QString& name, int threads);

// How long the pools are waited for once quitting began, and a little later the longest quitting takes
// at all: a service manager, or a person at a terminal, kills a program that takes much more than five
// seconds to end.
inline constexpr std::chrono::milliseconds quitWait{4000};
inline constexpr std::chrono::milliseconds quitLimit{4500};

// The program begins to quit and will end with `status`. From now on the pools are waited for until
// `quitWait` has passed, and by `quitLimit` the process ends with `status` whatever still runs or waits.
// What must reach the disk is waited for first; a write cut short is left as atomic writes leave it (the
// old file whole, a temporary file the next start removes). Once; later calls change nothing.
void beginQuitting(int status);

// Waits for the work of `pool`; once quitting began, only until `quitWait` from its start. Still busy
// then, the process ends at once with the quitting status: what follows the wait goes from under the
// work that still runs.
void finishPool(QThreadPool& pool);

} // namespace Platform
