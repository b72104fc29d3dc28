// Online sharing as the booth runs it: the coordinator, its queues and both uploaders, against a gallery
// service and a Google Drive of the test's own on loopback.

#include "Attempt.h"
#include "FakeGalleryService.h"
#include "FakeGoogle.h"
#include "UploadFixture.h"
#include "support/FakeClock.h"
#include "support/SyncFakes.h"

#include "online/CloudClient.h"
#include "online/CloudUploader.h"
#include "online/DriveUploader.h"
#include "online/GoogleAuth.h"
#include "online/OnlineSharing.h"
#include "storage/SecretStore.h"

#include <gtest/gtest.h>

using namespace Snapwell;

namespace {

const QString kEvent = QStringLiteral("party");

// Holds what outlives a booth restart: the event folder, the secrets, the clock and both fake
// services. A test creates and destroys OnlineSharing objects on top of it. They must go before
// the fixture does, since their parts and callbacks use its members.
struct SharingEndToEnd : public ::testing::Test {
    void SetUp() override {
        ASSERT_TRUE(gallery.http.isListening());
        ASSERT_TRUE(google.http.isListening());
        f.secrets->write(SecretStore::service, CloudClient::boothKeyAccount, QStringLiteral("booth-key-1"));
        // The same token goes to both sides: the fake Google's set of refresh tokens and the
        // booth's own secret store, where it stands for an account that is already connected.
        google.refreshTokens.insert(QStringLiteral("rt-1"));
        f.secrets->write(SecretStore::service, SecretStore::driveRefreshTokenAccount, QStringLiteral("rt-1"));
        f.makeEvent(kEvent);
    }

    // The booth's online sharing with its real parts, talking to the fakes.
    std::unique_ptr<OnlineSharing> start() {
        // Each call builds a new OnlineSharing over the same data folder, events and secrets, so
        // destroying one and calling start() again acts as a restart that finds the earlier queue
        // files.
        OnlineSharing::Options options;
        options.baseDir = f.dir.filePath(QStringLiteral("data"));
        options.defaults = f.defaults;
        options.transport = f.transport;
        options.reachability = network;
        options.driveConfig = GoogleDriveConfig::fromValues(FakeGoogle::clientID);
        options.secrets = f.secrets;
        options.cloudBaseURL = gallery.url();
        options.galleryBaseURL = QUrl(QStringLiteral("https://gallery.test"));
        // The queues read the test's clock, so a back-off ends when the test advances it and not
        // after a real wait.
        options.now = clock.wallClock();
        // Puts the parts together by hand so that GoogleAuth can be given the endpoints of the
        // fake. The cloud client is shared with its uploader, and the auth object with the Drive
        // uploader, so each pair works from one state.
        options.makeParts = [this](const OnlineContext& context) {
            auto cloud =
                std::make_shared<CloudClient>(context.cloudBaseURL, context.transport, context.secrets);
            auto auth = std::make_shared<GoogleAuth>(context.driveConfig, context.transport, context.defaults,
                                                     context.secrets, google.endpoints());
            return OnlineParts{cloud, std::make_shared<CloudUploader>(cloud, context.events), auth,
                               std::make_shared<DriveUploader>(auth, context.events, context.defaults)};
        };
        auto sharing = std::make_unique<OnlineSharing>(options, f.events);
        // Collects finished gallery uploads as "event/session", for example "party/s1". The lambda
        // writes into the fixture, and the connection ends with the sharing object.
        QObject::connect(
            sharing.get(), &OnlineSharing::cloudUploadFinished,
            [this](const QString& event, const QString& session) { told << event + u'/' + session; });
        return sharing;
    }
    // Runs one drain of the cloud queue to its end, then one of the Drive queue. A failed ASSERT
    // leaves only this helper and not the calling test, so the lines after a call still run.
    static void drain(OnlineSharing& sharing) {
        ASSERT_TRUE(finishes(sharing.cloudQueue().drain()));
        ASSERT_TRUE(finishes(sharing.driveQueue().drain()));
    }
    static Omberly::ResolvedSettings both() {
        Omberly::ResolvedSettings settings;
        settings.cloudUpload = true;
        settings.driveUpload = true;
        return settings;
    }

    UploadFixture f;
    FakeGalleryService gallery;
    FakeGoogle google;
    FakeClock clock;
    std::shared_ptr<FakeReachability> network = std::make_shared<FakeReachability>();
    QStringList told;
};

TEST_F(SharingEndToEnd, ASessionReachesBothServicesAcrossARestartMidUpload) {
    // Four files: the collage and three shots. The counts further down rest on this number.
    const auto files = UploadFixture::collageAndShots(3);
    f.makeSession(kEvent, QStringLiteral("s1"), files);
    // The two uploads are broken at different points: the gallery refuses the third file with a
    // 503, and Drive loses the connection after 1000 bytes of the first. That covers resuming
    // between files and resuming inside one.
    gallery.fail("PUT", QStringLiteral("/v1/events/party/sessions/s1/files/shot-02.jpg"), 503);
    google.cutAfter.insert(QStringLiteral("collage.jpg"), 1000);
    {
        auto sharing = start();
        sharing->sessionArchived(kEvent, QStringLiteral("s1"), both(), std::nullopt);
        // Both jobs have to be in their queues before the drain, because draining an empty queue
        // ends at once and would prove nothing.
        ASSERT_TRUE(eventually([&] {
            return sharing->cloudQueue().jobs().size() == 1 && sharing->driveQueue().jobs().size() == 1;
        }));
        drain(*sharing);
        // Both stopped part-way and wait for their next attempt.
        ASSERT_EQ(sharing->cloudQueue().jobs().size(), 1);
        ASSERT_EQ(sharing->driveQueue().jobs().size(), 1);
        // The progress entry is what the next attempt resumes from; without it the collage would
        // start again at byte 0.
        EXPECT_TRUE(sharing->driveQueue().jobs()[0].progress.contains(QStringLiteral("upload:collage.jpg")));
        EXPECT_TRUE(told.isEmpty());
    }
    const auto before = gallery.events[kEvent].sessions[QStringLiteral("s1")].files.size();
    EXPECT_EQ(before, 2); // collage.jpg and shot-01.jpg

    // The booth starts again; the attempts are due after their back-off.
    auto sharing = start();
    // Read before any drain, so the job and its progress can only have come from the file the
    // first queue left behind.
    ASSERT_EQ(sharing->driveQueue().jobs().size(), 1);
    EXPECT_TRUE(sharing->driveQueue().jobs()[0].progress.contains(QStringLiteral("upload:collage.jpg")));
    // An hour is well past the back-off of a first failure, so both jobs are due.
    clock.advance(std::chrono::hours(1));
    // Forgets the traffic of the first run; the request counts below then describe the second run
    // alone.
    gallery.http.requests.clear();
    google.http.requests.clear();
    drain(*sharing);
    EXPECT_TRUE(sharing->cloudQueue().jobs().isEmpty())
        << sharing->cloudQueue().lastError().value_or(QString()).toStdString();
    EXPECT_TRUE(sharing->driveQueue().jobs().isEmpty())
        << sharing->driveQueue().lastError().value_or(QString()).toStdString();
    EXPECT_EQ(told, QStringList{QStringLiteral("party/s1")});

    // The gallery got only what it lacked, then the completion.
    const auto& online = gallery.events[kEvent].sessions[QStringLiteral("s1")];
    EXPECT_TRUE(online.complete);
    EXPECT_EQ(online.files.size(), 4);
    // Four files less the two that arrived before the restart leaves shot-02 and shot-03.
    EXPECT_EQ(gallery.requests("PUT", QStringLiteral(".*/files/.*")).size(), 2);
    EXPECT_TRUE(OnlineRecords(f.events).cloudSession(kEvent, QStringLiteral("s1"))->uploaded);
    // Drive was asked how far the collage got and received only the rest.
    const auto resumed = google.requests("PUT", QStringLiteral("/upload/"));
    // At least two, since the pattern also matches the uploads of the shots. The collage is
    // resumed first, so its two requests lead: one without data that asks how much arrived, then
    // the remaining 4000 bytes from offset 1000.
    ASSERT_GE(resumed.size(), 2);
    EXPECT_EQ(resumed[0].header("Content-Range"), QByteArrayLiteral("bytes */5000"));
    EXPECT_EQ(resumed[1].header("Content-Range"), QByteArrayLiteral("bytes 1000-4999/5000"));
    QByteArray collage;
    for (const auto& item : google.items) {
        if (item.name == QStringLiteral("collage.jpg")) {
            collage = item.bytes;
        }
    }
    // Equal bytes show that the 1000 from before the restart and the 4000 from after it were
    // joined without a gap or an overlap.
    EXPECT_EQ(collage, files.at(QStringLiteral("collage.jpg")));
    EXPECT_EQ(
        google
            .files(google.folders(QStringLiteral("s1"), OnlineRecords(f.events).driveEvent(kEvent)->folderID)
                       .value(0))
            .size(),
        4);
}

TEST_F(SharingEndToEnd, HidingAndDeletingReachTheGallery) {
    f.makeSession(kEvent, QStringLiteral("s1"), UploadFixture::collageAndShots(1));
    auto sharing = start();
    sharing->sessionArchived(kEvent, QStringLiteral("s1"), both(), std::nullopt);
    ASSERT_TRUE(eventually([&] { return sharing->cloudQueue().jobs().size() == 1; }));
    drain(*sharing);
    ASSERT_TRUE(gallery.events[kEvent].sessions[QStringLiteral("s1")].complete);

    // Each change is drained before the next one is made. The queue folds waiting setHidden jobs
    // of one session together, so without the drain between them the gallery would see just the
    // last value.
    sharing->sessionHiddenChanged(kEvent, QStringLiteral("s1"), true);
    drain(*sharing);
    EXPECT_TRUE(gallery.events[kEvent].sessions[QStringLiteral("s1")].hidden);
    sharing->sessionHiddenChanged(kEvent, QStringLiteral("s1"), false);
    drain(*sharing);
    EXPECT_FALSE(gallery.events[kEvent].sessions[QStringLiteral("s1")].hidden);

    sharing->eventWillBeDeleted(kEvent);
    drain(*sharing);
    EXPECT_FALSE(gallery.events.contains(kEvent));
    EXPECT_TRUE(sharing->cloudQueue().jobs().isEmpty());
    // The Drive copy stays: Drive jobs only ever upload.
    EXPECT_FALSE(
        google
            .files(google.folders(QStringLiteral("s1"), OnlineRecords(f.events).driveEvent(kEvent)->folderID)
                       .value(0))
            .isEmpty());
}

// readiness() returns the reason for not being ready and no value when ready, which is why the
// check negates has_value(). No job is run here; the parts are built and asked for their state.
TEST(OnlineParts, TheGalleryIsOnOnlyWithAnHttpsAddress) {
    UploadFixture f;
    struct Case {
        const char* address;
        bool ready;
    };
    const Case cases[] = {
        {"https://gallery.example/api", true}, {"http://gallery.example/api", false}, {"", false}};
    for (const Case& c : cases) {
        const OnlineContext context{
            f.events,   f.transport, GoogleDriveConfig::fromValues(FakeGoogle::clientID),
            f.defaults, f.secrets,   QUrl(QString::fromLatin1(c.address))};
        const OnlineParts parts = OnlineParts::make(context);
        EXPECT_EQ(!parts.cloudUploader->readiness().has_value(), c.ready) << c.address;
        // Google Drive waits for its account.
        EXPECT_EQ(parts.driveUploader->readiness(),
                  QStringLiteral("Waiting for Google Drive to be connected"));
        EXPECT_FALSE(parts.google->isConnected());
    }
}

} // namespace
