#include "link/LinkListener.h"

#include "link/LinkSocket.h"

#include <QMetaMethod>
#include <QSslSocket>

namespace Snapwell {

LinkListener::LinkListener(const QSslConfiguration& tls, qint64 maximumMessageSize, QObject* parent)
    : QTcpServer(parent), m_tls(tls), m_maximum(maximumMessageSize) {}

bool LinkListener::listenOn(std::optional<quint16> port, const QHostAddress& address) {
    // QTcpServer sets SO_REUSEADDR on Unix, which is the reuse the link asks for.
    return listen(address, port.value_or(0));
}

void LinkListener::incomingConnection(qintptr descriptor) {
    auto* socket = new QSslSocket;
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        return;
    }
    socket->setSslConfiguration(m_tls);
    LinkSocket* link = LinkSocket::server(socket, m_maximum);
    if (isSignalConnected(QMetaMethod::fromSignal(&LinkListener::accepted))) {
        emit accepted(link);
    } else {
        delete link;
    }
}

} // namespace Snapwell
