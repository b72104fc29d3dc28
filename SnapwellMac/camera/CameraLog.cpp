#include "camera/CameraLog.h"

namespace Snapwell {

// Debug output stays off unless a logging rule turns it on.
Q_LOGGING_CATEGORY(lcCamera, "lumabo.camera", QtInfoMsg)

} // namespace Snapwell
