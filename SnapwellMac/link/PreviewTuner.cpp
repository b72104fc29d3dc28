#include "link/PreviewTuner.h"

namespace Snapwell {

namespace {
// Three slow sends in a row are a trend, not a hiccup.
constexpr int kSlowRun = 3;
// Speeding up wants a much longer run, so the preview does not see-saw between two steps.
constexpr int kFastRun = 45;
constexpr double kSlowFactor = 1.2;
constexpr double kFastFactor = 0.4;
} // namespace

bool PreviewTuner::record(double sendTime) {
    const double interval = 1.0 / level().fps;
    if (sendTime > kSlowFactor * interval) {
        ++slow;
        fast = 0;
        if (slow >= kSlowRun && index < static_cast<int>(levels.size()) - 1) {
            ++index;
            slow = 0;
            fast = 0;
            return true;
        }
        return false;
    }
    if (sendTime < kFastFactor * interval) {
        ++fast;
        slow = 0;
        if (fast >= kFastRun && index > 0) {
            --index;
            slow = 0;
            fast = 0;
            return true;
        }
        return false;
    }
    slow = 0;
    fast = 0;
    return false;
}

} // namespace Snapwell
