#include "Platform/PlatformLog.h"

namespace Platform {

// Debug output stays off unless a logging rule turns it on.
Q_LOGGING_CATEGORY(lcPlatform, "lumabo.platform", QtInfoMsg)

} // namespace Platform
