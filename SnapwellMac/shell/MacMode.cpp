/*
 * Converts the running mode to and from its stored text, supplies its wording for the operator,
 * and keeps the choice in the settings. The stored texts are defined in toRaw() alone: fromRaw(),
 * saved() and save() all go through it, so changing a text there makes choices already stored
 * unreadable.
 */
#include "shell/MacMode.h"

#include "Platform/UserDefaults.h"

namespace Snapwell::MacModes {

namespace {
const QString kModeKey = QStringLiteral("macMode");
} // namespace

const QList<MacMode>& allCases() {
    // A new mode must be listed here as well, or fromRaw() cannot find it and the Mode menu has no
    // entry for it.
    static const QList<MacMode> cases{MacMode::booth, MacMode::companion};
    return cases;
}

QString toRaw(MacMode mode) {
    switch (mode) {
    case MacMode::booth:
        return QStringLiteral("booth");
    case MacMode::companion:
        return QStringLiteral("companion");
    }
    // Reached only by a value outside the enum; without a default label, compilers can warn about
    // a mode that has no case.
    return {};
}

std::optional<MacMode> fromRaw(const QString& raw) {
    // The match is exact and case-sensitive: "companion" gives the mode, "Companion" gives
    // nullopt.
    for (MacMode mode : allCases()) {
        if (toRaw(mode) == raw) {
            return mode;
        }
    }
    return std::nullopt;
}

QString title(MacMode mode) {
    switch (mode) {
    case MacMode::booth:
        return QStringLiteral("Run the booth on this computer");
    case MacMode::companion:
        return QStringLiteral("Companion for a booth");
    }
    return {};
}

QString description(MacMode mode) {
    switch (mode) {
    case MacMode::booth:
        return QStringLiteral("This computer runs the camera, printer and guest screens (or a guest screen "
                              "on a tablet or phone).");
    case MacMode::companion:
        return QStringLiteral(
            "A booth elsewhere runs on its own; this computer watches it and manages its events and "
            "settings. No camera, printer or gallery runs here.");
    }
    return {};
}

MacMode saved(const Platform::UserDefaults& defaults) {
    const QJsonValue stored = defaults.object(kModeKey);
    // Only the exact text selects companion mode; anything else, or nothing, runs the booth.
    return stored.isString() && stored.toString() == toRaw(MacMode::companion) ? MacMode::companion
                                                                               : MacMode::booth;
}

bool save(Platform::UserDefaults& defaults, MacMode mode) {
    return defaults.set(kModeKey, toRaw(mode));
}

} // namespace Snapwell::MacModes
