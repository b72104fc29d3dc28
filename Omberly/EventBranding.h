#pragma once

#include "Omberly/RecordCoding.h"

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

    // Every member is optional; a member that is not a string fails the whole branding.
    static constexpr auto jsonFields() {
        using E = EventBranding;
        return JSONFields(field(u"title", &E::title), field(u"subtitle", &E::subtitle),
                          field(u"accentHex", &E::accentHex), field(u"backgroundHex", &E::backgroundHex),
                          field(u"logoFile", &E::logoFile), field(u"backdropFile", &E::backdropFile),
                          field(u"startImageFile", &E::startImageFile),
                          field(u"startButtonText", &E::startButtonText));
    }

    friend bool operator==(const EventBranding&, const EventBranding&) = default;
};

size_t qHash(const EventBranding& branding, size_t seed = 0);

} // namespace Omberly
