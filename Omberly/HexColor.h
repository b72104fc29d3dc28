#pragma once

#include <QString>

#include <optional>

namespace Omberly {

// Reads a colour text ("#" optional, six hexadecimal digits, spaces or tabs around) into 0xRRGGBB.
// Absent for an absent or unreadable text; callers then use a colour of their own.
std::optional<quint32> parseHexColor(const std::optional<QString>& text);

} // namespace Omberly
