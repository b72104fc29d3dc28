#include "online/HTTPTransport.h"

#include "Platform/RegularFile.h"

#include <QCoroFuture>
#include <QFile>
#include <QFuture>
#include <QHash>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QPromise>
#include <QTimer>

#include <unistd.h>

namespace Snapwell {

namespace {

// The upload sessions give up on one request after ten minutes, upload included.
constexpr std::chrono::minutes kUploadResourceTimeout{10};
// The upload sessions keep at most two connections to one host, as the services expect of a client.
constexpr int kUploadConnectionsPerHost = 2;
// More hops than any service needs: a loop ends here with the last redirect as the answer.
constexpr int kMaxRedirects = 5;

int defaultPort(const QUrl& url) {
    return url.port(url.scheme() == QStringLiteral("https") ? 443 : 80);
}

// Where a redirect leads, when it names a place of the same scheme, host and port: the request's
// credentials go nowhere else. A 308 without a place ("resume incomplete") is no redirect at all.
std::optional<QUrl> sameOriginRedirect(const QUrl& from, const HTTPResponse& response) {
    const int status = response.status;
    if (status != 301 && status != 302 && status != 303 && status != 307 && status != 308) {
        return std::nullopt;
    }
    const QByteArray location = response.header("Location");
    if (location.isEmpty()) {
        return std::nullopt;
    }
    const QUrl to = from.resolved(QUrl::fromEncoded(location, QUrl::StrictMode));
    if (!to.isValid() || to.scheme() != from.scheme() ||
        to.host().compare(from.host(), Qt::CaseInsensitive) != 0 || defaultPort(to) != defaultPort(from)) {
        return std::nullopt;
    }
    return to;
}

QByteArray findHeader(const HTTPHeaders& headers, QByteArrayView name) {
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0) {
            return value;
        }
    }
    return {};
}

// QNetworkReply also sets an error for every HTTP error status (400 becomes a "protocol" error, 407 a
// "proxy" one); an answer with a status is the caller's to judge unless the connection itself broke.
bool brokeTheConnection(QNetworkReply::NetworkError error) {
    const int code = static_cast<int>(error);
    return (code >= 1 && code <= 99) || error == QNetworkReply::ProtocolUnknownError ||
           error == QNetworkReply::ProtocolFailure;
}

struct ReplyState {
    bool timedOut = false;
    bool tooLarge = false;
    bool done = false;
};

// What one reply came to: an answer, or the error to throw. Held in a future so that the coroutine
// resumes from the event loop, never from inside the reply's own signal.
struct ReplyResult {
    std::optional<HTTPResponse> response;
    std::optional<TransportError> error;
};

ReplyResult resultOf(QNetworkReply& reply, const ReplyState& state) {
    if (state.timedOut) {
        return {std::nullopt, TransportError(TransportError::Code::timedOut, QNetworkReply::TimeoutError,
                                             QStringLiteral("The request timed out."))};
    }
    if (state.tooLarge) {
        return {std::nullopt,
                TransportError(TransportError::Code::network, QNetworkReply::UnknownContentError,
                               QStringLiteral("The server's answer was too large."))};
    }
    const QVariant status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const QNetworkReply::NetworkError error = reply.error();
    if (error != QNetworkReply::NoError && (!status.isValid() || brokeTheConnection(error))) {
        return {std::nullopt, TransportError(TransportError::Code::network, error, reply.errorString())};
    }
    if (!status.isValid()) {
        return {std::nullopt, TransportError(TransportError::Code::badServerResponse, QNetworkReply::NoError,
                                             QStringLiteral("The server's answer wasn't an HTTP response."))};
    }
    HTTPResponse response;
    response.status = status.toInt();
    for (const auto& pair : reply.rawHeaderPairs()) {
        response.headers.append({pair.first, pair.second});
    }
    response.body = reply.readAll();
    return {std::move(response), std::nullopt};
}

QFuture<ReplyResult> watch(QNetworkReply* reply, std::chrono::milliseconds idleTimeout,
                           const URLSessionTransport::Limits& limits) {
    auto promise = std::make_shared<QPromise<ReplyResult>>();
    promise->start();
    QFuture<ReplyResult> future = promise->future();
    auto state = std::make_shared<ReplyState>();

    // No data for `idleTimeout`: the request fails, as a session's request timeout does.
    auto* idle = new QTimer(reply);
    idle->setSingleShot(true);
    QObject::connect(idle, &QTimer::timeout, reply, [reply, state] {
        state->timedOut = true;
        reply->abort();
    });
    idle->start(idleTimeout);
    const auto progressed = [idle, idleTimeout] {
        idle->start(idleTimeout);
    };
    QObject::connect(reply, &QNetworkReply::uploadProgress, idle, progressed);
    QObject::connect(
        reply, &QNetworkReply::downloadProgress, reply,
        [reply, state, idle, idleTimeout, max = limits.maxResponseBytes](qint64 received, qint64) {
            idle->start(idleTimeout);
            if (received > max && !state->tooLarge) {
                state->tooLarge = true;
                reply->abort();
            }
        });
    if (limits.resourceTimeout) {
        QTimer::singleShot(*limits.resourceTimeout, reply, [reply, state] {
            state->timedOut = true;
            reply->abort();
        });
    }
    QObject::connect(reply, &QNetworkReply::finished, reply, [reply, promise, state] {
        if (state->done) {
            return;
        }
        state->done = true;
        promise->addResult(resultOf(*reply, *state));
        promise->finish();
        reply->deleteLater();
    });
    // The manager went away with the request still open.
    QObject::connect(reply, &QObject::destroyed, [promise, state] {
        if (!state->done) {
            state->done = true;
            promise->addResult(
                ReplyResult{std::nullopt, TransportError(TransportError::Code::network,
                                                         QNetworkReply::OperationCanceledError,
                                                         QStringLiteral("The request was cancelled."))});
            promise->finish();
        }
    });
    return future;
}

QNetworkRequest networkRequest(const HTTPRequest& request) {
    QNetworkRequest out(request.url);
    for (const auto& [name, value] : request.headers) {
        out.setRawHeader(name, value);
    }
    // Nothing is kept between requests: no cookies either way, no cache.
    out.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    out.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    out.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    out.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    // Redirects are followed by data() itself, within the origin and a few hops: every redirect Qt sees
    // comes back whole, as an answer.
    out.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    return out;
}

HTTPResponse take(ReplyResult result) {
    if (result.error) {
        throw *result.error;
    }
    return std::move(*result.response);
}

} // namespace

QByteArray HTTPRequest::header(QByteArrayView name) const {
    return findHeader(headers, name);
}

void HTTPRequest::setHeader(const QByteArray& name, const QByteArray& value) {
    for (auto& [key, existing] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0) {
            existing = value;
            return;
        }
    }
    headers.append({name, value});
}

QByteArray HTTPResponse::header(QByteArrayView name) const {
    return findHeader(headers, name);
}

TransportError::TransportError(Code code, QNetworkReply::NetworkError networkError,
                               const QString& description)
    : std::runtime_error(description.toStdString()), m_code(code), m_networkError(networkError) {}

bool TransportError::meansOffline() const {
    if (m_code == Code::timedOut) {
        return true;
    }
    if (m_code != Code::network) {
        return false;
    }
    switch (m_networkError) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::TimeoutError:
    case QNetworkReply::SslHandshakeFailedError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::BackgroundRequestNotAllowedError:
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyTimeoutError:
        return true;
    default:
        return false;
    }
}

// Per host, how many requests run and who waits for a turn, in order of arrival.
class URLSessionTransport::HostSlots {
public:
    explicit HostSlots(int max) : m_max(max) {}

    // Ready at once when a slot is free; else once one is handed over.
    std::optional<QFuture<void>> take(const QString& host) {
        int& busy = m_busy[host];
        if (busy < m_max) {
            ++busy;
            return std::nullopt;
        }
        auto turn = std::make_shared<QPromise<void>>();
        turn->start();
        m_waiting[host].append(turn);
        return turn->future();
    }

    void give(const QString& host) {
        QList<std::shared_ptr<QPromise<void>>>& waiting = m_waiting[host];
        if (!waiting.isEmpty()) {
            // The slot passes straight to the next in line.
            waiting.takeFirst()->finish();
            return;
        }
        if (--m_busy[host] <= 0) {
            m_busy.remove(host);
            m_waiting.remove(host);
        }
    }

private:
    int m_max;
    QHash<QString, int> m_busy;
    QHash<QString, QList<std::shared_ptr<QPromise<void>>>> m_waiting;
};

URLSessionTransport::URLSessionTransport(Limits limits)
    : m_limits(limits), m_manager(std::make_unique<QNetworkAccessManager>()),
      m_slots(limits.maxConnectionsPerHost
                  ? std::make_shared<HostSlots>(std::max(1, *limits.maxConnectionsPerHost))
                  : nullptr) {}

QCoro::Task<std::shared_ptr<void>> URLSessionTransport::slotFor(const QUrl& url) {
    if (!m_slots) {
        co_return std::shared_ptr<void>();
    }
    const QString host = url.scheme() + QStringLiteral("://") + url.host().toLower() + u':' +
                         QString::number(defaultPort(url));
    const std::shared_ptr<HostSlots> hostSlots = m_slots;
    if (const std::optional<QFuture<void>> turn = hostSlots->take(host)) {
        co_await *turn;
    }
    co_return std::shared_ptr<void>(nullptr, [hostSlots, host](void*) { hostSlots->give(host); });
}

URLSessionTransport::~URLSessionTransport() = default;

// Both live for the rest of the program: never destroyed, so no network object outlives the
// application object at exit.
std::shared_ptr<URLSessionTransport> URLSessionTransport::shared() {
    static const auto* transport =
        new std::shared_ptr<URLSessionTransport>(new URLSessionTransport(Limits{}));
    return *transport;
}

std::shared_ptr<URLSessionTransport> URLSessionTransport::uploads() {
    static const auto* transport = new std::shared_ptr<URLSessionTransport>(new URLSessionTransport(
        Limits{kUploadResourceTimeout, Limits{}.maxResponseBytes, kUploadConnectionsPerHost}));
    return *transport;
}

QCoro::Task<HTTPResponse> URLSessionTransport::data(HTTPRequest request) {
    for (int hop = 0;; ++hop) {
        HTTPResponse response = co_await sendOnce(request);
        if (!request.followRedirects || hop >= kMaxRedirects) {
            co_return response;
        }
        const std::optional<QUrl> next = sameOriginRedirect(request.url, response);
        if (!next) {
            co_return response;
        }
        request.url = *next;
        // "See other", and the old browsers' reading of 301 and 302 after a POST, fetch the new place.
        if (response.status == 303 ||
            ((response.status == 301 || response.status == 302) && request.method == "POST")) {
            request.method = QByteArrayLiteral("GET");
            request.body.reset();
        }
    }
}

QCoro::Task<HTTPResponse> URLSessionTransport::sendOnce(HTTPRequest request) {
    const std::shared_ptr<void> slot = co_await slotFor(request.url);
    QNetworkReply* reply = nullptr;
    if (request.body) {
        reply = m_manager->sendCustomRequest(networkRequest(request), request.method, *request.body);
    } else if (request.method == "GET") {
        // Through get(), so that every scheme the manager knows answers, HTTP or not.
        reply = m_manager->get(networkRequest(request));
    } else {
        reply = m_manager->sendCustomRequest(networkRequest(request), request.method);
    }
    const QFuture<ReplyResult> finished = watch(reply, request.timeout, m_limits);
    ReplyResult result = co_await finished;
    co_return take(std::move(result));
}

QCoro::Task<HTTPResponse> URLSessionTransport::upload(HTTPRequest request, QString file) {
    // Only a regular file is sent: a FIFO or device could stall or feed the request without end.
    const Platform::RegularFile source(file);
    const int fd = source.isOpen() ? ::dup(source.descriptor()) : -1;
    auto body = std::make_unique<QFile>();
    if (fd < 0 || !body->open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        if (fd >= 0) {
            ::close(fd);
        }
        throw TransportError(TransportError::Code::network, QNetworkReply::ContentNotFoundError,
                             QStringLiteral("The file to upload couldn't be read."));
    }
    const std::shared_ptr<void> slot = co_await slotFor(request.url);
    QNetworkReply* reply = m_manager->sendCustomRequest(networkRequest(request), request.method, body.get());
    body.release()->setParent(reply);
    const QFuture<ReplyResult> finished = watch(reply, request.timeout, m_limits);
    ReplyResult result = co_await finished;
    co_return take(std::move(result));
}

} // namespace Snapwell
