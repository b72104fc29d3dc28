#include "booth/views/ViewsLog.h"

namespace Snapwell {

// Debug output stays off unless a logging rule turns it on.
Q_LOGGING_CATEGORY(lcViews, "lumabo.views", QtInfoMsg)

} // namespace Snapwell
