#pragma once

#include <QSslConfiguration>
#include <QString>
#include <QTcpServer>

#include <optional>

namespace Snapwell {

class LinkSocket;

Q_MOC_INCLUDE("link/LinkSocket.h")

// The booth's listening socket for the device link: every accepted TCP connection becomes a server-side
// LinkSocket (TLS 1.3 with the booth's identity, then WebSocket), handed over not yet started. Lives on
// the link's network queue like its sockets.
class LinkListener : public QTcpServer {
    Q_OBJECT
public:
    // Connections the system holds for the listener until it takes them: the most Linux grants by
    // default (net.core.somaxconn caps it). A full queue drops a new connection's first packet and a
    // tablet then waits a second for its system to try again; a connect-and-close loop fills 1,024 places
    // whenever the accepting thread is kept off the processor for a tenth of a second on a busy machine.
    // Small enough that a full queue is taken in well under a second.
    static constexpr int listenBacklog = 4096;

    LinkListener(const QSslConfiguration& tls, qint64 maximumMessageSize, QObject* parent = nullptr);

    // The booth's end of the accepted connection on `descriptor`, made on the calling thread, not yet
    // started; none when the descriptor is no socket any more.
    static LinkSocket* socketFor(qintptr descriptor, const QSslConfiguration& tls, qint64 maximumMessageSize);

    // On all addresses unless told otherwise; none means any free port. False with errorText() and
    // addressInUse() set when the port cannot be had. The local address and port may be reused at once
    // after a restart.
    bool listenOn(std::optional<quint16> port, const QHostAddress& address = QHostAddress::Any);
    bool addressInUse() const { return serverError() == QAbstractSocket::AddressInUseError; }
    QString errorText() const { return errorString(); }

signals:
    // A connection came in, not yet started; told on the listener's thread. The one receiver owns the
    // socket; with nobody connected, connections are dropped.
    void accepted(Snapwell::LinkSocket* socket);

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    QSslConfiguration m_tls;
    qint64 m_maximum;
};

} // namespace Snapwell
