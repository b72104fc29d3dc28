// The gallery served for real on loopback: routes, what answers 404, the limits, the deadlines, view
// counting, the port fallback and the choice of the LAN address.

#include "GalleryTestSupport.h"

#include "Omberly/ActivityEntry.h"
#include "Omberly/BoothJSON.h"
#include "Platform/RegularFile.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTcpServer>
#include <QThread>
#include <QtTest/QTest>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include <list>

using namespace DeliveryTest;
using Omberly::ActivityEntry;
using Snapwell::GalleryServer;

namespace {

using namespace std::chrono_literals;

qsizetype galleryViews(const GalleryFixture& f) {
    const QList<ActivityEntry> entries = f.store->activity(GalleryFixture::eventID);
    return std::count_if(entries.begin(), entries.end(), [](const ActivityEntry& entry) {
        return entry.kind == ActivityEntry::Kind::galleryView;
    });
}

} // namespace

TEST(GalleryServer, ServesTheRoutesWithTheirTypes) {
    GalleryFixture f;
    const quint16 port = f.start();
    ASSERT_TRUE(f.server.isRunning());
    const QByteArray e = "/e/" + GalleryFixture::eventID.toUtf8();
    const QByteArray photo = e + '/' + GalleryFixture::photoSession.toUtf8();
    const QByteArray animated = e + '/' + GalleryFixture::animatedSession.toUtf8();
    struct Case {
        QByteArray target;
        QByteArray type;
        QByteArray contains;
    };
    const Case cases[] = {
        {"/", "text/html; charset=utf-8", "Scan the QR code at the booth to get your photo."},
        {e, "text/html; charset=utf-8", "href=\"" + photo + "\""},
        {e + '/', "text/html; charset=utf-8", "<div class=\"grid\">"},
        {photo, "text/html; charset=utf-8", "src=\"" + photo + "/photo.jpg\""},
        {photo + "?from=qr", "text/html; charset=utf-8", "download=\"snapwell-20260601_100000_aaaa.jpg\""},
        {animated, "text/html; charset=utf-8", "download=\"snapwell-20260601_110000_bbbb.gif\""},
        {photo + "/photo.jpg", "image/jpeg", "JPEG-PHOTO"},
        {animated + "/animation.gif", "image/gif", "GIF-ANIMATION"},
        {animated + "/poses.gif", "image/gif", "GIF-POSES"},
        {animated + "//photo.jpg?x=1", "image/jpeg", "JPEG-STILL"},
        {"/e/" + GalleryFixture::eventID.toUtf8() + "/%32%30260601_100000_aaaa/photo.jpg", "image/jpeg",
         "JPEG-PHOTO"},
        {e + "/live", "text/html; charset=utf-8", "The first photos will appear here."},
        {e + "/live/", "text/html; charset=utf-8", "<div class=\"slide\" id=\"a\">"},
        {e + "/live.json", "application/json",
         "{\"photos\":[\"" + animated + "/animation.gif\",\"" + photo + "/photo.jpg\"]}"},
    };
    for (const Case& c : cases) {
        const Reply reply = get(port, c.target);
        EXPECT_EQ(reply.status, QByteArray("200 OK")) << c.target.constData();
        EXPECT_EQ(reply.header("Content-Type"), c.type) << c.target.constData();
        EXPECT_EQ(reply.header("Content-Length").toLongLong(), reply.body.size()) << c.target.constData();
        EXPECT_TRUE(reply.body.contains(c.contains)) << c.target.constData() << "\n"
                                                     << reply.body.constData();
    }
    // The hidden session is nowhere: not in the index, not in the slideshow.
    EXPECT_FALSE(get(port, e).body.contains(GalleryFixture::hiddenSession.toUtf8()));
    EXPECT_FALSE(get(port, e + "/live.json").body.contains(GalleryFixture::hiddenSession.toUtf8()));
}

TEST(GalleryServer, AnswersNotFoundForTraversalHiddenAndUnknownPaths) {
    GalleryFixture f;
    // A session folder named like a route, a link to a file outside, and a copied event folder whose
    // file names another event.
    f.addSession(u"live"_s, {{u"collage.jpg"_s, "LIVE"}});
    f.addSession(u"linked"_s, {});
    writeFile(f.root.filePath(u"secret.jpg"_s), "SECRET");
    ASSERT_TRUE(QFile::link(f.root.filePath(u"secret.jpg"_s), f.sessionFile(u"linked"_s, u"collage.jpg"_s)));
    const QString copy = f.store->dir() + u"/copied"_s;
    QDir().mkpath(copy + u"/photos/"_s + GalleryFixture::photoSession);
    writeFile(copy + u"/event.json"_s,
              readFile(f.store->dir() + u'/' + GalleryFixture::eventID + u"/event.json"_s));
    writeFile(copy + u"/photos/"_s + GalleryFixture::photoSession + u"/collage.jpg"_s, "COPY");
    const quint16 port = f.start();

    const QByteArray e = "/e/" + GalleryFixture::eventID.toUtf8();
    const QByteArray photo = e + '/' + GalleryFixture::photoSession.toUtf8();
    const QByteArray hidden = e + '/' + GalleryFixture::hiddenSession.toUtf8();
    const QByteArray targets[] = {
        "/index.html",
        "/x/" + GalleryFixture::eventID.toUtf8(),
        "/e",
        "/e/unknown-event",
        "/e/unknown-event/live",
        e + "/no_such_session",
        photo + "/collage.jpg",
        photo + "/photo.png",
        photo + "/photo.jpg/more",
        photo + "/photo.jpg/a/b",
        e + "/photo.jpg",
        e + "/photo.jpg/photo.jpg",
        hidden,
        hidden + "/photo.jpg",
        e + "/linked/photo.jpg",
        "/e/copied",
        "/e/copied/" + GalleryFixture::photoSession.toUtf8(),
        "/e/copied/" + GalleryFixture::photoSession.toUtf8() + "/photo.jpg",
        "/e/..",
        "/e/../" + GalleryFixture::eventID.toUtf8(),
        e + "/../../secret.jpg",
        e + "/..%2f..%2fsecret.jpg",
        e + "/%2e%2e/%2e%2e/secret.jpg",
        "/e/%2e%2e%2fevents/" + GalleryFixture::photoSession.toUtf8(),
        photo + "%2fphoto.jpg%00",
        photo + "/photo.jpg%00",
        photo + "/photo.jpg%00.png",
        photo + "\\photo.jpg",
        e + "\\..\\..\\secret.jpg",
        e + "/%c0%ae%c0%ae/secret.jpg",
        e + "/%e0%80%ae%e0%80%ae/secret.jpg",
        e + "/%zz",
        e + "/%",
        "/e/" + QByteArray(200, 'a'),
        e + '/' + QByteArray(200, 'a') + "/photo.jpg",
        e + "/20260601_100000_aaaa%20",
        e + "/~root",
        e + "/.hidden",
    };
    for (const QByteArray& target : targets) {
        const Reply reply = get(port, target);
        EXPECT_EQ(reply.status, QByteArray("404 Not Found")) << target.constData();
        EXPECT_EQ(reply.body, QByteArray("not found")) << target.constData();
        EXPECT_EQ(reply.header("Content-Type"), QByteArray("text/plain")) << target.constData();
    }
    // "live" names the slideshow, never a session.
    EXPECT_TRUE(get(port, e + "/live").body.contains("The first photos will appear here."));

    // Switched-off routes: the slideshow and the public index.
    f.edit([](Omberly::Event& event) {
        event.settings.liveSlideshow = std::nullopt;
        event.settings.publicGallery = false;
    });
    for (const QByteArray& target : {QByteArray(e + "/live"), QByteArray(e + "/live.json"), e}) {
        EXPECT_EQ(get(port, target).status, QByteArray("404 Not Found")) << target.constData();
    }
    // The page behind a QR code needs no switch.
    EXPECT_EQ(get(port, photo).status, QByteArray("200 OK"));
}

namespace {

// The paths a page points at: its links and pictures.
QList<QByteArray> pathsIn(const QByteArray& page) {
    QList<QByteArray> paths;
    static const QRegularExpression attribute(uR"re((?:href|src)="([^"]+)")re"_s);
    for (const QRegularExpressionMatch& match : attribute.globalMatch(QString::fromUtf8(page))) {
        paths.append(match.captured(1).toUtf8());
    }
    return paths;
}

} // namespace

// The slideshow list, the event index and the photo page point only at what the routes serve: a
// session's file that is a link, or a session that is not a folder, is left out rather than listed and
// then refused.
TEST(GalleryServer, ListsOnlyWhatItsRoutesServe) {
    GalleryFixture f;
    writeFile(f.root.filePath(u"secret.jpg"_s), "SECRET");
    writeFile(f.root.filePath(u"secret.gif"_s), "SECRET-GIF");
    const QString linked = u"20260601_130000_link"_s;
    const QString linkedAnimation = u"20260601_140000_gifs"_s;
    f.addSession(linked, {});
    ASSERT_TRUE(QFile::link(f.root.filePath(u"secret.jpg"_s), f.sessionFile(linked, u"collage.jpg"_s)));
    f.addSession(linkedAnimation, {{u"collage.jpg"_s, "JPEG-OWN"}});
    ASSERT_TRUE(
        QFile::link(f.root.filePath(u"secret.gif"_s), f.sessionFile(linkedAnimation, u"collage.gif"_s)));
    ASSERT_TRUE(
        QFile::link(f.root.filePath(u"secret.gif"_s), f.sessionFile(linkedAnimation, u"poses.gif"_s)));
    writeFile(f.photos() + u"/20260601_150000_file"_s, "not a folder");
    const quint16 port = f.start();
    const QByteArray e = "/e/" + GalleryFixture::eventID.toUtf8();

    const QJsonArray listed =
        QJsonDocument::fromJson(get(port, e + "/live.json").body).object()[u"photos"].toArray();
    QList<QByteArray> photos;
    for (const QJsonValue& path : listed) {
        photos.append(path.toString().toUtf8());
    }
    EXPECT_EQ(photos,
              (QList<QByteArray>{e + '/' + linkedAnimation.toUtf8() + "/photo.jpg",
                                 e + '/' + GalleryFixture::animatedSession.toUtf8() + "/animation.gif",
                                 e + '/' + GalleryFixture::photoSession.toUtf8() + "/photo.jpg"}));

    const QByteArray index = get(port, e).body;
    EXPECT_FALSE(index.contains(linked.toUtf8()));
    EXPECT_FALSE(index.contains("20260601_150000_file"));
    const QByteArray page = get(port, e + '/' + linkedAnimation.toUtf8()).body;
    EXPECT_FALSE(page.contains(".gif"));
    EXPECT_TRUE(page.contains("/photo.jpg"));

    // Three cards (a link and a picture each) and the photo page's picture and download.
    EXPECT_EQ(pathsIn(index).size(), 6);
    EXPECT_EQ(pathsIn(page).size(), 2);
    const QList<QByteArray> pointed = photos + pathsIn(index) + pathsIn(page);
    for (const QByteArray& path : pointed) {
        EXPECT_EQ(get(port, path).status, QByteArray("200 OK")) << path.constData();
    }
}

// A session folder that is a link to a folder outside is not served, nor is a link in a session
// folder; and a folder swapped for such a link between the looks the server takes never has it serve
// the outside file.
TEST(GalleryServer, NeverServesThroughALinkEvenOneSwappedInMeanwhile) {
    GalleryFixture f;
    const QString outside = f.root.filePath(u"outside"_s);
    QDir().mkpath(outside);
    writeFile(outside + u"/collage.jpg"_s, "OUTSIDE");
    writeFile(f.root.filePath(u"secret.jpg"_s), "SECRET");
    const QString linkedFolder = u"20260601_130000_dirl"_s;
    const QString linkedFile = u"20260601_140000_file"_s;
    ASSERT_TRUE(QFile::link(outside, f.photos() + u'/' + linkedFolder));
    f.addSession(linkedFile, {});
    ASSERT_TRUE(QFile::link(f.root.filePath(u"secret.jpg"_s), f.sessionFile(linkedFile, u"collage.jpg"_s)));
    const quint16 port = f.start();
    const QByteArray e = "/e/" + GalleryFixture::eventID.toUtf8() + '/';
    for (const QString& session : {linkedFolder, linkedFile}) {
        EXPECT_EQ(get(port, e + session.toUtf8() + "/photo.jpg").status, QByteArray("404 Not Found"));
        EXPECT_FALSE(GalleryServer::servesFile(f.folder(session), u"photo.jpg"));
    }
    EXPECT_EQ(get(port, e + linkedFolder.toUtf8()).status, QByteArray("404 Not Found"));

    // The photo session's folder and a link to the outside folder trade names again and again while the
    // photo is asked for.
    const QString session = GalleryFixture::photoSession;
    const QString real = f.photos() + u'/' + session;
    const QString link = f.photos() + u"/swap"_s;
    ASSERT_TRUE(QFile::link(outside, link));
    std::atomic<bool> swapping{true};
    std::thread swapper([&] {
        const QByteArray a = QFile::encodeName(real);
        const QByteArray b = QFile::encodeName(link);
        while (swapping) {
            ::renameat2(AT_FDCWD, a.constData(), AT_FDCWD, b.constData(), RENAME_EXCHANGE);
        }
    });
    const QString path = u"/e/"_s + GalleryFixture::eventID + u'/' + session + u"/photo.jpg"_s;
    int served = 0;
    int outsideServed = 0;
    for (int i = 0; i < 20000; ++i) {
        const GalleryServer::Response answer = f.server.response(path, u"phone"_s);
        if (answer.file) {
            const std::optional<QByteArray> bytes = answer.file->read(64);
            ++(bytes == QByteArray("OUTSIDE") ? outsideServed : served);
        }
    }
    swapping = false;
    swapper.join();
    EXPECT_EQ(outsideServed, 0);
    EXPECT_GT(served, 0);
}

// What a request would read again from the one before (the event's decoded file) is kept only while the
// files on disk are the same: each change shows in the very next answer, and undoing it too.
TEST(GalleryServer, AChangeOnDiskShowsInTheNextAnswer) {
    GalleryFixture f;
    const quint16 port = f.start();
    const QString eventFolder = f.store->dir() + u'/' + GalleryFixture::eventID;
    const QString eventFile = eventFolder + u"/event.json"_s;
    const QByteArray original = readFile(eventFile);
    const QByteArray photo =
        "/e/" + GalleryFixture::eventID.toUtf8() + '/' + GalleryFixture::photoSession.toUtf8() + "/photo.jpg";
    struct Case {
        const char* change;
        std::function<void()> apply;
        std::function<void()> undo;
    };
    const Case cases[] = {
        {"the session hidden",
         [&] { f.store->setHidden(true, GalleryFixture::photoSession, GalleryFixture::eventID); },
         [&] {
             f.store->setHidden(false, GalleryFixture::photoSession, GalleryFixture::eventID);
         }},
        // Same size, so only the file's times tell it changed.
        {"the event's file naming another event",
         [&] { writeFile(eventFile, QByteArray(original).replace("party-ab12", "party-zz99")); },
         [&] {
             writeFile(eventFile, original);
         }},
        {"the event's folder a link to where it went",
         [&] {
             ASSERT_TRUE(QDir().rename(eventFolder, eventFolder + u".moved"_s));
             ASSERT_TRUE(QFile::link(eventFolder + u".moved"_s, eventFolder));
         },
         [&] {
             ASSERT_TRUE(QFile::remove(eventFolder));
             ASSERT_TRUE(QDir().rename(eventFolder + u".moved"_s, eventFolder));
         }},
        {"the event's photos folder a link to where it went",
         [&] {
             ASSERT_TRUE(QDir().rename(f.photos(), f.photos() + u".moved"_s));
             ASSERT_TRUE(QFile::link(f.photos() + u".moved"_s, f.photos()));
         },
         [&] {
             ASSERT_TRUE(QFile::remove(f.photos()));
             ASSERT_TRUE(QDir().rename(f.photos() + u".moved"_s, f.photos()));
         }},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(get(port, photo).status, QByteArray("200 OK")) << c.change;
        c.apply();
        EXPECT_EQ(get(port, photo).status, QByteArray("404 Not Found")) << c.change;
        c.undo();
        EXPECT_EQ(get(port, photo).body, QByteArray("JPEG-PHOTO")) << c.change;
    }
}

TEST(GalleryServer, EveryMethodGetsTheSameAnswerWithExactlyTheDesignedHeaders) {
    GalleryFixture f;
    const quint16 port = f.start();
    const QByteArray target =
        "/e/" + GalleryFixture::eventID.toUtf8() + '/' + GalleryFixture::photoSession.toUtf8() + "/photo.jpg";
    const QByteArray expected = "HTTP/1.1 200 OK\r\nContent-Type: image/jpeg\r\nContent-Length: 10\r\n"
                                "Cache-Control: no-store\r\nConnection: close\r\n\r\nJPEG-PHOTO";
    EXPECT_EQ(get(port, target).raw, expected);
    EXPECT_EQ(send(port, "HEAD " + target + " HTTP/1.1\r\n\r\n").raw, expected);
    EXPECT_EQ(send(port, "POST " + target + " HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello").raw, expected);
    // A request line of fewer than two words is the landing page.
    EXPECT_TRUE(send(port, "GET\r\n\r\n").body.contains("Scan the QR code"));
    EXPECT_TRUE(send(port, "\r\n\r\n").body.contains("Scan the QR code"));
}

TEST(GalleryServer, WithoutAnEventStoreEverythingIsNotFound) {
    GalleryServer server(loopback());
    server.start(nullptr);
    ASSERT_TRUE(server.isRunning());
    EXPECT_EQ(get(server.port(), "/").status, QByteArray("404 Not Found"));
}

TEST(GalleryServer, LimitsTheRequestHead) {
    GalleryFixture f;
    const quint16 port = f.start();
    // Over 8192 bytes without the blank line.
    const Reply tooLarge = send(port, "GET / HTTP/1.1\r\nX-Filler: " + QByteArray(9000, 'x'));
    EXPECT_EQ(tooLarge.status, QByteArray("431 Request Header Fields Too Large"));
    EXPECT_EQ(tooLarge.body, QByteArray("too large"));
    // A blank line that arrives in the read crossing the limit is still served.
    const QByteArray line = "GET / HTTP/1.1\r\nX-Filler: ";
    const QByteArray justOver = line + QByteArray(8190 - line.size(), 'x') + "\r\n\r\n";
    EXPECT_EQ(send(port, justOver).status, QByteArray("200 OK"));

    // A client that stops sending before the blank line gets no answer.
    QTcpSocket early;
    early.connectToHost(QHostAddress::LocalHost, port);
    ASSERT_TRUE(early.waitForConnected(kBound));
    early.write("GET / HTTP/1.1\r\nHost: booth\r\n");
    early.waitForBytesWritten(kBound);
    ::shutdown(static_cast<int>(early.socketDescriptor()), SHUT_WR);
    EXPECT_TRUE(readToEnd(early).isEmpty());
    EXPECT_TRUE(QTest::qWaitFor([&] { return f.server.activeConnections() == 0; }, kBound));
}

TEST(GalleryServer, EndsAClientThatSendsNoHeadInTime) {
    GalleryServer::Listen where = loopback();
    where.headDeadline = 200ms;
    GalleryFixture f(where);
    const quint16 port = f.start();
    QTcpSocket silent;
    silent.connectToHost(QHostAddress::LocalHost, port);
    ASSERT_TRUE(silent.waitForConnected(kBound));
    silent.write("GET / HTTP/1.1\r\n");
    EXPECT_TRUE(readToEnd(silent).isEmpty());
    EXPECT_NE(silent.state(), QAbstractSocket::ConnectedState);
}

// A phone on busy Wi-Fi takes longer than the head deadline to fetch a full photo: the download still
// completes, because the deadline covers the request and sending only ends when it stops moving.
TEST(GalleryServer, ASlowDownloadOutlastsTheHeadDeadline) {
    GalleryServer::Listen where = loopback();
    where.headDeadline = 300ms;
    GalleryFixture f(where);
    QByteArray big(6 * 1024 * 1024, '\0');
    for (qsizetype i = 0; i < big.size(); ++i) {
        big[i] = static_cast<char>(i * 31 % 251);
    }
    writeFile(f.sessionFile(GalleryFixture::photoSession, u"collage.jpg"_s), big);
    const quint16 port = f.start();

    QTcpSocket phone;
    phone.setReadBufferSize(16 * 1024);
    phone.connectToHost(QHostAddress::LocalHost, port);
    ASSERT_TRUE(phone.waitForConnected(kBound));
    phone.write("GET /e/" + GalleryFixture::eventID.toUtf8() + '/' + GalleryFixture::photoSession.toUtf8() +
                "/photo.jpg HTTP/1.1\r\n\r\n");
    phone.waitForBytesWritten(kBound);
    // Read a little at a time for well past the head deadline.
    QByteArray raw;
    for (int i = 0; i < 10; ++i) {
        QThread::msleep(100);
        phone.waitForReadyRead(kBound);
        raw += phone.read(4096);
    }
    raw += readToEnd(phone);
    const Reply reply = parseReply(raw);
    EXPECT_EQ(reply.status, QByteArray("200 OK"));
    EXPECT_EQ(reply.header("Content-Length").toLongLong(), big.size());
    EXPECT_EQ(reply.body.size(), big.size());
    EXPECT_TRUE(reply.body == big);
}

namespace {

// A blocking client socket of our own, so that a test decides its receive buffer and how fast it reads.
class RawClient {
public:
    // `from` picks the client's address, 127.0.0.<from>: on loopback every client is 127.0.0.1 unless
    // it says otherwise, which Linux lets it do for the whole of 127/8.
    explicit RawClient(quint16 port, int receiveBuffer = 0, int from = 1)
        : m_fd(::socket(AF_INET, SOCK_STREAM, 0)) {
        if (receiveBuffer > 0) {
            ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        }
        sockaddr_in source{};
        source.sin_family = AF_INET;
        source.sin_addr.s_addr = htonl(INADDR_LOOPBACK - 1 + static_cast<in_addr_t>(from));
        ::bind(m_fd, reinterpret_cast<const sockaddr*>(&source), sizeof source);
        // Every wait is bounded.
        const timeval bound{kBound / 1000, 0};
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
        ::setsockopt(m_fd, SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        m_connected = ::connect(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    }
    ~RawClient() { ::close(m_fd); }
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    bool send(const QByteArray& bytes) {
        return m_connected && ::send(m_fd, bytes.constData(), static_cast<size_t>(bytes.size()),
                                     MSG_NOSIGNAL) == bytes.size();
    }
    // Up to `most` bytes; empty at the end of the stream, and on an error with `failed` set.
    QByteArray read(qsizetype most) {
        QByteArray piece(most, Qt::Uninitialized);
        const ssize_t got = ::recv(m_fd, piece.data(), static_cast<size_t>(most), 0);
        if (got < 0) {
            failed = true;
            return QByteArray();
        }
        piece.truncate(got);
        return piece;
    }
    QByteArray readToEnd() {
        QByteArray all;
        for (QByteArray piece = read(64 * 1024); !piece.isEmpty(); piece = read(64 * 1024)) {
            all += piece;
        }
        return all;
    }
    // One whole answer, going by its Content-Length, without waiting for the server to close.
    Reply readAnswer() {
        QByteArray raw;
        for (QByteArray piece = read(64 * 1024); !piece.isEmpty(); piece = read(64 * 1024)) {
            raw += piece;
            const Reply reply = parseReply(raw);
            if (!reply.status.isEmpty() && reply.body.size() >= reply.header("Content-Length").toLongLong()) {
                return reply;
            }
        }
        return parseReply(raw);
    }

    // Whether the server ended the connection: waits (bounded) for the end, or only looks when `wait` is
    // false.
    bool ended(bool wait = true) {
        pollfd watched{m_fd, POLLIN | POLLRDHUP, 0};
        if (::poll(&watched, 1, wait ? kBound : 0) != 1) {
            return false;
        }
        char byte = 0;
        const ssize_t got = ::recv(m_fd, &byte, 1, MSG_DONTWAIT | MSG_PEEK);
        return got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
    }

    int descriptor() const { return m_fd; }

    bool failed = false;

private:
    int m_fd;
    bool m_connected = false;
};

QByteArray photoRequest() {
    return "GET /e/" + GalleryFixture::eventID.toUtf8() + '/' + GalleryFixture::photoSession.toUtf8() +
           "/photo.jpg HTTP/1.1\r\n\r\n";
}

} // namespace

// A phone that reads slowly but steadily gets the whole photo, however long that takes: while it reads,
// the system takes more of the answer only in large steps, far apart, and that alone is no stall.
TEST(GalleryServer, ASteadySlowReaderGetsTheWholePhoto) {
    GalleryServer::Listen where = loopback();
    where.sendStallLimit = 1500ms;
    GalleryFixture f(where);
    QByteArray big(8 * 1024 * 1024, '\0');
    for (qsizetype i = 0; i < big.size(); ++i) {
        big[i] = static_cast<char>(i * 29 % 253);
    }
    writeFile(f.sessionFile(GalleryFixture::photoSession, u"collage.jpg"_s), big);
    const quint16 port = f.start();

    RawClient phone(port, 16 * 1024);
    ASSERT_TRUE(phone.send(photoRequest()));
    // A few kilobytes every 20 ms, for well past the stall limit; then the rest at once.
    QByteArray raw;
    const QDeadlineTimer slow(4000);
    while (!slow.hasExpired() && !phone.failed) {
        const QByteArray piece = phone.read(8 * 1024);
        if (piece.isEmpty()) {
            break;
        }
        raw += piece;
        QThread::msleep(20);
    }
    raw += phone.readToEnd();
    EXPECT_FALSE(phone.failed);
    const Reply reply = parseReply(raw);
    EXPECT_EQ(reply.status, QByteArray("200 OK"));
    EXPECT_EQ(reply.body.size(), big.size());
    EXPECT_TRUE(reply.body == big);
}

// A phone that leaves mid-download (the page closed, the screen locked) ends its own download: the
// send to its closed connection must not bring the booth down with it.
TEST(GalleryServer, APhoneLeavingMidDownloadEndsOnlyItsOwnDownload) {
    GalleryFixture f(loopback());
    const QByteArray big(8 * 1024 * 1024, 'x');
    writeFile(f.sessionFile(GalleryFixture::photoSession, u"collage.jpg"_s), big);
    const quint16 port = f.start();

    for (int i = 0; i < 20; ++i) {
        {
            RawClient phone(port, 16 * 1024);
            ASSERT_TRUE(phone.send(photoRequest()));
            // The answer has begun; closing with it unread resets the connection under the server.
            ASSERT_FALSE(phone.read(1024).isEmpty());
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return f.server.activeConnections() == 0; }, kBound));
    }
    const Reply reply = send(port, photoRequest());
    EXPECT_EQ(reply.status, QByteArray("200 OK"));
    EXPECT_EQ(reply.body.size(), big.size());
}

TEST(GalleryServer, EndsASendThatMakesNoProgress) {
    GalleryServer::Listen where = loopback();
    where.sendStallLimit = 1s;
    GalleryFixture f(where);
    writeFile(f.sessionFile(GalleryFixture::photoSession, u"collage.jpg"_s),
              QByteArray(32 * 1024 * 1024, 'x'));
    const quint16 port = f.start();

    QTcpSocket stuck;
    stuck.setReadBufferSize(4096);
    stuck.connectToHost(QHostAddress::LocalHost, port);
    ASSERT_TRUE(stuck.waitForConnected(kBound));
    stuck.write("GET /e/" + GalleryFixture::eventID.toUtf8() + '/' + GalleryFixture::photoSession.toUtf8() +
                "/photo.jpg HTTP/1.1\r\n\r\n");
    stuck.waitForBytesWritten(kBound);
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.server.activeConnections() == 1; }, kBound));
    // The client reads nothing; the server gives up and frees the slot.
    EXPECT_TRUE(QTest::qWaitFor([&] { return f.server.activeConnections() == 0; }, kBound));
    stuck.setReadBufferSize(0);
    EXPECT_LT(parseReply(readToEnd(stuck)).body.size(), 32 * 1024 * 1024);
}

namespace {

// A request head that never ends: `bytes` long, a request line and then a header that goes on.
QByteArray unfinishedHead(qsizetype bytes) {
    QByteArray head = "GET / HTTP/1.1\r\n";
    if (bytes > head.size()) {
        head += "X-Filler: " + QByteArray(bytes - head.size() - 10, 'x');
    }
    return head.left(bytes);
}

qsizetype endedCount(std::list<RawClient>& clients) {
    return std::count_if(clients.begin(), clients.end(),
                         [](RawClient& client) { return client.ended(false); });
}

} // namespace

// Nothing a client sends before its head is whole tells a phone from a client that crawls: clients that
// hold their heads unfinished, however far they came and from wherever, take no slot a phone needs, and
// none of them is cut for the phone either. The phone's head comes whole, or as a bare request line
// first and the rest after more slow heads came.
TEST(GalleryServer, UnfinishedHeadsKeepNoPhoneFromItsAnswer) {
    struct Case {
        const char* name;
        qsizetype opening;  // bytes each slow head sends
        bool phonesAddress; // all of them from the phone's own address, else each from one of its own
        bool phoneHeadInParts;
    };
    const Case cases[] = {
        {"heads longer than the phone's whole request", 2000, false, false},
        {"heads longer than the phone's whole request, its head in two parts", 2000, false, true},
        {"heads as long as a bare request line, the phone's head in two parts", 16, false, true},
        {"heads on the phone's own address", 2000, true, false},
        {"heads on the phone's own address, its head in two parts", 16, true, true},
    };
    constexpr int kSlowHeads = 2 * GalleryServer::maxConnections;
    const QByteArray line = "GET / HTTP/1.1\r\n";
    ASSERT_EQ(unfinishedHead(16), line);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GalleryServer::Listen where = loopback();
        where.headDeadline = 60s;
        GalleryFixture f(where);
        const quint16 port = f.start();
        RawClient phone(port);
        if (c.phoneHeadInParts) {
            ASSERT_TRUE(phone.send(line));
            ASSERT_TRUE(QTest::qWaitFor([&] { return f.server.connectionsHeld() == 1; }, kBound));
        }
        std::list<RawClient> slow;
        for (int i = 0; i < kSlowHeads; ++i) {
            ASSERT_TRUE(
                slow.emplace_back(port, 0, c.phonesAddress ? 1 : 2 + i).send(unfinishedHead(c.opening)))
                << i;
        }
        const int held = kSlowHeads + (c.phoneHeadInParts ? 1 : 0);
        ASSERT_TRUE(QTest::qWaitFor([&] { return f.server.connectionsHeld() == held; }, kBound))
            << f.server.connectionsHeld();
        EXPECT_EQ(f.server.activeConnections(), 0);

        ASSERT_TRUE(phone.send(c.phoneHeadInParts ? QByteArray("Host: booth\r\n\r\n")
                                                  : line + "Host: booth\r\n\r\n"));
        EXPECT_EQ(phone.readAnswer().status, QByteArray("200 OK"));
        EXPECT_EQ(endedCount(slow), 0);
        // Each slow head is still read: it is answered once it is whole.
        ASSERT_TRUE(slow.front().send("\r\n\r\n"));
        EXPECT_EQ(slow.front().readAnswer().status, QByteArray("200 OK"));
        slow.clear();
        EXPECT_TRUE(QTest::qWaitFor([&] { return f.server.connectionsHeld() <= 1; }, kBound));
    }
}

// A phone whose head comes in two parts, a lost segment apart, is answered while clients that send a
// byte at a time come and go around it.
TEST(GalleryServer, AHeadInTwoPartsIsAnsweredWhileSlowHeadsComeAndGo) {
    GalleryServer::Listen where = loopback();
    where.headDeadline = 60s;
    GalleryFixture f(where);
    const quint16 port = f.start();
    RawClient phone(port);
    ASSERT_TRUE(phone.send("GET / HTTP/1.1\r\n"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.server.connectionsHeld() == 1; }, kBound));
    std::list<RawClient> slow;
    for (int i = 1; i < GalleryServer::maxConnections; ++i) {
        ASSERT_TRUE(slow.emplace_back(port, 0, 1 + i).send("G")) << i;
    }
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return f.server.connectionsHeld() == GalleryServer::maxConnections; }, kBound));
    // As many again come while the first ones go.
    for (int i = 0; i < GalleryServer::maxConnections; ++i) {
        slow.pop_front();
        ASSERT_TRUE(slow.emplace_back(port, 0, 100 + i).send("G")) << i;
    }
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return f.server.connectionsHeld() == GalleryServer::maxConnections; }, kBound))
        << f.server.connectionsHeld();
    EXPECT_FALSE(phone.ended(false));
    ASSERT_TRUE(phone.send("\r\n"));
    EXPECT_EQ(phone.readAnswer().status, QByteArray("200 OK"));
    EXPECT_EQ(endedCount(slow), 0);
}

// Phones behind one router share its address: a phone is answered beside its address's clients that
// hold their heads unfinished, more of them than the address's share of the slots, and cuts none of them.
TEST(GalleryServer, APhoneIsAnsweredBesideItsAddresssSlowHeads) {
    GalleryServer::Listen where = loopback();
    where.headDeadline = 60s;
    GalleryFixture f(where);
    const quint16 port = f.start();
    std::list<RawClient> slow;
    for (int i = 0; i < 2 * GalleryServer::maxConnectionsPerAddress; ++i) {
        ASSERT_TRUE(slow.emplace_back(port, 0, 2).send("GET / HT")) << i;
    }
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return f.server.connectionsHeld() == 2 * GalleryServer::maxConnectionsPerAddress; }, kBound));
    RawClient phone(port, 0, 2);
    ASSERT_TRUE(phone.send("GET / HTTP/1.1\r\n\r\n"));
    EXPECT_EQ(phone.readAnswer().status, QByteArray("200 OK"));
    EXPECT_EQ(endedCount(slow), 0);
}

// Downloads that take nothing for a long while (yet not long enough to count as stalled) hold their slots
// only until someone else needs one: a send too slow for a guest gives its slot to a waiting phone.
TEST(GalleryServer, ADownloadTooSlowForAGuestGivesItsSlotToAWaitingPhone) {
    GalleryServer::Listen where = loopback();
    where.sendStallLimit = 60s;
    GalleryFixture f(where);
    writeFile(f.sessionFile(GalleryFixture::photoSession, u"collage.jpg"_s),
              QByteArray(32 * 1024 * 1024, 'x'));
    const quint16 port = f.start();
    // Four addresses at their share, every slot sending.
    std::list<RawClient> crawling;
    for (int i = 0; i < GalleryServer::maxConnections; ++i) {
        ASSERT_TRUE(crawling.emplace_back(port, 4096, 2 + i / GalleryServer::maxConnectionsPerAddress)
                        .send(photoRequest()))
            << i;
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.server.activeConnections() == GalleryServer::maxConnections; },
                                kBound));
    // Every one is being answered: no slot holds a head that could be taken over instead.
    for (RawClient& client : crawling) {
        ASSERT_FALSE(client.read(1).isEmpty());
    }

    RawClient phone(port);
    ASSERT_TRUE(phone.send("GET / HTTP/1.1\r\n\r\n"));
    EXPECT_EQ(phone.readAnswer().status, QByteArray("200 OK"));
    // One download gave its slot up; the phone has given it back since.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return f.server.activeConnections() == GalleryServer::maxConnections - 1; }, kBound));
}

// Two phones behind one router open more downloads than the address's share: those over it wait for a
// slot of the address while the others go on at a phone's pace, and every download comes whole.
TEST(GalleryServer, DownloadsOverTheAddressShareWaitForItsSlotsAndAllComeWhole) {
    GalleryFixture f(loopback());
    // Larger than what the system buffers of a send, so that each holds its slot while it is read.
    QByteArray photo(16 * 1024 * 1024, '\0');
    for (qsizetype i = 0; i < photo.size(); ++i) {
        photo[i] = static_cast<char>(i * 37 % 241);
    }
    writeFile(f.sessionFile(GalleryFixture::photoSession, u"collage.jpg"_s), photo);
    const quint16 port = f.start();
    constexpr int kDownloads = GalleryServer::maxConnectionsPerAddress + 4;
    constexpr qsizetype kPiece = 64 * 1024;
    struct Download {
        std::unique_ptr<RawClient> client;
        QByteArray head;
        qint64 body = 0;
        bool whole = true; // every byte of the body so far is the photo's
        bool done = false;
    };
    std::vector<Download> downloads(kDownloads);
    for (int i = 0; i < kDownloads; ++i) {
        downloads[i].client = std::make_unique<RawClient>(port, kPiece, 2);
        ASSERT_TRUE(downloads[i].client->send(photoRequest())) << i;
    }
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return f.server.activeConnections() == GalleryServer::maxConnectionsPerAddress; }, kBound));
    // Each download that has something is read a piece at a time, a piece every 10 ms at most: a phone's
    // pace, for well past the moment the four began to wait.
    const QDeadlineTimer bound(kBound);
    const auto finished = [&] {
        return std::all_of(downloads.begin(), downloads.end(), [](const Download& d) { return d.done; });
    };
    while (!finished() && !bound.hasExpired()) {
        std::vector<pollfd> watched;
        for (const Download& d : downloads) {
            watched.push_back({d.done ? -1 : d.client->descriptor(), POLLIN, 0});
        }
        ::poll(watched.data(), watched.size(), 1000);
        for (int i = 0; i < kDownloads; ++i) {
            Download& d = downloads[i];
            if ((watched[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
                continue;
            }
            QByteArray piece = d.client->read(kPiece);
            d.done = piece.isEmpty();
            if (d.head.isEmpty() || !d.head.endsWith("\r\n\r\n")) {
                d.head += piece;
                const qsizetype end = d.head.indexOf("\r\n\r\n");
                if (end < 0) {
                    continue;
                }
                piece = d.head.mid(end + 4);
                d.head.truncate(end + 4);
            }
            d.whole = d.whole && photo.mid(d.body, piece.size()) == piece;
            d.body += piece.size();
        }
        QThread::msleep(10);
    }
    for (int i = 0; i < kDownloads; ++i) {
        const Download& d = downloads[i];
        EXPECT_FALSE(d.client->failed) << i;
        EXPECT_TRUE(d.head.startsWith("HTTP/1.1 200 OK\r\n")) << i << ": " << d.head.constData();
        EXPECT_EQ(d.body, photo.size()) << i;
        EXPECT_TRUE(d.whole) << i;
    }
}

namespace {

// Downloads of a large photo from one address, each read at a phone's pace (far above what counts as too
// slow for a guest) on a thread of their own, so that they hold their slots until the test lets one go.
class SteadyDownloads {
public:
    SteadyDownloads(quint16 port, int count, int from) {
        for (int i = 0; i < count; ++i) {
            auto& client = m_clients.emplace_back(std::make_unique<RawClient>(port, 64 * 1024, from));
            m_sent = client->send(photoRequest()) && m_sent;
        }
        m_thread = std::thread([this] { run(); });
    }
    ~SteadyDownloads() {
        m_stop = true;
        m_thread.join();
    }
    SteadyDownloads(const SteadyDownloads&) = delete;
    SteadyDownloads& operator=(const SteadyDownloads&) = delete;

    bool sent() const { return m_sent; }
    // Closes the oldest download whose answer has begun, with the rest of it unread: its slot comes free.
    // (Connections that came at once may be taken in either order, so the oldest may still wait.)
    void letOneGo() { ++m_toLetGo; }

private:
    void run() {
        std::size_t gone = 0;
        std::vector<bool> begun(m_clients.size(), false);
        while (!m_stop) {
            for (std::size_t i = 0; i < m_clients.size() && gone < m_toLetGo.load(); ++i) {
                if (m_clients[i] && begun[i]) {
                    m_clients[i].reset();
                    ++gone;
                }
            }
            for (std::size_t i = 0; i < m_clients.size(); ++i) {
                char piece[16 * 1024];
                if (m_clients[i] &&
                    ::recv(m_clients[i]->descriptor(), piece, sizeof piece, MSG_DONTWAIT) > 0) {
                    begun[i] = true;
                }
            }
            std::this_thread::sleep_for(10ms);
        }
    }

    std::vector<std::unique_ptr<RawClient>> m_clients;
    bool m_sent = true;
    std::atomic<std::size_t> m_toLetGo{0};
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// A photo larger than any download of a test takes at a phone's pace.
void writeLargePhoto(const GalleryFixture& f) {
    writeFile(f.sessionFile(GalleryFixture::photoSession, u"collage.jpg"_s),
              QByteArray(64 * 1024 * 1024, 'p'));
}

} // namespace

// Whole requests take the slots as they come free in the order the requests became whole, not the order
// their connections came in. Each asks for the page of a session of its own, so the views the gallery
// counts tell the order it answered them in.
TEST(GalleryServer, WholeRequestsTakeTheSlotsInTheOrderTheyBecameWhole) {
    GalleryServer::Listen where = loopback();
    where.headDeadline = 60s;
    GalleryFixture f(where);
    writeLargePhoto(f);
    const QString thirdSession = u"20260601_130000_dddd"_s;
    f.addSession(thirdSession, {{u"collage.jpg"_s, "JPEG-THIRD"}});
    const QString sessions[3] = {GalleryFixture::photoSession, GalleryFixture::animatedSession, thirdSession};
    const quint16 port = f.start();
    // The address holds its share: its requests wait while the other slots stand free.
    SteadyDownloads downloads(port, GalleryServer::maxConnectionsPerAddress, 2);
    ASSERT_TRUE(downloads.sent());
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return f.server.activeConnections() == GalleryServer::maxConnectionsPerAddress; }, kBound));

    std::vector<std::unique_ptr<RawClient>> came;
    for (const QString& session : sessions) {
        ASSERT_TRUE(came.emplace_back(std::make_unique<RawClient>(port, 0, 2))
                        ->send("GET /e/" + GalleryFixture::eventID.toUtf8() + '/' + session.toUtf8() +
                               " HTTP/1.1\r\n"));
    }
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return f.server.connectionsHeld() == GalleryServer::maxConnectionsPerAddress + 3; }, kBound));
    // The last to come is the first whole.
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(came[2 - i]->send("\r\n"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return f.server.waitingConnections() == i + 1; }, kBound)) << i;
    }
    EXPECT_EQ(f.server.activeConnections(), GalleryServer::maxConnectionsPerAddress);
    EXPECT_EQ(galleryViews(f), 0);
    // One slot comes free: each page answered gives its slot to the next request at once.
    downloads.letOneGo();
    for (const auto& client : came) {
        EXPECT_EQ(client->readAnswer().status, QByteArray("200 OK"));
    }
    QStringList answered;
    for (const ActivityEntry& entry : f.store->activity(GalleryFixture::eventID)) {
        if (entry.kind == ActivityEntry::Kind::galleryView) {
            answered.append(entry.session.value_or(QString()));
        }
    }
    EXPECT_EQ(answered, QStringList({sessions[2], sessions[1], sessions[0]}));
}

// The whole requests that find no slot they may take wait in a queue of a bounded length: past it a
// newcomer is closed at once.
TEST(GalleryServer, ABoundedNumberOfConnectionsWaitForASlot) {
    GalleryServer::Listen where = loopback();
    where.headDeadline = 60s;
    GalleryFixture f(where);
    writeLargePhoto(f);
    const quint16 port = f.start();
    // An address at its share of slots with downloads that go on at a phone's pace: its newcomers can only
    // wait.
    SteadyDownloads downloads(port, GalleryServer::maxConnectionsPerAddress, 2);
    ASSERT_TRUE(downloads.sent());
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return f.server.activeConnections() == GalleryServer::maxConnectionsPerAddress; }, kBound));
    // One more than the queue holds: whichever came last is closed.
    std::list<RawClient> newcomers;
    for (int i = 0; i <= GalleryServer::maxWaitingConnections; ++i) {
        ASSERT_TRUE(newcomers.emplace_back(port, 0, 2).send("GET / HTTP/1.1\r\n\r\n")) << i;
        if (i < GalleryServer::maxWaitingConnections) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return f.server.waitingConnections() == i + 1; }, kBound)) << i;
        }
    }
    EXPECT_TRUE(newcomers.back().ended());
    newcomers.pop_back();
    EXPECT_EQ(endedCount(newcomers), 0);
    EXPECT_EQ(f.server.waitingConnections(), GalleryServer::maxWaitingConnections);
    EXPECT_EQ(f.server.activeConnections(), GalleryServer::maxConnectionsPerAddress);
}

// One address holds at most a quarter of the slots: its requests over it wait for a slot of its own,
// never another's, while other phones are answered beside it.
TEST(GalleryServer, OneAddressHoldsAtMostAQuarterOfTheSlots) {
    GalleryFixture f(loopback());
    writeLargePhoto(f);
    const quint16 port = f.start();
    SteadyDownloads greedy(port, GalleryServer::maxConnectionsPerAddress + 4, 2);
    ASSERT_TRUE(greedy.sent());
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.server.waitingConnections() == 4; }, kBound));
    EXPECT_EQ(f.server.activeConnections(), GalleryServer::maxConnectionsPerAddress);

    for (int from = 3; from < 6; ++from) {
        RawClient phone(port, 0, from);
        ASSERT_TRUE(phone.send("GET / HTTP/1.1\r\n\r\n"));
        EXPECT_EQ(phone.readAnswer().status, QByteArray("200 OK")) << from;
    }
    EXPECT_EQ(f.server.waitingConnections(), 4);
    // As the address's downloads end, its waiting ones take their slots.
    for (int i = 0; i < 4; ++i) {
        greedy.letOneGo();
        ASSERT_TRUE(QTest::qWaitFor([&] { return f.server.waitingConnections() == 3 - i; }, kBound)) << i;
    }
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return f.server.activeConnections() == GalleryServer::maxConnectionsPerAddress; }, kBound));
}

// With exactly as many busy clients as there are slots, each connecting again as soon as it has its
// whole answer (as browsers do, without waiting for the server to close), no request is refused: a
// client may be back before its last connection gave up its slot.
TEST(GalleryServer, AsManyBusyClientsAsSlotsAreNeverRefused) {
    GalleryFixture f;
    const quint16 port = f.start();
    constexpr int kRequestsEach = 250;
    std::atomic<int> refused{0};
    std::atomic<int> served{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < GalleryServer::maxConnections; ++c) {
        clients.emplace_back([&] {
            for (int i = 0; i < kRequestsEach; ++i) {
                RawClient client(port);
                const bool sent = client.send("GET / HTTP/1.1\r\n\r\n");
                const Reply reply = client.readAnswer();
                if (sent && !client.failed && reply.status == "200 OK" &&
                    reply.body.size() == reply.header("Content-Length").toLongLong()) {
                    ++served;
                } else {
                    ++refused;
                }
            }
        });
    }
    for (std::thread& client : clients) {
        client.join();
    }
    EXPECT_EQ(refused.load(), 0);
    EXPECT_EQ(served.load(), GalleryServer::maxConnections * kRequestsEach);
    EXPECT_TRUE(QTest::qWaitFor([&] { return f.server.activeConnections() == 0; }, kBound));
}

namespace {

// A listener at another loopback address than the gallery's, on `port`, and a connection to it, made with
// system calls alone (a forked child may make it): the three descriptors, or false. The first address of
// 127.0.0.2 on that is free at that port is taken: a client of another test bound to one of them may hold
// the same port number.
bool connectionBeside(quint16 port, int (&descriptors)[3]) {
    for (in_addr_t host = 2; host < 255; ++host) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK - 1 + host);
        const auto* where = reinterpret_cast<const sockaddr*>(&address);
        descriptors[0] = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (::bind(descriptors[0], where, sizeof address) != 0 || ::listen(descriptors[0], 1) != 0) {
            ::close(descriptors[0]);
            continue;
        }
        descriptors[1] = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (::connect(descriptors[1], where, sizeof address) != 0) {
            return false;
        }
        descriptors[2] = ::accept4(descriptors[0], nullptr, nullptr, SOCK_CLOEXEC);
        return descriptors[2] >= 0;
    }
    return false;
}

// Another process holding a connection at another loopback address on `port`, until it is destroyed.
class OtherProcessBeside {
public:
    explicit OtherProcessBeside(quint16 port) {
        int ready[2] = {-1, -1};
        int stop[2] = {-1, -1};
        if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(stop, O_CLOEXEC) != 0) {
            return;
        }
        m_pid = ::fork();
        if (m_pid == 0) {
            // Only system calls after the fork: the parent's other threads may hold any lock.
            ::close(ready[0]);
            ::close(stop[1]);
            int held[3] = {-1, -1, -1};
            const char made = connectionBeside(port, held) ? 1 : 0;
            [[maybe_unused]] const ssize_t told = ::write(ready[1], &made, 1);
            char ignored = 0;
            [[maybe_unused]] const ssize_t stopped = ::read(stop[0], &ignored, 1);
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(stop[0]);
        m_stop = stop[1];
        char made = 0;
        m_holding = m_pid > 0 && ::read(ready[0], &made, 1) == 1 && made == 1;
        ::close(ready[0]);
    }
    ~OtherProcessBeside() {
        ::close(m_stop);
        if (m_pid > 0) {
            int status = 0;
            ::waitpid(m_pid, &status, 0);
        }
    }
    OtherProcessBeside(const OtherProcessBeside&) = delete;
    OtherProcessBeside& operator=(const OtherProcessBeside&) = delete;

    bool holding() const { return m_holding; }

private:
    pid_t m_pid = -1;
    int m_stop = -1;
    bool m_holding = false;
};

} // namespace

// What the tests count as the gallery's connections is this process's sockets at the gallery's address:
// a connection another process holds on the same port number at another loopback address, or one of this
// process's own there, is none of the gallery's.
TEST(GalleryServer, ItsSocketsAreCountedAtItsAddressInThisProcessAlone) {
    GalleryFixture f;
    const quint16 port = f.start();
    OtherProcessBeside other(port);
    ASSERT_TRUE(other.holding());
    int own[3] = {-1, -1, -1};
    const auto closeOwn = qScopeGuard([&] {
        for (const int fd : own) {
            ::close(fd);
        }
    });
    ASSERT_TRUE(connectionBeside(port, own));
    EXPECT_EQ(serverSockets(port), 0);
    // A head the gallery holds is counted.
    RawClient phone(port);
    ASSERT_TRUE(phone.send("GET / HTTP/1.1\r\n"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.server.connectionsHeld() == 1; }, kBound));
    EXPECT_EQ(serverSockets(port), 1);
}

// Answered connections wait a little for their client to close; clients that never close must not use up
// the booth's descriptors.
TEST(GalleryServer, ClientsThatNeverCloseHoldABoundedNumberOfDescriptors) {
    GalleryServer::Listen where = loopback();
    where.closeWait = 60s;
    GalleryFixture f(where);
    const quint16 port = f.start();
    // Plain sockets: a Qt socket would close on its own once it reads the server's end of sending.
    std::list<RawClient> clients;
    for (int i = 0; i < 300; ++i) {
        RawClient& client = clients.emplace_back(port);
        ASSERT_TRUE(client.send("POST / HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello")) << i;
        ASSERT_EQ(client.readAnswer().status, QByteArray("200 OK")) << i;
    }
    // The server lets go of the oldest connections on its own time: the count settles, it is not
    // there the moment the last answer is read.
    EXPECT_TRUE(QTest::qWaitFor([&] { return serverSockets(port) <= 128; }, kBound)) << serverSockets(port);
    EXPECT_GT(serverSockets(port), 0);
    clients.clear();
    EXPECT_TRUE(QTest::qWaitFor([&] { return serverSockets(port) == 0; }, kBound));
}

// A machine that keeps every answered connection open fills only its own share of the places for
// connections waiting for their client to close: another client that sends more after its head still
// gets its answer whole, ended rather than reset.
TEST(GalleryServer, AnAddressThatNeverClosesLeavesOtherClientsTheirWholeAnswers) {
    GalleryServer::Listen where = loopback();
    where.closeWait = 10min;
    // The phone reads nothing while it looks for the gallery's end in the system's socket table, which a
    // busy machine can make take longer than any stall limit; a send ended as stalled cuts the answer just
    // as a refused close does.
    where.sendStallLimit = 10min;
    GalleryFixture f(where);
    QByteArray thumbnail(182 * 1024, '\0');
    for (qsizetype i = 0; i < thumbnail.size(); ++i) {
        thumbnail[i] = static_cast<char>(i * 37 % 241);
    }
    writeFile(f.sessionFile(GalleryFixture::photoSession, u"collage.jpg"_s), thumbnail);
    const quint16 port = f.start();
    // More answered connections from 127.0.0.2 than the gallery ever keeps closing.
    std::list<RawClient> flood;
    for (int i = 0; i < 200; ++i) {
        RawClient& client = flood.emplace_back(port, 0, 2);
        ASSERT_TRUE(client.send("GET / HTTP/1.1\r\n\r\n")) << i;
        ASSERT_EQ(client.readAnswer().status, QByteArray("200 OK")) << i;
    }

    // Most of the answer still waits in the gallery's system when the next request comes.
    RawClient phone(port, 4096);
    const QByteArray request = "GET /e/" + GalleryFixture::eventID.toUtf8() + '/' +
                               GalleryFixture::photoSession.toUtf8() +
                               "/photo.jpg HTTP/1.1\r\nHost: booth\r\n\r\n";
    ASSERT_TRUE(phone.send(request));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const QByteArray state = farEndState(phone.descriptor());
            return !state.isEmpty() && state != "01";
        },
        kBound));
    ASSERT_TRUE(phone.send(request));
    const Reply reply = parseReply(phone.readToEnd());
    EXPECT_FALSE(phone.failed);
    EXPECT_EQ(reply.status, QByteArray("200 OK"));
    EXPECT_EQ(reply.body.size(), thumbnail.size());
    EXPECT_TRUE(reply.body == thumbnail);
    // The other address is held within its share, and the descriptors within the bound.
    EXPECT_TRUE(QTest::qWaitFor([&] { return serverSockets(port) < 128; }, kBound)) << serverSockets(port);
}

// Every answer is followed at once by the end of the gallery's sending, whatever the client sent: its
// head alone or with a body, sent or announced. The gallery then holds the connection until the client
// closes, so that anything the client still sends does not reset the connection under its answer.
TEST(GalleryServer, EveryAnswerEndsAtOnceAndItsConnectionIsHeldUntilItsClientCloses) {
    GalleryServer::Listen where = loopback();
    where.closeWait = 10min;
    GalleryFixture f(where);
    const quint16 port = f.start();
    struct Case {
        const char* request;
        QByteArray late; // sent once the answer is read
    };
    const Case cases[] = {
        {"GET / HTTP/1.1\r\n\r\n", {}},
        {"GET / HTTP/1.1\r\nHost: booth\r\ncontent-length: 0\r\n\r\n", {}},
        {"GET / HTTP/1.1\r\n\r\n", "GET / HTTP/1.1\r\n\r\n"},
        {"POST / HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello", {}},
        {"POST / HTTP/1.1\r\nCONTENT-LENGTH: 5\r\n\r\n", "hello"},
        {"POST / HTTP/1.1\r\nContent-Length: 0\r\nContent-Length: 5\r\n\r\n", "hello"},
        {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", "5\r\nhello\r\n0\r\n\r\n"},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(QTest::qWaitFor([&] { return serverSockets(port) == 0; }, kBound)) << c.request;
        RawClient client(port);
        ASSERT_TRUE(client.send(c.request)) << c.request;
        EXPECT_EQ(client.readAnswer().status, QByteArray("200 OK")) << c.request;
        if (!c.late.isEmpty()) {
            ASSERT_TRUE(client.send(c.late)) << c.request;
        }
        // The end comes as an end, not a reset, and the gallery holds the connection until the client
        // closes.
        EXPECT_TRUE(client.ended()) << c.request;
        EXPECT_TRUE(client.readToEnd().isEmpty()) << c.request;
        EXPECT_FALSE(client.failed) << c.request;
        EXPECT_EQ(serverSockets(port), 1) << c.request;
    }
    EXPECT_TRUE(QTest::qWaitFor([&] { return serverSockets(port) == 0; }, kBound));
}

// A client may send more after its head, as a browser pipelining its next request does: the gallery answers
// one request a connection and drops the rest, but the answer comes whole and ends with an end, not a
// reset, wherever it had got to when the rest came. The client's small buffer keeps most of the answer in
// the gallery's system, unsent, until the client reads; and the rest is sent only once the gallery has
// handed over its whole answer and ended its sending.
TEST(GalleryServer, AnAnswerComesWholeThoughItsClientSendsMoreAfterItsHead) {
    GalleryServer::Listen where = loopback();
    // The client reads nothing while it looks for the gallery's end in the system's socket table, which a
    // busy machine can make take longer than any stall limit; a send ended as stalled cuts the answer just
    // as a reset under it does.
    where.sendStallLimit = 10min;
    GalleryFixture f(where);
    QByteArray thumbnail(182 * 1024, '\0');
    for (qsizetype i = 0; i < thumbnail.size(); ++i) {
        thumbnail[i] = static_cast<char>(i * 37 % 241);
    }
    writeFile(f.sessionFile(GalleryFixture::photoSession, u"collage.jpg"_s), thumbnail);
    // An event index some tens of kilobytes long.
    for (int i = 0; i < 500; ++i) {
        f.addSession(u"20260602_%1_page"_s.arg(i, 6, 10, QChar(u'0')), {{u"collage.jpg"_s, "JPEG"}});
    }
    const quint16 port = f.start();
    const QByteArray e = "/e/" + GalleryFixture::eventID.toUtf8();
    const QByteArray page = get(port, e).body;
    ASSERT_GT(page.size(), 64 * 1024);

    enum class Rest { withTheHead, onceTheAnswerIsHandedOver, aFewMillisecondsLater, afterPartOfTheAnswer };
    struct Case {
        QByteArray target;
        QByteArray body;
        Rest rest;
    };
    const QByteArray photo = e + '/' + GalleryFixture::photoSession.toUtf8() + "/photo.jpg";
    const Case cases[] = {
        {photo, thumbnail, Rest::withTheHead},
        {photo, thumbnail, Rest::onceTheAnswerIsHandedOver},
        {photo, thumbnail, Rest::aFewMillisecondsLater},
        {photo, thumbnail, Rest::afterPartOfTheAnswer},
        {e, page, Rest::withTheHead},
        {e, page, Rest::onceTheAnswerIsHandedOver},
        {e, page, Rest::aFewMillisecondsLater},
        {e, page, Rest::afterPartOfTheAnswer},
    };
    const QByteArray next = "GET " + photo + " HTTP/1.1\r\nHost: booth\r\n\r\n";
    for (const Case& c : cases) {
        const std::string name = c.target.toStdString() + " rest " + std::to_string(static_cast<int>(c.rest));
        RawClient client(port, 4096);
        const QByteArray request = "GET " + c.target + " HTTP/1.1\r\nHost: booth\r\n\r\n";
        ASSERT_TRUE(client.send(c.rest == Rest::withTheHead ? request + next : request)) << name;
        // The gallery's end is done sending: the whole answer is with its system, the end after it.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                const QByteArray state = farEndState(client.descriptor());
                return !state.isEmpty() && state != "01";
            },
            kBound))
            << name;
        QByteArray raw;
        if (c.rest == Rest::afterPartOfTheAnswer) {
            while (raw.size() < 16 * 1024 && !client.failed) {
                const QByteArray piece = client.read(16 * 1024 - raw.size());
                if (piece.isEmpty()) {
                    break;
                }
                raw += piece;
            }
        }
        if (c.rest == Rest::aFewMillisecondsLater) {
            std::this_thread::sleep_for(20ms);
        }
        if (c.rest != Rest::withTheHead) {
            ASSERT_TRUE(client.send(next)) << name;
        }
        raw += client.readToEnd();
        EXPECT_FALSE(client.failed) << name;
        const Reply reply = parseReply(raw);
        EXPECT_EQ(reply.status, QByteArray("200 OK")) << name;
        EXPECT_EQ(reply.body.size(), c.body.size()) << name;
        EXPECT_TRUE(reply.body == c.body) << name;
    }
}

namespace {

// The soft open-files limit lowered for a test, and put back when it ends.
class LoweredFilesLimit {
public:
    explicit LoweredFilesLimit(rlim_t soft) {
        ::getrlimit(RLIMIT_NOFILE, &m_saved);
        rlimit lowered = m_saved;
        lowered.rlim_cur = soft;
        m_ok = ::setrlimit(RLIMIT_NOFILE, &lowered) == 0;
    }
    ~LoweredFilesLimit() { ::setrlimit(RLIMIT_NOFILE, &m_saved); }
    LoweredFilesLimit(const LoweredFilesLimit&) = delete;
    LoweredFilesLimit& operator=(const LoweredFilesLimit&) = delete;

    bool ok() const { return m_ok; }

private:
    rlimit m_saved{};
    bool m_ok = false;
};

int openDescriptors() {
    // The listing's own descriptor left out.
    return static_cast<int>(QDir(u"/proc/self/fd"_s).entryList(QDir::Files | QDir::System).size()) - 1;
}

// A flood in a child process, so that its sockets count against another process's limit: `count`
// connections, half of them sending a whole request with a body and never closing, from 127.0.0.2, .4, .6,
// .8 and .10 (as many addresses as fill the places a gallery under this test's limit keeps for connections
// waiting for their client to close, a few for each address), half holding a head that never ends, from
// 127.0.0.3 and .5; each one the gallery closes comes straight back. Ends when `stop` is readable. Only
// system calls after the fork: the parent's other threads may hold any lock.
[[noreturn]] void floodUntil(quint16 port, int stop) {
    constexpr int kCount = 300;
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
    static pollfd watched[kCount + 1];
    const auto open = [port](int i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const timeval bound{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound);
        sockaddr_in source{};
        source.sin_family = AF_INET;
        const int host = i % 2 == 0 ? 2 + 2 * (i / 2 % 5) : 3 + 2 * (i / 2 % 2);
        source.sin_addr.s_addr = htonl(INADDR_LOOPBACK - 1 + static_cast<in_addr_t>(host));
        ::bind(fd, reinterpret_cast<const sockaddr*>(&source), sizeof source);
        sockaddr_in server{};
        server.sin_family = AF_INET;
        server.sin_port = htons(port);
        server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::connect(fd, reinterpret_cast<const sockaddr*>(&server), sizeof server);
        static const char whole[] = "POST / HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello";
        static const char unfinished[] = "GET / HTTP/1.1\r\nX-Slow: ";
        if (i % 2 == 0) {
            ::send(fd, whole, sizeof whole - 1, MSG_NOSIGNAL);
        } else {
            ::send(fd, unfinished, sizeof unfinished - 1, MSG_NOSIGNAL);
        }
        return fd;
    };
    for (int i = 0; i < kCount; ++i) {
        watched[i] = {open(i), POLLIN | POLLRDHUP, 0};
    }
    watched[kCount] = {stop, POLLIN, 0};
    while (::poll(watched, kCount + 1, 1000) >= 0 && watched[kCount].revents == 0) {
        for (int i = 0; i < kCount; ++i) {
            if (watched[i].revents == 0) {
                continue;
            }
            // An answer is read and dropped; the connection stays open until the gallery closes it.
            char piece[4096];
            const ssize_t got = ::recv(watched[i].fd, piece, sizeof piece, MSG_DONTWAIT);
            if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
                ::close(watched[i].fd);
                watched[i].fd = open(i);
            }
        }
    }
    ::_exit(0);
}

// A child process running the flood, stopped and waited for when the test ends.
class Flood {
public:
    explicit Flood(quint16 port) {
        int ends[2] = {-1, -1};
        if (::pipe2(ends, O_CLOEXEC) != 0) {
            return;
        }
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(ends[1]);
            floodUntil(port, ends[0]);
        }
        ::close(ends[0]);
        m_stop = ends[1];
    }
    ~Flood() {
        ::close(m_stop);
        if (m_pid > 0) {
            int status = 0;
            ::waitpid(m_pid, &status, 0);
        }
    }
    Flood(const Flood&) = delete;
    Flood& operator=(const Flood&) = delete;

    bool running() const { return m_pid > 0; }

private:
    pid_t m_pid = -1;
    int m_stop = -1;
};

} // namespace

// Under a desktop's open-files limit, a flood of connections that hold their heads unfinished or send a
// body and never close after their answer cannot take the descriptors the rest of the booth needs: the
// gallery holds at most a quarter of the limit, phones are still answered, and a head from an address of its
// own keeps its place while the flood's addresses give theirs up to one another.
TEST(GalleryServer, AFloodHoldsNoMoreThanAQuarterOfTheOpenFilesLimit) {
    GalleryServer::Listen where = loopback();
    where.closeWait = 60s;
    where.headDeadline = 60s;
    GalleryFixture f(where);
    // Room for what the process holds now, the serving threads and the flood's share, not for a flood
    // that takes all the connections it is given.
    const int before = openDescriptors();
    LoweredFilesLimit limit(static_cast<rlim_t>(before + 160));
    ASSERT_TRUE(limit.ok());
    const quint16 port = f.start();
    EXPECT_EQ(f.server.connectionBudget(), (before + 160) / 4);

    // A head from an address of its own, there before the flood. (The child shares its descriptor on the
    // gallery's side: were the gallery to close it, the connection would stay open until the flood ends,
    // and its answer would never come.)
    RawClient lone(port, 0, 9);
    ASSERT_TRUE(lone.send("GET / HTTP/1.1\r\n"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.server.connectionsHeld() == 1; }, kBound));
    Flood flood(port);
    ASSERT_TRUE(flood.running());

    int answered = 0;
    int mostHeld = 0;
    int pipesRefused = 0;
    for (int round = 0; round < 10; ++round) {
        for (int look = 0; look < 20; ++look) {
            mostHeld = std::max(mostHeld, f.server.connectionsHeld());
            int ends[2];
            if (::pipe(ends) == 0) {
                ::close(ends[0]);
                ::close(ends[1]);
            } else {
                ++pipesRefused;
            }
            std::this_thread::sleep_for(10ms);
        }
        RawClient phone(port);
        if (phone.send("GET / HTTP/1.1\r\n\r\n") && phone.readAnswer().status == "200 OK") {
            ++answered;
        }
    }
    EXPECT_EQ(pipesRefused, 0);
    EXPECT_EQ(answered, 10);
    EXPECT_LE(mostHeld, f.server.connectionBudget());
    // The flood pressed the gallery to its budget (less the places it keeps free for newcomers).
    EXPECT_GE(mostHeld, f.server.connectionBudget() * 3 / 4);
    EXPECT_FALSE(lone.ended(false));
    ASSERT_TRUE(lone.send("\r\n"));
    EXPECT_EQ(lone.readAnswer().status, QByteArray("200 OK"));
}

// When the process runs out of descriptors anyway, the gallery goes on serving what it holds and takes
// new connections again once descriptors are free.
TEST(GalleryServer, KeepsListeningAfterTheProcessRanOutOfDescriptors) {
    GalleryFixture f;
    const quint16 port = f.start();
    EXPECT_EQ(get(port, "/").status, QByteArray("200 OK"));
    RawClient phone(port);
    LoweredFilesLimit limit(static_cast<rlim_t>(openDescriptors() + 16));
    ASSERT_TRUE(limit.ok());
    std::vector<int> taken;
    for (int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC); fd >= 0;
         fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) {
        taken.push_back(fd);
    }
    ASSERT_EQ(errno, EMFILE);
    ASSERT_TRUE(phone.send("GET / HTTP/1.1\r\n\r\n"));
    // A while for the gallery to find it cannot take it; the system holds it in its backlog meanwhile.
    std::this_thread::sleep_for(300ms);
    for (const int fd : taken) {
        ::close(fd);
    }
    EXPECT_EQ(phone.readAnswer().status, QByteArray("200 OK"));
    EXPECT_EQ(get(port, "/").status, QByteArray("200 OK"));
}

struct Snapwell::GalleryServer::TestAccess {
    static void beforeHeadsWait(GalleryServer& server, std::function<void()> run) {
        server.m_beforeHeadsWait = std::move(run);
    }
};

namespace {

// A thread of the gallery held up until the test lets it go, as a thread is held up for seconds on a
// machine short of memory, faulting its pages back in.
std::atomic<bool> gGalleryThreadHeldUp{false};
std::atomic<bool> gGalleryThreadLetGo{false};

void holdGalleryThreadUp() {
    gGalleryThreadHeldUp = true;
    const timespec pause{0, 1'000'000};
    while (!gGalleryThreadLetGo) {
        ::nanosleep(&pause, nullptr);
    }
    gGalleryThreadHeldUp = false;
}

// A thread reading heads is held where it is about to wait for events, once the test asks. Held anywhere
// else, it may hold a lock that every reader takes for a new connection (the one counting connections,
// while it closes one it answered), and then no reader takes a phone, however many are free.
std::atomic<bool> gHoldAReader{false};

// Set before the gallery starts; whatever fails, a reader held is let go when the result goes, so that
// the gallery can end.
[[nodiscard]] auto watchForAReaderToHold(GalleryServer& server) {
    GalleryServer::TestAccess::beforeHeadsWait(server, [] {
        if (gHoldAReader.exchange(false)) {
            holdGalleryThreadUp();
        }
    });
    return qScopeGuard([] {
        gHoldAReader = false;
        gGalleryThreadLetGo = true;
    });
}

// The next reader about to wait is held; true once it is.
bool holdAReader() {
    gGalleryThreadLetGo = false;
    gHoldAReader = true;
    return QTest::qWaitFor([] { return gGalleryThreadHeldUp.load(); }, kBound);
}

// The ids of this process's threads whose name starts with `prefix`.
std::vector<pid_t> threadsNamed(const QByteArray& prefix) {
    std::vector<pid_t> found;
    const QStringList tasks = QDir(u"/proc/self/task"_s).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& task : tasks) {
        if (readFile(u"/proc/self/task/"_s + task + u"/comm"_s).startsWith(prefix)) {
            found.push_back(static_cast<pid_t>(task.toInt()));
        }
    }
    return found;
}

} // namespace

// New connections are taken and their heads read on more than one thread: while one of them is held up,
// phones are still answered.
TEST(GalleryServer, PhonesAreAnsweredWhileAThreadReadingHeadsIsHeldUp) {
    GalleryFixture f;
    const auto letGo = watchForAReaderToHold(f.server);
    const quint16 port = f.start();
    ASSERT_EQ(get(port, "/").status, QByteArray("200 OK"));
    ASSERT_TRUE(holdAReader());

    int answered = 0;
    for (int i = 0; i < 8; ++i) {
        RawClient phone(port, 0, 2 + i);
        if (phone.send("GET / HTTP/1.1\r\n\r\n") && phone.readAnswer().status == "200 OK") {
            ++answered;
        } else {
            break;
        }
    }
    gGalleryThreadLetGo = true;
    EXPECT_TRUE(QTest::qWaitFor([] { return !gGalleryThreadHeldUp.load(); }, kBound));
    EXPECT_EQ(answered, 8);
}

namespace {

// Every serving thread held up in a signal handler until the test lets them go.
std::atomic<int> gServingThreadsHeldUp{0};

void holdServingThreadUp(int) {
    ++gServingThreadsHeldUp;
    const timespec pause{0, 1'000'000};
    while (!gGalleryThreadLetGo) {
        ::nanosleep(&pause, nullptr);
    }
    --gServingThreadsHeldUp;
}

QByteArray patterned(qsizetype size) {
    QByteArray bytes(size, '\0');
    for (qsizetype i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>(i * 41 % 239);
    }
    return bytes;
}

QByteArray fileRequest(const QString& session) {
    return "GET /e/" + GalleryFixture::eventID.toUtf8() + '/' + session.toUtf8() +
           "/photo.jpg HTTP/1.1\r\n\r\n";
}

} // namespace

// A page or a thumbnail is answered by the thread that read its head, so serving threads held up keep no
// phone from it; a full photo still goes out on a serving thread.
TEST(GalleryServer, PagesAndThumbnailsNeedNoServingThread) {
    GalleryFixture f;
    const QByteArray thumbnail = patterned(182 * 1024);
    const QByteArray full = patterned(3 * 1024 * 1024);
    writeFile(f.sessionFile(GalleryFixture::photoSession, u"collage.jpg"_s), thumbnail);
    writeFile(f.sessionFile(GalleryFixture::animatedSession, u"collage.jpg"_s), full);
    const quint16 port = f.start();
    ASSERT_EQ(get(port, "/").status, QByteArray("200 OK"));
    // That first connection is over before any thread is held, so the one below is the only one.
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.server.activeConnections() == 0; }, kBound));
    // A serving thread per processor, up to eight; each is held only once it has taken its name, which a
    // busy machine may give it late.
    const auto servingCount = static_cast<size_t>(std::clamp(QThread::idealThreadCount(), 1, 8));
    std::vector<pid_t> serving;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const std::vector<pid_t> readers = threadsNamed("gallery-heads");
            serving.clear();
            for (const pid_t thread : threadsNamed("gallery-")) {
                if (std::find(readers.begin(), readers.end(), thread) == readers.end()) {
                    serving.push_back(thread);
                }
            }
            return serving.size() == servingCount;
        },
        kBound))
        << serving.size();

    struct sigaction holding {};
    holding.sa_handler = holdServingThreadUp;
    ::sigemptyset(&holding.sa_mask);
    struct sigaction saved {};
    ASSERT_EQ(::sigaction(SIGUSR1, &holding, &saved), 0);
    gGalleryThreadLetGo = false;
    // Whatever fails below, the threads are let go so that the server can end.
    auto letGo = qScopeGuard([&] {
        gGalleryThreadLetGo = true;
        (void)QTest::qWaitFor([] { return gServingThreadsHeldUp.load() == 0; }, kBound);
        ::sigaction(SIGUSR1, &saved, nullptr);
    });
    for (const pid_t thread : serving) {
        ASSERT_EQ(::syscall(SYS_tgkill, ::getpid(), thread, SIGUSR1), 0);
    }
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return gServingThreadsHeldUp.load() == static_cast<int>(serving.size()); }, kBound));

    RawClient download(port);
    ASSERT_TRUE(download.send(fileRequest(GalleryFixture::animatedSession)));
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.server.activeConnections() == 1; }, kBound));
    RawClient page(port);
    ASSERT_TRUE(page.send("GET / HTTP/1.1\r\n\r\n"));
    const Reply pageReply = page.readAnswer();
    RawClient phone(port);
    ASSERT_TRUE(phone.send(fileRequest(GalleryFixture::photoSession)));
    const Reply thumbnailReply = phone.readAnswer();
    // The photo's answer has not begun: it waits for a serving thread.
    char byte = 0;
    const ssize_t early = ::recv(download.descriptor(), &byte, 1, MSG_DONTWAIT | MSG_PEEK);
    const int earlyError = errno;

    gGalleryThreadLetGo = true;
    EXPECT_TRUE(QTest::qWaitFor([] { return gServingThreadsHeldUp.load() == 0; }, kBound));
    EXPECT_EQ(pageReply.status, QByteArray("200 OK"));
    EXPECT_EQ(thumbnailReply.status, QByteArray("200 OK"));
    EXPECT_TRUE(thumbnailReply.body == thumbnail);
    EXPECT_TRUE(early < 0 && (earlyError == EAGAIN || earlyError == EWOULDBLOCK)) << early;
    const Reply photoReply = download.readAnswer();
    EXPECT_EQ(photoReply.status, QByteArray("200 OK"));
    EXPECT_TRUE(photoReply.body == full);
}

// Thumbnails sent from the threads that read heads come whole to phones reading them slowly, while one of
// those threads is held up and other phones are answered.
TEST(GalleryServer, SlowThumbnailsComeWholeWhileAThreadReadingHeadsIsHeldUp) {
    GalleryFixture f;
    const QByteArray thumbnail = patterned(400 * 1024);
    writeFile(f.sessionFile(GalleryFixture::photoSession, u"collage.jpg"_s), thumbnail);
    const auto letGo = watchForAReaderToHold(f.server);
    const quint16 port = f.start();
    ASSERT_EQ(get(port, "/").status, QByteArray("200 OK"));
    constexpr int kSlow = 6;
    std::vector<std::unique_ptr<RawClient>> slow;
    std::vector<QByteArray> received(kSlow);
    for (int i = 0; i < kSlow; ++i) {
        slow.push_back(std::make_unique<RawClient>(port, 4096, 2 + i));
        ASSERT_TRUE(slow.back()->send(fileRequest(GalleryFixture::photoSession))) << i;
        received[i] = slow.back()->read(1024);
        ASSERT_FALSE(received[i].isEmpty()) << i;
    }

    ASSERT_TRUE(holdAReader());
    int answered = 0;
    for (int i = 0; i < 8; ++i) {
        RawClient phone(port, 0, 20 + i);
        if (phone.send("GET / HTTP/1.1\r\n\r\n") && phone.readAnswer().status == "200 OK") {
            ++answered;
        }
    }
    gGalleryThreadLetGo = true;
    EXPECT_TRUE(QTest::qWaitFor([] { return !gGalleryThreadHeldUp.load(); }, kBound));
    EXPECT_EQ(answered, 8);

    // A few kilobytes at a time, every client in turn, the way phones on busy Wi-Fi take them.
    const QDeadlineTimer bound(kBound);
    bool reading = true;
    while (reading && !bound.hasExpired()) {
        reading = false;
        for (int i = 0; i < kSlow; ++i) {
            if (slow[i]) {
                const QByteArray piece = slow[i]->read(16 * 1024);
                received[i] += piece;
                if (piece.isEmpty()) {
                    EXPECT_FALSE(slow[i]->failed) << i;
                    slow[i].reset();
                } else {
                    reading = true;
                }
            }
        }
    }
    for (int i = 0; i < kSlow; ++i) {
        const Reply reply = parseReply(received[i]);
        EXPECT_EQ(reply.status, QByteArray("200 OK")) << i;
        EXPECT_TRUE(reply.body == thumbnail) << i;
    }
    EXPECT_TRUE(QTest::qWaitFor([&] { return f.server.activeConnections() == 0; }, kBound));
}

TEST(GalleryServer, CountsOneViewPerPhoneEveryTenMinutes) {
    GalleryFixture f;
    const quint16 port = f.start();
    const QByteArray page =
        "/e/" + GalleryFixture::eventID.toUtf8() + '/' + GalleryFixture::photoSession.toUtf8();
    EXPECT_EQ(get(port, page).status, QByteArray("200 OK"));
    EXPECT_EQ(get(port, page + "?again").status, QByteArray("200 OK"));
    EXPECT_EQ(get(port, page + "/photo.jpg").status, QByteArray("200 OK"));
    EXPECT_EQ(galleryViews(f), 1);
    // Another phone counts again; the answer is the same page.
    const GalleryServer::Response other = f.server.response(QString::fromUtf8(page), u"192.168.1.77"_s);
    EXPECT_EQ(other.status, QByteArray("200 OK"));
    EXPECT_EQ(galleryViews(f), 2);
    const QList<ActivityEntry> entries = f.store->activity(GalleryFixture::eventID);
    ASSERT_FALSE(entries.isEmpty());
    EXPECT_EQ(entries.last().session, GalleryFixture::photoSession);
    EXPECT_EQ(entries.last().time.time().msec(), 0);
}

TEST(ViewDeduper, CountsAKeyOncePerWindowAndStaysBounded) {
    Snapwell::ViewDeduper views;
    const QDateTime start(QDate(2026, 6, 1), QTime(12, 0), QTimeZone::utc());
    EXPECT_TRUE(views.shouldCount(u"e/s/phone"_s, start));
    EXPECT_FALSE(views.shouldCount(u"e/s/phone"_s, start.addSecs(599)));
    // The window runs from the counted view, not from the last one.
    EXPECT_TRUE(views.shouldCount(u"e/s/phone"_s, start.addSecs(600)));
    EXPECT_TRUE(views.shouldCount(u"e/s/other"_s, start.addSecs(600)));

    // A full table keeps only young entries; a table full of young ones starts over.
    Snapwell::ViewDeduper full;
    for (qsizetype i = 0; i < Snapwell::ViewDeduper::capacity; ++i) {
        ASSERT_TRUE(full.shouldCount(QString::number(i), start));
    }
    EXPECT_TRUE(full.shouldCount(u"new"_s, start.addSecs(10)));
    EXPECT_TRUE(full.shouldCount(u"0"_s, start.addSecs(10)));
    EXPECT_FALSE(full.shouldCount(u"new"_s, start.addSecs(20)));
}

TEST(GalleryServer, MovesToAFreePortWhenItsOwnIsTaken) {
    QTcpServer occupant;
    ASSERT_TRUE(occupant.listen(QHostAddress::LocalHost, 0));
    GalleryServer::Listen where = loopback();
    where.port = occupant.serverPort();
    GalleryServer server(where);
    LogCapture log;
    server.start(nullptr);
    ASSERT_TRUE(server.isRunning());
    EXPECT_NE(server.port(), occupant.serverPort());
    EXPECT_NE(server.port(), 0);
    EXPECT_TRUE(log.contains(u"GalleryServer: port "_s + QString::number(occupant.serverPort()) +
                             u" unavailable ("_s));
    EXPECT_TRUE(log.contains(u"); using any free port"_s));
    EXPECT_TRUE(log.contains(u"GalleryServer: http://"_s));
    EXPECT_EQ(get(server.port(), "/").status, QByteArray("404 Not Found"));
}

TEST(GalleryServer, PicksTheLANAddressTheLinuxWay) {
    using C = GalleryServer::LANCandidate;
    struct Case {
        const char* name;
        QList<C> candidates;
        std::optional<QString> expected;
    };
    const Case cases[] = {
        {"the default route's interface",
         {{u"wlp2s0"_s, u"192.168.1.5"_s, false, true}, {u"eno1"_s, u"10.0.0.7"_s, true, true}},
         u"10.0.0.7"_s},
        {"hardware before software",
         {{u"br0"_s, u"192.168.7.2"_s, false, false}, {u"wlan0"_s, u"192.168.1.5"_s, false, true}},
         u"192.168.1.5"_s},
        {"a bridge that holds the default route",
         {{u"br0"_s, u"192.168.7.2"_s, true, false}, {u"wlan0"_s, u"10.1.1.1"_s, false, true}},
         u"192.168.7.2"_s},
        {"containers, VMs and VPNs are never chosen",
         {{u"docker0"_s, u"172.17.0.1"_s, false, false},
          {u"br-1a2b"_s, u"172.18.0.1"_s, false, false},
          {u"veth12"_s, u"172.17.0.5"_s, false, false},
          {u"virbr0"_s, u"192.168.122.1"_s, false, false},
          {u"wg0"_s, u"10.8.0.2"_s, true, false},
          {u"tun0"_s, u"10.9.0.2"_s, false, false},
          {u"tailscale0"_s, u"100.64.0.3"_s, false, false},
          {u"enp3s0"_s, u"192.168.0.20"_s, false, true}},
         u"192.168.0.20"_s},
        {"the VPN holds the default route",
         {{u"wg0"_s, u"10.8.0.2"_s, true, false}, {u"eth0"_s, u"192.168.0.9"_s, false, true}},
         u"192.168.0.9"_s},
        {"link-local and loopback addresses",
         {{u"eth0"_s, u"169.254.3.4"_s, true, true},
          {u"eth1"_s, u"127.0.0.2"_s, false, true},
          {u"eth2"_s, u"0.0.0.0"_s, false, true}},
         std::nullopt},
        {"by name when nothing else decides",
         {{u"wlan1"_s, u"192.168.2.3"_s, false, true}, {u"eth0"_s, u"192.168.1.3"_s, false, true}},
         u"192.168.1.3"_s},
        {"a hotspot for the guests", {{u"ap0"_s, u"192.168.12.1"_s, false, false}}, u"192.168.12.1"_s},
        {"only virtual interfaces",
         {{u"bridge100"_s, u"192.168.64.1"_s, false, false}, {u"utun3"_s, u"10.0.0.1"_s, false, false}},
         std::nullopt},
        {"nothing", {}, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(GalleryServer::pickLAN(c.candidates), c.expected) << c.name;
    }
}

TEST(GalleryServer, LinksCarryThePortInUse) {
    GalleryFixture f;
    EXPECT_FALSE(f.server.lanAddress());
    EXPECT_FALSE(f.server.slideshowURL(GalleryFixture::eventID));
    const quint16 port = f.start();
    const std::optional<QString> address = f.server.lanAddress();
    const QString host = address.value_or(u"127.0.0.1"_s);
    EXPECT_EQ(f.server.shareURL(GalleryFixture::eventID, GalleryFixture::photoSession),
              u"http://"_s + host + u':' + QString::number(port) + u"/e/"_s + GalleryFixture::eventID + u'/' +
                  GalleryFixture::photoSession);
    if (address) {
        EXPECT_EQ(f.server.slideshowURL(GalleryFixture::eventID), u"http://"_s + *address + u':' +
                                                                      QString::number(port) + u"/e/"_s +
                                                                      GalleryFixture::eventID + u"/live"_s);
    }
}
