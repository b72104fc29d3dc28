#include "imaging/ImagingLog.h"

namespace Snapwell {

// Debug output stays off unless a logging rule turns it on.
Q_LOGGING_CATEGORY(lcImaging, "lumabo.imaging", QtInfoMsg)

} // namespace Snapwell
