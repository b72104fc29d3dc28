/*
 * Connects the booth's events to two upload queues, one for the online gallery and one for Google
 * Drive. The constructor makes the clients and uploaders, hands the uploaders to the queues and
 * passes their signals on. Archiving a session first writes its codes and later, from the event
 * loop, queues the upload; hiding and deleting queue further gallery jobs. Links are put together
 * from the records on disk, the account's listing and the waiting jobs, so a queued deletion
 * already hides the gallery link. Jobs made here and both queues use the same clock, m_now.
 */
#include "online/OnlineSharing.h"

#include "online/DriveUploader.h"
#include "online/HTTPTransport.h"
#include "online/OnlineInstallation.h"
#include "online/OnlineLog.h"
#include "online/Reachability.h"
#include "storage/EventStore.h"

#include <QCoroFuture>
#include <QCoroTimer>
#include <QDir>
#include <QPointer>
#include <QRegularExpression>
#include <QTimer>

namespace Snapwell {

namespace {

const QString kCloudQueueFile = QStringLiteral("cloud-queue.json");
const QString kDriveQueueFile = QStringLiteral("drive-queue.json");

// A web address the links can start with: http(s) with a host, without a trailing slash.
QUrl webBase(const QString& text) {
    // Slashes at the end go because publicLink appends a path that begins with one: a base ending
    // in "//" loses both, and the link gets a single slash before "g". Blanks are trimmed first,
    // or they would hide the slashes from the loop.
    QString trimmed = text.trimmed();
    while (trimmed.endsWith(u'/')) {
        trimmed.chop(1);
    }
    const QUrl url(trimmed, QUrl::StrictMode);
    // A text that fails comes back as an empty URL, which the link functions read as "no gallery
    // address" and answer with no link.
    if (!url.isValid() || url.host().isEmpty() ||
        (url.scheme() != QStringLiteral("https") && url.scheme() != QStringLiteral("http"))) {
        return {};
    }
    return url;
}

} // namespace

OnlineSharing::Options
OnlineSharing::Options::installation(const QString& baseDir,
                                     std::shared_ptr<Platform::UserDefaults> defaults) {
    Options options;
    options.baseDir = baseDir;
    options.defaults = std::move(defaults);
    options.driveConfig = GoogleDriveConfig::fromInstallation();
    options.cloudBaseURL = webBase(QString::fromUtf8(OnlineInstallation::cloudAPIURL));
    options.galleryBaseURL = webBase(QString::fromUtf8(OnlineInstallation::cloudGalleryURL));
    return options;
}

OnlineSharing::OnlineSharing(const QString& baseDir, EventStore& events,
                             std::shared_ptr<Platform::UserDefaults> defaults, QObject* parent)
    : OnlineSharing(Options::installation(baseDir, std::move(defaults)), events, parent) {}

// Parts missing from the options get their real counterparts here: the system clock in UTC, the
// network monitor, the upload transport and OnlineParts::make. galleryBaseURL goes through webBase
// once more, since options that were not made by installation() may still end in a slash.
OnlineSharing::OnlineSharing(Options options, EventStore& events, QObject* parent)
    : QObject(parent), m_baseDir(options.baseDir), m_events(events), m_records(events),
      m_now(options.now ? options.now : SyncQueue::Clock([] { return QDateTime::currentDateTimeUtc(); })),
      m_galleryBase(webBase(options.galleryBaseURL.toString())), m_autoStart(options.autoStart) {
    m_reachability = options.reachability ? options.reachability : std::make_shared<PathReachability>();
    const OnlineContext context{events,
                                options.transport ? options.transport : URLSessionTransport::uploads(),
                                options.driveConfig,
                                options.defaults,
                                options.secrets,
                                options.cloudBaseURL};
    OnlineParts parts = options.makeParts ? options.makeParts(context) : OnlineParts::make(context);
    // The members are filled before the queues are made, because the queues take their uploaders
    // from them.
    m_cloud = std::move(parts.cloud);
    m_cloudUploader = std::move(parts.cloudUploader);
    m_google = std::move(parts.google);
    m_driveUploader = std::move(parts.driveUploader);

    const QDir base(m_baseDir);
    // Both queues hear of the network's changes, each on its own; neither relies on which hears first.
    m_cloudQueue = std::make_unique<SyncQueue>(base.filePath(kCloudQueueFile), m_cloudUploader,
                                               m_reachability, m_now, m_autoStart);
    m_driveQueue = std::make_unique<SyncQueue>(base.filePath(kDriveQueueFile), m_driveUploader,
                                               m_reachability, m_now, m_autoStart);

    // Only two kinds of finished job matter here: a deletion clears the event from the fetched
    // account, and a session's upload is announced. A finished setHidden job ends at the second
    // check, which also makes sure that there is a sessionID to read.
    connect(m_cloudQueue.get(), &SyncQueue::jobDone, this, [this](const SyncJob& done) {
        if (done.kind == SyncJob::Kind::deleteEvent) {
            // A fetch made while the deletion waited may still list the event.
            if (const auto serviceID = cloudID(done.eventID)) {
                m_cloud->forgetEvent(*serviceID);
            }
            return;
        }
        if (done.kind != SyncJob::Kind::uploadSession || !done.sessionID) {
            return;
        }
        emit cloudUploadFinished(done.eventID, *done.sessionID);
    });
    // Four sources end in the one changed signal, so a screen needs to listen to this object only
    // and then reads the state anew.
    connect(m_cloudQueue.get(), &SyncQueue::changed, this, &OnlineSharing::changed);
    connect(m_driveQueue.get(), &SyncQueue::changed, this, &OnlineSharing::changed);
    connect(m_cloud.get(), &CloudGallery::changed, this, &OnlineSharing::changed);
    connect(m_google.get(), &DriveConnection::changed, this, &OnlineSharing::changed);
    // Later connections only: the state at start changes nothing.
    connect(m_google.get(), &DriveConnection::connectedChanged, this, &OnlineSharing::googleConnectionChanged,
            Qt::QueuedConnection);
}

OnlineSharing::~OnlineSharing() = default;

QDateTime OnlineSharing::now() const {
    return m_now();
}

// Jobs are stamped with m_now and not with the system time, so that a clock given in the options
// also rules their times.
SyncJob OnlineSharing::job(SyncJob::Kind kind, const QString& eventID, std::optional<QString> session,
                           std::optional<bool> hidden) const {
    return SyncJob::make(kind, eventID, std::move(session), hidden, now());
}

// Gives the form of a name that the service knows, or nothing: lower-cased, 1 to 64 characters,
// beginning with a letter or digit. "Gala_2" becomes "gala_2"; "my gala" has a blank and "_gala"
// begins with an underscore, so both give nothing. Compare with the account's listing only through
// this form.
std::optional<QString> OnlineSharing::cloudID(const QString& id) {
    static const QRegularExpression valid(QStringLiteral("^[a-z0-9][a-z0-9_-]{0,63}$"));
    const QString lower = id.toLower();
    if (!valid.match(lower).hasMatch()) {
        return std::nullopt;
    }
    return lower;
}

// The path has to begin with a slash. Callers check first that m_galleryBase is not empty;
// otherwise the result would be a bare path without a host.
QString OnlineSharing::publicLink(const QString& path) const {
    return m_galleryBase.toString() + path;
}

// The new record comes back even when saving it failed, for example without an event folder, and
// the next call would then make another code. Who hands the code out has to read it back first, as
// cloudShareLink does.
std::optional<CloudEventRecord> OnlineSharing::eventRecordMade(const QString& eventID) const {
    if (auto existing = m_records.cloudEvent(eventID)) {
        return existing;
    }
    std::optional<CloudEventRecord> made = OnlineRecords::newCloudEvent();
    if (made) {
        m_records.saveCloudEvent(*made, eventID);
    }
    return made;
}

// The queues begin from the event loop, after the caller of start() has gone on.
void OnlineSharing::start() {
    const QPointer<OnlineSharing> self(this);
    QTimer::singleShot(0, this, [self] {
        if (OnlineSharing* sharing = self.data()) {
            sharing->m_cloudQueue->drain();
            sharing->m_driveQueue->drain();
        }
    });
}

void OnlineSharing::sessionArchived(const QString& eventID, const QString& session,
                                    const Omberly::ResolvedSettings& settings,
                                    std::optional<QFuture<void>> after) {
    // Both targets are settled now, not when the upload is queued. With both settings on but
    // Google not connected, this call queues the gallery upload alone, even if the connection
    // comes while the files are still being written.
    const bool cloud = settings.cloudUpload;
    const bool drive = settings.driveUpload && m_google->config().isUsable() && m_google->isConnected();
    if (!cloud && !drive) {
        return;
    }
    if (cloud) {
        // The codes exist before the upload starts, so that a link can be handed out at once.
        eventRecordMade(eventID);
        // Neither result is looked at: the upload is queued even when a code could not be made or
        // stored.
        m_records.ensureCloudSession(eventID, session);
    }
    queueWhenDone(QPointer<OnlineSharing>(this), eventID, session, cloud, drive, std::move(after));
}

// The arguments are taken by value because the coroutine goes on after sessionArchived has
// returned and its references may have ended. For the same reason the object comes as a QPointer
// and not as this.
QCoro::Task<> OnlineSharing::queueWhenDone(QPointer<OnlineSharing> self, QString eventID, QString session,
                                           bool cloud, bool drive, std::optional<QFuture<void>> after) {
    if (after) {
        co_await *after;
    } else {
        // Queued from the event loop all the same: the caller goes on first.
        co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    }
    // The object may have been destroyed during the wait. Nothing below waits again, so one check
    // is enough for both queues.
    OnlineSharing* sharing = self.data();
    if (sharing == nullptr) {
        co_return;
    }
    if (cloud) {
        sharing->m_cloudQueue->enqueue(sharing->job(SyncJob::Kind::uploadSession, eventID, session));
    }
    if (drive) {
        sharing->m_driveQueue->enqueue(sharing->job(SyncJob::Kind::uploadSession, eventID, session));
    }
}

void OnlineSharing::sessionHiddenChanged(const QString& eventID, const QString& session, bool hidden) {
    // A session the online gallery never heard of needs no change there; Drive copies are never hidden.
    if (!m_records.cloudSession(eventID, session)) {
        return;
    }
    // The job carries the new state itself, true to hide and false to show again.
    m_cloudQueue->enqueue(job(SyncJob::Kind::setHidden, eventID, session, hidden));
}

void OnlineSharing::eventWillBeDeleted(const QString& eventID) {
    // The record lies in the event's folder, so this has to run while the folder still exists. The
    // queue is asked too, because a job for the event may be waiting although its record cannot be
    // read.
    const bool shared = m_records.cloudEvent(eventID).has_value() ||
                        std::any_of(m_cloudQueue->jobs().cbegin(), m_cloudQueue->jobs().cend(),
                                    [&eventID](const SyncJob& queued) { return queued.eventID == eventID; });
    if (shared) {
        m_cloudQueue->enqueue(job(SyncJob::Kind::deleteEvent, eventID));
    }
    // Copies already in Drive stay there; what has not started is dropped.
    m_driveQueue->forget(eventID);
}

std::optional<QString> OnlineSharing::cloudShareLink(const QString& eventID, const QString& session) {
    // Checked before anything is written: without a gallery address, or with a name the service
    // would not take, no codes are made or marked as shown.
    if (m_galleryBase.isEmpty() || !cloudID(eventID) || !cloudID(session)) {
        return std::nullopt;
    }
    std::optional<CloudEventRecord> event = eventRecordMade(eventID);
    if (!event) {
        return std::nullopt;
    }
    // The event's code comes first and the session's second, as in the link; if either cannot be
    // made there is no link.
    std::optional<CloudSessionRecord> record = m_records.ensureCloudSession(eventID, session);
    if (!record) {
        return std::nullopt;
    }
    // From here on the codes are in guests' hands: neither may be exchanged silently.
    if (!event->codesShown) {
        // The flag is set before the link leaves this method. Set afterwards, a crash in between
        // would leave a code with a guest that the record still calls unshown.
        event->codesShown = true;
        m_records.saveCloudEvent(*event, eventID);
    }
    if (!record->qrShown) {
        record->qrShown = true;
        m_records.saveCloudSession(*record, eventID, session);
    }
    // A link whose codes are not on disk could be reissued under other codes and lead nowhere.
    const std::optional<CloudEventRecord> storedEvent = m_records.cloudEvent(eventID);
    // Both records are read from disk again because the results of the saves above, and of those
    // inside eventRecordMade and ensureCloudSession, were not looked at.
    const std::optional<CloudSessionRecord> storedSession = m_records.cloudSession(eventID, session);
    // The flags are compared as well as the codes. If the disk was full when codesShown was saved,
    // the old file still holds the right code but says false, and no link is given.
    if (!storedEvent || storedEvent->publicCode != event->publicCode || !storedEvent->codesShown ||
        !storedSession || storedSession->shareCode != record->shareCode || !storedSession->qrShown) {
        qCWarning(lcOnline).noquote() << QStringLiteral("OnlineSharing: couldn't store the codes of ") +
                                             eventID + u'/' + session +
                                             QStringLiteral("; no online link handed out");
        return std::nullopt;
    }
    // A stored shareURL goes before an address put together here.
    if (storedSession->shareURL) {
        return storedSession->shareURL;
    }
    // With the codes "abc" and "xyz" the path is "/g/abc/xyz": the event's code, then the
    // session's.
    return publicLink(QStringLiteral("/g/") + storedEvent->publicCode + u'/' + storedSession->shareCode);
}

std::optional<QUrl> OnlineSharing::galleryLink(const QString& eventID) const {
    // Strict parsing refuses malformed text instead of repairing it, and the scheme check refuses
    // a relative path, which a browser could not open by itself.
    const auto asURL = [](const QString& text) -> std::optional<QUrl> {
        const QUrl url(text, QUrl::StrictMode);
        if (!url.isValid() || url.scheme().isEmpty()) {
            return std::nullopt;
        }
        return url;
    };
    // Comes before the account and the record, since both may still know an event whose deletion
    // is only waiting.
    if (deletingOnline(eventID)) {
        return std::nullopt;
    }
    const std::optional<QString> serviceID = cloudID(eventID);
    // The account's listing goes before the local record. Once an entry matches, it decides alone:
    // if its address is malformed the answer is nothing, and the record is not tried.
    if (const auto listed = m_cloud->accountEvents(); listed && serviceID) {
        for (const CloudEventListing& entry : *listed) {
            if (entry.eventId == *serviceID) {
                if (entry.galleryUrl) {
                    return asURL(*entry.galleryUrl);
                }
                return m_galleryBase.isEmpty() ? std::nullopt
                                               : asURL(publicLink(QStringLiteral("/g/") + entry.publicCode));
            }
        }
    }
    const std::optional<CloudEventRecord> record = m_records.cloudEvent(eventID);
    // Reached when the account is unknown or does not list the event. A code that sessionArchived
    // has just made is neither confirmed nor shown, so it gives no link yet; one of the two is
    // enough.
    if (!record || !(record->confirmed || record->codesShown)) {
        return std::nullopt;
    }
    if (record->galleryURL) {
        return asURL(*record->galleryURL);
    }
    return m_galleryBase.isEmpty() ? std::nullopt
                                   : asURL(publicLink(QStringLiteral("/g/") + record->publicCode));
}

// True from the moment the deletion is queued for as long as the job stays in the queue's list.
bool OnlineSharing::deletingOnline(const QString& eventID) const {
    const QList<SyncJob>& jobs = m_cloudQueue->jobs();
    return std::any_of(jobs.cbegin(), jobs.cend(), [&eventID](const SyncJob& queued) {
        return queued.kind == SyncJob::Kind::deleteEvent && queued.eventID == eventID;
    });
}

std::optional<QUrl> OnlineSharing::driveFolderLink(const QString& eventID) const {
    // makeParts may supply another kind of back-end, and folderLink belongs to DriveUploader
    // alone; with any other there is no link.
    const auto* uploader = dynamic_cast<const DriveUploader*>(m_driveUploader.get());
    return uploader != nullptr ? uploader->folderLink(eventID) : std::nullopt;
}

void OnlineSharing::deleteOnlinePhotos(const QString& eventID) {
    // Queued without asking for a record, unlike in eventWillBeDeleted. From here on
    // deletingOnline hides the gallery link.
    m_cloudQueue->enqueue(job(SyncJob::Kind::deleteEvent, eventID));
    if (const auto serviceID = cloudID(eventID)) {
        m_cloud->forgetEvent(*serviceID);
    }
    // The next upload publishes the event anew; links handed out before lead to the deleted gallery.
    if (m_records.cloudEvent(eventID)) {
        // The fresh record has new codes and its flags at false, so galleryLink stays without a
        // link until the event is confirmed or its codes are shown again. If no code can be made,
        // the old record stays.
        if (const std::optional<CloudEventRecord> fresh = OnlineRecords::newCloudEvent()) {
            m_records.saveCloudEvent(*fresh, eventID);
        }
    }
    m_cloudQueue->resume();
}

void OnlineSharing::googleConnectionChanged(bool connected) {
    // The Drive uploader's readiness text shows or goes at once.
    m_driveQueue->updateIdleStatus();
    // Losing the connection only updates the status. With m_autoStart off, a new connection does
    // not set the queue going either.
    if (connected && m_autoStart) {
        m_driveQueue->resume();
        m_driveQueue->drain();
    }
}

} // namespace Snapwell

#include "moc_OnlineSharing.cpp"
