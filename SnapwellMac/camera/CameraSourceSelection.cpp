/*
 * Picks and builds the camera source the booth runs with, and leaves starting it to the caller. A
 * requested demo camera comes first; after that the stored choice decides whether the Canon SDK is
 * asked at all. When the SDK answers yes, its source is wrapped with a callback that can build the
 * tethered source, so that one isn't built here. In the remaining cases the tethered source is
 * returned directly.
 */
#include "camera/CameraSourceSelection.h"

#include "EDSDKBridge/KXEDSDKBridge.h"
#include "camera/AVCameraSource.h"
#include "camera/DemoCameraSource.h"
#include "camera/EDSDKCameraSource.h"
#include "camera/FallbackCameraSource.h"
#include "camera/ImageCaptureBrowser.h"
#include "camera/TetheredCameraSource.h"

namespace Snapwell {

namespace {

// Every Canon body's identifier starts with this (Canon's USB vendor number).
const QString kCanonBodyPrefix = QStringLiteral("ptp:04a9");

std::shared_ptr<CameraSource> tetheredSource(const CameraPreferences& preferences) {
    auto browser = std::make_shared<ImageCaptureBrowser>();
    // The lambda keeps its own copy of the preferences and reads the setting at each call, not
    // once at construction.
    browser->setVendorLiveViewAllowed([preferences] { return preferences.vendorLiveView(); });
    auto video = std::make_shared<AVCameraSource>(CameraPreferences());
    return std::make_shared<TetheredCameraSource>(browser, video, preferences,
                                                  [] { return AVCameraSource::videoDevices(); });
}

} // namespace

bool choiceWantsCanonSDK(const CameraChoice& choice) {
    // Automatic qualifies outright. A chosen body qualifies by name or by identifier, so one whose
    // id starts with "ptp:04a9" passes even under a name that doesn't begin with "Canon".
    if (choice.is<CameraChoice::Automatic>()) {
        return true;
    }
    if (const auto* body = choice.as<CameraChoice::Tethered>()) {
        return body->name.toLower().startsWith(QStringLiteral("canon")) ||
               body->id.startsWith(kCanonBodyPrefix);
    }
    return false;
}

QString canonSDKLabel(const std::optional<QString>& cameraName) {
    return cameraName.value_or(QStringLiteral("Canon camera")) + QStringLiteral(" \u00b7 Canon SDK");
}

QCoro::Task<MacSource> macSource(CameraPreferences preferences,
                                 std::function<QCoro::Task<bool>()> isCanonSDKAvailable) {
    if (DemoCameraSource::isRequested()) {
        co_return MacSource{std::make_shared<DemoCameraSource>(), QStringLiteral("Demo camera")};
    }
    if (choiceWantsCanonSDK(preferences.choice())) {
        // Asked only after the choice allowed it, so a video choice or another brand's body never
        // touches the SDK.
        if (!isCanonSDKAvailable) {
            isCanonSDKAvailable = [] {
                return KXEDSDKBridge::isAvailable();
            };
        }
        // A named task: awaiting a temporary miscompiles with this compiler.
        auto availability = isCanonSDKAvailable();
        const bool available = co_await availability;
        if (available) {
            auto primary = std::make_shared<EDSDKCameraSource>(KXEDSDKBridge::create());
            auto wrapper = std::make_shared<FallbackCameraSource>(
                primary, canonSDKLabel, [preferences] { return tetheredSource(preferences); });
            co_return MacSource{wrapper, QStringLiteral("Canon SDK")};
        }
    }
    co_return MacSource{tetheredSource(preferences), QStringLiteral("Camera")};
}

} // namespace Snapwell
