#pragma once

#include "Omberly/JSONCoding.h"

#include <QString>

#include <optional>

namespace Omberly {

// An event's look. Every field is optional; its user applies a default of its own when absent.
struct EventBranding {
    std::optional<QString> title{};
    std::optional<QString> subtitle{};
    std::optional<QString> accentHex{};     // "#RRGGBB", read with parseHexColor
    std::optional<QString> backgroundHex{}; // "#RRGGBB", read with parseHexColor
    // Picture file names inside the event folder; joined to it only when Slug::isSafeFileName.
    std::optional<QString> logoFile{};
    std::optional<QString> backdropFile{};
    std::optional<QString> startImageFile{};
    std::optional<QString> startButtonText{};

    friend bool operator==(const EventBranding&, const EventBranding&) = default;
};

size_t qHash(const EventBranding& branding, size_t seed = 0);

// Every member is optional; a member that is not a string fails the whole branding.
template <>
struct JSONCoder<EventBranding> {
    static QJsonValue encode(const EventBranding& branding);
    static EventBranding decode(const JSONValue& in);
};

} // namespace Omberly
