#include "camera/ptp/PTPLog.h"

namespace Snapwell {

// Debug output stays off unless a logging rule turns it on.
Q_LOGGING_CATEGORY(lcPTP, "lumabo.camera.ptp", QtInfoMsg)

} // namespace Snapwell
