#pragma once

#include "Platform/GuiThreadHop.h"

#include <QFuture>
#include <QObject>
#include <QThreadPool>
#include <QtConcurrent>

#include <utility>

namespace Snapwell {

// The admin window's work that must not hold up the GUI thread: folder listings, file copies, picture
// decoding and the like. Secret-store calls go to the store's own thread (`SecretStore::later`).
QThreadPool& adminWorkers();

// Runs `work` on `pool` and hands its result to `done` on the GUI thread, unless `context` is gone by
// then (a closed pane hears nothing).
template <class Work, class Done>
void offGuiThread(QObject* context, QThreadPool& pool, Work work, Done done) {
    Platform::whenFinished(QtConcurrent::run(&pool, std::move(work)), context, std::move(done));
}

} // namespace Snapwell
