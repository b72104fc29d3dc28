// The device link's listener while one client connects and closes in a loop as fast as it can, as a
// port scan or a broken app does: a tablet connecting every 300 ms meanwhile, 30 times. Reported: how
// many of the tablet's connections failed, and the slowest and the median time to its TCP connection
// and to the booth's end of the TLS handshake; and how many connections the loop made.

#include "link/LinkIdentity.h"
#include "link/LinkServer.h"
#include "link/PairingStore.h"

#include "BenchApplication.h"

#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QHostAddress>
#include <QSslSocket>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <memory>
#include <thread>
#include <vector>

using Omberly::LinkRole;

namespace {

constexpr int kTabletAttempts = 30;
constexpr int kTabletPauseMs = 300;
// A tablet gives up on a connection after this long.
constexpr int kTabletTimeoutMs = 5000;

// A TCP connection to the port on 127.0.0.1 within `timeoutMs`; the descriptor, or -1.
int connectWithin(quint16 port, int timeoutMs) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        return fd;
    }
    pollfd watched{fd, POLLOUT, 0};
    int error = 0;
    socklen_t length = sizeof error;
    if (errno != EINPROGRESS || ::poll(&watched, 1, timeoutMs) != 1 ||
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

double median(std::vector<double> values) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void BM_LinkTabletDuringConnectCloseLoop(benchmark::State& state) {
    ensureGuiApplication();
    for (auto _ : state) {
        Snapwell::PairingStore pairing;
        Snapwell::LinkServer::Options options;
        options.listenAddress = QHostAddress(QHostAddress::LocalHost);
        Snapwell::LinkServer server(
            nullptr, pairing,
            Snapwell::LinkIdentity::generate(QStringLiteral("bench"), QDateTime::currentDateTimeUtc()),
            QSet<LinkRole>{LinkRole::display}, Snapwell::LinkServer::Wording::mac(), options);
        server.start(std::nullopt, false);
        QElapsedTimer started;
        started.start();
        while (!server.port() && started.elapsed() < 60'000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        if (!server.port()) {
            state.SkipWithError("the link server did not start");
            return;
        }
        const quint16 port = *server.port();

        std::atomic<bool> looping{true};
        std::atomic<qint64> loopConnections{0};
        std::thread loop([&] {
            while (looping) {
                const int fd = connectWithin(port, 100);
                if (fd >= 0) {
                    ++loopConnections;
                    ::close(fd);
                }
            }
        });

        std::vector<double> tcp;
        std::vector<double> tls;
        std::atomic<int> failed{0};
        std::atomic<bool> tabletDone{false};
        std::thread tablet([&] {
            for (int i = 0; i < kTabletAttempts; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(kTabletPauseMs));
                QElapsedTimer timer;
                timer.start();
                const int fd = connectWithin(port, kTabletTimeoutMs);
                if (fd < 0) {
                    ++failed;
                    continue;
                }
                tcp.push_back(double(timer.nsecsElapsed()) / 1e6);
                QSslSocket socket;
                QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
                configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
                socket.setSslConfiguration(configuration);
                if (!socket.setSocketDescriptor(fd)) {
                    ::close(fd);
                    ++failed;
                    continue;
                }
                socket.startClientEncryption();
                if (socket.waitForEncrypted(kTabletTimeoutMs - static_cast<int>(timer.elapsed()))) {
                    tls.push_back(double(timer.nsecsElapsed()) / 1e6);
                } else {
                    ++failed;
                }
                socket.abort();
            }
            tabletDone = true;
        });
        while (!tabletDone) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        tablet.join();
        looping = false;
        loop.join();
        state.counters["tablet_attempts"] = kTabletAttempts;
        state.counters["tablet_failed"] = failed.load();
        state.counters["tcp_worst_ms"] = tcp.empty() ? 0 : *std::max_element(tcp.begin(), tcp.end());
        state.counters["tcp_median_ms"] = median(tcp);
        state.counters["tls_worst_ms"] = tls.empty() ? 0 : *std::max_element(tls.begin(), tls.end());
        state.counters["tls_median_ms"] = median(tls);
        state.counters["loop_connections"] = double(loopConnections.load());
    }
}

} // namespace

BENCHMARK(BM_LinkTabletDuringConnectCloseLoop)->Iterations(1)->Unit(benchmark::kSecond);
