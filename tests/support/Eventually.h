#pragma once

// Waiting in tests for work that other threads or the event loop finish. The bound only keeps a
// broken test from hanging; no test depends on how long anything takes.

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

#include <functional>

inline bool eventually(const std::function<bool()>& condition, int boundMs = 60'000) {
    const QDeadlineTimer deadline(boundMs);
    while (!condition()) {
        if (deadline.hasExpired()) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(2);
    }
    return true;
}
