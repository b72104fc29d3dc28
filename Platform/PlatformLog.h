#pragma once

#include <QLoggingCategory>

namespace Platform {

// Log lines such as "SecretBackend: …", "UserDefaults: …"; a rule such as "lumabo.platform.debug=true" turns
// on their debug output alone.
Q_DECLARE_LOGGING_CATEGORY(lcPlatform)

} // namespace Platform
