#pragma once

#include "Omberly/JSONCoding.h"

namespace Omberly {

// What a guest's pick produces: a printable layout, an animated GIF, or a boomerang clip.
enum class CaptureMode { photo, gif, boomerang };

template <>
struct RawValues<CaptureMode> {
    static constexpr std::array<std::pair<CaptureMode, std::string_view>, 3> table{{
        {CaptureMode::photo, "photo"},
        {CaptureMode::gif, "gif"},
        {CaptureMode::boomerang, "boomerang"},
    }};
};

} // namespace Omberly
