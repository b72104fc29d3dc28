/*
 * Collects the bytes of each connection until a whole request is there, records it, then asks the
 * handler for an answer. An answer is written and the connection closed; no answer puts the socket
 * and its request on the parked list, from which a release sends them through the same dispatch
 * step. Everything runs on Qt socket signals, so the event loop must turn for requests to arrive.
 * The handler is looked up at each dispatch, so replacing it also changes how parked requests are
 * answered.
 */
#pragma once

// An HTTP/1.1 service of the test's own on 127.0.0.1 (port 0). Each request is handed to the test's
// handler, which answers it or parks it until the test releases it. It records every request; nothing
// in it reaches beyond this machine.

#include <QByteArray>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>
#include <QUrlQuery>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

class FakeHTTPService {
public:
    using Headers = QList<std::pair<QByteArray, QByteArray>>;

    struct Request {
        QByteArray method;
        QByteArray target; // path and query as sent
        Headers headers;
        QByteArray body;

        // The first match wins, whatever its case. A missing header and one with an empty value
        // both give an empty result; hasHeader tells them apart.
        QByteArray header(QByteArrayView name) const {
            for (const auto& [key, value] : headers) {
                if (key.compare(name, Qt::CaseInsensitive) == 0) {
                    return value;
                }
            }
            return {};
        }
        bool hasHeader(QByteArrayView name) const {
            for (const auto& [key, value] : headers) {
                if (key.compare(name, Qt::CaseInsensitive) == 0) {
                    return true;
                }
            }
            return false;
        }
        // The decoded path, without the query.
        QString path() const { return QUrl::fromEncoded(target).path(QUrl::FullyDecoded); }
        QUrlQuery query() const { return QUrlQuery(QUrl::fromEncoded(target)); }
        // A body that is not a JSON object gives an empty object, not an error.
        QJsonObject json() const { return QJsonDocument::fromJson(body).object(); }
    };

    struct Response {
        int status = 200;
        QByteArray body = QByteArrayLiteral("{}");
        QByteArray contentType = QByteArrayLiteral("application/json");
        Headers headers{};

        static Response json(int status, const QJsonObject& object) {
            return {status, QJsonDocument(object).toJson(QJsonDocument::Compact)};
        }
    };

    // Answers a request; nothing parks it until release().
    using Handler = std::function<std::optional<Response>(const Request&)>;

    explicit FakeHTTPService(Handler answer = {}) : handler(std::move(answer)) {
        m_server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] { accept(); });
    }

    bool isListening() const { return m_server.isListening(); }
    quint16 port() const { return m_server.serverPort(); }
    QUrl url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port())); }

    Handler handler;
    QList<Request> requests;

    qsizetype parked() const { return m_parked.size(); }
    // Sends every parked request through the handler again, in arrival order.
    void release() {
        // The list is emptied before the loop because the handler may park a request again; that
        // entry lands in the fresh list and waits for the next release. Requests are not recorded
        // a second time here.
        const auto parked = std::exchange(m_parked, {});
        for (const auto& [socket, request] : parked) {
            // The pointer is null once a client has disconnected and its socket was deleted; such
            // a request is dropped.
            if (socket) {
                dispatch(socket.data(), request);
            }
        }
    }

private:
    static constexpr qsizetype kMaxHeadBytes = 64 * 1024;
    static constexpr qsizetype kMaxBodyBytes = 64 * 1024 * 1024;

    void accept() {
        // One signal may stand for several waiting connections, so the queue is drained.
        while (QTcpSocket* socket = m_server.nextPendingConnection()) {
            // Shared with the lambda below, so the bytes gathered so far live as long as the
            // socket's connection to it.
            auto buffer = std::make_shared<QByteArray>();
            QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
                buffer->append(socket->readAll());
                read(socket, *buffer);
            });
        }
    }

    // Runs again on the whole buffer whenever bytes arrive. An incomplete request leaves the
    // buffer untouched, so parsing simply starts over with more data.
    void read(QTcpSocket* socket, QByteArray& buffer) {
        const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
        if (headEnd < 0) {
            if (buffer.size() > kMaxHeadBytes) {
                socket->abort();
            }
            return;
        }
        Request request;
        // Splitting at the line feed leaves a carriage return on each line, which the trimming
        // removes.
        const QList<QByteArray> lines = buffer.left(headEnd).split('\n');
        const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
        request.method = requestLine.value(0);
        request.target = requestLine.value(1);
        qsizetype length = 0;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines[i].indexOf(':');
            if (colon <= 0) {
                continue;
            }
            const QByteArray name = lines[i].left(colon).trimmed();
            const QByteArray value = lines[i].mid(colon + 1).trimmed();
            request.headers.append({name, value});
            if (name.compare("content-length", Qt::CaseInsensitive) == 0) {
                // Text that is not a number gives 0, as does a missing header, so the body is then
                // taken as empty. If the header repeats, the last one counts.
                length = value.toLongLong();
            }
        }
        if (length < 0 || length > kMaxBodyBytes) {
            socket->abort();
            return;
        }
        // The 4 is the blank-line separator: with headEnd 60 and length 10, the request is
        // complete at 74 bytes.
        if (buffer.size() < headEnd + 4 + length) {
            return;
        }
        request.body = buffer.mid(headEnd + 4, length);
        // Anything past the body is discarded too; a connection serves one request, since its
        // answer closes it.
        buffer.clear();
        requests.append(request);
        dispatch(socket, request);
    }

    void dispatch(QTcpSocket* socket, const Request& request) {
        // Without a handler the default response goes out: status 200 with an empty JSON object.
        std::optional<Response> answer = handler ? handler(request) : std::optional<Response>(Response{});
        if (!answer) {
            m_parked.append({QPointer<QTcpSocket>(socket), request});
            return;
        }
        QByteArray out = "HTTP/1.1 " + QByteArray::number(answer->status) + " Fake\r\n";
        out += "Content-Type: " + answer->contentType + "\r\n";
        out += "Content-Length: " + QByteArray::number(answer->body.size()) + "\r\n";
        for (const auto& [name, value] : answer->headers) {
            out += name + ": " + value + "\r\n";
        }
        out += "Connection: close\r\n\r\n";
        out += answer->body;
        socket->write(out);
        // Closes after the pending bytes are written; an abort here would discard them.
        socket->disconnectFromHost();
    }

    QTcpServer m_server;
    QList<std::pair<QPointer<QTcpSocket>, Request>> m_parked;
};
