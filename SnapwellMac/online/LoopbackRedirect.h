#pragma once

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QPromise>
#include <QString>
#include <QTcpServer>
#include <QTimer>
#include <QUrl>

#include <chrono>
#include <memory>
#include <optional>

class QTcpSocket;

namespace Snapwell {

// Takes the one redirect that ends a sign-in in the system browser: a listener on 127.0.0.1 (a free
// port) that answers the browser with a short page. Only a request that carries the sign-in's own state
// is taken; anything else gets an error page and the wait goes on. Requests are read with a size bound
// and a deadline, and only a few connections are served at once. GUI thread only.
class LoopbackRedirect : public QObject {
    Q_OBJECT

public:
    // A redirect's request head is a few hundred bytes.
    static constexpr qsizetype maxRequestBytes = 16 * 1024;
    // A browser sends its request at once; a connection that does not is dropped.
    static constexpr std::chrono::seconds readDeadline{10};
    static constexpr int maxConnections = 8;

    explicit LoopbackRedirect(QObject* parent = nullptr);
    ~LoopbackRedirect() override;

    // Starts listening on 127.0.0.1 with a port the system picks; false when that failed.
    bool listen();
    quint16 port() const;
    // "http://127.0.0.1:<port>/": where the browser is sent back to.
    QString redirectURI() const;
    // The state the sign-in was begun with; requests without it are not taken.
    void expectState(const QString& state);

    // The address the browser was sent back to (with its query), or nothing when the wait ran out or was
    // cancelled.
    QCoro::Task<std::optional<QUrl>> waitForRedirect(std::chrono::milliseconds timeout);
    // Ends the wait without a redirect and stops listening.
    void cancel();
    bool wasCancelled() const { return m_cancelled; }

private:
    void accept();
    void readFrom(QTcpSocket* socket);
    void answer(QTcpSocket* socket, int status, const QByteArray& reason, const QString& text);
    void finish(std::optional<QUrl> callback);

    QTcpServer m_server;
    QString m_state;
    std::shared_ptr<QPromise<std::optional<QUrl>>> m_result;
    QTimer m_timeout;
    bool m_done = false;
    bool m_cancelled = false;
    QList<QPointer<QTcpSocket>> m_sockets;
};

} // namespace Snapwell
