#pragma once

#include <QLoggingCategory>
#include <QString>

namespace Snapwell {

// The log lines of the link server; a rule such as "lumabo.link.debug=true" turns on their debug output
// alone.
Q_DECLARE_LOGGING_CATEGORY(lcLink)

// An info line of the link, written as it stands.
void linkLog(const QString& line);

} // namespace Snapwell
