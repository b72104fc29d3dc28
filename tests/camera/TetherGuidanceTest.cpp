/*
 * Pins the exact setup hint brandHint() returns for a camera, looked up by USB vendor id and,
 * failing that, by its name. No match gives no hint.
 */
#include "camera/TetherGuidance.h"

#include <gtest/gtest.h>

using namespace Snapwell;

namespace {

const QString kCanon = QStringLiteral(
    "Canon: close EOS Utility, turn off the camera's Wi-Fi, and keep the mode dial on a photo mode.");
const QString kNikon =
    QStringLiteral("Nikon: set USB to MTP/PTP and close Nikon Webcam Utility / NX Tether.");
const QString kFujifilm =
    QStringLiteral("Fujifilm: set Connection Mode to “USB Tether Shooting Auto” (not X RAW STUDIO).");
const QString kSony =
    QStringLiteral("Sony: set USB Connection to “PC Remote” and USB connection mode to “Remote Shooting”.");

} // namespace

TEST(TetherGuidance, HintByVendorThenByName) {
    struct Case {
        qint64 vendorID;
        const char* name;
        std::optional<QString> hint;
    };
    // An id of 0 leaves only the name to go by. Name matching ignores case and knows Sony,
    // Fujifilm and Nikon patterns; Canon is recognised by id 0x04A9 alone, so "Canon EOS 5D Mark
    // IV" without an id yields nothing. A known id also works with an empty or meaningless name.
    const Case cases[] = {
        {0x04A9, "Canon EOS R6", kCanon},
        {0x04A9, "sony a7", kCanon}, // the vendor id wins
        {0x04B0, "Z 6", kNikon},
        {0x04CB, "", kFujifilm},
        {0x054C, "Camera", kSony},
        {0, "ILCE-7M4", kSony},
        {0, "ilce-6400", kSony},
        {0, "My Sony body", kSony},
        {0, "GFX100S", kFujifilm},
        {0, "gfx 50r", kFujifilm},
        {0, "X-T4", kFujifilm},
        {0, "FUJIFILM X100V", kFujifilm},
        {0, "NIKON Z 8", kNikon},
        {0, "Canon EOS 5D Mark IV", std::nullopt},
        {0, "EOS R5", std::nullopt},
        {0x1234, "Camera", std::nullopt},
        {0, "", std::nullopt},
        {0, "Ax-1", std::nullopt}, // "x-" only counts at the start
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TetherGuidance::brandHint(c.vendorID, QString::fromUtf8(c.name)), c.hint)
            << c.vendorID << " " << c.name;
    }
}
