#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QNetworkReply>
#include <QString>
#include <QUrl>

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>

class QNetworkAccessManager;

namespace Snapwell {

using HTTPHeaders = QList<std::pair<QByteArray, QByteArray>>;

// One request as the clients build it; the transport only carries it out.
struct HTTPRequest {
    QUrl url;
    QByteArray method = QByteArrayLiteral("GET");
    HTTPHeaders headers;
    std::optional<QByteArray> body; // none: the request goes out without a body
    // The longest wait for more data before the request fails.
    std::chrono::milliseconds timeout{std::chrono::seconds(60)};
    // Redirects of data() are followed, five hops at most, only to the same scheme, host and port, so
    // that the request's credentials never travel elsewhere; any other redirect (a resumable upload's
    // 308 "resume incomplete" without a Location among them) and every answer of upload() come back
    // whole as the answer. Off: every redirect does.
    bool followRedirects = true;

    // The first header of that name, in any case; empty when there is none.
    QByteArray header(QByteArrayView name) const;
    void setHeader(const QByteArray& name, const QByteArray& value);
};

struct HTTPResponse {
    int status = 0;
    HTTPHeaders headers;
    QByteArray body;

    QByteArray header(QByteArrayView name) const;
};

// A request that got no HTTP answer: the network failed, the request timed out or was cancelled, or
// what answered was not HTTP (`badServerResponse`).
class TransportError : public std::runtime_error {
public:
    enum class Code { network, timedOut, badServerResponse };

    TransportError(Code code, QNetworkReply::NetworkError networkError, const QString& description);

    Code code() const { return m_code; }
    // What the network layer reported; NoError for `badServerResponse`.
    QNetworkReply::NetworkError networkError() const { return m_networkError; }
    // A sentence for the operator.
    QString description() const { return QString::fromUtf8(what()); }
    // The network is missing or unusable (no route, no host, refused, dropped, timed out, failed TLS):
    // the job waits for the network. Any other failure is retried like a bad answer.
    bool meansOffline() const;

private:
    Code m_code;
    QNetworkReply::NetworkError m_networkError;
};

// The one way the booth's service clients send HTTP requests. Neither call looks at the status code
// (callers judge it) and neither retries; both throw TransportError when no HTTP answer came. The
// coroutines resume on the thread that called them.
class HTTPTransport {
public:
    virtual ~HTTPTransport() = default;

    // Sends the request with its in-memory body (or none); the whole answer is collected in memory.
    virtual QCoro::Task<HTTPResponse> data(HTTPRequest request) = 0;
    // Sends the request with the bytes of a local file as its body.
    virtual QCoro::Task<HTTPResponse> upload(HTTPRequest request, QString file) = 0;
};

// The transport over QNetworkAccessManager. Lives on the GUI thread, like the clients that use it.
class URLSessionTransport : public HTTPTransport {
public:
    struct Limits {
        // The longest time one whole request may take, upload included; none: no limit beyond the
        // request's own wait for data.
        std::optional<std::chrono::milliseconds> resourceTimeout;
        // An answer body larger than this fails the request instead of filling memory.
        qint64 maxResponseBytes = 32 * 1024 * 1024;
        // The most requests to one host (scheme, host and port) at a time; further ones wait their
        // turn. None: no limit of our own.
        std::optional<int> maxConnectionsPerHost;
    };

    explicit URLSessionTransport(Limits limits);
    ~URLSessionTransport() override;
    URLSessionTransport(const URLSessionTransport&) = delete;
    URLSessionTransport& operator=(const URLSessionTransport&) = delete;

    // The transport for short requests of the booth's own clients (the e-mail providers).
    static std::shared_ptr<URLSessionTransport> shared();
    // The transport the online-sharing clients share: no cookies or cache, at most ten minutes a
    // request, at most two requests to one host at a time.
    static std::shared_ptr<URLSessionTransport> uploads();

    QCoro::Task<HTTPResponse> data(HTTPRequest request) override;
    QCoro::Task<HTTPResponse> upload(HTTPRequest request, QString file) override;

private:
    class HostSlots;
    QCoro::Task<HTTPResponse> sendOnce(HTTPRequest request);
    // Waits for a free slot of the request's host; the slot is held until the returned guard goes.
    QCoro::Task<std::shared_ptr<void>> slotFor(const QUrl& url);

    Limits m_limits;
    std::unique_ptr<QNetworkAccessManager> m_manager;
    std::shared_ptr<HostSlots> m_slots;
};

} // namespace Snapwell
