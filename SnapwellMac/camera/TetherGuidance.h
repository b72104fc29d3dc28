#pragma once

#include <QString>

#include <optional>

namespace Snapwell::TetherGuidance {

// A sentence telling the operator how to set a body of this brand up for tethered shooting; nothing
// when the brand is not known. The USB vendor id decides before the name does.
std::optional<QString> brandHint(qint64 vendorID, const QString& name);

} // namespace Snapwell::TetherGuidance
