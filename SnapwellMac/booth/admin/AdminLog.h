#pragma once

#include <QLoggingCategory>

namespace Snapwell {

// Log lines of the admin services over the engine ("EventAdmin: …"); a rule such as
// "lumabo.admin.debug=true" turns on their debug output alone.
Q_DECLARE_LOGGING_CATEGORY(lcAdmin)

} // namespace Snapwell
