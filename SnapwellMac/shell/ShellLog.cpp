#include "shell/ShellLog.h"

namespace Snapwell {

// Debug output stays off unless a logging rule turns it on.
Q_LOGGING_CATEGORY(lcShell, "lumabo.shell", QtInfoMsg)

} // namespace Snapwell
