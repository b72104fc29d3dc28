/*
 * Runs the link's transport over real TLS on loopback and checks what each end sees of the
 * handshake, the pin, the size limits, the order of messages and the end of a connection. Most
 * tests build a booth, then a client, and wait separately for the client to be ready and for the
 * booth's connection, because the latter is made by a queued call of its own. The booth speaks
 * first, so a client's message 0 is the challenge and whatever a test provokes starts at index 1.
 * Booths and clients are built afresh for each case, since many cases end the connection.
 */
#include "LinkTestSupport.h"

#include <gtest/gtest.h>

#include <QSslSocket>
#include <QTest>
#include <QWebSocket>

using namespace Snapwell;
using namespace LinkTest;
using Omberly::LinkMessage;
using WebSocket::Opcode;

namespace {

// Turns a decoding error into an empty optional, so that a bad message fails a comparison instead
// of throwing out of the test.
std::optional<LinkMessage> decoded(const QByteArray& bytes) {
    try {
        return LinkMessage::decode(bytes);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

} // namespace

TEST(LinkTransport, HandshakeCarriesMessagesBothWaysWithThePinChecked) {
    Booth booth;
    // The port stays 0 when the listener could not be opened; without this check the client would
    // fail later and less clearly.
    ASSERT_NE(booth.port(), 0);
    Client client(booth.port(), boothFingerprint());
    ASSERT_TRUE(client.waitUntilReady());
    // Comparing the whole list also shows that the pin was asked about exactly once.
    EXPECT_EQ(client.observed, (QList<std::pair<QString, bool>>{{boothFingerprint(), true}}));
    ASSERT_TRUE(booth.waitForConnections(1));
    const auto connection = booth.only();

    // The booth speaks first, once: its challenge.
    ASSERT_TRUE(client.waitForMessages(1));
    EXPECT_EQ(client.messages[0].first, Opcode::text);
    const auto challenge = decoded(client.messages[0].second);
    ASSERT_TRUE(challenge && challenge->is<LinkMessage::Challenge>());
    EXPECT_EQ(challenge->as<LinkMessage::Challenge>()->nonce, connection->nonce);
    EXPECT_EQ(connection->nonce.size(), 32);

    client.send(hello(QStringLiteral("ipad-1")));
    ASSERT_TRUE(eventually([&] { return !booth.received.isEmpty(); }, kBound));
    EXPECT_EQ(booth.received[0].first, connection->id);
    EXPECT_EQ(booth.received[0].second, hello(QStringLiteral("ipad-1")));

    bool sent = false;
    // The length 5 is given because the literal holds zero bytes, at the first of which a plain C
    // string would end. The whole frame is 100,005 bytes.
    const QByteArray frame = QByteArray("\x01\x00\x00\x00\x07", 5) + QByteArray(100'000, 'j');
    connection->send(frame, Opcode::binary, [&] { sent = true; });
    // Sent right behind the long binary message to show that a short one does not overtake it: the
    // client must see challenge, binary, denial.
    connection->send(LinkMessage(LinkMessage::Denied{QStringLiteral("no")}));
    ASSERT_TRUE(client.waitForMessages(3));
    // The completion is waited for on its own, as the client having the message does not mean that
    // the callback has already run on this side.
    EXPECT_TRUE(eventually([&] { return sent; }, kBound));
    EXPECT_EQ(client.messages[1], std::pair(Opcode::binary, frame));
    EXPECT_EQ(decoded(client.messages[2].second), LinkMessage(LinkMessage::Denied{QStringLiteral("no")}));
    EXPECT_EQ(client.messages.size(), 3);
    EXPECT_TRUE(booth.closed.isEmpty());
}

TEST(LinkTransport, WithoutAPinAnyBoothIsAcceptedAndItsFingerprintLearnt) {
    Booth booth;
    Client client(booth.port(), std::nullopt);
    ASSERT_TRUE(client.waitUntilReady());
    // With no pin to compare, the observer still gets the fingerprint, marked as accepted, which
    // is how a client can learn it for later.
    EXPECT_EQ(client.observed, (QList<std::pair<QString, bool>>{{boothFingerprint(), true}}));
}

TEST(LinkTransport, AWrongPinIsRefusedBeforeAnyMessage) {
    const QString other = LinkTLS::fingerprint("another certificate");
    // The second pin is the right fingerprint in capitals: pins are compared exactly, so a
    // difference in case alone is a refusal.
    for (const QString& pin : {other, boothFingerprint().toUpper()}) {
        Booth booth;
        Client client(booth.port(), pin);
        ASSERT_TRUE(client.waitUntilEnded());
        EXPECT_FALSE(client.states.contains(LinkSocket::State::ready));
        EXPECT_TRUE(client.messages.isEmpty());
        // The observer is told the fingerprint the booth really showed, not the pin that was
        // expected.
        EXPECT_EQ(client.observed, (QList<std::pair<QString, bool>>{{boothFingerprint(), false}}));
        // The refusal comes from the client, after the TCP connection was accepted, so the booth
        // does have a connection and must report its end once.
        ASSERT_TRUE(booth.waitForConnections(1));
        EXPECT_TRUE(eventually([&] { return booth.closesOf(booth.only()) == 1; }, kBound));
        EXPECT_TRUE(booth.received.isEmpty());
    }
}

TEST(LinkTransport, ATLS12ClientIsRefused) {
    Booth booth;
    QSslSocket socket;
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setProtocol(QSsl::TlsV1_2);
    // Certificate checks are off, so that the booth's self-signed certificate cannot be what makes
    // the handshake fail; the protocol version is left as the cause.
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    socket.setSslConfiguration(configuration);
    bool encrypted = false;
    bool failed = false;
    QObject::connect(&socket, &QSslSocket::encrypted, [&] { encrypted = true; });
    QObject::connect(&socket, &QAbstractSocket::errorOccurred, [&] { failed = true; });
    socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), booth.port());
    // Waits for either outcome, so that a handshake that wrongly succeeds fails the test at once
    // and not after the full bound.
    ASSERT_TRUE(eventually([&] { return failed || encrypted; }, kBound));
    EXPECT_FALSE(encrypted);
    ASSERT_TRUE(booth.waitForConnections(1));
    EXPECT_TRUE(eventually([&] { return booth.closesOf(booth.only()) == 1; }, kBound));
}

TEST(LinkTransport, BeforeTrustAMessageOverSixteenKiBEndsTheConnection) {
    const struct {
        const char* what;
        Opcode opcode;
        QByteArray bytes;
        bool delivered;
    } cases[] = {
        {"text of exactly 16,384 bytes", Opcode::text, helloOfSize(16384), true},
        {"text of 16,385 bytes", Opcode::text, helloOfSize(16385), false},
        {"binary of 20,000 bytes", Opcode::binary, QByteArray(20000, 'b'), false},
    };
    // The limit includes its own value: 16 × 1024 = 16,384 bytes pass, and one byte more ends the
    // connection, whether the message is text or binary.
    for (const auto& c : cases) {
        Booth booth;
        Client client(booth.port(), boothFingerprint());
        ASSERT_TRUE(client.waitUntilReady());
        ASSERT_TRUE(booth.waitForConnections(1));
        client.socket().send(c.bytes, c.opcode);
        // Follows each message under test. After a permitted one it arrives as the second message;
        // after one that is too long it must not arrive, which shows that reading stopped there.
        client.send(hello(QStringLiteral("after")));
        if (c.delivered) {
            ASSERT_TRUE(eventually([&] { return booth.received.size() == 2; }, kBound)) << c.what;
            EXPECT_EQ(booth.received[0].second.encoded(), c.bytes) << c.what;
            EXPECT_FALSE(client.hasEnded());
        } else {
            EXPECT_TRUE(client.waitUntilEnded()) << c.what;
            EXPECT_TRUE(eventually([&] { return booth.closesOf(booth.only()) == 1; }, kBound)) << c.what;
            EXPECT_TRUE(booth.received.isEmpty()) << c.what << ": nothing after it is read";
            // No reply: the challenge is all the client ever got.
            EXPECT_EQ(client.messages.size(), 1) << c.what;
        }
    }
}

TEST(LinkTransport, AfterTrustOnlyTheEightMiBLimitApplies) {
    Booth booth;
    Client client(booth.port(), boothFingerprint());
    ASSERT_TRUE(client.waitUntilReady());
    ASSERT_TRUE(booth.waitForConnections(1));
    // Has to come before the sends below: on a connection not yet trusted, the 20,000 bytes of
    // binary would already end it.
    booth.only()->markTrusted();

    client.socket().send(QByteArray(20000, 'b'), Opcode::binary); // not text: ignored, connection stays
    const QByteArray million = helloOfSize(1'000'000);
    client.sendText(million);
    const QByteArray largest = helloOfSize(LinkTLS::boothMaximumMessageSize);
    client.sendText(largest);
    // Two and not three, since the binary message is not passed on. The client's end is part of
    // the condition so that a refused message fails quickly.
    ASSERT_TRUE(eventually([&] { return booth.received.size() == 2 || client.hasEnded(); }, kBound));
    ASSERT_EQ(booth.received.size(), 2);
    EXPECT_EQ(booth.received[0].second.encoded(), million);
    EXPECT_EQ(booth.received[1].second.encoded(), largest);

    // One byte over the limit that the message before it met exactly, so the pair pins down the
    // boundary.
    client.sendText(helloOfSize(LinkTLS::boothMaximumMessageSize + 1));
    EXPECT_TRUE(client.waitUntilEnded());
    EXPECT_TRUE(eventually([&] { return booth.closesOf(booth.only()) == 1; }, kBound));
    // Still the two from before: the message that was too long is not delivered, not even in part.
    EXPECT_EQ(booth.received.size(), 2);
}

TEST(LinkTransport, AClientTakesUpTo32MiBFromTheBooth) {
    Booth booth;
    Client client(booth.port(), boothFingerprint());
    ASSERT_TRUE(client.waitUntilReady());
    ASSERT_TRUE(booth.waitForConnections(1));
    // The limits differ by direction: this is four times what the booth takes from a trusted
    // client, 32 MiB against 8 MiB.
    const QByteArray largest(LinkTLS::clientMaximumMessageSize, 'i');
    booth.only()->send(largest, Opcode::binary);
    ASSERT_TRUE(client.waitForMessages(2));
    EXPECT_EQ(client.messages[1].second.size(), largest.size());
    EXPECT_FALSE(client.hasEnded());

    // Appending one byte takes it just past the limit. The client ends the connection itself and
    // reports no part of the message, so its list stays at the challenge and the first binary.
    booth.only()->send(largest + 'x', Opcode::binary);
    EXPECT_TRUE(client.waitUntilEnded());
    EXPECT_EQ(client.messages.size(), 2);
}

TEST(LinkTransport, UnreadableTextIsDroppedAndTheNextMessageStillArrivesInOrder) {
    Booth booth;
    Client client(booth.port(), boothFingerprint());
    ASSERT_TRUE(client.waitUntilReady());
    // Three ways to be unreadable: no JSON at all, a hello that lacks fields, and an object that
    // names two kinds of message at once. None of them may end the connection.
    client.sendText("not json");
    client.sendText(R"({"hello":{"deviceID":"x"}})");
    client.sendText(R"({"challenge":{"nonce":"a"},"denied":{"reason":"b"}})");
    // Numbered, so that a lost, repeated or swapped message shows up as a mismatch at its index.
    for (int i = 0; i < 20; ++i) {
        client.send(hello(QString::number(i)));
    }
    ASSERT_TRUE(eventually([&] { return booth.received.size() == 20 || client.hasEnded(); }, kBound));
    ASSERT_EQ(booth.received.size(), 20);
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(booth.received[i].second, hello(QString::number(i)));
    }
    EXPECT_FALSE(client.hasEnded());
}

TEST(LinkTransport, TheEndIsReportedOnceHoweverItComes) {
    Booth booth;
    Client first(booth.port(), boothFingerprint());
    Client second(booth.port(), boothFingerprint());
    ASSERT_TRUE(first.waitUntilReady());
    ASSERT_TRUE(second.waitUntilReady());
    ASSERT_TRUE(booth.waitForConnections(2));

    // Closed twice by the booth.
    booth.connections[0]->close();
    booth.connections[0]->close();
    // Closed by the booth and the peer at once.
    booth.connections[1]->close();
    // Called without handling events in between, so neither side has learnt of the other's close
    // when it starts its own.
    second.socket().cancel();

    ASSERT_TRUE(eventually([&] { return booth.closed.size() >= 2; }, kBound));
    ASSERT_TRUE(first.waitUntilEnded());
    QTest::qWait(200); // let any second report arrive, were there one
    EXPECT_EQ(booth.closesOf(booth.connections[0]), 1);
    EXPECT_EQ(booth.closesOf(booth.connections[1]), 1);

    // Sends after the end still run their completion.
    bool completed = false;
    // A caller that waits for its completion before going on would otherwise hang when the
    // connection ends first.
    booth.connections[0]->send("late", Opcode::binary, [&] { completed = true; });
    EXPECT_TRUE(eventually([&] { return completed; }, kBound));
}

TEST(LinkTransport, SendAndCloseDeliversTheMessageFirst) {
    Booth booth;
    Client client(booth.port(), boothFingerprint());
    ASSERT_TRUE(client.waitUntilReady());
    ASSERT_TRUE(booth.waitForConnections(1));
    const LinkMessage denied(LinkMessage::Denied{QStringLiteral("That code didn't match.")});
    booth.only()->sendAndClose(denied);
    // The end is waited for before the list is read; with the connection over, the count of three
    // is final.
    ASSERT_TRUE(client.waitUntilEnded());
    ASSERT_EQ(client.messages.size(), 3) << "challenge, the message, the close";
    EXPECT_EQ(decoded(client.messages[1].second), denied);
    EXPECT_EQ(client.messages[2].first, Opcode::close);
    EXPECT_TRUE(eventually([&] { return booth.closesOf(booth.only()) == 1; }, kBound));
}

// A long message is still being handed to TLS when the close comes: all of it goes out before the close.
TEST(LinkTransport, ACloseAfterALongMessageSendsAllOfItFirst) {
    Booth booth;
    Client client(booth.port(), boothFingerprint());
    ASSERT_TRUE(client.waitUntilReady());
    ASSERT_TRUE(booth.waitForConnections(1));
    // 20 MiB stays below the client's limit of 32 MiB, so size is no reason for the connection to
    // end. The bytes start uninitialised and are all set in the loop.
    QByteArray longOne(20 * 1024 * 1024, Qt::Uninitialized);
    for (qsizetype i = 0; i < longOne.size(); ++i) {
        // 253 does not divide any power of two, so blocks that were dropped or swapped would not
        // match: byte 65,536 holds 9, where byte 0 holds 0.
        longOne[i] = static_cast<char>(i % 253);
    }
    bool sent = false;
    booth.only()->send(longOne, Opcode::binary, [&] { sent = true; });
    // Called with no wait after send(), while the message is still queued.
    booth.only()->close();
    ASSERT_TRUE(client.waitUntilEnded());
    ASSERT_EQ(client.messages.size(), 3) << "challenge, the message, the close";
    // Compared inside EXPECT_TRUE, because EXPECT_EQ would print both 20 MiB values on a mismatch.
    EXPECT_TRUE(client.messages[1] == std::pair(Opcode::binary, longOne))
        << "the long message arrived changed";
    EXPECT_EQ(client.messages[2].first, Opcode::close);
    EXPECT_TRUE(eventually([&] { return sent; }, kBound));
    EXPECT_TRUE(eventually([&] { return booth.closesOf(booth.only()) == 1; }, kBound));
}

TEST(LinkTransport, PingsAreAnsweredByTheTransportAlone) {
    Booth booth;
    Client client(booth.port(), boothFingerprint());
    ASSERT_TRUE(client.waitUntilReady());
    client.socket().send("are you there", Opcode::ping);
    ASSERT_TRUE(client.waitForMessages(2));
    // The pong carries the ping's own bytes, as the WebSocket protocol requires, and comes after
    // the challenge.
    EXPECT_EQ(client.messages[1], std::pair(Opcode::pong, QByteArray("are you there")));
    // The ping never reaches the connection's message callback, so code above the transport has
    // nothing to answer.
    EXPECT_TRUE(booth.received.isEmpty());
}

// Qt's own WebSocket client as the peer: our framing and handshake meet another implementation.
TEST(LinkTransport, AnotherWebSocketImplementationTalksToTheBooth) {
    Booth booth;
    QWebSocket peer;
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setProtocol(QSsl::TlsV1_3OrLater);
    peer.setSslConfiguration(configuration);
    // The booth's certificate is self-signed, which Qt reports as an error. It is ignored only
    // when the fingerprint matches; otherwise Qt ends the handshake and the wait below fails.
    QObject::connect(&peer, &QWebSocket::sslErrors, [&](const QList<QSslError>& errors) {
        if (LinkTLS::fingerprint(peer.sslConfiguration().peerCertificate().toDer()) == boothFingerprint()) {
            peer.ignoreSslErrors(errors);
        }
    });
    QStringList texts;
    QObject::connect(&peer, &QWebSocket::textMessageReceived,
                     [&](const QString& text) { texts.append(text); });
    peer.open(QUrl(QStringLiteral("wss://127.0.0.1:%1/").arg(booth.port())));
    ASSERT_TRUE(eventually([&] { return !texts.isEmpty(); }, kBound));
    EXPECT_TRUE(decoded(texts[0].toUtf8())->is<LinkMessage::Challenge>());

    // Exactly the limit before trust, this time masked and framed by Qt, so the limit must count
    // the message alone and not its frame header.
    peer.sendTextMessage(QString::fromUtf8(helloOfSize(16384)));
    ASSERT_TRUE(eventually([&] { return !booth.received.isEmpty(); }, kBound));
    EXPECT_EQ(booth.received[0].second.encoded(), helloOfSize(16384));

    booth.only()->send(LinkMessage(LinkMessage::Replaced{}));
    ASSERT_TRUE(eventually([&] { return texts.size() == 2; }, kBound));
    EXPECT_EQ(decoded(texts[1].toUtf8()), LinkMessage(LinkMessage::Replaced{}));

    // Here the peer starts the closing, and the booth must still report the end once.
    peer.close();
    EXPECT_TRUE(eventually([&] { return booth.closesOf(booth.only()) == 1; }, kBound));
}

TEST(LinkTransport, HostileOpeningsAndFramesEndTheConnection) {
    // Both frame cases put their frame directly behind this request, so the booth may find the
    // frame in the same read as the upgrade and must not lose it.
    const QByteArray upgrade = WebSocket::clientRequest("127.0.0.1", WebSocket::newKey());
    const struct {
        const char* what;
        QByteArray bytes;
        QByteArray answerStart; // what the booth answers first, if anything
    } cases[] = {
        {"a plain HTTP request", "GET / HTTP/1.1\r\nHost: booth\r\n\r\n", "HTTP/1.1 400 "},
        {"an opening longer than 8 KiB", "GET / HTTP/1.1\r\nX-Filler: " + QByteArray(9000, 'a'), ""},
        {"an unmasked frame",
         upgrade + WebSocket::frame(Opcode::text, hello(QStringLiteral("x")).encoded(), false),
         "HTTP/1.1 101 "},
        {"a frame announcing 8 EiB", upgrade + QByteArray::fromHex("82ff7fffffffffffffff00000000"),
         "HTTP/1.1 101 "},
    };
    for (const auto& c : cases) {
        Booth booth;
        QSslSocket raw;
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        // TLS itself is done properly and without certificate checks, so what ends the connection
        // is the booth's handling of the bytes inside it.
        configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
        raw.setSslConfiguration(configuration);
        QByteArray answer;
        bool gone = false;
        // Written only once encrypted, so that the bytes reach the booth's HTTP and WebSocket
        // parsing.
        QObject::connect(&raw, &QSslSocket::encrypted, [&] { raw.write(c.bytes); });
        QObject::connect(&raw, &QIODevice::readyRead, [&] { answer += raw.readAll(); });
        QObject::connect(&raw, &QAbstractSocket::disconnected, [&] { gone = true; });
        raw.connectToHostEncrypted(QStringLiteral("127.0.0.1"), booth.port());
        ASSERT_TRUE(booth.waitForConnections(1)) << c.what;
        // Both ends are checked: the booth must report the close once, and the peer must see its
        // socket go.
        EXPECT_TRUE(eventually([&] { return booth.closesOf(booth.only()) == 1; }, kBound)) << c.what;
        EXPECT_TRUE(eventually([&] { return gone; }, kBound)) << c.what;
        EXPECT_TRUE(answer.startsWith(c.answerStart)) << c.what << ": " << answer.left(40).toStdString();
        EXPECT_TRUE(booth.received.isEmpty()) << c.what;
    }
}

// A booth certificate that the client's system already trusts raises no TLS error at all, so the pin is
// asked once the handshake is done.
TEST(LinkTransport, ThePinHoldsEvenForACertificateTheSystemTrusts) {
    // Issued for the very address the client connects to, so that the host name check passes as
    // well and no TLS error is left to trigger a pin check.
    const LinkIdentity trusted =
        LinkIdentity::generate(QStringLiteral("127.0.0.1"), QDateTime::currentDateTimeUtc());
    const QString fingerprint = LinkTLS::fingerprint(trusted.certificateDER);
    const QSslConfiguration saved = QSslConfiguration::defaultConfiguration();
    // A shared_ptr runs its deleter even for a null pointer, so the saved configuration comes back
    // on every way out of the test, a failed ASSERT included. The setting is process-wide and
    // would otherwise carry over into later tests.
    const std::shared_ptr<void> restore(nullptr,
                                        [&](void*) { QSslConfiguration::setDefaultConfiguration(saved); });
    QSslConfiguration trusting = saved;
    trusting.addCaCertificate(trusted.identity.certificate);
    // Set before the clients are built, so that their sockets start from a configuration that
    // trusts this certificate.
    QSslConfiguration::setDefaultConfiguration(trusting);
    Booth booth(trusted);

    // The pin is the shared test identity's, while this booth shows another certificate: the
    // system trusts it, and the client must refuse it all the same.
    Client wrong(booth.port(), boothFingerprint());
    ASSERT_TRUE(wrong.waitUntilEnded());
    EXPECT_FALSE(wrong.states.contains(LinkSocket::State::ready));
    EXPECT_EQ(wrong.observed, (QList<std::pair<QString, bool>>{{fingerprint, false}}));

    Client right(booth.port(), fingerprint);
    ASSERT_TRUE(right.waitUntilReady());
    EXPECT_EQ(right.observed, (QList<std::pair<QString, bool>>{{fingerprint, true}}));
}

// The booth clears a connection's callbacks on the GUI thread when it lets it go; a message already
// read and waiting there for the GUI thread must then reach nobody, not a callback copied earlier on
// the network thread.
TEST(LinkTransport, CallbacksClearedWhileAMessageWaitsForTheGuiThreadAreNotCalled) {
    Booth booth;
    // The peer lives on a thread of its own, so that the GUI thread can hold a delivery back.
    Platform::SerialQueue peerQueue(QStringLiteral("test.peer"));
    // Atomic because it is set on the peer's thread and read on this one.
    std::atomic<bool> peerReady{false};
    LinkSocket* peer = nullptr;
    // The peer is created, used and deleted on its queue, since a QObject's socket and timers
    // belong to the thread it lives in. The call waits, so `peer` is set when it returns.
    peerQueue.syncFor(std::chrono::milliseconds(kBound), [&] {
        peer = LinkSocket::client(QStringLiteral("127.0.0.1"), booth.port(), boothFingerprint(), {},
                                  LinkTLS::clientMaximumMessageSize);
        QObject::connect(peer, &LinkSocket::stateChanged, peer, [&](LinkSocket::State state) {
            if (state == LinkSocket::State::ready) {
                peerReady = true;
            }
        });
        peer->start();
    });
    ASSERT_TRUE(eventually([&] { return peerReady.load(); }, kBound));
    ASSERT_TRUE(booth.waitForConnections(1));
    const auto connection = booth.only();

    peerQueue.syncFor(std::chrono::milliseconds(kBound),
                      [&] { peer->send(hello(QStringLiteral("d")).encoded(), Opcode::text); });
    // No events are handled meanwhile: the delivery waits on the GUI thread.
    const QDeadlineTimer bound(kBound);
    // Sleeps instead of using eventually(), which would let the GUI thread handle events and so
    // deliver the message this test needs to hold back.
    while (connection->undelivered() == 0 && !bound.hasExpired()) {
        QThread::msleep(1);
    }
    ASSERT_EQ(connection->undelivered(), 1);
    // This is the moment under test: the message is counted as undelivered, its delivery is queued
    // for this thread, and the callbacks go before it runs.
    connection->onMessage = nullptr;
    connection->onClose = nullptr;
    connection->onDrained = nullptr;
    // Events are handled again here. The count returning to 0 shows that the delivery did run, so
    // the empty list below means nobody was called and not that nothing had happened yet.
    ASSERT_TRUE(eventually([&] { return connection->undelivered() == 0; }, kBound));
    EXPECT_TRUE(booth.received.isEmpty());

    // Deleted on its own thread, and before the queue and the flag its callback writes to go out
    // of scope.
    peerQueue.syncFor(std::chrono::milliseconds(kBound), [&] { delete peer; });
}
