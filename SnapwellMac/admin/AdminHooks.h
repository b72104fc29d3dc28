#pragma once

#include "camera/VideoDeviceInfo.h"

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

namespace Platform {
class UserDefaults;
}

namespace Snapwell {

class CameraManager;

// What the admin window asks of the world beyond the engine and the link server. `booth()` gives the
// real ones; tests replace single hooks. The hooks marked "any thread" run on workers.
struct AdminHooks {
    // Whether the running shell is in companion mode; none when there is no shell.
    std::function<std::optional<bool>()> runsAsCompanion;
    // Asks the shell to restart in companion mode (it confirms with the operator first).
    std::function<void()> proposeCompanion;
    // Starts the device link as the booth does at start (port and advertising of this run), and stops
    // it, dropping every peer.
    std::function<void()> startLink;
    std::function<void()> stopLink;
    // The video devices connected now; any thread.
    std::function<QList<VideoDeviceInfo>()> videoDevices;
    // Makes the camera follow the stored camera choice.
    std::function<void(CameraManager&)> applyCameraChoice;
    // The Canon SDK's one-line status for the camera diagnostics.
    std::function<QCoro::Task<QString>()> canonSDKStatus;
    // Opens an http or https address in the browser.
    std::function<void(const QUrl&)> openURL;
    // Asks where to save an exported file; none when the operator cancels.
    std::function<std::optional<QString>(const QString& suggestedName)> chooseExportPath;

    // The booth's own, over its settings store.
    static AdminHooks booth(std::shared_ptr<Platform::UserDefaults> defaults);
};

// Whether a link may be opened from the admin window: absolute http or https with a host only.
bool isOpenableLink(const QUrl& url);

} // namespace Snapwell
