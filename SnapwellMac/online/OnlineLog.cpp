#include "online/OnlineLog.h"

namespace Snapwell {

// Debug output stays off unless a logging rule turns it on.
Q_LOGGING_CATEGORY(lcOnline, "lumabo.online", QtInfoMsg)

} // namespace Snapwell
