#pragma once

#include <QLoggingCategory>

namespace Snapwell {

// The log lines of the booth views; a rule such as "lumabo.views.debug=true" turns on their debug output
// alone.
Q_DECLARE_LOGGING_CATEGORY(lcViews)

} // namespace Snapwell
