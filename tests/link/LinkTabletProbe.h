#pragma once

// Clients of the booth's link from any loopback address (127.0.0.2 and on are as good as 127.0.0.1 and
// count as other machines): silent connections, and a tablet's first steps up to the booth's challenge.
// The calls block; a tablet is run off the thread that runs the booth's GUI side.

#include "link/WebSocketFrames.h"

#include "Omberly/LinkMessage.h"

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
#include <optional>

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

// A tablet from `source`: TCP, TLS, the WebSocket upgrade, then the booth's first message. None when
// something else came, the booth ended the connection, or `timeout` ran out first.
inline std::optional<TabletTimes> reachChallenge(quint16 port, const char* source,
                                                 std::chrono::milliseconds timeout) {
    QElapsedTimer timer;
    timer.start();
    const auto left = [&] {
        return static_cast<int>(std::max<qint64>(1, timeout.count() - timer.elapsed()));
    };
    const int fd = connectFrom(source, port, left());
    if (fd < 0) {
        return std::nullopt;
    }
    const std::chrono::nanoseconds connected(timer.nsecsElapsed());
    QSslSocket socket;
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    configuration.setProtocol(QSsl::TlsV1_3OrLater);
    socket.setSslConfiguration(configuration);
    if (!socket.setSocketDescriptor(fd)) {
        ::close(fd);
        return std::nullopt;
    }
    socket.startClientEncryption();
    if (!socket.waitForEncrypted(left())) {
        return std::nullopt;
    }
    const QByteArray key = Snapwell::WebSocket::newKey();
    socket.write(Snapwell::WebSocket::clientRequest("127.0.0.1:" + QByteArray::number(port), key));
    socket.flush();
    QByteArray received;
    std::optional<qsizetype> headEnd;
    for (;;) {
        received += socket.readAll();
        if ((headEnd = Snapwell::WebSocket::headEnd(received))) {
            break;
        }
        if (received.size() > Snapwell::WebSocket::maxHandshakeBytes || !socket.waitForReadyRead(left())) {
            return std::nullopt;
        }
    }
    if (!Snapwell::WebSocket::checkResponse(received.left(*headEnd), key)) {
        return std::nullopt;
    }
    Snapwell::WebSocket::FrameReader reader(false, [] { return qint64(1024 * 1024); });
    reader.append(received.mid(*headEnd));
    for (;;) {
        if (const auto message = reader.next()) {
            if (message->opcode != Snapwell::WebSocket::Opcode::text) {
                return std::nullopt;
            }
            try {
                if (!Omberly::LinkMessage::decode(message->payload).is<Omberly::LinkMessage::Challenge>()) {
                    return std::nullopt;
                }
            } catch (const std::exception&) {
                return std::nullopt;
            }
            return TabletTimes{connected, std::chrono::nanoseconds(timer.nsecsElapsed())};
        }
        if (reader.fault() != Snapwell::WebSocket::FrameReader::Fault::none ||
            (socket.bytesAvailable() == 0 && !socket.waitForReadyRead(left()))) {
            return std::nullopt;
        }
        reader.append(socket.readAll());
    }
}

} // namespace LinkTest
