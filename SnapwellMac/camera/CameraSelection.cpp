/*
 * Decides, from the operator's choice and the current device lists, which bodies to connect, which
 * one takes stills, which video device shows the preview and whether a video device takes the
 * stills instead. The functions keep no state between calls, and list order settles ties. The
 * optional body that stillsBody returns has the form videoTakesStills expects, while previewDevice
 * needs an actual body.
 */
#include "camera/CameraSelection.h"

namespace Snapwell::CameraSelection {

namespace {
// Video devices whose name carries the vendor number, as the device layer reports USB video devices.
const QString kVendorIDMarker = QStringLiteral("VendorID_");
// Vendor tools ("EOS Webcam Utility" and the like) are virtual devices, not the body's HDMI feed.
const QString kUtilityWord = QStringLiteral("utility");
// A first word of the body's name shorter than this is a model code, not a brand.
constexpr qsizetype kMinBrandWordLength = 4;

// Entries are lower case because previewDevice searches lowercased text. An unknown vendor leaves
// just the word taken from the body's name.
QStringList vendorWords(qint64 vendorID) {
    switch (vendorID) {
    case 0x04A9:
        return {QStringLiteral("canon"), QStringLiteral("eos")};
    case 0x04B0:
        return {QStringLiteral("nikon")};
    case 0x04CB:
        return {QStringLiteral("fujifilm")};
    case 0x04DA:
        return {QStringLiteral("panasonic"), QStringLiteral("lumix")};
    case 0x054C:
        return {QStringLiteral("sony")};
    case 0x07B4:
        return {QStringLiteral("olympus"), QStringLiteral("om system")};
    default:
        return {};
    }
}

// The decimal vendor number right after "VendorID_", when there is one.
std::optional<qint64> modelVendorID(const QString& modelID) {
    const qsizetype at = modelID.indexOf(kVendorIDMarker);
    if (at < 0) {
        return std::nullopt;
    }
    // The digits are decimal, unlike the hex table above: "VendorID_1193 ProductID_5" stops at the
    // space and gives 1193, which is 0x04A9. No digits, or too many for 64 bits, leave ok false
    // and give no number.
    qsizetype end = at + kVendorIDMarker.size();
    const qsizetype start = end;
    while (end < modelID.size() && modelID.at(end) >= QLatin1Char('0') &&
           modelID.at(end) <= QLatin1Char('9')) {
        ++end;
    }
    bool ok = false;
    const qint64 number = QStringView(modelID).mid(start, end - start).toLongLong(&ok);
    return ok ? std::optional<qint64>(number) : std::nullopt;
}

bool isReadyBody(const TetheredCameraInfo& body) {
    return body.state.is<TetheredDeviceState::Ready>();
}

} // namespace

// A tethered choice yields its id only while that body is listed; a video choice yields an empty
// set.
QSet<QString> bodiesToConnect(const CameraChoice& choice, const QList<TetheredCameraInfo>& bodies) {
    QSet<QString> ids;
    if (choice.is<CameraChoice::Automatic>()) {
        for (const TetheredCameraInfo& body : bodies) {
            ids.insert(body.id);
        }
    } else if (const auto* tethered = choice.as<CameraChoice::Tethered>()) {
        for (const TetheredCameraInfo& body : bodies) {
            if (body.id == tethered->id) {
                ids.insert(body.id);
                break;
            }
        }
    }
    return ids;
}

std::optional<TetheredCameraInfo> stillsBody(const CameraChoice& choice,
                                             const QList<TetheredCameraInfo>& bodies) {
    if (choice.is<CameraChoice::Video>()) {
        return std::nullopt;
    }
    const auto* tethered = choice.as<CameraChoice::Tethered>();
    for (const TetheredCameraInfo& body : bodies) {
        // Automatic takes the first ready body. A tethered choice waits for its own body and never
        // falls back to another.
        if (isReadyBody(body) && (!tethered || body.id == tethered->id)) {
            return body;
        }
    }
    return std::nullopt;
}

QStringList brandWords(qint64 vendorID, const QString& name) {
    QStringList words = vendorWords(vendorID);
    const QStringList nameWords = name.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    // "Canon EOS R5" adds "canon", while "Z 6" adds nothing because "Z" is too short.
    if (!nameWords.isEmpty() && nameWords.first().size() >= kMinBrandWordLength) {
        words << nameWords.first().toLower();
    }
    return words;
}

std::optional<VideoDeviceInfo> previewDevice(const std::optional<QString>& previewID,
                                             const TetheredCameraInfo& body,
                                             const QList<VideoDeviceInfo>& devices) {
    // A stored id that is not connected falls through to the automatic search.
    if (previewID) {
        for (const VideoDeviceInfo& device : devices) {
            if (device.id == *previewID) {
                return device;
            }
        }
    }
    const QStringList words = brandWords(body.vendorID, body.name);
    if (devices.isEmpty()) {
        return std::nullopt;
    }
    // Both tests run on each device in turn, so an earlier name match beats a later vendor-number
    // match. The number is tested before the utility word, so a matching number wins even on a
    // device named as a utility.
    for (const VideoDeviceInfo& device : devices) {
        if (modelVendorID(device.modelID) == body.vendorID) {
            return device;
        }
        const QString text = (device.name + QLatin1Char(' ') + device.manufacturer).toLower();
        if (text.contains(kUtilityWord)) {
            continue;
        }
        for (const QString& word : words) {
            if (text.contains(word)) {
                return device;
            }
        }
    }
    for (const VideoDeviceInfo& device : devices) {
        if (device.isExternal) {
            return device;
        }
    }
    // The empty-list return above guarantees that a first element exists.
    return devices.first();
}

// With a tethered choice and no body this is still false, so a webcam does not stand in for the
// chosen camera.
bool videoTakesStills(const CameraChoice& choice, const std::optional<TetheredCameraInfo>& body) {
    if (body) {
        return false;
    }
    return !choice.is<CameraChoice::Tethered>();
}

} // namespace Snapwell::CameraSelection
