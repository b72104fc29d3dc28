/*
 * Supplies the admin window's outward calls as the real booth makes them. AdminHooks::booth()
 * fills each member of the struct with a lambda, because calling an empty std::function throws.
 * Callers go through the members, so a replaced hook takes effect without any change on their
 * side.
 */
#include "admin/AdminHooks.h"

#include "EDSDKBridge/KXEDSDKBridge.h"
#include "Platform/UserDefaults.h"
#include "admin/OperatorFileDialog.h"
#include "camera/AVCameraSource.h"
#include "camera/ApplyCameraChoice.h"
#include "camera/CameraManager.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QPointer>

namespace Snapwell {

bool isOpenableLink(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    // A link without a scheme, a "file:" link, or one like "http:page" that has no host is
    // refused.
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
        // The Snapwell:: prefix is needed: inside this member function the bare name would find
        // the hook member, not the free function. The captured shared pointer keeps the settings
        // store alive as long as any copy of the hook exists.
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
        // A sheet of the window the operator is in (the report's sheet is modal), in the admin window's look
        // as the other choosers.
        QWidget* over = QApplication::activeModalWidget();
        if (over == nullptr) {
            over = QApplication::activeWindow();
        }
        return OperatorFileDialog::chooseSavePath(over, QStringLiteral("Export contacts"),
                                                  QDir::home().filePath(suggestedName),
                                                  QStringLiteral("CSV (*.csv)"));
    };
    return hooks;
}

} // namespace Snapwell
