#pragma once

#include "Omberly/PrintMode.h"

#include <QString>

#include <optional>

namespace Omberly {

// The settings in force for a session: an event's overrides laid over the booth defaults. Never
// leaves the process, so it has no JSON form. Every member has an initialiser so that designated
// initialisers may name only some of them; the booth's real defaults come from its settings store.
struct ResolvedSettings {
    qint64 countdown = 0;
    qint64 copies = 0;
    bool shareEnabled = false;
    bool filtersEnabled = false;
    std::optional<QString> printerName{}; // absent: no print queue chosen by name
    bool publicGallery = false;
    bool gifEnabled = false;
    bool boomerangEnabled = false;
    bool emailEnabled = false;
    bool phoneCollectionEnabled = false;
    std::optional<qint64> printLimitPerSession{}; // absent: no limit
    std::optional<qint64> printLimitPerEvent{};   // absent: no limit
    bool saveToPhotos = false;
    bool autoGif = false;
    PrintMode printMode = PrintMode::manual;
    bool retakeEachPhoto = false;
    SkinSmoothing skinSmoothing = SkinSmoothing::off;
    bool cloudUpload = false;
    bool driveUpload = false;

    friend bool operator==(const ResolvedSettings&, const ResolvedSettings&) = default;
};

} // namespace Omberly
