#include "link/LinkLog.h"

namespace Snapwell {

// Debug output stays off unless a logging rule turns it on.
Q_LOGGING_CATEGORY(lcLink, "lumabo.link", QtInfoMsg)

void linkLog(const QString& line) {
    qCInfo(lcLink).noquote() << line;
}

} // namespace Snapwell
