#include "link/LinkSocket.h"

#include <QSslSocket>
#include <QTimer>

#include <algorithm>

namespace Snapwell {

namespace {

// How long an ended connection may take to flush and close before it is dropped.
constexpr int kLingerMilliseconds = 5000;

QByteArray hostHeader(const QString& host, quint16 port) {
    const QString name = host.contains(u':') ? u'[' + host + u']' : host;
    return (name + u':' + QString::number(port)).toUtf8();
}

} // namespace

LinkSocket* LinkSocket::server(QSslSocket* socket, qint64 maximumMessageSize) {
    return new LinkSocket(Role::server, socket, maximumMessageSize);
}

LinkSocket* LinkSocket::client(const QString& host, quint16 port, const std::optional<QString>& pin,
                               LinkTLS::Observer observer, qint64 maximumMessageSize) {
    auto* socket = new QSslSocket;
    socket->setSslConfiguration(LinkTLS::clientConfiguration());
    auto* made = new LinkSocket(Role::client, socket, maximumMessageSize);
    made->m_host = host;
    made->m_port = port;
    made->m_pin = pin;
    made->m_observer = std::move(observer);
    made->m_key = WebSocket::newKey();
    return made;
}

LinkSocket::LinkSocket(Role role, QSslSocket* socket, qint64 maximumMessageSize)
    : m_role(role), m_socket(socket), m_maximum(maximumMessageSize),
      m_reader(role == Role::server, [this] { return currentLimit(); }) {
    socket->setParent(this);
    connect(socket, &QSslSocket::encrypted, this, &LinkSocket::onEncrypted);
    connect(socket, &QIODevice::readyRead, this, &LinkSocket::onReadable);
    connect(socket, &QIODevice::bytesWritten, this, &LinkSocket::onWritten);
    connect(socket, &QSslSocket::encryptedBytesWritten, this, &LinkSocket::onWritten);
    // Queued: the TLS backend is still at work when it reports a failed handshake, and closing the socket
    // under it from the signal crashes it.
    connect(
        socket, &QAbstractSocket::errorOccurred, this,
        [this](QAbstractSocket::SocketError) { end(State::failed, m_socket->errorString(), std::nullopt); },
        Qt::QueuedConnection);
    connect(socket, &QAbstractSocket::disconnected, this,
            [this] { end(State::failed, QStringLiteral("the connection was closed"), std::nullopt); });
    if (role == Role::client) {
        connect(socket, &QSslSocket::sslErrors, this, [this](const QList<QSslError>&) {
            if (!m_verdict) {
                const QList<QSslCertificate> chain = m_socket->peerCertificateChain();
                m_verdict = LinkTLS::judge(chain, m_pin, m_observer);
                m_judgedFingerprint =
                    chain.isEmpty() ? QString() : LinkTLS::fingerprint(chain.first().toDer());
            }
            // The pin alone decides: the certificate is self-signed and its name is not the address.
            if (*m_verdict) {
                m_socket->ignoreSslErrors();
            }
        });
    }
}

LinkSocket::~LinkSocket() {
    m_phase = Phase::ended;
    m_socket->disconnect(this);
    m_socket->abort();
}

qint64 LinkSocket::currentLimit() const {
    return m_limit ? std::min(m_maximum, m_limit()) : m_maximum;
}

void LinkSocket::start() {
    if (m_role == Role::server) {
        m_socket->startServerEncryption();
    } else {
        m_socket->connectToHostEncrypted(m_host, m_port);
    }
}

void LinkSocket::onEncrypted() {
    if (m_phase != Phase::tls) {
        return;
    }
    if (m_socket->sessionProtocol() != QSsl::TlsV1_3) {
        end(State::failed, QStringLiteral("the peer did not speak TLS 1.3"), std::nullopt);
        return;
    }
    if (m_role == Role::client) {
        // Again after the handshake: a certificate that passed the system's own checks raised no
        // errors, so the pin has not been asked yet; and the certificate must be the one judged.
        const QList<QSslCertificate> chain = m_socket->peerCertificateChain();
        if (!m_verdict) {
            m_verdict = LinkTLS::judge(chain, m_pin, m_observer);
            m_judgedFingerprint = chain.isEmpty() ? QString() : LinkTLS::fingerprint(chain.first().toDer());
        }
        if (!*m_verdict || chain.isEmpty() ||
            LinkTLS::fingerprint(chain.first().toDer()) != m_judgedFingerprint) {
            end(State::failed, QStringLiteral("the booth's certificate is not the pinned one"), std::nullopt);
            return;
        }
    }
    m_phase = Phase::upgrade;
    if (m_role == Role::client) {
        write(WebSocket::clientRequest(hostHeader(m_host, m_port), m_key), {});
    }
    onReadable();
}

void LinkSocket::onReadable() {
    if (m_phase == Phase::upgrade) {
        readUpgrade();
    } else if (m_phase == Phase::open) {
        m_reader.append(m_socket->readAll());
        pumpFrames();
    }
}

void LinkSocket::readUpgrade() {
    m_head.append(m_socket->read(WebSocket::maxHandshakeBytes + 1 - m_head.size()));
    const auto headEnd = WebSocket::headEnd(m_head);
    if (!headEnd) {
        if (m_head.size() > WebSocket::maxHandshakeBytes) {
            end(State::failed, QStringLiteral("the WebSocket handshake is too long"), std::nullopt);
        }
        return;
    }
    const QByteArray head = m_head.left(*headEnd);
    const QByteArray rest = m_head.mid(*headEnd);
    m_head.clear();
    if (m_role == Role::server) {
        const WebSocket::ServerAnswer answer = WebSocket::answerRequest(head);
        write(answer.response, {});
        if (!answer.accepted) {
            end(State::failed, QStringLiteral("not a WebSocket version 13 request"), std::nullopt);
            return;
        }
    } else if (!WebSocket::checkResponse(head, m_key)) {
        end(State::failed, QStringLiteral("the booth did not accept the WebSocket upgrade"), std::nullopt);
        return;
    }
    becomeOpen();
    if (m_phase == Phase::open) {
        m_reader.append(rest);
        m_reader.append(m_socket->readAll());
        pumpFrames();
    }
}

void LinkSocket::becomeOpen() {
    m_phase = Phase::open;
    while (!m_waiting.empty() && m_phase == Phase::open) {
        Outgoing next = std::move(m_waiting.front());
        m_waiting.pop_front();
        write(WebSocket::frame(next.opcode, next.payload, m_role == Role::client), std::move(next.processed));
    }
    report(State::ready);
}

void LinkSocket::pumpFrames() {
    while (m_phase == Phase::open) {
        std::optional<WebSocket::FrameReader::Message> message = m_reader.next();
        if (!message) {
            break;
        }
        if (message->opcode == WebSocket::Opcode::ping) {
            write(WebSocket::frame(WebSocket::Opcode::pong, message->payload, m_role == Role::client), {});
        }
        if (m_messageHandler) {
            m_messageHandler(message->opcode, message->payload);
        }
    }
    switch (m_reader.fault()) {
    case WebSocket::FrameReader::Fault::none:
        break;
    case WebSocket::FrameReader::Fault::protocol:
        end(State::failed, QStringLiteral("the peer broke the WebSocket protocol"),
            WebSocket::closeProtocolError);
        break;
    case WebSocket::FrameReader::Fault::tooBig:
        end(State::failed, QStringLiteral("the peer sent a message larger than allowed"), std::nullopt);
        break;
    }
}

void LinkSocket::send(const QByteArray& payload, WebSocket::Opcode opcode, std::function<void()> processed) {
    switch (m_phase) {
    case Phase::ended:
        if (processed) {
            processed();
        }
        return;
    case Phase::tls:
    case Phase::upgrade:
        m_waiting.push_back({payload, opcode, std::move(processed)});
        return;
    case Phase::open:
        write(WebSocket::frame(opcode, payload, m_role == Role::client), std::move(processed));
        return;
    }
}

void LinkSocket::write(const QByteArray& bytes, std::function<void()> processed) {
    m_socket->write(bytes);
    m_queued += bytes.size();
    if (processed) {
        m_pending.push_back({m_queued, std::move(processed)});
    }
}

void LinkSocket::onWritten() {
    runProcessed(false);
}

void LinkSocket::runProcessed(bool all) {
    const qint64 taken = m_queued - m_socket->bytesToWrite();
    while (!m_pending.empty() && (all || m_pending.front().end <= taken)) {
        std::function<void()> processed = std::move(m_pending.front().processed);
        m_pending.pop_front();
        processed();
    }
}

void LinkSocket::cancel() {
    if (m_phase == Phase::ended) {
        return;
    }
    end(State::cancelled, {}, WebSocket::closeNormal);
}

void LinkSocket::end(State state, const QString& error, std::optional<quint16> closeCode) {
    if (m_phase == Phase::ended) {
        return;
    }
    if (closeCode && m_phase == Phase::open && !m_closeSent &&
        m_socket->state() == QAbstractSocket::ConnectedState) {
        write(WebSocket::frame(WebSocket::Opcode::close, WebSocket::closePayload(*closeCode),
                               m_role == Role::client),
              {});
        m_closeSent = true;
    }
    m_phase = Phase::ended;
    m_errorText = error;
    while (!m_waiting.empty()) {
        std::function<void()> processed = std::move(m_waiting.front().processed);
        m_waiting.pop_front();
        if (processed) {
            processed();
        }
    }
    runProcessed(true);
    if (m_socket->state() != QAbstractSocket::UnconnectedState) {
        m_socket->disconnectFromHost();
        m_lingerTimer = new QTimer(this);
        m_lingerTimer->setSingleShot(true);
        connect(m_lingerTimer, &QTimer::timeout, m_socket, &QAbstractSocket::abort);
        m_lingerTimer->start(kLingerMilliseconds);
    }
    report(state);
}

void LinkSocket::report(State state) {
    m_state = state;
    if (m_stateHandler) {
        m_stateHandler(state);
    }
}

} // namespace Snapwell
