#pragma once

// An event with sessions on disk, a gallery serving it on loopback, and a plain HTTP client that sends
// exactly the bytes a test gives.

#include "DeliveryTestSupport.h"

#include "Omberly/Event.h"
#include "Platform/UserDefaults.h"
#include "delivery/GalleryServer.h"
#include "storage/EventStore.h"

#include <QDeadlineTimer>
#include <QHostAddress>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimeZone>

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

namespace DeliveryTest {

using namespace Qt::StringLiterals;

// What came back on one connection.
struct Reply {
    QByteArray raw;
    QByteArray status; // "200 OK"; empty when nothing came back
    QByteArray head;   // the status line and headers, without the blank line
    QByteArray body;

    bool answered() const { return !raw.isEmpty(); }
    QByteArray header(const QByteArray& name) const {
        for (const QByteArray& line : head.split('\n')) {
            if (line.startsWith(QByteArray(name + ": "))) {
                return line.mid(name.size() + 2).trimmed();
            }
        }
        return QByteArray();
    }
};

inline Reply parseReply(const QByteArray& raw) {
    Reply reply;
    reply.raw = raw;
    const qsizetype end = raw.indexOf("\r\n\r\n");
    reply.head = end >= 0 ? raw.left(end) : raw;
    reply.body = end >= 0 ? raw.mid(end + 4) : QByteArray();
    const QByteArray statusLine = reply.head.left(reply.head.indexOf("\r\n"));
    if (statusLine.startsWith("HTTP/1.1 ")) {
        reply.status = statusLine.mid(9);
    }
    return reply;
}

// Reads until the server closes the connection (bounded).
inline QByteArray readToEnd(QTcpSocket& socket) {
    QByteArray raw;
    const QDeadlineTimer deadline(kBound);
    while (!deadline.hasExpired()) {
        raw += socket.readAll();
        if (socket.state() != QAbstractSocket::ConnectedState) {
            break;
        }
        socket.waitForReadyRead(static_cast<int>(std::max<qint64>(1, deadline.remainingTime())));
    }
    raw += socket.readAll();
    return raw;
}

inline Reply send(quint16 port, const QByteArray& bytes) {
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(kBound)) {
        return Reply();
    }
    socket.write(bytes);
    socket.waitForBytesWritten(kBound);
    return parseReply(readToEnd(socket));
}

inline Reply get(quint16 port, const QByteArray& target) {
    return send(port, "GET " + target + " HTTP/1.1\r\nHost: booth\r\nUser-Agent: test\r\n\r\n");
}

inline Snapwell::GalleryServer::Listen loopback() {
    Snapwell::GalleryServer::Listen where;
    where.loopbackOnly = true;
    where.port = 0;
    return where;
}

// The connections a gallery listening on loopback at `port` holds: this process's sockets whose own end
// is 127.0.0.1 at that port, the listener left out. Another process's sockets, and this one's at another
// address (a client bound to 127.0.0.2 may be given the gallery's port number), are not the gallery's.
// Each descriptor is asked itself: the system's table of sockets is written a page at a time while other
// processes open and close theirs, and can then list a socket twice or leave it out.
inline int serverSockets(quint16 port) {
    int count = 0;
    for (const QString& name : QDir(u"/proc/self/fd"_s).entryList(QDir::Files | QDir::System)) {
        bool number = false;
        const int fd = name.toInt(&number);
        sockaddr_in local{};
        socklen_t length = sizeof local;
        int listening = 0;
        socklen_t size = sizeof listening;
        if (number && ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) == 0 &&
            length == sizeof local && local.sin_family == AF_INET &&
            local.sin_addr.s_addr == htonl(INADDR_LOOPBACK) && ntohs(local.sin_port) == port &&
            ::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) == 0 && listening == 0) {
            ++count;
        }
    }
    return count;
}

// The state the far end of the connected socket `fd` is in (the gallery's end of a test's client), as the
// system's table of TCP sockets writes it ("01" connected, "04" done sending); empty when the system holds
// it no more. The system is asked for that one socket: reading its whole table, thousands of sockets long
// while other test programs run, can keep a client from its reading for many seconds.
inline QByteArray farEndState(int fd) {
    sockaddr_in own{};
    sockaddr_in peer{};
    socklen_t ownLength = sizeof own;
    socklen_t peerLength = sizeof peer;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&own), &ownLength) != 0 ||
        ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0) {
        return QByteArray();
    }
    const int diag = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (diag < 0) {
        return QByteArray();
    }
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } ask{};
    ask.header.nlmsg_len = sizeof ask;
    ask.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    ask.header.nlmsg_flags = NLM_F_REQUEST;
    ask.request.sdiag_family = AF_INET;
    ask.request.sdiag_protocol = IPPROTO_TCP;
    ask.request.idiag_states = ~0U;
    // Seen from the far end: its own address is the client's peer.
    ask.request.id.idiag_src[0] = peer.sin_addr.s_addr;
    ask.request.id.idiag_sport = peer.sin_port;
    ask.request.id.idiag_dst[0] = own.sin_addr.s_addr;
    ask.request.id.idiag_dport = own.sin_port;
    ask.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    ask.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    alignas(nlmsghdr) char answer[8192];
    ssize_t got = -1;
    if (::send(diag, &ask, sizeof ask, 0) == static_cast<ssize_t>(sizeof ask)) {
        got = ::recv(diag, answer, sizeof answer, 0);
    }
    ::close(diag);
    const auto* header = reinterpret_cast<const nlmsghdr*>(answer);
    if (got < 0 || !NLMSG_OK(header, static_cast<unsigned>(got)) ||
        header->nlmsg_type != SOCK_DIAG_BY_FAMILY ||
        header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) {
        return QByteArray();
    }
    const auto* found = reinterpret_cast<const inet_diag_msg*>(answer + NLMSG_HDRLEN);
    return QByteArray::number(found->idiag_state, 16).toUpper().rightJustified(2, '0');
}

// One event with three sessions: a photo, an animation with poses, and a hidden photo.
struct GalleryFixture {
    static inline const QString eventID = u"2026-06-01-party-ab12"_s;
    static inline const QString photoSession = u"20260601_100000_aaaa"_s;
    static inline const QString animatedSession = u"20260601_110000_bbbb"_s;
    static inline const QString hiddenSession = u"20260601_120000_cccc"_s;

    explicit GalleryFixture(Snapwell::GalleryServer::Listen where = loopback()) : server(where) {
        Omberly::EventSettings settings;
        settings.publicGallery = true;
        settings.liveSlideshow = true;
        const QDateTime date(QDate(2026, 6, 1), QTime(12, 0), QTimeZone::utc());
        event = Omberly::Event(eventID, u"Party"_s, date, {}, settings, {}, date);
        store->save(event);
        addSession(photoSession, {{u"collage.jpg"_s, "JPEG-PHOTO"}});
        addSession(animatedSession, {{u"collage.jpg"_s, "JPEG-STILL"},
                                     {u"collage.gif"_s, "GIF-ANIMATION"},
                                     {u"poses.gif"_s, "GIF-POSES"}});
        addSession(hiddenSession, {{u"collage.jpg"_s, "JPEG-HIDDEN"}});
        store->setHidden(true, hiddenSession, eventID);
    }

    QString photos() const { return store->dir() + u'/' + eventID + u"/photos"_s; }
    QString sessionFile(const QString& session, const QString& name) const {
        return photos() + u'/' + session + u'/' + name;
    }
    // The session's folder as the gallery serves it; one that serves nothing when it is not served.
    Snapwell::GalleryServer::SessionFolder folder(const QString& session) const {
        std::optional<Snapwell::GalleryServer::SessionFolder> served =
            Snapwell::GalleryServer::servedSession(*store, eventID, session);
        return served ? std::move(*served) : Snapwell::GalleryServer::SessionFolder();
    }
    void addSession(const QString& session, const QList<std::pair<QString, QByteArray>>& files) {
        QDir().mkpath(photos() + u'/' + session);
        for (const auto& [name, bytes] : files) {
            writeFile(sessionFile(session, name), bytes);
        }
    }
    void edit(const std::function<void(Omberly::Event&)>& change) {
        change(event);
        store->save(event);
    }
    quint16 start() {
        server.start(store.get());
        return server.port();
    }

    QTemporaryDir root;
    std::shared_ptr<Platform::UserDefaults> defaults =
        Platform::UserDefaults::at(root.filePath(u"config"_s), u"test"_s);
    std::unique_ptr<Snapwell::EventStore> store =
        std::make_unique<Snapwell::EventStore>(root.filePath(u"Snapwell"_s), defaults);
    Omberly::Event event;
    Snapwell::GalleryServer server;
};

} // namespace DeliveryTest
