/*
 * Checks how LinkServer keeps its paired peers: one active guest screen, up to four console
 * devices, and what happens when one returns, is replaced, goes away or is dropped by stop. Peers
 * are set up with f.pair or f.reconnect, which hand back the loopback connection. The end of a
 * connection is awaited with waitClosed before the server's state is read. Losing the guest screen
 * starts a grace timer that may reset the session, so those tests shorten the times in f.options
 * and watch the log, the timer and the engine's screen.
 */
#include "LinkServerTestSupport.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

using namespace Snapwell;
using namespace LinkTest;
using Omberly::BoothScreen;
using Omberly::LinkMessage;
using Omberly::LinkRole;

namespace {

// The number goes into the id, so two different numbers are two consoles to the server and the
// same number is one device coming back.
Device consoleDevice(int n) {
    return Device{QStringLiteral("phone-%1").arg(n), QStringLiteral("Phone %1").arg(n), LinkRole::console};
}

// The sign that a grace period ended in a reset. Several tests check that it is absent, so it has
// to match the server's wording exactly; otherwise those checks would pass whatever happened.
const QString kReset = QStringLiteral("LinkServer: guest screen didn't come back; resetting the session");

} // namespace

// Consoles are kept per device, so a second connection takes the place of the first instead of
// standing beside it.
TEST(LinkPeers, AConsoleConnectingAgainReplacesItsOldConnection) {
    ServerFixture f;
    Device phone = consoleDevice(1);
    auto first = f.pair(phone);
    ASSERT_TRUE(phone.token.has_value());
    auto second = f.reconnect(phone);
    ASSERT_TRUE(second->last<LinkMessage::Verified>().has_value());
    EXPECT_TRUE(ServerFixture::waitClosed(first));
    // An old console connection is closed without a Replaced message, which a replaced guest
    // screen does get.
    EXPECT_TRUE(first->messagesOf<LinkMessage::Replaced>().isEmpty());
    ASSERT_EQ(f.server->consoles().size(), 1);
    EXPECT_EQ(f.server->consoles().first().id, second->id);
    EXPECT_EQ(f.server->consoles().first().name, QStringLiteral("Phone 1"));
    // The console gets the state at once.
    EXPECT_TRUE(second->last<LinkMessage::State>().has_value());
}

TEST(LinkPeers, FourConsoleDevicesAtMostYetEachMayComeBack) {
    ServerFixture f;
    QList<Device> phones;
    QList<std::shared_ptr<LoopbackConnection>> connections;
    for (int i = 1; i <= 5; ++i) {
        phones.append(consoleDevice(i));
        // The list's own element is passed, so the token lands there; with a copy, the reconnect
        // below would have nothing to prove itself with.
        connections.append(f.pair(phones.last()));
    }
    // The fifth finished its rounds but was refused before activation.
    const QString limit = QStringLiteral("“") + f.server->boothName() +
                          QStringLiteral("” already has 4 consoles connected. Close one, then try again.");
    EXPECT_EQ(connections[4]->last<LinkMessage::Denied>()->reason, limit);
    // Finishing the rounds isn't enough: the limit is applied before a token is handed out, so
    // this device remains unpaired.
    EXPECT_FALSE(phones[4].token.has_value());
    EXPECT_EQ(f.server->consoles().size(), 4);

    // The third phone's earlier connection still counts among the four. It gets in regardless,
    // because it takes its own place and the number stays the same.
    auto back = f.reconnect(phones[2]);
    EXPECT_TRUE(back->last<LinkMessage::Verified>().has_value());
    EXPECT_EQ(f.server->consoles().size(), 4);
}

TEST(LinkPeers, AKnownConsoleBeyondTheLimitHearsNoVerified) {
    ServerFixture f;
    QList<Device> phones;
    for (int i = 1; i <= 5; ++i) {
        phones.append(consoleDevice(i));
    }
    // The fifth phone pairs first, while there is still room, as it needs a token to be a known
    // device later. It then leaves so the other four can fill the places.
    auto fifth = f.pair(phones[4]);
    ASSERT_TRUE(phones[4].token.has_value());
    fifth->close();
    ASSERT_TRUE(ServerFixture::waitClosed(fifth));
    for (int i = 0; i < 4; ++i) {
        f.pair(phones[i]);
    }
    ASSERT_EQ(f.server->consoles().size(), 4);
    auto refused = f.reconnect(phones[4]);
    // The limit is checked before the proof is answered, so the peer never hears that it was
    // accepted only to be refused afterwards.
    EXPECT_FALSE(refused->last<LinkMessage::Verified>().has_value());
    EXPECT_TRUE(
        refused->last<LinkMessage::Denied>()->reason.contains(QStringLiteral("already has 4 consoles")));
    EXPECT_TRUE(ServerFixture::waitClosed(refused));
}

TEST(LinkPeers, ASecondGuestScreenReplacesTheFirst) {
    ServerFixture f;
    Device a{QStringLiteral("ipad-a"), QStringLiteral("iPad A")};
    Device b{QStringLiteral("ipad-b"), QStringLiteral("iPad B")};
    auto first = f.pair(a);
    // Created after the first pairing, so it counts only what the replacement causes.
    QSignalSpy displayChanges(f.server.get(), &LinkServer::displayChanged);
    auto second = f.pair(b);
    EXPECT_EQ(first->messagesOf<LinkMessage::Replaced>().size(), 1);
    EXPECT_TRUE(ServerFixture::waitClosed(first));
    EXPECT_EQ(f.server->display()->name, QStringLiteral("iPad B"));
    EXPECT_EQ(f.server->display()->deviceID, QStringLiteral("ipad-b"));
    EXPECT_GE(displayChanges.count(), 1);
    // The replaced screen's end is no loss of the guest screen.
    EXPECT_EQ(f.server->active(), second.get());
}

TEST(LinkPeers, AConsolesEndRemovesItAndIsLogged) {
    ServerFixture f;
    EngineTest::LogCapture logs;
    Device phone = consoleDevice(1);
    auto connection = f.pair(phone);
    connection->close();
    ASSERT_TRUE(ServerFixture::waitClosed(connection));
    EXPECT_TRUE(f.server->consoles().isEmpty());
    EXPECT_TRUE(logs.contains(QStringLiteral("LinkServer: console “Phone 1” disconnected")));
}

TEST(LinkPeers, TheGracePeriodResetsASessionWhoseGuestScreenDidNotComeBack) {
    struct Case {
        const char* what;
        BoothScreen lostOn;
        bool comesBack;
        bool resets;
    };
    // A loss on the attract screen has no session to reset. During the countdown it does, unless
    // the screen is back before the grace runs out.
    const QList<Case> cases = {
        {"lost on the welcome screen", BoothScreen::attract, false, false},
        {"lost during the countdown", BoothScreen::countdown, false, true},
        {"back in time", BoothScreen::countdown, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ServerFixture f;
        EngineTest::LogCapture logs;
        // A full minute where the screen returns, so the timer can't run out before the reconnect;
        // 10 ms where the grace is meant to end during the test.
        f.options().displayLostGrace = std::chrono::milliseconds(c.comesBack ? 60'000 : 10);
        Device ipad{QStringLiteral("ipad"), QStringLiteral("iPad")};
        auto connection = f.pair(ipad);
        f.engine.showScreen(c.lostOn);
        connection->close();
        ASSERT_TRUE(ServerFixture::waitClosed(connection));
        // The guest screen is gone from the status at once; only the session waits for the grace
        // period.
        EXPECT_FALSE(f.server->display().has_value());
        EXPECT_TRUE(logs.contains(QStringLiteral("LinkServer: display disconnected")));
        if (c.comesBack) {
            auto back = f.reconnect(ipad);
            ASSERT_TRUE(f.server->display().has_value());
            // Shortened again after the return, so that a grace period wrongly begun from here on
            // would end within the wait below.
            f.options().displayLostGrace = std::chrono::milliseconds(10);
        }
        if (c.resets) {
            // The log line and the change of screen are awaited one after the other, so neither
            // has to be there at the moment the other appears.
            EXPECT_TRUE(EngineTest::settle([&] { return logs.contains(kReset); }));
            EXPECT_TRUE(
                EngineTest::settle([&] { return f.engine.engine->screen() == BoothScreen::attract; }));
        } else {
            // Twice the 10 ms grace, which leaves a reset time to show itself.
            EngineTest::spin(20);
            // No grace left to run out later: a reset that has not come yet never comes.
            EXPECT_FALSE(LinkServer::TestAccess::graceTimer(*f.server).isActive());
            EXPECT_FALSE(logs.contains(kReset));
            EXPECT_EQ(f.engine.engine->screen(), c.lostOn);
        }
    }
}

// A session is not reset while its photo is being processed. The timer keeps looking again every
// graceRecheck until the engine has left that screen.
TEST(LinkPeers, TheGracePeriodWaitsForProcessingToEnd) {
    ServerFixture f;
    EngineTest::LogCapture logs;
    f.options().displayLostGrace = std::chrono::milliseconds(1);
    f.options().graceRecheck = std::chrono::milliseconds(1);
    Device ipad{QStringLiteral("ipad"), QStringLiteral("iPad")};
    auto connection = f.pair(ipad);
    f.engine.showScreen(BoothScreen::processing);
    QTimer& grace = LinkServer::TestAccess::graceTimer(*f.server);
    int looks = 0;
    // The first timeout is the end of the grace and the others are rechecks, so five looks mean at
    // least four rechecks.
    QObject::connect(&grace, &QTimer::timeout, &grace, [&looks] { ++looks; });
    connection->close();
    ASSERT_TRUE(ServerFixture::waitClosed(connection));
    // The grace's end and many rechecks pass while the photo is being processed; none resets it.
    ASSERT_TRUE(EngineTest::settle([&] { return looks >= 5 || logs.contains(kReset); }));
    EXPECT_FALSE(logs.contains(kReset));
    EXPECT_EQ(f.engine.engine->screen(), BoothScreen::processing);
    // Leaving the processing screen is all it takes: the next recheck finds nothing to wait for
    // and resets the session.
    f.engine.showScreen(BoothScreen::result);
    EXPECT_TRUE(EngineTest::settle([&] { return logs.contains(kReset); }));
}

TEST(LinkPeers, StopDropsEveryPeerWithoutAGracePeriod) {
    ServerFixture f;
    EngineTest::LogCapture logs;
    f.options().displayLostGrace = std::chrono::milliseconds(1);
    Device ipad{QStringLiteral("ipad"), QStringLiteral("iPad")};
    Device phone = consoleDevice(1);
    auto screen = f.pair(ipad);
    auto console = f.pair(phone);
    // The countdown is a screen on which a lost guest screen would lead to a reset, so staying
    // there shows that stop is not treated as a loss.
    f.engine.showScreen(BoothScreen::countdown);
    f.server->stop();
    EXPECT_FALSE(f.server->display().has_value());
    EXPECT_TRUE(f.server->consoles().isEmpty());
    EXPECT_EQ(f.server->active(), nullptr);
    EXPECT_TRUE(ServerFixture::waitClosed(screen));
    EXPECT_TRUE(ServerFixture::waitClosed(console));
    // Far longer than the grace of 1 ms, so a period begun by stop would have run out by now.
    EngineTest::spin(20);
    EXPECT_FALSE(LinkServer::TestAccess::graceTimer(*f.server).isActive()) << "a grace period began";
    EXPECT_FALSE(logs.contains(kReset));
    EXPECT_EQ(f.engine.engine->screen(), BoothScreen::countdown);
}

TEST(LinkPeers, TheStatusTellsTheWindowOfEachChangeOfGuestScreenAndConsoles) {
    ServerFixture f;
    // Read through the LinkStatus base, the view a window gets, so the signals and getters are
    // checked there rather than on LinkServer.
    const LinkStatus& status = *f.server;
    QSignalSpy display(&status, &LinkStatus::displayChanged);
    QSignalSpy active(&status, &LinkStatus::activeChanged);
    QSignalSpy consoles(&status, &LinkStatus::consolesChanged);
    QSignalSpy rate(&status, &LinkStatus::previewFPSShownChanged);
    // There is no preview rate to show without a guest screen; it appears with the pairing and
    // goes again with stop.
    EXPECT_EQ(status.previewFPSShown(), std::nullopt);

    Device ipad{QStringLiteral("ipad"), QStringLiteral("Lobby iPad")};
    auto screen = f.pair(ipad);
    ASSERT_TRUE(status.display().has_value());
    EXPECT_EQ(status.display()->name, QStringLiteral("Lobby iPad"));
    EXPECT_EQ(status.active(), screen.get());
    EXPECT_TRUE(status.previewFPSShown().has_value());
    // Exactly one signal each for one pairing: a second would make listeners update for no change.
    EXPECT_EQ(display.count(), 1);
    EXPECT_EQ(active.count(), 1);
    EXPECT_EQ(rate.count(), 1);
    EXPECT_EQ(consoles.count(), 0);

    Device phone = consoleDevice(1);
    auto console = f.pair(phone);
    ASSERT_EQ(status.consoles().size(), 1);
    EXPECT_EQ(consoles.count(), 1);
    console->close();
    ASSERT_TRUE(ServerFixture::waitClosed(console));
    EXPECT_TRUE(status.consoles().isEmpty());
    // One for the console's coming and one for its going.
    EXPECT_EQ(consoles.count(), 2);
    EXPECT_EQ(display.count(), 1); // a console coming and going leaves the guest screen be

    f.server->stop();
    EXPECT_EQ(status.display(), std::nullopt);
    EXPECT_EQ(status.active(), nullptr);
    EXPECT_EQ(status.previewFPSShown(), std::nullopt);
    // The second signal comes from stop, so a listener learns that the guest screen is gone
    // without asking.
    EXPECT_EQ(display.count(), 2);
    EXPECT_EQ(active.count(), 2);
}
