/*
 * Drives a PTPUSBConnection over a scripted transport and compares its results with what the
 * simulated camera body recorded. A test prepares the body, opens the session, queues faults by
 * operation code and then runs transactions. Transport trouble comes back in the reply's error,
 * while a refusal by the camera is an ordinary response code. The tests also follow the recovery
 * ladder from cleared halts through resets to a lost connection, after which transactions fail.
 */
#include "camera/ptp/PTPUSBConnection.h"
#include "support/PTPFixtures.h"
#include "support/ScriptedPTPDevice.h"

#include <gtest/gtest.h>

using namespace Snapwell;
using namespace PTPFixtures;
using ScriptedPTP::Body;
using ScriptedPTP::Fault;
using Endpoint = Platform::PTPUSBTransport::Endpoint;

namespace {

// The transport goes into the connection, but the body is shared with it. That lets a test queue
// faults and read the recorded traffic while the connection is in use.
struct Opened {
    std::shared_ptr<Body> body;
    std::unique_ptr<PTPUSBConnection> connection;
};

// The default argument is evaluated on each call, so tests that pass nothing get a body of their
// own. OpenSession has already used transaction 0 when this returns, and it is the first entry in
// the body's logs.
Opened open(std::shared_ptr<Body> body = std::make_shared<Body>()) {
    Opened opened{body, std::make_unique<PTPUSBConnection>(std::make_unique<ScriptedPTP::Transport>(body))};
    EXPECT_EQ(opened.connection->openSession(), std::nullopt);
    return opened;
}

QByteArray picture(qsizetype size) {
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i) {
        // The pattern repeats every 251 bytes, which doesn't line up with the packet sizes. Byte
        // 512 is 10 while byte 0 is 0, so a lost, doubled or swapped 512-byte packet shows up in
        // the comparison.
        bytes[i] = char(i % 251);
    }
    return bytes;
}

TEST(PTPUSBConnection, TransactionsCountFromOneAfterTheSessionOpensAsZero) {
    auto [body, connection] = open();
    const auto info = connection->transact(PTP::Code::getDeviceInfo, {});
    EXPECT_EQ(info.error, std::nullopt);
    EXPECT_EQ(PTP::responseCode(info.response), PTP::Code::ok);
    EXPECT_EQ(PTP::parseDeviceInfo(info.data)->model, QStringLiteral("Test Body 7"));
    connection->transact(PTP::Code::getStorageIDs, {});

    const auto commands = body->commands();
    // Stops the test here if the log is short, since the lines below index into it. The three are
    // OpenSession and the two transactions.
    ASSERT_EQ(commands.size(), 3u);
    EXPECT_EQ(commands[0].transaction, 0u);
    EXPECT_EQ(commands[0].params, QList<quint32>{1}); // session id
    EXPECT_EQ(commands[1].transaction, 1u);
    EXPECT_EQ(commands[2].transaction, 2u);
    // The bytes on the wire: the command container with its transaction id.
    EXPECT_EQ(body->written().value(1), hex("0c000000 0100 0110 01000000"));
    // Ids 0, 1 and 2 are used up, so the counter already stands at the next one.
    EXPECT_EQ(connection->nextTransactionID(), 3u);
}

TEST(PTPUSBConnection, DataOutFollowsTheCommandWithTheSameTransaction) {
    auto [body, connection] = open();
    const QByteArray value = Bytes().u16(0x0002);
    const auto reply = connection->transact(PTP::Code::setDevicePropValue, {0x5007}, value);
    // A refusal by the camera arrives as a response code; the transaction itself completed and its
    // data was sent.
    EXPECT_EQ(PTP::responseCode(reply.response), 0x2005); // the body has no such property
    const auto commands = body->commands();
    ASSERT_EQ(commands.size(), 2u);
    EXPECT_EQ(commands[1].dataOut, value);
    // Writes 0 and 1 are OpenSession and the command. The data container is 12 + 2 = 14 bytes
    // (0x0e), has type 2, and repeats the command's operation code and transaction id 1.
    EXPECT_EQ(body->written().value(2), hex("0e000000 0200 1610 01000000 0200"));
}

// On a USB bulk pipe a short packet marks the end of a transfer. A container that exactly fills
// its last packet has none, so the receiver would go on waiting without the empty packet.
TEST(PTPUSBConnection, AContainerThatFillsItsLastPacketIsEndedByAZeroLengthPacket) {
    auto body = std::make_shared<Body>();
    // Set before open() because OpenSession, with its one parameter, is itself a 16-byte container
    // and is checked below.
    body->packetSize = 16;
    auto [_, connection] = open(body);
    // 12 + 4: exactly one packet, as OpenSession before it.
    connection->transact(PTP::Code::getObjectInfo, {0x100});
    connection->transact(PTP::Code::getStorageIDs, {});
    const auto written = body->written();
    ASSERT_EQ(written.size(), 5);
    EXPECT_EQ(written[0].size(), 16);
    EXPECT_EQ(written[1], QByteArray());
    EXPECT_EQ(written[2], hex("10000000 0100 0810 01000000 00010000"));
    EXPECT_EQ(written[3], QByteArray());
    // Twelve bytes are already a short packet in a 16-byte pipe, so no empty write follows and the
    // total stays at five.
    EXPECT_EQ(written[4].size(), 12);
}

// Sizes are chosen around the 12-byte header: 512 - 12 bytes of payload make a container of
// exactly 512, and 1024 - 12 one of exactly two packets. Without a zero-length packet after it,
// the response follows directly, so the reader must find the container's end from its length
// field.
TEST(PTPUSBConnection, LargeDataArrivesOverManyTransfersAndPacketBoundaries) {
    const struct {
        const char* what;
        qsizetype size;
        qsizetype packet;
        bool zeroLengthPackets;
    } cases[] = {
        {"1.5 MiB in 512-byte packets", 1'572'864 + 100, 512, true},
        {"container ends on a packet, with a zero-length packet", 512 - 12, 512, true},
        {"container ends on a packet, the response runs on", 1024 - 12, 512, false},
        {"tiny packets", 1000, 8, true},
        {"empty object", 0, 64, true},
    };
    for (const auto& c : cases) {
        auto body = std::make_shared<Body>();
        body->packetSize = c.packet;
        body->sendsZeroLengthPackets = c.zeroLengthPackets;
        body->objects[0x100] = {0x00010001, 0x3801, QStringLiteral("A.JPG"), picture(c.size)};
        auto [_, connection] = open(body);
        // The second round would fail if the first had left an unread empty packet or part of a
        // response in the pipe.
        for (int round = 0; round < 2; ++round) {
            const auto reply = connection->transact(PTP::Code::getObject, {0x100});
            EXPECT_EQ(reply.error, std::nullopt) << c.what;
            EXPECT_EQ(PTP::payload(reply.data), picture(c.size)) << c.what;
            EXPECT_EQ(PTP::responseCode(reply.response), PTP::Code::ok) << c.what;
        }
        EXPECT_FALSE(connection->isLost()) << c.what;
    }
}

TEST(PTPUSBConnection, BusyIsAnAnswerAndIsRepeatedOnlyWhenAsked) {
    auto [body, connection] = open();
    // Three busy answers are queued. The plain transact() takes the first and returns it;
    // transactUnlessBusy() takes the other two and succeeds on its third try, within its limit of
    // 5. That makes 1 + 3 = 4 operations. The zero delay keeps the test from sleeping.
    body->fault(PTP::Code::getStorageIDs, Fault::busy, 3);
    const auto busy = connection->transact(PTP::Code::getStorageIDs, {});
    EXPECT_EQ(busy.error, std::nullopt);
    EXPECT_EQ(PTP::responseCode(busy.response), PTP::Code::deviceBusy);
    const auto repeated =
        connection->transactUnlessBusy(5, std::chrono::milliseconds(0), PTP::Code::getStorageIDs, {});
    EXPECT_EQ(PTP::responseCode(repeated.response), PTP::Code::ok);
    EXPECT_EQ(body->operations().count(PTP::Code::getStorageIDs), 4);
    // Busy is not a fault, so no recovery is started.
    EXPECT_EQ(body->deviceResets(), 0);
}

// A stall costs only a clear-halt on each bulk pipe. Silence, short data or a malformed reply
// leaves the two sides out of step, so a device reset is added. None of these loses the connection
// after a single failure.
TEST(PTPUSBConnection, FaultsEndTheTransactionAndThePipesRecover) {
    const struct {
        const char* what;
        Fault fault;
        QString error;
        int inHalts;
        int outHalts;
        int resets;
    } cases[] = {
        {"stall where the data begins", Fault::stallData, QStringLiteral("the camera stalled the transfer"),
         1, 1, 0},
        {"stall before the response", Fault::stallResponse, QStringLiteral("the camera stalled the transfer"),
         1, 1, 0},
        {"stalled command", Fault::stallCommand, QStringLiteral("the camera stalled the transfer"), 1, 1, 0},
        {"short data", Fault::shortData, QStringLiteral("the camera stopped answering"), 1, 1, 1},
        {"no answer", Fault::silence, QStringLiteral("the camera stopped answering"), 1, 1, 1},
        {"a gibibyte announced", Fault::oversizedData, QStringLiteral("the camera sent a malformed reply"), 1,
         1, 1},
        {"an event on the bulk pipe", Fault::eventOnBulkPipe,
         QStringLiteral("the camera sent a malformed reply"), 1, 1, 1},
    };
    for (const auto& c : cases) {
        auto body = std::make_shared<Body>();
        body->objects[0x100] = {0x00010001, 0x3801, QStringLiteral("A.JPG"), picture(5000)};
        auto [_, connection] = open(body);
        body->fault(PTP::Code::getObject, c.fault);
        const auto failed = connection->transact(PTP::Code::getObject, {0x100});
        EXPECT_EQ(failed.error, c.error) << c.what;
        EXPECT_EQ(body->clearHalts(Endpoint::bulkIn), c.inHalts) << c.what;
        EXPECT_EQ(body->clearHalts(Endpoint::bulkOut), c.outHalts) << c.what;
        EXPECT_EQ(body->deviceResets(), c.resets) << c.what;
        EXPECT_FALSE(connection->isLost()) << c.what;
        // The next transaction gets a fresh id and goes through.
        const auto next = connection->transact(PTP::Code::getObject, {0x100});
        EXPECT_EQ(next.error, std::nullopt) << c.what;
        EXPECT_EQ(PTP::payload(next.data), picture(5000)) << c.what;
        // OpenSession had 0 and the failed transfer 1. A failed transaction keeps its id, so a
        // late answer to it can't be mistaken for the answer to this one.
        EXPECT_EQ(body->commands().back().transaction, 2u) << c.what;
    }
}

TEST(PTPUSBConnection, AStaleResponseOfAnEarlierTransactionIsSkipped) {
    auto [body, connection] = open();
    body->fault(PTP::Code::getStorageIDs, Fault::staleResponse);
    const auto reply = connection->transact(PTP::Code::getStorageIDs, {});
    EXPECT_EQ(reply.error, std::nullopt);
    EXPECT_EQ(PTP::parseU32Array(reply.data, 16), QList<quint32>{0x00010001});
    // The transaction id is at offset 8 of the response. It shows that the reply returned belongs
    // to this command, not to the earlier one still in the pipe.
    EXPECT_EQ(PTP::readLE<quint32>(reply.response, 8), 1u);
}

TEST(PTPUSBConnection, HaltsThatWontClearEscalateToResetsAndThenTheSessionIsLost) {
    auto body = std::make_shared<Body>();
    auto [_, connection] = open(body);
    // Switched on after the session is open. A stall normally ends with the halts cleared and no
    // reset; here the clearing fails, which drives recovery through the device reset and the port
    // reset until the connection gives up.
    body->clearHaltFails = true;
    body->fault(PTP::Code::getStorageIDs, Fault::stallData);
    connection->transact(PTP::Code::getStorageIDs, {});
    EXPECT_EQ(body->deviceResets(), 1); // the class reset brings the pipes back
    EXPECT_EQ(body->portResets(), 1);   // ... but the halts still won't clear
    EXPECT_TRUE(connection->isLost());
    // Once lost, the connection stays lost, and further transactions return this error.
    EXPECT_EQ(connection->transact(PTP::Code::getStorageIDs, {}).error,
              QStringLiteral("the camera is not connected"));
}

TEST(PTPUSBConnection, ThreeFailuresInARowLoseTheBody) {
    auto [body, connection] = open();
    // Each silent answer is recovered from separately, so the connection survives the first two
    // failures and gives up at the third.
    body->fault(PTP::Code::getStorageIDs, Fault::silence, 3);
    connection->transact(PTP::Code::getStorageIDs, {});
    connection->transact(PTP::Code::getStorageIDs, {});
    EXPECT_FALSE(connection->isLost());
    connection->transact(PTP::Code::getStorageIDs, {});
    EXPECT_TRUE(connection->isLost());

    // A success in between starts the count again.
    auto [other, second] = open();
    other->fault(PTP::Code::getStorageIDs, Fault::silence, 2);
    second->transact(PTP::Code::getStorageIDs, {});
    second->transact(PTP::Code::getStorageIDs, {});
    // The success sets the count back to zero. Four failures follow in total, but no more than two
    // in a row.
    second->transact(PTP::Code::getDeviceInfo, {});
    other->fault(PTP::Code::getStorageIDs, Fault::silence, 2);
    second->transact(PTP::Code::getStorageIDs, {});
    second->transact(PTP::Code::getStorageIDs, {});
    EXPECT_FALSE(second->isLost());
}

TEST(PTPUSBConnection, UnplugMidTransferLosesTheBodyAtOnce) {
    auto body = std::make_shared<Body>();
    body->objects[0x100] = {0x00010001, 0x3801, QStringLiteral("A.JPG"), picture(100'000)};
    auto [_, connection] = open(body);
    body->fault(PTP::Code::getObject, Fault::unplugMidData);
    const auto reply = connection->transact(PTP::Code::getObject, {0x100});
    EXPECT_EQ(reply.error, QStringLiteral("the camera was unplugged"));
    EXPECT_TRUE(connection->isLost());
    // With the device gone there is nothing to recover, so neither a reset nor a second failure is
    // needed before the connection is lost.
    EXPECT_EQ(body->deviceResets(), 0);
    bool gone = false;
    // readEvent() returns nothing both when time runs out and when the camera is gone; the flag
    // tells the two apart.
    EXPECT_EQ(connection->readEvent(10, &gone), std::nullopt);
    EXPECT_TRUE(gone);
}

TEST(PTPUSBConnection, EventsComeFromTheInterruptPipe) {
    auto [body, connection] = open();
    bool gone = false;
    // No event is queued, so the wait of 1 runs out and the flag stays false.
    EXPECT_EQ(connection->readEvent(1, &gone), std::nullopt);
    EXPECT_FALSE(gone);
    body->queueEvent(PTP::Code::objectAdded, {0x101});
    const auto event = connection->readEvent(60000, &gone);
    ASSERT_TRUE(event);
    EXPECT_EQ(PTP::parseEvent(*event), (PTP::EventContainer{PTP::Code::objectAdded, {0x101}}));
}

TEST(PTPUSBConnection, OpeningASessionTwiceCountsAsOpenAndRefusalsAreReported) {
    auto body = std::make_shared<Body>();
    auto [_, first] = open(body);
    // A second connection to the same body, which already has a session open. The body's complaint
    // about that is taken as success.
    PTPUSBConnection again(std::make_unique<ScriptedPTP::Transport>(body));
    EXPECT_EQ(again.openSession(), std::nullopt); // Session_Already_Open

    auto refusing = std::make_shared<Body>();
    // Answers OpenSession alone with a refusal and returns nullopt for other operations.
    refusing->handler = [](const ScriptedPTP::Command& c) -> std::optional<ScriptedPTP::Reply> {
        if (c.operation == PTP::Code::openSession) {
            return ScriptedPTP::Reply{std::nullopt, 0x2002}; // General_Error
        }
        return std::nullopt;
    };
    // Built by hand because open() expects the session to succeed.
    PTPUSBConnection refused(std::make_unique<ScriptedPTP::Transport>(refusing));
    EXPECT_EQ(refused.openSession(), QStringLiteral("the camera refused the session (PTP 0x2002)"));
}

} // namespace
