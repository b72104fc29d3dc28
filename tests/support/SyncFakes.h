#pragma once

// Stand-ins for what the upload queues talk to: the network's state and the back-end.

#include "online/Reachability.h"
#include "online/SyncBackend.h"

#include <QCoroFuture>
#include <QFuture>
#include <QList>
#include <QMetaMethod>
#include <QPromise>

#include <functional>
#include <memory>
#include <optional>

// A network whose state the test sets; a change is told as the system's would be.
class FakeReachability final : public Snapwell::Reachability {
public:
    bool online = true;
    bool isOnline() const override { return online; }
    void set(bool value) {
        if (value == online) {
            return;
        }
        online = value;
        emit changed(value);
    }
    // Whether anyone hears of changes.
    bool listened() const { return isSignalConnected(QMetaMethod::fromSignal(&Reachability::changed)); }
};

// A back-end that answers from a script (done once the script is used up) and records each attempt.
// While `hold` is set, an attempt waits until `release()`.
class ScriptedBackend final : public Snapwell::SyncBackend {
public:
    Snapwell::SyncReadiness ready;
    QList<Snapwell::SyncOutcome> script;
    QList<Snapwell::SyncJob> attempts;
    // Run at the start of each attempt, before it is held or answered (a test acts while a job runs).
    std::function<void(Snapwell::SyncJob&)> during;
    bool hold = false;

    Snapwell::SyncReadiness readiness() const override { return ready; }

    QCoro::Task<Snapwell::SyncOutcome> perform(Snapwell::SyncJob& job) override {
        attempts.append(job);
        if (during) {
            during(job);
        }
        if (hold) {
            m_gate = std::make_shared<QPromise<void>>();
            m_gate->start();
            const QFuture<void> released = m_gate->future();
            co_await released;
        }
        co_return script.isEmpty() ? Snapwell::SyncOutcome::done() : script.takeFirst();
    }

    bool running() const { return m_gate && !m_gate->future().isFinished(); }
    void release() {
        hold = false;
        if (m_gate) {
            m_gate->finish();
        }
    }

private:
    std::shared_ptr<QPromise<void>> m_gate;
};
