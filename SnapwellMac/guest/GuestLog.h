#pragma once

#include <QLoggingCategory>

namespace Snapwell {

// The log lines of the guest screens; a rule such as "lumabo.guest.debug=true" turns on their debug output
// alone.
Q_DECLARE_LOGGING_CATEGORY(lcGuest)

} // namespace Snapwell
