/*
 * Sends authorised JSON requests to the online gallery service and keeps the account it last
 * fetched. Each request takes a bearer token from validToken(), which answers from the secret
 * store or goes through authenticate(), fetch() and obtainToken() to trade the booth key for a new
 * one. While such a trade runs, m_authTask holds its future and later callers wait on it; settle()
 * clears it before the waiters are woken. refreshAccount() numbers its fetches so that an
 * overtaken answer can't replace a newer account. Coroutines that use members after a co_await
 * test a QPointer first, since the client may be gone by then.
 */
#include "online/CloudClient.h"

#include "Omberly/BoothJSON.h"
#include "online/OnlineLog.h"
#include "online/SecureRandom.h"
#include "storage/SecretStore.h"

#include <QCoroFuture>
#include <QJsonDocument>
#include <QPointer>
#include <QPromise>
#include <QRegularExpression>

namespace Snapwell {

namespace {

// Where the booth trades its booth key for a bearer token.
const QString kTokenPath = QStringLiteral("/v1/token");
const QString kAccountPath = QStringLiteral("/v1/account");

QByteArray compactJSON(const QJsonObject& object) {
    // QJsonObject keeps its keys sorted.
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

} // namespace

// ---------------------------------------------------------------------------------------------------
// CloudConfig

QUrl CloudConfig::apiAddress(const QString& text) {
    // StrictMode makes malformed text invalid, where QUrl's default mode would try to repair it.
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    // The scheme test also accepts "HTTPS", because QUrl lowers the scheme. address() replaces
    // nothing but the path of its base, so a query or fragment let through here would end up in
    // the request addresses built on it.
    if (!url.isValid() || url.scheme() != QStringLiteral("https") || url.host().isEmpty() || url.hasQuery() ||
        url.hasFragment() || !url.userInfo().isEmpty()) {
        return {};
    }
    return url;
}

std::optional<QString> CloudConfig::cloudID(const QString& id) {
    // One first character and up to 63 more make the limit of 64. "Party-7" gives "party-7", while
    // "_party" and an empty id give nothing. Ids that differ only in case give the same result.
    static const QRegularExpression pattern(QStringLiteral("^[a-z0-9][a-z0-9_-]{0,63}$"));
    const QString lower = id.toLower();
    if (!pattern.match(lower).hasMatch()) {
        return std::nullopt;
    }
    return lower;
}

QString CloudConfig::makeCode() {
    const std::optional<QString> code = SecureRandom::makeCode();
    // During an upload the exception is thrown before a record with the new code is saved, and
    // CloudUploader::outcome() turns it into a retry.
    if (!code) {
        throw std::runtime_error("The system's secure random source failed; no code was made.");
    }
    return *code;
}

// ---------------------------------------------------------------------------------------------------
// CloudClient

CloudClient::CloudClient(QUrl baseURL, std::shared_ptr<HTTPTransport> transport,
                         std::shared_ptr<Platform::SecretBackend> secrets, BoothKeyReader boothKey,
                         Clock clock, QObject* parent)
    : CloudGallery(parent), m_baseURL(std::move(baseURL)), m_transport(std::move(transport)),
      m_secrets(std::move(secrets)), m_boothKey(std::move(boothKey)), m_clock(std::move(clock)) {
    // The default reader copies m_secrets, since the parameter `secrets` has already been moved
    // from. It runs at each token fetch, not here.
    if (!m_boothKey) {
        m_boothKey = [secrets = m_secrets] {
            return secrets.get(boothKeyAccount);
        };
    }
}

CloudClient::~CloudClient() = default;

// Nothing means that no list is known: no fetch has succeeded yet, or the answer carried no
// events. An empty list means that the account has none.
std::optional<QList<CloudEventListing>> CloudClient::accountEvents() const {
    if (!m_account || !m_account->events) {
        return std::nullopt;
    }
    QList<CloudEventListing> listed;
    for (const CloudEventInfo& info : *m_account->events) {
        listed.append({info.eventId, info.publicCode, info.galleryUrl});
    }
    return listed;
}

void CloudClient::forgetEvent(const QString& cloudID) {
    if (!m_account || !m_account->events) {
        return;
    }
    // The ids are compared exactly, case included. The removal is local, so a later
    // refreshAccount() brings the event back if the service still lists it.
    const qsizetype removed = m_account->events->removeIf(
        [&cloudID](const CloudEventInfo& info) { return info.eventId == cloudID; });
    if (removed > 0) {
        emit changed();
    }
}

QDateTime CloudClient::now() const {
    return m_clock ? m_clock() : QDateTime::currentDateTimeUtc();
}

QUrl CloudClient::address(const QString& path) const {
    // The path goes below the base address's own path, which stays.
    QUrl url = m_baseURL;
    // A base path of "/api" or "/api/" with "/v1/token" gives "/api/v1/token"; an empty base path
    // gives "/v1/token". mid(1) drops the first character whatever it is, so `path` must begin
    // with a slash.
    QString base = url.path();
    if (!base.endsWith(u'/')) {
        base += u'/';
    }
    // path() and setPath() work on decoded text here, so `path` must not be percent-encoded: a
    // "%20" in it would stand for those three characters, not for a space.
    url.setPath(base + path.mid(1));
    return url;
}

void CloudClient::setLastError(const std::optional<QString>& sentence) {
    // The same sentence again emits nothing, so a failure that repeats doesn't notify listeners
    // each time.
    if (m_lastError != sentence) {
        m_lastError = sentence;
        emit changed();
    }
}

std::optional<CloudClient::StoredToken> CloudClient::storedToken() const {
    const auto secret = m_secrets.get(SecretStore::cloudTokenAccount);
    if (!secret) {
        return std::nullopt;
    }
    try {
        return Omberly::BoothJSON::decoder().decode<StoredToken>(secret->toUtf8());
    } catch (const Omberly::DecodingError&) {
        // validToken() then fetches a new token, which overwrites the unreadable one.
        return std::nullopt;
    }
}

void CloudClient::setStoredToken(const std::optional<StoredToken>& token) {
    if (!token) {
        m_secrets.set(std::nullopt, SecretStore::cloudTokenAccount);
        return;
    }
    try {
        const QByteArray json = Omberly::BoothJSON::compactEncoder().encode(*token);
        m_secrets.set(QString::fromUtf8(json), SecretStore::cloudTokenAccount);
    } catch (const Omberly::EncodingError&) {
        // A token that can't be encoded still replaces the old one: were the old secret left, the
        // next request would use it again.
        m_secrets.set(std::nullopt, SecretStore::cloudTokenAccount);
    }
}

CloudAPIError CloudClient::apiError(const QByteArray& body, int status) {
    // A body that isn't JSON gives a document that is no object and falls through to the end: a
    // 404 with an HTML page becomes "http_404" with "Not Found". With {"error": "code_taken"}
    // alone the code is kept and the message is the status's reason phrase. Callers choose their
    // next step by this code.
    const QJsonDocument document = QJsonDocument::fromJson(body);
    if (document.isObject()) {
        const QJsonObject object = document.object();
        const QJsonValue code = object.value(QStringLiteral("error"));
        if (code.isString()) {
            const QJsonValue message = object.value(QStringLiteral("message"));
            if (message.isString()) {
                return CloudAPIError(status, code.toString(), message.toString());
            }
            // A message of another type makes the body unreadable as an error body.
            if (message.isUndefined() || message.isNull()) {
                return CloudAPIError(status, code.toString(), httpReasonPhrase(status));
            }
        }
    }
    return CloudAPIError(status, QStringLiteral("http_") + QString::number(status), httpReasonPhrase(status));
}

QString CloudClient::describe(const std::exception& error) {
    if (const auto* api = dynamic_cast<const CloudAPIError*>(&error)) {
        if (api->code() == QStringLiteral("quota_exceeded")) {
            return QStringLiteral("Online storage is full.");
        }
        if (api->code() == QStringLiteral("rate_limited")) {
            return QStringLiteral("The online gallery is busy. Lumabo will try again shortly.");
        }
        // An answer without a readable error body reads, for example, "Not Found (http_404)".
        return api->message() + QStringLiteral(" (") + api->code() + u')';
    }
    if (const auto* transport = dynamic_cast<const TransportError*>(&error)) {
        if (transport->meansOffline()) {
            return QStringLiteral("No internet connection.");
        }
        return transport->description();
    }
    if (const auto* decoding = dynamic_cast<const Omberly::DecodingError*>(&error)) {
        return QStringLiteral("The online gallery sent an answer Lumabo couldn't read (") + decoding->path() +
               QStringLiteral(": ") + decoding->description() + u')';
    }
    // CloudSetupError arrives here too; its sentence was stored as UTF-8 and is shown unchanged.
    return QString::fromUtf8(error.what());
}

QCoro::Task<QByteArray> CloudClient::send(QByteArray method, QString path, std::optional<QJsonObject> json,
                                          HTTPHeaders headers, std::optional<QString> file,
                                          QList<int> expect) {
    if (!isSetUp()) {
        throw CloudSetupError(QStringLiteral("The online gallery is not set up in this installation."));
    }
    QPointer<CloudClient> self(this);
    bool renewed = false;
    for (;;) {
        auto taking = validToken(now());
        const QString token = co_await taking;
        if (!self) {
            throw TransportError(TransportError::Code::network, QNetworkReply::OperationCanceledError,
                                 QStringLiteral("The request was cancelled."));
        }
        // Method, JSON, headers and file are copied into the request rather than moved, because a
        // second pass of the loop sends them again.
        HTTPRequest request;
        request.url = address(path);
        request.method = method;
        request.followRedirects = false;
        request.setHeader(QByteArrayLiteral("Authorization"), QByteArrayLiteral("Bearer ") + token.toUtf8());
        if (json) {
            request.body = compactJSON(*json);
            request.setHeader(QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json"));
        }
        request.setHeader(QByteArrayLiteral("Accept"), QByteArrayLiteral("application/json"));
        // Set after the defaults, so that the caller's value wins. An "Authorization" field passed
        // here would replace the bearer token as well.
        for (const auto& [name, value] : headers) {
            request.setHeader(name, value);
        }
        // This reference keeps the transport alive through the wait, even if the client is
        // destroyed meanwhile.
        const std::shared_ptr<HTTPTransport> transport = m_transport;
        HTTPResponse response;
        if (file) {
            auto sending = transport->upload(std::move(request), *file);
            response = co_await sending;
        } else {
            auto sending = transport->data(std::move(request));
            response = co_await sending;
        }
        // Tested before the status, so even an expected answer is reported as cancelled once the
        // client is gone.
        if (!self) {
            throw TransportError(TransportError::Code::network, QNetworkReply::OperationCanceledError,
                                 QStringLiteral("The request was cancelled."));
        }
        if (expect.contains(response.status)) {
            co_return response.body;
        }
        CloudAPIError error = apiError(response.body, response.status);
        if (response.status == 401 && !renewed) {
            // The token was refused: forget it and try once more with a new one.
            setStoredToken(std::nullopt);
            // Limits the loop to two passes: a first 401 clears the stored token, so validToken()
            // has to fetch another, and a second 401 is thrown. A 401 listed in `expect` has
            // returned before this.
            renewed = true;
            continue;
        }
        throw error;
    }
}

QCoro::Task<QString> CloudClient::validToken(QDateTime now) {
    // With the margin of 3600 seconds, a token that expires at 13:00:00 is used up to 11:59:59; at
    // 12:00:00 exactly a new one is fetched.
    if (const auto stored = storedToken(); stored && stored->expiresAt > now.addSecs(renewalMarginSeconds)) {
        co_return stored->token;
    }
    auto fetching = authenticate();
    co_return co_await fetching;
}

QCoro::Task<QString> CloudClient::authenticate() {
    QFuture<TokenResult> flight;
    if (m_authTask) {
        flight = *m_authTask;
    } else {
        auto done = std::make_shared<QPromise<TokenResult>>();
        done->start();
        flight = done->future();
        // Must be set before fetch() runs. Set afterwards, it would overwrite the reset of a fetch
        // that ended at once, and later calls would keep getting that finished result.
        m_authTask = flight;
        // May finish at once (no booth key), clearing m_authTask before it returns.
        fetch(QPointer<CloudClient>(this), done);
    }
    // `flight` is a copy of the future, so it stays usable after settle() has cleared m_authTask.
    // Errors travel inside the result, and each waiter rethrows the same one.
    const TokenResult result = co_await flight;
    if (result.error) {
        std::rethrow_exception(result.error);
    }
    co_return result.token;
}

QCoro::Task<> CloudClient::fetch(QPointer<CloudClient> client, std::shared_ptr<QPromise<TokenResult>> done) {
    TokenResult result;
    try {
        if (!client) {
            throw TransportError(TransportError::Code::network, QNetworkReply::OperationCanceledError,
                                 QStringLiteral("The request was cancelled."));
        }
        auto obtaining = client->obtainToken();
        result.token = co_await obtaining;
    } catch (...) {
        // Errors of any type become a result: this coroutine's task is not awaited, so the waiters
        // in authenticate() learn of a failure only through `done`.
        result.error = std::current_exception();
    }
    // Settled before `done` is finished: a waiter that tries again as soon as it wakes must find
    // m_authTask empty, or it would join the fetch that has just failed.
    if (CloudClient* owner = client.data()) {
        owner->settle(result);
    }
    done->addResult(result);
    done->finish();
}

void CloudClient::settle(const TokenResult& result) {
    m_authTask.reset();
    // After a success there is nothing left to report, as obtainToken() has already cleared the
    // last error.
    if (!result.error) {
        return;
    }
    try {
        std::rethrow_exception(result.error);
    } catch (const std::exception& error) {
        setLastError(describe(error));
    } catch (...) {
        setLastError(QStringLiteral("Couldn't sign in to the online gallery."));
    }
}

QCoro::Task<QString> CloudClient::obtainToken() {
    // Repeated from send(), because authenticate() and validToken() can be called directly.
    if (!isSetUp()) {
        throw CloudSetupError(QStringLiteral("The online gallery is not set up in this installation."));
    }
    const std::optional<QString> key = m_boothKey ? m_boothKey() : std::nullopt;
    // A key of blanks alone counts as missing and no request is made. Blanks around a real key,
    // such as a pasted line end, are cut off before it is sent.
    if (!key || key->trimmed().isEmpty()) {
        throw CloudSetupError(QStringLiteral(
            "The online gallery's booth key is missing. Enter it under Online in the General settings."));
    }
    HTTPRequest request;
    request.url = address(kTokenPath);
    request.method = QByteArrayLiteral("POST");
    request.followRedirects = false;
    request.setHeader(QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json"));
    request.setHeader(QByteArrayLiteral("Accept"), QByteArrayLiteral("application/json"));
    QJsonObject body;
    body.insert(QStringLiteral("boothKey"), key->trimmed());
    request.body = compactJSON(body);
    QPointer<CloudClient> self(this);
    const std::shared_ptr<HTTPTransport> transport = m_transport;
    // Goes straight to the transport: send() would first ask for a token and so come back here.
    auto sending = transport->data(std::move(request));
    const HTTPResponse response = co_await sending;
    if (!self) {
        throw TransportError(TransportError::Code::network, QNetworkReply::OperationCanceledError,
                             QStringLiteral("The request was cancelled."));
    }
    if (response.status != 200 && response.status != 201) {
        throw apiError(response.body, response.status);
    }
    const auto token = Omberly::BoothJSON::decoder().decode<StoredToken>(response.body);
    // Refused before it is stored; otherwise it would be sent as the bearer token until its expiry
    // came near.
    if (token.token.isEmpty()) {
        throw Omberly::DecodingError(Omberly::DecodingError::Kind::dataCorrupted, QStringLiteral("token"),
                                     QStringLiteral("The token is empty."));
    }
    setStoredToken(token);
    setLastError(std::nullopt);
    qCInfo(lcOnline).noquote() << QStringLiteral("CloudClient: signed in to the online gallery");
    co_return token.token;
}

QCoro::Task<std::optional<CloudAccount>> CloudClient::refreshAccount() {
    QPointer<CloudClient> self(this);
    // Numbered before the first wait, so the numbers follow the order of the calls. If fetches 1
    // and 2 overlap and 2 answers first, m_accountTaken becomes 2 and the answer to 1 is dropped
    // below. If 1 answers first, both are taken in turn.
    const quint64 fetch = ++m_accountFetches;
    std::optional<QString> failure;
    std::optional<CloudAccount> account;
    try {
        auto sending = send(QByteArrayLiteral("GET"), kAccountPath);
        const QByteArray body = co_await sending;
        account = Omberly::BoothJSON::decoder().decode<CloudAccount>(body);
    } catch (const std::exception& error) {
        failure = describe(error);
    }
    if (!self) {
        co_return std::nullopt;
    }
    if (fetch < m_accountTaken) {
        // A later fetch answered first: its account and error stand.
        co_return std::optional<CloudAccount>(m_account);
    }
    // A failed fetch counts as taken too, so a success of an earlier fetch that arrives later
    // doesn't hide the newer failure.
    m_accountTaken = fetch;
    if (failure) {
        setLastError(failure);
        co_return std::nullopt;
    }
    m_account = account;
    // Cleared directly rather than through setLastError(), so that the new account and the cleared
    // error are announced by one changed().
    m_lastError.reset();
    emit changed();
    co_return account;
}

} // namespace Snapwell

#include "moc_CloudClient.cpp"
