#pragma once

#include <QLoggingCategory>

namespace Snapwell {

// The camera protocol's own lines; "lumabo.camera.ptp.debug=true" turns on their debug output alone.
Q_DECLARE_LOGGING_CATEGORY(lcPTP)

} // namespace Snapwell
