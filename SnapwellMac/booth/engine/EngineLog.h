#pragma once

#include <QLoggingCategory>

namespace Snapwell {

// The booth engine's log lines ("AppState: ..."); rules such as "lumabo.engine.debug=true" select them.
Q_DECLARE_LOGGING_CATEGORY(lcEngine)

} // namespace Snapwell
