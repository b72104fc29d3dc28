/*
 * Builds video devices by hand and compares the one-line description each gives with the exact
 * text expected.
 */
#include "camera/CameraSource.h"

#include <gtest/gtest.h>

using Snapwell::VideoDeviceInfo;

TEST(VideoDeviceInfo, DiagnosticLineNamesTheKindOfDevice) {
    struct Case {
        VideoDeviceInfo device;
        const char* line;
    };
    // Empty parts leave no gap: "wide", front and "UVC" give "built-in wide front (UVC)", while a
    // device without lens, position or model is just "external".
    const Case cases[] = {
        {{QStringLiteral("id"), QStringLiteral("Cam Link 4K"), QString(), QStringLiteral("Elgato"), true,
          VideoDeviceInfo::Position::unspecified, QString()},
         "Cam Link 4K: external"},
        {{QStringLiteral("id"), QStringLiteral("FaceTime"), QStringLiteral("UVC"), QString(), false,
          VideoDeviceInfo::Position::front, QStringLiteral("wide")},
         "FaceTime: built-in wide front (UVC)"},
        {{QStringLiteral("id"), QStringLiteral("Webcam"), QStringLiteral("VendorID_1133"), QString(), false,
          VideoDeviceInfo::Position::unspecified, QString()},
         "Webcam: built-in (VendorID_1133)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.device.diagnosticLine(), QString::fromUtf8(c.line));
    }
}
