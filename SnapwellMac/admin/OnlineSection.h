#pragma once

#include "admin/OnlineSheet.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

class QPushButton;

namespace Snapwell {

class AppState;
class FieldRow;
class FormSection;
class NoticeLine;
class ValueRow;

// The General pane's "Online" section: the online gallery's upload status and, on this system, the
// booth key it signs in with; where Google Drive is set up, whether it is connected. "Open…" opens the
// online gallery sheet or the Google Drive sheet. The key lives in the secret store; the section only
// learns whether one is stored, replaces it or removes it, each on the store's own thread, and shows
// "Saved" only once the store took it. A new key lifts a pause and starts the waiting uploads.
class OnlineSection : public QObject {
    Q_OBJECT
public:
    // `openURL` opens the addresses of the sheets' links.
    OnlineSection(AppState& engine, QWidget* parent, std::function<void(const QUrl&)> openURL = {});

    FormSection* section() const { return m_section; }
    ValueRow* galleryRow() const { return m_gallery; }
    QPushButton* openGalleryButton() const { return m_openGallery; }
    // None where Google Drive is not set up.
    ValueRow* driveRow() const { return m_drive; }
    QPushButton* openDriveButton() const { return m_openDrive; }
    // The sheets, each built afresh when opened; null while closed.
    OnlineSheet* openGallerySheet();
    OnlineSheet* openDriveSheet();
    OnlineSheet* gallerySheet() const { return m_gallerySheet; }
    OnlineSheet* driveSheet() const { return m_driveSheet; }
    FieldRow* keyRow() const { return m_key; }
    QPushButton* saveKeyButton() const { return m_save; }
    QPushButton* removeKeyButton() const { return m_remove; }
    NoticeLine* keyNotice() const { return m_notice; }
    // Whether a booth key is stored; none until the secret store answered.
    std::optional<bool> hasKey() const { return m_hasKey; }

signals:
    // The store answered a save or a removal (tests wait for it).
    void keyWritten(bool ok);

private:
    void refreshStatus();
    void refreshKeyRows();
    void saveKey();
    void removeKey();
    void write(std::optional<QString> key);

    AppState& m_engine;
    std::function<void(const QUrl&)> m_openURL;
    FormSection* m_section;
    ValueRow* m_gallery;
    QPushButton* m_openGallery;
    ValueRow* m_drive = nullptr;
    QPushButton* m_openDrive = nullptr;
    QPointer<OnlineSheet> m_gallerySheet;
    QPointer<OnlineSheet> m_driveSheet;
    FieldRow* m_key = nullptr;
    QPushButton* m_save = nullptr;
    QPushButton* m_remove = nullptr;
    NoticeLine* m_notice = nullptr;
    std::optional<bool> m_hasKey;
    bool m_writing = false;
    bool m_setUp = false;
};

} // namespace Snapwell
