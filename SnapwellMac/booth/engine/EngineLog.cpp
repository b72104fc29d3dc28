/*
 * Defines the engine's log category, with debug lines off by default.
 */
#include "booth/engine/EngineLog.h"

namespace Snapwell {

Q_LOGGING_CATEGORY(lcEngine, "lumabo.engine", QtInfoMsg)

} // namespace Snapwell
