// Devices reaching the booth through crowds of connections that never prove themselves, on real
// sockets. Loopback addresses other than 127.0.0.1 stand for other machines.

#include "LinkServerTestSupport.h"
#include "LinkTabletProbe.h"
#include "support/AwaitTask.h"

#include <gtest/gtest.h>

#include <QScopeGuard>
#include <QThread>

#include <atomic>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace Snapwell;
using namespace LinkTest;
using Omberly::LinkMessage;

namespace {

// A server on 127.0.0.1 with the test identity and no advertising, listening. Only the rules under
// test close connections: no deadline passes while a test runs, however slowly.
struct CrowdBooth : ServerFixture {
    CrowdBooth() {
        options().listenAddress = QHostAddress(QHostAddress::LocalHost);
        options().helloDeadline = std::chrono::minutes(10);
        port = finish(server->start(std::nullopt, false)).value_or(std::nullopt);
    }
    std::optional<quint16> port;
};

} // namespace

// A device at the pairing prompt stays unproven until its last round. Connections that open, reach the
// challenge and send half a hello arrive meanwhile, more than the booth keeps unproven: they push out
// one another, never the device typing the code on show.
TEST(LinkCrowd, ADeviceTypingTheShownCodeOutlastsHalfHellosFromElsewhere) {
    CrowdBooth f;
    ASSERT_TRUE(f.port.has_value());
    f.openPairing();
    const quint16 port = *f.port;

    std::promise<QString> typed;
    std::future<QString> code = typed.get_future();
    std::atomic<bool> asked{false};
    auto tablet = std::async(std::launch::async, [&] {
        TabletConnection connection;
        TabletDevice device(QStringLiteral("tablet-pairing"));
        return connection.open(port, "127.0.0.1", std::chrono::milliseconds(kBound)) &&
               device.pair(connection, [&] {
                   asked = true;
                   return code.wait_for(std::chrono::milliseconds(kBound)) == std::future_status::ready
                              ? code.get()
                              : QString();
               });
    });
    ASSERT_TRUE(eventually([&] { return asked.load(); }, kBound));

    // Each sends the start of a hello's frame and never the rest.
    constexpr int kHalfHellos = 3 * LinkServer::unprovenLimit;
    const QByteArray half =
        WebSocket::frame(WebSocket::Opcode::text, LinkTest::hello(QStringLiteral("half")).encoded(), true)
            .left(12);
    std::atomic<bool> holding{true};
    auto release = qScopeGuard([&] { holding = false; });
    std::atomic<int> sent{0};
    std::thread crowd([&] {
        std::vector<std::unique_ptr<TabletConnection>> open;
        for (int i = 0; i < kHalfHellos; ++i) {
            auto connection = std::make_unique<TabletConnection>();
            if (connection->open(port, "127.0.0.2", std::chrono::milliseconds(kBound)) &&
                connection->sendRaw(half)) {
                ++sent;
            }
            open.push_back(std::move(connection));
        }
        while (holding) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    auto joinCrowd = qScopeGuard([&] {
        holding = false;
        crowd.join();
    });
    ASSERT_TRUE(eventually([&] { return sent.load() == kHalfHellos; }, kBound)) << sent.load();

    // The guest types the code some time after the prompt came up.
    f.clock = f.clock.addSecs(20);
    ASSERT_TRUE(f.pairing.pending().has_value());
    typed.set_value(f.pairing.pending()->code);
    ASSERT_TRUE(eventually(
        [&] { return tablet.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, kBound));
    EXPECT_TRUE(tablet.get());
    EXPECT_EQ(f.pairing.devices().size(), 1);
    // The half-hellos were held to the limit all the same.
    EXPECT_TRUE(eventually(
        [&] { return LinkServer::TestAccess::connectionCount(*f.server) <= LinkServer::unprovenLimit; },
        kBound));
}

// Another machine opens connections that reach the challenge and send half a hello, faster than a device
// gets from its challenge to its hello. Once more are unproven than the booth keeps, each newcomer pushes
// out one of its own machine's: a device from elsewhere, not yet at the pairing prompt, keeps its place,
// then pairs with the code shown.
TEST(LinkCrowd, ADeviceSlowToSayHelloOutlastsHalfHellosFromElsewhere) {
    CrowdBooth f;
    ASSERT_TRUE(f.port.has_value());
    f.openPairing();
    const quint16 port = *f.port;

    std::promise<void> crowdCame;
    std::shared_future<void> goOn = crowdCame.get_future().share();
    std::promise<QString> typed;
    std::future<QString> code = typed.get_future();
    std::atomic<bool> challenged{false};
    std::atomic<bool> asked{false};
    auto tablet = std::async(std::launch::async, [&] {
        TabletConnection connection;
        TabletDevice device(QStringLiteral("tablet-slow"));
        if (!connection.open(port, "127.0.0.1", std::chrono::milliseconds(kBound))) {
            return false;
        }
        challenged = true;
        if (goOn.wait_for(std::chrono::milliseconds(kBound)) != std::future_status::ready) {
            return false;
        }
        return device.pair(connection, [&] {
            asked = true;
            return code.wait_for(std::chrono::milliseconds(kBound)) == std::future_status::ready ? code.get()
                                                                                                 : QString();
        });
    });
    auto release = qScopeGuard([&] { crowdCame.set_value(); });
    ASSERT_TRUE(eventually([&] { return challenged.load(); }, kBound));

    // Three times what the booth keeps unproven, each holding its place if the booth lets it.
    constexpr int kHalfHellos = 3 * LinkServer::unprovenLimit;
    const QByteArray half =
        WebSocket::frame(WebSocket::Opcode::text, LinkTest::hello(QStringLiteral("half")).encoded(), true)
            .left(12);
    std::vector<std::unique_ptr<TabletConnection>> crowd;
    for (int i = 0; i < kHalfHellos; ++i) {
        auto connection = std::make_unique<TabletConnection>();
        std::atomic<bool> sent{false};
        std::thread opening([&] {
            sent = connection->open(port, "127.0.0.2", std::chrono::milliseconds(kBound)) &&
                   connection->sendRaw(half);
        });
        // The GUI thread takes each connection in; a half-hello that did not get through is no crowd.
        eventually([&] { return sent.load(); }, kBound);
        opening.join();
        ASSERT_TRUE(sent.load()) << i;
        crowd.push_back(std::move(connection));
    }
    release.dismiss();
    crowdCame.set_value();

    ASSERT_TRUE(eventually(
        [&] { return asked.load() || tablet.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
        kBound));
    ASSERT_TRUE(asked.load()) << "the device was not asked for the code";
    ASSERT_TRUE(f.pairing.pending().has_value());
    typed.set_value(f.pairing.pending()->code);
    ASSERT_TRUE(eventually(
        [&] { return tablet.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, kBound));
    EXPECT_TRUE(tablet.get());
    EXPECT_EQ(f.pairing.devices().size(), 1);
    // The half-hellos were held to the limit all the same.
    EXPECT_TRUE(eventually(
        [&] { return LinkServer::TestAccess::connectionCount(*f.server) <= LinkServer::unprovenLimit; },
        kBound));
}

// A crowd from a tablet's own machine holds more silent connections than its share of the room and opens
// again at once each one the booth closes. It takes free places rather than churning through its share,
// so a tablet slow to begin its TLS handshake behind the same address still reaches the challenge.
TEST(LinkCrowd, ATabletSlowToSpeakOutlastsACrowdReopeningFromItsOwnAddress) {
    CrowdBooth f;
    ASSERT_TRUE(f.port.has_value());
    const quint16 port = *f.port;
    // More than an address's share, fewer than the room holds, under a desktop's limit of open files too.
    constexpr int kCrowd = 100;
    std::atomic<bool> running{true};
    std::atomic<int> opened{0};
    std::thread crowd([&] {
        std::vector<int> fds(kCrowd, -1);
        while (running) {
            for (int& fd : fds) {
                if (fd >= 0 && endedByBooth(fd)) {
                    ::close(fd);
                    fd = -1;
                }
                if (fd < 0 && (fd = connectFrom("127.0.0.3", port, kBound)) >= 0) {
                    ++opened;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        for (const int fd : fds) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
    });
    auto stop = qScopeGuard([&] {
        running = false;
        crowd.join();
    });
    ASSERT_TRUE(eventually([&] { return opened.load() >= kCrowd; }, kBound));

    auto tablet = std::async(std::launch::async, [port] {
        TabletConnection connection;
        return connection.open(port, "127.0.0.3", std::chrono::milliseconds(kBound),
                               std::chrono::milliseconds(300));
    });
    ASSERT_TRUE(eventually(
        [&] { return tablet.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, kBound));
    EXPECT_TRUE(tablet.get());
}

// Silent crowds from four other machines fill the room, each down to its share, while a loop on the
// tablet's own machine connects and closes. The loop's newcomers take a crowd's place, not that of the
// tablet, slow to begin its TLS handshake: its address holds less than its share.
TEST(LinkCrowd, ATabletSlowToSpeakOutlastsALoopFromItsOwnAddressWhileCrowdsFillTheRoom) {
    CrowdBooth f;
    ASSERT_TRUE(f.port.has_value());
    const quint16 port = *f.port;
    constexpr int kEachCrowd = 150;
    std::vector<std::vector<int>> crowds;
    auto closeCrowds = qScopeGuard([&] {
        for (const auto& crowd : crowds) {
            for (const int fd : crowd) {
                if (fd >= 0) {
                    ::close(fd);
                }
            }
        }
    });
    for (int machine = 2; machine <= 5; ++machine) {
        const std::string source = "127.0.0." + std::to_string(machine);
        auto& crowd = crowds.emplace_back();
        for (int i = 0; i < kEachCrowd; ++i) {
            crowd.push_back(connectFrom(source.c_str(), port, kBound));
            ASSERT_GE(crowd.back(), 0);
        }
    }
    // Once the last crowd has begun to replace its own, the booth has shared the room out.
    ASSERT_TRUE(eventually([&] { return endedByBooth(crowds.back().front()); }, kBound));

    std::atomic<bool> looping{true};
    std::atomic<int> looped{0};
    std::thread loop([&] {
        while (looping) {
            const int fd = connectFrom("127.0.0.1", port, kBound);
            if (fd >= 0) {
                ++looped;
                ::close(fd);
            }
        }
    });
    auto stopLoop = qScopeGuard([&] {
        looping = false;
        loop.join();
    });
    ASSERT_TRUE(eventually([&] { return looped.load() >= 100; }, kBound));

    auto tablet = std::async(std::launch::async, [port] {
        TabletConnection connection;
        return connection.open(port, "127.0.0.1", std::chrono::milliseconds(kBound),
                               std::chrono::milliseconds(300));
    });
    ASSERT_TRUE(eventually(
        [&] { return tablet.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, kBound));
    EXPECT_TRUE(tablet.get());
}

// Connections are set up on more than one network thread, each new one on a thread that is keeping up:
// while one of them is held up (off the processor on a busy machine), tablets arriving together still
// reach the challenge, and those it was handed before it fell behind go on once it is let go.
TEST(LinkCrowd, TabletsReachTheChallengeWhileANetworkThreadIsHeldUp) {
    CrowdBooth f;
    ASSERT_TRUE(f.port.has_value());
    const quint16 port = *f.port;
    ASSERT_GE(LinkServer::TestAccess::networkThreads(*f.server), 2U);
    auto held = std::make_shared<std::atomic<bool>>(true);
    auto begun = std::make_shared<std::atomic<bool>>(false);
    LinkServer::TestAccess::onNetworkThread(*f.server, 0, [held, begun] {
        *begun = true;
        for (int waited = 0; *held && waited < kBound; ++waited) {
            QThread::msleep(1);
        }
    });
    auto release = qScopeGuard([&] { *held = false; });
    ASSERT_TRUE(eventually([&] { return begun->load(); }, kBound));

    // No more than the booth keeps unproven, so that none is pushed out by another.
    constexpr int kTablets = LinkServer::unprovenLimit;
    std::atomic<int> reached{0};
    std::vector<std::future<bool>> tablets;
    for (int i = 0; i < kTablets; ++i) {
        tablets.push_back(std::async(std::launch::async, [port, &reached] {
            const bool got = reachChallenge(port, "127.0.0.1", std::chrono::milliseconds(kBound)).has_value();
            reached += got ? 1 : 0;
            return got;
        }));
    }
    // The held-up thread is handed at most as many as any other thread holds still setting up, plus one.
    EXPECT_TRUE(eventually([&] { return reached.load() >= kTablets / 2; }, kBound)) << reached.load();
    *held = false;
    for (auto& tablet : tablets) {
        ASSERT_TRUE(eventually(
            [&] { return tablet.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, kBound));
        EXPECT_TRUE(tablet.get());
    }
}
