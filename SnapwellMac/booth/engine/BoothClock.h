#pragma once

#include <QCoroTask>

#include <chrono>

namespace Snapwell {

// The engine's monotonic time and its sleeps. Tests swap in a clock whose sleeps pass at once, so a
// whole guest session runs in milliseconds.
class BoothClock {
public:
    using Clock = std::chrono::steady_clock;

    virtual ~BoothClock() = default;
    virtual Clock::time_point now() const { return Clock::now(); }
    // Resumes on the GUI thread after `duration`; never blocks the event loop.
    virtual QCoro::Task<> sleep(std::chrono::milliseconds duration);
};

} // namespace Snapwell
