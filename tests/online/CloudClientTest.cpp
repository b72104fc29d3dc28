/*
 * Runs the gallery client against a fake service that listens for real HTTP, and checks the plain
 * rules beside it: decoding records, turning error answers into sentences, ids and codes. Tests in
 * the fixture build a client on one shared transport, steer the fake by scripted failures, held
 * tokens or a replaced handler, and then compare its request log with the client's stored token,
 * account and last error. Coroutines run to their end through `attempt`, which keeps an exception
 * as data. Where two requests must overlap, the first is started without being awaited and
 * `eventually` waits until the fake has parked it.
 */
#include "Attempt.h"
#include "FakeGalleryService.h"

#include "Omberly/BoothJSON.h"
#include "online/CloudClient.h"
#include "online/HTTPTransport.h"
#include "online/SecureRandom.h"
#include "storage/SecretStore.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

using namespace Snapwell;

namespace {

// Members are built anew for each test, so the request log and the fake's token numbering start
// afresh. The secret backend is the exception: it is static state of SecretStore and has to be set
// and dropped by hand.
class CloudClientTest : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so the bodies may rely on a usable
    // secret folder and a listening service.
    void SetUp() override {
        ASSERT_TRUE(secrets.isValid());
        SecretStore::setBackend(std::make_shared<Platform::FileSecretBackend>(secrets.path()));
        ASSERT_TRUE(service.http.isListening());
    }
    // Runs before the members are destroyed, so the backend is dropped while its temporary folder
    // still exists. Otherwise it would stay set for the next test with a path that is gone.
    void TearDown() override { SecretStore::setBackend(nullptr); }

    // An empty `base` stands for the fake's own address, so a client without an address has to be
    // constructed directly. The booth key is read through `this` when the client asks for it: a
    // test can change `boothKey` after building the client, and the client must not outlive the
    // fixture.
    std::unique_ptr<CloudClient> makeClient(QUrl base = {}) {
        return std::make_unique<CloudClient>(base.isEmpty() ? service.url() : base, transport, nullptr,
                                             [this]() -> std::optional<QString> { return boothKey; });
    }

    // Plants a token in the form and under the account that the client reads. Tests use it to
    // choose the remaining lifetime, which they can't do with tokens the fake issues.
    static void storeToken(const QString& token, const QDateTime& expiresAt) {
        const QByteArray json =
            Omberly::BoothJSON::compactEncoder().encode(CloudStoredToken{token, expiresAt});
        // A failed assertion leaves only this helper; the calling test goes on with whatever was
        // stored before.
        ASSERT_TRUE(SecretStore::set(QString::fromUtf8(json), SecretStore::cloudTokenAccount));
    }

    QTemporaryDir secrets;
    FakeGalleryService service;
    std::shared_ptr<URLSessionTransport> transport =
        std::make_shared<URLSessionTransport>(URLSessionTransport::Limits{});
    // The one key the tests get tokens with; "wrong key" is answered with bad_booth_key. An empty
    // optional means that no key has been entered.
    std::optional<QString> boothKey = QStringLiteral("booth-key-1");
};

// Pins which gaps in the service's JSON are tolerated. A missing or null events list is accepted,
// while an event without usedBytes or a session without files is an error.
TEST(CloudRecords, DecodeAsTheServiceSendsThem) {
    struct Case {
        const char* json;
        bool decodes;
        // Printed when the case fails, since the JSON alone doesn't show which part was meant to
        // matter.
        const char* why;
    };
    const Case accounts[] = {
        {R"({})", true, "no events key"},
        {R"({"events":null})", true, "null events"},
        {R"({"events":[]})", true, "empty list"},
        {R"({"events":[{"eventId":"e","name":"N","publicGallery":true,"publicCode":"c","galleryUrl":null,"usedBytes":5,"files":1,"sessions":1}]})",
         true, "null gallery address"},
        {R"({"events":[{"eventId":"e","name":"N","publicGallery":true,"publicCode":"c","files":1,"sessions":1}]})",
         false, "no usedBytes"},
        {R"({"events":[{"eventId":"e","name":"N","publicGallery":"yes","publicCode":"c","usedBytes":5,"files":1,"sessions":1}]})",
         false, "publicGallery of another type"},
    };
    for (const Case& c : accounts) {
        bool decoded = true;
        // Only DecodingError counts as a refusal. Another exception type escapes the loop and
        // fails the test, so the decoder can't change what it throws unnoticed.
        try {
            Omberly::BoothJSON::decoder().decode<CloudAccount>(c.json);
        } catch (const Omberly::DecodingError&) {
            decoded = false;
        }
        EXPECT_EQ(decoded, c.decodes) << c.why;
    }
    // Null and an empty list both decode but stay distinct: null leaves `events` unset, while []
    // gives a list with nothing in it. Code that reads an account has to check for the list before
    // using it.
    const auto none = Omberly::BoothJSON::decoder().decode<CloudAccount>(R"({"events":null})");
    EXPECT_FALSE(none.events);
    const auto empty = Omberly::BoothJSON::decoder().decode<CloudAccount>(R"({"events":[]})");
    ASSERT_TRUE(empty.events);
    EXPECT_TRUE(empty.events->isEmpty());

    // Carries a key the record doesn't know, `extra`, which must be ignored so that the service
    // can add fields.
    const QByteArray session =
        R"({"eventId":"e","sessionId":"s","shareCode":"c","shareUrl":"https://x/s/c","status":"open",)"
        R"("hidden":false,"files":[{"name":"collage.jpg","size":12,"sha256":"ab"}],"extra":1})";
    const auto decoded = Omberly::BoothJSON::decoder().decode<CloudSessionObject>(session);
    ASSERT_EQ(decoded.files.size(), 1);
    EXPECT_EQ(decoded.files[0].size, 12);
    // The text cut out has to match the session literal above exactly. If only one of them is
    // edited, nothing is removed, the JSON still decodes and the expected exception doesn't come.
    QByteArray withoutFiles = session;
    withoutFiles.replace(R"("files":[{"name":"collage.jpg","size":12,"sha256":"ab"}],)", "");
    EXPECT_THROW(Omberly::BoothJSON::decoder().decode<CloudSessionObject>(withoutFiles),
                 Omberly::DecodingError);

    // The token's date is an internet date in whole seconds, nothing looser.
    for (const char* good : {R"({"token":"t","expiresAt":"2024-05-01T12:00:00Z"})",
                             R"({"token":"t","expiresAt":"2024-05-01T14:00:00+02:00"})"}) {
        const auto token = Omberly::BoothJSON::decoder().decode<CloudStoredToken>(good);
        // Both spellings are one instant: 14:00 at +02:00 is 12:00 UTC. The comparison is by
        // instant, so the offset in the text doesn't matter.
        EXPECT_EQ(token.expiresAt, QDateTime(QDate(2024, 5, 1), QTime(12, 0), Qt::UTC)) << good;
    }
    // In order: a fraction of a second, a space instead of the T and no zone, the same instant as
    // a Unix number, and a missing token.
    for (const char* bad :
         {R"({"token":"t","expiresAt":"2024-05-01T12:00:00.500Z"})",
          R"({"token":"t","expiresAt":"2024-05-01 12:00:00"})", R"({"token":"t","expiresAt":1714564800})",
          R"({"expiresAt":"2024-05-01T12:00:00Z"})"}) {
        EXPECT_THROW(Omberly::BoothJSON::decoder().decode<CloudStoredToken>(bad), Omberly::DecodingError)
            << bad;
    }
    // Written with sorted keys, compactly.
    EXPECT_EQ(Omberly::BoothJSON::compactEncoder().encode(
                  CloudStoredToken{QStringLiteral("t"), QDateTime(QDate(2024, 5, 1), QTime(12, 0), Qt::UTC)}),
              QByteArrayLiteral(R"({"expiresAt":"2024-05-01T12:00:00Z","token":"t"})"));

    // Status and code agree here and only the message differs, so equality has to take the message
    // in as well.
    EXPECT_FALSE(CloudAPIError(400, QStringLiteral("c"), QStringLiteral("a")) ==
                 CloudAPIError(400, QStringLiteral("c"), QStringLiteral("b")));
}

// Covers both steps from a failed answer to the user: `apiError` picks code and message out of the
// body, and `describe` makes the sentence.
TEST(CloudClientErrors, ErrorAnswersBecomeErrorsAndSentences) {
    struct Case {
        int status;
        QByteArray body;
        QString code;
        QString message;
        QString sentence;
    };
    // The code comes from the body's `error`, or else is "http_" and the status, as in http_502. A
    // body with a code but no message takes the status's standard phrase. Without a code the
    // body's message is dropped too: {"message":"no code"} gives "Bad Request". Busy and full have
    // sentences of their own; the others read "message (code)".
    const Case cases[] = {
        {429, R"({"error":"rate_limited"})", QStringLiteral("rate_limited"),
         QStringLiteral("Too Many Requests"),
         QStringLiteral("The online gallery is busy. Lumabo will try again shortly.")},
        {402, R"({"error":"quota_exceeded","message":"Full"})", QStringLiteral("quota_exceeded"),
         QStringLiteral("Full"), QStringLiteral("Online storage is full.")},
        {400, R"({"error":"invalid_name","message":"Bad name","x":1})", QStringLiteral("invalid_name"),
         QStringLiteral("Bad name"), QStringLiteral("Bad name (invalid_name)")},
        {502, "<html>Bad gateway</html>", QStringLiteral("http_502"), QStringLiteral("Bad Gateway"),
         QStringLiteral("Bad Gateway (http_502)")},
        {404, "", QStringLiteral("http_404"), QStringLiteral("Not Found"),
         QStringLiteral("Not Found (http_404)")},
        {400, R"({"message":"no code"})", QStringLiteral("http_400"), QStringLiteral("Bad Request"),
         QStringLiteral("Bad Request (http_400)")},
    };
    for (const Case& c : cases) {
        const CloudAPIError error = CloudClient::apiError(c.body, c.status);
        EXPECT_EQ(error.status(), c.status);
        EXPECT_EQ(error.code(), c.code) << c.body.constData();
        EXPECT_EQ(error.message(), c.message) << c.body.constData();
        EXPECT_EQ(CloudClient::describe(error), c.sentence);
    }
    // A network failure gets one fixed sentence and its own text is not shown. An answer that
    // isn't HTTP is no sign of being offline, so there the error's text is passed on.
    const TransportError offline(TransportError::Code::network, QNetworkReply::ConnectionRefusedError,
                                 QStringLiteral("Connection refused"));
    EXPECT_EQ(CloudClient::describe(offline), QStringLiteral("No internet connection."));
    const TransportError notHTTP(TransportError::Code::badServerResponse, QNetworkReply::NoError,
                                 QStringLiteral("Not HTTP"));
    EXPECT_EQ(CloudClient::describe(notHTTP), QStringLiteral("Not HTTP"));
}

TEST(CloudConfig, IdentifiersAndCodes) {
    EXPECT_EQ(CloudConfig::cloudID(QStringLiteral("2025-06-14-Summer-Party")),
              QStringLiteral("2025-06-14-summer-party"));
    // The longest id accepted: 64 characters pass, and the 65 in the list below are refused.
    EXPECT_EQ(CloudConfig::cloudID(QString(64, u'a')), QString(64, u'a'));
    // Refused rather than repaired: empty, a leading dash or underscore, one character too long, a
    // space, a slash, and a letter outside ASCII. Only upper case is changed for the caller.
    for (const QString& bad : {QString(), QStringLiteral("-a"), QStringLiteral("_a"), QString(65, u'a'),
                               QStringLiteral("a b"), QStringLiteral("a/b"), QStringLiteral("ä")}) {
        EXPECT_FALSE(CloudConfig::cloudID(bad)) << bad.toStdString();
    }
    // A set drops duplicates, so 50 entries after 50 rounds mean that no code came twice.
    QSet<QString> codes;
    for (int i = 0; i < 50; ++i) {
        const QString code = CloudConfig::makeCode();
        EXPECT_EQ(code.size(), 22);
        // These three characters belong to ordinary base64 but would need escaping in a web
        // address, where the codes are used.
        EXPECT_FALSE(code.contains(u'+') || code.contains(u'/') || code.contains(u'='));
        codes.insert(code);
    }
    EXPECT_EQ(codes.size(), 50);
    // Never a code from anything weaker than the system's secure source.
    SecureRandom::setSourceForTesting([](unsigned char*, int) { return false; });
    EXPECT_THROW(CloudConfig::makeCode(), std::runtime_error);
    // The replaced source is shared by the whole process. Without this reset, later tests that
    // need a code would throw too. The check above is an EXPECT, so a failure there still reaches
    // this line.
    SecureRandom::setSourceForTesting({});

    // Blanks around a pasted address are trimmed before it is judged.
    EXPECT_EQ(CloudConfig::apiAddress(QStringLiteral(" https://gallery.example/api ")),
              QUrl(QStringLiteral("https://gallery.example/api")));
    // The address must be https, name a host and carry no user or password. An address that breaks
    // this comes back as an empty URL, not as an exception.
    for (const QString& bad :
         {QString(), QStringLiteral("http://gallery.example"), QStringLiteral("gallery.example"),
          QStringLiteral("https://user:pw@gallery.example"), QStringLiteral("https:///x")}) {
        EXPECT_TRUE(CloudConfig::apiAddress(bad).isEmpty()) << bad.toStdString();
    }
}

// The base address has a path of its own, which has to stay in front of each route, the token
// route included.
TEST_F(CloudClientTest, SendsAuthorisedJSONBelowTheBaseAddress) {
    auto client = makeClient(QUrl(service.url().toString() + QStringLiteral("/gallery")));
    // The capture copies the present handler before the assignment replaces it, so the wrapper
    // calls the fake's routes and not itself.
    service.http.handler = [inner = service.http.handler](const FakeHTTPService::Request& request) {
        // The fake serves its routes below "/gallery".
        FakeHTTPService::Request moved = request;
        // Cuts the first 8 characters: "/gallery/v1/token" becomes "/v1/token". Only the copy is
        // changed; the logged request keeps the full target, which the checks below compare.
        moved.target = request.target.mid(QByteArrayLiteral("/gallery").size());
        return inner(moved);
    };
    const auto sent = attempt(client->send(QByteArrayLiteral("PUT"), QStringLiteral("/v1/events/e1"),
                                           QJsonObject{{QStringLiteral("publicCode"), QStringLiteral("c1")},
                                                       {QStringLiteral("name"), QStringLiteral("N")}}));
    ASSERT_TRUE(sent.value) << sent.errorText().toStdString();
    // No token is stored yet, so one send makes two requests: first the token, then the PUT that
    // uses it.
    ASSERT_EQ(service.http.requests.size(), 2);
    const auto& token = service.http.requests[0];
    EXPECT_EQ(token.target, QByteArrayLiteral("/gallery/v1/token"));
    EXPECT_EQ(token.json().value(QStringLiteral("boothKey")).toString(), QStringLiteral("booth-key-1"));
    // The token request proves itself by the booth key in its body; at this point there is no
    // token to put in a header.
    EXPECT_FALSE(token.hasHeader("Authorization"));
    const auto& put = service.http.requests[1];
    EXPECT_EQ(put.method, QByteArrayLiteral("PUT"));
    EXPECT_EQ(put.target, QByteArrayLiteral("/gallery/v1/events/e1"));
    EXPECT_EQ(put.header("Authorization"), QByteArrayLiteral("Bearer token-1"));
    EXPECT_EQ(put.header("Content-Type"), QByteArrayLiteral("application/json"));
    EXPECT_EQ(put.header("Accept"), QByteArrayLiteral("application/json"));
    // QJsonObject keeps its keys sorted, so `name` comes first although the caller gave
    // `publicCode` first.
    EXPECT_EQ(put.body, QByteArrayLiteral(R"({"name":"N","publicCode":"c1"})"));

    // A caller's field replaces the JSON one.
    attempt(client->send(
        QByteArrayLiteral("PATCH"), QStringLiteral("/v1/events/e1/sessions/s1"),
        QJsonObject{{QStringLiteral("hidden"), true}},
        {{QByteArrayLiteral("content-type"), QByteArrayLiteral("application/merge-patch+json")}}));
    // Three and not four: the token from the first send is used again. Whether the PATCH succeeds
    // is of no interest here, only what was sent.
    ASSERT_EQ(service.http.requests.size(), 3);
    EXPECT_EQ(service.http.requests[2].header("Content-Type"),
              QByteArrayLiteral("application/merge-patch+json"));
    // Counts over the raw list and ignores case, because the caller spelled the name in lower
    // case. A second field in another spelling would be missed by looking up a single value.
    int contentTypes = 0;
    for (const auto& [name, value] : service.http.requests[2].headers) {
        contentTypes += name.compare("content-type", Qt::CaseInsensitive) == 0 ? 1 : 0;
    }
    EXPECT_EQ(contentTypes, 1);
}

// The limit is tested from both sides. `validToken` takes the present time as an argument, so the
// test doesn't depend on how fast it runs.
TEST_F(CloudClientTest, AStoredTokenIsUsedOnlyWithMoreThanAnHourLeft) {
    auto client = makeClient();
    const QDateTime now = QDateTime::currentDateTimeUtc().addSecs(10).toUTC();
    // Stored dates have whole seconds only. With a fraction left in, the remaining time would not
    // be exactly 3600 or 3601 seconds and the test would miss the limit.
    const QDateTime whole = Omberly::wholeSeconds(now);
    storeToken(QStringLiteral("kept"), whole.addSecs(3601));
    const auto fresh = attempt(client->validToken(whole));
    EXPECT_EQ(fresh.value, QStringLiteral("kept"));
    EXPECT_EQ(service.tokensIssued, 0);

    // Exactly an hour left is no longer enough: 3601 seconds kept the token, 3600 renews it. The
    // client notices the replaced secret, so it reads the store again instead of trusting its
    // earlier answer.
    storeToken(QStringLiteral("due"), whole.addSecs(3600));
    const auto renewed = attempt(client->validToken(whole));
    EXPECT_EQ(renewed.value, QStringLiteral("token-1"));
    EXPECT_EQ(service.tokensIssued, 1);
    // The renewed token must also be written to the store, or the next call would find the one
    // that is due and fetch again.
    ASSERT_TRUE(client->storedToken());
    EXPECT_EQ(client->storedToken()->token, QStringLiteral("token-1"));

    // A secret that is no token counts as none.
    ASSERT_TRUE(SecretStore::set(QStringLiteral("not json"), SecretStore::cloudTokenAccount));
    EXPECT_FALSE(client->storedToken());
    // The fake numbers its tokens, so "token-2" shows that the unreadable secret led to one more
    // fetch and not to an error.
    EXPECT_EQ(attempt(client->validToken(whole)).value, QStringLiteral("token-2"));
}

// Two requests without a token must lead to one token request, whether that succeeds or fails.
TEST_F(CloudClientTest, RequestsStartedTogetherShareOneTokenFetch) {
    auto client = makeClient();
    service.events[QStringLiteral("e1")].publicCode = QStringLiteral("c");
    service.holdTokens = true;
    // Shared with the coroutine that fills it, so the slot still exists if an assertion ends the
    // test while a request is under way.
    auto first = std::make_shared<std::optional<Attempted<QByteArray>>>();
    auto second = std::make_shared<std::optional<Attempted<QByteArray>>>();
    // Captures nothing on purpose: a coroutine's parameters are copied into its frame, while a
    // lambda's captures live in the lambda object. The returned task is not awaited, so both sends
    // are in progress together.
    auto run = [](QCoro::Task<QByteArray> task,
                  std::shared_ptr<std::optional<Attempted<QByteArray>>> into) -> QCoro::Task<> {
        *into = co_await capture(std::move(task));
    };
    run(client->send(QByteArrayLiteral("GET"), QStringLiteral("/v1/account")), first);
    run(client->send(QByteArrayLiteral("GET"), QStringLiteral("/v1/account")), second);
    // The token request is now held by the fake. The count of token requests further down then
    // shows that the second send didn't make one of its own.
    ASSERT_TRUE(eventually([&] { return service.http.parked() == 1; }));
    // Has to be cleared before the release, so that the parked request gets its answer instead of
    // being held again.
    service.holdTokens = false;
    service.http.release();
    ASSERT_TRUE(eventually([&] { return first->has_value() && second->has_value(); }));
    EXPECT_TRUE((*first)->value);
    EXPECT_TRUE((*second)->value);
    EXPECT_EQ(service.requests("POST", QStringLiteral("/v1/token")).size(), 1);
    const auto accounts = service.requests("GET", QStringLiteral("/v1/account"));
    ASSERT_EQ(accounts.size(), 2);
    EXPECT_EQ(accounts[0].header("Authorization"), QByteArrayLiteral("Bearer token-1"));
    EXPECT_EQ(accounts[1].header("Authorization"), QByteArrayLiteral("Bearer token-1"));

    // A failed fetch fails every request that waited for it, and says why once.
    client->setStoredToken(std::nullopt);
    service.holdTokens = true;
    // The client reads the key when it next fetches a token, so no new client is needed.
    boothKey = QStringLiteral("wrong key");
    *first = std::nullopt;
    *second = std::nullopt;
    run(client->send(QByteArrayLiteral("GET"), QStringLiteral("/v1/account")), first);
    run(client->send(QByteArrayLiteral("GET"), QStringLiteral("/v1/account")), second);
    ASSERT_TRUE(eventually([&] { return service.http.parked() == 1; }));
    service.holdTokens = false;
    service.http.release();
    ASSERT_TRUE(eventually([&] { return first->has_value() && second->has_value(); }));
    // Both callers get the service's own error, not just the one whose request started the fetch.
    for (const auto& result : {*first, *second}) {
        const auto error = result->errorAs<CloudAPIError>();
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code(), QStringLiteral("bad_booth_key"));
    }
    EXPECT_EQ(client->lastError(), QStringLiteral("Unknown booth key (bad_booth_key)"));
    // Counted over the whole test: one fetch in the first round and one in this. The second waiter
    // doesn't try again after the first one's failure.
    EXPECT_EQ(service.requests("POST", QStringLiteral("/v1/token")).size(), 2);
}

// One renewal per request is the rule: it mends a token the service no longer accepts, and it
// can't become an endless loop when the service refuses each one.
TEST_F(CloudClientTest, ARefusedTokenIsRenewedOnceAndTheRequestSentAgain) {
    auto client = makeClient();
    // With two days left the client sees no reason to renew by itself; only the service's 401
    // shows that the token is no good.
    storeToken(QStringLiteral("stale"), QDateTime::currentDateTimeUtc().addDays(2));

    // Refused once: renewed, sent again, answered.
    const auto once = attempt(client->send(QByteArrayLiteral("GET"), QStringLiteral("/v1/account")));
    ASSERT_TRUE(once.value) << once.errorText().toStdString();
    EXPECT_EQ(service.requests("GET", QStringLiteral("/v1/account")).size(), 2);
    EXPECT_EQ(client->storedToken()->token, QStringLiteral("token-1"));

    // Refused twice: sent exactly twice, then the 401 is the caller's.
    service.http.requests.clear();
    // Two scripted refusals, one for the first send and one for the repeat. A third send would get
    // a normal answer, and the error expected below wouldn't appear.
    service.fail("GET", QStringLiteral("/v1/account"), 401, R"({"error":"unauthorized"})", 2);
    const auto twice = attempt(client->send(QByteArrayLiteral("GET"), QStringLiteral("/v1/account")));
    const auto error = twice.errorAs<CloudAPIError>();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->status(), 401);
    EXPECT_EQ(service.requests("GET", QStringLiteral("/v1/account")).size(), 2);
    // The renewed token stays stored.
    EXPECT_EQ(client->storedToken()->token, QStringLiteral("token-2"));

    // A file sent again goes whole.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("collage.jpg"));
    // 204800 bytes. If the repeat went on from where the first send had left the file, its body
    // would be short or empty.
    const QByteArray bytes(200 * 1024, 'c');
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    file.close();
    service.http.requests.clear();
    // Scripted answers are used in the order given: the first PUT is refused, the second gets a
    // plain 200.
    service.fail("PUT", QStringLiteral("/v1/upload"), 401, {}, 1);
    service.fail("PUT", QStringLiteral("/v1/upload"), 200, {}, 1);
    const auto upload =
        attempt(client->send(QByteArrayLiteral("PUT"), QStringLiteral("/v1/upload"), std::nullopt,
                             {{QByteArrayLiteral("Content-Type"), QByteArrayLiteral("image/jpeg")}}, path));
    ASSERT_TRUE(upload.value) << upload.errorText().toStdString();
    const auto puts = service.requests("PUT", QStringLiteral("/v1/upload"));
    ASSERT_EQ(puts.size(), 2);
    EXPECT_EQ(puts[0].body, bytes);
    EXPECT_EQ(puts[1].body, bytes);
    // The repeat must carry the renewed token; sending the same header again would only be refused
    // again.
    EXPECT_NE(puts[0].header("Authorization"), puts[1].header("Authorization"));
}

TEST_F(CloudClientTest, WithoutAddressOrBoothKeyNothingIsSent) {
    // Built by hand because `makeClient` would replace the empty address by the fake's. It does
    // have a booth key, so the missing address alone is what stops it.
    CloudClient unset(QUrl(), transport, nullptr, [] { return std::optional<QString>(QStringLiteral("k")); });
    EXPECT_FALSE(unset.isSetUp());
    const auto notSetUp = attempt(unset.send(QByteArrayLiteral("GET"), QStringLiteral("/v1/account")));
    EXPECT_TRUE(notSetUp.errorAs<CloudSetupError>());

    boothKey.reset();
    auto client = makeClient();
    // `refreshAccount` reports failure by an empty result and `lastError`, not by throwing. Hence
    // the two checks: the outer value is set, as no exception came, and the inner one is empty.
    const auto noKey = attempt(client->refreshAccount());
    ASSERT_TRUE(noKey.value);
    EXPECT_FALSE(*noKey.value);
    ASSERT_TRUE(client->lastError());
    EXPECT_TRUE(client->lastError()->contains(QStringLiteral("booth key")));
    // The log was never cleared, so this also rules out a token request.
    EXPECT_TRUE(service.http.requests.isEmpty());
}

TEST_F(CloudClientTest, AFailedRefreshKeepsTheAccountAndSaysWhy) {
    auto client = makeClient();
    service.events[QStringLiteral("e1")].publicCode = QStringLiteral("code1");
    service.events[QStringLiteral("e1")].body = {{QStringLiteral("name"), QStringLiteral("Party")}};
    const auto first = attempt(client->refreshAccount());
    ASSERT_TRUE(first.value && *first.value);
    ASSERT_TRUE(client->account());
    ASSERT_TRUE(client->account()->events);
    EXPECT_EQ(client->account()->events->value(0).eventId, QStringLiteral("e1"));
    EXPECT_FALSE(client->lastError());

    // A 200 whose event lacks required fields. The decoding error must be treated like any failed
    // refresh: the account fetched before stays, and the error is set.
    service.fail("GET", QStringLiteral("/v1/account"), 200, R"({"events":[{"eventId":"e1"}]})");
    const auto broken = attempt(client->refreshAccount());
    ASSERT_TRUE(broken.value);
    EXPECT_FALSE(*broken.value);
    ASSERT_TRUE(client->account());
    EXPECT_EQ(client->account()->events->value(0).publicCode, QStringLiteral("code1"));
    EXPECT_TRUE(client->lastError());

    // The sentence follows the code and not the status: 503 with rate_limited reads the same as
    // 429 would.
    service.fail("GET", QStringLiteral("/v1/account"), 503, R"({"error":"rate_limited"})");
    attempt(client->refreshAccount());
    EXPECT_EQ(client->lastError(),
              QStringLiteral("The online gallery is busy. Lumabo will try again shortly."));
    // The scripted failure is used up, so this refresh succeeds, and success has to clear the old
    // error.
    attempt(client->refreshAccount());
    EXPECT_FALSE(client->lastError());
}

} // namespace

namespace {

// Answers can arrive in another order than their requests were sent. The newest request decides
// what the account is; an older one may change neither account nor error.
TEST_F(CloudClientTest, AnAccountAnswerOvertakenByALaterOneChangesNothing) {
    auto client = makeClient();
    service.events[QStringLiteral("e1")].publicCode = QStringLiteral("code1");
    service.events[QStringLiteral("e1")].body = {{QStringLiteral("name"), QStringLiteral("Party")}};
    // The first account request waits at the service; the second is answered at once.
    const FakeHTTPService::Handler answer = service.http.handler;
    bool parkedOne = false;
    service.http.handler =
        [&](const FakeHTTPService::Request& request) -> std::optional<FakeHTTPService::Response> {
        // Returning nothing parks the request. Token requests pass, and so does the parked request
        // once it is released, because the flag is set by then.
        if (request.path() == QStringLiteral("/v1/account") && !parkedOne) {
            parkedOne = true;
            return std::nullopt;
        }
        return answer(request);
    };
    auto first = client->refreshAccount();
    // Fixes the order: without this wait the second refresh might reach the fake first and be the
    // one that is parked.
    ASSERT_TRUE(eventually([&] { return service.http.parked() == 1; }));
    service.events[QStringLiteral("e2")].publicCode = QStringLiteral("code2");
    service.events[QStringLiteral("e2")].body = {{QStringLiteral("name"), QStringLiteral("Wedding")}};
    const auto second = attempt(client->refreshAccount());
    ASSERT_TRUE(second.value && *second.value);
    ASSERT_EQ(client->account()->events->size(), 2);

    // The first answer comes last, with what the service held before, and then as an error.
    service.events.remove(QStringLiteral("e2"));
    int changes = 0;
    // Connected after the second refresh, so only signals caused by the late answer are counted.
    QObject::connect(client.get(), &CloudGallery::changed, [&changes] { ++changes; });
    service.http.release();
    const auto late = attempt(std::move(first));
    ASSERT_TRUE(late.value && *late.value);
    // The fake holds one event by now, but the overtaken refresh hands back the newer account with
    // two instead of its own answer.
    EXPECT_EQ((*late.value)->events->size(), 2);
    EXPECT_EQ(client->account()->events->size(), 2);
    EXPECT_EQ(changes, 0);

    parkedOne = false;
    auto failing = client->refreshAccount();
    ASSERT_TRUE(eventually([&] { return service.http.parked() == 1; }));
    // Overtakes the parked refresh and is answered with the single event left. `value_or` turns an
    // exception into an empty result, so both kinds of failure show here.
    EXPECT_TRUE(attempt(client->refreshAccount()).value.value_or(std::nullopt));
    // Scripted only now, after the newer refresh has ended, so that the parked request is the one
    // to get it.
    service.fail("GET", QStringLiteral("/v1/account"), 500, R"({"error":"server","message":"Down"})");
    service.http.release();
    attempt(std::move(failing));
    // An overtaken failure is not reported either: the account of one event from the newer refresh
    // stands without an error.
    EXPECT_FALSE(client->lastError());
    EXPECT_EQ(client->account()->events->size(), 1);
}

TEST_F(CloudClientTest, ForgettingAnEventDropsItFromTheAccountAsFetched) {
    auto client = makeClient();
    for (const char* id : {"e1", "e2"}) {
        service.events[QString::fromLatin1(id)].publicCode = QStringLiteral("c");
        service.events[QString::fromLatin1(id)].body = {{QStringLiteral("name"), QStringLiteral("N")}};
    }
    ASSERT_TRUE(attempt(client->refreshAccount()).value.value_or(std::nullopt));
    // Counted from after the refresh, which announces a change of its own.
    int changes = 0;
    QObject::connect(client.get(), &CloudGallery::changed, [&changes] { ++changes; });
    client->forgetEvent(QStringLiteral("e1"));
    // An id the account doesn't hold changes nothing, so it must not be announced: two calls, one
    // signal.
    client->forgetEvent(QStringLiteral("unknown"));
    ASSERT_TRUE(client->accountEvents());
    ASSERT_EQ(client->accountEvents()->size(), 1);
    EXPECT_EQ(client->accountEvents()->at(0).eventId, QStringLiteral("e2"));
    EXPECT_EQ(changes, 1);
}

} // namespace
