#pragma once

#include <QLoggingCategory>

namespace Snapwell {

// The log lines of the link server; a rule such as "lumabo.link.debug=true" turns on their debug output
// alone.
Q_DECLARE_LOGGING_CATEGORY(lcLink)

} // namespace Snapwell
