#include "storage/StorageLog.h"

namespace Snapwell {

// Debug output stays off unless a logging rule turns it on.
Q_LOGGING_CATEGORY(lcStorage, "lumabo.storage", QtInfoMsg)

} // namespace Snapwell
