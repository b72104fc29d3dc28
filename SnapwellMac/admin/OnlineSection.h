#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <optional>

class QPushButton;

namespace Snapwell {

class AppState;
class FieldRow;
class FormSection;
class NoticeLine;
class SyncQueue;
class ValueRow;

// The General pane's "Online" section: the online gallery's upload status and, on this system, the
// booth key it signs in with. The key lives in the secret store; the section only learns whether one
// is stored, replaces it or removes it, each on the store's own thread, and shows "Saved" only once
// the store took it. A new key lifts a pause and starts the waiting uploads.
class OnlineSection : public QObject {
    Q_OBJECT
public:
    // "Up to date" for an empty queue that is not paused, else the queue's own status.
    static QString status(const SyncQueue& queue);

    OnlineSection(AppState& engine, QWidget* parent);

    FormSection* section() const { return m_section; }
    ValueRow* galleryRow() const { return m_gallery; }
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
    FormSection* m_section;
    ValueRow* m_gallery;
    FieldRow* m_key = nullptr;
    QPushButton* m_save = nullptr;
    QPushButton* m_remove = nullptr;
    NoticeLine* m_notice = nullptr;
    std::optional<bool> m_hasKey;
    bool m_writing = false;
    bool m_setUp = false;
};

} // namespace Snapwell
