#pragma once

#include <QLoggingCategory>

namespace Snapwell {

// Log lines such as "Camera: …"; a rule such as "lumabo.camera.debug=true" turns on their debug output alone.
Q_DECLARE_LOGGING_CATEGORY(lcCamera)

} // namespace Snapwell
