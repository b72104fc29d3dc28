#include "booth/admin/AdminLog.h"

namespace Snapwell {

// Debug output stays off unless a logging rule turns it on.
Q_LOGGING_CATEGORY(lcAdmin, "lumabo.admin", QtInfoMsg)

} // namespace Snapwell
