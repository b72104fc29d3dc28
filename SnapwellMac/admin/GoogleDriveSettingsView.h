#pragma once

#include "online/GoogleAuth.h"

#include "admin/LinkRow.h"
#include <QCoroTask>

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QPushButton;

namespace Snapwell {

class FormSection;
class NoticeLine;
class OnlineSharing;
class ValueRow;

// The Google Drive sheet: the connected account with Disconnect, or the way to connect it through the
// system browser; while connected, the copy queue's state, the live event's Drive folder and "Upload
// now". Every sentence of a failed sign-in stays with the sign-in (it outlives the sheet), so closing
// and opening the sheet again loses none.
class GoogleDriveSettingsView : public QWidget {
    Q_OBJECT
public:
    GoogleDriveSettingsView(OnlineSharing& online, std::optional<QString> activeEventID,
                            std::function<void(const QUrl&)> openURL, QWidget* parent = nullptr);

    // How the sign-in opens the browser; the system browser unless a test says otherwise.
    void setBrowserOpener(GoogleAuth::BrowserOpener opener) { m_browser = std::move(opener); }

    FormSection* accountSection() const { return m_account; }
    ValueRow* connectedRow() const { return m_connected; }
    QPushButton* disconnectButton() const { return m_disconnect; }
    QPushButton* connectButton() const { return m_connect; }
    QPushButton* cancelButton() const { return m_cancel; }
    NoticeLine* signInError() const { return m_signInError; }
    FormSection* copiesSection() const { return m_copies; }
    ValueRow* statusRow() const { return m_status; }
    NoticeLine* queueError() const { return m_queueError; }
    LinkRow* folderRow() const { return m_folder; }
    QPushButton* uploadNowButton() const { return m_uploadNow; }

    // One sign-in through the browser; failures land in the sign-in's own last error.
    QCoro::Task<> connectDrive();

signals:
    // A sign-in started here has ended, whatever its outcome.
    void connectFinished(bool connected);
    void disconnectFinished();

private:
    void refresh();
    void disconnectDrive();
    void uploadNow();

    QPointer<OnlineSharing> m_online;
    QPointer<GoogleAuth> m_google;
    std::optional<QString> m_activeEventID;
    std::function<void(const QUrl&)> m_openURL;
    GoogleAuth::BrowserOpener m_browser = GoogleAuth::systemBrowser();
    FormSection* m_account;
    ValueRow* m_connected;
    QPushButton* m_disconnect;
    QWidget* m_connectRow;
    QPushButton* m_connect;
    QPushButton* m_cancel;
    NoticeLine* m_signInError;
    FormSection* m_copies;
    ValueRow* m_status;
    NoticeLine* m_queueError;
    QPointer<LinkRow> m_folder;
    std::optional<QUrl> m_shownFolder;
    QPushButton* m_uploadNow;
};

} // namespace Snapwell
