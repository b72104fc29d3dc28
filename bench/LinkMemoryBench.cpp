// The booth's memory under hostile peers of the device link on loopback: a link server without an
// engine, and in the same process
//   - peers that open the WebSocket and then send pings as fast as the booth takes them, never reading
//     a byte of what comes back (one, then six at once), for 8 seconds;
//   - a port scan's plain TCP connect and close, 10,000 times.
// Reported: the process's resident memory before, its peak during the flood and what stays once the
// peers are gone (after returning freed memory to the system), and the descriptors still open. The
// attackers' own buffers are kept under 1 MiB each, so what grows is the booth.

#include "link/LinkIdentity.h"
#include "link/LinkServer.h"
#include "link/PairingStore.h"
#include "link/WebSocketFrames.h"

#include "BenchApplication.h"
#include "BenchSmoke.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QSslSocket>
#include <QTcpSocket>

#include <malloc.h>

#include <memory>
#include <vector>

using Omberly::LinkRole;
using Snapwell::WebSocket::Opcode;

namespace {

// A link server's options for listening on 127.0.0.1 only.
Snapwell::LinkServer::Options loopbackOnly() {
    Snapwell::LinkServer::Options options;
    options.listenAddress = QHostAddress(QHostAddress::LocalHost);
    return options;
}

const int kFloodMs = BenchSmoke::orLeast(8000, 1000);
const int kConnectCloseRounds = BenchSmoke::orLeast(10'000, 500);
// What an attacker keeps queued towards the booth at most; the rest waits until the booth reads.
constexpr qint64 kAttackerQueue = 1024 * 1024;
constexpr int kHangMs = 60'000;

qint64 statusKiB(const char* field) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) {
        return 0;
    }
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(field)) {
            return line.mid(qstrlen(field)).trimmed().split(' ').first().toLongLong();
        }
    }
    return 0;
}

qint64 residentMiB() {
    return statusKiB("VmRSS:") / 1024;
}

// Resident memory once what was freed went back to the system.
qint64 settledMiB() {
    malloc_trim(0);
    return residentMiB();
}

qint64 openDescriptors() {
    return QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).size();
}

void spin(int ms) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
}

bool waitForMemory(const std::function<bool()>& done) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > kHangMs) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

class Booth {
public:
    Booth() {
        ensureGuiApplication();
        server = std::make_unique<Snapwell::LinkServer>(
            nullptr, pairing,
            Snapwell::LinkIdentity::generate(QStringLiteral("bench"), QDateTime::currentDateTimeUtc()),
            QSet<LinkRole>{LinkRole::display, LinkRole::console}, Snapwell::LinkServer::Wording::mac(),
            loopbackOnly());
        server->start(std::nullopt, false);
        if (!waitForMemory([this] { return server->port().has_value(); })) {
            qFatal("the link server did not start");
        }
    }
    quint16 port() const { return *server->port(); }

    Snapwell::PairingStore pairing;
    std::unique_ptr<Snapwell::LinkServer> server;
};

// Opens the WebSocket and then only writes pings; reads nothing once the handshake is done.
class PingFlooder {
public:
    explicit PingFlooder(quint16 port) {
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
        m_socket.setSslConfiguration(configuration);
        m_socket.setReadBufferSize(16 * 1024);
        QObject::connect(&m_socket, &QSslSocket::encrypted, [this] {
            m_socket.write(Snapwell::WebSocket::clientRequest("127.0.0.1", Snapwell::WebSocket::newKey()));
            m_open = true;
        });
        const QByteArray ping = Snapwell::WebSocket::frame(Opcode::ping, QByteArray(125, 'p'), true);
        for (int i = 0; i < 512; ++i) {
            m_batch += ping;
        }
        m_socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), port);
    }
    void topUp() {
        if (!m_open || m_socket.state() != QAbstractSocket::ConnectedState) {
            return;
        }
        while (m_socket.bytesToWrite() + m_socket.encryptedBytesToWrite() < kAttackerQueue) {
            m_socket.write(m_batch);
            m_sent += m_batch.size();
        }
    }
    qint64 sent() const { return m_sent; }

private:
    QSslSocket m_socket;
    QByteArray m_batch;
    bool m_open = false;
    qint64 m_sent = 0;
};

void BM_LinkMemoryPingFlood(benchmark::State& state) {
    const int peers = static_cast<int>(state.range(0));
    for (auto _ : state) {
        Booth booth;
        spin(200);
        const qint64 before = settledMiB();
        const qint64 descriptorsBefore = openDescriptors();
        std::vector<std::unique_ptr<PingFlooder>> flooders;
        for (int i = 0; i < peers; ++i) {
            flooders.push_back(std::make_unique<PingFlooder>(booth.port()));
        }
        qint64 peak = before;
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < kFloodMs) {
            for (const auto& flooder : flooders) {
                flooder->topUp();
            }
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            peak = std::max(peak, residentMiB());
        }
        qint64 sent = 0;
        for (const auto& flooder : flooders) {
            sent += flooder->sent();
        }
        flooders.clear();
        spin(1000);
        state.SetIterationTime(kFloodMs / 1000.0);
        state.counters["rssBeforeMiB"] = double(before);
        state.counters["rssPeakGrowthMiB"] = double(peak - before);
        state.counters["rssAfterGrowthMiB"] = double(settledMiB() - before);
        state.counters["descriptorsLeft"] = double(openDescriptors() - descriptorsBefore);
        state.counters["pingMiBQueued"] = double(sent) / (1024 * 1024);
    }
}

void BM_LinkMemoryConnectClose(benchmark::State& state) {
    for (auto _ : state) {
        Booth booth;
        spin(200);
        const qint64 before = settledMiB();
        const qint64 descriptorsBefore = openDescriptors();
        QElapsedTimer timer;
        timer.start();
        qint64 peak = before;
        for (int i = 0; i < kConnectCloseRounds; ++i) {
            QTcpSocket socket;
            socket.connectToHost(QHostAddress(QHostAddress::LocalHost), booth.port());
            if (socket.waitForConnected(kHangMs)) {
                socket.abort();
            }
            if (i % 100 == 0) {
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
                peak = std::max(peak, residentMiB());
            }
        }
        const double seconds = timer.elapsed() / 1000.0;
        // Past the hello deadline, so that whatever the booth still holds is held for good.
        spin(static_cast<int>(booth.server->options().helloDeadline.count()) + 1000);
        state.SetIterationTime(seconds);
        state.counters["rssBeforeMiB"] = double(before);
        state.counters["rssPeakGrowthMiB"] = double(peak - before);
        state.counters["rssAfterGrowthMiB"] = double(settledMiB() - before);
        state.counters["descriptorsLeft"] = double(openDescriptors() - descriptorsBefore);
    }
}

} // namespace

BENCHMARK(BM_LinkMemoryPingFlood)
    ->Arg(1)
    ->Arg(6)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(BM_LinkMemoryConnectClose)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
