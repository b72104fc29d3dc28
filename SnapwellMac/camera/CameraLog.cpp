#include "camera/CameraLog.h"

namespace Snapwell {

// Debug output stays off unless a logging rule turns it on.
Q_LOGGING_CATEGORY(lcCamera, "lumabo.camera", QtInfoMsg)

void logCamera(const QString& line) {
    qCInfo(lcCamera).noquote() << line;
}

QString usbHex4(quint16 value) {
    return QStringLiteral("%1").arg(value, 4, 16, QLatin1Char('0'));
}

} // namespace Snapwell
