#pragma once

#include "camera/CameraChoice.h"
#include "camera/CameraSource.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class QComboBox;
class QLabel;
class QPushButton;

namespace Platform {
class UserDefaults;
}

namespace Snapwell {

class CameraManager;
class CameraPreviewBox;
class DisclosureGroup;
class FormSection;
class PickerRow;
class RemoteSettings;
class NoticeLine;
class ToggleSwitch;
class ValueRow;

// The General pane's "Camera" section: a live preview, the choice of camera (automatic, a USB body or
// a video device), what takes the photos, the preview device while a body takes them, the picture
// upside down, the tethering switches, the camera layer's note and "What Lumabo sees". Choices and the
// card switch go through the settings host the consoles use (one check, one sentence); the rest is
// written to the camera preferences at once. Follows the camera manager's published status.
class CameraSettingsSection : public QObject {
    Q_OBJECT
public:
    struct Option {
        QString label;
        QString tag;
        friend bool operator==(const Option&, const Option&) = default;
    };

    // The "Camera" picker's options: Automatic, the bodies, the video devices, and the stored camera
    // as "<name> (not connected)" when it is none of them.
    static QList<Option> cameraOptions(const CameraStatus& status, const QList<VideoDeviceInfo>& videoDevices,
                                       const CameraChoice& stored);
    static QString tag(const CameraChoice& choice);
    // The active source takes its photos with a USB body over the generic path.
    static bool tetheredActive(const CameraStatus& status);
    // A Nikon body (USB vendor 0x04B0) is listed.
    static bool hasNikon(const CameraStatus& status);
    static QString takingPhotos(const CameraStatus& status, const std::optional<QString>& deviceName);
    // The status's video devices, or else the ones connected now.
    static QList<VideoDeviceInfo> videoDevices(const CameraStatus& status,
                                               const QList<VideoDeviceInfo>& connected);

    using ExtraDiagnostics = std::function<QCoro::Task<QStringList>()>;
    using VideoDeviceLister = std::function<QList<VideoDeviceInfo>()>;

    // `settings` stores the choice and the card switch; `listVideoDevices` runs on a worker.
    CameraSettingsSection(CameraManager& camera, RemoteSettings& settings,
                          std::shared_ptr<Platform::UserDefaults> defaults, ExtraDiagnostics extraDiagnostics,
                          VideoDeviceLister listVideoDevices, QWidget* parent);

    FormSection* section() const { return m_section; }
    // The choices the operator makes (the picker's tags).
    void choose(const QString& tag);
    void refreshDiagnostics();

    QComboBox* cameraPicker() const;
    QComboBox* previewPicker() const;
    ToggleSwitch* upsideDownSwitch() const { return m_upsideDown; }
    ToggleSwitch* deleteAfterSwitch() const { return m_deleteAfter; }
    ToggleSwitch* liveViewSwitch() const { return m_liveView; }
    DisclosureGroup* diagnosticsGroup() const { return m_diagnostics; }
    QString diagnosticsText() const;
    NoticeLine* problem() const { return m_problem; }
    QString storedTag() const;
    // The video devices known now (the status's, else the last listing).
    QList<VideoDeviceInfo> knownVideoDevices() const;

signals:
    // The video devices were listed (tests wait for it).
    void videoDevicesListed();

private:
    void statusChanged();
    void rebuildCameraPicker();
    void rebuildPreviewPicker();
    void listVideoDevices();
    void reselect();
    void previewChosen(const QString& id);
    QCoro::Task<> loadExtraLines();

    QPointer<CameraManager> m_camera;
    RemoteSettings& m_settings;
    std::shared_ptr<Platform::UserDefaults> m_defaults;
    ExtraDiagnostics m_extraDiagnostics;
    VideoDeviceLister m_lister;
    QList<VideoDeviceInfo> m_connected;
    bool m_listing = false;
    QStringList m_extraLines;

    FormSection* m_section;
    CameraPreviewBox* m_preview;
    PickerRow* m_cameraRow;
    ValueRow* m_taking;
    PickerRow* m_previewRow;
    ValueRow* m_previewValue;
    ToggleSwitch* m_upsideDown;
    NoticeLine* m_note;
    ToggleSwitch* m_deleteAfter;
    ToggleSwitch* m_liveView;
    DisclosureGroup* m_diagnostics;
    QLabel* m_diagnosticLines;
    QPushButton* m_checkAgain;
    NoticeLine* m_problem;
};

} // namespace Snapwell
