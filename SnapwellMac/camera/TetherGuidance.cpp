/*
 * Picks a fixed setup sentence for a camera, first by its USB vendor id and, if that is not one of
 * the four listed, by its model name. If neither matches, the caller gets nothing.
 */
#include "camera/TetherGuidance.h"

namespace Snapwell::TetherGuidance {

namespace {

// USB vendor ids of the brands we have hints for.
constexpr qint64 kCanon = 0x04A9;
constexpr qint64 kNikon = 0x04B0;
constexpr qint64 kFujifilm = 0x04CB;
constexpr qint64 kSony = 0x054C;

QString canonHint() {
    return QStringLiteral(
        "Canon: close EOS Utility, turn off the camera's Wi-Fi, and keep the mode dial on a "
        "photo mode.");
}

QString nikonHint() {
    return QStringLiteral("Nikon: set USB to MTP/PTP and close Nikon Webcam Utility / NX Tether.");
}

QString fujifilmHint() {
    return QStringLiteral("Fujifilm: set Connection Mode to “USB Tether Shooting Auto” (not X RAW STUDIO).");
}

QString sonyHint() {
    return QStringLiteral(
        "Sony: set USB Connection to “PC Remote” and USB connection mode to “Remote Shooting”.");
}

} // namespace

std::optional<QString> brandHint(qint64 vendorID, const QString& name) {
    // A listed id returns at once, so the name can't override it.
    switch (vendorID) {
    case kCanon:
        return canonHint();
    case kNikon:
        return nikonHint();
    case kFujifilm:
        return fujifilmHint();
    case kSony:
        return sonyHint();
    default:
        break;
    }
    // Compared in lower case, so "ILCE-7M4" gets the Sony hint and "X-T5" the Fujifilm one. Short
    // model prefixes count only at the start, as "x-" could also turn up inside another maker's
    // name.
    const QString lower = name.toLower();
    if (lower.contains(QLatin1String("sony")) || lower.startsWith(QLatin1String("ilce"))) {
        return sonyHint();
    }
    if (lower.contains(QLatin1String("fuji")) || lower.startsWith(QLatin1String("x-")) ||
        lower.startsWith(QLatin1String("gfx"))) {
        return fujifilmHint();
    }
    if (lower.contains(QLatin1String("nikon"))) {
        return nikonHint();
    }
    // Canon model names carry no brand word we could rely on; only the vendor id tells.
    return std::nullopt;
}

} // namespace Snapwell::TetherGuidance
