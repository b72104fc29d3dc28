/*
 * Builds the settings section that shows the gallery and Drive states, opens their sheets, and
 * saves or removes the booth key. Whether the gallery is set up is read once in the constructor;
 * if not, the key row and its buttons are not made. A typed key goes through saveKey to write(),
 * which hands it to the secret store and updates the rows when the answer returns. Until then
 * m_writing keeps a second write from starting.
 */
#include "admin/OnlineSection.h"

#include "Platform/GuiThreadHop.h"
#include "admin/AdminForm.h"
#include "admin/AdminLook.h"
#include "admin/GoogleDriveSettingsView.h"
#include "admin/OnlineGallerySettingsView.h"
#include "admin/OnlineSheet.h"
#include "booth/engine/AppState.h"
#include "online/CloudClient.h"
#include "online/OnlineSharing.h"
#include "online/SyncQueue.h"
#include "storage/SecretStore.h"
#include "uikit/Theme.h"

#include <QHBoxLayout>
#include <QPushButton>

namespace Snapwell {

using namespace Qt::Literals::StringLiterals;

namespace {

// Booth keys are short tokens; anything longer is a paste gone wrong.
constexpr int kMaxKeyLength = 512;

const QString kFooter =
    u"The booth signs in to the online gallery with the booth key from the gallery's service. The key is "
    u"kept in this computer's keyring and never shown."_s;

} // namespace

OnlineSection::OnlineSection(AppState& engine, QWidget* parent, std::function<void(const QUrl&)> openURL)
    : QObject(parent), m_engine(engine), m_openURL(std::move(openURL)),
      m_section(new FormSection(u"Online"_s, kFooter, parent)) {
    FormCard* card = m_section->card();
    OnlineSharing& online = engine.online();
    // A readiness value is the reason the gallery can't be used, so set up means that there is
    // none. It is not read again later.
    m_setUp = !online.cloudReadiness().has_value();

    m_gallery = new ValueRow(u"Online gallery"_s, {}, card);
    m_gallery->setObjectName(u"onlineGalleryStatus"_s);
    m_openGallery = new QPushButton(u"Open\u2026"_s);
    m_openGallery->setObjectName(u"openOnlineGallery"_s);
    m_openGallery->setAccessibleName(u"Open the online gallery settings"_s);
    m_openGallery->setAutoDefault(false);
    m_gallery->addTrailing(m_openGallery);
    card->addRow(m_gallery);
    connect(m_openGallery, &QPushButton::clicked, this, &OnlineSection::openGallerySheet);
    // Without a usable configuration m_drive stays null, which refreshStatus tests.
    if (online.google().config().isUsable()) {
        m_drive = new ValueRow(u"Google Drive"_s, {}, card);
        m_drive->setObjectName(u"googleDriveStatus"_s);
        m_openDrive = new QPushButton(u"Open\u2026"_s);
        m_openDrive->setObjectName(u"openGoogleDrive"_s);
        m_openDrive->setAccessibleName(u"Open the Google Drive settings"_s);
        m_openDrive->setAutoDefault(false);
        m_drive->addTrailing(m_openDrive);
        card->addRow(m_drive);
        connect(m_openDrive, &QPushButton::clicked, this, &OnlineSection::openDriveSheet);
    }
    // Connected ahead of the early return below, so the Drive row follows changes even where the
    // gallery is not set up.
    connect(&online, &OnlineSharing::changed, this, &OnlineSection::refreshStatus);
    if (!m_setUp) {
        // Nothing to sign in to: the installation names no service.
        m_section->setFooter(QString());
        refreshStatus();
        return;
    }

    m_key = new FieldRow(u"Booth key"_s, true, card);
    m_key->field()->setObjectName(u"boothKey"_s);
    m_key->field()->setMaxLength(kMaxKeyLength);
    card->addRow(m_key);

    auto* buttons = new QWidget(card);
    auto* row = new QHBoxLayout(buttons);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    m_save = new QPushButton(u"Save key"_s, buttons);
    m_save->setObjectName(u"saveBoothKey"_s);
    m_save->setAutoDefault(false);
    m_remove = new QPushButton(u"Remove key"_s, buttons);
    m_remove->setObjectName(u"removeBoothKey"_s);
    m_remove->setAutoDefault(false);
    AdminLook::makeDestructive(m_remove);
    // Stays hidden until the store has answered that there is a key to remove.
    m_remove->hide();
    m_notice = new NoticeLine(buttons);
    m_notice->setObjectName(u"boothKeyNotice"_s);
    row->addWidget(m_save);
    row->addWidget(m_remove);
    row->addStretch(1);
    row->addWidget(m_notice, 0, Qt::AlignVCenter);
    card->addRow(buttons);

    connect(m_save, &QPushButton::clicked, this, &OnlineSection::saveKey);
    connect(m_remove, &QPushButton::clicked, this, &OnlineSection::removeKey);
    // Enter reaches saveKey even while the button is disabled, so saveKey repeats the button's
    // conditions.
    connect(m_key->field(), &QLineEdit::returnPressed, this, &OnlineSection::saveKey);
    connect(m_key->field(), &QLineEdit::textChanged, this, &OnlineSection::refreshKeyRows);

    // Whether a key is stored is learnt on the store's thread; the key itself never reaches the window.
    OnlineGallerySettingsView::askBoothKey(this, [this](bool stored) {
        m_hasKey = stored;
        refreshKeyRows();
        refreshStatus();
    });
    // Fills the rows while m_hasKey may still be unknown: the title is then the plain one and no
    // missing key is reported.
    refreshStatus();
    refreshKeyRows();
}

// At most one gallery sheet exists. The guarded pointer turns null when the sheet is destroyed,
// and the next call then builds a new one.
OnlineSheet* OnlineSection::openGallerySheet() {
    if (OnlineSheet* open = m_gallerySheet.data(); open != nullptr) {
        open->raise();
        return open;
    }
    auto* view = new OnlineGallerySettingsView(m_engine.online(), m_engine.events(), m_openURL);
    auto* sheet = new OnlineSheet(u"Online gallery"_s, view, QSize(620, 600), m_section->window());
    sheet->setObjectName(u"onlineGallerySettings"_s);
    m_gallerySheet = sheet;
    sheet->open();
    return sheet;
}

// A sheet that is already open is only raised: it keeps the event it was made for, even if another
// one has become live since.
OnlineSheet* OnlineSection::openDriveSheet() {
    if (OnlineSheet* open = m_driveSheet.data(); open != nullptr) {
        open->raise();
        return open;
    }
    // The live event when the sheet opens: its folder is the one shown.
    auto* view = new GoogleDriveSettingsView(m_engine.online(), m_engine.activeEvent().id, m_openURL);
    auto* sheet = new OnlineSheet(u"Google Drive"_s, view, QSize(520, 420), m_section->window());
    sheet->setObjectName(u"googleDriveSettings"_s);
    m_driveSheet = sheet;
    sheet->open();
    return sheet;
}

void OnlineSection::refreshStatus() {
    OnlineSharing& online = m_engine.online();
    // Done before the set-up check, because the Drive state does not depend on the gallery.
    if (m_drive != nullptr) {
        m_drive->setValue(online.google().isConnected() ? u"Connected"_s : u"Not connected"_s,
                          Theme::secondary);
    }
    if (!m_setUp) {
        m_gallery->setValue(u"Not set up in this installation"_s, Theme::secondary);
        m_section->card()->update();
        return;
    }
    const SyncQueue& queue = online.cloudQueue();
    // Uses the same rule and the same functions as the gallery sheet, so both places show the same
    // line in the same colour.
    const std::optional<QString> problem =
        m_hasKey == false ? std::optional<QString>(OnlineGallerySettingsView::noBoothKey) : std::nullopt;
    m_gallery->setValue(OnlineGallerySettingsView::status(queue, problem),
                        OnlineGallerySettingsView::statusNeedsAction(queue, problem) ? AdminLook::orange
                                                                                     : Theme::secondary);
    m_section->card()->update();
}

void OnlineSection::refreshKeyRows() {
    if (m_key == nullptr) {
        return;
    }
    // An answer still outstanding counts as no key here, so the Remove button does not flash up
    // and vanish.
    const bool stored = m_hasKey.value_or(false);
    m_key->setTitle(stored ? u"Booth key (saved \u2014 type to replace)"_s : u"Booth key"_s);
    m_remove->setVisible(stored);
    m_remove->setEnabled(!m_writing);
    // Blanks alone do not enable the button: "  " is empty once trimmed, as it is in saveKey.
    m_save->setEnabled(!m_writing && !m_key->field()->text().trimmed().isEmpty());
}

void OnlineSection::saveKey() {
    const QString typed = m_key->field()->text().trimmed();
    if (m_writing || typed.isEmpty()) {
        return;
    }
    write(typed);
}

void OnlineSection::removeKey() {
    if (!m_writing) {
        // No value stands for removal; write() tells the two cases apart by that.
        write(std::nullopt);
    }
}

// Saves the key, or removes the stored one when none is given. The callers have checked m_writing,
// so only one write is under way at a time.
void OnlineSection::write(std::optional<QString> key) {
    // The buttons are disabled while the store works: the field keeps the focus, not the next control.
    if (m_save->hasFocus() || m_remove->hasFocus()) {
        m_key->field()->setFocus();
    }
    // Set before refreshKeyRows, which reads it to disable both buttons.
    m_writing = true;
    m_notice->clear();
    refreshKeyRows();
    const bool storing = key.has_value();
    const QFuture<bool> writing = SecretStore::setLater(key, CloudClient::boothKeyAccount);
    // The key is captured by value because it is compared with the field after this function has
    // returned.
    Platform::whenFinished(writing, this, [this, key, storing](bool ok) {
        m_writing = false;
        // A failure leaves m_hasKey as it was, so a key stored earlier is still shown as saved.
        if (!ok) {
            m_notice->set(u"exclamationmark.triangle.fill"_s,
                          storing ? u"Couldn't save the booth key to the keyring."_s
                                  : u"Couldn't remove the booth key from the keyring."_s,
                          AdminLook::orange);
        } else {
            // Shown as saved only now that the store confirmed it.
            m_hasKey = storing;
            refreshStatus();
            // The field is cleared only if it still holds the key that was written. If "abc" is
            // being saved and the operator has typed on to "abcd", the new text stays.
            if (storing && m_key->field()->text().trimmed() == *key) {
                m_key->field()->clear();
            }
            m_notice->set(u"checkmark.circle.fill"_s, storing ? u"Saved"_s : u"Removed"_s, Theme::confirm);
            if (storing) {
                // The uploads that waited for a key go now.
                m_engine.online().cloudQueue().uploadNow();
            }
        }
        // Needed on both outcomes, since m_writing is off again and the buttons must follow.
        refreshKeyRows();
        m_section->card()->update();
        // Sent last, so a listener finds the rows already in their final state.
        emit keyWritten(ok);
    });
}

} // namespace Snapwell
