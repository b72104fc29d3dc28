/*
 * Plays the peer's side of the pairing handshake against a LinkServer and checks each answer.
 * Messages go in through deliver on a loopback connection; the replies pile up there and are read
 * back with last and messagesOf, while f.pairing shows the pending code, the failed attempts and
 * whether the window is open. A device without a valid token needs that window open before its
 * hello, then goes through commit, revealed digit and open once per round. After a success the
 * token in the Device object proves later connections, so the same object has to be carried on.
 */
#include "LinkServerTestSupport.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace Snapwell;
using namespace LinkTest;
using Omberly::BoothScreen;
using Omberly::LinkAuth;
using Omberly::LinkMessage;
using Omberly::LinkRole;

namespace {

// Answer to a failed code while attempts remain. It leaves the connection open, so the peer may
// start over at round 0 without another hello.
const QString kNewCode =
    QStringLiteral("That code didn't match. The booth is showing a new code — try again.");

// Expected when a hello brings no valid proof and no pairing window is open. The name is taken
// from the server, so the text follows whatever the fixture calls its booth.
QString notPairedText(const LinkServer& server) {
    return QStringLiteral("This device isn't paired with “") + server.boothName() +
           QStringLiteral("”. On the booth, open Admin → General and choose “Pair a tablet or phone”.");
}

// The server tells devices apart by id, so a test with two of them passes two ids; the shared name
// doesn't matter there.
Device ipad(const QString& id = QStringLiteral("ipad-1")) {
    return Device{id, QStringLiteral("Lobby iPad")};
}

// A digit other than the one the booth will reveal.
QString otherThan(const QString& digit) {
    // Codes differ from run to run, so a fixed wrong digit could be right by chance. A 7 gives 3
    // and everything else gives 7, which never equals the input.
    return digit == QStringLiteral("7") ? QStringLiteral("3") : QStringLiteral("7");
}

} // namespace

// Goes the whole way once: pairing by code, then a reconnect that needs no code because the token
// from the first connection proves the device.
TEST(LinkPairing, TheRightCodePairsAndTheTokenProvesTheNextConnection) {
    ServerFixture f;
    Device device = ipad();
    // Pairing fills in device.token, which the reconnect further down relies on.
    auto first = f.pair(device);
    ASSERT_TRUE(device.token.has_value());
    EXPECT_EQ(device.token->size(), 43);
    // The peer heard pairingRequired, then one digit per round, then its welcome; nothing refused.
    EXPECT_EQ(first->messagesOf<LinkMessage::PairDigit>().size(), 6);
    EXPECT_TRUE(first->messagesOf<LinkMessage::Denied>().isEmpty());
    EXPECT_EQ(first->last<LinkMessage::Welcome>()->boothName, f.server->boothName());
    // A success uses up the code and closes the window with it, so a further device can't pair
    // until the window is opened again.
    EXPECT_FALSE(f.pairing.pending().has_value());
    EXPECT_FALSE(f.pairing.isOpen(f.clock));
    ASSERT_TRUE(f.server->display().has_value());
    EXPECT_EQ(f.server->display()->name, QStringLiteral("Lobby iPad"));
    // Compared by pointer: the active screen must be this very connection, not just one of the
    // same device.
    EXPECT_EQ(f.server->active(), first.get());
    EXPECT_TRUE(first->isTrusted());

    // The next connection proves the token and is answered with the booth's own proof.
    auto second = f.reconnect(device);
    const auto verified = second->last<LinkMessage::Verified>();
    ASSERT_TRUE(verified.has_value());
    // The expected proof is worked out afresh from the token's hash and both nonces. Since the
    // nonces belong to this exchange, a proof made for other nonces would not match.
    EXPECT_EQ(verified->proof, LinkAuth::boothProof(*device.tokenHash(), second->nonce, device.clientNonce));
    EXPECT_EQ(f.server->active(), second.get());
    // The guest screen that was replaced is told so and closed.
    EXPECT_EQ(first->messagesOf<LinkMessage::Replaced>().size(), 1);
    EXPECT_TRUE(ServerFixture::waitClosed(first));
}

// Turned on, the link's debug lines tell a connection's way from accept to a paired guest screen.
TEST(LinkPairing, DebugLinesTellTheHandshakeAndEveryRound) {
    ServerFixture f;
    // Both the debug switch and the capture have to stand before the pairing starts, or the first
    // lines would be missed.
    const TestSupport::DebugLines on("lumabo.link");
    const TestSupport::LogCapture log;
    Device device = ipad();
    auto peer = f.pair(device);
    ASSERT_TRUE(device.token.has_value());
    const QStringList lines = log.lines();
    // Looks for a part of a line, since the lines begin with text the test doesn't fix. It
    // searches the list taken after pairing, so lines logged later are not seen.
    const auto has = [&lines](const QString& part) {
        return std::any_of(lines.cbegin(), lines.cend(),
                           [&](const QString& line) { return line.contains(part); });
    };
    EXPECT_TRUE(has(u" accepted, 1 open"_s)) << lines.join(u'\n').toStdString();
    EXPECT_TRUE(has(u" says hello as display, protocol "_s));
    // Rounds are logged counting from 0, so six digits give the rounds 0 to 5.
    for (int round = 0; round < LinkAuth::pairingDigits; ++round) {
        EXPECT_TRUE(has(u" passed pairing round "_s + QString::number(round))) << round;
    }
    EXPECT_TRUE(has(u"\u201cLobby iPad\u201d is the guest screen"_s));
    // Nothing of the secrets: no code digit, commitment or token.
    EXPECT_FALSE(has(*device.token));
}

// A wrong digit must cost the code no matter how many right ones came before it. Each round gets
// its own fixture, so the count of attempts starts from nothing every time.
TEST(LinkPairing, AWrongDigitAtAnyRoundRetiresTheCode) {
    for (qint64 wrongRound = 0; wrongRound < LinkAuth::pairingDigits; ++wrongRound) {
        SCOPED_TRACE(wrongRound);
        ServerFixture f;
        f.openPairing();
        Device device = ipad();
        auto connection = f.connect();
        connection->deliver(device.hello(connection->nonce));
        // Both ends of the range are included. With wrongRound 3 the rounds 0, 1 and 2 are played;
        // with wrongRound 0 the range is 0 to -1 and nothing is played.
        ASSERT_TRUE(f.rounds(*connection, device, 0, wrongRound - 1));
        // Copied now, because the failure below replaces the pending code and its digits could no
        // longer be compared.
        const QString code = f.pairing.pending()->code;

        // The peer commits to a digit its user typed wrong; the booth reveals its own, the peer opens.
        const QString typed = otherThan(code.mid(wrongRound, 1));
        connection->deliver(device.commit(wrongRound, typed, boothFingerprint(), connection->nonce));
        // The booth reveals its digit on the commit alone, when it can't yet tell whether the
        // peer's digit is right. Only the open that follows lets it judge.
        ASSERT_EQ(ServerFixture::digitOf(*connection, wrongRound), code.mid(wrongRound, 1));
        connection->deliver(device.open(wrongRound));

        EXPECT_EQ(connection->last<LinkMessage::Denied>()->reason, kNewCode);
        EXPECT_FALSE(connection->isClosed());
        ASSERT_TRUE(f.pairing.pending().has_value());
        // The replacement code carries the count of failures on, but is not yet tied to any
        // connection's session.
        EXPECT_EQ(f.pairing.pending()->attempts, 1);
        EXPECT_FALSE(f.pairing.pending()->session.has_value());
        // The new code starts over at round 0 and goes through.
        connection->clear();
        EXPECT_TRUE(f.rounds(*connection, device, 0, 5));
        EXPECT_TRUE(connection->last<LinkMessage::Welcome>().has_value());
    }
}

// Once a digit has been revealed, leaving must cost the code. Otherwise the digits seen on one
// connection would still be good on the next.
TEST(LinkPairing, AReconnectInTheMiddleOfTheRoundsCountsAsAFailedCode) {
    ServerFixture f;
    f.openPairing();
    Device device = ipad();
    auto connection = f.connect();
    connection->deliver(device.hello(connection->nonce));
    // Rounds 0 to 2 have revealed three digits by the time the connection goes.
    ASSERT_TRUE(f.rounds(*connection, device, 0, 2));
    const QString code = f.pairing.pending()->code;
    connection->close();
    ASSERT_TRUE(ServerFixture::waitClosed(connection));
    ASSERT_TRUE(f.pairing.pending().has_value());
    EXPECT_EQ(f.pairing.pending()->attempts, 1);
    // Whatever session the new code has, it must not be the closed connection's; no session at all
    // passes as well.
    EXPECT_NE(f.pairing.pending()->session, std::optional<QUuid>(connection->id));

    // A second hello on the same connection in the middle of the rounds costs a code too.
    auto again = f.connect();
    again->deliver(device.hello(again->nonce));
    // A single finished round is enough for the next hello to count as a failure.
    ASSERT_TRUE(f.rounds(*again, device, 0, 0));
    again->deliver(device.hello(again->nonce));
    EXPECT_EQ(again->last<LinkMessage::Denied>()->reason, kNewCode);
    EXPECT_EQ(f.pairing.pending()->attempts, 2);
    // One prompt for each hello: the connection survives the failure and is asked for the new code
    // straight away.
    EXPECT_EQ(again->messagesOf<LinkMessage::PairingRequired>().size(), 2);
    // Compared with the code the first connection saw, which has been replaced twice by now.
    EXPECT_NE(f.pairing.pending()->code, code);
}

// The failures are counted with the pairing window and not with the connection, so coming back on
// a new connection doesn't start the count again.
TEST(LinkPairing, TheAttemptCapHoldsAcrossReconnects) {
    ServerFixture f;
    f.openPairing();
    Device device = ipad();
    // Each connection sees one digit, then goes: four codes are replaced, the fifth ends the window.
    for (int attempt = 1; attempt <= 5; ++attempt) {
        SCOPED_TRACE(attempt);
        auto connection = f.connect();
        connection->deliver(device.hello(connection->nonce));
        // Holds on the fifth pass too: only four failures have been counted when that hello
        // arrives.
        ASSERT_TRUE(connection->last<LinkMessage::PairingRequired>().has_value());
        ASSERT_TRUE(f.rounds(*connection, device, 0, 0));
        connection->close();
        ASSERT_TRUE(ServerFixture::waitClosed(connection));
    }
    EXPECT_FALSE(f.pairing.pending().has_value());
    EXPECT_FALSE(f.pairing.isOpen(f.clock));
    auto late = f.connect();
    late->deliver(device.hello(late->nonce));
    // With the window gone, a late device hears the ordinary text for unpaired devices rather than
    // the one about too many codes, and is closed.
    EXPECT_EQ(late->last<LinkMessage::Denied>()->reason, notPairedText(*f.server));
    EXPECT_TRUE(ServerFixture::waitClosed(late));
}

// The same cap as across reconnects, reached here without leaving the connection: after each
// failure the peer simply commits to round 0 again.
TEST(LinkPairing, TheFifthWrongCodeOnOneConnectionEndsItWithTheTooManyText) {
    ServerFixture f;
    f.openPairing();
    Device device = ipad();
    auto connection = f.connect();
    connection->deliver(device.hello(connection->nonce));
    for (int attempt = 1; attempt <= 5; ++attempt) {
        // Read again on each pass, since every failure brings a new code and the old digit says
        // nothing about it.
        const QString digit = f.pairing.pending()->code.mid(0, 1);
        connection->deliver(device.commit(0, otherThan(digit), boothFingerprint(), connection->nonce));
        connection->deliver(device.open(0));
    }
    // Each failure is answered by one Denied. The fifth has its own wording and is the one that
    // ends the connection and the window.
    EXPECT_EQ(connection->messagesOf<LinkMessage::Denied>().size(), 5);
    EXPECT_EQ(
        connection->last<LinkMessage::Denied>()->reason,
        QStringLiteral(
            "Too many wrong codes. On the booth, choose “Pair a tablet or phone” again for a new code."));
    EXPECT_TRUE(ServerFixture::waitClosed(connection));
    EXPECT_FALSE(f.pairing.isOpen(f.clock));
}

// The commitment covers the certificate's fingerprint as well as the digit. The booth checks it
// against its own certificate, so a peer that saw a different one fails even with the right digit.
TEST(LinkPairing, ACommitmentMadeUnderAnotherCertificateFails) {
    ServerFixture f;
    EngineTest::LogCapture logs;
    f.openPairing();
    Device device = ipad();
    auto connection = f.connect();
    connection->deliver(device.hello(connection->nonce));
    // A relay in the middle shows its own certificate: the peer binds its commitment to that one.
    const LinkIdentity relay =
        LinkIdentity::generate(QStringLiteral("relay"), QDateTime::currentDateTimeUtc());
    // Deliberately the right digit, which leaves the fingerprint as the only thing that can make
    // the round fail.
    const QString digit = f.pairing.pending()->code.mid(0, 1);
    connection->deliver(
        device.commit(0, digit, LinkTLS::fingerprint(relay.certificateDER), connection->nonce));
    connection->deliver(device.open(0));
    EXPECT_EQ(connection->last<LinkMessage::Denied>()->reason, kNewCode);
    EXPECT_TRUE(logs.contains(QStringLiteral(
        "LinkServer: pairing round 0 didn't check out (wrong code, or someone in the middle)")));
    // Costs an attempt just like a mistyped digit, and the peer hears the same text; only the log
    // mentions the other possible cause.
    EXPECT_EQ(f.pairing.pending()->attempts, 1);
    EXPECT_FALSE(connection->last<LinkMessage::Welcome>().has_value());
}

// Walks one connection through messages that come at the wrong moment. Some cost a code and some
// are ignored, depending on whether rounds are under way or a restart is awaited.
TEST(LinkPairing, OutOfTurnPairingMessages) {
    ServerFixture f;
    f.openPairing();
    Device device = ipad();
    auto connection = f.connect();
    connection->deliver(device.hello(connection->nonce));
    ASSERT_TRUE(f.rounds(*connection, device, 0, 0));
    // The digit of round 1 in the first code. Later commits reuse it although the code has
    // changed, because they are turned down for their round number before the digit could matter.
    const QString digit = f.pairing.pending()->code.mid(1, 1);

    // A second commit for the same round counts a failed code.
    connection->deliver(device.commit(1, digit, boothFingerprint(), connection->nonce));
    // Repeating the commit is a failure even though it is identical: after the first one the booth
    // is waiting for an open.
    connection->deliver(device.commit(1, digit, boothFingerprint(), connection->nonce));
    EXPECT_EQ(connection->last<LinkMessage::Denied>()->reason, kNewCode);
    EXPECT_EQ(f.pairing.pending()->attempts, 1);

    // Awaiting the restart, everything but a commit of round 0 is ignored and counts nothing.
    connection->clear();
    // None of these three gets an answer. The same commit for round 2 does cost a code further
    // down, where round 0 has been played first.
    connection->deliver(device.open(0));
    connection->deliver(device.commit(2, digit, boothFingerprint(), connection->nonce));
    connection->deliver(LinkMessage(LinkMessage::PairCancel{}));
    EXPECT_TRUE(connection->messages().isEmpty());
    EXPECT_EQ(f.pairing.pending()->attempts, 1);

    // A commitment of 128 characters is taken (that one does not open: another failed code).
    const QString code = f.pairing.pending()->code;
    connection->deliver(LinkMessage(LinkMessage::PairCommit{0, QString(128, u'c')}));
    // The booth can't see that the commitment will never open, so it reveals its digit as usual.
    // The failure is counted only when the open arrives.
    EXPECT_EQ(ServerFixture::digitOf(*connection, 0), code.mid(0, 1));
    connection->deliver(device.open(0));
    EXPECT_EQ(f.pairing.pending()->attempts, 2);

    // One of 129 characters counts a failed code, as does a commit for a round not yet due.
    connection->clear();
    // Round 0 has to pass first. Straight after a failure a commit for round 1 would merely be
    // ignored, and the length would not be what is tested.
    ASSERT_TRUE(f.rounds(*connection, device, 0, 0));
    connection->deliver(LinkMessage(LinkMessage::PairCommit{1, QString(129, u'c')}));
    EXPECT_EQ(f.pairing.pending()->attempts, 3);
    connection->clear();
    ASSERT_TRUE(f.rounds(*connection, device, 0, 0));
    connection->deliver(device.commit(2, digit, boothFingerprint(), connection->nonce));
    // Four failures are as far as this can go: a fifth would close the connection and the window,
    // and the last check would no longer hold.
    EXPECT_EQ(f.pairing.pending()->attempts, 4);
    EXPECT_EQ(connection->last<LinkMessage::Denied>()->reason, kNewCode);
    EXPECT_FALSE(connection->isClosed());
}

// Several of the hellos break more than one rule, so the answer shows which check comes first.
TEST(LinkPairing, HelloChecksInOrder) {
    struct Case {
        const char* what;
        Omberly::LinkMessage::Hello hello;
        // Compared with the reason of the last Denied.
        std::optional<QString> denied; // none: closed without a word
        bool closes;
    };
    // Only the display role is taken here, which is what makes the hello of a console fail.
    ServerFixture f(QSet<LinkRole>{LinkRole::display});
    f.openPairing();
    const QString booth = f.server->boothName();
    // One character over the limit; the last case shows that 64 are still accepted.
    const QString longID(65, u'd');
    const QString nonce = LinkAuth::nonce();
    // In the first case the id is too long, the version is 8 and the role is not taken, yet the
    // version is what the peer is told. The second has a good version and id, so the role is what
    // remains.
    const QList<Case> cases = {
        {"version first",
         {longID, QStringLiteral("x"), 8, std::nullopt, nonce, LinkRole::console},
         Omberly::LinkService::versionMismatch(booth, 8),
         true},
        {"console not taken",
         {QStringLiteral("c"), QStringLiteral("x"), 9, std::nullopt, nonce, LinkRole::console},
         QStringLiteral("“") + booth +
             QStringLiteral("” runs the booth itself and doesn't take a companion. Choose another booth."),
         true},
        {"device id too long",
         {longID, QStringLiteral("x"), 9, std::nullopt, nonce, std::nullopt},
         std::nullopt,
         true},
        {"nonce too long",
         {QStringLiteral("d"), QStringLiteral("x"), 9, std::nullopt, QString(65, u'n'), std::nullopt},
         std::nullopt,
         true},
        {"64 characters",
         {QString(64, u'd'), QStringLiteral("x"), 9, std::nullopt, QString(64, u'n'), std::nullopt},
         std::nullopt,
         false},
    };
    // One server serves all the cases, so the last one also shows that the refusals before it left
    // the pairing window open.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto connection = f.connect();
        connection->deliver(LinkMessage(c.hello));
        if (c.denied) {
            ASSERT_TRUE(connection->last<LinkMessage::Denied>().has_value());
            EXPECT_EQ(connection->last<LinkMessage::Denied>()->reason, *c.denied);
        } else {
            EXPECT_FALSE(connection->last<LinkMessage::Denied>().has_value());
        }
        if (c.closes) {
            EXPECT_TRUE(ServerFixture::waitClosed(connection));
        } else {
            EXPECT_TRUE(connection->last<LinkMessage::PairingRequired>().has_value());
            EXPECT_FALSE(connection->isClosed());
        }
    }
}

// A hello whose client nonce equals the nonce the booth itself sent is closed without an answer,
// even while the window is open.
TEST(LinkPairing, APeerThatHandsTheBoothItsOwnNonceIsDropped) {
    ServerFixture f;
    f.openPairing();
    auto connection = f.connect();
    connection->deliver(LinkMessage(LinkMessage::Hello{QStringLiteral("ipad"), QStringLiteral("iPad"), 9,
                                                       std::nullopt, connection->nonce, std::nullopt}));
    EXPECT_TRUE(connection->messages().isEmpty());
    EXPECT_TRUE(ServerFixture::waitClosed(connection));
    // No code was made for it: a code is tied to the device whose hello was taken up, and this one
    // wasn't.
    EXPECT_FALSE(f.pairing.pending().has_value());
}

// An overlong name doesn't stop a pairing, while a token that fails to prove itself leaves the
// device as good as unpaired.
TEST(LinkPairing, ALongNameIsCutAndAWrongProofMustPair) {
    ServerFixture f;
    Device device = ipad();
    device.name = QString(61, u'n');
    f.pair(device);
    ASSERT_TRUE(device.token.has_value());
    // 61 characters were sent and 60 are kept.
    EXPECT_EQ(f.server->display()->name, QString(60, u'n'));

    Device impostor = device;
    // Same id and name as the paired device, so only the proof made from this token can give it
    // away.
    impostor.token = QStringLiteral("not-the-token");
    auto connection = f.reconnect(impostor);
    // The window closed when the device paired: a failing proof has nothing to fall back on.
    EXPECT_EQ(connection->last<LinkMessage::Denied>()->reason, notPairedText(*f.server));
    EXPECT_FALSE(connection->last<LinkMessage::Verified>().has_value());
}

// A pending code belongs to the device that asked for it, and another device can't claim it while
// it is fresh.
TEST(LinkPairing, AnotherDevicesFreshCodeIsNotTakenOver) {
    ServerFixture f;
    f.openPairing();
    Device first = ipad(QStringLiteral("first"));
    Device second = ipad(QStringLiteral("second"));
    auto a = f.connect();
    // The hello alone reserves the code; no round has been played when the second device asks.
    a->deliver(first.hello(a->nonce));
    auto b = f.connect();
    b->deliver(second.hello(b->nonce));
    EXPECT_EQ(b->last<LinkMessage::Denied>()->reason,
              QStringLiteral("Another device is pairing with this booth. Try again in a minute."));
    EXPECT_TRUE(ServerFixture::waitClosed(b));
    EXPECT_EQ(f.pairing.pending()->deviceID, QStringLiteral("first"));
}

TEST(LinkPairing, SilentAndUnprovenConnectionsAreBounded) {
    ServerFixture f;
    // Shortened before the connections open, so the silent one runs into it while the test waits.
    f.options().helloDeadline = std::chrono::milliseconds(20);
    f.openPairing();
    auto silent = f.connect();
    auto talking = f.connect();
    Device device = ipad();
    talking->deliver(device.hello(talking->nonce));
    EXPECT_TRUE(ServerFixture::waitClosed(silent));
    // Both connections opened together, so by the time the silent one is closed the deadline has
    // passed for this one too. Its hello was enough to be spared, although it hasn't paired.
    EXPECT_FALSE(talking->isClosed());

    // With four connections that have not proved themselves, the next arrival closes the oldest.
    ServerFixture g;
    // The second fixture has its own options. Under the 20 ms of the first, connections could
    // close for their silence and hide what the limit on their number does.
    QList<std::shared_ptr<LoopbackConnection>> open;
    for (int i = 0; i < 4; ++i) {
        open.append(g.connect());
    }
    auto fifth = g.connect();
    EXPECT_TRUE(ServerFixture::waitClosed(open.first()));
    // Just one is given up for the newcomer: those at index 1 to 3 stay, which makes four again
    // with the fifth.
    for (int i = 1; i < 4; ++i) {
        EXPECT_FALSE(open[i]->isClosed());
    }
    EXPECT_FALSE(fifth->isClosed());
}

// A console and a guest screen are both paired, but a Start takes effect only from the guest
// screen.
TEST(LinkPairing, OnlyTheActiveGuestScreensIntentsReachTheEngine) {
    ServerFixture f;
    Device device = ipad();
    auto screen = f.pair(device);
    ASSERT_TRUE(device.token.has_value());
    Device phone{QStringLiteral("phone"), QStringLiteral("Phone"), LinkRole::console};
    auto console = f.pair(phone);
    ASSERT_TRUE(phone.token.has_value());
    const LinkMessage start(LinkMessage::Intent{Omberly::BoothIntent::Start{}});
    f.engine.engine->cameraStarted(true); // a start needs a running camera

    // The camera already runs, so if the engine stays on the attract screen it is because of who
    // sent the message.
    console->deliver(start);
    EXPECT_EQ(f.engine.engine->screen(), BoothScreen::attract);
    // A hello on an activated connection changes nothing.
    screen->deliver(device.hello(screen->nonce));
    EXPECT_EQ(f.server->active(), screen.get());
    // The very same message as the console's; only the connection differs.
    screen->deliver(start);
    EXPECT_EQ(f.engine.engine->screen(), BoothScreen::selectFormat);
}

// The name ends up on the booth's screen and in its log, so line breaks and control characters are
// taken out while visible text is left as typed.
TEST(LinkPairing, ADevicesNameIsOnePlainLine) {
    struct Case {
        const char* what;
        QString sent;
        QString shown;
    };
    // The break in “iPad\nLinkServer” becomes one space. In the third case the tab in front, the
    // direction override, the bell and the final return all go, leaving “iPad dap”. The joiners
    // that hold the family emoji together must survive, or it would fall apart into single
    // figures.
    const QList<Case> cases = {
        {"markup stays as typed", QStringLiteral("<b>Lobby</b> <a href=\"x\">iPad</a>"),
         QStringLiteral("<b>Lobby</b> <a href=\"x\">iPad</a>")},
        {"a line break", QStringLiteral("iPad\nLinkServer: console “Boss” connected"),
         QStringLiteral("iPad LinkServer: console “Boss” connected")},
        {"controls and direction overrides", QStringLiteral("\tiPad\u202e dap\u0007\r"),
         QStringLiteral("iPad dap")},
        {"emoji kept whole", QStringLiteral("Anna’s 👩‍👩‍👧 iPad"),
         QStringLiteral("Anna’s 👩‍👩‍👧 iPad")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ServerFixture f;
        EngineTest::LogCapture logs;
        Device device(QStringLiteral("ipad"), c.sent);
        f.pair(device);
        ASSERT_TRUE(f.server->display().has_value());
        EXPECT_EQ(f.server->display()->name, c.shown);
        const QString line =
            QStringLiteral("LinkServer: “") + c.shown + QStringLiteral("” is the guest screen");
        EXPECT_TRUE(logs.contains(line));
        // With its break kept, the second name would put “LinkServer: console “Boss” connected” on
        // a line of its own, looking like a message from the server.
        for (const QString& logged : logs.lines()) {
            EXPECT_FALSE(logged.contains(u'\n'));
        }
    }
}

// The booth knows which devices wait at its pairing prompt: a device is there from the code's asking
// until it pairs, is refused or goes, and back when it comes back.
TEST(LinkPairing, TheDevicesAtThePairingPromptAreKnownAsTheyComeAndGo) {
    ServerFixture f;
    f.openPairing();
    int changes = 0;
    // Connected before the first hello, so the counts below cover every change from the start.
    QObject::connect(f.server.get(), &LinkStatus::pairingDevicesChanged, [&changes] { ++changes; });
    Device device = ipad();
    auto first = f.connect();
    // Being connected is not enough: the device counts as waiting only after its hello has been
    // answered with the prompt.
    EXPECT_TRUE(f.server->pairingDevices().isEmpty());
    first->deliver(device.hello(first->nonce));
    ASSERT_TRUE(first->last<LinkMessage::PairingRequired>().has_value());
    EXPECT_EQ(f.server->pairingDevices(), QSet<QString>{device.id});
    EXPECT_EQ(changes, 1);
    const QString code = f.pairing.pending()->code;

    // It goes before a digit was revealed: its code stays pending, but it is no longer there.
    first->close();
    ASSERT_TRUE(ServerFixture::waitClosed(first));
    EXPECT_TRUE(f.server->pairingDevices().isEmpty());
    EXPECT_EQ(changes, 2);
    // Unlike a drop in the middle of the rounds, leaving before any digit is revealed costs
    // nothing, and the code remains usable.
    EXPECT_EQ(f.pairing.pending()->code, code);

    // Back within the code's life, with the same code.
    auto second = f.connect();
    second->deliver(device.hello(second->nonce));
    EXPECT_EQ(f.server->pairingDevices(), QSet<QString>{device.id});
    EXPECT_EQ(f.pairing.pending()->code, code);

    // Another device asks while the first's code is fresh: refused, it never waits at the prompt.
    Device other = ipad(QStringLiteral("ipad-2"));
    auto third = f.connect();
    third->deliver(other.hello(third->nonce));
    ASSERT_TRUE(third->last<LinkMessage::Denied>().has_value());
    EXPECT_EQ(f.server->pairingDevices(), QSet<QString>{device.id});

    // Paired: no longer at the prompt.
    ASSERT_TRUE(f.rounds(*second, device, 0, LinkAuth::pairingDigits - 1));
    ASSERT_TRUE(second->last<LinkMessage::Welcome>().has_value());
    EXPECT_TRUE(f.server->pairingDevices().isEmpty());
}
