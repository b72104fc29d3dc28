#pragma once

#include <QLoggingCategory>

// Log lines such as "EDSDK: …"; a rule such as "lumabo.edsdk.debug=true" turns on their debug output alone.
Q_DECLARE_LOGGING_CATEGORY(lcEdsdk)
