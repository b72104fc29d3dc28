#pragma once

#include <QLoggingCategory>
#include <QString>

namespace Snapwell {

// Log lines such as "Camera: …"; a rule such as "lumabo.camera.debug=true" turns on their debug output alone.
Q_DECLARE_LOGGING_CATEGORY(lcCamera)

// One line of the camera log, as it stands.
void logCamera(const QString& line);

// A USB vendor or product number as the four hex digits it is known by.
QString usbHex4(quint16 value);

} // namespace Snapwell
