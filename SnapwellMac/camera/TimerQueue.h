#pragma once

#include <functional>
#include <memory>

namespace Snapwell {

// Work run later on the GUI thread: single delays and repeating ticks. The camera sources take their
// timings from it, so tests can run time forward instead of waiting.
class TimerQueue {
public:
    // A scheduled piece of work. Destroying the handle (or `cancel`) guarantees it never runs again,
    // even from inside its own work.
    class Handle {
    public:
        virtual ~Handle() = default;
        virtual void cancel() = 0;
    };

    virtual ~TimerQueue() = default;

    // Runs `work` once, `seconds` from now.
    virtual std::unique_ptr<Handle> after(double seconds, std::function<void()> work) = 0;
    // Runs `work` every `seconds` until cancelled.
    virtual std::unique_ptr<Handle> every(double seconds, std::function<void()> work) = 0;
    // Seconds on the clock the delays run on (monotonic; only differences mean anything).
    virtual double now() const;

    // Qt timers on the GUI thread's event loop.
    static std::shared_ptr<TimerQueue> main();
};

} // namespace Snapwell
