#include "delivery/DeliveryLog.h"

namespace Snapwell {

// Debug output stays off unless a logging rule turns it on.
Q_LOGGING_CATEGORY(lcDelivery, "lumabo.delivery", QtInfoMsg)

} // namespace Snapwell
