/*
 * Shows the state of the gallery upload queue and one block per event, and lets the operator push
 * the uploads or delete an event's online photos. The events are read on a worker, showEvents
 * turns them into blocks, and later refreshes update those blocks in place. A change in the
 * sharing object updates the status rows at once and the blocks after a short delay. The sharing
 * object and the cloud client are held as guarded pointers and tested before use, while the event
 * store is a plain reference and has to outlive the view.
 */
#include "admin/OnlineGallerySettingsView.h"

#include "Platform/GuiThreadHop.h"
#include "admin/AdminForm.h"
#include "admin/AdminLook.h"
#include "admin/AdminWork.h"
#include "admin/LinkRow.h"
#include "booth/views/OperatorDialog.h"
#include "online/CloudClient.h"
#include "online/OnlineSharing.h"
#include "online/SyncQueue.h"
#include "storage/EventStore.h"
#include "storage/SecretStore.h"
#include "uikit/Theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

namespace Snapwell {

using namespace Qt::Literals::StringLiterals;

namespace {

const QString kUploadsFooter =
    u"Uploads start by themselves whenever this device has internet. A guest never waits for them."_s;
// A running queue changes many times a second; the event blocks follow at most this often.
constexpr std::chrono::milliseconds kBlocksDelay{150};

// Given to the link row when the event's publicGallery setting is off or unset; with the setting
// on, the row gets no note.
const QString kGalleryNote =
    u"Opens only while \u201cGuests can browse all event photos\u201d is on for the event."_s;

} // namespace

// Passed as the set-up problem once the secret store has answered that no key is stored, not while
// the answer is still outstanding.
const QString OnlineGallerySettingsView::noBoothKey = u"No booth key yet"_s;

// The first obstacle found wins, so the order of the checks decides the text: a paused queue that
// also lacks a booth key shows the pause, not the missing key.
QString OnlineGallerySettingsView::status(const SyncQueue& queue,
                                          const std::optional<QString>& setUpProblem) {
    if (const std::optional<SyncPause>& pause = queue.paused()) {
        return pause->text();
    }
    // A readiness that holds a value is the reason the queue can't run; an empty one means ready.
    if (const SyncReadiness reason = queue.readiness()) {
        return *reason;
    }
    if (setUpProblem) {
        return *setUpProblem;
    }
    const SyncQueueStatus& own = queue.status();
    using Kind = SyncQueueStatus::Kind;
    // Only these two kinds are weighed against the job list. Working with 0 jobs reads "Up to
    // date", upToDate with 3 jobs reads "Waiting to upload", and working with 3 jobs falls through
    // to the queue's own summary, as does every other kind.
    if (own.kind == Kind::upToDate || own.kind == Kind::working) {
        if (queue.jobs().isEmpty()) {
            return u"Up to date"_s;
        }
        if (own.kind == Kind::upToDate) {
            // Jobs the queue has not looked at yet are waiting, not done.
            return u"Waiting to upload"_s;
        }
    }
    return own.summary();
}

// A pause does not block the button: only a missing readiness or set-up problem does. The returned
// sentence is general, because the exact reason already stands in the status line.
std::optional<QString>
OnlineGallerySettingsView::uploadNowBlocked(const SyncQueue& queue,
                                            const std::optional<QString>& setUpProblem) {
    if (queue.readiness() || setUpProblem) {
        return u"Nothing can be uploaded until the online gallery is set up."_s;
    }
    return std::nullopt;
}

// Tests the same three conditions that status() puts ahead of the queue's own state. Keep the two
// in step, or the colour would no longer match the text; a line taken from the queue's own summary
// is not marked.
bool OnlineGallerySettingsView::statusNeedsAction(const SyncQueue& queue,
                                                  const std::optional<QString>& setUpProblem) {
    return queue.paused().has_value() || queue.readiness().has_value() || setUpProblem.has_value();
}

// A negative byte count is shown as zero. For example, 1 session with 2,500,000 bytes gives "1
// session · 2.5 MB", and 3 sessions with 2,000,000 bytes give "3 sessions · 2 MB".
QString OnlineGallerySettingsView::usageLine(qint64 sessions, qint64 bytes) {
    QString size = QLocale().formattedDataSize(std::max<qint64>(0, bytes), 1, QLocale::DataSizeSIFormat);
    // "2.0 MB" reads as "2 MB".
    const QString zero = QLocale().decimalPoint() + u'0' + u' ';
    // The pattern ends in a space so that only a whole ".0" before the unit is cut: "10.0 MB"
    // becomes "10 MB" and "2.5 MB" stays. The separator comes from the locale, so "2,0 MB" is
    // shortened as well.
    size.replace(zero, u" "_s);
    return QString::number(sessions) + u" session"_s + (sessions == 1 ? QString() : u"s"_s) + u" \u00b7 "_s +
           size;
}

// The account lists its events under the service's identifier, so the local one is translated
// before the search. An account not fetched yet, an empty list, an identifier with no translation
// and an event the service doesn't list all give nothing, which hides the usage line.
std::optional<CloudEventInfo> OnlineGallerySettingsView::figures(const std::optional<CloudAccount>& account,
                                                                 const QString& eventID) {
    if (!account || !account->events || account->events->isEmpty()) {
        return std::nullopt;
    }
    const std::optional<QString> serviceID = CloudConfig::cloudID(eventID);
    if (!serviceID) {
        return std::nullopt;
    }
    for (const CloudEventInfo& info : *account->events) {
        if (info.eventId == *serviceID) {
            return info;
        }
    }
    return std::nullopt;
}

// Only a bool comes back from the store's thread. A missing key and a key made of blanks alone
// both count as not stored.
void OnlineGallerySettingsView::askBoothKey(QObject* context, std::function<void(bool)> done) {
    const QFuture<bool> asking = SecretStore::later([] {
        const std::optional<QString> key = SecretStore::get(CloudClient::boothKeyAccount);
        return key && !key->trimmed().isEmpty();
    });
    Platform::whenFinished(asking, context, std::move(done));
}

// The cast leaves m_cloud null when the sharing object's cloud is not a CloudClient. The view
// still works then, but without usage figures, without the client's last error and without
// fetching the account.
OnlineGallerySettingsView::OnlineGallerySettingsView(OnlineSharing& online, EventStore& events,
                                                     std::function<void(const QUrl&)> openURL,
                                                     QWidget* parent)
    : QWidget(parent), m_online(&online), m_cloud(qobject_cast<CloudClient*>(&online.cloud())),
      m_events(events), m_openURL(std::move(openURL)) {
    setObjectName(u"onlineGallerySheet"_s);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(22);

    auto* uploads = new FormSection(u"Uploads"_s, kUploadsFooter, this);
    FormCard* card = uploads->card();
    m_status = new ValueRow(u"Status"_s, {}, card);
    m_status->setObjectName(u"galleryQueueStatus"_s);
    m_status->valueLabel()->setWordWrap(true);
    m_status->valueLabel()->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    card->addRow(m_status);
    m_waiting = new ValueRow(u"Waiting"_s, {}, card);
    m_waiting->setObjectName(u"galleryQueueWaiting"_s);
    card->addRow(m_waiting);
    m_error = new NoticeLine(card);
    m_error->setObjectName(u"galleryQueueError"_s);
    card->addRow(m_error);
    auto* buttonRow = new QWidget(card);
    auto* buttons = new QHBoxLayout(buttonRow);
    buttons->setContentsMargins(0, 0, 0, 0);
    m_uploadNow = new QPushButton(u"Upload now"_s, buttonRow);
    m_uploadNow->setObjectName(u"galleryUploadNow"_s);
    m_uploadNow->setAutoDefault(false);
    buttons->addWidget(m_uploadNow);
    m_uploadNowNote = makeText({}, buttonRow, AdminLook::Sizes::caption);
    m_uploadNowNote->setObjectName(u"galleryUploadNowNote"_s);
    m_uploadNowNote->setWordWrap(true);
    m_uploadNowNote->hide();
    // The note takes the room beside the button when it shows; else the room stays empty.
    buttons->addWidget(m_uploadNowNote, 1);
    buttons->addStretch(0);
    card->addRow(buttonRow);
    column->addWidget(uploads);

    m_eventsSection = new FormSection(u"Events"_s, {}, this);
    m_eventsSection->setObjectName(u"galleryEvents"_s);
    column->addWidget(m_eventsSection);

    connect(m_uploadNow, &QPushButton::clicked, this, [this] { uploadNow(); });
    // Single shot: each timeout does one full refresh, and the next change starts the timer again.
    m_blocksDue.setSingleShot(true);
    m_blocksDue.setInterval(kBlocksDelay);
    connect(&m_blocksDue, &QTimer::timeout, this, &OnlineGallerySettingsView::refresh);
    connect(&online, &OnlineSharing::changed, this, &OnlineGallerySettingsView::refreshSoon);
    connect(&events, &EventStore::eventDeleted, this, &OnlineGallerySettingsView::eventDeleted);

    // m_hasKey stays empty until this answer arrives, so the first refreshes report no missing
    // key.
    askBoothKey(this, [this](bool stored) {
        m_hasKey = stored;
        refresh();
    });
    loadEvents();
    // This refresh fills the upload rows without waiting for the list; the blocks are filled at
    // the end of showEvents.
    refresh();
    // The figures of the events come with the account; it is fetched once when none is known yet.
    if (const CloudClient* known = m_cloud.data();
        known != nullptr && known->isSetUp() && !known->account()) {
        // The guarded pointer travels as a parameter because a coroutine copies its parameters
        // into its own frame. A capture would live in the temporary lambda, which is gone once
        // this statement ends, while the coroutine may still be waiting.
        [](QPointer<CloudClient> cloud) -> QCoro::Task<> {
            if (CloudClient* client = cloud.data(); client != nullptr) {
                auto fetching = client->refreshAccount();
                co_await fetching;
            }
        }(m_cloud);
    }
}

// The question is made for the window, not for this view, so it is closed explicitly. That happens
// in the destructor's body, while the members still exist, because closing can run the finished
// slot, which resets m_deleting.
OnlineGallerySettingsView::~OnlineGallerySettingsView() {
    if (m_confirmation) {
        m_confirmation->close();
    }
}

// Requests are numbered so that answers may arrive in any order. If requests 1 and 2 are out and 2
// answers first, m_listShown becomes 2 and the late answer 1 is dropped; if 1 comes first, it is
// shown and then replaced by 2.
void OnlineGallerySettingsView::loadEvents() {
    const quint64 asked = ++m_listsAsked;
    offGuiThread(
        this, adminWorkers(),
        [store = std::as_const(m_events).forWorkers()] {
            // The worker reads through the handle made by forWorkers, not through m_events. A read
            // that yields no value becomes an empty list, so showEvents still runs and the view
            // still counts as loaded.
            return store.use([](const EventStore& events) { return events.list(); })
                .value_or(QList<Omberly::Event>());
        },
        [this, asked](const QList<Omberly::Event>& listed) {
            if (asked < m_listShown) {
                return;
            }
            m_listShown = asked;
            showEvents(listed);
        });
}

// Rebuilds every block from scratch instead of comparing the old list with the new one. Link rows
// are therefore made anew too, in the refresh below.
void OnlineGallerySettingsView::showEvents(const QList<Omberly::Event>& events) {
    for (const Block& old : std::as_const(m_blocks)) {
        // Hidden first because deleteLater acts only once control is back in the event loop; until
        // then the old block would stand beside the new ones.
        old.widget->hide();
        old.widget->deleteLater();
    }
    // The blocks hold plain pointers to labels and buttons that are about to be deleted, so they
    // must leave the list before anything looks them up.
    m_blocks.clear();
    FormCard* card = m_eventsSection->card();
    for (const Omberly::Event& event : events) {
        Block block;
        block.event = event;
        block.widget = new QWidget(card);
        block.widget->setObjectName(u"galleryEvent:"_s + event.id);
        auto* lines = new QVBoxLayout(block.widget);
        lines->setContentsMargins(0, 4, 0, 4);
        lines->setSpacing(6);
        auto* name = new QLabel(event.name, block.widget);
        // Plain text keeps a name that contains markup, such as "<b>", as it was typed.
        name->setTextFormat(Qt::PlainText);
        name->setWordWrap(true);
        name->setFont(AdminLook::font(AdminLook::Sizes::headline, QFont::DemiBold));
        lines->addWidget(name);
        // Every block gets all its parts here, whatever the event has online; refreshBlock then
        // decides which of them are visible.
        block.nothing = makeText(u"Nothing online yet."_s, block.widget, AdminLook::Sizes::caption);
        lines->addWidget(block.nothing);
        block.usage = makeText({}, block.widget, AdminLook::Sizes::caption);
        lines->addWidget(block.usage);
        block.remove = new QPushButton(u"Delete this event\u2019s online photos\u2026"_s, block.widget);
        block.remove->setAutoDefault(false);
        AdminLook::makeBorderless(block.remove);
        block.remove->setStyleSheet(
            u"QPushButton { color: %1; padding-left: 0; }"_s.arg(AdminLook::css(Theme::cancel)));
        block.remove->setAccessibleName(u"Delete the online photos of "_s + event.name);
        auto* removeRow = new QHBoxLayout;
        removeRow->setContentsMargins(0, 0, 0, 0);
        removeRow->addWidget(block.remove);
        removeRow->addStretch(1);
        lines->addLayout(removeRow);
        // The click carries the identifier, not a pointer to the block, because m_blocks is
        // rebuilt with each list and shrinks when an event is deleted. askToDelete looks the block
        // up again.
        const QString id = event.id;
        connect(block.remove, &QPushButton::clicked, this, [this, id] { askToDelete(id); });
        card->addRow(block.widget);
        m_blocks.append(block);
    }
    m_loaded = true;
    // Runs before the blocks are shown, so each one appears with its link, usage and button
    // already settled, and before the fonts are adopted, so new link rows are covered by that
    // pass.
    refresh();
    AdminLook::adoptFonts(card);
    for (const Block& shown : std::as_const(m_blocks)) {
        shown.widget->show();
    }
    card->update();
    emit eventsShown();
}

void OnlineGallerySettingsView::eventDeleted(const QString& eventID) {
    // Gone at once; the list read next confirms it.
    for (qsizetype i = 0; i < m_blocks.size(); ++i) {
        if (m_blocks[i].event.id == eventID) {
            m_blocks[i].widget->hide();
            m_blocks[i].widget->deleteLater();
            m_blocks.removeAt(i);
            // The loop must end here: removing the entry shifts the ones behind it.
            break;
        }
    }
    // A question about another event stays open. Closing this one leads to the finished slot,
    // which resets m_deleting.
    if (m_deleting == eventID && m_confirmation) {
        m_confirmation->close();
    }
    m_eventsSection->card()->update();
    loadEvents();
}

// The status rows follow every change, the blocks only some of them. A running timer is not
// restarted, so a steady stream of changes can't postpone the blocks forever: changes at 0, 50 and
// 140 ms share the refresh at 150 ms, and one at 200 ms leads to the next at 350 ms.
void OnlineGallerySettingsView::refreshSoon() {
    refreshStatus();
    if (!m_blocksDue.isActive()) {
        m_blocksDue.start();
    }
}

void OnlineGallerySettingsView::refresh() {
    // A refresh still pending would only repeat the work done here.
    m_blocksDue.stop();
    refreshStatus();
    // By reference, because refreshBlock stores the new link row and its address in the block.
    for (Block& each : m_blocks) {
        refreshBlock(each);
    }
    m_eventsSection->card()->update();
}

void OnlineGallerySettingsView::refreshStatus() {
    const OnlineSharing* online = m_online.data();
    if (online == nullptr) {
        // With the sharing object gone, the rows keep what they last showed.
        return;
    }
    const SyncQueue& queue = online->cloudQueue();
    // The comparison holds only for a stored false. An empty m_hasKey means the secret store has
    // not answered yet and counts as no problem.
    const std::optional<QString> problem =
        m_hasKey == false ? std::optional<QString>(noBoothKey) : std::nullopt;
    m_status->setValue(status(queue, problem),
                       statusNeedsAction(queue, problem) ? AdminLook::orange : Theme::secondary);
    // The one reason feeds the tooltip, the accessible description and the visible note, and its
    // absence clears all three.
    const std::optional<QString> blocked = uploadNowBlocked(queue, problem);
    m_uploadNow->setEnabled(!blocked);
    m_uploadNow->setToolTip(blocked.value_or(QString()));
    m_uploadNow->setAccessibleDescription(blocked.value_or(QString()));
    m_uploadNowNote->setText(blocked.value_or(QString()));
    m_uploadNowNote->setVisible(blocked.has_value());
    m_waiting->setValue(QString::number(queue.jobs().size()), Theme::secondary);
    m_waiting->setVisible(!queue.jobs().isEmpty());
    // The queue's error comes first; the client's is used only when the queue has none.
    std::optional<QString> error = queue.lastError();
    if (const CloudClient* cloud = m_cloud.data(); !error && cloud != nullptr) {
        error = cloud->lastError();
    }
    if (error) {
        m_error->set(u"exclamationmark.triangle.fill"_s, *error, AdminLook::orange,
                     AdminLook::Sizes::callout);
    } else {
        m_error->clear();
    }
    m_status->parentWidget()->update();
}

// Brings one block in line with the event's current address and figures. Refreshes come often, so
// the link row is kept while its address is unchanged.
void OnlineGallerySettingsView::refreshBlock(Block& block) {
    const OnlineSharing* online = m_online.data();
    if (online == nullptr) {
        return;
    }
    const std::optional<QUrl> link = online->galleryLink(block.event.id);
    // The second test makes the row again when the address is the same but the row itself is gone.
    if (link != block.shownLink || (link && !block.link)) {
        // The pointer may be null here, which delete accepts. The guarded pointer clears itself,
        // so an event that lost its address reports no gallery row.
        delete block.link.data();
        block.shownLink = link;
        if (link) {
            const bool open = block.event.settings.publicGallery.value_or(false);
            block.link = new LinkRow(u"Event gallery"_s, *link,
                                     open ? std::nullopt : std::optional<QString>(kGalleryNote), m_openURL,
                                     block.widget);
            block.link->setObjectName(u"eventGalleryLink"_s);
            // The cast relies on showEvents giving each block a QVBoxLayout.
            auto* lines = static_cast<QVBoxLayout*>(block.widget->layout());
            // Index 0 is the event's name, so the link goes right below it and above the captions.
            lines->insertWidget(1, block.link);
            // A row made by a later refresh has missed the font pass in showEvents.
            AdminLook::adoptFonts(block.widget);
        }
    }
    // Exactly one of the two shows: the caption without an address, the delete button with one.
    block.nothing->setVisible(!link);
    block.remove->setVisible(link.has_value());
    // While the deletion waits, the service's figures are those of photos on their way out.
    const CloudClient* cloud = m_cloud.data();
    const std::optional<CloudEventInfo> known = cloud != nullptr && !online->deletingOnline(block.event.id)
                                                    ? figures(cloud->account(), block.event.id)
                                                    : std::nullopt;
    if (known) {
        block.usage->setText(usageLine(known->sessions, known->usedBytes));
    }
    block.usage->setVisible(known.has_value());
}

QStringList OnlineGallerySettingsView::shownEvents() const {
    QStringList ids;
    for (const Block& each : m_blocks) {
        ids << each.event.id;
    }
    return ids;
}

// The result points into m_blocks and is valid only until that list changes.
const OnlineGallerySettingsView::Block* OnlineGallerySettingsView::block(const QString& eventID) const {
    for (const Block& each : m_blocks) {
        if (each.event.id == eventID) {
            return &each;
        }
    }
    return nullptr;
}

LinkRow* OnlineGallerySettingsView::galleryRow(const QString& eventID) const {
    const Block* found = block(eventID);
    return found != nullptr ? found->link.data() : nullptr;
}

// isHidden tells whether the label itself was hidden. isVisible would also be false whenever the
// sheet around it is not on screen.
QLabel* OnlineGallerySettingsView::nothingOnline(const QString& eventID) const {
    const Block* found = block(eventID);
    return found != nullptr && !found->nothing->isHidden() ? found->nothing : nullptr;
}

QLabel* OnlineGallerySettingsView::usage(const QString& eventID) const {
    const Block* found = block(eventID);
    return found != nullptr && !found->usage->isHidden() ? found->usage : nullptr;
}

QPushButton* OnlineGallerySettingsView::deleteButton(const QString& eventID) const {
    const Block* found = block(eventID);
    return found != nullptr && !found->remove->isHidden() ? found->remove : nullptr;
}

// Allows one question at a time: a request made while a dialog exists, or for an event that is not
// listed, does nothing.
void OnlineGallerySettingsView::askToDelete(const QString& eventID) {
    const Block* found = block(eventID);
    if (found == nullptr || m_confirmation) {
        return;
    }
    m_deleting = eventID;
    QMessageBox* dialog = makeOperatorDialog(
        window(), u"Delete the online photos of \u201c"_s + found->event.name + u"\u201d?"_s,
        u"Guests' QR codes and the event gallery stop working. The photos stay on this device. This can't be "
        u"undone."_s);
    dialog->setObjectName(u"confirmDeleteOnlinePhotos"_s);
    QPushButton* remove = dialog->addButton(u"Delete online photos"_s, QMessageBox::DestructiveRole);
    dialog->addButton(QMessageBox::Cancel);
    // Enter on the freshly opened question cancels it and deletes nothing.
    dialog->setDefaultButton(QMessageBox::Cancel);
    // The dialog closes itself (and clears `m_deleting`) before this runs: the event goes with it.
    connect(remove, &QPushButton::clicked, this, [this, eventID] { confirmDeletion(eventID); });
    // However the question closes (Cancel, Escape, the deletion), nothing is asked any more.
    connect(dialog, &QDialog::finished, this, [this] { m_deleting.reset(); });
    m_confirmation = dialog;
    // open() returns at once; the answer arrives through the two connections above.
    dialog->open();
}

void OnlineGallerySettingsView::confirmDeletion(const QString& eventID) {
    m_deleting.reset();
    if (OnlineSharing* online = m_online.data(); online != nullptr) {
        online->deleteOnlinePhotos(eventID);
    }
    // Updates the block right away, so its usage line can go as soon as the sharing object reports
    // the deletion as pending.
    refresh();
}

// Runs its steps one after another: account, gallery queue, Drive queue. The view or the services
// may be destroyed during any wait, so what is needed later is copied into guarded pointers first
// and no member is touched after a co_await.
QCoro::Task<> OnlineGallerySettingsView::uploadNow() {
    // The work goes on when the sheet closes: it belongs to the queues, not to the sheet.
    const QPointer<OnlineGallerySettingsView> self(this);
    const QPointer<OnlineSharing> online = m_online;
    const QPointer<CloudClient> cloud = m_cloud;
    if (CloudClient* client = cloud.data(); client != nullptr && client->isSetUp()) {
        auto fetching = client->refreshAccount();
        co_await fetching;
    }
    if (OnlineSharing* sharing = online.data(); sharing != nullptr) {
        auto gallery = sharing->cloudQueue().uploadNow();
        co_await gallery;
    }
    // Read again after each wait, because the sharing object may have gone in the meantime.
    if (OnlineSharing* sharing = online.data(); sharing != nullptr) {
        auto drive = sharing->driveQueue().uploadNow();
        co_await drive;
    }
    // Reached even when the steps above were skipped, so the signal follows each press for as long
    // as the view exists.
    if (OnlineGallerySettingsView* view = self.data(); view != nullptr) {
        view->refresh();
        emit view->uploadNowFinished();
    }
}

} // namespace Snapwell
