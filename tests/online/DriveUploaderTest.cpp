/*
 * These tests run the Google Drive uploader against an in-process imitation of Google's servers
 * and check what arrived, what was requested and what the job remembers. The fixture joins a local
 * event store, a sign-in object and the uploader; each test writes a session to disk, runs a job
 * through it and inspects the imitation's folders, files and request log. A job's progress map
 * carries state from one attempt to the next, so running the same job twice tests resuming, while
 * a new job for the same session tests finding work already in Drive. Failures are arranged before
 * a run, and the request log is often cleared between runs so that counts cover the last attempt
 * alone.
 */
#include "Attempt.h"
#include "FakeGoogle.h"
#include "UploadFixture.h"

#include "online/DriveUploader.h"
#include "online/GoogleAuth.h"
#include "online/OnlineRecords.h"
#include "storage/SecretStore.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace Snapwell;

namespace {

const QString kDriveEvent = QStringLiteral("party");
const QString kFolderMime = QStringLiteral("application/vnd.google-apps.folder");

// Makes failed comparisons readable, for example "retry: Google Drive is busy (503).". The kind's
// numeric value indexes the array, so the strings must keep the order of the SyncOutcome::Kind
// enumerators, and a new kind needs an entry here or the index runs past the end.
std::string outcomeText(const SyncOutcome& outcome) {
    const char* kinds[] = {"retry", "offline", "pause", "failed", "done"};
    return std::string(kinds[static_cast<int>(outcome.kind)]) + ": " + outcome.message.toStdString();
}

// Records every request and answers from a script; for requests that must never reach a server.
class RecordingTransport final : public HTTPTransport {
public:
    QList<HTTPRequest> sent;
    // The request is stored before the 404 is returned, so a test can assert that the list is
    // empty to show that nothing was sent.
    QCoro::Task<HTTPResponse> data(HTTPRequest request) override {
        sent.append(request);
        co_return HTTPResponse{404, {}, {}};
    }
    QCoro::Task<HTTPResponse> upload(HTTPRequest request, QString) override {
        sent.append(request);
        co_return HTTPResponse{404, {}, {}};
    }
};

// Gives each test a connected Google account, one event and an uploader that talks to the fake
// server through the endpoints it reports.
class DriveUploaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure here makes GoogleTest skip the test body, so a server that could not
        // listen shows up as one clear failure instead of many network errors.
        ASSERT_TRUE(google.http.isListening());
        // The same refresh token has to be known on both sides: the fake accepts it and the secret
        // store hands it to GoogleAuth. Without either half the uploader could not get an access
        // token, and the runs would end in a disconnected state.
        google.refreshTokens.insert(QStringLiteral("rt-1"));
        f.secrets->write(SecretStore::service, SecretStore::driveRefreshTokenAccount, QStringLiteral("rt-1"));
        auth = std::make_shared<GoogleAuth>(GoogleDriveConfig{FakeGoogle::clientID, {}}, f.transport,
                                            f.defaults, f.secrets, google.endpoints());
        uploader = std::make_unique<DriveUploader>(auth, f.events, f.defaults);
        f.makeEvent(kDriveEvent);
    }

    // Takes the job by reference because perform records its progress there; calling this again
    // with the same job is a second attempt that resumes. An exception becomes a retry whose
    // message starts with "threw: ", so comparisons of the whole outcome still tell it from a
    // retry the uploader chose.
    SyncOutcome run(SyncJob& job) {
        const auto result = attempt(uploader->perform(job));
        return result.value.value_or(SyncOutcome::retry(QStringLiteral("threw: ") + result.errorText()));
    }
    // The id of the only folder of that name.
    QString folder(const QString& name, const QString& parent) const {
        // EXPECT is used because ASSERT cannot appear in a function that returns a value. With no
        // match the test is marked as failed and value(0) gives an empty string instead of reading
        // outside the list.
        const QStringList found = google.folders(name, parent);
        EXPECT_EQ(found.size(), 1) << name.toStdString();
        return found.value(0);
    }
    // Resolves the path from the inside out: "Lumabo" under Drive's root, then the event's folder,
    // then the session. The event's name and date are fixed here, so it serves sessions of the
    // fixture's default event and not of a renamed or second one.
    QString sessionFolderID(const QString& session) {
        return folder(session, folder(QStringLiteral("Summer Party (2025-06-14)"),
                                      folder(QStringLiteral("Lumabo"), QStringLiteral("root"))));
    }
    // Returns the content of the first match that is not in the trash, or empty bytes if there is
    // none. Comparing the result with non-empty bytes therefore also proves that the file exists.
    QByteArray driveFile(const QString& parent, const QString& name) const {
        for (const auto& item : google.items) {
            if (item.parent == parent && item.name == name && !item.trashed) {
                return item.bytes;
            }
        }
        return {};
    }
    QList<FakeHTTPService::Request> bytePuts() const {
        QList<FakeHTTPService::Request> found;
        for (const auto& request : google.requests("PUT", QStringLiteral("/upload/"))) {
            if (!request.header("Content-Range").startsWith("bytes */")) {
                found.append(request);
            }
        }
        return found;
    }

    // Declaration order matters: members are destroyed in reverse, so the uploader and the sign-in
    // object go before the fake server and the local store they were built from.
    UploadFixture f;
    FakeGoogle google;
    std::shared_ptr<GoogleAuth> auth;
    std::unique_ptr<DriveUploader> uploader;
};

TEST_F(DriveUploaderTest, ASessionLandsInItsEventsFolder) {
    const auto files = UploadFixture::collageAndShots(2);
    f.makeSession(kDriveEvent, QStringLiteral("s1"), files);
    SyncJob job = UploadFixture::job(SyncJob::Kind::uploadSession, kDriveEvent, QStringLiteral("s1"));
    const SyncOutcome outcome = run(job);
    ASSERT_EQ(outcome, SyncOutcome::done()) << outcomeText(outcome);

    const QString root = folder(QStringLiteral("Lumabo"), QStringLiteral("root"));
    const QString eventFolder = folder(QStringLiteral("Summer Party (2025-06-14)"), root);
    const QString session = folder(QStringLiteral("s1"), eventFolder);
    EXPECT_EQ(driveFile(session, QStringLiteral("collage.jpg")), files.at(QStringLiteral("collage.jpg")));
    // Local names and Drive names differ: capture-2.jpg on disk becomes shot-02.jpg in Drive,
    // while collage.jpg keeps its name. Progress keys use the Drive name.
    EXPECT_EQ(driveFile(session, QStringLiteral("shot-02.jpg")), files.at(QStringLiteral("capture-2.jpg")));
    // Folder IDs are remembered in two places: the shared root folder in the defaults, and the
    // event's folder, with the name it was made under, in the event's online record.
    EXPECT_EQ(f.defaults->string(DriveUploader::rootFolderKey), root);
    EXPECT_EQ(OnlineRecords(f.events).driveEvent(kDriveEvent),
              (DriveEventRecord{eventFolder, QStringLiteral("Summer Party (2025-06-14)")}));
    EXPECT_EQ(uploader->folderLink(kDriveEvent),
              QUrl(QStringLiteral("https://drive.example/drive/folders/") + eventFolder));
    // The progress map holds three sorts of entry: "folder" is the session's folder ID,
    // "done:<name>" marks a finished file, and "upload:<name>" is the address of an open upload
    // session. The last must be gone once its file is done, or a later attempt would probe a
    // finished session.
    EXPECT_EQ(job.progress.value(QStringLiteral("folder")), session);
    EXPECT_EQ(job.progress.value(QStringLiteral("done:shot-01.jpg")), QStringLiteral("1"));
    EXPECT_FALSE(job.progress.contains(QStringLiteral("upload:collage.jpg")));
    // Every byte transfer went to Drive's upload host with its own length.
    const auto starts = google.requests("POST", QStringLiteral("/upload/drive/v3/files"));
    // One upload session is opened per file: the collage and two shots make three.
    ASSERT_EQ(starts.size(), 3);
    EXPECT_EQ(starts[0].header("X-Upload-Content-Type"), QByteArrayLiteral("image/jpeg"));
    EXPECT_EQ(starts[0].header("X-Upload-Content-Length"), QByteArrayLiteral("5000"));
    EXPECT_EQ(starts[0].json().value(QStringLiteral("parents")).toArray().at(0).toString(), session);

    // A second session reuses the event's folder, found through its record.
    f.makeSession(kDriveEvent, QStringLiteral("s2"), UploadFixture::collageAndShots(1));
    SyncJob second = UploadFixture::job(SyncJob::Kind::uploadSession, kDriveEvent, QStringLiteral("s2"));
    ASSERT_EQ(run(second), SyncOutcome::done());
    EXPECT_EQ(folder(QStringLiteral("s2"), eventFolder).isEmpty(), false);
    // Counts folder creations over both runs: the root, the event's folder, s1 and s2 make four. A
    // fifth would mean the second session made a parent folder again. Upload starts are not
    // included, as their path begins with /upload/.
    EXPECT_EQ(google.requests("POST", QStringLiteral("/drive/v3/files")).size(), 4);

    // Other kinds of job are done at once, and so is a session without a folder here.
    const auto before = google.http.requests.size();
    for (const SyncJob::Kind kind :
         {SyncJob::Kind::setHidden, SyncJob::Kind::deleteSession, SyncJob::Kind::deleteEvent}) {
        SyncJob other = UploadFixture::job(kind, kDriveEvent, QStringLiteral("s1"), true);
        EXPECT_EQ(run(other), SyncOutcome::done());
    }
    SyncJob gone = UploadFixture::job(SyncJob::Kind::uploadSession, kDriveEvent, QStringLiteral("gone"));
    EXPECT_EQ(run(gone), SyncOutcome::done());
    // The total is compared, not just the uploads, so a token request or folder listing for these
    // jobs would also fail the test.
    EXPECT_EQ(google.http.requests.size(), before);
}

TEST_F(DriveUploaderTest, AnInterruptedFileResumesWhereDriveStopped) {
    std::map<QString, QByteArray> files{{QStringLiteral("collage.jpg"), UploadFixture::bytes("collage", 300)},
                                        {QStringLiteral("capture-1.jpg"), UploadFixture::bytes("shot")}};
    f.makeSession(kDriveEvent, QStringLiteral("s1"), files);
    // The fake keeps the first 100 of the collage's 300 bytes and then breaks off with a 503,
    // leaving its upload session open.
    google.cutAfter.insert(QStringLiteral("collage.jpg"), 100);
    SyncJob job = UploadFixture::job(SyncJob::Kind::uploadSession, kDriveEvent, QStringLiteral("s1"));
    const SyncOutcome first = run(job);
    EXPECT_EQ(first, SyncOutcome::retry(QStringLiteral("Google Drive is busy (503)."))) << outcomeText(first);
    // The resume depends on this entry: it is the sole link between the second attempt and the
    // session that already holds 100 bytes.
    ASSERT_TRUE(job.progress.contains(QStringLiteral("upload:collage.jpg")));

    google.http.requests.clear();
    const SyncOutcome second = run(job);
    ASSERT_EQ(second, SyncOutcome::done()) << outcomeText(second);
    // The probe learnt of bytes 0 to 99 (answered 308, which is not followed) and only the rest went.
    const auto probes = google.requests("PUT", QStringLiteral("/upload/"));
    // This guards the indexing below. The first PUT is the probe and the second is the rest of the
    // collage; the shot, not reached in the first attempt, adds a further one.
    ASSERT_GE(probes.size(), 2);
    EXPECT_EQ(probes[0].header("Content-Range"), QByteArrayLiteral("bytes */300"));
    EXPECT_EQ(probes[0].header("Content-Length"), QByteArrayLiteral("0"));
    // Content-Range counts from zero and includes its last byte: with bytes 0 to 99 held, the next
    // is 100 and the last is 299, which leaves 300 - 100 = 200 bytes to send.
    EXPECT_EQ(probes[1].header("Content-Range"), QByteArrayLiteral("bytes 100-299/300"));
    EXPECT_EQ(probes[1].header("Content-Length"), QByteArrayLiteral("200"));
    EXPECT_EQ(probes[1].body, files.at(QStringLiteral("collage.jpg")).mid(100));
    EXPECT_EQ(driveFile(sessionFolderID(QStringLiteral("s1")), QStringLiteral("collage.jpg")),
              files.at(QStringLiteral("collage.jpg")));
    // The single new session belongs to the shot. A second would mean the collage had been started
    // over instead of resumed.
    EXPECT_EQ(google.requests("POST", QStringLiteral("/upload/drive/v3/files")).size(), 1);
    // The temporary copy of the rest is gone.
    EXPECT_TRUE(QDir(QDir::tempPath()).entryList({QStringLiteral("lumabo-drive-*")}).isEmpty());
}

TEST_F(DriveUploaderTest, ProbeAnswersDecideWhatIsSentAgain) {
    struct Case {
        const char* why;
        // Alters the fake's open session between the two attempts, which decides what the probe is
        // told. The two numbers are the sessions opened and byte transfers expected in the second
        // attempt: a complete file needs neither, an expired session needs one of each, and an
        // empty one is reused for one transfer.
        std::function<void(FakeGoogle::UploadSession&)> change;
        int newSessions;
        int bytePuts;
    };
    const Case cases[] = {
        {"Drive holds the whole file",
         [](FakeGoogle::UploadSession& s) { s.received = QByteArray(s.size, 'x'); }, 0, 0},
        {"the session expired", [](FakeGoogle::UploadSession& s) { s.expired = true; }, 1, 1},
        {"nothing arrived", [](FakeGoogle::UploadSession&) {}, 0, 1},
    };
    int n = 0;
    for (const Case& c : cases) {
        const QString session = QStringLiteral("p%1").arg(++n);
        f.makeSession(kDriveEvent, session,
                      {{QStringLiteral("collage.jpg"), UploadFixture::bytes("c", 400)}});
        // A cut at zero keeps no bytes but still leaves an open session, so each case begins from
        // the same state. The second attempt has to succeed without the cut being lifted, so it
        // must apply just once.
        google.cutAfter.insert(QStringLiteral("collage.jpg"), 0);
        SyncJob job = UploadFixture::job(SyncJob::Kind::uploadSession, kDriveEvent, session);
        ASSERT_EQ(run(job).kind, SyncOutcome::Kind::retry) << c.why;
        const QString uploadID = QUrlQuery(QUrl(job.progress.value(QStringLiteral("upload:collage.jpg"))))
                                     .queryItemValue(QStringLiteral("upload_id"));
        // The check must come before the lookup below, because operator[] would quietly add an
        // empty session for an unknown ID and the change would reach nothing.
        ASSERT_TRUE(google.uploads.contains(uploadID)) << c.why;
        c.change(google.uploads[uploadID]);
        google.http.requests.clear();
        ASSERT_EQ(run(job), SyncOutcome::done()) << c.why;
        EXPECT_EQ(google.requests("POST", QStringLiteral("/upload/drive/v3/files")).size(), c.newSessions)
            << c.why;
        EXPECT_EQ(bytePuts().size(), c.bytePuts) << c.why;
        EXPECT_TRUE(job.progress.contains(QStringLiteral("done:collage.jpg"))) << c.why;
    }
}

TEST_F(DriveUploaderTest, AProbeClaimingBytesTheFileLacksStartsANewSession) {
    // A 400-byte file whose open session answers its probe with 308 and this "Range".
    const char* claims[] = {
        "bytes=0-399",                  // every byte, yet not completed
        "bytes=0-400",                  // past the end
        "bytes=0-9223372036854775806",  // past the end, and one more would overflow
        "bytes=0-9223372036854775807",  // the largest number
        "bytes=0-99999999999999999999", // not a 64-bit number
        "bytes=0--5",                   // negative
        "garbage",
    };
    int n = 0;
    for (const char* claim : claims) {
        SCOPED_TRACE(claim);
        const QString session = QStringLiteral("r%1").arg(++n);
        const QByteArray bytes = UploadFixture::bytes("c", 400);
        f.makeSession(kDriveEvent, session, {{QStringLiteral("collage.jpg"), bytes}});
        google.cutAfter.insert(QStringLiteral("collage.jpg"), 100);
        SyncJob job = UploadFixture::job(SyncJob::Kind::uploadSession, kDriveEvent, session);
        ASSERT_EQ(run(job).kind, SyncOutcome::Kind::retry);
        const QString uploadID = QUrlQuery(QUrl(job.progress.value(QStringLiteral("upload:collage.jpg"))))
                                     .queryItemValue(QStringLiteral("upload_id"));
        ASSERT_TRUE(google.uploads.contains(uploadID));
        // Overrides the range the probe reports, while the session really holds 100 bytes.
        google.uploads[uploadID].claimedRange = QByteArray(claim);
        google.http.requests.clear();

        ASSERT_EQ(run(job), SyncOutcome::done());
        // The claim finished nothing: a new session took the whole file, with a sound length.
        EXPECT_EQ(google.requests("POST", QStringLiteral("/upload/drive/v3/files")).size(), 1);
        const auto puts = bytePuts();
        ASSERT_EQ(puts.size(), 1);
        // The whole file goes in one transfer of 400 bytes, with no Content-Range because nothing
        // is being resumed. An offset taken from the claim would show up here as a zero, negative
        // or otherwise wrong length.
        EXPECT_EQ(puts[0].header("Content-Length"), QByteArrayLiteral("400"));
        EXPECT_TRUE(puts[0].header("Content-Range").isEmpty());
        EXPECT_EQ(driveFile(sessionFolderID(session), QStringLiteral("collage.jpg")), bytes);
        EXPECT_TRUE(job.progress.contains(QStringLiteral("done:collage.jpg")));
    }
}

TEST_F(DriveUploaderTest, OnlyDrivesAnswerThatTheFileIsCompleteMakesItDone) {
    f.makeSession(kDriveEvent, QStringLiteral("s1"),
                  {{QStringLiteral("collage.jpg"), UploadFixture::bytes("c", 400)}});
    // A success that is not "created" nor "OK" for the bytes.
    google.failures.append({"PUT", QStringLiteral("/upload/"), 204, {}, 1});
    SyncJob job = UploadFixture::job(SyncJob::Kind::uploadSession, kDriveEvent, QStringLiteral("s1"));
    EXPECT_EQ(run(job).kind, SyncOutcome::Kind::retry);
    // A missing "done:" entry is what makes the next attempt take up the file again. Had the 204
    // been taken as completion, the file would be skipped from then on.
    EXPECT_FALSE(job.progress.contains(QStringLiteral("done:collage.jpg")));
    ASSERT_EQ(run(job), SyncOutcome::done());
    EXPECT_TRUE(job.progress.contains(QStringLiteral("done:collage.jpg")));
    EXPECT_EQ(driveFile(sessionFolderID(QStringLiteral("s1")), QStringLiteral("collage.jpg")),
              UploadFixture::bytes("c", 400));
}

TEST_F(DriveUploaderTest, AStoredUploadAddressGetsTheTokenOnlyOnDrivesUploadHost) {
    // Another server on this machine that must never see the token.
    FakeHTTPService elsewhere;
    f.makeSession(kDriveEvent, QStringLiteral("s1"),
                  {{QStringLiteral("collage.jpg"), UploadFixture::bytes("c", 400)}});
    SyncJob job = UploadFixture::job(SyncJob::Kind::uploadSession, kDriveEvent, QStringLiteral("s1"));
    // The planted address has the same path and query form as a real one and differs just in the
    // server it names, so a check of the path alone would not be enough.
    job.progress.insert(QStringLiteral("upload:collage.jpg"),
                        elsewhere.url().toString() + QStringLiteral("/upload/drive/v3/files?upload_id=x"));
    ASSERT_EQ(run(job), SyncOutcome::done());
    EXPECT_TRUE(elsewhere.requests.isEmpty());
    // An address that is turned down does not fail the job: the uploader opens a new session and
    // sends the file there.
    EXPECT_EQ(google.requests("POST", QStringLiteral("/upload/drive/v3/files")).size(), 1);

    // With Google's own hosts: only https on the upload host, below /upload/.
    auto recording = std::make_shared<RecordingTransport>();
    // No endpoints are passed, so the defaults with Google's real hosts apply, and the recording
    // transport keeps the test off the network.
    auto real = std::make_shared<GoogleAuth>(GoogleDriveConfig{FakeGoogle::clientID, {}}, recording,
                                             f.defaults, f.secrets);
    const DriveUploader drive(real, f.events, f.defaults);
    struct Case {
        const char* address;
        bool trusted;
    };
    // The rejected addresses vary the scheme, the host (including one that merely begins with
    // Google's), the port, the user part and the path, and the last is no address at all. A check
    // by string prefix or host name alone would let some of them through.
    const Case cases[] = {
        {"https://www.googleapis.com/upload/drive/v3/files?uploadType=resumable&upload_id=A1", true},
        {"http://www.googleapis.com/upload/drive/v3/files?upload_id=A1", false},
        {"https://www.googleapis.com.example/upload/drive/v3/files?upload_id=A1", false},
        {"https://evil.example/upload/drive/v3/files?upload_id=A1", false},
        {"https://www.googleapis.com:8443/upload/drive/v3/files?upload_id=A1", false},
        {"https://user@www.googleapis.com/upload/drive/v3/files?upload_id=A1", false},
        {"https://www.googleapis.com/drive/v3/files", false},
        {"not an address", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(drive.isUploadAddress(QUrl(QString::fromLatin1(c.address))), c.trusted) << c.address;
    }
}

TEST_F(DriveUploaderTest, FilesAlreadyThereOrDoneAreNotSentAgain) {
    const auto files = UploadFixture::collageAndShots(4);
    f.makeSession(kDriveEvent, QStringLiteral("s1"), files);
    // The first attempt got two of five files across.
    google.cutAfter.insert(QStringLiteral("shot-02.jpg"), 0);
    // Files go in order and the attempt stops at the first failure: the collage and shot 1 are
    // across, and shots 2 to 4 remain.
    SyncJob job = UploadFixture::job(SyncJob::Kind::uploadSession, kDriveEvent, QStringLiteral("s1"));
    EXPECT_EQ(run(job).kind, SyncOutcome::Kind::retry);
    EXPECT_EQ(google.files(sessionFolderID(QStringLiteral("s1"))).size(), 2);
    // Drive lost the upload session meanwhile: the rest starts afresh, done files stay done.
    for (auto& upload : google.uploads) {
        upload.expired = true;
    }
    google.http.requests.clear();
    ASSERT_EQ(run(job), SyncOutcome::done());
    // Three new sessions for shots 2 to 4. The collage and shot 1 are skipped because of their
    // "done:" entries, although their upload sessions were marked expired too.
    EXPECT_EQ(google.requests("POST", QStringLiteral("/upload/drive/v3/files")).size(), 3);
    EXPECT_EQ(google.files(sessionFolderID(QStringLiteral("s1"))).size(), 5);

    // A fresh job finds the files in the folder: same size is done, another size is sent again.
    for (auto& item : google.items) {
        if (item.name == QStringLiteral("shot-04.jpg")) {
            // One byte less is enough, since a file already in Drive counts as done when its size
            // matches.
            item.bytes.chop(1);
        }
    }
    // This job starts with an empty progress map, so the uploader has nothing but the folder's
    // listing to tell it what is already there.
    SyncJob again = UploadFixture::job(SyncJob::Kind::uploadSession, kDriveEvent, QStringLiteral("s1"));
    google.http.requests.clear();
    ASSERT_EQ(run(again), SyncOutcome::done());
    const auto starts = google.requests("POST", QStringLiteral("/upload/drive/v3/files"));
    ASSERT_EQ(starts.size(), 1);
    EXPECT_EQ(starts[0].json().value(QStringLiteral("name")).toString(), QStringLiteral("shot-04.jpg"));
}

TEST_F(DriveUploaderTest, FoldersAreFoundAgainUnlessTrashed) {
    f.makeSession(kDriveEvent, QStringLiteral("s1"), UploadFixture::collageAndShots(1));
    SyncJob job = UploadFixture::job(SyncJob::Kind::uploadSession, kDriveEvent, QStringLiteral("s1"));
    ASSERT_EQ(run(job), SyncOutcome::done());
    const QString root = folder(QStringLiteral("Lumabo"), QStringLiteral("root"));
    const QString first = folder(QStringLiteral("Summer Party (2025-06-14)"), root);

    // The operator put the event's folder in the trash: a new one is made and recorded.
    google.items[first].trashed = true;
    f.makeSession(kDriveEvent, QStringLiteral("s2"), UploadFixture::collageAndShots(1));
    SyncJob second = UploadFixture::job(SyncJob::Kind::uploadSession, kDriveEvent, QStringLiteral("s2"));
    ASSERT_EQ(run(second), SyncOutcome::done());
    const QString made = folder(QStringLiteral("Summer Party (2025-06-14)"), root);
    EXPECT_NE(made, first);
    // The record must follow the new folder, or later sessions and the folder link would keep
    // pointing into the trash.
    EXPECT_EQ(OnlineRecords(f.events).driveEvent(kDriveEvent)->folderID, made);

    // A renamed event keeps its folder while it exists.
    Omberly::Event renamed = *f.events.event(kDriveEvent);
    renamed.name = QStringLiteral("Autumn Party");
    f.save(renamed);
    f.makeSession(kDriveEvent, QStringLiteral("s3"), UploadFixture::collageAndShots(1));
    SyncJob third = UploadFixture::job(SyncJob::Kind::uploadSession, kDriveEvent, QStringLiteral("s3"));
    ASSERT_EQ(run(third), SyncOutcome::done());
    // The folder is found through the recorded ID and not the event's name. A search by name would
    // look for "Autumn Party", make a second folder and split the event's sessions between the
    // two.
    EXPECT_FALSE(folder(QStringLiteral("s3"), made).isEmpty());

    // Names with an apostrophe or a backslash still find their folder, made elsewhere.
    Omberly::Event quoted = f.makeEvent(QStringLiteral("quoted"), QStringLiteral(R"(Ann's \ Ben)"));
    const QString existing = QStringLiteral("folder-existing");
    // This event has no record yet, so its folder must be found by name. Drive's search puts the
    // name between single quotes, where an apostrophe or backslash has to be escaped; otherwise
    // the query breaks or misses and a duplicate folder is made.
    google.items.insert(existing,
                        {QStringLiteral(R"(Ann's \ Ben (2025-06-14))"), kFolderMime, root, false, {}});
    f.makeSession(quoted.id, QStringLiteral("q1"), UploadFixture::collageAndShots(1));
    SyncJob fourth = UploadFixture::job(SyncJob::Kind::uploadSession, quoted.id, QStringLiteral("q1"));
    ASSERT_EQ(run(fourth), SyncOutcome::done());
    EXPECT_EQ(OnlineRecords(f.events).driveEvent(quoted.id)->folderID, existing);
}

TEST_F(DriveUploaderTest, ARefusedTokenIsRenewedOnceThenTheAttemptEnds) {
    f.makeSession(kDriveEvent, QStringLiteral("s1"), UploadFixture::collageAndShots(1));
    SyncJob job = UploadFixture::job(SyncJob::Kind::uploadSession, kDriveEvent, QStringLiteral("s1"));
    ASSERT_EQ(run(job), SyncOutcome::done());
    const int issued = google.accessTokensIssued;

    // One 401 on the listing: a fresh token, silently.
    google.failures.append({"GET", QStringLiteral("/drive/v3/files"), 401, "{}", 1});
    SyncJob again = UploadFixture::job(SyncJob::Kind::uploadSession, kDriveEvent, QStringLiteral("s1"));
    EXPECT_EQ(run(again), SyncOutcome::done());
    EXPECT_EQ(google.accessTokensIssued, issued + 1);

    // Two in a row end the attempt, to be tried again later.
    google.failures.append({"GET", QStringLiteral("/drive/v3/files"), 401, "{}", 2});
    SyncJob third = UploadFixture::job(SyncJob::Kind::uploadSession, kDriveEvent, QStringLiteral("s1"));
    EXPECT_EQ(run(third), SyncOutcome::retry(QStringLiteral("Google Drive answered 401.")));

    // A full Drive pauses the queue.
    google.failures.append({"POST", QStringLiteral("/upload/"), 403,
                            R"({"error":{"errors":[{"reason":"storageQuotaExceeded"}]}})", 1});
    f.makeSession(kDriveEvent, QStringLiteral("s2"), UploadFixture::collageAndShots(1));
    SyncJob full = UploadFixture::job(SyncJob::Kind::uploadSession, kDriveEvent, QStringLiteral("s2"));
    EXPECT_EQ(run(full), SyncOutcome::paused(SyncPause::stopped(QStringLiteral("Google Drive is full."))));

    // A revoked grant signs out and pauses the queue until Google is connected again.
    google.refreshTokens.clear();
    // Withdrawing the refresh token is not enough: the access token already held would still work.
    // Dropping it forces a refresh, which the fake now refuses.
    auth->clearAccessToken();
    EXPECT_EQ(run(full), SyncOutcome::paused(SyncPause::stopped(QStringLiteral(
                             "Google Drive was disconnected. Connect it again in settings."))));
    EXPECT_FALSE(auth->isConnected());
    // Being signed out outlasts the attempt, so readiness reports it before another job is tried.
    EXPECT_EQ(uploader->readiness(), QStringLiteral("Waiting for Google Drive to be connected"));
}

TEST_F(DriveUploaderTest, AFileThatCannotBeReadFailsItsSessionsUpload) {
    const QString folder =
        f.makeSession(kDriveEvent, QStringLiteral("s1"), UploadFixture::collageAndShots(1));
    // A named pipe is listed like a file but has no size to measure, and opening it to read would
    // block with no writer. Unlike a file with its permissions removed, it cannot be read as an
    // ordinary file even when the tests run as root.
    ASSERT_EQ(::mkfifo(QFile::encodeName(folder + QStringLiteral("/capture-2.jpg")).constData(), 0600), 0);
    SyncJob job = UploadFixture::job(SyncJob::Kind::uploadSession, kDriveEvent, QStringLiteral("s1"));
    const SyncOutcome outcome = run(job);
    EXPECT_EQ(outcome.kind, SyncOutcome::Kind::retry) << outcomeText(outcome);
    EXPECT_FALSE(job.progress.contains(QStringLiteral("done:shot-02.jpg")));
    // Nothing was announced with a length nobody measured.
    for (const auto& start : google.requests("POST", QStringLiteral("/upload/drive/v3/files"))) {
        // A missing or malformed length header converts to 0, so this check catches that as well
        // as a length of zero.
        EXPECT_GT(start.header("X-Upload-Content-Length").toLongLong(), 0);
        EXPECT_NE(start.json().value(QStringLiteral("name")).toString(), QStringLiteral("shot-02.jpg"));
    }
}

TEST(DriveUploaderReadiness, SaysWhyItCannotWork) {
    UploadFixture f;
    auto transport = std::make_shared<RecordingTransport>();
    // The client ID "abc" is not accepted as a usable one, and that is reported ahead of the
    // missing sign-in, which holds here too.
    auto unusable = std::make_shared<GoogleAuth>(GoogleDriveConfig{QStringLiteral("abc"), {}}, transport,
                                                 f.defaults, f.secrets);
    EXPECT_EQ(DriveUploader(unusable, f.events, f.defaults).readiness(),
              QStringLiteral("Google Drive is not set up in this build"));
    // With a usable client ID but no refresh token in the store, the answer moves on to the
    // missing connection.
    auto signedOut = std::make_shared<GoogleAuth>(GoogleDriveConfig{FakeGoogle::clientID, {}}, transport,
                                                  f.defaults, f.secrets);
    EXPECT_EQ(DriveUploader(signedOut, f.events, f.defaults).readiness(),
              QStringLiteral("Waiting for Google Drive to be connected"));
    // The link comes from the event's record, and nothing has been uploaded here, so there is
    // none. An ID that would climb out of the events directory gives no link either.
    EXPECT_FALSE(DriveUploader(signedOut, f.events, f.defaults).folderLink(QStringLiteral("party")));
    EXPECT_FALSE(DriveUploader(signedOut, f.events, f.defaults).folderLink(QStringLiteral("../x")));
    // Readiness and links are worked out from local state; asking for them must not cause network
    // traffic.
    EXPECT_TRUE(transport->sent.isEmpty());
}

} // namespace
