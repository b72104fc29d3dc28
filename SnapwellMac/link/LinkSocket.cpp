#include "link/LinkSocket.h"

#include <QMetaMethod>
#include <QSslSocket>
#include <QThread>
#include <QTimer>

#include <algorithm>

namespace Snapwell {

namespace {

// How long an ended connection may go without any of what it still has to send leaving, before it is
// dropped: a peer that stopped reading. One that goes on reading keeps it, a long message at a slow
// peer's pace included, for no longer than an open connection may leave a backlog unread
// (backlogTimeout, the largest message over a slow network).
constexpr int kLingerMilliseconds = 5000;
// What the socket keeps of the peer's bytes that are not read yet; past it the rest waits in the
// system's buffers, and a peer that sends faster than it is read is slowed down.
constexpr qint64 kReadBufferBytes = 64 * 1024;
// The bytes read from one peer in one turn of the event loop (see messagesPerTurn).
constexpr qint64 kBytesPerTurn = 64 * 1024;
// A long message goes to TLS in parts of this size, and the socket is handed the next while it holds
// less than two: enough to keep the network busy while TLS encrypts the next part.
constexpr qint64 kPartBytes = 256 * 1024;
constexpr qint64 kSocketHeldBytes = 2 * kPartBytes;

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
    : m_role(role), m_socket(socket), m_peerAddress(socket->peerAddress()), m_maximum(maximumMessageSize),
      m_reader(role == Role::server, [this] { return currentLimit(); }), m_messagesLeft(messagesPerTurn),
      m_bytesLeft(kBytesPerTurn), m_lingerTimeout(kLingerMilliseconds) {
    socket->setParent(this);
    socket->setReadBufferSize(kReadBufferBytes);
    // Whoever held it may have handed its deletion to the thread's queue as the queue went, which drops
    // what it has not run: a socket still there when its thread ends goes with it.
    connect(thread(), &QThread::finished, this, &QObject::deleteLater);
    m_backlogTimer = new QTimer(this);
    m_backlogTimer->setSingleShot(true);
    connect(m_backlogTimer, &QTimer::timeout, this, &LinkSocket::backlogTimedOut);
    m_setupTimer = new QTimer(this);
    m_setupTimer->setSingleShot(true);
    connect(m_setupTimer, &QTimer::timeout, this, &LinkSocket::setupTimedOut);
    connect(socket, &QSslSocket::encrypted, this, &LinkSocket::onEncrypted);
    connect(socket, &QIODevice::readyRead, this, &LinkSocket::onReadable);
    connect(socket, &QIODevice::bytesWritten, this, &LinkSocket::onPlainTaken);
    connect(socket, &QSslSocket::encryptedBytesWritten, this, &LinkSocket::onEncryptedWritten);
    // Queued: the TLS backend is still at work when it reports a failed handshake, and closing the socket
    // under it from the signal crashes it.
    connect(
        socket, &QAbstractSocket::errorOccurred, this,
        [this](QAbstractSocket::SocketError) { end(State::failed, m_socket->errorString(), std::nullopt); },
        Qt::QueuedConnection);
    // At once, since the socket may close (and so end the connection) before the queued report runs.
    connect(socket, &QAbstractSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
        if (m_phase == Phase::tls && (error == QAbstractSocket::SslHandshakeFailedError ||
                                      error == QAbstractSocket::SslInternalError ||
                                      error == QAbstractSocket::SslInvalidUserDataError)) {
            m_failedInTLS = true;
        }
    });
    connect(socket, &QAbstractSocket::disconnected, this, [this] {
        dropUnsent();
        end(State::failed, QStringLiteral("the connection was closed"), std::nullopt);
    });
    if (role == Role::client) {
        connect(socket, &QAbstractSocket::connected, this, [this] {
            if (m_phase == Phase::tls) {
                armSetupDeadline(m_setupDeadlines.tls, QStringLiteral("the TLS handshake"));
            }
        });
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

qint64 LinkSocket::backlog() const {
    return m_waitingBytes + m_unsentBytes + m_socket->bytesToWrite() + m_socket->encryptedBytesToWrite();
}

void LinkSocket::start() {
    if (std::exchange(m_started, true)) {
        return;
    }
    if (m_phase == Phase::ended) {
        // The peer left, or the owner cancelled, before anyone was connected to hear it.
        if (std::exchange(m_endUnreported, false)) {
            report(m_state);
        }
        return;
    }
    if (m_role == Role::server) {
        // An accepted connection waits for its owner on another thread; the peer may be gone by now.
        if (m_socket->state() != QAbstractSocket::ConnectedState) {
            end(State::failed, QStringLiteral("the connection was closed before it was set up"),
                std::nullopt);
            return;
        }
        m_socket->startServerEncryption();
    } else {
        armSetupDeadline(m_setupDeadlines.connect, QStringLiteral("the connection"));
        m_socket->connectToHostEncrypted(m_host, m_port);
    }
}

void LinkSocket::armSetupDeadline(std::chrono::milliseconds deadline, const QString& step) {
    m_setupStep = step;
    if (deadline.count() > 0) {
        m_setupTimer->start(deadline);
    } else {
        m_setupTimer->stop();
    }
}

void LinkSocket::setupTimedOut() {
    if (m_phase != Phase::tls && m_phase != Phase::upgrade) {
        return;
    }
    end(State::failed, m_setupStep + QStringLiteral(" took too long"), std::nullopt);
    m_socket->abort();
}

void LinkSocket::onEncrypted() {
    if (m_phase != Phase::tls) {
        return;
    }
    if (m_socket->sessionProtocol() != QSsl::TlsV1_3) {
        m_failedInTLS = true;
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
        armSetupDeadline(m_setupDeadlines.upgrade, QStringLiteral("the WebSocket upgrade"));
        write(WebSocket::clientRequest(hostHeader(m_host, m_port), m_key), {});
    }
    onReadable();
}

void LinkSocket::onReadable() {
    if (m_phase == Phase::upgrade) {
        readUpgrade();
    } else if (m_phase == Phase::open) {
        readFrames();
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
        readFrames();
    }
}

void LinkSocket::becomeOpen() {
    m_phase = Phase::open;
    m_setupTimer->stop();
    while (!m_waiting.empty() && m_phase == Phase::open) {
        Outgoing next = std::move(m_waiting.front());
        m_waiting.pop_front();
        m_waitingBytes -= next.payload.size();
        writeFrame(next.opcode, next.payload, std::move(next.processed));
    }
    report(State::ready);
}

void LinkSocket::readFrames() {
    // A receiver that sends or closes may come back here; the loop below carries on instead.
    if (m_reading) {
        return;
    }
    m_reading = true;
    while (m_phase == Phase::open) {
        if (m_backlogged || (m_readGate && !m_readGate())) {
            m_readingHeld = true;
            break;
        }
        if (m_messagesLeft <= 0) {
            continueLater();
            break;
        }
        std::optional<WebSocket::FrameReader::Message> message = m_reader.next();
        if (!message) {
            if (m_reader.fault() != WebSocket::FrameReader::Fault::none) {
                break;
            }
            if (m_bytesLeft <= 0) {
                continueLater();
                break;
            }
            const QByteArray bytes = m_socket->read(m_bytesLeft);
            if (bytes.isEmpty()) {
                break; // readyRead comes with more
            }
            m_bytesLeft -= bytes.size();
            m_reader.append(bytes);
            continue;
        }
        --m_messagesLeft;
        if (message->opcode == WebSocket::Opcode::ping) {
            // Of several pings waiting, only the newest is answered (RFC 6455, 5.5.3).
            m_pong = message->payload;
        }
        emit messageReceived(message->opcode, message->payload);
    }
    m_reading = false;
    answerPing();
    switch (m_reader.fault()) {
    case WebSocket::FrameReader::Fault::none:
        break;
    case WebSocket::FrameReader::Fault::protocol:
        end(State::failed, QStringLiteral("the peer broke the WebSocket protocol"),
            WebSocket::closeProtocolError);
        break;
    case WebSocket::FrameReader::Fault::tooBig:
        m_refusedTooLarge = true;
        end(State::failed, QStringLiteral("the peer sent a message larger than allowed"), std::nullopt);
        break;
    }
}

void LinkSocket::continueLater() {
    if (std::exchange(m_continuationQueued, true)) {
        return;
    }
    // Queued behind whatever else the event loop has for this turn.
    QMetaObject::invokeMethod(this, &LinkSocket::continueReading, Qt::QueuedConnection);
}

void LinkSocket::continueReading() {
    m_continuationQueued = false;
    m_messagesLeft = messagesPerTurn;
    m_bytesLeft = kBytesPerTurn;
    readFrames();
}

void LinkSocket::resumeReading() {
    if (std::exchange(m_readingHeld, false)) {
        readFrames();
    }
}

void LinkSocket::answerPing() {
    if (m_pong && m_phase == Phase::open && !m_backlogged) {
        const QByteArray payload = *std::exchange(m_pong, std::nullopt);
        writeFrame(WebSocket::Opcode::pong, payload, {});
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
        m_waitingBytes += payload.size();
        m_waiting.push_back({payload, opcode, std::move(processed)});
        updateBacklog();
        return;
    case Phase::open:
        writeFrame(opcode, payload, std::move(processed));
        return;
    }
}

void LinkSocket::write(const QByteArray& bytes, std::function<void()> processed) {
    m_unsent.push_back({bytes, {}, std::nullopt});
    m_unsentBytes += bytes.size();
    m_queued += bytes.size();
    if (processed) {
        m_pending.push_back({m_queued, std::nullopt, std::move(processed)});
    }
    feed();
    updateBacklog();
}

void LinkSocket::writeFrame(WebSocket::Opcode opcode, const QByteArray& payload,
                            std::function<void()> processed) {
    // Frames a client sends are masked (RFC 6455, 5.3).
    const auto mask = m_role == Role::client ? std::optional(WebSocket::newMaskKey()) : std::nullopt;
    Unsent frame{WebSocket::frameHead(opcode, static_cast<quint64>(payload.size()), mask), payload, mask};
    const qint64 bytes = frame.head.size() + payload.size();
    m_unsent.push_back(std::move(frame));
    m_unsentBytes += bytes;
    m_queued += bytes;
    if (processed) {
        m_pending.push_back({m_queued, std::nullopt, std::move(processed)});
    }
    feed();
    updateBacklog();
}

void LinkSocket::feed() {
    while (!m_unsent.empty() && m_socket->state() == QAbstractSocket::ConnectedState &&
           m_socket->bytesToWrite() + m_socket->encryptedBytesToWrite() < kSocketHeldBytes) {
        Unsent& next = m_unsent.front();
        qint64 handed = 0;
        if (next.handed == 0 && !next.head.isEmpty()) {
            m_socket->write(next.head);
            handed += next.head.size();
        }
        const qint64 part = std::min(kPartBytes, next.payload.size() - next.handed);
        if (part > 0) {
            const char* from = next.payload.constData() + next.handed;
            if (next.mask) {
                QByteArray masked(from, part);
                WebSocket::applyMask(masked.data(), part, *next.mask, next.handed);
                m_socket->write(masked);
            } else {
                m_socket->write(from, part);
            }
            next.handed += part;
            handed += part;
        }
        m_handed += handed;
        m_unsentBytes -= handed;
        if (next.handed == next.payload.size()) {
            m_unsent.pop_front();
        } else {
            next.head.clear(); // gone with the first part
        }
    }
    if (m_closeWhenSent && m_unsent.empty()) {
        m_closeWhenSent = false;
        m_socket->disconnectFromHost();
    }
}

void LinkSocket::dropUnsent() {
    m_unsent.clear();
    m_unsentBytes = 0;
    m_closeWhenSent = false;
}

void LinkSocket::onPlainTaken() {
    // TLS reports the plain bytes it took before it hands what it made of them to the socket: look once
    // it is done.
    if (!std::exchange(m_progressQueued, true)) {
        QMetaObject::invokeMethod(
            this,
            [this] {
                m_progressQueued = false;
                progress();
            },
            Qt::QueuedConnection);
    }
}

void LinkSocket::onEncryptedWritten(qint64 bytes) {
    m_encryptedWritten += bytes;
    progress();
}

void LinkSocket::progress() {
    // A message is out once TLS took it and everything TLS had made by then went to the system.
    const qint64 taken = m_handed - m_socket->bytesToWrite();
    const qint64 made = m_encryptedWritten + m_socket->encryptedBytesToWrite();
    for (Pending& pending : m_pending) {
        if (pending.encryptedEnd) {
            continue;
        }
        if (pending.end > taken) {
            break;
        }
        pending.encryptedEnd = made;
    }
    while (!m_pending.empty() && m_pending.front().encryptedEnd &&
           *m_pending.front().encryptedEnd <= m_encryptedWritten) {
        std::function<void()> processed = std::move(m_pending.front().processed);
        m_pending.pop_front();
        processed();
    }
    feed();
    updateBacklog();
    if (m_lingerTimer != nullptr && m_lingerTimer->isActive()) {
        linger(); // something went out: the peer is still taking what is left
    }
}

void LinkSocket::runAllProcessed() {
    while (!m_pending.empty()) {
        std::function<void()> processed = std::move(m_pending.front().processed);
        m_pending.pop_front();
        processed();
    }
}

void LinkSocket::updateBacklog() {
    if (m_phase == Phase::ended) {
        return;
    }
    const bool over = backlog() > backlogLimit;
    if (over == m_backlogged) {
        return;
    }
    m_backlogged = over;
    if (over) {
        m_backlogTimer->start(m_backlogTimeout);
    } else {
        m_backlogTimer->stop();
    }
    emit backlogChanged(over);
    if (!over) {
        answerPing();
        if (m_readingHeld) {
            // Not from inside the socket's own signal, which may have brought us here.
            QMetaObject::invokeMethod(this, &LinkSocket::resumeReading, Qt::QueuedConnection);
        }
    }
}

void LinkSocket::backlogTimedOut() {
    if (!m_backlogged || m_phase == Phase::ended) {
        return;
    }
    end(State::failed, QStringLiteral("the peer did not read what it was sent"), std::nullopt);
    m_socket->abort();
    dropUnsent();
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
        writeFrame(WebSocket::Opcode::close, WebSocket::closePayload(*closeCode), {});
        m_closeSent = true;
    }
    m_phase = Phase::ended;
    m_errorText = error;
    m_backlogTimer->stop();
    m_setupTimer->stop();
    m_pong.reset();
    m_waitingBytes = 0;
    while (!m_waiting.empty()) {
        std::function<void()> processed = std::move(m_waiting.front().processed);
        m_waiting.pop_front();
        if (processed) {
            processed();
        }
    }
    runAllProcessed();
    if (m_socket->state() == QAbstractSocket::ConnectedState && !m_unsent.empty()) {
        // What was written goes out first, a part at a time, and then the socket closes.
        m_closeWhenSent = true;
    } else {
        dropUnsent();
    }
    if (m_socket->state() != QAbstractSocket::UnconnectedState) {
        if (!m_closeWhenSent) {
            m_socket->disconnectFromHost();
        }
        m_lingerTimer = new QTimer(this);
        m_lingerTimer->setSingleShot(true);
        connect(m_lingerTimer, &QTimer::timeout, this, [this] {
            m_socket->abort();
            dropUnsent();
        });
        m_lingerBound = QDeadlineTimer(m_backlogTimeout);
        linger();
    }
    report(state);
}

void LinkSocket::linger() {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(m_lingerBound.remainingTimeAsDuration());
    m_lingerTimer->start(std::min(m_lingerTimeout, left));
}

void LinkSocket::report(State state) {
    m_state = state;
    if (isSignalConnected(QMetaMethod::fromSignal(&LinkSocket::stateChanged))) {
        emit stateChanged(state);
    } else if (state == State::failed || state == State::cancelled) {
        m_endUnreported = true; // start() tells those connected by then
    }
}

} // namespace Snapwell
