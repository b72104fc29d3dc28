/*
 * Runs the Google sign-in over real local sockets, with FakeGoogle as the server and the test in
 * the place of the browser. GoogleAuth hands out a sign-in page, the test requests the address
 * FakeGoogle derives from it, the booth's listener takes that request, and the code in it is
 * traded for tokens. GoogleAuth objects within one test share the secret store and the settings,
 * so a second object behaves like a restart of the booth. The listener runs on the test's own
 * thread, so waiting for its answer has to keep the event loop turning. The remaining tests check
 * the form encoding, the listener alone and the sentences shown for failures.
 */
#include "Attempt.h"
#include "FakeGoogle.h"

#include "Platform/UserDefaults.h"
#include "online/GoogleAuth.h"
#include "online/LoopbackRedirect.h"
#include "online/SecureRandom.h"
#include "storage/SecretStore.h"

#include <gtest/gtest.h>

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QUrlQuery>

using namespace Qt::StringLiterals;

using namespace Snapwell;

namespace {

// What a browser page got back from the booth's listener.
struct PageAnswer {
    // Stays 0 when no connection was made, so a check for a real HTTP status fails instead of
    // passing by accident.
    int status = 0;
    QByteArray body;
};

// Sends one raw request to the listener and reads its answer; used as the browser would.
PageAnswer rawRequest(quint16 port, const QByteArray& bytes) {
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    // Connecting can block here although the listener lives on this thread, because the system
    // completes the handshake for a listening port by itself. The answer is different: it needs
    // the event loop.
    if (!socket.waitForConnected(60000)) {
        return {};
    }
    socket.write(bytes);
    QByteArray answer;
    // The end of the answer is recognised by the listener closing the connection; no
    // Content-Length is read. A listener that kept the connection open would make this wait run
    // out.
    eventually([&] {
        answer += socket.readAll();
        return socket.state() == QAbstractSocket::UnconnectedState;
    });
    answer += socket.readAll();
    PageAnswer page;
    // In "HTTP/1.1 200 OK" the version and the space take nine characters, so the three from index
    // 9 are "200". An empty answer gives 0.
    page.status = answer.mid(9, 3).toInt();
    page.body = answer.mid(answer.indexOf("\r\n\r\n") + 4);
    return page;
}

PageAnswer browse(const QUrl& url) {
    return rawRequest(static_cast<quint16>(url.port()),
                      "GET " + url.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority) +
                          " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
}

class GoogleAuthTest : public ::testing::Test {
protected:
    // Each test has its own folder, so no refresh token or address is left over from another one.
    // The backend must be in place before the first GoogleAuth is made, because a stored token
    // decides whether that object starts connected.
    void SetUp() override {
        ASSERT_TRUE(folder.isValid());
        SecretStore::setBackend(
            std::make_shared<Platform::FileSecretBackend>(folder.filePath(QStringLiteral("secrets"))));
        ASSERT_TRUE(google.http.isListening());
    }
    // The backend belongs to the class and not to the fixture. Left in place, it would point into
    // a temporary folder that is removed along with this test.
    void TearDown() override { SecretStore::setBackend(nullptr); }

    // Each call gives a separate GoogleAuth over the same transport and settings. What one object
    // stores, the next one finds, while an access token held in memory is not passed on.
    std::unique_ptr<GoogleAuth> makeAuth(const QString& clientID = FakeGoogle::clientID) {
        return std::make_unique<GoogleAuth>(GoogleDriveConfig{clientID, {}}, transport, defaults, nullptr,
                                            google.endpoints());
    }

    // A whole sign-in, with the test playing the browser.
    bool signIn(GoogleAuth& auth) {
        // The callback has to return before the page is fetched: connectAccount waits for the
        // redirect only after the browser is reported open. The zero timer puts the fetch into the
        // event loop that attempt turns. A sign-in that ended with an error instead of a value
        // counts as false.
        const auto connected = attempt(auth.connectAccount([this](const QUrl& page) {
            opened.append(page);
            // The browser opens the page and comes back later, from the event loop.
            QTimer::singleShot(0, [this, page] { browserAnswers.append(browse(google.signInPage(page))); });
            return true;
        }));
        return connected.value.value_or(false);
    }

    // Must stay above defaults, whose initializer takes a path from it; members are built in the
    // order of their declaration. It is also destroyed last, after the objects that use its files.
    QTemporaryDir folder;
    FakeGoogle google;
    std::shared_ptr<URLSessionTransport> transport =
        std::make_shared<URLSessionTransport>(URLSessionTransport::Limits{});
    std::shared_ptr<Platform::UserDefaults> defaults =
        Platform::UserDefaults::at(folder.filePath(QStringLiteral("config")), QStringLiteral("Lumabo"));
    QList<QUrl> opened;
    QList<PageAnswer> browserAnswers;
};

TEST(GoogleSignInHelpers, ChallengeAndForm) {
    // The example of RFC 7636, appendix B.
    EXPECT_EQ(GoogleSignIn::challenge(QStringLiteral("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk")),
              QStringLiteral("E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"));
    // The fields are given as b, a and come out as a, b: the form is sorted by name, which lets
    // other tests compare whole bodies. A space becomes %20, not a plus sign.
    EXPECT_EQ(GoogleSignIn::form({{QStringLiteral("b"), QStringLiteral("x y")},
                                  {QStringLiteral("a"), QStringLiteral("1/2")}}),
              QByteArrayLiteral("a=1%2F2&b=x%20y"));
}

TEST_F(GoogleAuthTest, SignsInThroughTheBrowserAndKeepsOnlyTheRefreshToken) {
    auto auth = makeAuth();
    EXPECT_FALSE(auth->isConnected());
    int connectedChanges = 0;
    QObject::connect(auth.get(), &GoogleAuth::connectedChanged, [&connectedChanges] { ++connectedChanges; });
    ASSERT_TRUE(signIn(*auth)) << auth->lastError().value_or(QString()).toStdString();
    EXPECT_TRUE(auth->isConnected());
    // One signal for the whole sign-in: storing the token and then learning the address must not
    // announce the connection twice.
    EXPECT_EQ(connectedChanges, 1);
    EXPECT_FALSE(auth->lastError());
    EXPECT_FALSE(auth->pending());

    // The sign-in page was asked for with the proof key and the state, in this order.
    ASSERT_EQ(opened.size(), 1);
    // Read as a list because the order of the parameters is checked too; queryItemValue below
    // would find them in whatever order they came.
    const QList<std::pair<QString, QString>> items = QUrlQuery(opened[0]).queryItems(QUrl::FullyDecoded);
    QStringList names;
    for (const auto& [name, value] : items) {
        names.append(name);
    }
    EXPECT_EQ(names, (QStringList{QStringLiteral("client_id"), QStringLiteral("redirect_uri"),
                                  QStringLiteral("response_type"), QStringLiteral("scope"),
                                  QStringLiteral("code_challenge"), QStringLiteral("code_challenge_method"),
                                  QStringLiteral("state")}));
    const QUrlQuery query(opened[0]);
    EXPECT_EQ(query.queryItemValue(QStringLiteral("code_challenge_method")), QStringLiteral("S256"));
    // A SHA-256 digest has 32 bytes, or 256 bits. At six bits per base64url character that is 43
    // characters without padding.
    EXPECT_EQ(query.queryItemValue(QStringLiteral("code_challenge")).size(), 43);
    // 22 characters without padding are what 16 random bytes need: 128 bits divided by six,
    // rounded up.
    EXPECT_EQ(query.queryItemValue(QStringLiteral("state")).size(), 22);
    // The port is left out of the checks because the listener's port is not fixed.
    const QUrl redirect(query.queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded));
    EXPECT_EQ(redirect.scheme(), QStringLiteral("http"));
    EXPECT_EQ(redirect.host(), QStringLiteral("127.0.0.1"));

    // The code was traded with the verifier and the same redirect; the browser saw a closing page.
    const auto exchanges = google.requests("POST", QStringLiteral("/token"));
    ASSERT_EQ(exchanges.size(), 1);
    const QByteArray body = exchanges[0].body;
    // The prefix can be compared as a whole because the form sorts its fields: client_id, code,
    // code_verifier, then grant_type and redirect_uri. The verifier differs in each sign-in, so
    // the comparison stops before its value.
    EXPECT_TRUE(body.startsWith(QByteArray("client_id=" + QUrl::toPercentEncoding(FakeGoogle::clientID) +
                                           "&code=code-1&code_verifier=")))
        << body.constData();
    EXPECT_TRUE(body.contains("&grant_type=authorization_code&redirect_uri=http%3A%2F%2F127.0.0.1%3A"));
    EXPECT_EQ(exchanges[0].header("Content-Type"), QByteArrayLiteral("application/x-www-form-urlencoded"));
    ASSERT_EQ(browserAnswers.size(), 1);
    EXPECT_EQ(browserAnswers[0].status, 200);

    // Refresh token in the secret store, access token in memory only, the address in the settings.
    EXPECT_EQ(SecretStore::get(SecretStore::driveRefreshTokenAccount), QStringLiteral("rt-1"));
    EXPECT_EQ(auth->accountEmail(), QStringLiteral("operator@example.com"));
    EXPECT_EQ(defaults->string(GoogleAuth::emailKey), QStringLiteral("operator@example.com"));
    ASSERT_TRUE(auth->accessToken());
    EXPECT_EQ(auth->accessToken()->token, QStringLiteral("at-1"));

    // A new start is connected from the stored refresh token.
    auto again = makeAuth();
    EXPECT_TRUE(again->isConnected());
    EXPECT_EQ(again->accountEmail(), QStringLiteral("operator@example.com"));
    // The access token was not written to disk, so a restarted booth has to refresh before its
    // first call.
    EXPECT_FALSE(again->accessToken());
    // Unless the installation has no usable client.
    EXPECT_FALSE(makeAuth(QStringLiteral("x.apps.googleusercontent.com"))->isConnected());
}

TEST_F(GoogleAuthTest, CallbacksThatDoNotBelongToTheSignInFail) {
    auto auth = makeAuth();
    // Called without beginSignIn, so there is no state to compare with, and the answer is turned
    // down even though it carries both a code and a state.
    const auto noSignIn =
        attempt(auth->finishSignIn(QUrl(QStringLiteral("http://127.0.0.1:1/?code=a&state=b"))));
    EXPECT_EQ(noSignIn.errorAs<DriveError>(),
              DriveError::badCallback(QStringLiteral("No sign-in in progress")));

    // Nothing listens at this address. The callbacks are handed to finishSignIn directly, so the
    // redirect only has to be the same text throughout.
    const QString redirect = QStringLiteral("http://127.0.0.1:9/");
    const QString mismatch = QStringLiteral("The answer from Google didn't match this sign-in");
    struct Case {
        const char* why;
        std::function<QUrl(const QUrl& page)> callback;
        DriveError expected;
    };
    // Each callback starts from the genuine answer to the page and spoils one thing, so a failure
    // can be traced to that one thing. An answer with "access_denied" keeps Google's word as its
    // reason; the three others share one sentence.
    const Case cases[] = {
        {"refused",
         [&](const QUrl& page) { return google.signInPage(page, QStringLiteral("access_denied")); },
         DriveError::badCallback(QStringLiteral("access_denied"))},
        {"another state",
         [&](const QUrl& page) {
             QUrl url = google.signInPage(page);
             QUrlQuery query(url);
             query.removeAllQueryItems(QStringLiteral("state"));
             query.addQueryItem(QStringLiteral("state"), QStringLiteral("forged"));
             url.setQuery(query);
             return url;
         },
         DriveError::badCallback(mismatch)},
        {"no code",
         [&](const QUrl& page) {
             QUrl url = google.signInPage(page);
             QUrlQuery query(url);
             query.removeAllQueryItems(QStringLiteral("code"));
             url.setQuery(query);
             return url;
         },
         DriveError::badCallback(mismatch)},
        {"empty code",
         [&](const QUrl& page) {
             QUrl url = google.signInPage(page);
             QUrlQuery query(url);
             query.removeAllQueryItems(QStringLiteral("code"));
             query.addQueryItem(QStringLiteral("code"), QString());
             url.setQuery(query);
             return url;
         },
         DriveError::badCallback(mismatch)},
    };
    for (const Case& c : cases) {
        // A new sign-in is needed for each case, since a failed answer also ends the one it was
        // meant for. The check on pending below holds that rule.
        const QUrl page = auth->beginSignIn(redirect);
        const auto result = attempt(auth->finishSignIn(c.callback(page)));
        EXPECT_EQ(result.errorAs<DriveError>(), c.expected) << c.why;
        EXPECT_FALSE(auth->pending()) << c.why;
    }

    // A second sign-in replaces the first: the first one's answer no longer matches.
    const QUrl first = auth->beginSignIn(redirect);
    const QUrl second = auth->beginSignIn(redirect);
    EXPECT_NE(QUrlQuery(first).queryItemValue(QStringLiteral("state")),
              QUrlQuery(second).queryItemValue(QStringLiteral("state")));
    // The first page's answer is genuine in itself and fails only because its state was replaced
    // by the second one's.
    const QUrl firstAnswer = google.signInPage(first);
    EXPECT_EQ(attempt(auth->finishSignIn(firstAnswer)).errorAs<DriveError>(),
              DriveError::badCallback(mismatch));
    // And any answer is taken only once.
    const QUrl third = google.signInPage(auth->beginSignIn(redirect));
    // Answering clears the pending sign-in, so the same URL a second time is met with "No sign-in
    // in progress" and not with the mismatch sentence.
    EXPECT_TRUE(attempt(auth->finishSignIn(third)).value);
    EXPECT_EQ(attempt(auth->finishSignIn(third)).errorAs<DriveError>(),
              DriveError::badCallback(QStringLiteral("No sign-in in progress")));

    // An exchange without a refresh token stores nothing.
    SecretStore::set(std::nullopt, SecretStore::driveRefreshTokenAccount);
    auto fresh = makeAuth();
    google.nextTokenAnswer = FakeHTTPService::Response{200, R"({"access_token":"a"})"};
    const QUrl fourth = google.signInPage(fresh->beginSignIn(redirect));
    EXPECT_EQ(attempt(fresh->finishSignIn(fourth)).errorAs<DriveError>(),
              DriveError::badCallback(QStringLiteral("Google didn't send a refresh token")));
    EXPECT_FALSE(SecretStore::get(SecretStore::driveRefreshTokenAccount));
    EXPECT_FALSE(fresh->isConnected());

    // Without a usable client there is no sign-in at all.
    EXPECT_THROW(makeAuth(QStringLiteral("abc"))->beginSignIn(redirect), DriveError);
}

TEST_F(GoogleAuthTest, AccessTokensAreRefreshedAndARefusedGrantSignsOut) {
    auto auth = makeAuth();
    // One fixed time is passed to every call, so expiry can be checked to the second and passing
    // an hour takes no waiting.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    EXPECT_EQ(attempt(auth->validAccessToken(now)).errorAs<DriveError>(), DriveError::notConnected());
    // This object has neither a usable client nor a refresh token. The missing client is reported
    // first, because connecting an account could not help there.
    EXPECT_EQ(attempt(makeAuth(QStringLiteral("abc"))->validAccessToken(now)).errorAs<DriveError>(),
              DriveError::notConfigured());

    ASSERT_TRUE(signIn(*auth));
    // The sign-in left at-1 in memory. Clearing it forces a refresh, and getting at-2 shows that a
    // request was really made.
    auth->clearAccessToken();
    EXPECT_EQ(attempt(auth->validAccessToken(now)).value, QStringLiteral("at-2"));
    // The lifetime is cut short on purpose, so a token isn't used right up to the moment Google
    // stops taking it: 3599 seconds less 120 are 3479.
    EXPECT_EQ(auth->accessToken()->expires, now.addSecs(3479));
    // Kept while it lasts.
    EXPECT_EQ(attempt(auth->validAccessToken(now.addSecs(3478))).value, QStringLiteral("at-2"));
    google.nextTokenAnswer = FakeHTTPService::Response{200, R"({"access_token":"at-x"})"};
    // The expiry moment itself no longer counts as valid: at 3478 seconds at-2 is kept, at 3479 it
    // is replaced.
    EXPECT_EQ(attempt(auth->validAccessToken(now.addSecs(3479))).value, QStringLiteral("at-x"));
    // This answer has no expires_in, so the usual 3600 seconds less 120 are counted from the time
    // of the call: 3479 + 3480.
    EXPECT_EQ(auth->accessToken()->expires, now.addSecs(3479 + 3480));
    const auto refreshes = google.requests("POST", QStringLiteral("/token"));
    EXPECT_EQ(refreshes.last().body, "client_id=" + QUrl::toPercentEncoding(FakeGoogle::clientID) +
                                         "&grant_type=refresh_token&refresh_token=rt-1");

    // A lifetime that is no number of seconds Google could mean gets the usual one; a short one is not
    // made negative.
    struct Lifetime {
        const char* expiresIn;
        qint64 seconds;
    };
    // With 120 seconds taken off, 3599.9 is cut to 3599 and gives 3479, while 60 would give -60
    // and is held at 0. The others fall back to 3480: a negative number, text, null, one second
    // more than a day, and 1e300 and 9.3e18, which a 64-bit integer can't hold.
    const Lifetime lifetimes[] = {
        {"1e300", 3480}, {"-5", 3480},    {"9.3e18", 3480}, {"\"3599\"", 3480},
        {"null", 3480},  {"86401", 3480}, {"60", 0},        {"3599.9", 3479},
    };
    for (const Lifetime& l : lifetimes) {
        auth->clearAccessToken();
        google.nextTokenAnswer = FakeHTTPService::Response{
            200, QByteArray(R"({"access_token":"at-l","expires_in":)") + l.expiresIn + '}'};
        // The new token is returned even when its lifetime comes out as 0, as with "60"; it is
        // then due for a refresh at the next call.
        EXPECT_EQ(attempt(auth->validAccessToken(now)).value, QStringLiteral("at-l")) << l.expiresIn;
        ASSERT_TRUE(auth->accessToken()) << l.expiresIn;
        EXPECT_EQ(auth->accessToken()->expires, now.addSecs(l.seconds)) << l.expiresIn;
    }

    struct Case {
        const char* why;
        FakeHTTPService::Response answer;
        bool signsOut;
    };
    // The case that signs out has to come last, since the ones before it need the refresh token
    // still in place. A 400 alone is not enough to lose the account: only invalid_grant says that
    // the token itself is no longer good.
    const Case cases[] = {
        {"400 without invalid_grant", {400, R"({"error":"invalid_request"})"}, false},
        {"500", {500, "oops"}, false},
        {"no access token", {200, R"({"expires_in":5})"}, false},
        {"400 invalid_grant", {400, R"({"error":"invalid_grant"})"}, true},
    };
    for (const Case& c : cases) {
        auth->clearAccessToken();
        google.nextTokenAnswer = c.answer;
        const auto result = attempt(auth->validAccessToken(now));
        const auto error = result.errorAs<DriveError>();
        ASSERT_TRUE(error) << c.why;
        if (c.signsOut) {
            EXPECT_EQ(*error, DriveError::signedOut()) << c.why;
        } else {
            EXPECT_EQ(error->kind(), DriveError::Kind::http) << c.why;
            // Holds for the 200 without an access token too: it is reported as an HTTP error with
            // status 200.
            EXPECT_EQ(error->status(), c.answer.status) << c.why;
        }
        EXPECT_EQ(auth->isConnected(), !c.signsOut) << c.why;
    }
    EXPECT_FALSE(SecretStore::get(SecretStore::driveRefreshTokenAccount));
    EXPECT_EQ(auth->lastError(),
              QStringLiteral(
                  "Google Drive was disconnected (the sign-in was revoked or expired). Connect it again."));
    // The address stays for the operator to see until they disconnect.
    EXPECT_EQ(auth->accountEmail(), QStringLiteral("operator@example.com"));
    // Signing out because of a refused grant and disconnecting by choice differ here: only the
    // second removes the address from memory and settings.
    attempt(auth->disconnect());
    EXPECT_FALSE(auth->accountEmail());
    EXPECT_FALSE(defaults->contains(GoogleAuth::emailKey));

    // A 401 signs out whatever it says.
    ASSERT_TRUE(signIn(*auth));
    auth->clearAccessToken();
    google.nextTokenAnswer = FakeHTTPService::Response{401, "{}"};
    EXPECT_EQ(attempt(auth->validAccessToken(now)).errorAs<DriveError>(), DriveError::signedOut());
    EXPECT_FALSE(auth->isConnected());
}

TEST_F(GoogleAuthTest, DisconnectRevokesWhenItCanAndSignsOutAnyway) {
    auto auth = makeAuth();
    // Without a refresh token there is nothing to revoke, so no request goes out and the call
    // still ends normally.
    attempt(auth->disconnect());
    EXPECT_TRUE(google.requests("POST", QStringLiteral("/revoke")).isEmpty());

    ASSERT_TRUE(signIn(*auth));
    attempt(auth->disconnect());
    const auto revokes = google.requests("POST", QStringLiteral("/revoke"));
    ASSERT_EQ(revokes.size(), 1);
    // The refresh token is the one sent for revoking, not the short-lived access token at-1.
    EXPECT_EQ(revokes[0].body, QByteArrayLiteral("token=rt-1"));
    EXPECT_FALSE(auth->isConnected());
    EXPECT_FALSE(auth->accessToken());
    EXPECT_FALSE(SecretStore::get(SecretStore::driveRefreshTokenAccount));

    // With Google out of reach the booth still forgets the account.
    ASSERT_TRUE(signIn(*auth));
    GoogleEndpoints unreachable = google.endpoints();
    {
        // Listening on port 0 has the system pick a free port. At the end of the block the server
        // is gone, so a request to that port is refused quickly instead of waiting for a timeout.
        QTcpServer closed;
        closed.listen(QHostAddress::LocalHost, 0);
        unreachable.revoke = QUrl(QStringLiteral("http://127.0.0.1:%1/revoke").arg(closed.serverPort()));
    }
    // Made after the sign-in above, so it picks up the stored token and starts connected. Only its
    // revoke address differs from the working one.
    GoogleAuth offline(GoogleDriveConfig{FakeGoogle::clientID, {}}, transport, defaults, nullptr,
                       unreachable);
    EXPECT_TRUE(offline.isConnected());
    EXPECT_TRUE(finishes(offline.disconnect()));
    EXPECT_FALSE(offline.isConnected());
    EXPECT_FALSE(SecretStore::get(SecretStore::driveRefreshTokenAccount));
}

TEST_F(GoogleAuthTest, ASignInWithoutTheAddressEndsConnectedWithoutIt) {
    // An address from an earlier account is put there first. If the new one can't be fetched, the
    // old one must go, or the booth would show the wrong account as connected.
    defaults->set(GoogleAuth::emailKey, QStringLiteral("old@example.com"));
    google.emailFails = true;
    auto auth = makeAuth();
    ASSERT_TRUE(signIn(*auth));
    EXPECT_TRUE(auth->isConnected());
    EXPECT_FALSE(auth->accountEmail());
    EXPECT_FALSE(defaults->contains(GoogleAuth::emailKey));
}

TEST_F(GoogleAuthTest, AFailedOrCancelledSignInSaysSoOnlyWhenItFailed) {
    auto auth = makeAuth();
    // The browser comes back refused.
    const auto refused = attempt(auth->connectAccount([this](const QUrl& page) {
        QTimer::singleShot(
            0, [this, page] { browse(google.signInPage(page, QStringLiteral("access_denied"))); });
        return true;
    }));
    // The failure comes back as the value false, not as an error thrown at the caller; the reason
    // is left in lastError.
    EXPECT_EQ(refused.value, false);
    EXPECT_EQ(auth->lastError(),
              QStringLiteral("Couldn't connect: ") +
                  QString::fromUtf8(DriveError::badCallback(QStringLiteral("access_denied")).what()));
    EXPECT_FALSE(auth->pending());

    // The operator gives up while the browser is open: no error to show.
    auth->setLastError(std::nullopt);
    const auto cancelled = attempt(auth->connectAccount([&auth](const QUrl&) {
        // Tying the timer to auth means it doesn't fire once that object is gone. Cancelling from
        // the event loop reaches connectAccount while it waits for the redirect.
        QTimer::singleShot(0, auth.get(), [&auth] { auth->cancelSignIn(); });
        return true;
    }));
    EXPECT_EQ(cancelled.value, false);
    EXPECT_FALSE(auth->lastError());
    EXPECT_FALSE(auth->pending());

    // No browser to open.
    const auto noBrowser = attempt(auth->connectAccount([](const QUrl&) { return false; }));
    EXPECT_EQ(noBrowser.value, false);
    EXPECT_EQ(auth->lastError(), QStringLiteral("Couldn't connect: Lumabo couldn't open the web browser"));
}

TEST_F(GoogleAuthTest, NoSignInWithoutTheSecureRandomSource) {
    auto auth = makeAuth();
    SecureRandom::setSourceForTesting([](unsigned char*, int) { return false; });
    bool browserOpened = false;
    const auto result = attempt(auth->connectAccount([&browserOpened](const QUrl&) {
        browserOpened = true;
        return true;
    }));
    // The source is shared by the whole process, so it is put back before the first check. An
    // ASSERT that ends the test early can't leave later tests without random values.
    SecureRandom::setSourceForTesting({});
    EXPECT_EQ(result.value, false);
    // The verifier and the state are made before the page is opened, so the sign-in stops before
    // the operator sees a browser.
    EXPECT_FALSE(browserOpened);
    EXPECT_FALSE(auth->pending());
    ASSERT_TRUE(auth->lastError());
    EXPECT_TRUE(auth->lastError()->contains(QStringLiteral("random")));
}

TEST(LoopbackRedirect, TakesOnlyTheSignInsOwnAnswer) {
    LoopbackRedirect redirect;
    ASSERT_TRUE(redirect.listen());
    redirect.expectState(QStringLiteral("s-123"));
    // The outer optional says whether the wait has ended, the inner one whether it ended with a
    // URL. An empty inner value means that nobody came back, which must not be confused with still
    // waiting.
    auto result = std::make_shared<std::optional<std::optional<QUrl>>>();
    // A QCoro task starts running when it is called, so the wait is under way before the first
    // request. The lambda takes its values as parameters because those are kept in the coroutine,
    // while captures would vanish with the temporary lambda.
    [](LoopbackRedirect& r, std::shared_ptr<std::optional<std::optional<QUrl>>> into) -> QCoro::Task<> {
        auto waiting = r.waitForRedirect(std::chrono::minutes(1));
        *into = co_await waiting;
    }(redirect, result);

    const quint16 port = redirect.port();
    struct Case {
        QByteArray request;
        int status;
    };
    // Requests that must not end the wait: a wrong or missing state, another path, the right query
    // sent by POST, and a header of over 20000 bytes. The browser asks for /favicon.ico by itself,
    // so a stray request can't be allowed to use up the sign-in.
    const Case ignored[] = {
        {"GET /?code=c&state=other HTTP/1.1\r\n\r\n", 400},
        {"GET /?code=c HTTP/1.1\r\n\r\n", 400},
        {"GET /favicon.ico HTTP/1.1\r\n\r\n", 404},
        {"POST /?code=c&state=s-123 HTTP/1.1\r\nContent-Length: 0\r\n\r\n", 400},
        {"GET /?state=s-123 HTTP/1.1\r\nX: " + QByteArray(20000, 'x') + "\r\n\r\n", 431},
    };
    for (const Case& c : ignored) {
        EXPECT_EQ(rawRequest(port, c.request).status, c.status) << c.request.left(40).constData();
    }
    EXPECT_FALSE(result->has_value());

    const PageAnswer taken =
        rawRequest(port, "GET /?code=4%2F0A&state=s-123&scope=x HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    EXPECT_EQ(taken.status, 200);
    // The browser can have its page before the waiting coroutine has been resumed, so the result
    // is waited for as well.
    ASSERT_TRUE(eventually([&] { return result->has_value(); }));
    // Two stars reach the inner optional, which is tested for a URL here; the third one below
    // reaches the URL itself.
    ASSERT_TRUE(**result);
    const QUrlQuery query(***result);
    EXPECT_EQ(query.queryItemValue(QStringLiteral("code"), QUrl::FullyDecoded), QStringLiteral("4/0A"));
    EXPECT_EQ((**result)->port(), port);
    // Listening ends with the answer: the port refuses a connection. (A listener still open would take
    // it, and could not answer while this thread waits.)
    QTcpSocket late;
    late.connectToHost(QHostAddress::LocalHost, port);
    EXPECT_FALSE(late.waitForConnected(60000));
    EXPECT_EQ(late.error(), QAbstractSocket::ConnectionRefusedError);

    // A wait with nobody coming back ends empty.
    LoopbackRedirect quiet;
    ASSERT_TRUE(quiet.listen());
    const auto none = finish(quiet.waitForRedirect(std::chrono::milliseconds(50)));
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
    // Running out of time and being cancelled both end empty; wasCancelled is what lets a caller
    // tell them apart.
    EXPECT_FALSE(quiet.wasCancelled());
}

} // namespace

namespace {

TEST(GoogleSignInSentences, KeepGooglesOwnReason) {
    struct Case {
        std::exception_ptr error;
        QString sentence;
    };
    // The exception is stored with its own type, DriveError or runtime_error. Keeping the cases as
    // std::exception values would cut them down to the base class and lose the status and body.
    const auto of = [](auto error) {
        return std::make_exception_ptr(error);
    };
    // The reason in brackets is added only when the body is JSON with a text in "error". An HTML
    // page, or an "error" that is an object, leaves just the status. Other exceptions give their
    // own message unchanged.
    const Case cases[] = {
        {of(DriveError::http(400, uR"({"error":"invalid_grant","error_description":"Bad Request"})"_s)),
         u"Google answered 400 (invalid_grant: Bad Request)."_s},
        {of(DriveError::http(401, uR"({"error":"invalid_client"})"_s)),
         u"Google answered 401 (invalid_client)."_s},
        {of(DriveError::http(502, u"<html>Bad gateway</html>"_s)), u"Google answered 502."_s},
        {of(DriveError::http(400, uR"({"error":{"code":400}})"_s)), u"Google answered 400."_s},
        {of(DriveError::badCallback(u"access_denied"_s)),
         u"The Google sign-in answer couldn't be used: access_denied"_s},
        {of(std::runtime_error("Lumabo couldn't open the web browser")),
         u"Lumabo couldn't open the web browser"_s},
    };
    for (const Case& c : cases) {
        try {
            std::rethrow_exception(c.error);
        } catch (const std::exception& error) {
            EXPECT_EQ(GoogleAuth::signInFailure(error), c.sentence);
        }
    }
    // A long reason is shortened, never dropped.
    const QString longReason = QString(500, u'x');
    const QString shortened = GoogleAuth::signInFailure(DriveError::http(
        400, u"{\"error\":\"invalid_request\",\"error_description\":\""_s + longReason + u"\"}"_s));
    EXPECT_TRUE(shortened.startsWith(u"Google answered 400 (invalid_request: xxx"_s));
    // The description alone has 500 characters, so staying below 250 shows that it was cut, while
    // the check above shows that its start was kept.
    EXPECT_LT(shortened.size(), 250);
}

TEST_F(GoogleAuthTest, ARefusedTokenExchangeSaysWhyGoogleRefused) {
    auto auth = makeAuth();
    google.nextTokenAnswer = FakeGoogle::Response::json(
        400, {{u"error"_s, u"invalid_grant"_s}, {u"error_description"_s, u"Malformed auth code."_s}});
    // The browser part succeeds here and the token request is what fails, so Google's reason has
    // to travel from that answer into lastError.
    EXPECT_FALSE(signIn(*auth));
    EXPECT_EQ(auth->lastError(),
              u"Couldn't connect: Google answered 400 (invalid_grant: Malformed auth code.)."_s);
    EXPECT_FALSE(auth->isSigningIn());
}

TEST_F(GoogleAuthTest, ASignInBegunAgainKeepsTheNewOneWhole) {
    auto auth = makeAuth();
    // The first sign-in's page is left open in the browser; the operator starts again.
    auto first = auth->connectAccount([](const QUrl&) { return true; });
    ASSERT_TRUE(auth->isSigningIn());
    ASSERT_TRUE(signIn(*auth)) << auth->lastError().value_or(QString()).toStdString();
    // The first sign-in is collected after the second has succeeded. It has to end as false
    // without clearing the new connection, leaving an error behind or keeping isSigningIn set.
    const auto ended = attempt(std::move(first));
    EXPECT_EQ(ended.value, false);
    EXPECT_TRUE(auth->isConnected());
    EXPECT_FALSE(auth->lastError());
    EXPECT_FALSE(auth->isSigningIn());
}

} // namespace
