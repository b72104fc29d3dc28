#pragma once

#include "Omberly/BoothSettings.h"
#include "Omberly/BoothSettingsChange.h"
#include "camera/CameraChoice.h"
#include "camera/Tethered.h"
#include "camera/VideoDeviceInfo.h"
#include "delivery/PhotoPrinter.h"

#include <QCoroTask>
#include <QList>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace Platform {
class UserDefaults;
}

namespace Snapwell {

class AppState;
class CameraManager;

using Omberly::BoothSettings;
using Omberly::BoothSettingsChange;

// The booth-wide settings as a console on the device link reads and changes them. Holds nothing but
// its fields: every call reads the stores and the engine afresh. GUI thread only.
class RemoteSettings {
public:
    using Printers = std::function<QList<BoothSettings::Option>()>;
    using ApplyCamera = std::function<void(CameraManager&)>;
    using VideoDevices = std::function<QList<VideoDeviceInfo>()>;

    // The Keychain account of the e-mail service's API key.
    static const QString emailKeyAccount;

    // `defaults` is the booth's settings store (the standard one in the booth).
    RemoteSettings(AppState* engine, std::shared_ptr<Platform::UserDefaults> defaults, Printers printers,
                   ApplyCamera applyCamera, bool offersCamera);

    // Booth mode: the system's print queues, the camera routine of the admin window, cameras offered.
    static std::unique_ptr<RemoteSettings> forBooth(AppState& engine,
                                                    std::shared_ptr<Platform::UserDefaults> defaults);
    // The print queues as choices: empty ids dropped, an empty name replaced by the id, the default
    // queue marked with `defaultQueueMark`.
    static QList<BoothSettings::Option> printerOptions(const QList<PrintQueue>& queues);
    // " (default)", after the system's default queue's name.
    static const QString defaultQueueMark;
    // printerOptions of the system's queues now.
    static QList<BoothSettings::Option> systemPrinters();

    QPointer<AppState> state; // absent once the engine is gone
    Printers printers;
    ApplyCamera applyCamera;
    bool offersCamera = false;
    // The video devices present now, asked when the camera status lists none.
    VideoDevices videoDevices;

    // The settings now; asks neither the print system nor the secret store (the printer list and
    // whether a key is stored are what the engine last learnt).
    BoothSettings snapshot() const;
    // Nothing when the whole change was stored; otherwise one sentence for the operator. A refused
    // change writes nothing; a store that fails to take a write is reported too (the settings
    // written before it stay). The key is written on the secret store's thread; the object need not
    // outlive the task.
    QCoro::Task<std::optional<QString>> apply(BoothSettingsChange change);
    // The same checks and writes without what `apply` does afterwards (the mailer takes the stored
    // e-mail settings, the live event is reloaded), and without the API key: for the booth's own
    // settings screens, which take those steps themselves and write the key with `writeEmailKey` on
    // the secret store's thread. The idle wait, the Photos request and the camera routine still follow
    // their settings.
    std::optional<QString> store(const BoothSettingsChange& change);

    // The check and the write of the e-mail API key, shared by a console's change and the booth's own
    // e-mail settings. `key` is the key as typed; the check trims it. Any thread.
    static std::optional<QString> emailKeyRefusal(const QString& key);
    // Stores the trimmed key (none: removes the stored one); nothing when the store took it, else the
    // sentence for the operator. Waits for the secret store: run it through `SecretStore::later`.
    static std::optional<QString> writeEmailKey(const std::optional<QString>& key);

    std::optional<BoothSettings::CameraSettings> cameraSnapshot() const;
    // "auto", "tether:<id>" or "video:<id>" of a camera the booth sees now.
    std::optional<CameraChoice> cameraChoice(const QString& identifier) const;

    // The sentence refusing a countdown or copy count outside what a console may set (an event's own
    // settings keep to the same ranges); nothing when both are within or absent.
    static std::optional<QString> rangeRefusal(std::optional<qint64> countdown, std::optional<qint64> copies);
    // Longer than any queue name or address: refused as unknown without asking the print system.
    static constexpr qsizetype maxPrinterIDLength = 2048;
    static const QString unknownPrinter;

    // The host of a queue named by a URL with scheme and host; the text itself otherwise.
    static QString printerName(const QString& id);
    // Spaces and tabs off both ends; line breaks stay.
    static QString trimmedOfSpaces(const QString& text);

private:
    std::optional<QString> refusal(const BoothSettingsChange& change,
                                   std::optional<CameraChoice>& camera) const;
    std::optional<QString> write(const BoothSettingsChange& change,
                                 const std::optional<CameraChoice>& camera);
    QList<VideoDeviceInfo> knownVideoDevices() const;

    std::shared_ptr<Platform::UserDefaults> m_defaults;
};

// Display names of USB cameras with their connection state.
struct CameraSettingsLabels {
    CameraSettingsLabels() = delete;
    static QString label(const TetheredCameraInfo& camera);
};

} // namespace Snapwell
