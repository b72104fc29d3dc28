#pragma once

#include <QSslConfiguration>
#include <QString>
#include <QTcpServer>

#include <functional>
#include <optional>

namespace Snapwell {

class LinkSocket;

// The booth's listening socket for the device link: every accepted TCP connection becomes a server-side
// LinkSocket (TLS 1.3 with the booth's identity, then WebSocket), handed over not yet started. Lives on
// the link's network queue like its sockets.
class LinkListener : public QTcpServer {
    Q_OBJECT
public:
    using ConnectionHandler = std::function<void(LinkSocket*)>;

    LinkListener(const QSslConfiguration& tls, qint64 maximumMessageSize, QObject* parent = nullptr);

    // The handler owns each socket it is given; without one, connections are dropped.
    void setConnectionHandler(ConnectionHandler handler) { m_handler = std::move(handler); }

    // On all addresses unless told otherwise; none means any free port. False with errorText() and
    // addressInUse() set when the port cannot be had. The local address and port may be reused at once
    // after a restart.
    bool listenOn(std::optional<quint16> port, const QHostAddress& address = QHostAddress::Any);
    bool addressInUse() const { return serverError() == QAbstractSocket::AddressInUseError; }
    QString errorText() const { return errorString(); }

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    QSslConfiguration m_tls;
    qint64 m_maximum;
    ConnectionHandler m_handler;
};

} // namespace Snapwell
