#include "online/GoogleAuth.h"

#include "Platform/UserDefaults.h"
#include "online/LoopbackRedirect.h"
#include "online/OnlineLog.h"
#include "storage/SecretStore.h"

#include <QDesktopServices>
#include <QJsonDocument>
#include <QUrlQuery>

#include <algorithm>
#include <cmath>

namespace Snapwell {

namespace {

// The start of an error answer that is kept with the error.
constexpr qsizetype kTokenErrorBytes = 300;
// Google's access tokens last an hour; a lifetime beyond a day is no answer of Google's.
constexpr double kMaxTokenLifetimeSeconds = 24 * 60 * 60;
// A token is renewed this long before it runs out.
constexpr qint64 kTokenMarginSeconds = 120;
// The longest part of Google's reason kept in a sentence.
constexpr qsizetype kReasonCharacters = 160;

const QString kFormContentType = QStringLiteral("application/x-www-form-urlencoded");

QString randomURLSafe(int count) {
    const std::optional<QString> random = GoogleSignIn::randomURLSafe(count);
    if (!random) {
        throw std::runtime_error("The system's secure random source failed; the sign-in was not started.");
    }
    return *random;
}

// The first item of that name, when it has a value.
std::optional<QString> queryValue(const QUrlQuery& query, const QString& name) {
    for (const auto& [key, value] : query.queryItems(QUrl::FullyDecoded)) {
        if (key == name) {
            if (value.isEmpty()) {
                return std::nullopt;
            }
            return value;
        }
    }
    return std::nullopt;
}

HTTPRequest formRequest(const QUrl& url, const QByteArray& body) {
    HTTPRequest request;
    request.url = url;
    request.method = QByteArrayLiteral("POST");
    request.followRedirects = false;
    request.setHeader(QByteArrayLiteral("Content-Type"), kFormContentType.toUtf8());
    request.body = body;
    return request;
}

QUrl withPath(const QUrl& base, const QString& path) {
    QUrl url = base;
    url.setPath(path);
    return url;
}

} // namespace

GoogleEndpoints GoogleEndpoints::google() {
    return {
        QUrl(QStringLiteral("https://accounts.google.com/o/oauth2/v2/auth")),
        QUrl(QStringLiteral("https://oauth2.googleapis.com/token")),
        QUrl(QStringLiteral("https://oauth2.googleapis.com/revoke")),
        QUrl(QStringLiteral("https://www.googleapis.com")),
        QUrl(QStringLiteral("https://www.googleapis.com")),
        QUrl(QStringLiteral("https://drive.google.com")),
    };
}

GoogleAuth::BrowserOpener GoogleAuth::systemBrowser() {
    return [](const QUrl& url) {
        return QDesktopServices::openUrl(url);
    };
}

GoogleAuth::GoogleAuth(GoogleDriveConfig config, std::shared_ptr<HTTPTransport> transport,
                       std::shared_ptr<Platform::UserDefaults> defaults,
                       std::shared_ptr<Platform::SecretBackend> secrets, GoogleEndpoints endpoints,
                       QObject* parent)
    : DriveConnection(parent), m_config(std::move(config)), m_transport(std::move(transport)),
      m_defaults(std::move(defaults)), m_secrets(std::move(secrets)), m_endpoints(std::move(endpoints)) {
    m_isConnected = m_config.isUsable() && storedRefreshToken().has_value();
    m_accountEmail = m_defaults ? m_defaults->string(emailKey) : std::nullopt;
}

GoogleAuth::~GoogleAuth() = default;

std::optional<QString> GoogleAuth::storedRefreshToken() const {
    return m_secrets.get(SecretStore::driveRefreshTokenAccount);
}

void GoogleAuth::setLastError(const std::optional<QString>& sentence) {
    if (m_lastError != sentence) {
        m_lastError = sentence;
        emit changed();
    }
}

void GoogleAuth::setConnected(bool connected) {
    if (m_isConnected == connected) {
        return;
    }
    m_isConnected = connected;
    emit connectedChanged(connected);
    emit changed();
}

QDateTime GoogleAuth::expiry(const QJsonObject& answer, const QDateTime& from) const {
    const QJsonValue expiresIn = answer.value(QStringLiteral("expires_in"));
    const double seconds = expiresIn.isDouble() ? expiresIn.toDouble() : -1;
    // Only a lifetime Google could mean is made a number of seconds; anything else gets the usual one.
    if (!std::isfinite(seconds) || seconds < 0 || seconds > kMaxTokenLifetimeSeconds) {
        return from.addSecs(defaultLifetimeSeconds);
    }
    // A little early, so that a token never runs out in the middle of a request.
    return from.addSecs(std::max<qint64>(0, static_cast<qint64>(seconds) - kTokenMarginSeconds));
}

QUrl GoogleAuth::beginSignIn(const QString& redirectURI) {
    if (!m_config.isUsable()) {
        throw DriveError::notConfigured();
    }
    Pending pending{randomURLSafe(32), randomURLSafe(16), redirectURI};
    QUrlQuery query;
    query.setQueryItems({
        {QStringLiteral("client_id"), m_config.clientID},
        {QStringLiteral("redirect_uri"), redirectURI},
        {QStringLiteral("response_type"), QStringLiteral("code")},
        {QStringLiteral("scope"), driveFileScope},
        {QStringLiteral("code_challenge"), GoogleSignIn::challenge(pending.verifier)},
        {QStringLiteral("code_challenge_method"), QStringLiteral("S256")},
        {QStringLiteral("state"), pending.state},
    });
    m_pending = std::move(pending);
    QUrl url = m_endpoints.authorization;
    url.setQuery(query);
    return url;
}

QCoro::Task<> GoogleAuth::finishSignIn(QUrl callback) {
    if (!m_pending) {
        throw DriveError::badCallback(QStringLiteral("No sign-in in progress"));
    }
    // Whatever happens next, this sign-in is over.
    const Pending pending = *std::exchange(m_pending, std::nullopt);
    const QUrlQuery query(callback);
    if (const auto error = queryValue(query, QStringLiteral("error"))) {
        throw DriveError::badCallback(*error);
    }
    const auto state = queryValue(query, QStringLiteral("state"));
    const auto code = queryValue(query, QStringLiteral("code"));
    if (!state || *state != pending.state || !code) {
        throw DriveError::badCallback(QStringLiteral("The answer from Google didn't match this sign-in"));
    }
    QPointer<GoogleAuth> self(this);
    auto exchanging = tokenRequest({
        {QStringLiteral("code"), *code},
        {QStringLiteral("code_verifier"), pending.verifier},
        {QStringLiteral("grant_type"), QStringLiteral("authorization_code")},
        {QStringLiteral("redirect_uri"), pending.redirectURI},
    });
    const QJsonObject answer = co_await exchanging;
    if (!self) {
        co_return;
    }
    const auto refresh = GoogleSignIn::textMember(answer, QStringLiteral("refresh_token"));
    const auto access = GoogleSignIn::textMember(answer, QStringLiteral("access_token"));
    if (!refresh || !access) {
        throw DriveError::badCallback(QStringLiteral("Google didn't send a refresh token"));
    }
    if (!m_secrets.set(*refresh, SecretStore::driveRefreshTokenAccount)) {
        throw DriveError::badCallback(QStringLiteral("The secret store didn't keep Google's sign-in"));
    }
    m_accessToken = AccessToken{*access, expiry(answer, QDateTime::currentDateTimeUtc())};
    setConnected(true);
    setLastError(std::nullopt);
    qCInfo(lcOnline).noquote() << QStringLiteral("GoogleAuth: connected");
    auto asking = fetchEmail();
    const std::optional<QString> email = co_await asking;
    if (!self) {
        co_return;
    }
    m_accountEmail = email;
    if (m_defaults) {
        if (email) {
            m_defaults->set(emailKey, *email);
        } else {
            m_defaults->remove(emailKey);
        }
    }
    emit changed();
}

QCoro::Task<QString> GoogleAuth::validAccessToken(QDateTime now) {
    if (!m_config.isUsable()) {
        throw DriveError::notConfigured();
    }
    if (m_accessToken && m_accessToken->expires > now) {
        // A copy: QCoro moves from an lvalue that is co_returned.
        co_return QString(m_accessToken->token);
    }
    const auto refresh = storedRefreshToken();
    if (!refresh) {
        throw DriveError::notConnected();
    }
    QPointer<GoogleAuth> self(this);
    std::exception_ptr failure;
    QJsonObject answer;
    try {
        auto refreshing = tokenRequest({
            {QStringLiteral("grant_type"), QStringLiteral("refresh_token")},
            {QStringLiteral("refresh_token"), *refresh},
        });
        answer = co_await refreshing;
        if (!GoogleSignIn::textMember(answer, QStringLiteral("access_token"))) {
            throw DriveError::http(200, QStringLiteral("no access token"));
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) {
        throw DriveError::notConnected();
    }
    if (failure) {
        try {
            std::rethrow_exception(failure);
        } catch (const DriveError& error) {
            const bool grantGone =
                error.kind() == DriveError::Kind::http &&
                (error.status() == 401 ||
                 (error.status() == 400 && error.text().contains(QStringLiteral("invalid_grant"))));
            if (!grantGone) {
                throw;
            }
        }
        // The sign-in was revoked or ran out: only a new sign-in helps.
        m_secrets.set(std::nullopt, SecretStore::driveRefreshTokenAccount);
        m_accessToken.reset();
        setConnected(false);
        setLastError(QStringLiteral(
            "Google Drive was disconnected (the sign-in was revoked or expired). Connect it again."));
        qCWarning(lcOnline).noquote()
            << QStringLiteral("GoogleAuth: Google refused the sign-in; disconnected");
        throw DriveError::signedOut();
    }
    const QString token = answer.value(QStringLiteral("access_token")).toString();
    m_accessToken = AccessToken{token, expiry(answer, now)};
    co_return token;
}

QCoro::Task<> GoogleAuth::disconnect() {
    QPointer<GoogleAuth> self(this);
    if (const auto refresh = storedRefreshToken()) {
        const std::shared_ptr<HTTPTransport> transport = m_transport;
        try {
            auto revoking = transport->data(
                formRequest(m_endpoints.revoke, GoogleSignIn::form({{QStringLiteral("token"), *refresh}})));
            co_await revoking;
        } catch (const std::exception&) {
            // Signed out here all the same.
        }
    }
    if (!self) {
        co_return;
    }
    m_secrets.set(std::nullopt, SecretStore::driveRefreshTokenAccount);
    if (m_defaults) {
        m_defaults->remove(emailKey);
    }
    m_accessToken.reset();
    m_accountEmail.reset();
    setConnected(false);
    emit changed();
    qCInfo(lcOnline).noquote() << QStringLiteral("GoogleAuth: disconnected");
}

QCoro::Task<QJsonObject> GoogleAuth::tokenRequest(QMap<QString, QString> fields) {
    fields.insert(QStringLiteral("client_id"), m_config.clientID);
    if (!m_config.clientSecret.isEmpty()) {
        fields.insert(QStringLiteral("client_secret"), m_config.clientSecret);
    }
    const std::shared_ptr<HTTPTransport> transport = m_transport;
    auto sending = transport->data(formRequest(m_endpoints.token, GoogleSignIn::form(fields)));
    const HTTPResponse response = co_await sending;
    if (response.status != 200) {
        throw DriveError::http(response.status, QString::fromUtf8(response.body.left(kTokenErrorBytes)));
    }
    co_return QJsonDocument::fromJson(response.body).object();
}

QCoro::Task<std::optional<QString>> GoogleAuth::fetchEmail() {
    QString token;
    try {
        auto taking = validAccessToken(QDateTime::currentDateTimeUtc());
        token = co_await taking;
    } catch (const std::exception&) {
        co_return std::nullopt;
    }
    HTTPRequest request;
    request.url = withPath(m_endpoints.driveAPI, QStringLiteral("/drive/v3/about"));
    request.url.setQuery(QStringLiteral("fields=user(emailAddress)"));
    request.followRedirects = false;
    request.setHeader(QByteArrayLiteral("Authorization"), QByteArrayLiteral("Bearer ") + token.toUtf8());
    const std::shared_ptr<HTTPTransport> transport = m_transport;
    HTTPResponse response;
    try {
        auto sending = transport->data(std::move(request));
        response = co_await sending;
    } catch (const std::exception&) {
        co_return std::nullopt;
    }
    if (response.status != 200) {
        co_return std::nullopt;
    }
    const QJsonObject user =
        QJsonDocument::fromJson(response.body).object().value(QStringLiteral("user")).toObject();
    co_return GoogleSignIn::textMember(user, QStringLiteral("emailAddress"));
}

QString GoogleAuth::signInFailure(const std::exception& error) {
    QString sentence = QString::fromUtf8(error.what());
    const auto* drive = dynamic_cast<const DriveError*>(&error);
    if (drive == nullptr || drive->kind() != DriveError::Kind::http) {
        return sentence;
    }
    // Google says why in its JSON answer ("invalid_grant", "invalid_client"...): without it the
    // operator has only a status number to go on.
    const QJsonObject answer = QJsonDocument::fromJson(drive->text().toUtf8()).object();
    QStringList reasons;
    for (const QString& key : {QStringLiteral("error"), QStringLiteral("error_description")}) {
        const QJsonValue value = answer.value(key);
        if (value.isString() && !value.toString().trimmed().isEmpty()) {
            reasons << value.toString().simplified().left(kReasonCharacters);
        }
    }
    if (reasons.isEmpty()) {
        return sentence;
    }
    if (sentence.endsWith(u'.')) {
        sentence.chop(1);
    }
    return sentence + QStringLiteral(" (") + reasons.join(QStringLiteral(": ")) + QStringLiteral(").");
}

QCoro::Task<bool> GoogleAuth::connectAccount(BrowserOpener openBrowser, std::chrono::milliseconds timeout) {
    cancelSignIn();
    QPointer<GoogleAuth> self(this);
    m_signingIn = true;
    emit changed();
    QPointer<LoopbackRedirect> redirect = new LoopbackRedirect(this);
    m_redirect = redirect;
    std::exception_ptr failure;
    bool cancelled = false;
    try {
        if (!redirect->listen()) {
            throw std::runtime_error("Lumabo couldn't wait for Google's answer on this computer");
        }
        const QUrl page = beginSignIn(redirect->redirectURI());
        redirect->expectState(m_pending->state);
        if (!openBrowser || !openBrowser(page)) {
            throw std::runtime_error("Lumabo couldn't open the web browser");
        }
        auto waiting = redirect->waitForRedirect(timeout);
        const std::optional<QUrl> callback = co_await waiting;
        if (!self) {
            co_return false;
        }
        if (!callback) {
            // One read of the guarded pointer: it may have gone while the wait was suspended.
            const LoopbackRedirect* const live = redirect.data();
            cancelled = live == nullptr || live->wasCancelled();
            throw std::runtime_error("Google's sign-in page didn't come back in time");
        }
        auto finishing = finishSignIn(*callback);
        co_await finishing;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) {
        co_return false;
    }
    // A sign-in begun after this one (which cancelled it) is the one under way now: its state stays.
    const bool current = m_redirect == redirect || m_redirect.isNull();
    if (redirect) {
        redirect->deleteLater();
    }
    if (current) {
        m_signingIn = false;
    }
    if (!failure) {
        emit changed();
        co_return true;
    }
    if (current) {
        m_pending.reset();
    }
    if (!cancelled) {
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception& error) {
            setLastError(QStringLiteral("Couldn't connect: ") + signInFailure(error));
        } catch (...) {
            setLastError(QStringLiteral("Couldn't connect: the sign-in failed."));
        }
        qCWarning(lcOnline).noquote() << QStringLiteral("GoogleAuth: sign-in failed");
    }
    emit changed();
    co_return false;
}

void GoogleAuth::cancelSignIn() {
    if (m_redirect) {
        m_redirect->cancel();
    }
}

} // namespace Snapwell

#include "moc_GoogleAuth.cpp"
