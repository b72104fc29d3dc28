/*
 * Checks what the Google sign-in is built from and how the upload queue reacts to Drive failures.
 * The first tests cover reading and judging the client ID, the redirect made from it, the random
 * values and the form encoding. The others turn errors into a SyncOutcome: offline waits for the
 * network, retry tries again and paused stops with a reason. The last test takes a real timeout
 * through that mapping and hands the outcome to a SyncQueue, where the job has to remain.
 */
#include "online/GoogleDriveConfig.h"
#include "online/HTTPTransport.h"
#include "online/SecureRandom.h"
#include "online/SyncJob.h"
#include "online/SyncQueue.h"
#include "support/AwaitTask.h"
#include "support/FakeClock.h"
#include "support/LoopbackHTTPServer.h"
#include "support/SyncFakes.h"

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QTemporaryDir>

using namespace Snapwell;

namespace {

const QString kSuffix = QStringLiteral(".apps.googleusercontent.com");

// DriveOutcomes reads an exception pointer, as a catch block would supply it. Taking the argument
// by its own type keeps a DriveError or TransportError whole inside that pointer.
SyncOutcome outcomeOf(const auto& error) {
    return DriveOutcomes::outcome(std::make_exception_ptr(error));
}

} // namespace

TEST(GoogleDriveConfig, TakesTheInstallationsClientIdAsItIs) {
    EXPECT_EQ(GoogleDriveConfig::fromValues(QStringLiteral("  abc.apps.googleusercontent.com \n")).clientID,
              QStringLiteral("abc.apps.googleusercontent.com"));
    // Placeholders that a build left unfilled count as no client at all, in each of the three
    // styles and with a space in front. Otherwise they would look like an ID that is merely wrong.
    for (const QString& unset : {QStringLiteral("$(GOOGLE_CLIENT_ID)"), QStringLiteral(" ${ID}"),
                                 QStringLiteral("@LUMABO_GOOGLE_OAUTH_CLIENT_ID@"), QString()}) {
        const GoogleDriveConfig config = GoogleDriveConfig::fromValues(unset);
        EXPECT_TRUE(config.clientID.isEmpty()) << unset.toStdString();
        EXPECT_FALSE(config.isUsable());
    }
    // This build's value comes from its settings, never from the code; a test build carries none.
    EXPECT_EQ(GoogleDriveConfig::fromInstallation().isUsable(),
              GoogleDriveConfig::fromInstallation().clientID.endsWith(kSuffix));
}

TEST(GoogleDriveConfig, IsUsableOnlyWithAClientIdGoogleIssues) {
    EXPECT_EQ(kSuffix.size(), 27);
    // The suffix has 27 characters, so three letters make 30 and four make 31; the limit lies
    // between them.
    EXPECT_FALSE(GoogleDriveConfig::fromValues(QString(3, u'a') + kSuffix).isUsable());
    EXPECT_TRUE(GoogleDriveConfig::fromValues(QString(4, u'a') + kSuffix).isUsable());
    EXPECT_FALSE(GoogleDriveConfig::fromValues(QStringLiteral("12345678-abcdefgh.example.com")).isUsable());
}

TEST(GoogleDriveConfig, RedirectIsTheReversedClientId) {
    EXPECT_EQ(GoogleDriveConfig::fromValues(QStringLiteral("a.b.c")).redirectURI(),
              QStringLiteral("c.b.a:/oauthredirect"));
    // Empty parts between dots are dropped: "a..b" gives b.a and not b..a. The redirect is built
    // without asking whether the ID is usable, so even an empty config gives the bare path.
    EXPECT_EQ(GoogleDriveConfig::fromValues(QStringLiteral("a..b")).redirectURI(),
              QStringLiteral("b.a:/oauthredirect"));
    EXPECT_EQ(GoogleDriveConfig{}.redirectURI(), QStringLiteral(":/oauthredirect"));
    EXPECT_EQ(GoogleDriveConfig::tokenEndpoint().path(), QStringLiteral("/token"));
    EXPECT_EQ(GoogleDriveConfig::authEndpoint().path(), QStringLiteral("/o/oauth2/v2/auth"));
    EXPECT_EQ(GoogleDriveConfig::revokeEndpoint().path(), QStringLiteral("/revoke"));
}

TEST(GoogleSignIn, RandomValuesComeOnlyFromTheSecureSource) {
    const auto verifier = GoogleSignIn::randomURLSafe(32);
    const auto state = GoogleSignIn::randomURLSafe(16);
    ASSERT_TRUE(verifier && state);
    // 32 bytes give 43 characters and 16 give 22. The pattern also rules out "+", "/" and "=",
    // which would need escaping in a URL.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[A-Za-z0-9_-]{43}$")).match(*verifier).hasMatch());
    EXPECT_EQ(state->size(), 22);
    EXPECT_NE(GoogleSignIn::randomURLSafe(32), verifier);
    // Zero bytes give a present but empty string, which differs from the missing value that stands
    // for a failed source below.
    EXPECT_EQ(GoogleSignIn::randomURLSafe(0), QString());

    SecureRandom::setSourceForTesting([](unsigned char*, int) { return false; });
    // A failing source gives no value at all. Falling back to weaker random numbers would make the
    // state and the verifier guessable.
    EXPECT_FALSE(GoogleSignIn::randomURLSafe(32));
    EXPECT_FALSE(SecureRandom::bytes(16));
    // The replaced source applies to the whole process, so leaving it in would fail later tests
    // that need random values.
    SecureRandom::setSourceForTesting({});
}

TEST(GoogleSignIn, ChallengeAndFormAreThoseOfTheStandards) {
    // RFC 7636, appendix B.
    EXPECT_EQ(GoogleSignIn::challenge(QStringLiteral("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk")),
              QStringLiteral("E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"));
    // "+", "&" and "=" must be escaped inside a value, or the server would read a space, a new
    // field or a new name. "~" is unreserved and stays as it is.
    const QMap<QString, QString> fields{{QStringLiteral("b"), QStringLiteral("x y")},
                                        {QStringLiteral("a"), QStringLiteral("1/2")},
                                        {QStringLiteral("c"), QStringLiteral("é+~&=")}};
    EXPECT_EQ(GoogleSignIn::form(fields), QByteArrayLiteral("a=1%2F2&b=x%20y&c=\xc3\xa9%2B~%26%3D"));
}

TEST(DriveOutcomes, EveryErrorHasItsOutcomeAndNoneDropsTheJob) {
    using Net = QNetworkReply::NetworkError;
    // The fixed text "described" shows which outcomes pass the transport's own description on: the
    // retries do, while the offline ones use their own sentence.
    const auto transport = [](TransportError::Code code, Net error) {
        return TransportError(code, error, QStringLiteral("described"));
    };
    struct Case {
        const char* name;
        SyncOutcome outcome;
        SyncOutcome expected;
    };
    const QString offline = QStringLiteral("No internet connection.");
    const QString disconnected =
        QStringLiteral("Google Drive was disconnected. Connect it again in settings.");
    // The "full" body names both reasons, and the full Drive must win, since trying again can't
    // free any space. The two rate words need separate cases: userRateLimitExceeded has a capital
    // R, so a case-sensitive search for rateLimitExceeded misses it. A 403 with neither word is
    // still retried, but not called busy.
    const Case cases[] = {
        {"timed out", outcomeOf(transport(TransportError::Code::timedOut, Net::TimeoutError)),
         SyncOutcome::offline(offline)},
        {"refused", outcomeOf(transport(TransportError::Code::network, Net::ConnectionRefusedError)),
         SyncOutcome::offline(offline)},
        {"no host", outcomeOf(transport(TransportError::Code::network, Net::HostNotFoundError)),
         SyncOutcome::offline(offline)},
        {"TLS", outcomeOf(transport(TransportError::Code::network, Net::SslHandshakeFailedError)),
         SyncOutcome::offline(offline)},
        {"cancelled", outcomeOf(transport(TransportError::Code::network, Net::OperationCanceledError)),
         SyncOutcome::retry(QStringLiteral("described"))},
        {"not HTTP", outcomeOf(transport(TransportError::Code::badServerResponse, Net::NoError)),
         SyncOutcome::retry(QStringLiteral("described"))},
        {"unsupported", outcomeOf(transport(TransportError::Code::network, Net::ProtocolUnknownError)),
         SyncOutcome::retry(QStringLiteral("described"))},
        {"full", outcomeOf(DriveError::http(403, QStringLiteral("storageQuotaExceeded rateLimitExceeded"))),
         SyncOutcome::paused(SyncPause::stopped(QStringLiteral("Google Drive is full.")))},
        {"rate", outcomeOf(DriveError::http(403, QStringLiteral("{\"reason\":\"rateLimitExceeded\"}"))),
         SyncOutcome::retry(QStringLiteral("Google Drive is busy (403)."))},
        {"user rate", outcomeOf(DriveError::http(403, QStringLiteral("userRateLimitExceeded"))),
         SyncOutcome::retry(QStringLiteral("Google Drive is busy (403)."))},
        {"forbidden", outcomeOf(DriveError::http(403, QStringLiteral("nope"))),
         SyncOutcome::retry(QStringLiteral("Google Drive answered 403."))},
        {"too many", outcomeOf(DriveError::http(429, {})),
         SyncOutcome::retry(QStringLiteral("Google Drive is busy (429)."))},
        {"server", outcomeOf(DriveError::http(503, {})),
         SyncOutcome::retry(QStringLiteral("Google Drive is busy (503)."))},
        {"not found", outcomeOf(DriveError::http(404, {})),
         SyncOutcome::retry(QStringLiteral("Google Drive answered 404."))},
        {"not configured", outcomeOf(DriveError::notConfigured()),
         SyncOutcome::paused(
             SyncPause::stopped(QStringLiteral("Google Drive is not set up in this build.")))},
        {"not connected", outcomeOf(DriveError::notConnected()),
         SyncOutcome::paused(SyncPause::stopped(disconnected))},
        {"signed out", outcomeOf(DriveError::signedOut()),
         SyncOutcome::paused(SyncPause::stopped(disconnected))},
        {"other", outcomeOf(std::runtime_error("odd")), SyncOutcome::retry(QStringLiteral("odd"))},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.outcome, c.expected) << c.name << ": " << c.outcome.message.toStdString();
    }
    // Only the kind is checked, which leaves the wording of the message free to change.
    EXPECT_EQ(outcomeOf(DriveError::badCallback(QStringLiteral("no sign-in"))).kind,
              SyncOutcome::Kind::retry);
}

// A request that times out means the network is not usable: the job stays and waits for it.
TEST(DriveOutcomes, ATimedOutRequestWaitsForTheNetwork) {
    LoopbackHTTPServer server;
    // The server holds its answer back, so the 200 ms limit set below is what ends the request.
    server.hold();
    URLSessionTransport transport({});
    HTTPRequest request;
    request.url = server.url();
    request.timeout = std::chrono::milliseconds(200);
    std::optional<SyncOutcome> outcome;
    // The lambda captures by reference and is itself a coroutine, so it is kept in a variable that
    // outlives the run. A temporary one would be gone while the request is still waiting.
    const auto attempt = [&]() -> QCoro::Task<> {
        try {
            co_await transport.data(request);
        } catch (...) {
            // The current exception exists only inside the handler, so it is turned into an
            // outcome here. Had the request succeeded, outcome would stay empty and the ASSERT
            // below would fail.
            outcome = DriveOutcomes::outcome(std::current_exception());
        }
    };
    ASSERT_TRUE(finishes(attempt()));
    server.release();
    ASSERT_TRUE(outcome);
    EXPECT_EQ(*outcome, SyncOutcome::offline(QStringLiteral("No internet connection.")));

    QTemporaryDir dir;
    FakeClock clock;
    auto backend = std::make_shared<ScriptedBackend>();
    // The backend answers the job with the very outcome the real timeout produced, which joins the
    // two halves of the test.
    backend->script = {*outcome};
    SyncQueue queue(dir.filePath(QStringLiteral("drive-queue.json")), backend,
                    std::make_shared<FakeReachability>(), clock.wallClock(), false);
    queue.enqueue(SyncJob::make(SyncJob::Kind::uploadSession, QStringLiteral("party"), QStringLiteral("s1"),
                                std::nullopt, clock.wallTime()));
    ASSERT_TRUE(finishes(queue.drain()));
    // The job must still be in the queue after the failed attempt. This is an ASSERT because the
    // check on jobs()[0] below would read past the end of an empty list.
    ASSERT_EQ(queue.jobs().size(), 1);
    EXPECT_EQ(queue.status(), SyncQueueStatus::waitingForNetwork());
    EXPECT_EQ(queue.jobs()[0].lastError, QStringLiteral("No internet connection."));
}
