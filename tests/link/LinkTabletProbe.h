#pragma once

// Clients of the booth's link from any loopback address (127.0.0.2 and on are as good as 127.0.0.1 and
// count as other machines): silent connections, and a tablet's steps up to the booth's challenge and on
// through pairing or its proof. The calls block; a tablet is run off the thread that runs the booth's
// GUI side.

#include "link/LinkTLS.h"
#include "link/WebSocketFrames.h"

#include "Omberly/LinkAuth.h"
#include "Omberly/LinkMessage.h"
#include "Omberly/LinkService.h"

#include <QElapsedTimer>
#include <QSslConfiguration>
#include <QSslSocket>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

namespace LinkTest {

// A TCP connection from `source` (a 127.x.y.z address) to the port on 127.0.0.1, set up within
// `timeoutMs`; its descriptor, or -1.
inline int connectFrom(const char* source, quint16 port, int timeoutMs) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, source, &local.sin_addr);
    sockaddr_in booth{};
    booth.sin_family = AF_INET;
    booth.sin_port = htons(port);
    booth.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port is then picked at connect() for the whole address pair, as without bind(), so that a loop
    // of connections is not held to the ports still waiting out their close.
    const int late = 1;
    ::setsockopt(fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &late, sizeof late);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        ::close(fd);
        return -1;
    }
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&booth), sizeof booth) == 0) {
        return fd;
    }
    pollfd watched{fd, POLLOUT, 0};
    int error = 0;
    socklen_t length = sizeof error;
    if (errno != EINPROGRESS || ::poll(&watched, 1, timeoutMs) != 1 ||
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Whether the booth has ended the connection on `fd`, a connection that never sends (the booth sends
// nothing before the peer's TLS greeting, so anything readable is its end). Never waits.
inline bool endedByBooth(int fd) {
    pollfd watched{fd, POLLIN | POLLRDHUP, 0};
    if (::poll(&watched, 1, 0) != 1) {
        return false;
    }
    if ((watched.revents & (POLLHUP | POLLERR | POLLRDHUP)) != 0) {
        return true;
    }
    char byte = 0;
    const ssize_t read = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return read == 0 || (read < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

// How long a tablet took from the start of its connection to the TCP connection and to the challenge.
struct TabletTimes {
    std::chrono::nanoseconds connected;
    std::chrono::nanoseconds challenged;
};

// A tablet's connection from `source`, made and used on one thread: TCP, TLS, the WebSocket upgrade and
// the booth's challenge, then messages both ways. Every call blocks, up to the deadline it was opened
// with.
class TabletConnection {
public:
    // Up to the booth's challenge; false when something else came, the booth ended the connection or
    // `timeout` ran out first. A tablet slow to begin waits `silence` between its TCP connection and its
    // TLS handshake.
    bool open(quint16 port, const char* source, std::chrono::milliseconds timeout,
              std::chrono::milliseconds silence = std::chrono::milliseconds(0)) {
        m_timer.start();
        m_timeout = timeout;
        const int fd = connectFrom(source, port, left());
        if (fd < 0) {
            return false;
        }
        const std::chrono::nanoseconds connected(m_timer.nsecsElapsed());
        std::this_thread::sleep_for(silence);
        m_socket = std::make_unique<QSslSocket>();
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
        configuration.setProtocol(QSsl::TlsV1_3OrLater);
        m_socket->setSslConfiguration(configuration);
        if (!m_socket->setSocketDescriptor(fd)) {
            ::close(fd);
            return false;
        }
        m_socket->startClientEncryption();
        if (!m_socket->waitForEncrypted(left())) {
            return false;
        }
        const QByteArray key = Snapwell::WebSocket::newKey();
        m_socket->write(Snapwell::WebSocket::clientRequest("127.0.0.1:" + QByteArray::number(port), key));
        m_socket->flush();
        QByteArray received;
        std::optional<qsizetype> headEnd;
        for (;;) {
            received += m_socket->readAll();
            if ((headEnd = Snapwell::WebSocket::headEnd(received))) {
                break;
            }
            if (received.size() > Snapwell::WebSocket::maxHandshakeBytes ||
                !m_socket->waitForReadyRead(left())) {
                return false;
            }
        }
        if (!Snapwell::WebSocket::checkResponse(received.left(*headEnd), key)) {
            return false;
        }
        m_reader.append(received.mid(*headEnd));
        const auto challenge = next();
        if (!challenge || !challenge->is<Omberly::LinkMessage::Challenge>()) {
            return false;
        }
        m_nonce = challenge->as<Omberly::LinkMessage::Challenge>()->nonce;
        m_times = TabletTimes{connected, std::chrono::nanoseconds(m_timer.nsecsElapsed())};
        return true;
    }

    const TabletTimes& times() const { return m_times; }
    // The booth's nonce from its challenge.
    const QString& nonce() const { return m_nonce; }
    // The fingerprint of the certificate the booth showed.
    QString fingerprint() const {
        return Snapwell::LinkTLS::fingerprint(m_socket->peerCertificate().toDer());
    }

    // Bytes as they are, a part of a frame as well; false when they could not go out.
    bool sendRaw(const QByteArray& bytes) {
        m_socket->write(bytes);
        while (m_socket->bytesToWrite() > 0 || m_socket->encryptedBytesToWrite() > 0) {
            if (!m_socket->waitForBytesWritten(left())) {
                return false;
            }
        }
        return true;
    }
    bool send(const Omberly::LinkMessage& message) {
        return sendRaw(
            Snapwell::WebSocket::frame(Snapwell::WebSocket::Opcode::text, message.encoded(), true));
    }

    // The booth's next text message; none when the connection ended or the deadline passed first.
    std::optional<Omberly::LinkMessage> next() {
        for (;;) {
            if (const auto message = m_reader.next()) {
                if (message->opcode == Snapwell::WebSocket::Opcode::close) {
                    return std::nullopt;
                }
                if (message->opcode != Snapwell::WebSocket::Opcode::text) {
                    continue;
                }
                try {
                    return Omberly::LinkMessage::decode(message->payload);
                } catch (const std::exception&) {
                    return std::nullopt;
                }
            }
            if (m_reader.fault() != Snapwell::WebSocket::FrameReader::Fault::none ||
                (m_socket->bytesAvailable() == 0 && !m_socket->waitForReadyRead(left()))) {
                return std::nullopt;
            }
            m_reader.append(m_socket->readAll());
        }
    }
    // The next message of kind M, skipping others; none when another ended the wait.
    template <typename M>
    std::optional<M> nextOf() {
        while (const auto message = next()) {
            if (const M* found = message->as<M>()) {
                return *found;
            }
            if (message->is<Omberly::LinkMessage::Denied>()) {
                return std::nullopt;
            }
        }
        return std::nullopt;
    }

private:
    int left() const { return static_cast<int>(std::max<qint64>(1, m_timeout.count() - m_timer.elapsed())); }

    QElapsedTimer m_timer;
    std::chrono::milliseconds m_timeout{0};
    std::unique_ptr<QSslSocket> m_socket;
    Snapwell::WebSocket::FrameReader m_reader{false, [] {
                                                  return qint64(1024 * 1024);
                                              }};
    QString m_nonce;
    TabletTimes m_times{};
};

// A tablet from `source`: TCP, TLS, the WebSocket upgrade, then the booth's first message. None when
// something else came, the booth ended the connection, or `timeout` ran out first.
inline std::optional<TabletTimes> reachChallenge(quint16 port, const char* source,
                                                 std::chrono::milliseconds timeout) {
    TabletConnection tablet;
    if (!tablet.open(port, source, timeout)) {
        return std::nullopt;
    }
    return tablet.times();
}

// A device of the link, as a tablet speaks for it on an open connection.
struct TabletDevice {
    explicit TabletDevice(QString deviceID) : id(std::move(deviceID)) {}

    QString id;
    QString clientNonce = Omberly::LinkAuth::nonce();
    std::optional<QString> token; // once paired

    Omberly::LinkMessage hello(const QString& serverNonce) const {
        std::optional<QString> proof;
        if (token) {
            proof = Omberly::LinkAuth::displayProof(Omberly::LinkAuth::tokenHash(*token), serverNonce,
                                                    clientNonce, id);
        }
        return Omberly::LinkMessage(Omberly::LinkMessage::Hello{id, QStringLiteral("Tablet"),
                                                                Omberly::LinkService::protocolVersion, proof,
                                                                clientNonce, std::nullopt});
    }

    // Hello, then the six rounds with the code `code` gives when asked (after the booth asked for
    // pairing); keeps the token. False when a round or the welcome did not come.
    bool pair(TabletConnection& connection, const std::function<QString()>& code) {
        connection.send(hello(connection.nonce()));
        if (!connection.nextOf<Omberly::LinkMessage::PairingRequired>()) {
            return false;
        }
        const QString typed = code();
        const QString fingerprint = connection.fingerprint();
        for (qint64 round = 0; round < Omberly::LinkAuth::pairingDigits; ++round) {
            const QString secret = QStringLiteral("secret-%1-%2").arg(round).arg(clientNonce);
            const QString commitment = Omberly::LinkAuth::pairCommitment(
                secret, round, typed.mid(round, 1), fingerprint,
                Omberly::LinkAuth::pairingContext(connection.nonce(), clientNonce, id));
            connection.send(Omberly::LinkMessage(Omberly::LinkMessage::PairCommit{round, commitment}));
            const auto digit = connection.nextOf<Omberly::LinkMessage::PairDigit>();
            if (!digit || digit->round != round) {
                return false;
            }
            connection.send(Omberly::LinkMessage(Omberly::LinkMessage::PairOpen{round, secret}));
        }
        const auto welcome = connection.nextOf<Omberly::LinkMessage::Welcome>();
        if (!welcome) {
            return false;
        }
        token = welcome->token;
        return true;
    }

    // Hello with the proof of its token; true once the booth answered with its own proof.
    bool prove(TabletConnection& connection) const {
        connection.send(hello(connection.nonce()));
        const auto verified = connection.nextOf<Omberly::LinkMessage::Verified>();
        return verified && token &&
               verified->proof == Omberly::LinkAuth::boothProof(Omberly::LinkAuth::tokenHash(*token),
                                                                connection.nonce(), clientNonce);
    }
};

} // namespace LinkTest
