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
