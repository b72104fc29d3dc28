/*
 * Suspends the awaiting coroutine on a Qt timer for the duration.
 */
#include "booth/engine/BoothClock.h"

#include <QCoroTimer>

namespace Snapwell {

QCoro::Task<> BoothClock::sleep(std::chrono::milliseconds duration) {
    co_await QCoro::sleepFor(duration);
}

} // namespace Snapwell
