#pragma once

#include <QLoggingCategory>

namespace Snapwell {

// Log lines such as "Mailer: …"; a rule such as "lumabo.delivery.debug=true" turns on their debug output
// alone.
Q_DECLARE_LOGGING_CATEGORY(lcDelivery)

} // namespace Snapwell
