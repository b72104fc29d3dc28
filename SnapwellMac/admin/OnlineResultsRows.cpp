/*
 * Puts the booth-wide upload switches on a settings card and writes each click straight to the
 * stored defaults. Whether or not the write succeeded, the active event is then reloaded and the
 * rows are refreshed. The Drive switch and its note are made only when the Google configuration is
 * usable; otherwise their pointers stay null and refresh() returns early.
 */
#include "admin/OnlineResultsRows.h"

#include "Platform/UserDefaults.h"
#include "admin/AdminForm.h"
#include "admin/AdminLook.h"
#include "booth/engine/AppState.h"
#include "online/OnlineSharing.h"
#include "storage/AppSettings.h"

#include <QLabel>

namespace Snapwell {

using namespace Qt::Literals::StringLiterals;

OnlineResultsRows::OnlineResultsRows(AppState& engine, FormCard* card)
    : QObject(card), m_engine(engine), m_card(card) {
    const Platform::UserDefaults& defaults = engine.defaults();
    OnlineSharing& online = engine.online();

    m_cloud = new ToggleSwitch(u"Online gallery (QR works on mobile data)"_s, card);
    m_cloud->setObjectName(u"cloudUploadSwitch"_s);
    m_cloud->setChecked(defaults.boolean(AppSettings::Keys::cloudUpload));
    card->addRow(m_cloud);
    connect(m_cloud, &ToggleSwitch::clicked, this,
            [this](bool on) { store(AppSettings::Keys::cloudUpload, on, m_cloud); });

    if (online.google().config().isUsable()) {
        m_drive = new ToggleSwitch(u"Copy to Google Drive"_s, card);
        m_drive->setObjectName(u"driveUploadSwitch"_s);
        m_drive->setChecked(defaults.boolean(AppSettings::Keys::driveUpload));
        card->addRow(m_drive);
        m_note = makeText(u"Connect Google Drive first (Google Drive in settings)."_s, card,
                          AdminLook::Sizes::caption);
        m_note->setObjectName(u"driveUploadNote"_s);
        card->addRow(m_note);
        connect(m_drive, &ToggleSwitch::clicked, this,
                [this](bool on) { store(AppSettings::Keys::driveUpload, on, m_drive); });
        connect(&online, &OnlineSharing::changed, this, &OnlineResultsRows::refresh);
    }
    m_problem = new NoticeLine(card);
    m_problem->setObjectName(u"onlineResultsProblem"_s);
    card->addRow(m_problem);
    refresh();
}

// The control has to be the switch that belongs to the key, since a failed write copies the key's
// stored value back into it.
void OnlineResultsRows::store(const QString& key, bool on, ToggleSwitch* control) {
    if (!m_engine.defaults().set(key, on)) {
        // What could not be stored does not stay shown.
        control->setChecked(m_engine.defaults().boolean(key));
        m_problem->set(u"exclamationmark.triangle.fill"_s, u"Couldn't save the setting."_s,
                       AdminLook::orange);
    } else {
        m_problem->clear();
    }
    m_engine.reloadActiveEvent();
    refresh();
}

void OnlineResultsRows::refresh() {
    if (m_drive == nullptr) {
        return;
    }
    // Not connected and off gives a disabled switch. One turned off while Drive is away is
    // therefore locked by the refresh that ends store(), until a connection is back.
    const bool connected = m_engine.online().google().isConnected();
    // A switch left on while Drive is away can still be turned off.
    m_drive->setEnabled(connected || m_drive->isChecked());
    m_note->setVisible(!connected);
    m_card->update();
}

} // namespace Snapwell
