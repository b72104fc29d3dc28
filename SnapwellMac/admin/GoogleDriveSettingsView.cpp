/*
 * Shows the Google Drive settings: an account section with connecting, cancelling and
 * disconnecting, and a section on the session copies with queue status, errors and a manual
 * upload. The constructor builds every row once except the event's folder link, and a single
 * refresh pass then decides what is visible and what it says, from the sign-in object and the
 * Drive upload queue. That pass runs at the end of construction, whenever the sharing object
 * reports a change, and after a sign-in attempt. Signing in and disconnecting are coroutines that
 * may outlive the view, so they check that it still exists before touching it again.
 */
#include "admin/GoogleDriveSettingsView.h"

#include "admin/AdminForm.h"
#include "admin/AdminLook.h"
#include "admin/LinkRow.h"
#include "admin/OnlineGallerySettingsView.h"
#include "online/OnlineSharing.h"
#include "online/SyncQueue.h"
#include "uikit/Theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace Snapwell {

using namespace Qt::Literals::StringLiterals;

namespace {

const QString kAccountFooter =
    u"Lumabo only sees the files it creates in your Drive. Disconnect removes Lumabo's access."_s;
const QString kCopiesFooter =
    u"Each session is also copied to your own Google Drive, in Lumabo \u203a event name "
    u"\u203a session. The folders stay private to your Google account."_s;

// Reparents the buttons to the new row, so a caller can later reach the row through a button's
// parentWidget(), as the disconnect row is.
QWidget* buttonRow(QWidget* parent, std::initializer_list<QPushButton*> buttons) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    for (QPushButton* button : buttons) {
        button->setParent(row);
        // Inside a dialog, push buttons are auto-default, and pressing Enter could click one of
        // them.
        button->setAutoDefault(false);
        layout->addWidget(button);
    }
    // The trailing stretch takes the spare width, so the buttons keep their size at the leading
    // edge.
    layout->addStretch(1);
    return row;
}

} // namespace

// The cast leaves m_google null when the sharing object's Google sign-in is not a GoogleAuth;
// refresh and the button actions then do nothing.
GoogleDriveSettingsView::GoogleDriveSettingsView(OnlineSharing& online, std::optional<QString> activeEventID,
                                                 std::function<void(const QUrl&)> openURL, QWidget* parent)
    : QWidget(parent), m_online(&online), m_google(qobject_cast<GoogleAuth*>(&online.google())),
      m_activeEventID(std::move(activeEventID)), m_openURL(std::move(openURL)) {
    setObjectName(u"googleDriveSheet"_s);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(22);

    m_account = new FormSection(u"Google Drive"_s, kAccountFooter, this);
    FormCard* card = m_account->card();
    m_connected = new ValueRow(u"Connected"_s, {}, card);
    m_connected->setObjectName(u"driveAccount"_s);
    card->addRow(m_connected);
    m_disconnect = new QPushButton(u"Disconnect"_s);
    m_disconnect->setObjectName(u"driveDisconnect"_s);
    AdminLook::makeDestructive(m_disconnect);
    card->addRow(buttonRow(card, {m_disconnect}));
    m_disconnect->parentWidget()->setObjectName(u"driveDisconnectRow"_s);
    m_connect = new QPushButton(u"Connect Google Drive"_s);
    m_connect->setObjectName(u"driveConnect"_s);
    AdminLook::makeProminent(m_connect);
    m_cancel = new QPushButton(u"Cancel"_s);
    m_cancel->setObjectName(u"driveCancelSignIn"_s);
    m_cancel->setAccessibleName(u"Cancel the Google sign-in"_s);
    m_connectRow = buttonRow(card, {m_connect, m_cancel});
    card->addRow(m_connectRow);
    m_signInError = new NoticeLine(card);
    m_signInError->setObjectName(u"driveSignInError"_s);
    card->addRow(m_signInError);
    column->addWidget(m_account);

    m_copies = new FormSection({}, kCopiesFooter, this);
    m_copies->setObjectName(u"driveCopies"_s);
    FormCard* copies = m_copies->card();
    m_status = new ValueRow(u"Status"_s, {}, copies);
    m_status->setObjectName(u"driveQueueStatus"_s);
    m_status->valueLabel()->setWordWrap(true);
    m_status->valueLabel()->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    copies->addRow(m_status);
    m_queueError = new NoticeLine(copies);
    m_queueError->setObjectName(u"driveQueueError"_s);
    copies->addRow(m_queueError);
    m_uploadNow = new QPushButton(u"Upload now"_s);
    m_uploadNow->setObjectName(u"driveUploadNow"_s);
    copies->addRow(buttonRow(copies, {m_uploadNow}));
    column->addWidget(m_copies);

    // The returned task is dropped here: a QCoro task starts at once and keeps running without its
    // handle.
    connect(m_connect, &QPushButton::clicked, this, [this] { connectDrive(); });
    connect(m_cancel, &QPushButton::clicked, this, [this] {
        if (GoogleAuth* google = m_google.data(); google != nullptr) {
            google->cancelSignIn();
        }
    });
    connect(m_disconnect, &QPushButton::clicked, this, &GoogleDriveSettingsView::disconnectDrive);
    connect(m_uploadNow, &QPushButton::clicked, this, &GoogleDriveSettingsView::uploadNow);
    connect(&online, &OnlineSharing::changed, this, &GoogleDriveSettingsView::refresh);
    // Must come last, since it uses the rows created above and sets their first visibility and
    // text.
    refresh();
}

// Safe to repeat, as everything is derived from current state. If either object is gone, the rows
// stay as they were last shown.
void GoogleDriveSettingsView::refresh() {
    const OnlineSharing* online = m_online.data();
    const GoogleAuth* google = m_google.data();
    if (online == nullptr || google == nullptr) {
        return;
    }
    const bool connected = google->isConnected();
    const bool working = google->isSigningIn();
    m_connected->setVisible(connected);
    m_connected->setValue(google->accountEmail().value_or(u"Google account"_s), Theme::secondary);
    m_disconnect->parentWidget()->setVisible(connected);
    m_connectRow->setVisible(!connected);
    m_connect->setText(working ? u"Connecting\u2026"_s : u"Connect Google Drive"_s);
    m_connect->setEnabled(!working);
    // Cancel sits in the connect row, so it appears only while a sign-in runs and no account is
    // connected.
    m_cancel->setVisible(working);
    if (const std::optional<QString>& error = google->lastError()) {
        m_signInError->set(u"exclamationmark.triangle.fill"_s, *error, AdminLook::orange);
    } else {
        m_signInError->clear();
    }

    m_copies->setVisible(connected);
    const SyncQueue& queue = online->driveQueue();
    m_status->setValue(OnlineGallerySettingsView::status(queue),
                       queue.paused() ? AdminLook::orange : Theme::paper);
    if (const std::optional<QString>& error = queue.lastError()) {
        m_queueError->set(u"exclamationmark.triangle.fill"_s, *error, AdminLook::orange,
                          AdminLook::Sizes::callout);
    } else {
        m_queueError->clear();
    }
    // The live event's folder, once its first copy made it.
    const std::optional<QUrl> folder =
        connected && m_activeEventID ? online->driveFolderLink(*m_activeEventID) : std::nullopt;
    // The link row is rebuilt only when the address differs from the one shown. Going from none to
    // a folder adds a row, a second pass with the same folder leaves it alone, and disconnecting
    // gives none again and removes it.
    if (folder != m_shownFolder) {
        // Deleting null is harmless, which covers the first folder, when there is no earlier row.
        delete m_folder.data();
        m_shownFolder = folder;
        if (folder) {
            FormCard* copies = m_copies->card();
            m_folder = new LinkRow(u"This event's folder"_s, *folder, std::nullopt, m_openURL, copies);
            m_folder->setObjectName(u"driveFolderLink"_s);
            // Places the link directly after the queue error line, above the upload button's row.
            copies->insertRow(copies->rows()->indexOf(m_queueError) + 1, m_folder);
            AdminLook::adoptFonts(copies);
        }
    }
    m_account->card()->update();
    m_copies->card()->update();
}

// Ends without emitting connectFinished when there is no sign-in object or a sign-in is already
// running.
QCoro::Task<> GoogleDriveSettingsView::connectDrive() {
    const QPointer<GoogleDriveSettingsView> self(this);
    GoogleAuth* google = m_google.data();
    if (google == nullptr || google->isSigningIn()) {
        co_return;
    }
    // The sign-in keeps its own state and sentences: they stay right when the sheet closes meanwhile.
    auto signingIn = google->connectAccount(m_browser);
    // The view can be destroyed during this wait, so from here on it is reached through self and
    // not through this.
    const bool connected = co_await signingIn;
    if (GoogleDriveSettingsView* view = self.data(); view != nullptr) {
        // Refreshes before emitting, so listeners to connectFinished find the rows already up to
        // date.
        view->refresh();
        emit view->connectFinished(connected);
    }
}

void GoogleDriveSettingsView::disconnectDrive() {
    // The pointers are passed as parameters because a coroutine copies those into its own frame;
    // captures would die with the temporary lambda at the first suspension.
    [](QPointer<GoogleDriveSettingsView> self, QPointer<GoogleAuth> google) -> QCoro::Task<> {
        GoogleAuth* auth = google.data();
        if (auth == nullptr) {
            co_return;
        }
        auto disconnecting = auth->disconnect();
        co_await disconnecting;
        if (GoogleDriveSettingsView* view = self.data(); view != nullptr) {
            emit view->disconnectFinished();
        }
    }(this, m_google);
}

void GoogleDriveSettingsView::uploadNow() {
    // The Drive queue only: the gallery sheet's button pushes both.
    if (OnlineSharing* online = m_online.data(); online != nullptr) {
        online->driveQueue().uploadNow();
    }
}

} // namespace Snapwell
