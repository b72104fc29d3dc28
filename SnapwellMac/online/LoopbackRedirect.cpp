/*
 * Receives a browser's sign-in redirect through a small HTTP server on the local machine and hands
 * its URL to a waiting coroutine. Callers listen first, since the port makes up the redirect
 * address, then set the expected state and wait. Each connection gathers its request head until it
 * can be answered with a short page. A matching redirect, a timeout, a cancel and destruction all
 * end in the same one-time finish, which settles the shared promise.
 */
#include "online/LoopbackRedirect.h"

#include "online/OnlineLog.h"

#include <QCoroFuture>
#include <QHostAddress>
#include <QTcpSocket>
#include <QUrlQuery>

namespace Snapwell {

namespace {

QString page(const QString& text) {
    return QStringLiteral("<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Lumabo</title></head>"
                          "<body style=\"font-family:sans-serif;margin:3em\"><p>") +
           text.toHtmlEscaped() + QStringLiteral("</p></body></html>");
}

} // namespace

LoopbackRedirect::LoopbackRedirect(QObject* parent) : QObject(parent) {
    m_result = std::make_shared<QPromise<std::optional<QUrl>>>();
    m_result->start();
    m_server.setMaxPendingConnections(maxConnections);
    connect(&m_server, &QTcpServer::newConnection, this, &LoopbackRedirect::accept);
    m_timeout.setSingleShot(true);
    connect(&m_timeout, &QTimer::timeout, this, [this] { finish(std::nullopt); });
}

LoopbackRedirect::~LoopbackRedirect() {
    // Completes a wait still in progress with an empty result while the timer and server members
    // still exist.
    finish(std::nullopt);
}

bool LoopbackRedirect::listen() {
    // Port 0 lets the system pick a free port, and the loopback address keeps other machines from
    // connecting.
    return m_server.listen(QHostAddress::LocalHost, 0);
}

quint16 LoopbackRedirect::port() const {
    return m_server.serverPort();
}

QString LoopbackRedirect::redirectURI() const {
    return QStringLiteral("http://127.0.0.1:") + QString::number(port()) + u'/';
}

void LoopbackRedirect::expectState(const QString& state) {
    m_state = state;
}

QCoro::Task<std::optional<QUrl>> LoopbackRedirect::waitForRedirect(std::chrono::milliseconds timeout) {
    if (!m_done) {
        m_timeout.start(timeout);
    }
    // The promise keeps its result, so a wait begun after finish() returns at once. Nothing here
    // touches the object after resuming.
    const QFuture<std::optional<QUrl>> result = m_result->future();
    co_return co_await result;
}

void LoopbackRedirect::cancel() {
    if (!m_done) {
        // Timeout and cancel both yield an empty result; this flag records the cancel, unless an
        // outcome was already settled.
        m_cancelled = true;
    }
    finish(std::nullopt);
}

// The first outcome wins and later calls do nothing, so the promise gets exactly one result.
// Closing the server stops new connections but leaves accepted sockets open to finish sending
// their page.
void LoopbackRedirect::finish(std::optional<QUrl> callback) {
    if (m_done) {
        return;
    }
    m_done = true;
    m_timeout.stop();
    m_server.close();
    m_result->addResult(callback);
    m_result->finish();
}

void LoopbackRedirect::accept() {
    while (QTcpSocket* socket = m_server.nextPendingConnection()) {
        // Forget sockets that went away, then refuse what exceeds the cap.
        m_sockets.removeIf([](const QPointer<QTcpSocket>& s) { return s.isNull(); });
        if (m_done || m_sockets.size() >= maxConnections) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        m_sockets.append(socket);
        socket->setParent(this);
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readFrom(socket); });
        // Runs from acceptance and isn't restarted by incoming data, so a client that trickles
        // bytes can't hold its place in the cap.
        auto* deadline = new QTimer(socket);
        deadline->setSingleShot(true);
        connect(deadline, &QTimer::timeout, socket, [socket] {
            socket->abort();
            socket->deleteLater();
        });
        deadline->start(readDeadline);
    }
}

void LoopbackRedirect::readFrom(QTcpSocket* socket) {
    if (socket->property("answered").toBool()) {
        socket->readAll();
        return;
    }
    QByteArray head = socket->property("head").toByteArray();
    // Reads at most one byte past the limit, enough to tell an oversized head from one that just
    // fits. The partial head is kept on the socket between signals.
    head += socket->read(maxRequestBytes + 1 - head.size());
    if (head.size() > maxRequestBytes) {
        answer(socket, 431, QByteArrayLiteral("Request Header Fields Too Large"),
               QStringLiteral("The request was too large."));
        return;
    }
    const qsizetype end = head.indexOf("\r\n\r\n");
    if (end < 0) {
        socket->setProperty("head", head);
        return;
    }
    const QList<QByteArray> requestLine = head.left(head.indexOf("\r\n")).split(' ');
    if (requestLine.size() != 3 || requestLine[0] != "GET" || !requestLine[2].startsWith("HTTP/1.")) {
        answer(socket, 400, QByteArrayLiteral("Bad Request"),
               QStringLiteral("This is not a sign-in answer."));
        return;
    }
    const QUrl target = QUrl::fromEncoded(requestLine[1]);
    // "/?state=abc&code=x" passes, while "/favicon.ico" gets a 404 and the wait goes on.
    if (!target.isValid() || !target.isRelative() || target.path() != QStringLiteral("/")) {
        answer(socket, 404, QByteArrayLiteral("Not Found"), QStringLiteral("Nothing here."));
        return;
    }
    const QUrlQuery query(target);
    // With no expected state set, every redirect is refused; a wrong state is answered without
    // ending the wait.
    if (m_done || m_state.isEmpty() || query.queryItemValue(QStringLiteral("state")) != m_state) {
        answer(socket, 400, QByteArrayLiteral("Bad Request"),
               QStringLiteral("This answer does not belong to the sign-in Lumabo is waiting for."));
        return;
    }
    const bool refused = query.hasQueryItem(QStringLiteral("error"));
    answer(socket, 200, QByteArrayLiteral("OK"),
           refused ? QStringLiteral(
                         "Google sign-in did not complete. You can close this tab and try again in Lumabo.")
                   : QStringLiteral("Lumabo received Google's answer. You can close this tab."));
    // Built before finish(), which closes the server and with it loses the port. The query stays
    // percent-encoded, and one carrying "error" is delivered too.
    QUrl callback(redirectURI());
    callback.setQuery(target.query(QUrl::FullyEncoded), QUrl::StrictMode);
    qCInfo(lcOnline).noquote() << QStringLiteral("GoogleAuth: the browser came back to the booth");
    finish(callback);
}

void LoopbackRedirect::answer(QTcpSocket* socket, int status, const QByteArray& reason, const QString& text) {
    socket->setProperty("answered", true);
    const QByteArray body = page(text).toUtf8();
    QByteArray out = QByteArrayLiteral("HTTP/1.1 ") + QByteArray::number(status) + ' ' + reason +
                     QByteArrayLiteral("\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: ") +
                     QByteArray::number(body.size()) +
                     QByteArrayLiteral("\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n") + body;
    socket->write(out);
    // Closes only after the queued bytes are written; the disconnected signal then deletes the
    // socket.
    socket->disconnectFromHost();
}

} // namespace Snapwell

#include "moc_LoopbackRedirect.cpp"
