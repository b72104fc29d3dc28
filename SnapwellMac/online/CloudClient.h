#pragma once

#include "online/CloudAPI.h"
#include "online/HTTPTransport.h"
#include "online/OnlineParts.h"
#include "online/OnlineSecrets.h"

#include <QCoroTask>
#include <QDateTime>
#include <QFuture>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QPromise>
#include <QString>
#include <QUrl>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

namespace Snapwell {

// The online gallery service's address and the identifiers and codes it is given.
class CloudConfig {
public:
    CloudConfig() = delete;

    // The service's base address when `text` is an absolute https address (the booth key and tokens never
    // travel in clear); empty otherwise: the online gallery is then not set up.
    static QUrl apiAddress(const QString& text);

    // The identifier in the form the service accepts (lower case, 1 to 64 of a-z, 0-9, "_" and "-",
    // a letter or digit first), or nothing.
    static std::optional<QString> cloudID(const QString& id);
    // A new public code: 16 bytes of the system's secure random source as unpadded Base64url (22
    // characters). Throws std::runtime_error when that source fails: a guessable code would expose
    // guests' photos.
    static QString makeCode();
};

// Setting-up problems that no request can fix: the service has no address here, or the booth key is
// missing. Carries the sentence for the operator.
class CloudSetupError : public std::runtime_error {
public:
    explicit CloudSetupError(const QString& sentence) : std::runtime_error(sentence.toStdString()) {}
};

// The request layer of the online gallery service: JSON over HTTPS under one base address, with a
// bearer token that is renewed once when the service rejects it. Only one token fetch runs at a time;
// every request that needs a token meanwhile shares it. GUI thread only; the client must outlive the
// requests it sends.
class CloudClient : public CloudGallery {
    Q_OBJECT

public:
    using StoredToken = CloudStoredToken;
    using BoothKeyReader = std::function<std::optional<QString>()>;
    using Clock = std::function<QDateTime()>;

    // The secret that proves the booth to the service's token endpoint; the operator enters it.
    static inline const QString boothKeyAccount = QStringLiteral("lumabo.cloud.boothKey");
    // A stored token is used while it has more than this left.
    static constexpr qint64 renewalMarginSeconds = 3600;

    // Secrets go to `secrets` (the booth's own store when none); the booth key is read with `boothKey`
    // (from there when none).
    CloudClient(QUrl baseURL, std::shared_ptr<HTTPTransport> transport,
                std::shared_ptr<Platform::SecretBackend> secrets = {}, BoothKeyReader boothKey = {},
                Clock clock = {}, QObject* parent = nullptr);
    ~CloudClient() override;

    // The account as last fetched; kept after a failed refresh.
    const std::optional<CloudAccount>& account() const { return m_account; }
    // The sentence of the last failed token fetch or account refresh.
    const std::optional<QString>& lastError() const { return m_lastError; }
    const QUrl& baseURL() const { return m_baseURL; }
    bool isSetUp() const { return !m_baseURL.isEmpty(); }
    const std::shared_ptr<HTTPTransport>& transport() const { return m_transport; }
    std::optional<QList<CloudEventListing>> accountEvents() const override;

    // One authorised request: the answer's body when its status is in `expect`; otherwise a
    // CloudAPIError. A 401 answer gets one fresh token and one more try (the file is sent again whole).
    // Transport and token errors pass through unchanged. `headers` replace fields of the same name.
    QCoro::Task<QByteArray> send(QByteArray method, QString path, std::optional<QJsonObject> json = {},
                                 HTTPHeaders headers = {}, std::optional<QString> file = {},
                                 QList<int> expect = {200, 201});
    // The stored token while it has more than an hour left at `now`; else a fresh one.
    QCoro::Task<QString> validToken(QDateTime now);
    // A fresh token from the service; joins the fetch under way when there is one.
    QCoro::Task<QString> authenticate();
    // Fetches "/v1/account"; nothing on failure, with the reason in lastError(). Fetches may overlap:
    // an answer that comes after the answer of a later fetch changes nothing (it would show older
    // figures as the newest) and gives the account as the later fetch left it.
    QCoro::Task<std::optional<CloudAccount>> refreshAccount();
    // Drops the event from the account as last fetched (its online photos are being deleted).
    void forgetEvent(const QString& cloudID) override;

    // Read from the secret store at every call; a secret that is no token reads as none.
    std::optional<StoredToken> storedToken() const;
    // None deletes the secret.
    void setStoredToken(const std::optional<StoredToken>& token);

    // The sentence for the operator about any error of a request.
    static QString describe(const std::exception& error);
    // The error for an unexpected answer: the service's {"error", "message"} when it sent them.
    static CloudAPIError apiError(const QByteArray& body, int status);

private:
    struct TokenResult {
        QString token;
        std::exception_ptr error;
    };

    QUrl address(const QString& path) const;
    QDateTime now() const;
    static QCoro::Task<> fetch(QPointer<CloudClient> client, std::shared_ptr<QPromise<TokenResult>> done);
    QCoro::Task<QString> obtainToken();
    // The end of a token fetch: the next request may start another; a failure is told once.
    void settle(const TokenResult& result);
    void setLastError(const std::optional<QString>& sentence);

    QUrl m_baseURL;
    std::shared_ptr<HTTPTransport> m_transport;
    OnlineSecrets m_secrets;
    BoothKeyReader m_boothKey;
    Clock m_clock;
    std::optional<CloudAccount> m_account;
    std::optional<QString> m_lastError;
    std::optional<QFuture<TokenResult>> m_authTask;
    // Account fetches in the order they started, and the last one whose answer was taken.
    quint64 m_accountFetches = 0;
    quint64 m_accountTaken = 0;
};

} // namespace Snapwell
