// The booth's end of the link against peers that leave at once, never read, or flood it: every
// connection ends exactly once, memory stays bounded, and one peer cannot hold up the others.

#include "LinkTestSupport.h"

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QScopeGuard>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <limits>
#include <map>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace Snapwell;
using namespace LinkTest;
using Omberly::LinkMessage;
using WebSocket::Opcode;

namespace {

constexpr qint64 kMiB = 1024 * 1024;

// A TCP connection to the booth whose system's receive buffer is about `bytes`: set before it connects,
// since shrinking it on an open connection can stall its TCP. -1 when it could not be made.
int connectedWithReceiveBuffer(quint16 port, int bytes) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    sockaddr_in booth{};
    booth.sin_family = AF_INET;
    booth.sin_port = htons(port);
    booth.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes) != 0 ||
        ::connect(fd, reinterpret_cast<const sockaddr*>(&booth), sizeof booth) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// A peer that speaks TLS and WebSocket by hand, and reads only when told to. With `receiveBuffer`, the
// system keeps about that much for it unread, instead of a buffer that grows with the connection.
class RawPeer {
public:
    explicit RawPeer(quint16 port, int receiveBuffer = 0) {
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
        m_socket.setSslConfiguration(configuration);
        // What it holds unread; the rest waits in the system's buffers and then at the booth.
        m_socket.setReadBufferSize(4096);
        QObject::connect(&m_socket, &QSslSocket::encrypted, [this] {
            m_socket.write(WebSocket::clientRequest("127.0.0.1", WebSocket::newKey()));
        });
        QObject::connect(&m_socket, &QIODevice::readyRead, [this] {
            if (m_reading) {
                m_received += m_socket.readAll();
            }
        });
        QObject::connect(&m_socket, &QAbstractSocket::disconnected, [this] {
            if (m_reading || m_pacer.isActive()) {
                m_received += m_socket.readAll();
            }
            m_pacer.stop();
            m_gone = true;
        });
        if (receiveBuffer > 0) {
            const int fd = connectedWithReceiveBuffer(port, receiveBuffer);
            if (fd >= 0 && m_socket.setSocketDescriptor(fd)) {
                m_socket.startClientEncryption();
            } else if (fd >= 0) {
                ::close(fd);
            }
        } else {
            m_socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), port);
        }
    }

    bool waitUntilEncrypted() {
        return eventually([&] { return m_socket.isEncrypted(); }, kBound);
    }
    void send(Opcode opcode, const QByteArray& payload) {
        m_socket.write(WebSocket::frame(opcode, payload, true));
    }
    void startReading() {
        m_reading = true;
        m_socket.setReadBufferSize(0);
        m_received += m_socket.readAll();
    }
    // Reads from now on no faster than `bytesPerSecond`, a little every few milliseconds; late turns
    // make up for what they missed, never more.
    void readAtPace(qint64 bytesPerSecond) {
        m_socket.setReadBufferSize(64 * 1024);
        m_pace.start();
        m_pacer.setTimerType(Qt::PreciseTimer);
        m_pacer.callOnTimeout([this, bytesPerSecond, start = m_received.size()] {
            const qint64 allowed = bytesPerSecond * m_pace.elapsed() / 1000 - (m_received.size() - start);
            if (allowed > 0) {
                m_received += m_socket.read(allowed);
            }
        });
        m_pacer.start(10);
    }
    // The connection ended: closed by the booth, or reset.
    bool isGone() const { return m_gone; }
    qint64 received() const { return m_received.size(); }
    const QByteArray& receivedBytes() const { return m_received; }
    // What it sent that has not gone out to the booth yet.
    qint64 backlog() const { return m_socket.bytesToWrite() + m_socket.encryptedBytesToWrite(); }
    QSslSocket& socket() { return m_socket; }

private:
    bool m_reading = false;
    QTimer m_pacer;
    QElapsedTimer m_pace;
    bool m_gone = false;
    QByteArray m_received;
    // Last, so that it goes first: its end emits `disconnected`, whose handler uses the members above.
    QSslSocket m_socket;
};

// The whole frames a peer received after the WebSocket upgrade.
QList<WebSocket::FrameReader::Message> framesOf(const RawPeer& peer) {
    QList<WebSocket::FrameReader::Message> found;
    const auto head = WebSocket::headEnd(peer.receivedBytes());
    WebSocket::FrameReader reader(false, [] { return std::numeric_limits<qint64>::max(); });
    reader.append(peer.receivedBytes().mid(head.value_or(peer.received())));
    while (auto next = reader.next()) {
        found.append(*next);
    }
    return found;
}

LinkSocket::State stateOf(Booth& booth, size_t i) {
    LinkSocket::State state = LinkSocket::State::setup;
    booth.onQueue([&] { state = booth.socketOf(i)->state(); });
    return state;
}

qint64 backlogOf(Booth& booth, size_t i) {
    qint64 backlog = 0;
    booth.onQueue([&] { backlog = booth.socketOf(i)->backlog(); });
    return backlog;
}

QAbstractSocket::SocketState tcpStateOf(Booth& booth, size_t i) {
    QAbstractSocket::SocketState state = QAbstractSocket::UnconnectedState;
    booth.onQueue([&] { state = booth.socketOf(i)->findChild<QSslSocket*>()->state(); });
    return state;
}

QSslSocket::SslMode tlsModeOf(Booth& booth, size_t i) {
    QSslSocket::SslMode mode = QSslSocket::UnencryptedMode;
    booth.onQueue([&] { mode = booth.socketOf(i)->findChild<QSslSocket*>()->mode(); });
    return mode;
}

bool opened(Booth& booth, size_t i) {
    return eventually([&] { return stateOf(booth, i) != LinkSocket::State::setup; }, kBound) &&
           stateOf(booth, i) == LinkSocket::State::ready;
}

// Sends the booth's connection more than the system's buffers take, so that most of it stays queued.
void overfill(const std::shared_ptr<LinkConnection>& connection, std::function<void()> lastSent = {}) {
    for (int i = 0; i < 15; ++i) {
        connection->send(QByteArray(kMiB, 'b'), Opcode::binary);
    }
    connection->send(QByteArray(kMiB, 'b'), Opcode::binary, std::move(lastSent));
}

} // namespace

TEST(LinkLifecycle, APeerGoneBeforeTheStartIsReportedOnceAndNoTLSBegins) {
    for (const bool reset : {false, true}) {
        SCOPED_TRACE(reset ? "reset" : "closed");
        Booth booth;
        booth.autoStart = false;
        {
            QTcpSocket peer;
            peer.connectToHost(QHostAddress(QHostAddress::LocalHost), booth.port());
            ASSERT_TRUE(peer.waitForConnected(kBound));
            reset ? peer.abort() : peer.disconnectFromHost();
        }
        ASSERT_TRUE(booth.waitForConnections(1));
        // The booth's side sees the peer go before its owner started it.
        ASSERT_TRUE(eventually([&] { return stateOf(booth, 0) != LinkSocket::State::setup; }, kBound));

        booth.only()->start();
        EXPECT_TRUE(eventually([&] { return booth.closesOf(booth.only()) == 1; }, kBound));
        booth.only()->close();
        QTest::qWait(100); // let any second report arrive, were there one
        EXPECT_EQ(booth.closesOf(booth.only()), 1);
        EXPECT_EQ(tlsModeOf(booth, 0), QSslSocket::UnencryptedMode) << "TLS never begins on a closed socket";
    }
}

TEST(LinkLifecycle, CloseEndsAConnectionInEveryStateOnce) {
    const struct {
        const char* what;
        bool started;
        bool tlsClient;
    } cases[] = {
        {"accepted, not started", false, false},
        {"accepted, not started, the peer waiting for TLS", false, true},
        {"in the TLS handshake, the peer silent", true, false},
        {"open", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Booth booth;
        booth.autoStart = c.started;
        QTcpSocket silent;
        std::unique_ptr<Client> client;
        if (c.tlsClient) {
            client = std::make_unique<Client>(booth.port(), boothFingerprint());
        } else {
            silent.connectToHost(QHostAddress(QHostAddress::LocalHost), booth.port());
            ASSERT_TRUE(silent.waitForConnected(kBound));
        }
        ASSERT_TRUE(booth.waitForConnections(1));
        if (c.started && c.tlsClient) {
            ASSERT_TRUE(client->waitUntilReady());
        }

        booth.only()->close();
        EXPECT_TRUE(eventually([&] { return booth.closesOf(booth.only()) == 1; }, kBound));
        // Starting or closing it again changes nothing.
        booth.only()->start();
        booth.only()->close();
        QTest::qWait(100);
        EXPECT_EQ(booth.closesOf(booth.only()), 1);
        if (!c.started) {
            EXPECT_EQ(tlsModeOf(booth, 0), QSslSocket::UnencryptedMode);
        }
        if (client) {
            EXPECT_TRUE(client->waitUntilEnded());
        } else {
            EXPECT_TRUE(
                eventually([&] { return silent.state() == QAbstractSocket::UnconnectedState; }, kBound));
        }
    }
}

// The last owner of the network queue hands it the socket's deletion and lets it go; the queue drops the
// jobs it has not run when it ends, so the socket goes with the queue's thread instead of staying open.
TEST(LinkLifecycle, AConnectionThatOutlivesItsQueuesOtherOwnersClosesItsPeer) {
    auto queue = std::make_shared<Platform::SerialQueue>(QStringLiteral("link.net"));
    std::atomic<LinkSocket*> accepted = nullptr;
    LinkListener* listener = nullptr;
    quint16 port = 0;
    queue->syncFor(std::chrono::milliseconds(kBound), [&] {
        listener = new LinkListener(LinkTLS::serverConfiguration(boothIdentity().identity),
                                    LinkTLS::boothMaximumMessageSize);
        QObject::connect(listener, &LinkListener::accepted, listener,
                         [&accepted](LinkSocket* socket) { accepted.store(socket); });
        listener->listenOn(std::nullopt, QHostAddress(QHostAddress::LocalHost));
        port = listener->serverPort();
    });
    QTcpSocket peer;
    peer.connectToHost(QHostAddress(QHostAddress::LocalHost), port);
    ASSERT_TRUE(peer.waitForConnected(kBound));
    ASSERT_TRUE(eventually([&] { return accepted.load() != nullptr; }, kBound));
    queue->syncFor(std::chrono::milliseconds(kBound), [&] { delete listener; });

    auto connection = std::make_shared<LinkConnection>(accepted.load(), queue);
    // The queue is busy a moment, so that the deletion is still waiting when the queue ends.
    queue->async([] { QThread::msleep(200); });
    queue.reset();
    connection.reset();
    EXPECT_TRUE(eventually([&] { return peer.state() == QAbstractSocket::UnconnectedState; }, kBound));
}

// A connection closed while a long message is still on its way goes on sending it for as long as the
// peer takes it, however slowly, and then closes; it is dropped once nothing went out for a while, or
// once it has stood as long as an unread backlog may. The peer is slowed by design: a small receive
// buffer and a reader that takes a megabyte a second, so that the message takes some ten seconds, with
// about a megabyte of it in buffers on the way.
TEST(LinkLifecycle, AClosedConnectionSendsWhatIsLeftWhileThePeerReads) {
    using namespace std::chrono_literals;
    const struct {
        const char* what;
        bool reads;
        std::optional<std::chrono::milliseconds> linger;  // how long nothing may go out
        std::optional<std::chrono::milliseconds> backlog; // how long a backlog may stand
        bool whole;
    } cases[] = {
        {"a peer reading at its own pace", true, std::nullopt, std::nullopt, true},
        {"a peer that stopped reading", false, 500ms, 600s, false},
        {"a peer reading for longer than a backlog may stand", true, std::nullopt, 2s, false},
    };
    QByteArray message(10 * kMiB, Qt::Uninitialized);
    for (qsizetype i = 0; i < message.size(); ++i) {
        message[i] = static_cast<char>(i % 251);
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Booth booth;
        if (c.linger) {
            booth.setLingerTimeout(*c.linger);
        }
        if (c.backlog) {
            booth.setBacklogTimeout(*c.backlog);
        }
        RawPeer peer(booth.port(), 32 * 1024);
        ASSERT_TRUE(peer.waitUntilEncrypted());
        ASSERT_TRUE(booth.waitForConnections(1));
        ASSERT_TRUE(opened(booth, 0));
        const auto connection = booth.only();
        // Little room in the system's buffers: what the peer did not read stays with the booth.
        booth.onQueue([&] {
            booth.socketOf(0)->findChild<QSslSocket*>()->setSocketOption(
                QAbstractSocket::SendBufferSizeSocketOption, 16 * 1024);
        });
        connection->send(message, Opcode::binary);
        connection->close();
        if (c.reads) {
            peer.readAtPace(kMiB);
        }
        // Closed once all went out, or dropped.
        ASSERT_TRUE(
            eventually([&] { return tcpStateOf(booth, 0) == QAbstractSocket::UnconnectedState; }, kBound));
        if (!c.reads) {
            peer.startReading();
        }
        ASSERT_TRUE(eventually([&] { return peer.isGone(); }, kBound));
        EXPECT_EQ(booth.closesOf(connection), 1);
        const QList<WebSocket::FrameReader::Message> frames = framesOf(peer);
        ASSERT_FALSE(frames.isEmpty());
        EXPECT_EQ(frames[0].opcode, Opcode::text) << "the challenge";
        if (c.whole) {
            EXPECT_EQ(frames.size(), 3) << peer.received() / 1024 << " KiB arrived";
            if (frames.size() == 3) {
                EXPECT_EQ(frames[1].opcode, Opcode::binary);
                EXPECT_TRUE(frames[1].payload == message) << "the long message arrived changed";
                EXPECT_EQ(frames[2].opcode, Opcode::close);
            }
        } else {
            EXPECT_EQ(frames.size(), 1) << "no more than a part of the message, and no close";
            EXPECT_LT(peer.received(), message.size());
        }
    }
}

TEST(LinkBacklog, OnlyTheNewestWaitingPingIsAnswered) {
    Booth booth;
    Client client(booth.port(), boothFingerprint());
    ASSERT_TRUE(client.waitUntilReady());
    constexpr int kPings = 500;
    for (int i = 0; i < kPings; ++i) {
        client.socket().send(QByteArray::number(i), Opcode::ping);
    }
    const auto pongs = [&] {
        QList<QByteArray> found;
        for (const auto& [opcode, bytes] : client.messages) {
            if (opcode == Opcode::pong) {
                found.append(bytes);
            }
        }
        return found;
    };
    ASSERT_TRUE(eventually(
        [&] { return !pongs().isEmpty() && pongs().last() == QByteArray::number(kPings - 1); }, kBound));
    QTest::qWait(100);
    const QList<QByteArray> answered = pongs();
    EXPECT_EQ(answered.last(), QByteArray::number(kPings - 1)) << "the newest is answered last";
    EXPECT_LT(answered.size(), kPings / 10) << "pings read together get one answer";
    for (qsizetype i = 1; i < answered.size(); ++i) {
        EXPECT_LT(answered[i - 1].toInt(), answered[i].toInt());
    }
}

TEST(LinkBacklog, PingsFromAPeerThatNeverReadsLeaveTheBoothsBacklogBounded) {
    Booth booth;
    RawPeer peer(booth.port());
    ASSERT_TRUE(peer.waitUntilEncrypted());
    ASSERT_TRUE(booth.waitForConnections(1));
    ASSERT_TRUE(opened(booth, 0));
    const auto connection = booth.only();
    // Little room in the system's buffers for what the booth answers, so that it stays with the booth; the
    // peer keeps its receive buffer as it is (shrinking it on an open connection can stall its TCP).
    booth.onQueue([&] {
        booth.socketOf(0)->findChild<QSslSocket*>()->setSocketOption(
            QAbstractSocket::SendBufferSizeSocketOption, 16 * 1024);
    });

    // 13 MB of pings: answered one by one, their pongs would be as many.
    constexpr int kPings = 100'000;
    const QByteArray ping = WebSocket::frame(Opcode::ping, QByteArray(125, 'p'), true);
    QByteArray flood;
    flood.reserve(ping.size() * kPings);
    for (int i = 0; i < kPings; ++i) {
        flood += ping;
    }
    peer.socket().write(flood);
    qint64 most = 0;
    // Until the booth took every ping, or stopped reading them.
    ASSERT_TRUE(eventually(
        [&] {
            most = std::max(most, backlogOf(booth, 0));
            return peer.backlog() == 0 || connection->isBacklogged();
        },
        kBound));
    for (int i = 0; i < 20; ++i) {
        QTest::qWait(10);
        most = std::max(most, backlogOf(booth, 0));
    }
    // Over the limit by a pong at most: nothing more is read, so nothing more is answered.
    EXPECT_LE(most, LinkSocket::backlogLimit + ping.size()) << most / kMiB << " MiB waited for the peer";
    EXPECT_EQ(booth.closesOf(connection), 0);
}

TEST(LinkBacklog, APeerThatDoesNotReadIsNotReadEitherUntilItCatchesUp) {
    Booth booth;
    RawPeer peer(booth.port());
    ASSERT_TRUE(peer.waitUntilEncrypted());
    ASSERT_TRUE(booth.waitForConnections(1));
    ASSERT_TRUE(opened(booth, 0));
    const auto connection = booth.only();

    bool lastSent = false;
    overfill(connection, [&] { lastSent = true; });
    ASSERT_TRUE(eventually([&] { return connection->isBacklogged(); }, kBound));
    // What the peer sends now stays unread, pings included.
    peer.send(Opcode::text, hello(QStringLiteral("waiting")).encoded());
    for (int i = 0; i < 1000; ++i) {
        peer.send(Opcode::ping, QByteArray(125, 'p'));
    }
    // Until the booth's end holds what arrived: the hello was in reach of its reading by then, and a
    // hello it took is on its way here before the last look.
    const auto held = [&] {
        qint64 bytes = 0;
        booth.onQueue([&] { bytes = booth.socketOf(0)->findChild<QSslSocket*>()->bytesAvailable(); });
        return bytes;
    };
    ASSERT_TRUE(eventually([&] { return held() > 0 || !booth.received.isEmpty(); }, kBound));
    QCoreApplication::processEvents();
    EXPECT_TRUE(booth.received.isEmpty());
    EXPECT_FALSE(lastSent) << "a send is done once its bytes went out, not when TLS took them";

    peer.startReading();
    EXPECT_TRUE(eventually([&] { return booth.received.size() == 1; }, kBound));
    EXPECT_EQ(booth.received[0].second, hello(QStringLiteral("waiting")));
    EXPECT_TRUE(eventually([&] { return lastSent && !connection->isBacklogged(); }, kBound));
    EXPECT_TRUE(eventually([&] { return peer.received() >= 16 * kMiB; }, kBound));
    EXPECT_EQ(booth.closesOf(connection), 0);
}

// TLS encrypts everything it is handed before any of it goes out: a long message is handed over a part
// at a time, so that its start leaves at once and the socket never holds an encrypted copy of it all.
TEST(LinkBacklog, ALongMessageReachesTLSAPartAtATime) {
    Booth booth;
    RawPeer peer(booth.port());
    ASSERT_TRUE(peer.waitUntilEncrypted());
    ASSERT_TRUE(booth.waitForConnections(1));
    ASSERT_TRUE(opened(booth, 0));
    const auto connection = booth.only();
    // Little room in the system's buffers, so that what the peer does not read stays with the booth.
    booth.onQueue([&] {
        booth.socketOf(0)->findChild<QSslSocket*>()->setSocketOption(
            QAbstractSocket::SendBufferSizeSocketOption, 16 * 1024);
    });
    qint64 mostInTLS = 0;
    const auto look = [&] {
        booth.onQueue([&] {
            const auto* tls = booth.socketOf(0)->findChild<QSslSocket*>();
            mostInTLS = std::max(mostInTLS, tls->bytesToWrite() + tls->encryptedBytesToWrite());
        });
    };

    QByteArray message(20 * kMiB, Qt::Uninitialized);
    for (qsizetype i = 0; i < message.size(); ++i) {
        message[i] = static_cast<char>(i % 251);
    }
    bool sent = false;
    connection->send(message, Opcode::binary, [&] { sent = true; });
    const LinkMessage after(LinkMessage::Denied{QStringLiteral("after the long one")});
    connection->send(after);
    look();
    // The peer reads nothing yet: all but what the system took still counts as waiting for it.
    EXPECT_GE(backlogOf(booth, 0), message.size() - 2 * kMiB);
    EXPECT_TRUE(connection->isBacklogged());
    for (int i = 0; i < 20; ++i) {
        QTest::qWait(10);
        look();
    }
    EXPECT_FALSE(sent);

    peer.startReading();
    booth.onQueue([&] {
        booth.socketOf(0)->findChild<QSslSocket*>()->setSocketOption(
            QAbstractSocket::SendBufferSizeSocketOption, 4 * 1024 * 1024);
    });
    ASSERT_TRUE(eventually(
        [&] {
            look();
            return sent && backlogOf(booth, 0) == 0;
        },
        kBound));
    EXPECT_LE(mostInTLS, LinkSocket::backlogLimit) << mostInTLS / 1024 << " KiB in TLS at once";

    // Whole and in order: the challenge, the long message, the one sent after it.
    const auto frames = [&] {
        return framesOf(peer);
    };
    ASSERT_TRUE(eventually([&] { return frames().size() >= 3; }, kBound));
    const QList<WebSocket::FrameReader::Message> messages = frames();
    ASSERT_EQ(messages.size(), 3);
    EXPECT_EQ(messages[0].opcode, Opcode::text);
    EXPECT_EQ(messages[1].opcode, Opcode::binary);
    EXPECT_TRUE(messages[1].payload == message) << "the long message arrived changed";
    EXPECT_EQ(LinkMessage::decode(messages[2].payload), after);
    EXPECT_EQ(booth.closesOf(connection), 0);
}

TEST(LinkBacklog, APeerThatLeavesItsBacklogUnreadIsClosed) {
    Booth booth;
    booth.setBacklogTimeout(std::chrono::milliseconds(500));
    RawPeer peer(booth.port());
    ASSERT_TRUE(peer.waitUntilEncrypted());
    ASSERT_TRUE(booth.waitForConnections(1));
    ASSERT_TRUE(opened(booth, 0));
    const auto connection = booth.only();
    overfill(connection);
    ASSERT_TRUE(eventually([&] { return connection->isBacklogged(); }, kBound));
    EXPECT_TRUE(eventually([&] { return booth.closesOf(connection) == 1; }, kBound));
}

// The reading of one turn of the event loop is bounded: a flood that arrived all at once is taken a
// few messages at a time, so the other connections' events come in between.
TEST(LinkFairness, AFloodThatArrivedAtOnceIsReadAFewMessagesPerTurn) {
    auto queue = std::make_shared<Platform::SerialQueue>(QStringLiteral("link.net"));
    struct NetSide {
        LinkListener* listener = nullptr;
        QTimer* ticker = nullptr;
        int turn = 0;
        std::map<int, int> perTurn;
        int total = 0;
        std::vector<LinkSocket*> sockets;
    };
    auto net = std::make_shared<NetSide>();
    quint16 port = 0;
    queue->syncFor(std::chrono::milliseconds(kBound), [&] {
        // A zero timer fires once in every turn of the queue's event loop.
        net->ticker = new QTimer;
        net->ticker->setInterval(0);
        QObject::connect(net->ticker, &QTimer::timeout, [n = net.get()] { ++n->turn; });
        net->ticker->start();
        net->listener = new LinkListener(LinkTLS::serverConfiguration(boothIdentity().identity),
                                         LinkTLS::boothMaximumMessageSize);
        QObject::connect(net->listener, &LinkListener::accepted, net->listener,
                         [n = net.get()](LinkSocket* socket) {
                             QObject::connect(socket, &LinkSocket::messageReceived, socket,
                                              [n](Opcode opcode, const QByteArray&) {
                                                  if (opcode == Opcode::text) {
                                                      ++n->perTurn[n->turn];
                                                      ++n->total;
                                                  }
                                              });
                             n->sockets.push_back(socket);
                             socket->start();
                         });
        net->listener->listenOn(std::nullopt, QHostAddress(QHostAddress::LocalHost));
        port = net->listener->serverPort();
    });
    const auto cleanup = qScopeGuard([&] {
        queue->syncFor(std::chrono::milliseconds(kBound), [net] {
            qDeleteAll(net->sockets);
            delete net->listener;
            delete net->ticker;
        });
    });

    Client client(port, boothFingerprint());
    ASSERT_TRUE(client.waitUntilReady());
    // The booth's thread is busy while the whole flood reaches it.
    std::atomic<bool> release = false;
    queue->async([&release] {
        const QDeadlineTimer bound(kBound);
        while (!release.load() && !bound.hasExpired()) {
            QThread::msleep(5);
        }
    });
    constexpr int kMessages = 3000;
    for (int i = 0; i < kMessages; ++i) {
        client.sendText("{}");
    }
    ASSERT_TRUE(eventually([&] { return client.socket().backlog() == 0; }, kBound));
    release.store(true);

    int total = 0;
    ASSERT_TRUE(eventually(
        [&] {
            queue->syncFor(std::chrono::milliseconds(kBound), [&] { total = net->total; });
            return total == kMessages;
        },
        kBound));
    int most = 0;
    queue->syncFor(std::chrono::milliseconds(kBound), [&] {
        for (const auto& [turn, count] : net->perTurn) {
            most = std::max(most, count);
        }
    });
    // Two continuations can fall between two ticks of the timer.
    EXPECT_LE(most, 2 * LinkSocket::messagesPerTurn);
}

// A flood of messages while the GUI thread is busy waits in the socket and the system's buffers, not
// as queued deliveries.
TEST(LinkFairness, MessagesWaitForABusyGUIThreadInTheSocket) {
    Booth booth;
    auto clientQueue = std::make_shared<Platform::SerialQueue>(QStringLiteral("client"));
    LinkSocket* client = nullptr;
    std::atomic<bool> ready = false;
    clientQueue->syncFor(std::chrono::milliseconds(kBound), [&] {
        client = LinkSocket::client(QStringLiteral("127.0.0.1"), booth.port(), boothFingerprint(), {},
                                    LinkTLS::clientMaximumMessageSize);
        QObject::connect(client, &LinkSocket::stateChanged, client, [&ready](LinkSocket::State state) {
            if (state == LinkSocket::State::ready) {
                ready.store(true);
            }
        });
        client->start();
    });
    const auto cleanup =
        qScopeGuard([&] { clientQueue->syncFor(std::chrono::milliseconds(kBound), [&] { delete client; }); });
    ASSERT_TRUE(eventually([&] { return ready.load(); }, kBound));
    ASSERT_TRUE(booth.waitForConnections(1));

    constexpr int kMessages = 2000;
    clientQueue->syncFor(std::chrono::milliseconds(kBound), [&] {
        for (int i = 0; i < kMessages; ++i) {
            client->send(hello(QString::number(i)).encoded(), Opcode::text);
        }
    });
    // The GUI thread is busy; the booth reads on its own thread meanwhile.
    QThread::msleep(1500);
    EXPECT_LE(booth.only()->undelivered(), LinkConnection::maxUndelivered);

    ASSERT_TRUE(eventually([&] { return booth.received.size() == kMessages; }, kBound));
    for (int i = 0; i < kMessages; ++i) {
        ASSERT_EQ(booth.received[i].second, hello(QString::number(i))) << i;
    }
}
