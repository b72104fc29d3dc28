/*
 * Builds the one-line text that describes a capture device, from its stored fields alone and
 * without querying the device.
 */
#include "camera/VideoDeviceInfo.h"

#include <QStringList>

namespace Snapwell {

QString VideoDeviceInfo::diagnosticLine() const {
    QString kindText;
    if (isExternal) {
        kindText = QStringLiteral("external");
    } else {
        // An empty lens or unspecified position adds no word: "Cam" with lens "wide" at the front
        // gives "Cam: built-in wide front".
        QStringList parts{QStringLiteral("built-in")};
        if (!lens.isEmpty()) {
            parts << lens;
        }
        if (position == Position::front) {
            parts << QStringLiteral("front");
        } else if (position == Position::back) {
            parts << QStringLiteral("back");
        }
        kindText = parts.join(QLatin1Char(' '));
    }
    QString line = name + QStringLiteral(": ") + kindText;
    if (!modelID.isEmpty()) {
        line += QStringLiteral(" (") + modelID + QLatin1Char(')');
    }
    return line;
}

} // namespace Snapwell
