#pragma once

#include "online/GoogleDriveConfig.h"
#include "online/HTTPTransport.h"
#include "online/OnlineParts.h"
#include "online/OnlineSecrets.h"

#include <QCoroTask>
#include <QDateTime>
#include <QJsonObject>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace Platform {
class UserDefaults;
}

namespace Snapwell {

class LoopbackRedirect;

// Google's addresses that sign-in and the Drive uploader talk to. Tests point them at services of their
// own; the booth uses google().
struct GoogleEndpoints {
    QUrl authorization; // the browser's sign-in page
    QUrl token;
    QUrl revoke;
    QUrl driveAPI;    // scheme and host of the Drive API
    QUrl driveUpload; // scheme and host of Drive's upload API, the only place an upload session may live
    QUrl driveWeb;    // scheme and host of Drive's web pages

    static GoogleEndpoints google();
};

// The booth's Google sign-in: OAuth 2.0 for installed programs with a proof key (PKCE, S256). The
// operator signs in once in the system browser, which comes back to a listener of the booth on
// 127.0.0.1; the refresh token is kept in the secret store only, access tokens in memory. GUI thread
// only; the object must outlive the requests it sends.
class GoogleAuth : public DriveConnection {
    Q_OBJECT

public:
    struct AccessToken {
        QString token;
        QDateTime expires;
    };
    struct Pending {
        QString verifier;
        QString state;
        QString redirectURI;
    };
    // Opens an address in the system browser; false when it could not.
    using BrowserOpener = std::function<bool(const QUrl&)>;

    static inline const QString emailKey = QStringLiteral("google.drive.email");
    // Google's scope for the files a program makes itself.
    static inline const QString driveFileScope = QStringLiteral("https://www.googleapis.com/auth/drive.file");
    // Without "expires_in" an access token is kept this long.
    static constexpr qint64 defaultLifetimeSeconds = 3480;
    // A sign-in left open in the browser is given up after this long.
    static constexpr std::chrono::minutes signInTimeout{10};

    // The system browser through QDesktopServices.
    static BrowserOpener systemBrowser();

    // The refresh token goes to `secrets` (the booth's own store when none).
    GoogleAuth(GoogleDriveConfig config, std::shared_ptr<HTTPTransport> transport,
               std::shared_ptr<Platform::UserDefaults> defaults,
               std::shared_ptr<Platform::SecretBackend> secrets = {},
               GoogleEndpoints endpoints = GoogleEndpoints::google(), QObject* parent = nullptr);
    ~GoogleAuth() override;

    bool isConnected() const override { return m_isConnected; }
    const std::optional<QString>& accountEmail() const { return m_accountEmail; }
    const std::optional<QString>& lastError() const { return m_lastError; }
    void setLastError(const std::optional<QString>& sentence);
    GoogleDriveConfig config() const override { return m_config; }
    const std::shared_ptr<HTTPTransport>& transport() const { return m_transport; }
    const GoogleEndpoints& endpoints() const { return m_endpoints; }
    const std::optional<AccessToken>& accessToken() const { return m_accessToken; }
    // Drive refused the token: the next request gets a fresh one.
    void clearAccessToken() { m_accessToken.reset(); }
    const std::optional<Pending>& pending() const { return m_pending; }
    void clearPending() { m_pending.reset(); }

    // The address of Google's sign-in page for a new sign-in that returns to `redirectURI`; replaces any
    // sign-in under way. Throws DriveError::notConfigured, or std::runtime_error when the system's
    // secure random source fails.
    QUrl beginSignIn(const QString& redirectURI);
    // Ends the sign-in with the address the browser came back to: trades the code for a refresh token.
    QCoro::Task<> finishSignIn(QUrl callback);
    // A valid access token, refreshed when needed. A refresh that Google refuses signs the booth out.
    QCoro::Task<QString> validAccessToken(QDateTime now);
    // Revokes the grant (best effort) and forgets the account here in every case.
    QCoro::Task<> disconnect();
    // POSTs form fields (with the client's own) to the token endpoint; the answer's JSON object.
    QCoro::Task<QJsonObject> tokenRequest(QMap<QString, QString> fields);
    // The account's e-mail address; nothing on any failure.
    QCoro::Task<std::optional<QString>> fetchEmail();

    // The whole sign-in: a listener on 127.0.0.1, the sign-in page in the browser, the code traded for
    // tokens. True when connected; otherwise lastError() says why (nothing for a cancelled sign-in).
    QCoro::Task<bool> connectAccount(BrowserOpener openBrowser = systemBrowser(),
                                     std::chrono::milliseconds timeout = signInTimeout);
    // Ends a sign-in that waits for the browser.
    void cancelSignIn();
    // Whether connectAccount() is under way (the browser is open or the code is being traded).
    bool isSigningIn() const { return m_signingIn; }
    // What the operator reads after "Couldn't connect: ": the error's own sentence, with Google's own
    // reason when Google refused (its "error" and "error_description", shortened).
    static QString signInFailure(const std::exception& error);

private:
    void setConnected(bool connected);
    QDateTime expiry(const QJsonObject& answer, const QDateTime& from) const;
    std::optional<QString> storedRefreshToken() const;

    GoogleDriveConfig m_config;
    std::shared_ptr<HTTPTransport> m_transport;
    std::shared_ptr<Platform::UserDefaults> m_defaults;
    OnlineSecrets m_secrets;
    GoogleEndpoints m_endpoints;
    bool m_isConnected = false;
    std::optional<QString> m_accountEmail;
    std::optional<QString> m_lastError;
    std::optional<AccessToken> m_accessToken;
    std::optional<Pending> m_pending;
    QPointer<LoopbackRedirect> m_redirect;
    bool m_signingIn = false;
};

} // namespace Snapwell
