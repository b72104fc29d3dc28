/*
 * Keeps two hand-moved clocks and a log of requested sleeps in one shared state that sleeping
 * coroutines hold too. A sleep is logged at the call, yields one event-loop turn, then checks
 * whether it is held. Held sleeps wait on one shared gate, which a release finishes and discards.
 */
#include "support/FakeClock.h"

#include <QCoroFuture>
#include <QCoroTimer>
#include <QFuture>
#include <QPromise>

using namespace std::chrono_literals;

struct FakeClock::State {
    Clock::time_point monotonic = Clock::time_point(std::chrono::hours(1000));
    QDateTime wall = QDateTime(QDate(2025, 6, 14), QTime(10, 15), Qt::UTC);
    QList<std::chrono::milliseconds> sleeps;

    bool holdAll = false;
    std::optional<std::chrono::milliseconds> holdLength;
    // Finished on release; held sleeps wait for it.
    std::shared_ptr<QPromise<void>> gate;

    // An unset holdLength equals no duration; a set one must match exactly, so holding 3000 ms
    // leaves a 3001 ms sleep free.
    bool holds(std::chrono::milliseconds duration) const { return holdAll || holdLength == duration; }
    void closeGate() {
        if (!gate) {
            gate = std::make_shared<QPromise<void>>();
            gate->start();
        }
    }
};

QCoro::Task<> FakeClock::sleepOn(std::shared_ptr<State> state, std::chrono::milliseconds duration) {
    // Never resume inside the caller's own turn: a loop of sleeps must still let the event loop run.
    co_await QCoro::sleepFor(0ms);
    // Checked again after waking: if a new hold covering this duration began before the coroutine
    // resumed, it waits on the new gate.
    while (state->holds(duration) && state->gate) {
        const QFuture<void> released = state->gate->future();
        co_await released;
    }
}

FakeClock::FakeClock() : m_state(std::make_shared<State>()) {}

FakeClock::Clock::time_point FakeClock::now() const {
    return m_state->monotonic;
}

QCoro::Task<> FakeClock::sleep(std::chrono::milliseconds duration) {
    m_state->sleeps.append(duration);
    return sleepOn(m_state, duration);
}

QDateTime FakeClock::wallTime() const {
    return m_state->wall;
}

std::function<QDateTime()> FakeClock::wallClock() const {
    // The callable shares the state, so it reports later changes and stays usable after the clock
    // is gone.
    return [state = m_state] {
        return state->wall;
    };
}

void FakeClock::setWallTime(const QDateTime& time) {
    m_state->wall = time;
}

void FakeClock::advance(std::chrono::milliseconds by) {
    m_state->monotonic += by;
    m_state->wall = m_state->wall.addMSecs(by.count());
}

const QList<std::chrono::milliseconds>& FakeClock::sleeps() const {
    return m_state->sleeps;
}

void FakeClock::holdSleeps() {
    m_state->holdAll = true;
    m_state->closeGate();
}

void FakeClock::holdSleepsOf(std::chrono::milliseconds duration) {
    m_state->holdLength = duration;
    m_state->closeGate();
}

void FakeClock::releaseSleeps() {
    m_state->holdAll = false;
    m_state->holdLength.reset();
    // The gate is detached after the holds are cleared and before it finishes, so woken sleeps
    // find nothing holding them and a later hold gets a fresh gate.
    if (const auto gate = std::exchange(m_state->gate, nullptr)) {
        gate->finish();
    }
}
