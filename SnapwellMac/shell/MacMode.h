#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace Platform {
class UserDefaults;
}

namespace Snapwell {

// How this computer runs: the booth itself, or a companion of an iPad booth.
enum class MacMode { booth, companion };

namespace MacModes {

// Every mode, booth first (the order of the Mode menu).
const QList<MacMode>& allCases();
QString toRaw(MacMode mode);
std::optional<MacMode> fromRaw(const QString& raw);
// What the operator sees in the Mode menu and the switch alert.
QString title(MacMode mode);
QString description(MacMode mode);

// The mode stored under "macMode": companion only for exactly "companion", else booth.
MacMode saved(const Platform::UserDefaults& defaults);
// Stores the mode under "macMode"; false when the settings could not be written.
bool save(Platform::UserDefaults& defaults, MacMode mode);

} // namespace MacModes

} // namespace Snapwell
