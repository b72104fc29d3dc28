#pragma once

#include "Platform/UserDefaults.h"
#include "camera/CameraChoice.h"

#include <QLatin1String>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>

namespace Snapwell {

// Tells the camera layer that "cameraUpsideDown" changed, so it turns its pictures at once. One per
// process, reached through `CameraPreferences::notifier()`; whoever writes the setting posts it.
class CameraPreferencesNotifier : public QObject {
    Q_OBJECT
signals:
    void orientationChanged();

private:
    friend class CameraPreferences;
    CameraPreferencesNotifier() = default;
};

// The operator's camera settings in a user-defaults store (the standard one in the booth).
class CameraPreferences {
public:
    struct Keys {
        static inline const QString cameraChoice = QStringLiteral("cameraChoice");
        static inline const QString cameraChoiceName = QStringLiteral("cameraChoiceName");
        static inline const QString cameraPreviewID = QStringLiteral("cameraPreviewID");
        static inline const QString cameraUpsideDown = QStringLiteral("cameraUpsideDown");
        static inline const QString tetherVendorLiveView = QStringLiteral("tetherVendorLiveView");
        static inline const QString tetherDeleteAfterDownload = QStringLiteral("tetherDeleteAfterDownload");
    };

    // The notification's name, for logs and for anyone relaying it.
    static constexpr QLatin1String orientationChangedName{"CameraPreferences.orientationChanged"};
    // The process-wide notifier; connect to its `orientationChanged` signal.
    static CameraPreferencesNotifier* notifier();
    // Emits `orientationChanged` (call it after writing "cameraUpsideDown").
    static void postOrientationChanged();

    explicit CameraPreferences(
        std::shared_ptr<Platform::UserDefaults> defaults = Platform::UserDefaults::standard());

    const std::shared_ptr<Platform::UserDefaults>& defaults() const { return m_defaults; }

    // "cameraChoice" with "cameraChoiceName"; anything unrecognised reads as automatic.
    CameraChoice choice() const;
    // Automatic stores "auto" and removes the name. Returns whether the store was written.
    bool setChoice(const CameraChoice& choice);

    // "cameraPreviewID"; nothing means the automatic preview device (the key is then removed).
    std::optional<QString> previewID() const;
    bool setPreviewID(const std::optional<QString>& id);

    bool upsideDown() const;
    bool setUpsideDown(bool value);
    bool vendorLiveView() const;
    bool setVendorLiveView(bool value);
    bool deleteAfterDownload() const;
    bool setDeleteAfterDownload(bool value);

private:
    std::shared_ptr<Platform::UserDefaults> m_defaults;
};

} // namespace Snapwell
