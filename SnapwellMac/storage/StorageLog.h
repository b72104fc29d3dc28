#pragma once

#include <QLoggingCategory>

namespace Snapwell {

// Log lines such as "EventStore: …", "SessionStore: …"; a rule such as "lumabo.storage.debug=true" turns on
// their debug output alone.
Q_DECLARE_LOGGING_CATEGORY(lcStorage)

} // namespace Snapwell
