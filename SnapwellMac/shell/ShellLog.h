#pragma once

#include <QLoggingCategory>

namespace Snapwell {

// Log lines such as "MacShell: …", "SnapwellApp: …"; a rule such as "lumabo.shell.debug=true" turns on their
// debug output alone.
Q_DECLARE_LOGGING_CATEGORY(lcShell)

} // namespace Snapwell
