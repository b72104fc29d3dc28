#pragma once

#include <QString>

namespace Snapwell {

// One video capture device (webcam, capture card).
struct VideoDeviceInfo {
    enum class Position { front, back, unspecified };

    QString id;      // stable unique identifier
    QString name;    // the device's name
    QString modelID; // for USB video devices holds "VendorID_" and the vendor number in decimal
    QString manufacturer;
    bool isExternal = false;
    Position position = Position::unspecified;
    QString lens; // "wide" for a built-in wide-angle camera, else empty

    // "<name>: <kind>[ (<modelID>)]" for the camera settings' diagnostics.
    QString diagnosticLine() const;

    friend bool operator==(const VideoDeviceInfo&, const VideoDeviceInfo&) = default;
};

} // namespace Snapwell
