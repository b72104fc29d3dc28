/*
 * Exercises OnlineSharing as a whole, with real records and queues in a temporary folder but fakes
 * for the clock, the network, the gallery account, Google Drive and both upload backends.
 * SharingFixture owns the fakes and hands them over through makeParts, so a test can steer them
 * from outside and build a second OnlineSharing on the same folder, as after a restart. Calls such
 * as sessionArchived() put jobs into the gallery queue and the Drive queue. These run when a test
 * drains a queue, or by themselves when autoStart is on. Part of the work happens in the event
 * loop, so tests turn it with spin(), eventually() or finishes() before they look.
 */
#include "online/OnlineSharing.h"
#include "Platform/UserDefaults.h"
#include "online/SecureRandom.h"
#include "storage/EventStore.h"
#include "support/AwaitTask.h"
#include "support/FakeClock.h"
#include "support/SyncFakes.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QPromise>
#include <QSignalSpy>
#include <QTemporaryDir>

using namespace Qt::StringLiterals;

using namespace Snapwell;

namespace {

// An upper bound and not a delay: the waits end as soon as their condition holds, so only a hang
// uses up the whole minute.
constexpr int kHangBoundMs = 60000;
const QString kSharedParty = QStringLiteral("party");
const QString kGallery = QStringLiteral("https://gallery.test");
// Has the form of a Google OAuth client id, which Drive needs to count as set up. The id "abc" in
// the cases below does not.
const QString kClientID = QStringLiteral("1234-abcdefgh.apps.googleusercontent.com");

// The gallery account, with a listing that the test sets by hand. While `listed` is unset,
// galleryLink() has only the stored record to go by.
class FakeCloud final : public CloudGallery {
public:
    std::optional<QList<CloudEventListing>> listed;
    QStringList forgotten;
    std::optional<QList<CloudEventListing>> accountEvents() const override { return listed; }
    // Keeps each call in order, repeats included, because one test has to see the same id
    // forgotten twice.
    void forgetEvent(const QString& cloudID) override { forgotten << cloudID; }
    // Emits the signal without changing any data, to show that it is passed on.
    void announce() { emit changed(); }
};

// The Drive connection, where the client configuration and the connected state are set apart from
// each other. Tests can so have a connection without a usable client, or the reverse.
class FakeDrive final : public DriveConnection {
public:
    GoogleDriveConfig configured;
    bool connected = false;
    GoogleDriveConfig config() const override { return configured; }
    bool isConnected() const override { return connected; }
    // The value is stored before the signals go out, so a slot that asks isConnected() already
    // sees the new state. Writing `connected` directly, as some tests do before make(), emits
    // nothing.
    void set(bool value) {
        connected = value;
        emit connectedChanged(value);
        emit changed();
    }
    void announce() { emit changed(); }
};

// The fakes are held by shared pointers and outlast the OnlineSharing that uses them, so the next
// one can take them over. A test declares its OnlineSharing after the fixture. It is then
// destroyed first, while the store and the folder still exist.
struct SharingFixture {
    QTemporaryDir dir;
    std::shared_ptr<Platform::UserDefaults> defaults =
        Platform::UserDefaults::at(dir.path(), QStringLiteral("d"));
    EventStore events{dir.path(), defaults};
    FakeClock clock;
    std::shared_ptr<FakeReachability> network = std::make_shared<FakeReachability>();
    std::shared_ptr<FakeCloud> cloud = std::make_shared<FakeCloud>();
    std::shared_ptr<FakeDrive> drive = std::make_shared<FakeDrive>();
    std::shared_ptr<ScriptedBackend> cloudBackend = std::make_shared<ScriptedBackend>();
    std::shared_ptr<ScriptedBackend> driveBackend = std::make_shared<ScriptedBackend>();
    QString galleryBase = kGallery;

    SharingFixture() { drive->configured = GoogleDriveConfig::fromValues(kClientID); }

    // Each call builds a new object over the same folder, defaults and fakes, so it finds what an
    // earlier one stored. galleryBase is read here, and a test that changes it has to do so before
    // the call. Without autoStart, jobs stay in their queues until the test drains them.
    std::unique_ptr<OnlineSharing> make(bool autoStart = false) {
        OnlineSharing::Options options;
        options.baseDir = dir.filePath(QStringLiteral("data"));
        options.defaults = defaults;
        options.reachability = network;
        options.galleryBaseURL = QUrl(galleryBase);
        options.autoStart = autoStart;
        options.now = clock.wallClock();
        // The parts come from the fixture instead of being built from the context. Comparing
        // addresses makes sure that the context carries the very store that was passed in and not
        // a second one.
        options.makeParts = [this](const OnlineContext& context) {
            EXPECT_EQ(&context.events, &events);
            return OnlineParts{cloud, cloudBackend, drive, driveBackend};
        };
        return std::make_unique<OnlineSharing>(options, events);
    }
    QString eventFolder() const { return events.dir() + u'/' + kSharedParty; }
    QString sessionFolder(const QString& session) const {
        return eventFolder() + QStringLiteral("/photos/") + session;
    }
    // An ASSERT in a helper leaves only the helper. If the folder cannot be made, the test is
    // marked as failed but its body goes on.
    void makeSession(const QString& session) const { ASSERT_TRUE(QDir().mkpath(sessionFolder(session))); }
    // Sets the two upload switches and leaves every other setting at its default.
    static Omberly::ResolvedSettings settings(bool cloud, bool drive) {
        Omberly::ResolvedSettings s;
        s.cloudUpload = cloud;
        s.driveUpload = drive;
        return s;
    }
};

// One event can post the next, hence many turns. A turn returns as soon as nothing is pending, so
// this does not wait for time to pass. It suits checks that nothing more happens, where there is
// no condition to wait for.
void spin(int turns = 50) {
    for (int i = 0; i < turns; ++i) {
        QCoreApplication::processEvents();
    }
}

// Turns each job into text such as "uploadSession party/s1", or "deleteEvent party/-" for a job
// without a session. A whole queue can then be compared, in order, with a list of strings.
QStringList kinds(const SyncQueue& queue) {
    QStringList out;
    for (const SyncJob& job : queue.jobs()) {
        out << SyncJob::rawValue(job.kind) + u' ' + job.eventID + u'/' +
                   job.sessionID.value_or(QStringLiteral("-"));
    }
    return out;
}

} // namespace

TEST(OnlineSharing, ArchivedSessionsAreQueuedWhereSharingIsOn) {
    struct Case {
        const char* name;
        bool cloud;
        bool drive;
        QString clientID;
        bool connected;
        QStringList cloudJobs;
        QStringList driveJobs;
        bool records;
    };
    const QStringList upload{u"uploadSession party/s1"_s};
    // Drive gets a job only if its switch is on, the client id is usable and Google is connected;
    // one case is missing the id and another the connection. The gallery's jobs and records follow
    // its own switch, so "Drive only" leaves no gallery codes behind.
    const Case cases[] = {
        {"both off", false, false, kClientID, true, {}, {}, false},
        {"Drive on, Google not connected", false, true, kClientID, false, {}, {}, false},
        {"cloud on, Drive without a usable client",
         true,
         true,
         QStringLiteral("abc"),
         true,
         upload,
         {},
         true},
        {"both on", true, true, kClientID, true, upload, upload, true},
        {"Drive only", false, true, kClientID, true, {}, upload, false},
    };
    for (const Case& c : cases) {
        SharingFixture f;
        f.makeSession(QStringLiteral("s1"));
        f.drive->configured = GoogleDriveConfig::fromValues(c.clientID);
        f.drive->connected = c.connected;
        auto sharing = f.make();
        // Without a future there are no files to wait for, so the jobs may be queued as soon as
        // the event loop turns.
        sharing->sessionArchived(kSharedParty, QStringLiteral("s1"),
                                 SharingFixture::settings(c.cloud, c.drive), std::nullopt);
        spin();
        EXPECT_EQ(kinds(sharing->cloudQueue()), c.cloudJobs) << c.name;
        EXPECT_EQ(kinds(sharing->driveQueue()), c.driveJobs) << c.name;
        EXPECT_EQ(sharing->records().cloudEvent(kSharedParty).has_value(), c.records) << c.name;
        EXPECT_EQ(sharing->records().cloudSession(kSharedParty, QStringLiteral("s1")).has_value(), c.records)
            << c.name;
    }
}

TEST(OnlineSharing, JobsWaitForTheSessionsFilesButCodesAreThereAtOnce) {
    SharingFixture f;
    f.makeSession(QStringLiteral("s1"));
    f.drive->connected = true;
    auto sharing = f.make();
    QPromise<void> files;
    // The future of a started promise counts as running until finish(), which stands here for
    // files that are still being written.
    files.start();
    sharing->sessionArchived(kSharedParty, QStringLiteral("s1"), SharingFixture::settings(true, true),
                             files.future());
    spin();
    // The record has to exist while the files are still pending, because a guest's code can be
    // asked for before the upload is ready.
    const auto session = sharing->records().cloudSession(kSharedParty, QStringLiteral("s1"));
    ASSERT_TRUE(session);
    EXPECT_TRUE(sharing->cloudQueue().jobs().isEmpty());
    EXPECT_TRUE(sharing->driveQueue().jobs().isEmpty());
    files.finish();
    // Only the Drive queue is waited for. The check on the gallery queue after it relies on that
    // job being queued no later than the Drive one.
    ASSERT_TRUE(eventually([&] { return !sharing->driveQueue().jobs().isEmpty(); }, kHangBoundMs));
    EXPECT_EQ(kinds(sharing->cloudQueue()), QStringList{u"uploadSession party/s1"_s});
    EXPECT_EQ(sharing->cloudQueue().jobs()[0].queuedAt, f.clock.wallTime());

    // The same session again: one upload, the same codes.
    sharing->sessionArchived(kSharedParty, QStringLiteral("s1"), SharingFixture::settings(true, true),
                             std::nullopt);
    spin();
    EXPECT_EQ(sharing->cloudQueue().jobs().size(), 1);
    // The equal record shows that archiving again keeps the codes, so a link handed out in between
    // stays valid.
    EXPECT_EQ(sharing->records().cloudSession(kSharedParty, QStringLiteral("s1")), session);

    // Gone before the files are done: nothing is queued.
    QPromise<void> later;
    later.start();
    f.makeSession(QStringLiteral("s2"));
    sharing->sessionArchived(kSharedParty, QStringLiteral("s2"), SharingFixture::settings(true, false),
                             later.future());
    // The object is destroyed while it still waits for the files of s2. Finishing the promise
    // afterwards must not reach into it or queue anything.
    sharing.reset();
    later.finish();
    spin();
    auto again = f.make();
    // The new object reads the stored queue, which holds only the upload of s1 from the first part
    // of the test.
    EXPECT_EQ(kinds(again->cloudQueue()), QStringList{u"uploadSession party/s1"_s});
}

TEST(OnlineSharing, TheGuestsLinkCarriesStoredCodesAndMarksThemShown) {
    SharingFixture f;
    f.makeSession(QStringLiteral("s1"));
    auto sharing = f.make();
    // The folder is named "party". Folder names are matched with their case here, even though the
    // gallery itself takes ids in lower case.
    const auto link = sharing->cloudShareLink(QStringLiteral("Party"), QStringLiteral("s1"));
    EXPECT_FALSE(link) << "no folder for that id on this file system";

    // Nothing was archived before this call, so asking for the link is enough to make and store
    // both the event's code and the session's.
    const auto first = sharing->cloudShareLink(kSharedParty, QStringLiteral("s1"));
    ASSERT_TRUE(first);
    const auto event = sharing->records().cloudEvent(kSharedParty);
    const auto session = sharing->records().cloudSession(kSharedParty, QStringLiteral("s1"));
    ASSERT_TRUE(event && session);
    EXPECT_TRUE(event->codesShown);
    EXPECT_TRUE(session->qrShown);
    // The link is built as base, "/g/", the event's public code and the session's share code, all
    // taken from the stored records.
    EXPECT_EQ(*first, kGallery + QStringLiteral("/g/") + event->publicCode + u'/' + session->shareCode);

    // Asked again: the same link, nothing rewritten.
    const QString recordPath = f.sessionFolder(QStringLiteral("s1")) + QStringLiteral("/cloud.json");
    const QDateTime written = QFileInfo(recordPath).lastModified();
    QFile record(recordPath);
    ASSERT_TRUE(record.open(QIODevice::ReadOnly));
    const QByteArray bytes = record.readAll();
    record.close();
    EXPECT_EQ(sharing->cloudShareLink(kSharedParty, QStringLiteral("s1")), first);
    ASSERT_TRUE(record.open(QIODevice::ReadOnly));
    EXPECT_EQ(record.readAll(), bytes);
    // The time is checked as well as the bytes, because writing the same content again would leave
    // the bytes equal.
    EXPECT_EQ(QFileInfo(recordPath).lastModified(), written);

    // Once uploaded, the service's own address.
    CloudSessionRecord uploaded = *session;
    // The record is changed by hand, since no upload runs in this test. The stored shareURL then
    // replaces the link built from the codes.
    uploaded.uploaded = true;
    uploaded.shareURL = QStringLiteral("https://gallery.test/s/abc");
    ASSERT_TRUE(sharing->records().saveCloudSession(uploaded, kSharedParty, QStringLiteral("s1")));
    EXPECT_EQ(sharing->cloudShareLink(kSharedParty, QStringLiteral("s1")),
              QStringLiteral("https://gallery.test/s/abc"));
}

TEST(OnlineSharing, NoLinkForIdsTheServiceCannotTakeOrWithoutAGallery) {
    for (const QString& event :
         {QStringLiteral("-party"), QStringLiteral("_party"), QStringLiteral("par ty")}) {
        SharingFixture f;
        // The folder exists, so the refusal can only come from the id. The first two begin with a
        // sign that an id may not begin with, and the third contains a space.
        ASSERT_TRUE(QDir().mkpath(f.events.dir() + u'/' + event + QStringLiteral("/photos/s1")));
        auto sharing = f.make();
        EXPECT_FALSE(sharing->cloudShareLink(event, QStringLiteral("s1"))) << event.toStdString();
        // The id is checked before any code is made, so no record is left for an event that could
        // not be shared.
        EXPECT_FALSE(QFileInfo::exists(f.events.dir() + u'/' + event + QStringLiteral("/cloud.json")));
    }
    // An upper-case id is the service's lower-case one.
    SharingFixture upper;
    ASSERT_TRUE(QDir().mkpath(upper.events.dir() + QStringLiteral("/Party/photos/s1")));
    EXPECT_TRUE(upper.make()->cloudShareLink(QStringLiteral("Party"), QStringLiteral("s1")));

    SharingFixture none;
    // Has to happen before make(), which copies the address into the options. With no gallery to
    // point to, no link is given and no codes are stored.
    none.galleryBase.clear();
    none.makeSession(QStringLiteral("s1"));
    auto sharing = none.make();
    EXPECT_FALSE(sharing->cloudShareLink(kSharedParty, QStringLiteral("s1")));
    EXPECT_FALSE(sharing->records().cloudEvent(kSharedParty));
}

TEST(OnlineSharing, NoLinkIsHandedOutUnlessItsCodesAreStored) {
    // Starts from the usual random source, so the first two refusals are due to the blocked
    // records and not to missing codes.
    SecureRandom::setSourceForTesting({});
    // The session's record cannot be written: a folder stands where it belongs.
    SharingFixture session;
    // A file cannot take the place of a folder with the same name. This blocks the write whatever
    // rights the test runs with, which a read-only folder would not do for root.
    ASSERT_TRUE(QDir().mkpath(session.sessionFolder(QStringLiteral("s1")) + QStringLiteral("/cloud.json")));
    auto a = session.make();
    EXPECT_FALSE(a->cloudShareLink(kSharedParty, QStringLiteral("s1")));

    // Nor the event's.
    SharingFixture event;
    event.makeSession(QStringLiteral("s1"));
    ASSERT_TRUE(QDir().mkpath(event.eventFolder() + QStringLiteral("/cloud.json")));
    auto b = event.make();
    EXPECT_FALSE(b->cloudShareLink(kSharedParty, QStringLiteral("s1")));

    // No secure random source: no codes, no link.
    SharingFixture random;
    random.makeSession(QStringLiteral("s1"));
    auto c = random.make();
    SecureRandom::setSourceForTesting([](unsigned char*, int) { return false; });
    EXPECT_FALSE(c->cloudShareLink(kSharedParty, QStringLiteral("s1")));
    // The source is shared by all tests in the process, so it is put back before the last check.
    SecureRandom::setSourceForTesting({});
    EXPECT_FALSE(c->records().cloudEvent(kSharedParty));
}

TEST(OnlineSharing, GalleryLinkComesFromTheAccountOrAShownRecord) {
    SharingFixture f;
    ASSERT_TRUE(QDir().mkpath(f.eventFolder()));
    auto sharing = f.make();
    // The last field, codesShown, is false. A public code that was never shown to anyone gives no
    // gallery link.
    CloudEventRecord record{QStringLiteral("PUB"), false, std::nullopt, std::nullopt, false};
    ASSERT_TRUE(sharing->records().saveCloudEvent(record, kSharedParty));
    EXPECT_FALSE(sharing->galleryLink(kSharedParty));

    f.cloud->listed = QList<CloudEventListing>{{QStringLiteral("other"), QStringLiteral("X"), std::nullopt},
                                               {kSharedParty, QStringLiteral("SRV"), std::nullopt}};
    // The account's listing comes before the stored record: the link has SRV and not PUB. The id
    // matches although it is written in capitals. The entry has no address of its own, so the link
    // is built from the gallery's base address.
    EXPECT_EQ(sharing->galleryLink(QStringLiteral("PARTY")), QUrl(kGallery + QStringLiteral("/g/SRV")));
    // An address in the listing is used as it stands, even on another host than the gallery's base
    // address.
    f.cloud->listed =
        QList<CloudEventListing>{{kSharedParty, QStringLiteral("SRV"), QStringLiteral("https://g.test/e")}};
    EXPECT_EQ(sharing->galleryLink(kSharedParty), QUrl(QStringLiteral("https://g.test/e")));
    // Takes the listing away, so that the links below come from the stored record.
    f.cloud->listed.reset();

    // The same record that gave no link above gives one now that its code counts as shown.
    record.codesShown = true;
    ASSERT_TRUE(sharing->records().saveCloudEvent(record, kSharedParty));
    EXPECT_EQ(sharing->galleryLink(kSharedParty), QUrl(kGallery + QStringLiteral("/g/PUB")));
    // An address in the record is preferred to one built from its public code, as with the
    // listing.
    record.galleryURL = QStringLiteral("https://g.test/mine");
    ASSERT_TRUE(sharing->records().saveCloudEvent(record, kSharedParty));
    EXPECT_EQ(sharing->galleryLink(kSharedParty), QUrl(QStringLiteral("https://g.test/mine")));
}

TEST(OnlineSharing, AnEventWhoseOnlinePhotosAreDeletedHasNoGalleryLink) {
    SharingFixture f;
    ASSERT_TRUE(QDir().mkpath(f.eventFolder()));
    auto sharing = f.make();
    // No record is stored for this event, so the listing is the only source for its link.
    f.cloud->listed = QList<CloudEventListing>{{kSharedParty, QStringLiteral("SRV"), std::nullopt}};
    ASSERT_TRUE(sharing->galleryLink(kSharedParty));
    sharing->deleteOnlinePhotos(QStringLiteral("Party"));
    // The id is passed on in lower case, the form the gallery uses, although the caller wrote
    // "Party".
    EXPECT_EQ(f.cloud->forgotten, QStringList{kSharedParty});
    // A fetch made before the deletion ran still lists it: no link while the deletion waits.
    EXPECT_TRUE(sharing->deletingOnline(QStringLiteral("Party")));
    EXPECT_FALSE(sharing->galleryLink(QStringLiteral("Party")));
    // Once the deletion is done, the listing of that fetch is dropped again.
    ASSERT_TRUE(finishes(sharing->cloudQueue().drain()));
    EXPECT_FALSE(sharing->deletingOnline(QStringLiteral("Party")));
    EXPECT_EQ(f.cloud->forgotten, (QStringList{kSharedParty, kSharedParty}));
}

TEST(OnlineSharing, DeletingAnEventTakesItsGalleryAndPendingDriveJobs) {
    SharingFixture f;
    f.makeSession(QStringLiteral("s1"));
    f.makeSession(QStringLiteral("s2"));
    f.drive->connected = true;
    auto sharing = f.make();
    sharing->sessionArchived(kSharedParty, QStringLiteral("s1"), SharingFixture::settings(false, true),
                             std::nullopt);
    sharing->sessionArchived(kSharedParty, QStringLiteral("s2"), SharingFixture::settings(false, true),
                             std::nullopt);
    spin();
    ASSERT_EQ(sharing->driveQueue().jobs().size(), 2);
    // Both sessions went to Drive only. The waiting Drive jobs are dropped, and no deletion is
    // queued because the gallery has nothing of this event.
    sharing->eventWillBeDeleted(kSharedParty);
    EXPECT_TRUE(sharing->cloudQueue().jobs().isEmpty());
    EXPECT_TRUE(sharing->driveQueue().jobs().isEmpty());

    // Shared to the gallery: the waiting upload becomes one deletion.
    sharing->sessionArchived(kSharedParty, QStringLiteral("s1"), SharingFixture::settings(true, false),
                             std::nullopt);
    spin();
    ASSERT_EQ(kinds(sharing->cloudQueue()), QStringList{u"uploadSession party/s1"_s});
    sharing->eventWillBeDeleted(kSharedParty);
    EXPECT_EQ(kinds(sharing->cloudQueue()), QStringList{u"deleteEvent party/-"_s});
}

TEST(OnlineSharing, HidingReachesOnlySessionsTheGalleryKnows) {
    SharingFixture f;
    f.makeSession(QStringLiteral("s1"));
    auto sharing = f.make();
    // Without a cloud record the gallery has never heard of this session, so there is nothing to
    // hide there.
    sharing->sessionHiddenChanged(kSharedParty, QStringLiteral("s1"), true);
    EXPECT_TRUE(sharing->cloudQueue().jobs().isEmpty());
    // The record alone is enough; the session need not have been uploaded yet.
    ASSERT_TRUE(sharing->records().ensureCloudSession(kSharedParty, QStringLiteral("s1")));
    sharing->sessionHiddenChanged(kSharedParty, QStringLiteral("s1"), true);
    sharing->sessionHiddenChanged(kSharedParty, QStringLiteral("s1"), false);
    // The second change replaces the first while it waits. One job is left and it carries the last
    // value, so the gallery never gets an outdated state after the current one.
    ASSERT_EQ(kinds(sharing->cloudQueue()), QStringList{u"setHidden party/s1"_s});
    EXPECT_EQ(sharing->cloudQueue().jobs()[0].hidden, false);
    EXPECT_TRUE(sharing->driveQueue().jobs().isEmpty());
}

TEST(OnlineSharing, DeletingOnlinePhotosLiftsAPauseAndRenewsThePublicCode) {
    SharingFixture f;
    f.makeSession(QStringLiteral("s1"));
    auto sharing = f.make();
    const auto before = sharing->cloudShareLink(kSharedParty, QStringLiteral("s1"));
    ASSERT_TRUE(before);
    // Copied out now, because deleting the online photos replaces the record that holds it.
    const QString oldCode = sharing->records().cloudEvent(kSharedParty)->publicCode;
    sharing->sessionArchived(kSharedParty, QStringLiteral("s1"), SharingFixture::settings(true, false),
                             std::nullopt);
    spin();
    // The first attempt reports full storage. That pauses the queue and leaves the upload in it,
    // so drain() ends although a job is still waiting.
    f.cloudBackend->script = {SyncOutcome::paused(SyncPause::storageFull())};
    ASSERT_TRUE(finishes(sharing->cloudQueue().drain()));
    ASSERT_TRUE(sharing->cloudQueue().paused());

    sharing->deleteOnlinePhotos(kSharedParty);
    // Deleting may be what makes room again. If the pause stayed, the deletion itself would never
    // be sent.
    EXPECT_FALSE(sharing->cloudQueue().paused());
    // The upload that was waiting for this event is gone, replaced by the deletion.
    EXPECT_EQ(kinds(sharing->cloudQueue()), QStringList{u"deleteEvent party/-"_s});
    const auto renewed = sharing->records().cloudEvent(kSharedParty);
    ASSERT_TRUE(renewed);
    // Links handed out earlier carry the old code, so they no longer match the event's record.
    EXPECT_NE(renewed->publicCode, oldCode);
    EXPECT_FALSE(renewed->codesShown || renewed->confirmed);
    const auto after = sharing->cloudShareLink(kSharedParty, QStringLiteral("s1"));
    ASSERT_TRUE(after);
    EXPECT_TRUE(after->contains(renewed->publicCode));
}

TEST(OnlineSharing, ConnectingGoogleResumesTheDriveQueue) {
    SharingFixture f;
    f.drive->connected = true;
    // With autoStart the queue works through its jobs by itself, so this test never drains it.
    auto sharing = f.make(true);
    f.makeSession(QStringLiteral("s1"));
    sharing->sessionArchived(kSharedParty, QStringLiteral("s1"), SharingFixture::settings(false, true),
                             std::nullopt);
    // Set before the event loop turns again, so that the first attempt at the queued job meets
    // this pause.
    f.driveBackend->script = {SyncOutcome::paused(
        SyncPause::stopped(QStringLiteral("Google Drive was disconnected. Connect it again in settings.")))};
    ASSERT_TRUE(eventually([&] { return sharing->driveQueue().paused().has_value(); }, kHangBoundMs));
    // Losing the connection also emits connectedChanged. Only the change to true may lift the
    // pause.
    f.drive->set(false);
    spin();
    EXPECT_TRUE(sharing->driveQueue().paused());
    f.drive->set(true);
    ASSERT_TRUE(eventually([&] { return sharing->driveQueue().jobs().isEmpty(); }, kHangBoundMs));
    EXPECT_FALSE(sharing->driveQueue().paused());
    // One attempt that ended in the pause and one after it was lifted. The reconnection must not
    // start the job twice.
    EXPECT_EQ(f.driveBackend->attempts.size(), 2);
}

TEST(OnlineSharing, TellsOfFinishedGalleryUploadsAndForwardsChanges) {
    SharingFixture f;
    f.makeSession(QStringLiteral("s1"));
    f.drive->connected = true;
    auto sharing = f.make();
    QStringList told;
    QObject::connect(
        sharing.get(), &OnlineSharing::cloudUploadFinished,
        [&told](const QString& event, const QString& session) { told << event + u'/' + session; });
    sharing->sessionArchived(kSharedParty, QStringLiteral("s1"), SharingFixture::settings(true, true),
                             std::nullopt);
    // sessionHiddenChanged() ignores a session without a record, so the test makes sure that there
    // is one before it hides s1.
    ASSERT_TRUE(sharing->records().ensureCloudSession(kSharedParty, QStringLiteral("s1")));
    spin();
    sharing->sessionHiddenChanged(kSharedParty, QStringLiteral("s1"), true);
    ASSERT_TRUE(finishes(sharing->cloudQueue().drain()));
    ASSERT_TRUE(finishes(sharing->driveQueue().drain()));
    // The hiding job and the Drive upload have finished too, but only the gallery upload may be
    // told of.
    EXPECT_EQ(told, QStringList{u"party/s1"_s});

    // Created after the queues have run, so the count starts at 0 and the two announcements make
    // exactly 2.
    QSignalSpy changes(sharing.get(), &OnlineSharing::changed);
    f.cloud->announce();
    f.drive->announce();
    EXPECT_EQ(changes.count(), 2);
    sharing->cloudQueue().enqueue(
        SyncJob::make(SyncJob::Kind::deleteEvent, kSharedParty, {}, {}, f.clock.wallTime()));
    // At least one more signal for the queue's change. The exact number is left open, since one
    // enqueue may signal more than once.
    EXPECT_GE(changes.count(), 3);
}

TEST(OnlineSharing, UploadsSurviveARestartOfTheBooth) {
    SharingFixture f;
    f.makeSession(QStringLiteral("s1"));
    f.drive->connected = true;
    // Offline before the object is built, so the jobs are stored without a single attempt.
    f.network->online = false;
    {
        auto sharing = f.make(true);
        // An explicit start() on top of autoStart has to be harmless.
        sharing->start();
        sharing->sessionArchived(kSharedParty, QStringLiteral("s1"), SharingFixture::settings(true, true),
                                 std::nullopt);
        ASSERT_TRUE(eventually([&] { return sharing->driveQueue().jobs().size() == 1; }, kHangBoundMs));
        spin();
        EXPECT_EQ(sharing->cloudQueue().status(), SyncQueueStatus::waitingForNetwork());
    }
    EXPECT_TRUE(f.cloudBackend->attempts.isEmpty());
    // The fake network outlives the first object. A listener left behind would be called on a
    // destroyed object once the network comes back.
    EXPECT_FALSE(f.network->listened());
    auto sharing = f.make(true);
    QStringList told;
    // Connected before start() and before the network returns, so the signal for the restored
    // upload cannot be missed.
    QObject::connect(
        sharing.get(), &OnlineSharing::cloudUploadFinished,
        [&told](const QString& event, const QString& session) { told << event + u'/' + session; });
    sharing->start();
    f.network->set(true);
    ASSERT_TRUE(eventually(
        [&] { return sharing->cloudQueue().jobs().isEmpty() && sharing->driveQueue().jobs().isEmpty(); },
        kHangBoundMs));
    EXPECT_EQ(told, QStringList{u"party/s1"_s});
    // The restored Drive job was tried exactly once, so the restart neither lost nor doubled it.
    EXPECT_EQ(f.driveBackend->attempts.size(), 1);
}
