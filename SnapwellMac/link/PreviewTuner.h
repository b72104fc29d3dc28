#pragma once

#include <array>
#include <cstddef>

namespace Snapwell {

// The pacing of one peer's live preview: a ladder of rates and sizes, moved down after a few slow
// sends in a row and up after a long run of fast ones. Judged by the time from queuing a frame to the
// transport taking it, so a peer on a poor network gets smaller frames less often.
struct PreviewTuner {
    struct Level {
        double fps;
        int maxPixel;
    };
    // From fastest and largest to slowest and smallest.
    static constexpr std::array<Level, 6> levels{{
        {20, 1280},
        {15, 1280},
        {15, 960},
        {12, 800},
        {10, 640},
        {8, 480},
    }};
    static constexpr int guestScreenStart = 1;
    static constexpr int consoleStart = 4;

    int index = guestScreenStart;
    int slow = 0; // sends in a row that were too slow
    int fast = 0; // sends in a row that were fast

    const Level& level() const { return levels[static_cast<std::size_t>(index)]; }

    // True when the step changed. Always judged by the tuner's own step, even where the peer's actual
    // rate is capped lower.
    bool record(double sendTime);

    friend bool operator==(const PreviewTuner&, const PreviewTuner&) = default;
};

} // namespace Snapwell
