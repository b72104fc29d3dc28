// The link server on its real transport under the sequence that once brought a booth down: an unproven
// peer floods pings and never reads, then a port scan opens and closes plain TCP connections by the
// thousand; afterwards the booth serves the next device as ever and holds no connection it should not.
//
// The sizes are small for the normal suite; for a long run (under AddressSanitizer, say) set
//   LUMABO_LINK_STRESS_FLOOD_MS  how long each flood lasts (default 300)
//   LUMABO_LINK_STRESS_SCANS     connections opened and closed after each flood (default 150)
//   LUMABO_LINK_STRESS_ROUNDS    rounds of flood and scan (default 2)

#include "LinkServerTestSupport.h"

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QSslSocket>
#include <QTcpSocket>

using namespace Snapwell;
using namespace LinkTest;

namespace {

int setting(const char* name, int fallback) {
    bool ok = false;
    const int value = qEnvironmentVariableIntValue(name, &ok);
    return ok && value > 0 ? value : fallback;
}

// A peer that completes TLS and the upgrade, then sends pings as fast as the booth takes them and
// reads nothing.
class PingFlooder {
public:
    explicit PingFlooder(quint16 port) {
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
        m_socket.setSslConfiguration(configuration);
        m_socket.setReadBufferSize(4096);
        QObject::connect(&m_socket, &QSslSocket::encrypted, [this] {
            m_socket.write(WebSocket::clientRequest("127.0.0.1", WebSocket::newKey()));
        });
        m_socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), port);
        const QByteArray ping = WebSocket::frame(WebSocket::Opcode::ping, QByteArray(125, 'p'), true);
        for (int i = 0; i < 256; ++i) {
            m_batch += ping;
        }
    }

    bool waitUntilEncrypted() {
        return eventually([&] { return m_socket.isEncrypted(); }, kBound);
    }
    // Keeps about half a megabyte on its way for `milliseconds`; stops early when the booth closed it.
    void flood(int milliseconds) {
        const QDeadlineTimer until(milliseconds);
        while (!until.hasExpired() && m_socket.state() == QAbstractSocket::ConnectedState) {
            while (m_socket.bytesToWrite() + m_socket.encryptedBytesToWrite() < 512 * 1024) {
                m_socket.write(m_batch);
            }
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
    }

private:
    QSslSocket m_socket;
    QByteArray m_batch;
};

// Plain TCP connections opened and closed at once; the odd ones reset.
void stressScan(quint16 port, int connections) {
    for (int i = 0; i < connections; ++i) {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress(QHostAddress::LocalHost), port);
        if (!socket.waitForConnected(kBound)) {
            ADD_FAILURE() << "connection " << i << " was not accepted";
            return;
        }
        i % 2 == 1 ? socket.abort() : socket.disconnectFromHost();
        if (i % 50 == 0) {
            QCoreApplication::processEvents();
        }
    }
}

} // namespace

TEST(LinkStress, APingFloodNeverReadThenAPortScanLeaveTheBoothServing) {
    const int floodMs = setting("LUMABO_LINK_STRESS_FLOOD_MS", 300);
    const int scans = setting("LUMABO_LINK_STRESS_SCANS", 150);
    const int rounds = setting("LUMABO_LINK_STRESS_ROUNDS", 2);
    ServerFixture f;
    f.options().listenAddress = QHostAddress(QHostAddress::LocalHost);
    f.server->start(std::nullopt, false);
    ASSERT_TRUE(eventually([&] { return f.server->port().has_value(); }, kBound));
    const quint16 port = *f.server->port();
    const auto connections = [&] {
        return LinkServer::TestAccess::connectionCount(*f.server);
    };

    for (int round = 0; round < rounds; ++round) {
        // Every other round the scan begins while the flooder is still there, so that the scan's
        // connections close it as the oldest unproven one, in the middle of its flood.
        const bool scanWhileFlooding = round % 2 == 1;
        SCOPED_TRACE(scanWhileFlooding ? "scan while the flooder is connected" : "scan after the flood");
        {
            PingFlooder flooder(port);
            ASSERT_TRUE(flooder.waitUntilEncrypted());
            flooder.flood(floodMs);
            if (scanWhileFlooding) {
                stressScan(port, scans);
            }
        }
        if (!scanWhileFlooding) {
            stressScan(port, scans);
        }
        EXPECT_TRUE(eventually([&] { return connections() == 0; }, kBound))
            << connections() << " connections left after round " << round;

        Client client(port, boothFingerprint());
        EXPECT_TRUE(client.waitForMessages(1)) << "the booth's challenge";
    }
    f.server->stop();
}
