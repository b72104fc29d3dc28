/*
 * Puts whole upload, hide and delete jobs through the uploader and compares three things that must
 * agree: the outcome, what the fake service holds, and the local online records. The fixture gives
 * client, uploader and records the same event store and secrets, so each job finds what the one
 * before it saved. Interrupted work is made by scripted failures, after which the request log is
 * emptied to see what a second run sends. The two rule tests at the end need no service and check
 * the uploader's static functions directly.
 */
#include "Attempt.h"
#include "FakeGalleryService.h"
#include "UploadFixture.h"

#include "online/CloudClient.h"
#include "online/CloudUploader.h"
#include "online/OnlineRecords.h"
#include "storage/SecretStore.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace Snapwell;

namespace {

// Already in lower case, so the local id and the one sent are the same; an id where they differ is
// tested with "Party-B".
const QString kEvent = QStringLiteral("party");

// For failure messages: what an outcome says.
std::string text(const SyncOutcome& outcome) {
    // Must follow the order of SyncOutcome::Kind, since the kind is used as the index. A new kind
    // needs its word here at the same place.
    const char* kinds[] = {"retry", "offline", "pause", "failed", "done"};
    return std::string(kinds[static_cast<int>(outcome.kind)]) + ": " + outcome.message.toStdString();
}

class CloudUploaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(service.http.isListening());
        // The client was built before this line runs, so it has to read the key when it needs it,
        // not when it is constructed.
        f.secrets->write(SecretStore::service, CloudClient::boothKeyAccount, QStringLiteral("booth-key-1"));
        f.makeEvent(kEvent);
    }

    // An exception is turned into a retry whose message starts with "threw: ". It then differs
    // from the expected outcome, and the failure message names the cause.
    SyncOutcome run(SyncJob job) {
        const auto result = attempt(uploader.perform(job));
        return result.value.value_or(SyncOutcome::retry(QStringLiteral("threw: ") + result.errorText()));
    }
    SyncOutcome upload(const QString& session, const QString& eventID = kEvent) {
        return run(UploadFixture::job(SyncJob::Kind::uploadSession, eventID, session));
    }
    // Made anew for each look, so a test reads what was saved and not a copy held by the uploader.
    OnlineRecords records() const { return OnlineRecords(f.events); }
    // Matches file uploads of any event and session, leaving out the PUT that sends the event
    // itself.
    QList<FakeHTTPService::Request> puts() const {
        return service.requests("PUT", QStringLiteral("/v1/events/[^/]+/sessions/[^/]+/files/.*"));
    }

    // The order of these members matters: the client takes the service's address and the fixture's
    // transport and secrets, and the uploader takes the client.
    UploadFixture f;
    FakeGalleryService service;
    std::shared_ptr<CloudClient> client =
        std::make_shared<CloudClient>(service.url(), f.transport, f.secrets);
    CloudUploader uploader{client, f.events};
};

// Follows one upload from end to end: the event is sent first, then the session with its files,
// then its completion, and each step leaves its mark in the local records.
TEST_F(CloudUploaderTest, ASessionGoesOnlineWithItsEventCodesAndFiles) {
    Omberly::Event event = *f.events.event(kEvent);
    // The blanks and the line break must not reach the service, and the accent below is sent in
    // upper case: #ff8800 becomes #FF8800.
    event.branding.title = QStringLiteral("  Anna & Ben  \n");
    event.branding.accentHex = QStringLiteral("#ff8800");
    f.save(event);
    const auto files = UploadFixture::collageAndShots(2);
    f.makeSession(kEvent, QStringLiteral("s1"), files);
    // Hidden before it was ever uploaded, so the upload itself has to carry the flag; no separate
    // job does it here.
    ASSERT_TRUE(f.events.setHidden(true, QStringLiteral("s1"), kEvent));

    const SyncOutcome outcome = upload(QStringLiteral("s1"));
    ASSERT_EQ(outcome, SyncOutcome::done()) << text(outcome);

    // The event as the service holds it.
    ASSERT_TRUE(service.events.contains(kEvent));
    const QJsonObject body = service.events[kEvent].body;
    EXPECT_EQ(body.value(QStringLiteral("name")).toString(), QStringLiteral("Anna & Ben"));
    EXPECT_EQ(body.value(QStringLiteral("date")).toString(), QStringLiteral("2025-06-14"));
    // Compared as a JSON value, because `toBool` would also give false if the field were missing.
    EXPECT_EQ(body.value(QStringLiteral("publicGallery")), QJsonValue(false));
    EXPECT_EQ(body.value(QStringLiteral("accent")).toString(), QStringLiteral("#FF8800"));
    const auto eventRecord = records().cloudEvent(kEvent);
    ASSERT_TRUE(eventRecord);
    EXPECT_TRUE(eventRecord->confirmed);
    EXPECT_EQ(eventRecord->publicCode, service.events[kEvent].publicCode);
    EXPECT_EQ(eventRecord->galleryURL,
              service.url().toString() + QStringLiteral("/g/") + eventRecord->publicCode);
    // The signature of what was last sent is kept. Later uploads compare it with the event's
    // present one to decide whether the event has to be sent again.
    EXPECT_EQ(eventRecord->syncedSignature, CloudUploader::signature(*f.events.event(kEvent)));

    // The session, its files in order with their names and types, and its completion.
    const auto& online = service.events[kEvent].sessions[QStringLiteral("s1")];
    // The collage comes first, then the shots in order. Local names are changed on the way:
    // capture-2.jpg is sent as shot-02.jpg, as the comparison of bytes below confirms.
    EXPECT_EQ(online.order, (QStringList{QStringLiteral("collage.jpg"), QStringLiteral("shot-01.jpg"),
                                         QStringLiteral("shot-02.jpg")}));
    EXPECT_EQ(online.files[QStringLiteral("collage.jpg")].bytes, files.at(QStringLiteral("collage.jpg")));
    EXPECT_EQ(online.files[QStringLiteral("shot-02.jpg")].bytes, files.at(QStringLiteral("capture-2.jpg")));
    EXPECT_EQ(online.files[QStringLiteral("shot-01.jpg")].contentType, QByteArrayLiteral("image/jpeg"));
    EXPECT_TRUE(online.complete);
    EXPECT_TRUE(online.hidden);
    const auto sessionRecord = records().cloudSession(kEvent, QStringLiteral("s1"));
    ASSERT_TRUE(sessionRecord);
    EXPECT_TRUE(sessionRecord->registered);
    EXPECT_TRUE(sessionRecord->uploaded);
    EXPECT_EQ(sessionRecord->shareCode, online.shareCode);
    EXPECT_EQ(sessionRecord->shareURL, service.url().toString() + QStringLiteral("/s/") + online.shareCode);
    // Each file goes out with its exact length and the session's share code.
    for (const auto& put : puts()) {
        EXPECT_EQ(put.header("Content-Length").toLongLong(), put.body.size());
        EXPECT_EQ(QString::fromLatin1(put.header("X-Share-Code")), online.shareCode);
    }

    // The next session of the unchanged event does not send the event again; a new title does.
    f.makeSession(kEvent, QStringLiteral("s2"), UploadFixture::collageAndShots(1));
    ASSERT_EQ(upload(QStringLiteral("s2")), SyncOutcome::done());
    // The log was not emptied, so this is the total over two uploads: only the first one sent the
    // event.
    EXPECT_EQ(service.requests("PUT", QStringLiteral("/v1/events/party")).size(), 1);
    event = *f.events.event(kEvent);
    event.branding.title = QStringLiteral("Anna & Ben's day");
    f.save(event);
    f.makeSession(kEvent, QStringLiteral("s3"), UploadFixture::collageAndShots(1));
    ASSERT_EQ(upload(QStringLiteral("s3")), SyncOutcome::done());
    EXPECT_EQ(service.requests("PUT", QStringLiteral("/v1/events/party")).size(), 2);
}

// A second run must ask the service what it already has and go on from there, instead of starting
// over.
TEST_F(CloudUploaderTest, AnInterruptedUploadSendsOnlyWhatTheServiceLacks) {
    f.makeSession(kEvent, QStringLiteral("s1"), UploadFixture::collageAndShots(3));
    // Four files are due: the collage and shot-01 arrive, shot-02 is refused once, and the run
    // ends there without trying shot-03.
    service.fail("PUT", QStringLiteral("/v1/events/party/sessions/s1/files/shot-02.jpg"), 503,
                 R"({"error":"unavailable","message":"Try later"})");
    const SyncOutcome first = upload(QStringLiteral("s1"));
    EXPECT_EQ(first, SyncOutcome::retry(QStringLiteral("Try later (unavailable)"))) << text(first);
    EXPECT_FALSE(service.events[kEvent].sessions[QStringLiteral("s1")].complete);
    EXPECT_FALSE(records().cloudSession(kEvent, QStringLiteral("s1"))->uploaded);

    service.http.requests.clear();
    const SyncOutcome second = upload(QStringLiteral("s1"));
    ASSERT_EQ(second, SyncOutcome::done()) << text(second);
    EXPECT_TRUE(service.requests("PUT", QStringLiteral("/v1/events/party")).isEmpty());
    // One GET tells which files the service has. The event and the session's registration are not
    // sent again, as the records already note them as done.
    EXPECT_EQ(service.requests("GET", QStringLiteral("/v1/events/party/sessions/s1")).size(), 1);
    EXPECT_TRUE(service.requests("POST", QStringLiteral("/v1/events/party/sessions/s1")).isEmpty());
    QStringList sent;
    for (const auto& put : puts()) {
        sent << put.path().section(u'/', -1);
    }
    // Four files less the two that arrived before the failure.
    EXPECT_EQ(sent, (QStringList{QStringLiteral("shot-02.jpg"), QStringLiteral("shot-03.jpg")}));
    EXPECT_TRUE(service.events[kEvent].sessions[QStringLiteral("s1")].complete);

    // Forgotten by the service: registered again under the same code, files sent again.
    const QString code = records().cloudSession(kEvent, QStringLiteral("s1"))->shareCode;
    service.events[kEvent].sessions.remove(QStringLiteral("s1"));
    // The local record already says uploaded, yet the job still checks with the service and so
    // notices the loss. The share code must stay the same, because links given out contain it.
    ASSERT_EQ(upload(QStringLiteral("s1")), SyncOutcome::done());
    EXPECT_EQ(service.events[kEvent].sessions[QStringLiteral("s1")].shareCode, code);
    EXPECT_EQ(service.events[kEvent].sessions[QStringLiteral("s1")].files.size(), 4);
}

// One unreadable file must not leave a session that looks complete with a photo missing.
TEST_F(CloudUploaderTest, AFileThatCannotBeReadFailsItsSessionsUpload) {
    const QString folder = f.makeSession(kEvent, QStringLiteral("s1"), UploadFixture::collageAndShots(1));
    // A shot that is no regular file: its size is unknown and its bytes cannot be read.
    ASSERT_EQ(::mkfifo(QFile::encodeName(folder + QStringLiteral("/capture-2.jpg")).constData(), 0600), 0);
    const SyncOutcome outcome = upload(QStringLiteral("s1"));
    // Retry and not failed, since the file may become readable later. The message names the local
    // file, capture-2.jpg, not the name it would have online.
    EXPECT_EQ(outcome.kind, SyncOutcome::Kind::retry) << text(outcome);
    EXPECT_TRUE(outcome.message.contains(QStringLiteral("capture-2.jpg"))) << text(outcome);
    // Never completed, never marked uploaded, and no file went out with a made-up length.
    EXPECT_TRUE(service.requests("POST", QStringLiteral(".*/complete")).isEmpty());
    EXPECT_FALSE(service.events[kEvent].sessions[QStringLiteral("s1")].complete);
    EXPECT_FALSE(records().cloudSession(kEvent, QStringLiteral("s1"))->uploaded);
    for (const auto& put : puts()) {
        EXPECT_GT(put.header("Content-Length").toLongLong(), 0);
    }

    // Once it can be read, the upload finishes.
    ASSERT_TRUE(QFile::remove(folder + QStringLiteral("/capture-2.jpg")));
    // Writes into the same session folder, which is why the pipe had to be removed first. The
    // collage, capture-1 and the new capture-2 make the three files expected.
    f.makeSession(kEvent, QStringLiteral("s1"),
                  {{QStringLiteral("capture-2.jpg"), UploadFixture::bytes("late")}});
    ASSERT_EQ(upload(QStringLiteral("s1")), SyncOutcome::done());
    EXPECT_EQ(service.events[kEvent].sessions[QStringLiteral("s1")].files.size(), 3);
}

// A code may be exchanged as long as nobody has seen it. After that a new one would leave printed
// or photographed QR codes pointing nowhere, so the job fails instead.
TEST_F(CloudUploaderTest, TakenCodesAreReplacedOnlyBeforeGuestsSawThem) {
    f.makeSession(kEvent, QStringLiteral("s1"), UploadFixture::collageAndShots(1));
    // Every code is taken: two fresh ones are tried, then the job is given up.
    service.fail("PUT", QStringLiteral("/v1/events/party"), 409, R"({"error":"code_taken"})", 3);
    const SyncOutcome gallery = upload(QStringLiteral("s1"));
    EXPECT_EQ(gallery,
              SyncOutcome::failed(QStringLiteral("The online gallery code for “Summer Party” is already "
                                                 "used; QR codes shown for it can't be fixed.")))
        << text(gallery);
    // The event's first code and two fresh ones. The scripted failures are used up exactly, so a
    // fourth try would have succeeded.
    EXPECT_EQ(service.requests("PUT", QStringLiteral("/v1/events/party")).size(), 3);
    QSet<QString> tried;
    for (const auto& put : service.requests("PUT", QStringLiteral("/v1/events/party"))) {
        tried.insert(put.json().value(QStringLiteral("publicCode")).toString());
    }
    // Three different codes in three requests: a refused one is not tried again.
    EXPECT_EQ(tried.size(), 3);

    // A code shown to guests is never exchanged.
    CloudEventRecord shown = *records().cloudEvent(kEvent);
    shown.codesShown = true;
    ASSERT_TRUE(records().saveCloudEvent(shown, kEvent));
    service.http.requests.clear();
    // A single refusal is scripted. If the code were exchanged after all, the second PUT would
    // succeed and the outcome would not be a failure.
    service.fail("PUT", QStringLiteral("/v1/events/party"), 409, R"({"error":"code_taken"})", 1);
    EXPECT_EQ(upload(QStringLiteral("s1")).kind, SyncOutcome::Kind::failed);
    EXPECT_EQ(service.requests("PUT", QStringLiteral("/v1/events/party")).size(), 1);
    EXPECT_EQ(records().cloudEvent(kEvent)->publicCode, shown.publicCode);

    // The same for a session's share code once its QR code was shown.
    ASSERT_EQ(upload(QStringLiteral("s1")), SyncOutcome::done());
    f.makeSession(kEvent, QStringLiteral("s2"), UploadFixture::collageAndShots(1));
    // Creates the session's record with its share code ahead of the upload, so that the test can
    // mark the code as shown and have the service refuse it.
    auto session = *records().ensureCloudSession(kEvent, QStringLiteral("s2"));
    session.qrShown = true;
    ASSERT_TRUE(records().saveCloudSession(session, kEvent, QStringLiteral("s2")));
    // Unlike a scripted failure this isn't used up: the service goes on refusing the code until
    // another is sent.
    service.takenCodes.insert(session.shareCode);
    EXPECT_EQ(
        upload(QStringLiteral("s2")),
        SyncOutcome::failed(QStringLiteral("A guest link for session s2 collided with another; that QR code "
                                           "will keep showing the waiting page.")));
    EXPECT_EQ(records().cloudSession(kEvent, QStringLiteral("s2"))->shareCode, session.shareCode);
    // Not shown yet: a fresh one is taken.
    session.qrShown = false;
    ASSERT_TRUE(records().saveCloudSession(session, kEvent, QStringLiteral("s2")));
    ASSERT_EQ(upload(QStringLiteral("s2")), SyncOutcome::done());
    // The fresh code has to be saved too, since links and QR codes are made from the record.
    EXPECT_NE(records().cloudSession(kEvent, QStringLiteral("s2"))->shareCode, session.shareCode);
}

// Hiding and deleting end in the same state however often they run, so a job repeated after a lost
// answer counts as done.
TEST_F(CloudUploaderTest, HidingAndDeletingReachTheService) {
    f.makeSession(kEvent, QStringLiteral("s1"), UploadFixture::collageAndShots(1));
    ASSERT_EQ(upload(QStringLiteral("s1")), SyncOutcome::done());

    EXPECT_EQ(run(UploadFixture::job(SyncJob::Kind::setHidden, kEvent, QStringLiteral("s1"), true)),
              SyncOutcome::done());
    EXPECT_TRUE(service.events[kEvent].sessions[QStringLiteral("s1")].hidden);
    const auto patch = service.requests("PATCH", QStringLiteral("/v1/events/party/sessions/s1"));
    ASSERT_EQ(patch.size(), 1);
    // Only the changed field is sent, so nothing else about the session can be overwritten.
    EXPECT_EQ(patch[0].body, QByteArrayLiteral(R"({"hidden":true})"));

    EXPECT_EQ(run(UploadFixture::job(SyncJob::Kind::deleteSession, kEvent, QStringLiteral("s1"))),
              SyncOutcome::done());
    EXPECT_FALSE(service.events[kEvent].sessions.contains(QStringLiteral("s1")));
    // Gone already: done as well.
    EXPECT_EQ(run(UploadFixture::job(SyncJob::Kind::setHidden, kEvent, QStringLiteral("s1"), false)),
              SyncOutcome::done());
    EXPECT_EQ(run(UploadFixture::job(SyncJob::Kind::deleteEvent, kEvent)), SyncOutcome::done());
    EXPECT_FALSE(service.events.contains(kEvent));
    EXPECT_EQ(run(UploadFixture::job(SyncJob::Kind::deleteEvent, kEvent)), SyncOutcome::done());
    // Each event deletion refreshes the account summary.
    EXPECT_EQ(service.requests("GET", QStringLiteral("/v1/account")).size(), 2);

    // A hide and an upload without a session, a session id with a leading dash, and an event id
    // with a space. They fail for good, since trying again can't mend an id.
    for (const SyncJob& bad : {UploadFixture::job(SyncJob::Kind::setHidden, kEvent),
                               UploadFixture::job(SyncJob::Kind::deleteSession, kEvent, QStringLiteral("-s")),
                               UploadFixture::job(SyncJob::Kind::deleteEvent, QStringLiteral("a b")),
                               UploadFixture::job(SyncJob::Kind::uploadSession, kEvent)}) {
        EXPECT_EQ(run(bad), SyncOutcome::failed(QStringLiteral("Invalid id")));
    }
}

TEST_F(CloudUploaderTest, WhatCannotBeUploadedEndsWithoutRequests) {
    // The folder exists but holds nothing that counts as a photo. That is a failure to report,
    // unlike a missing session.
    f.makeSession(kEvent, QStringLiteral("empty"), {{QStringLiteral("notes.txt"), "x"}});
    EXPECT_EQ(upload(QStringLiteral("empty")),
              SyncOutcome::failed(QStringLiteral("Session empty has no photos to upload")));
    // A session or event that is no longer there leaves nothing to do, so the job ends as done and
    // isn't tried again.
    EXPECT_EQ(upload(QStringLiteral("gone")), SyncOutcome::done());
    EXPECT_EQ(upload(QStringLiteral("s1"), QStringLiteral("no-such-event")), SyncOutcome::done());
    // Not even a token was fetched: all three cases are settled from local data.
    EXPECT_TRUE(service.http.requests.isEmpty());

    // An event id in upper case is sent in lower case; the folders keep it as it is.
    f.makeEvent(QStringLiteral("Party-B"));
    f.makeSession(QStringLiteral("Party-B"), QStringLiteral("S1"), UploadFixture::collageAndShots(1));
    ASSERT_EQ(upload(QStringLiteral("S1"), QStringLiteral("Party-B")), SyncOutcome::done());
    // Session ids are lowered as well, S1 to s1. The local record is still found under the
    // original spelling.
    EXPECT_TRUE(service.events[QStringLiteral("party-b")].sessions.contains(QStringLiteral("s1")));
    EXPECT_TRUE(records().cloudSession(QStringLiteral("Party-B"), QStringLiteral("S1"))->uploaded);
}

TEST(CloudUploaderRules, EventBodyAndSignature) {
    Omberly::Event event;
    event.id = QStringLiteral("party");
    event.name = QStringLiteral("Summer Party");
    // Noon local time, stored as UTC. The date sent must be the local day: at UTC+13 this is 23:00
    // on the 13th in UTC, yet the body has to say 2025-06-14.
    event.date = QDateTime(QDate(2025, 6, 14), QTime(12, 0), Qt::LocalTime).toUTC();
    // A title of nothing but blanks counts as none, so the event's name is used. An accent that is
    // no colour is left out of the body instead of being sent as it is.
    event.branding.title = QStringLiteral(" \n ");
    event.branding.accentHex = QStringLiteral("not a colour");
    QJsonObject body = CloudUploader::eventBody(event, QStringLiteral("code"));
    EXPECT_EQ(body, (QJsonObject{{QStringLiteral("name"), QStringLiteral("Summer Party")},
                                 {QStringLiteral("date"), QStringLiteral("2025-06-14")},
                                 {QStringLiteral("publicGallery"), false},
                                 {QStringLiteral("publicCode"), QStringLiteral("code")}}));
    // Whole characters, not bytes or halves of a pair.
    event.branding.title = QString(119, u'a') + QStringLiteral("🎉🎉🎉");
    event.settings.publicGallery = true;
    body = CloudUploader::eventBody(event, QStringLiteral("code"));
    // Names are cut at 120 characters: 119 letters and one emoji. An emoji takes two UTF-16 units,
    // so cutting at 120 units would leave half of it.
    EXPECT_EQ(body.value(QStringLiteral("name")).toString(), QString(119, u'a') + QStringLiteral("🎉"));
    EXPECT_EQ(body.value(QStringLiteral("publicGallery")), QJsonValue(true));

    // The code takes no part in the signature; slashes are escaped.
    event.branding.title = QStringLiteral("A/B");
    // The code is left empty here, so exchanging a taken code doesn't make the event look changed.
    // The text is compared with the one saved in the record, so its form must stay stable.
    EXPECT_EQ(CloudUploader::signature(event),
              QStringLiteral(R"({"date":"2025-06-14","name":"A\/B","publicCode":"","publicGallery":true})"));
}

// The outcome decides what happens to a job: tried again, paused, or given up with a message.
TEST(CloudUploaderRules, ErrorsBecomeOutcomes) {
    // Passes the error on as its base class, so the uploader has to recognise the type behind it.
    const auto outcome = [](const std::exception& error) {
        return CloudUploader::outcome(error);
    };
    // A timeout is treated like a missing connection, while an answer that isn't HTTP is an
    // ordinary retry with its own text.
    EXPECT_EQ(outcome(TransportError(TransportError::Code::timedOut, QNetworkReply::TimeoutError,
                                     QStringLiteral("t"))),
              SyncOutcome::offline(QStringLiteral("No internet connection.")));
    EXPECT_EQ(outcome(TransportError(TransportError::Code::badServerResponse, QNetworkReply::NoError,
                                     QStringLiteral("not HTTP"))),
              SyncOutcome::retry(QStringLiteral("not HTTP")));
    struct Case {
        int status;
        const char* code;
        SyncOutcome expected;
    };
    // Either 402 or the code quota_exceeded pauses for full storage, whatever the other one says.
    // Otherwise the status decides: file_too_large is a retry with 503 but a failure with 413. The
    // 401, 409 and 429 here are retries as well, and only the final failures get the "Couldn't put
    // a session online" prefix.
    const Case cases[] = {
        {402, "payment", SyncOutcome::paused(SyncPause::storageFull())},
        {400, "quota_exceeded", SyncOutcome::paused(SyncPause::storageFull())},
        {503, "file_too_large", SyncOutcome::retry(QStringLiteral("m (file_too_large)"))},
        {401, "unauthorized", SyncOutcome::retry(QStringLiteral("m (unauthorized)"))},
        {429, "rate_limited",
         SyncOutcome::retry(QStringLiteral("The online gallery is busy. Lumabo will try again shortly."))},
        {400, "invalid_name",
         SyncOutcome::failed(QStringLiteral("Couldn't put a session online: m (invalid_name)"))},
        {413, "file_too_large",
         SyncOutcome::failed(QStringLiteral("Couldn't put a session online: m (file_too_large)"))},
        {409, "conflict", SyncOutcome::retry(QStringLiteral("m (conflict)"))},
    };
    for (const Case& c : cases) {
        const SyncOutcome got =
            outcome(CloudAPIError(c.status, QString::fromLatin1(c.code), QStringLiteral("m")));
        EXPECT_EQ(got, c.expected) << c.status << " " << c.code << " -> " << text(got);
    }
}

} // namespace
