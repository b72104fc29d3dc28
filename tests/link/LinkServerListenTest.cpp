#include "LinkServerTestSupport.h"

#include "Platform/OpenFilesLimit.h"
#include "link/LinkIdentityStore.h"
#include "link/LinkListener.h"
#include "support/AwaitTask.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <thread>
#include <vector>

using namespace Snapwell;
using namespace LinkTest;
using Kind = Omberly::LinkFrame::Kind;
using Omberly::BoothScreen;
using Omberly::LinkAuth;
using Omberly::LinkMessage;
using Omberly::LinkRole;

namespace {

// A server on 127.0.0.1 with the test identity and no advertising.
struct Listening : ServerFixture {
    Listening() { options().listenAddress = QHostAddress(QHostAddress::LocalHost); }

    // The started port; none also when the start did not finish within the hang bound.
    std::optional<quint16> start(std::optional<quint16> port = std::nullopt) {
        return finish(server->start(port, false)).value_or(std::nullopt);
    }
};

// A server on 127.0.0.1 given no identity: it loads its own through `identityLoader`.
struct LoadingItsIdentity {
    LoadingItsIdentity() {
        engine.makeEngine();
        LinkServer::Options options;
        options.listenAddress = QHostAddress(QHostAddress::LocalHost);
        server = std::make_unique<LinkServer>(engine.engine.get(), pairing, std::nullopt,
                                              QSet<LinkRole>{LinkRole::display}, LinkServer::Wording::mac(),
                                              std::move(options));
    }
    LinkServer::Options& options() { return LinkServer::TestAccess::options(*server); }

    EngineTest::EngineFixture engine;
    PairingStore pairing;
    std::unique_ptr<LinkServer> server;
};

// Starts without waiting; the outcome lands in `out`.
QCoro::Task<> startInto(LinkServer* server, std::optional<quint16> port,
                        std::shared_ptr<std::optional<std::optional<quint16>>> out) {
    *out = co_await server->start(port, false);
}

// Whether something accepts TCP connections on the port.
bool accepts(quint16 port) {
    QTcpSocket socket;
    socket.connectToHost(QHostAddress(QHostAddress::LocalHost), port);
    const bool connected = socket.waitForConnected(kBound);
    socket.abort();
    return connected;
}

// The process's open sockets; other descriptors come and go with threads.
qsizetype openSockets() {
    const QDir dir(QStringLiteral("/proc/self/fd"));
    qsizetype count = 0;
    for (const QString& name : dir.entryList(QDir::AllEntries | QDir::NoDotAndDotDot)) {
        count += QFile::symLinkTarget(dir.filePath(name)).contains(QStringLiteral("socket:")) ? 1 : 0;
    }
    return count;
}

// Plain TCP connections opened and closed at once, as a port scan does; the odd ones reset. The GUI
// thread takes none of them before all are gone, so each has ended before the booth starts it.
void scan(quint16 port, int connections) {
    for (int i = 0; i < connections; ++i) {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress(QHostAddress::LocalHost), port);
        if (!socket.waitForConnected(kBound)) {
            ADD_FAILURE() << "connection " << i << " was not accepted";
            return;
        }
        i % 2 == 1 ? socket.abort() : socket.disconnectFromHost();
    }
    QThread::msleep(200);
}

// A device on the real transport, speaking the protocol from its side.
class TLSPeer {
public:
    TLSPeer(quint16 port, Device& device) : m_client(port, boothFingerprint()), m_device(device) {}

    bool ready() {
        return m_client.waitUntilReady() && waitFor([&] { return nonce().has_value(); });
    }
    std::optional<QString> nonce() const {
        for (const auto& message : texts()) {
            if (const auto* challenge = message.as<LinkMessage::Challenge>()) {
                return challenge->nonce;
            }
        }
        return std::nullopt;
    }
    void send(const LinkMessage& message) { m_client.send(message); }
    void hello() { send(m_device.hello(*nonce())); }

    QList<LinkMessage> texts() const {
        QList<LinkMessage> found;
        for (const auto& [opcode, bytes] : m_client.messages) {
            if (opcode == WebSocket::Opcode::text) {
                found.append(LinkMessage::decode(bytes));
            }
        }
        return found;
    }
    template <typename M>
    std::optional<M> last() const {
        std::optional<M> found;
        for (const auto& message : texts()) {
            if (const M* m = message.as<M>()) {
                found = *m;
            }
        }
        return found;
    }
    QList<Omberly::LinkFrame> frames(Kind kind) const {
        QList<Omberly::LinkFrame> found;
        for (const auto& [opcode, bytes] : m_client.messages) {
            if (opcode == WebSocket::Opcode::binary) {
                if (const auto frame = Omberly::LinkFrame::decode(bytes); frame && frame->kind == kind) {
                    found.append(*frame);
                }
            }
        }
        return found;
    }
    bool waitFor(const std::function<bool()>& condition) {
        return eventually([&] { return condition() || m_client.hasEnded(); }, kBound) && condition();
    }
    bool ended() { return m_client.waitUntilEnded(); }
    Client& client() { return m_client; }

    // The six rounds with the code the booth shows.
    bool pair(PairingStore& pairing) {
        if (!waitFor([&] { return last<LinkMessage::PairingRequired>().has_value(); })) {
            return false;
        }
        const QString code = pairing.pending()->code;
        for (qint64 round = 0; round < LinkAuth::pairingDigits; ++round) {
            send(m_device.commit(round, code.mid(round, 1), boothFingerprint(), *nonce()));
            if (!waitFor([&] { return digits() > round; })) {
                return false;
            }
            send(m_device.open(round));
        }
        if (!waitFor([&] { return last<LinkMessage::Welcome>().has_value(); })) {
            return false;
        }
        m_device.token = last<LinkMessage::Welcome>()->token;
        return true;
    }

private:
    qint64 digits() const {
        qint64 count = 0;
        for (const auto& message : texts()) {
            count += message.is<LinkMessage::PairDigit>() ? 1 : 0;
        }
        return count;
    }

    Client m_client;
    Device& m_device;
};

} // namespace

TEST(LinkListening, AStartWhileListeningReturnsThePortAndOverlappingStartsShareOneListener) {
    Listening f;
    // Two starts before the first listener is ready: they wait for the same listener.
    auto a = std::make_shared<std::optional<std::optional<quint16>>>();
    auto b = std::make_shared<std::optional<std::optional<quint16>>>();
    startInto(f.server.get(), std::nullopt, a);
    startInto(f.server.get(), std::nullopt, b);
    ASSERT_TRUE(eventually([&] { return a->has_value() && b->has_value(); }, kBound));
    const std::optional<quint16> first = **a;
    const std::optional<quint16> second = **b;
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first, second);
    EXPECT_EQ(f.server->port(), first);
    EXPECT_TRUE(f.server->isListening());
    EXPECT_EQ(f.server->fingerprint(), boothFingerprint());
    EXPECT_EQ(f.start(Omberly::LinkService::defaultPort), first);

    // After stop() nothing is left accepting peers.
    f.server->stop();
    EXPECT_FALSE(f.server->isListening());
    EXPECT_EQ(f.server->port(), std::nullopt);
    EXPECT_TRUE(eventually([&] { return !accepts(*first); }, kBound));
    EXPECT_EQ(LinkServer::TestAccess::openListeners(*f.server), 0u);
    EXPECT_EQ(f.server->fingerprint(), boothFingerprint());
}

TEST(LinkListening, APortInUseFallsBackToAnyFreePortAndNamesThePort) {
    Listening f;
    EngineTest::LogCapture logs;
    QTcpServer taken;
    ASSERT_TRUE(taken.listen(QHostAddress(QHostAddress::LocalHost), 0));
    const quint16 busy = taken.serverPort();
    const auto port = f.start(busy);
    ASSERT_TRUE(port.has_value());
    EXPECT_NE(*port, busy);
    EXPECT_TRUE(f.server->isListening());
    EXPECT_EQ(f.server->lastError(), std::nullopt);
    EXPECT_TRUE(
        logs.contains(QStringLiteral("LinkServer: port %1 is in use; trying any free port").arg(busy)));
    EXPECT_TRUE(accepts(*port));
}

TEST(LinkListening, StopCancelsTheAnyPortRetryAndAnswersWaitingStarts) {
    Listening f;
    QTcpServer taken;
    ASSERT_TRUE(taken.listen(QHostAddress(QHostAddress::LocalHost), 0));
    // A start waiting for its listener when the port turns out to be taken, then stop() before the
    // listener on any port was made.
    auto result = std::make_shared<std::optional<std::optional<quint16>>>();
    startInto(f.server.get(), taken.serverPort(), result);
    ASSERT_TRUE(LinkServer::TestAccess::hasListener(*f.server));
    LinkServer::TestAccess::failListener(*f.server, QStringLiteral("Address in use"), true);
    f.server->stop();
    ASSERT_TRUE(eventually([&] { return result->has_value(); }, kBound));
    EXPECT_EQ(**result, std::nullopt);
    EngineTest::spin(20);
    EXPECT_FALSE(LinkServer::TestAccess::hasListener(*f.server));
    EXPECT_FALSE(f.server->isListening());
    EXPECT_EQ(f.server->port(), std::nullopt);
}

TEST(LinkListening, AFailedListenerIsReportedAndRestartedWithBackOff) {
    Listening f;
    EngineTest::LogCapture logs;
    // An address of no interface here: every listener fails before it is ready.
    f.options().listenAddress = QHostAddress(QStringLiteral("192.0.2.1"));
    EXPECT_EQ(f.start(), std::nullopt);
    ASSERT_TRUE(f.server->lastError().has_value());
    EXPECT_TRUE(f.server->lastError()->startsWith(QStringLiteral("Display link stopped: ")));
    EXPECT_TRUE(logs.contains(QStringLiteral("LinkServer: ") + *f.server->lastError()));
    EXPECT_FALSE(f.server->isListening());
    QList<int> delays{LinkServer::TestAccess::restartDelaySeconds(*f.server)};
    for (int failure = 2; failure <= 16; ++failure) {
        LinkServer::TestAccess::restartNow(*f.server);
        ASSERT_TRUE(
            eventually([&] { return LinkServer::TestAccess::restarts(*f.server) == failure; }, kBound));
        delays.append(LinkServer::TestAccess::restartDelaySeconds(*f.server));
    }
    EXPECT_EQ(delays, (QList<int>{2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30, 30}));

    // A ready listener clears the error and the count.
    f.options().listenAddress = QHostAddress(QHostAddress::LocalHost);
    LinkServer::TestAccess::restartNow(*f.server);
    ASSERT_TRUE(eventually([&] { return f.server->isListening(); }, kBound));
    EXPECT_EQ(f.server->lastError(), std::nullopt);
    LinkServer::TestAccess::failListener(*f.server, QStringLiteral("Network is down"), false);
    EXPECT_EQ(f.server->lastError(), QStringLiteral("Display link stopped: Network is down"));
    EXPECT_EQ(f.server->port(), std::nullopt);
    EXPECT_EQ(LinkServer::TestAccess::restartDelaySeconds(*f.server), 2);

    // A start meanwhile leaves the restart pending; when it comes, it finds a listener and does nothing.
    const auto started = f.start();
    ASSERT_TRUE(started.has_value());
    EXPECT_TRUE(LinkServer::TestAccess::restartPending(*f.server));
    LinkServer::TestAccess::restartNow(*f.server);
    EngineTest::spin(20);
    EXPECT_EQ(f.server->port(), started);

    // stop() during a pending restart cancels it.
    LinkServer::TestAccess::failListener(*f.server, QStringLiteral("Network is down"), false);
    ASSERT_TRUE(LinkServer::TestAccess::restartPending(*f.server));
    f.server->stop();
    EXPECT_FALSE(LinkServer::TestAccess::restartPending(*f.server));
    EngineTest::spin(20);
    EXPECT_FALSE(f.server->isListening());
    EXPECT_EQ(f.server->lastError(), QStringLiteral("Display link stopped: Network is down"));
}

TEST(LinkListening, TheStatusTellsTheWindowWhetherAndWhereTheBoothListens) {
    Listening f;
    const LinkStatus& status = *f.server;
    QSignalSpy port(&status, &LinkStatus::portChanged);
    QSignalSpy listening(&status, &LinkStatus::isListeningChanged);
    QSignalSpy error(&status, &LinkStatus::lastErrorChanged);
    const auto started = f.start();
    ASSERT_TRUE(started.has_value());
    EXPECT_EQ(status.port(), started);
    EXPECT_TRUE(status.isListening());
    EXPECT_EQ(status.fingerprint(), boothFingerprint());
    EXPECT_EQ(port.count(), 1);
    EXPECT_EQ(listening.count(), 1);
    EXPECT_EQ(error.count(), 0);

    LinkServer::TestAccess::failListener(*f.server, QStringLiteral("Network is down"), false);
    EXPECT_EQ(status.lastError(), QStringLiteral("Display link stopped: Network is down"));
    EXPECT_EQ(status.port(), std::nullopt);
    EXPECT_FALSE(status.isListening());
    EXPECT_EQ(port.count(), 2);
    EXPECT_EQ(listening.count(), 2);
    EXPECT_EQ(error.count(), 1);
    f.server->stop();
}

TEST(LinkListening, AnIdentityThatCannotBeLoadedIsReportedAndTriedAgain) {
    LoadingItsIdentity f;
    LinkServer& server = *f.server;
    int loads = 0;
    f.options().identityLoader = [&loads]() -> LinkIdentity {
        ++loads;
        if (loads == 1) {
            throw LinkIdentityStore::Failure::keychain(LinkIdentityStore::statusReadFailed);
        }
        return boothIdentity();
    };
    EXPECT_EQ(finish(server.start(std::nullopt, false)).value_or(std::nullopt), std::nullopt);
    ASSERT_TRUE(server.lastError().has_value());
    EXPECT_TRUE(server.lastError()->startsWith(QStringLiteral("Can't set up the encrypted display link: ")));
    EXPECT_TRUE(server.lastError()->endsWith(u'.'));
    EXPECT_FALSE(server.isListening());
    EXPECT_TRUE(finish(server.start(std::nullopt, false)).value_or(std::nullopt).has_value());
    EXPECT_EQ(loads, 2);
    // Stopped and started again, the identity is not loaded again.
    server.stop();
    EXPECT_TRUE(finish(server.start(std::nullopt, false)).value_or(std::nullopt).has_value());
    EXPECT_EQ(loads, 2);
    server.stop();
}

TEST(LinkListening, StopAnswersAStartStillLoadingItsIdentityAndItsLoadOpensNoListener) {
    LoadingItsIdentity f;
    LinkServer& server = *f.server;
    // The identity takes its time (a locked secret store), so the first start is still loading it
    // when stop() comes.
    std::promise<void> gate;
    std::shared_future<void> opened = gate.get_future().share();
    std::atomic<int> loads = 0;
    f.options().identityLoader = [opened, &loads] {
        ++loads;
        opened.wait_for(std::chrono::milliseconds(kBound));
        return boothIdentity();
    };
    auto open = qScopeGuard([&gate] { gate.set_value(); });

    auto stopped = std::make_shared<std::optional<std::optional<quint16>>>();
    startInto(&server, std::nullopt, stopped);
    server.stop();
    ASSERT_TRUE(stopped->has_value());
    EXPECT_EQ(**stopped, std::nullopt);

    // A start after the stop shares the load; once it ends, only that start listens.
    auto again = std::make_shared<std::optional<std::optional<quint16>>>();
    startInto(&server, std::nullopt, again);
    EXPECT_FALSE(again->has_value());
    open.dismiss();
    gate.set_value();
    ASSERT_TRUE(eventually([&] { return again->has_value(); }, kBound));
    ASSERT_TRUE(again->value().has_value());
    EngineTest::spin(20);
    EXPECT_EQ(LinkServer::TestAccess::openListeners(server), 1u);
    EXPECT_EQ(loads.load(), 1);
    EXPECT_TRUE(accepts(*again->value()));
    server.stop();
    EXPECT_EQ(LinkServer::TestAccess::openListeners(server), 0u);
}

TEST(LinkOverTLS, PairingThenProofThenStateAndPreviewInOrder) {
    Listening f;
    const auto port = f.start();
    ASSERT_TRUE(port.has_value());
    f.openPairing();
    Device ipad(QStringLiteral("ipad-tls"), QStringLiteral("Hall iPad"));
    {
        TLSPeer peer(*port, ipad);
        ASSERT_TRUE(peer.ready());
        peer.hello();
        ASSERT_TRUE(peer.pair(f.pairing));
        EXPECT_EQ(ipad.token->size(), 43);
    }
    ASSERT_TRUE(eventually([&] { return !f.server->display().has_value(); }, kBound));

    TLSPeer peer(*port, ipad);
    ASSERT_TRUE(peer.ready());
    peer.hello();
    ASSERT_TRUE(peer.waitFor([&] { return peer.last<LinkMessage::Verified>().has_value(); }));
    EXPECT_EQ(peer.last<LinkMessage::Verified>()->proof,
              LinkAuth::boothProof(*ipad.tokenHash(), *peer.nonce(), ipad.clientNonce));
    ASSERT_TRUE(eventually([&] { return f.server->display().has_value(); }, kBound));
    EXPECT_EQ(f.server->display()->name, QStringLiteral("Hall iPad"));

    // Camera frames keep coming while the peer takes them; the preview drops what it cannot send
    // at once, so the keys arrive in order, each at most once.
    ASSERT_TRUE(peer.waitFor([&] {
        f.monotonic += std::chrono::milliseconds(70);
        LinkServer::TestAccess::offerPreview(*f.server, QImage(1920, 1080, QImage::Format_RGB32));
        return peer.frames(Kind::preview).size() >= 3;
    }));
    const auto previews = peer.frames(Kind::preview);
    for (qsizetype i = 1; i < previews.size(); ++i) {
        EXPECT_GT(previews[i].key, previews[i - 1].key);
    }
    // The state went out before any picture of the same push.
    const auto& messages = peer.client().messages;
    qsizetype firstState = -1;
    qsizetype firstBinary = -1;
    for (qsizetype i = 0; i < messages.size(); ++i) {
        if (firstState < 0 && messages[i].first == WebSocket::Opcode::text &&
            LinkMessage::decode(messages[i].second).is<LinkMessage::State>()) {
            firstState = i;
        }
        if (firstBinary < 0 && messages[i].first == WebSocket::Opcode::binary) {
            firstBinary = i;
        }
    }
    ASSERT_GE(firstState, 0);
    EXPECT_LT(firstState, firstBinary);

    // Admin before the unlock is refused, over the wire too.
    peer.send(adminMessage(5, Omberly::AdminRequest::ListEvents{}));
    ASSERT_TRUE(peer.waitFor([&] { return peer.last<LinkMessage::AdminResult>().has_value(); }));
    EXPECT_EQ(peer.last<LinkMessage::AdminResult>()->id, 5);
    EXPECT_EQ(peer.last<LinkMessage::AdminResult>()->response,
              Omberly::AdminResponse::failed(QStringLiteral("Enter the admin password first.")));
    f.server->stop();
    EXPECT_TRUE(peer.ended());
}

TEST(LinkOverTLS, AWrongCodeRetiresItAndAReconnectCostsAnAttempt) {
    Listening f;
    const auto port = f.start();
    ASSERT_TRUE(port.has_value());
    f.openPairing();
    Device ipad(QStringLiteral("ipad-tls"), QStringLiteral("Hall iPad"));
    {
        TLSPeer peer(*port, ipad);
        ASSERT_TRUE(peer.ready());
        peer.hello();
        ASSERT_TRUE(peer.waitFor([&] { return peer.last<LinkMessage::PairingRequired>().has_value(); }));
        const QString code = f.pairing.pending()->code;
        const QString wrong =
            code.mid(0, 1) == QStringLiteral("1") ? QStringLiteral("2") : QStringLiteral("1");
        peer.send(ipad.commit(0, wrong, boothFingerprint(), *peer.nonce()));
        ASSERT_TRUE(peer.waitFor([&] { return peer.last<LinkMessage::PairDigit>().has_value(); }));
        peer.send(ipad.open(0));
        ASSERT_TRUE(peer.waitFor([&] { return peer.last<LinkMessage::Denied>().has_value(); }));
        EXPECT_NE(f.pairing.pending()->code, code);
        EXPECT_EQ(f.pairing.pending()->attempts, 1);
        // One round into the new code, the peer goes away.
        peer.send(ipad.commit(0, f.pairing.pending()->code.mid(0, 1), boothFingerprint(), *peer.nonce()));
        ASSERT_TRUE(eventually([&] { return f.pairing.pending()->session.has_value(); }, kBound));
    }
    ASSERT_TRUE(
        eventually([&] { return f.pairing.pending() && f.pairing.pending()->attempts == 2; }, kBound));
    f.server->stop();
}

TEST(LinkOverTLS, APortScanLeavesNothingBehindAndTheFifthUnprovenStillClosesTheOldest) {
    Listening f;
    f.options().helloDeadline = std::chrono::minutes(5); // the rule closes them here, not the deadline
    const auto port = f.start();
    ASSERT_TRUE(port.has_value());
    const qsizetype sockets = openSockets();
    scan(*port, 200);
    EXPECT_TRUE(eventually([&] { return LinkServer::TestAccess::connectionCount(*f.server) == 0; }, kBound))
        << LinkServer::TestAccess::connectionCount(*f.server) << " connections left";
    EXPECT_TRUE(eventually([&] { return openSockets() <= sockets; }, kBound))
        << openSockets() - sockets << " sockets left";

    std::vector<std::unique_ptr<Client>> unproven;
    for (int i = 0; i < LinkServer::unprovenLimit + 1; ++i) {
        unproven.push_back(std::make_unique<Client>(*port, boothFingerprint()));
        ASSERT_TRUE(unproven.back()->waitForMessages(1)) << i; // its challenge: the booth took it
        ASSERT_TRUE(eventually(
            [&] {
                return LinkServer::TestAccess::connectionCount(*f.server) == i + 1 ||
                       unproven.front()->hasEnded();
            },
            kBound));
    }
    EXPECT_TRUE(unproven.front()->waitUntilEnded());
    for (size_t i = 1; i < unproven.size(); ++i) {
        EXPECT_FALSE(unproven[i]->hasEnded()) << i;
    }
    EXPECT_TRUE(eventually(
        [&] { return LinkServer::TestAccess::connectionCount(*f.server) == LinkServer::unprovenLimit; },
        kBound));
}

namespace {

// A TCP connection to the port on 127.0.0.1 begun without waiting; its descriptor.
int beginConnection(quint16 port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    return fd;
}

// Whether the connection on `fd` is set up, waiting for it at most the hang bound.
bool established(int fd) {
    pollfd watched{fd, POLLOUT, 0};
    int error = 0;
    socklen_t length = sizeof error;
    return ::poll(&watched, 1, kBound) == 1 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 &&
           error == 0;
}

} // namespace

// The system holds far more than Qt's default of 50 connections for the listener while it is busy: a
// loop of connections cannot fill the queue in moments and leave a tablet waiting for the system to try
// again.
TEST(LinkOverTLS, TheSystemHoldsManyConnectionsForABusyListener) {
    Listening f;
    const auto port = f.start();
    ASSERT_TRUE(port.has_value());
    std::atomic<bool> busy{true};
    LinkServer::TestAccess::onAcceptingThread(*f.server, [&busy] {
        for (int waited = 0; busy && waited < kBound; ++waited) {
            QThread::msleep(1);
        }
    });
    std::vector<int> connections;
    for (int i = 0; i < 200; ++i) {
        connections.push_back(beginConnection(*port));
    }
    int set = 0;
    for (const int fd : connections) {
        if (!established(fd)) {
            break;
        }
        ++set;
    }
    busy = false;
    EXPECT_EQ(set, 200);
    for (const int fd : connections) {
        ::close(fd);
    }
    EXPECT_TRUE(eventually([&] { return LinkServer::TestAccess::connectionCount(*f.server) == 0; }, kBound));
}

// A connect-and-close loop leaves each connection queued for the listener after closing it. While the
// accepting thread is held up, the system holds as many as it grants any listener (up to the link's own
// bound): a tablet's connection is not dropped whenever a busy machine keeps the booth off the processor
// for a tenth of a second, to wait a second for its system to try again.
TEST(LinkOverTLS, TheSystemHoldsAsManyConnectionsAsItGrantsForABusyListener) {
    QFile cap(QStringLiteral("/proc/sys/net/core/somaxconn"));
    if (!cap.open(QIODevice::ReadOnly)) {
        GTEST_SKIP() << "the system does not say how many connections it holds for a listener";
    }
    const int granted = std::min(cap.readAll().trimmed().toInt(), LinkListener::listenBacklog);
    // One descriptor for each connection, and the program's own.
    if (Platform::raiseOpenFilesLimit() < granted + 256) {
        GTEST_SKIP() << "too low a limit of open files for " << granted << " connections";
    }
    Listening f;
    const auto port = f.start();
    ASSERT_TRUE(port.has_value());
    std::atomic<bool> busy{true};
    LinkServer::TestAccess::onAcceptingThread(*f.server, [&busy] {
        for (int waited = 0; busy && waited < kBound; ++waited) {
            QThread::msleep(1);
        }
    });
    std::vector<int> connections;
    auto closeAll = qScopeGuard([&] {
        busy = false;
        for (const int fd : connections) {
            ::close(fd);
        }
    });
    // One after another: a connection the system dropped would be tried again only after a second.
    for (int i = 0; i < granted; ++i) {
        connections.push_back(beginConnection(*port));
        ASSERT_TRUE(established(connections.back())) << i << " of " << granted;
    }
    closeAll.dismiss();
    busy = false;
    for (const int fd : connections) {
        ::close(fd);
    }
    EXPECT_TRUE(eventually([&] { return LinkServer::TestAccess::connectionCount(*f.server) == 0; }, kBound));
}

// A client connecting and closing in a loop as fast as it can does not keep a device out.
TEST(LinkOverTLS, ADeviceIsServedDuringAConnectAndCloseLoop) {
    Listening f;
    const auto port = f.start();
    ASSERT_TRUE(port.has_value());
    std::atomic<bool> looping{true};
    std::atomic<int> looped{0};
    std::thread loop([&] {
        while (looping) {
            const int fd = beginConnection(*port);
            pollfd watched{fd, POLLOUT, 0};
            ::poll(&watched, 1, 100);
            ::close(fd);
            ++looped;
        }
    });
    EXPECT_TRUE(eventually([&] { return looped.load() >= 1000; }, kBound));
    // A tablet's connections are each taken from the system's queue, whatever the loop keeps the booth
    // busy with.
    for (int i = 0; i < 20; ++i) {
        const int tablet = beginConnection(*port);
        EXPECT_TRUE(established(tablet)) << i;
        ::close(tablet);
    }
    looping = false;
    loop.join();
    f.server->stop();
}

// The sequence that once brought a booth down: an unproven peer flooding pings, then a port scan. The
// booth serves the next device as ever.
TEST(LinkOverTLS, APingFloodThenAPortScanLeaveTheBoothServing) {
    Listening f;
    const auto port = f.start();
    ASSERT_TRUE(port.has_value());
    {
        Client flooder(*port, boothFingerprint());
        ASSERT_TRUE(flooder.waitUntilReady());
        for (int round = 0; round < 20 && !flooder.hasEnded(); ++round) {
            for (int i = 0; i < 1000; ++i) {
                flooder.socket().send(QByteArray(125, 'p'), WebSocket::Opcode::ping);
            }
            eventually([&] { return flooder.socket().backlog() < 256 * 1024 || flooder.hasEnded(); }, kBound);
        }
    }
    scan(*port, 1000);
    EXPECT_TRUE(eventually([&] { return LinkServer::TestAccess::connectionCount(*f.server) == 0; }, kBound));

    f.openPairing();
    Device ipad(QStringLiteral("ipad-after"), QStringLiteral("Hall iPad"));
    TLSPeer peer(*port, ipad);
    ASSERT_TRUE(peer.ready());
    peer.hello();
    EXPECT_TRUE(peer.waitFor([&] { return peer.last<LinkMessage::PairingRequired>().has_value(); }));
    f.server->stop();
}
