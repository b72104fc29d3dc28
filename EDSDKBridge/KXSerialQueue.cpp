#include "EDSDKBridge/KXSerialQueue.h"

#include <QDebug>
#include <QMetaObject>
#include <QObject>
#include <QSemaphore>
#include <QThread>
#include <QTimer>

#include <memory>

namespace {

// How long the destructor lets a job in progress finish before leaving the thread to end alone.
constexpr std::chrono::milliseconds kEndWait{3000};

} // namespace

KXSerialQueue::KXSerialQueue(const QString& label) : m_thread(new QThread), m_worker(new QObject) {
    m_thread->setObjectName(label);
    m_worker->moveToThread(m_thread);
    // Whoever ends last, the thread or its owner, nothing is left behind.
    QObject::connect(m_thread, &QThread::finished, m_worker, &QObject::deleteLater);
    QObject::connect(m_thread, &QThread::finished, m_thread, &QObject::deleteLater);
    m_thread->start();
}

KXSerialQueue::~KXSerialQueue() {
    const QString label = m_thread->objectName();
    m_thread->quit();
    if (isCurrent()) {
        return;
    }
    if (m_thread->wait(kEndWait)) {
        delete m_thread;
        return;
    }
    qWarning().noquote()
        << QStringLiteral("EDSDK: the %1 queue is still busy; it ends on its own").arg(label);
}

void KXSerialQueue::async(std::function<void()> job) {
    QMetaObject::invokeMethod(m_worker, std::move(job), Qt::QueuedConnection);
}

void KXSerialQueue::asyncAfter(std::chrono::milliseconds delay, std::function<void()> job) {
    // The timer has to be made on the queue's own thread.
    QObject* worker = m_worker;
    auto arm = [worker, delay, job = std::move(job)] {
        QTimer::singleShot(delay, worker, job);
    };
    if (isCurrent()) {
        arm();
    } else {
        async(std::move(arm));
    }
}

bool KXSerialQueue::syncFor(std::chrono::milliseconds timeout, std::function<void()> job) {
    if (isCurrent()) {
        job();
        return true;
    }
    auto done = std::make_shared<QSemaphore>();
    async([done, job = std::move(job)] {
        job();
        done->release();
    });
    return done->tryAcquire(1, static_cast<int>(timeout.count()));
}

bool KXSerialQueue::isCurrent() const {
    return QThread::currentThread() == m_thread;
}
