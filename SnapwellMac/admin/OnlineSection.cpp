#include "admin/OnlineSection.h"

#include "admin/AdminForm.h"
#include "admin/AdminLook.h"
#include "booth/engine/AppState.h"
#include "guest/Theme.h"
#include "online/CloudClient.h"
#include "online/OnlineSharing.h"
#include "online/SyncQueue.h"
#include "storage/SecretStore.h"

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

QString OnlineSection::status(const SyncQueue& queue) {
    if (queue.jobs().isEmpty() && !queue.paused()) {
        return u"Up to date"_s;
    }
    return queue.status().summary();
}

OnlineSection::OnlineSection(AppState& engine, QWidget* parent)
    : QObject(parent), m_engine(engine), m_section(new FormSection(u"Online"_s, kFooter, parent)) {
    FormCard* card = m_section->card();
    OnlineSharing& online = engine.online();
    m_setUp = !online.cloudReadiness().has_value();

    m_gallery = new ValueRow(u"Online gallery"_s, {}, card);
    m_gallery->setObjectName(u"onlineGalleryStatus"_s);
    card->addRow(m_gallery);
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
    connect(m_key->field(), &QLineEdit::returnPressed, this, &OnlineSection::saveKey);
    connect(m_key->field(), &QLineEdit::textChanged, this, &OnlineSection::refreshKeyRows);
    connect(&online, &OnlineSharing::changed, this, &OnlineSection::refreshStatus);
    connect(&online.cloudQueue(), &SyncQueue::changed, this, &OnlineSection::refreshStatus);

    // Whether a key is stored is learnt on the store's thread; the key itself never reaches the window.
    SecretStore::later([] {
        const std::optional<QString> key = SecretStore::get(CloudClient::boothKeyAccount);
        return key && !key->trimmed().isEmpty();
    }).then(this, [this](bool stored) {
        m_hasKey = stored;
        refreshKeyRows();
    });
    refreshStatus();
    refreshKeyRows();
}

void OnlineSection::refreshStatus() {
    if (!m_setUp) {
        m_gallery->setValue(u"Not set up in this installation"_s, Theme::secondary);
        return;
    }
    const SyncQueue& queue = m_engine.online().cloudQueue();
    m_gallery->setValue(status(queue), queue.paused() ? AdminLook::orange : Theme::secondary);
    m_section->card()->update();
}

void OnlineSection::refreshKeyRows() {
    if (m_key == nullptr) {
        return;
    }
    const bool stored = m_hasKey.value_or(false);
    m_key->setTitle(stored ? u"Booth key (saved \u2014 type to replace)"_s : u"Booth key"_s);
    m_remove->setVisible(stored);
    m_remove->setEnabled(!m_writing);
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
        write(std::nullopt);
    }
}

void OnlineSection::write(std::optional<QString> key) {
    // The buttons are disabled while the store works: the field keeps the focus, not the next control.
    if (m_save->hasFocus() || m_remove->hasFocus()) {
        m_key->field()->setFocus();
    }
    m_writing = true;
    m_notice->clear();
    refreshKeyRows();
    const bool storing = key.has_value();
    SecretStore::setLater(key, CloudClient::boothKeyAccount).then(this, [this, key, storing](bool ok) {
        m_writing = false;
        if (!ok) {
            m_notice->set(u"exclamationmark.triangle.fill"_s,
                          storing ? u"Couldn't save the booth key to the keyring."_s
                                  : u"Couldn't remove the booth key from the keyring."_s,
                          AdminLook::orange);
        } else {
            // Shown as saved only now that the store confirmed it.
            m_hasKey = storing;
            if (storing && m_key->field()->text().trimmed() == *key) {
                m_key->field()->clear();
            }
            m_notice->set(u"checkmark.circle.fill"_s, storing ? u"Saved"_s : u"Removed"_s, Theme::confirm);
            if (storing) {
                // The uploads that waited for a key go now.
                m_engine.online().cloudQueue().uploadNow();
            }
        }
        refreshKeyRows();
        m_section->card()->update();
        emit keyWritten(ok);
    });
}

} // namespace Snapwell
