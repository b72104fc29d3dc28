#include "link/LinkLog.h"

namespace Snapwell {

// Debug output stays off unless a logging rule turns it on.
Q_LOGGING_CATEGORY(lcLink, "lumabo.link", QtInfoMsg)

} // namespace Snapwell
