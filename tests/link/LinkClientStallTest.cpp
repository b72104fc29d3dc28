// The companion's link client against booths that take the connection and then stall: before TLS,
// before answering the WebSocket upgrade, or before the challenge. Each step has its deadline, after
// which the attempt ends and the back-off retry starts, whether connecting or reconnecting.

#include "LinkTestSupport.h"

#include "Omberly/LinkAuth.h"
#include "Platform/UserDefaults.h"
#include "companion/LinkClient.h"
#include "link/WebSocketFrames.h"

#include <gtest/gtest.h>

#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

using namespace Snapwell;
using namespace LinkTest;
using Omberly::LinkAuth;
using Omberly::LinkMessage;
using Omberly::LinkRole;
using Phase = LinkClient::Phase;
using std::chrono::milliseconds;

namespace {

const QString kStallingBooth = QStringLiteral("Stalling booth");
const QString kStallToken = QStringLiteral("token-of-this-mac");

// The deadline of the step a booth stalls at: short, so that the stall ends soon; the retry then waits
// its back-off of a second.
constexpr milliseconds kStallDeadline{300};
// Every other step gets the test's bound: a busy machine may take its time over the steps the booth and
// the test do answer, and an attempt must still get as far as the stall.
constexpr LinkClient::Deadlines kUnhurried{milliseconds(kBound), milliseconds(kBound), milliseconds(kBound),
                                           milliseconds(kBound)};

// A booth on 127.0.0.1 that takes every connection and then stops at one step. Past the upgrade it
// still answers pings, as a WebSocket layer does by itself: only the booth's own words are missing.
class StallingBooth : public QTcpServer {
public:
    enum class Stall {
        beforeTLS,       // a plain TCP peer that never starts TLS
        beforeUpgrade,   // TLS done, the upgrade request never answered
        beforeChallenge, // upgraded, and then no challenge
    };

    explicit StallingBooth(Stall stall) : m_stall(stall) { listen(QHostAddress(QHostAddress::LocalHost)); }

    int accepted = 0;
    int encrypted = 0;
    int upgraded = 0;

protected:
    void incomingConnection(qintptr descriptor) override {
        auto* socket = new QSslSocket(this);
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            return;
        }
        ++accepted;
        if (m_stall == Stall::beforeTLS) {
            return;
        }
        socket->setSslConfiguration(LinkTLS::serverConfiguration(boothIdentity().identity));
        connect(socket, &QSslSocket::encrypted, this, [this] { ++encrypted; });
        if (m_stall == Stall::beforeChallenge) {
            auto head = std::make_shared<QByteArray>();
            auto frames = std::make_shared<WebSocket::FrameReader>(true, [] { return qint64(1024); });
            connect(socket, &QIODevice::readyRead, socket, [this, socket, head, frames] {
                if (!head->isEmpty() && head->endsWith("\r\n\r\n")) {
                    frames->append(socket->readAll());
                    while (auto message = frames->next()) {
                        if (message->opcode == WebSocket::Opcode::ping) {
                            socket->write(WebSocket::frame(WebSocket::Opcode::pong, message->payload, false));
                        }
                    }
                    return;
                }
                head->append(socket->readAll());
                if (const auto end = WebSocket::headEnd(*head)) {
                    const QByteArray rest = head->mid(*end);
                    *head = head->left(*end);
                    socket->write(WebSocket::answerRequest(*head).response);
                    ++upgraded;
                    frames->append(rest);
                }
            });
        }
        socket->startServerEncryption();
    }

private:
    Stall m_stall;
};

class StalledClient : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(home.isValid());
        defaults = Platform::UserDefaults::at(home.path(), QStringLiteral("companion"));
        client = std::make_unique<LinkClient>(LinkRole::console, QStringLiteral("Test Mac"), defaults, vault);
        client->setDeadlines(kUnhurried);
        client->setResolver([this](const QString&) {
            return std::optional<LinkEndpoint>(LinkEndpoint{QStringLiteral("127.0.0.1"), port});
        });
    }
    void TearDown() override { client.reset(); }

    QTemporaryDir home;
    std::shared_ptr<Platform::UserDefaults> defaults;
    std::shared_ptr<MemoryPairingVault> vault = std::make_shared<MemoryPairingVault>();
    std::unique_ptr<LinkClient> client;
    quint16 port = 0;
};

} // namespace

TEST_F(StalledClient, EachStepOfOpeningHasADeadlineAfterWhichTheAttemptIsRetried) {
    using Stall = StallingBooth::Stall;
    using Step = milliseconds LinkClient::Deadlines::*;
    const struct {
        const char* what;
        Stall stall;
        Step step; // the step whose deadline ends the attempt
    } cases[] = {
        {"no TLS", Stall::beforeTLS, &LinkClient::Deadlines::tls},
        {"no answer to the upgrade", Stall::beforeUpgrade, &LinkClient::Deadlines::upgrade},
        {"no challenge", Stall::beforeChallenge, &LinkClient::Deadlines::challenge},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        StallingBooth booth(c.stall);
        ASSERT_TRUE(booth.isListening());
        port = booth.serverPort();
        LinkClient::Deadlines deadlines = kUnhurried;
        deadlines.*c.step = kStallDeadline;
        client->setDeadlines(deadlines);
        client->connectTo(kStallingBooth);
        // A second connection: the first attempt ended by itself and the back-off tried again.
        ASSERT_TRUE(eventually([&] { return booth.accepted >= 2; }, kBound));
        // Each attempt got as far as the step it stalled at.
        if (c.stall != Stall::beforeTLS) {
            EXPECT_GE(booth.encrypted, 1);
        }
        if (c.stall == Stall::beforeChallenge) {
            EXPECT_GE(booth.upgraded, 1);
        }
        // A stall is no failure of the secure link: the client keeps trying, and says it connects.
        EXPECT_EQ(client->phase(), Phase::connecting(kStallingBooth));
        EXPECT_FALSE(client->certificateMismatch());
        client->forgetBooth();
    }
}

TEST_F(StalledClient, ALostLinkWhoseBoothNowStallsKeepsReconnecting) {
    // A live link to a booth that proved itself.
    vault->setPairing(BoothPairing{kStallToken, boothFingerprint()}, kStallingBooth);
    Booth booth;
    port = booth.port();
    client->connectTo(kStallingBooth);
    ASSERT_TRUE(booth.waitForConnections(1));
    const auto peer = booth.only();
    std::optional<LinkMessage::Hello> hello;
    ASSERT_TRUE(eventually(
        [&] {
            for (const auto& [id, message] : booth.received) {
                if (const auto* h = message.as<LinkMessage::Hello>()) {
                    hello = *h;
                }
            }
            return hello.has_value();
        },
        kBound));
    peer->send(LinkMessage(LinkMessage::Verified{
        LinkAuth::boothProof(LinkAuth::tokenHash(kStallToken), peer->nonce, hello->nonce), kStallingBooth}));
    peer->send(LinkMessage(LinkMessage::State{GuestModel::placeholderState()}));
    ASSERT_TRUE(eventually([&] { return client->phase() == Phase::live(kStallingBooth); }, kBound));

    // The booth is back at its address but stalls after TLS (its certificate is the one pinned).
    StallingBooth stalling(StallingBooth::Stall::beforeUpgrade);
    ASSERT_TRUE(stalling.isListening());
    port = stalling.serverPort();
    LinkClient::Deadlines deadlines = kUnhurried;
    deadlines.upgrade = kStallDeadline;
    client->setDeadlines(deadlines);
    peer->close();
    ASSERT_TRUE(eventually([&] { return stalling.accepted >= 2; }, kBound));
    EXPECT_GE(stalling.encrypted, 1);
    EXPECT_EQ(client->phase(), Phase::reconnecting(kStallingBooth));
}

TEST(LinkSocketSetup, AConnectionNeverTakenUpFailsAtItsDeadlineAndNotAsATLSFailure) {
    // A listener whose queue of connections to accept is full and never read: the system leaves a
    // further connection waiting for ever.
    QTcpServer full;
    full.setListenBacklogSize(0);
    ASSERT_TRUE(full.listen(QHostAddress(QHostAddress::LocalHost)));
    full.pauseAccepting();
    QTcpSocket first;
    first.connectToHost(QHostAddress(QHostAddress::LocalHost), full.serverPort());
    ASSERT_TRUE(first.waitForConnected(kBound));
    QTcpSocket second;
    second.connectToHost(QHostAddress(QHostAddress::LocalHost), full.serverPort());
    QTest::qWait(200);

    std::unique_ptr<LinkSocket> socket(LinkSocket::client(
        QStringLiteral("127.0.0.1"), full.serverPort(), std::nullopt, {}, LinkTLS::clientMaximumMessageSize));
    QList<LinkSocket::State> states;
    QObject::connect(socket.get(), &LinkSocket::stateChanged, socket.get(),
                     [&](LinkSocket::State state) { states.append(state); });
    socket->setSetupDeadlines({milliseconds(300), milliseconds(300), milliseconds(300)});
    socket->start();
    ASSERT_TRUE(eventually([&] { return !states.isEmpty(); }, kBound));
    EXPECT_EQ(states, QList{LinkSocket::State::failed});
    EXPECT_EQ(socket->errorText(), QStringLiteral("the connection took too long"));
    EXPECT_FALSE(socket->failedInTLS());
}
