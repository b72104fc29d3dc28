#include "guest/GuestLog.h"

namespace Snapwell {

// Debug output stays off unless a logging rule turns it on.
Q_LOGGING_CATEGORY(lcGuest, "lumabo.guest", QtInfoMsg)

} // namespace Snapwell
