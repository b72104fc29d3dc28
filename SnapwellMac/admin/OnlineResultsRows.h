#pragma once

#include <QObject>

class QLabel;

namespace Snapwell {

class AppState;
class FormCard;
class NoticeLine;
class ToggleSwitch;

// The booth-wide online switches among the guest results rows: every session to the online gallery,
// and a copy to Google Drive where Drive is set up. Each is written at once and the live event is
// resolved again; each event may override them.
class OnlineResultsRows : public QObject {
    Q_OBJECT
public:
    // Adds the rows to `card`.
    OnlineResultsRows(AppState& engine, FormCard* card);

    ToggleSwitch* gallerySwitch() const { return m_cloud; }
    // None where Google Drive is not set up.
    ToggleSwitch* driveSwitch() const { return m_drive; }
    QLabel* driveNote() const { return m_note; }
    NoticeLine* problem() const { return m_problem; }

private:
    void store(const QString& key, bool on, ToggleSwitch* control);
    void refresh();

    AppState& m_engine;
    FormCard* m_card;
    ToggleSwitch* m_cloud;
    ToggleSwitch* m_drive = nullptr;
    QLabel* m_note = nullptr;
    NoticeLine* m_problem;
};

} // namespace Snapwell
