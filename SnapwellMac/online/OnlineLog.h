#pragma once

#include <QLoggingCategory>

namespace Snapwell {

// The log lines of online sharing; a rule such as "lumabo.online.debug=true" turns on their debug output
// alone.
Q_DECLARE_LOGGING_CATEGORY(lcOnline)

} // namespace Snapwell
