#pragma once

#include "Omberly/ResolvedSettings.h"
#include "online/GoogleDriveConfig.h"
#include "online/OnlineParts.h"
#include "online/OnlineRecords.h"
#include "online/SyncQueue.h"

#include <QFuture>
#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

namespace Platform {
class SecretBackend;
class UserDefaults;
} // namespace Platform

namespace Snapwell {

class EventStore;
class HTTPTransport;
class Reachability;

// Uploads archived sessions to the online gallery and Google Drive through two persistent queues
// ("cloud-queue.json", "drive-queue.json"), keeps the sharing records and hands out the guests' links.
// GUI thread only; tests subclass it to watch what the engine tells it.
class OnlineSharing : public QObject {
    Q_OBJECT

public:
    struct Options {
        QString baseDir; // where the two queue files live
        std::shared_ptr<Platform::UserDefaults> defaults;
        // None: URLSessionTransport::uploads().
        std::shared_ptr<HTTPTransport> transport;
        // None: a PathReachability made here.
        std::shared_ptr<Reachability> reachability;
        GoogleDriveConfig driveConfig;
        // None: the uploaders use the booth's secret store.
        std::shared_ptr<Platform::SecretBackend> secrets;
        // The online gallery service's API address, and the public gallery's web address that guests'
        // links start with; empty: the online gallery is not set up and no link is made.
        QUrl cloudBaseURL;
        QUrl galleryBaseURL;
        // The queues drain by themselves (every 30 seconds, on new jobs, when the network returns).
        bool autoStart = false;
        SyncQueue::Clock now; // none: the system clock
        // None: OnlineParts::make.
        std::function<OnlineParts(const OnlineContext&)> makeParts;

        // This installation's services and Google client, for the queues in `baseDir`.
        static Options installation(const QString& baseDir, std::shared_ptr<Platform::UserDefaults> defaults);
    };

    OnlineSharing(Options options, EventStore& events, QObject* parent = nullptr);
    // The installation's settings; the queues run only when asked (start(), uploadNow()).
    OnlineSharing(const QString& baseDir, EventStore& events,
                  std::shared_ptr<Platform::UserDefaults> defaults, QObject* parent = nullptr);
    ~OnlineSharing() override;

    const OnlineRecords& records() const { return m_records; }
    const QString& baseDir() const { return m_baseDir; }
    SyncQueue& cloudQueue() const { return *m_cloudQueue; }
    SyncQueue& driveQueue() const { return *m_driveQueue; }
    CloudGallery& cloud() const { return *m_cloud; }
    DriveConnection& google() const { return *m_google; }

    // Starts one drain of each queue; repeated calls are harmless.
    virtual void start();
    // The guest's link to the session in the online gallery: none while the gallery is not set up, for
    // ids the service cannot take, for a session without a folder, and whenever the codes in the link
    // could not be stored.
    virtual std::optional<QString> cloudShareLink(const QString& eventID, const QString& session);
    // Makes the session's codes now and queues its uploads once `after` has finished.
    virtual void sessionArchived(const QString& eventID, const QString& session,
                                 const Omberly::ResolvedSettings& settings,
                                 std::optional<QFuture<void>> after);
    // The event is gone from the booth: its online gallery and pending Drive jobs go too.
    virtual void eventWillBeDeleted(const QString& eventID);
    // The session was hidden or shown in the guest gallery.
    virtual void sessionHiddenChanged(const QString& eventID, const QString& session, bool hidden);
    // Whether guests' QR codes lead to the online gallery (this installation names its web address);
    // otherwise they lead to the booth's own gallery.
    bool handsOutOnlineLinks() const { return !m_galleryBase.isEmpty(); }
    // Why the online gallery can take no upload that a request could fix (it is not set up in this
    // installation); none when it could. Asks nothing of the network or the secret store.
    std::optional<QString> cloudReadiness() const { return m_cloudUploader->readiness(); }
    // The event gallery's address, when the service knows the event or its code was handed out; none
    // while the deletion of the event's online photos waits in the queue.
    std::optional<QUrl> galleryLink(const QString& eventID) const;
    // Deletes the event's online gallery and gives the event a new public code for later uploads. The
    // event leaves the account as last fetched at once, so no screen shows it online any more.
    void deleteOnlinePhotos(const QString& eventID);
    // Whether a deletion of the event's online photos waits in the cloud queue.
    bool deletingOnline(const QString& eventID) const;
    // The event's Google Drive folder on Drive's web pages, once a first copy made it.
    std::optional<QUrl> driveFolderLink(const QString& eventID) const;

    // The id as the online gallery service takes it (lower case), or none when it cannot take it.
    static std::optional<QString> cloudID(const QString& id);

signals:
    // A queue, the gallery account or the Google connection changed.
    void changed();
    // A session's upload to the online gallery finished.
    void cloudUploadFinished(const QString& eventID, const QString& session);

private:
    QDateTime now() const;
    SyncJob job(SyncJob::Kind kind, const QString& eventID, std::optional<QString> session = std::nullopt,
                std::optional<bool> hidden = std::nullopt) const;
    std::optional<CloudEventRecord> eventRecordMade(const QString& eventID) const;
    QString publicLink(const QString& path) const;
    static QCoro::Task<> queueWhenDone(QPointer<OnlineSharing> self, QString eventID, QString session,
                                       bool cloud, bool drive, std::optional<QFuture<void>> after);
    void googleConnectionChanged(bool connected);

    QString m_baseDir;
    EventStore& m_events;
    OnlineRecords m_records;
    SyncQueue::Clock m_now;
    QUrl m_galleryBase;
    bool m_autoStart = false;
    std::shared_ptr<Reachability> m_reachability;
    std::shared_ptr<CloudGallery> m_cloud;
    std::shared_ptr<SyncBackend> m_cloudUploader;
    std::shared_ptr<DriveConnection> m_google;
    std::shared_ptr<SyncBackend> m_driveUploader;
    // Declared last: they go first, before the parts they drive.
    std::unique_ptr<SyncQueue> m_cloudQueue;
    std::unique_ptr<SyncQueue> m_driveQueue;
};

} // namespace Snapwell
