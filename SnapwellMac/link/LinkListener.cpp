/*
 * Turns accepted TCP descriptors into server-side link sockets. incomingConnection() does so for
 * connections Qt accepts here, while the static socketFor() lets another thread convert a
 * descriptor accepted elsewhere.
 */
#include "link/LinkListener.h"

#include "link/LinkSocket.h"

#include <QMetaMethod>
#include <QSslSocket>

namespace Snapwell {

LinkListener::LinkListener(const QSslConfiguration& tls, qint64 maximumMessageSize, QObject* parent)
    : QTcpServer(parent), m_tls(tls), m_maximum(maximumMessageSize) {}

bool LinkListener::listenOn(std::optional<quint16> port, const QHostAddress& address) {
    // Set before listen(), which passes the backlog to the system.
    setListenBacklogSize(listenBacklog);
    // QTcpServer sets SO_REUSEADDR on Unix, which is the reuse the link asks for.
    return listen(address, port.value_or(0));
}

LinkSocket* LinkListener::socketFor(qintptr descriptor, const QSslConfiguration& tls,
                                    qint64 maximumMessageSize) {
    auto* socket = new QSslSocket;
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        return nullptr;
    }
    // The TLS settings must be in place before LinkSocket takes over the socket.
    socket->setSslConfiguration(tls);
    return LinkSocket::server(socket, maximumMessageSize);
}

void LinkListener::incomingConnection(qintptr descriptor) {
    LinkSocket* link = socketFor(descriptor, m_tls, m_maximum);
    if (link == nullptr) {
        return;
    }
    // Without a receiver nobody would own the new socket, so it is deleted.
    if (isSignalConnected(QMetaMethod::fromSignal(&LinkListener::accepted))) {
        emit accepted(link);
    } else {
        delete link;
    }
}

} // namespace Snapwell
