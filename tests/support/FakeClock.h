#pragma once

// Time that moves only when the test moves it, for every clock the product takes: the engine's
// monotonic clock and sleeps, and the wall clocks handed in as `std::function<QDateTime()>`.

#include "booth/engine/BoothClock.h"

#include <QDateTime>
#include <QList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

// Sleeps do not move time: each one passes on the next turn of the event loop, or, while it is held,
// once the test releases it. So a flow's countdown and flash run at once, while whatever measures time
// sees exactly what the test advanced. Held sleeps wait without polling.
class FakeClock : public Snapwell::BoothClock {
public:
    FakeClock();
    FakeClock(const FakeClock&) = delete;
    FakeClock& operator=(const FakeClock&) = delete;

    // Monotonic time, as the engine reads it.
    Clock::time_point now() const override;
    QCoro::Task<> sleep(std::chrono::milliseconds duration) override;

    // Wall-clock time, and a source of it for the parts that take one.
    QDateTime wallTime() const;
    std::function<QDateTime()> wallClock() const;
    // Sets the wall clock alone, as when someone changes the system's time; monotonic time stays.
    void setWallTime(const QDateTime& time);

    // Moves both clocks on.
    void advance(std::chrono::milliseconds by);

    // Every sleep asked for, in order (the idle watch's polls included).
    const QList<std::chrono::milliseconds>& sleeps() const;
    qsizetype sleepsOf(std::chrono::milliseconds duration) const { return sleeps().count(duration); }

    // Sleeps wait from now on until `releaseSleeps`: all of them, or only those of one length. Release
    // them before the engine goes: a sleep still held then is never resumed.
    void holdSleeps();
    void holdSleepsOf(std::chrono::milliseconds duration);
    void releaseSleeps();

private:
    struct State;
    // The state travels with the sleep, so a sleep the engine never resumes outlives the clock safely.
    static QCoro::Task<> sleepOn(std::shared_ptr<State> state, std::chrono::milliseconds duration);
    std::shared_ptr<State> m_state;
};
