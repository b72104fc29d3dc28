#include "admin/AdminHooks.h"

#include "EDSDKBridge/KXEDSDKBridge.h"
#include "Platform/UserDefaults.h"
#include "camera/AVCameraSource.h"
#include "camera/ApplyCameraChoice.h"
#include "camera/CameraManager.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QPointer>

namespace Snapwell {

bool isOpenableLink(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == u"http" || scheme == u"https") && !url.host().isEmpty();
}

AdminHooks AdminHooks::booth(std::shared_ptr<Platform::UserDefaults> defaults) {
    AdminHooks hooks;
    hooks.runsAsCompanion = [] {
        return std::optional<bool>();
    };
    hooks.proposeCompanion = [] {
    };
    hooks.startLink = [] {
    };
    hooks.stopLink = [] {
    };
    hooks.videoDevices = [] {
        return AVCameraSource::videoDevices();
    };
    // The same routine as for a choice made from a console.
    hooks.applyCameraChoice = [defaults](CameraManager& camera) {
        Snapwell::applyCameraChoice(QPointer<CameraManager>(&camera), CameraPreferences(defaults));
    };
    hooks.canonSDKStatus = [] {
        return KXEDSDKBridge::sdkStatus();
    };
    hooks.openURL = [](const QUrl& url) {
        if (isOpenableLink(url)) {
            QDesktopServices::openUrl(url);
        }
    };
    hooks.chooseExportPath = [](const QString& suggestedName) -> std::optional<QString> {
        const QString path =
            QFileDialog::getSaveFileName(nullptr, QStringLiteral("Export contacts"),
                                         QDir::home().filePath(suggestedName), QStringLiteral("CSV (*.csv)"));
        if (path.isEmpty()) {
            return std::nullopt;
        }
        return path;
    };
    return hooks;
}

} // namespace Snapwell
