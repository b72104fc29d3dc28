// The device link's listener under two kinds of abuse, on real sockets.
//
// A tablet during a connect-and-close loop, 30 times 300 ms apart: how many of its connections failed,
// the slowest and the median time to its TCP connection and to the booth's end of the TLS handshake,
// and how many connections the loop made.
//
// Tablets beside one address holding 300 silent connections (reopening those the booth closed every
// 10 s, or at once), 30 tablets 700 ms apart; and tablets during a 45-second connect-and-close loop at
// full speed (one thread or two), 100 tablets 450 ms apart. Reported: how many tablets reached the booth's
// challenge within 1 s and at all (a tablet gives up after 5 s), the slowest and the median, and the
// slowest of their TCP connections. The crowd or loop runs from the tablets' own address (127.0.0.1) or
// from another (127.0.0.2).
//
// A paired tablet coming back 15 times beside the same crowd reopened at once, each time through its
// proof to the booth's "verified"; and a tablet pairing whose code is typed 20 s after its hello while
// another machine opens about 110 connections a second that send half a hello, from 1, 8 or 16 threads (a
// busy machine needs more to reach the rate).

#include "link/LinkIdentity.h"
#include "link/LinkServer.h"
#include "link/PairingStore.h"

#include "BenchApplication.h"
#include "BenchSmoke.h"
#include "link/LinkTabletProbe.h"

#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QHostAddress>
#include <QLoggingCategory>
#include <QSslSocket>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

using Omberly::LinkRole;

namespace {

const int kTabletAttempts = BenchSmoke::orLeast(30, 3);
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

double medianOf(std::vector<double> values) {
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
        state.counters["tcp_median_ms"] = medianOf(tcp);
        state.counters["tls_worst_ms"] = tls.empty() ? 0 : *std::max_element(tls.begin(), tls.end());
        state.counters["tls_median_ms"] = medianOf(tls);
        state.counters["loop_connections"] = double(loopConnections.load());
    }
}

// A tablet gives up after this long; the target is the challenge within `kChallengeTargetMs`.
constexpr int kTabletGivesUpMs = 5000;
constexpr int kChallengeTargetMs = 1000;

// Where the abuse comes from: the tablets' own address, or another machine's.
const char* abuserAddress(int64_t fromOtherAddress) {
    return fromOtherAddress != 0 ? "127.0.0.2" : "127.0.0.1";
}

// A link server on 127.0.0.1 as the booth makes it; its port once listening, none after a minute.
std::optional<quint16> startLinkBooth(Snapwell::LinkServer& server) {
    server.start(std::nullopt, false);
    QElapsedTimer started;
    started.start();
    while (!server.port() && started.elapsed() < 60'000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return server.port();
}

// Runs the GUI thread's event loop, asleep between events as in the booth, until `done`.
void serveUntil(const std::function<bool()>& done) {
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done()) {
            loop.quit();
        }
    });
    check.start(10);
    if (!done()) {
        loop.exec();
    }
}

// Tablets from 127.0.0.1, `count` of them `pauseMs` apart (from start to start), each going as far as the
// challenge; the GUI thread serves the booth meanwhile. Times of those that got there.
std::vector<LinkTest::TabletTimes> tabletsToChallenge(quint16 port, int count, int pauseMs) {
    std::vector<LinkTest::TabletTimes> reached;
    std::atomic<bool> done{false};
    std::thread tablets([&] {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < count; ++i) {
            std::this_thread::sleep_until(start + std::chrono::milliseconds(pauseMs) * (i + 1));
            if (const auto took = LinkTest::reachChallenge(port, "127.0.0.1",
                                                           std::chrono::milliseconds(kTabletGivesUpMs))) {
                reached.push_back(*took);
            }
        }
        done = true;
    });
    serveUntil([&] { return done.load(); });
    tablets.join();
    return reached;
}

double milliseconds(std::chrono::nanoseconds time) {
    return double(time.count()) / 1e6;
}

void reportTablets(benchmark::State& state, int count, const std::vector<LinkTest::TabletTimes>& reached) {
    std::vector<double> challenge;
    std::vector<double> tcp;
    for (const auto& times : reached) {
        challenge.push_back(milliseconds(times.challenged));
        tcp.push_back(milliseconds(times.connected));
    }
    state.counters["tablets"] = count;
    state.counters["reached"] = double(reached.size());
    state.counters["within_1s"] = double(std::count_if(challenge.begin(), challenge.end(),
                                                       [](double ms) { return ms <= kChallengeTargetMs; }));
    state.counters["slowest_ms"] =
        challenge.empty() ? 0 : *std::max_element(challenge.begin(), challenge.end());
    state.counters["median_ms"] = medianOf(challenge);
    // Slow TCP connections are the system's queue of new connections overflowing, not the booth's room.
    state.counters["tcp_slowest_ms"] = tcp.empty() ? 0 : *std::max_element(tcp.begin(), tcp.end());
}

// 300 connections from one address that never speak. Those the booth closed are opened again every
// `reopen` (at once when zero) until `running` goes false.
void holdSilentCrowd(const char* source, quint16 port, std::chrono::milliseconds reopen,
                     const std::atomic<bool>& running, std::atomic<qint64>& opened,
                     std::atomic<bool>& firstWave) {
    std::vector<int> crowd(300, -1);
    while (running) {
        for (int& fd : crowd) {
            if (fd >= 0 && LinkTest::endedByBooth(fd)) {
                ::close(fd);
                fd = -1;
            }
            if (fd < 0 && (fd = LinkTest::connectFrom(source, port, 1000)) >= 0) {
                ++opened;
            }
        }
        firstWave = true;
        if (reopen.count() > 0) {
            const auto due = std::chrono::steady_clock::now() + reopen;
            while (running && std::chrono::steady_clock::now() < due) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        } else {
            // Until the booth closes one of them.
            std::vector<pollfd> watched;
            for (const int fd : crowd) {
                watched.push_back(pollfd{fd, POLLIN | POLLRDHUP, 0});
            }
            ::poll(watched.data(), watched.size(), 100);
        }
    }
    for (const int fd : crowd) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
}

// Args: the crowd from another address (1) or the tablets' own (0); the crowd reopens every 10 s (1)
// or at once (0).
void BM_LinkTabletsBesideASilentCrowd(benchmark::State& state) {
    ensureGuiApplication();
    const int kTablets = BenchSmoke::orLeast(30, 3);
    for (auto _ : state) {
        Snapwell::PairingStore pairing;
        Snapwell::LinkServer::Options options;
        options.listenAddress = QHostAddress(QHostAddress::LocalHost);
        Snapwell::LinkServer server(
            nullptr, pairing,
            Snapwell::LinkIdentity::generate(QStringLiteral("bench"), QDateTime::currentDateTimeUtc()),
            QSet<LinkRole>{LinkRole::display}, Snapwell::LinkServer::Wording::mac(), options);
        const auto port = startLinkBooth(server);
        if (!port) {
            state.SkipWithError("the link server did not start");
            return;
        }
        std::atomic<bool> running{true};
        std::atomic<qint64> opened{0};
        std::atomic<bool> firstWave{false};
        const auto reopen = std::chrono::milliseconds(state.range(1) != 0 ? 10'000 : 0);
        std::thread crowd([&] {
            holdSilentCrowd(abuserAddress(state.range(0)), *port, reopen, running, opened, firstWave);
        });
        serveUntil([&] { return firstWave.load(); });
        const auto reached = tabletsToChallenge(*port, kTablets, 700);
        running = false;
        crowd.join();
        reportTablets(state, kTablets, reached);
        state.counters["crowd_connections"] = double(opened.load());
    }
}

// Args: the loop from another address (1) or the tablets' own (0); how many threads run it, one as a
// client does, or two to come near the rate a client reaches on an idle machine.
void BM_LinkTabletsDuringA45SecondConnectCloseLoop(benchmark::State& state) {
    ensureGuiApplication();
    const int kTablets = BenchSmoke::orLeast(100, 3);
    constexpr int kPauseMs = 450;
    for (auto _ : state) {
        Snapwell::PairingStore pairing;
        Snapwell::LinkServer::Options options;
        options.listenAddress = QHostAddress(QHostAddress::LocalHost);
        Snapwell::LinkServer server(
            nullptr, pairing,
            Snapwell::LinkIdentity::generate(QStringLiteral("bench"), QDateTime::currentDateTimeUtc()),
            QSet<LinkRole>{LinkRole::display}, Snapwell::LinkServer::Wording::mac(), options);
        const auto port = startLinkBooth(server);
        if (!port) {
            state.SkipWithError("the link server did not start");
            return;
        }
        std::atomic<bool> looping{true};
        std::atomic<qint64> loopConnections{0};
        const char* source = abuserAddress(state.range(0));
        QElapsedTimer looped;
        looped.start();
        std::vector<std::thread> loops;
        for (int64_t i = 0; i < state.range(1); ++i) {
            loops.emplace_back([&] {
                while (looping) {
                    const int fd = LinkTest::connectFrom(source, *port, 100);
                    if (fd >= 0) {
                        ++loopConnections;
                        ::close(fd);
                    }
                }
            });
        }
        // The tablets are spread over the loop's 45 seconds.
        const auto reached = tabletsToChallenge(*port, kTablets, kPauseMs);
        looping = false;
        for (std::thread& loop : loops) {
            loop.join();
        }
        reportTablets(state, kTablets, reached);
        state.counters["loop_per_s"] = double(loopConnections.load()) * 1000.0 / double(looped.elapsed());
    }
}

// The code the booth shows, looked up on the GUI thread as it serves and handed to a tablet's thread.
class ShownCode {
public:
    void look(const Snapwell::PairingStore& pairing) {
        if (const auto& pending = pairing.pending()) {
            const std::lock_guard lock(m_mutex);
            m_code = pending->code;
        }
    }
    // Once the booth shows one; empty when none came within `timeout`.
    QString wait(std::chrono::milliseconds timeout) const {
        const auto until = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < until) {
            {
                const std::lock_guard lock(m_mutex);
                if (!m_code.isEmpty()) {
                    return m_code;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return {};
    }

private:
    mutable std::mutex m_mutex;
    QString m_code;
};

// A link server on 127.0.0.1 that takes guest screens and has its pairing window open.
struct PairingBooth {
    PairingBooth() {
        options.listenAddress = QHostAddress(QHostAddress::LocalHost);
        server = std::make_unique<Snapwell::LinkServer>(
            nullptr, pairing,
            Snapwell::LinkIdentity::generate(QStringLiteral("bench"), QDateTime::currentDateTimeUtc()),
            QSet<LinkRole>{LinkRole::display}, Snapwell::LinkServer::Wording::mac(), options);
        pairing.setPairingOpenUntil(QDateTime::currentDateTimeUtc().addSecs(600));
    }
    // Pairs `device` from 127.0.0.1 while the GUI thread serves; false when it did not pair.
    bool pair(LinkTest::TabletDevice& device, quint16 port) {
        ShownCode code;
        std::atomic<bool> done{false};
        bool paired = false;
        std::thread tablet([&] {
            LinkTest::TabletConnection connection;
            paired = connection.open(port, "127.0.0.1", std::chrono::milliseconds(kTabletGivesUpMs)) &&
                     device.pair(connection,
                                 [&] { return code.wait(std::chrono::milliseconds(kTabletGivesUpMs)); });
            done = true;
        });
        serveUntil([&] {
            code.look(pairing);
            return done.load();
        });
        tablet.join();
        return paired;
    }

    Snapwell::PairingStore pairing;
    Snapwell::LinkServer::Options options;
    std::unique_ptr<Snapwell::LinkServer> server;
};

// A paired tablet coming back, 15 times 700 ms apart, beside 300 silent connections from one address
// that reopens those the booth closed at once. Reported: how many proved themselves (the booth's
// "verified") within 1 s and at all, the slowest and the median. Args: the crowd from another address
// (1) or the tablet's own (0).
void BM_LinkPairedReconnectsBesideASilentCrowd(benchmark::State& state) {
    ensureGuiApplication();
    const int kReconnects = BenchSmoke::orLeast(15, 2);
    constexpr int kPauseMs = 700;
    for (auto _ : state) {
        PairingBooth booth;
        const auto port = startLinkBooth(*booth.server);
        if (!port) {
            state.SkipWithError("the link server did not start");
            return;
        }
        LinkTest::TabletDevice device(QStringLiteral("bench-tablet"));
        if (!booth.pair(device, *port)) {
            state.SkipWithError("the tablet did not pair");
            return;
        }
        std::atomic<bool> running{true};
        std::atomic<qint64> opened{0};
        std::atomic<bool> firstWave{false};
        std::thread crowd([&] {
            holdSilentCrowd(abuserAddress(state.range(0)), *port, std::chrono::milliseconds(0), running,
                            opened, firstWave);
        });
        serveUntil([&] { return firstWave.load(); });
        std::vector<double> verified;
        std::atomic<bool> done{false};
        std::thread tablet([&] {
            const auto start = std::chrono::steady_clock::now();
            for (int i = 0; i < kReconnects; ++i) {
                std::this_thread::sleep_until(start + std::chrono::milliseconds(kPauseMs) * (i + 1));
                QElapsedTimer took;
                took.start();
                LinkTest::TabletConnection connection;
                if (connection.open(*port, "127.0.0.1", std::chrono::milliseconds(kTabletGivesUpMs)) &&
                    device.prove(connection)) {
                    verified.push_back(double(took.nsecsElapsed()) / 1e6);
                }
            }
            done = true;
        });
        serveUntil([&] { return done.load(); });
        tablet.join();
        running = false;
        crowd.join();
        state.counters["reconnects"] = kReconnects;
        state.counters["verified"] = double(verified.size());
        state.counters["within_1s"] = double(std::count_if(
            verified.begin(), verified.end(), [](double ms) { return ms <= kChallengeTargetMs; }));
        state.counters["slowest_ms"] =
            verified.empty() ? 0 : *std::max_element(verified.begin(), verified.end());
        state.counters["median_ms"] = medianOf(verified);
        state.counters["crowd_connections"] = double(opened.load());
    }
}

// Counts, from the link's own log, the connections the booth took in and those it ended before they
// spoke for themselves, while alive; its lines go on to the handler before it.
class PairingBenchLinkLog {
public:
    PairingBenchLinkLog() {
        s_taken = 0;
        s_pushedOut = 0;
        QLoggingCategory::setFilterRules(QStringLiteral("lumabo.link.debug=true"));
        s_previous = qInstallMessageHandler(&PairingBenchLinkLog::heard);
    }
    ~PairingBenchLinkLog() {
        qInstallMessageHandler(s_previous);
        QLoggingCategory::setFilterRules(QString());
    }
    PairingBenchLinkLog(const PairingBenchLinkLog&) = delete;
    PairingBenchLinkLog& operator=(const PairingBenchLinkLog&) = delete;

    static int taken() { return s_taken.load(); }
    static int pushedOut() { return s_pushedOut.load(); }

private:
    static void heard(QtMsgType type, const QMessageLogContext& context, const QString& message) {
        if (message.startsWith(QStringLiteral("LinkServer: connection ")) &&
            message.contains(QStringLiteral(" accepted, "))) {
            ++s_taken;
            return;
        }
        if (message.startsWith(QStringLiteral("LinkConnection: ")) &&
            message.endsWith(QStringLiteral(" was cancelled"))) {
            ++s_pushedOut;
            return;
        }
        if (type != QtDebugMsg && s_previous != nullptr) {
            s_previous(type, context, message);
        }
    }
    static inline std::atomic<int> s_taken{0};
    static inline std::atomic<int> s_pushedOut{0};
    static inline QtMessageHandler s_previous = nullptr;
};

// A tablet at the pairing prompt whose guest types the code `typeAfter` seconds after its hello, while
// another machine (127.0.0.2) opens about 110 connections a second that reach the challenge and send half a
// hello, spread over `threads` threads, each keeping its connections open. Reported: whether it paired,
// how long the rounds took once typed, how many half-hellos came and their rate. Args: seconds before the
// code is typed; threads sending half-hellos.
void BM_LinkPairingDuringHalfHellos(benchmark::State& state) {
    ensureGuiApplication();
    constexpr int kHalfHellosPerSecond = 110;
    const auto threads = static_cast<int>(state.range(1));
    for (auto _ : state) {
        const PairingBenchLinkLog log;
        PairingBooth booth;
        const auto port = startLinkBooth(*booth.server);
        if (!port) {
            state.SkipWithError("the link server did not start");
            return;
        }
        std::atomic<bool> running{true};
        std::atomic<qint64> halfHellos{0};
        std::atomic<qint64> failedHalfHellos{0};
        std::atomic<int> crowdEnded{0};
        const auto each = std::chrono::microseconds(1'000'000 * threads / kHalfHellosPerSecond);
        const auto crowdStart = std::chrono::steady_clock::now();
        std::vector<std::thread> crowd;
        for (int t = 0; t < threads; ++t) {
            crowd.emplace_back([&, t] {
                const QByteArray half =
                    Snapwell::WebSocket::frame(
                        Snapwell::WebSocket::Opcode::text,
                        LinkTest::TabletDevice(QStringLiteral("half")).hello(QString()).encoded(), true)
                        .left(12);
                std::vector<std::unique_ptr<LinkTest::TabletConnection>> open;
                const auto start = crowdStart + each * t / threads;
                for (qint64 i = 0; running; ++i) {
                    std::this_thread::sleep_until(start + each * i);
                    auto connection = std::make_unique<LinkTest::TabletConnection>();
                    if (connection->open(*port, "127.0.0.2", std::chrono::milliseconds(kTabletGivesUpMs)) &&
                        connection->sendRaw(half)) {
                        ++halfHellos;
                    } else {
                        ++failedHalfHellos;
                    }
                    open.push_back(std::move(connection));
                }
                ++crowdEnded;
            });
        }
        ShownCode code;
        std::atomic<bool> done{false};
        bool paired = false;
        double roundsMs = 0;
        std::thread tablet([&] {
            LinkTest::TabletConnection connection;
            LinkTest::TabletDevice device(QStringLiteral("bench-pairing"));
            QElapsedTimer typed;
            paired = connection.open(*port, "127.0.0.1",
                                     std::chrono::milliseconds(kTabletGivesUpMs + 60'000 * 2)) &&
                     device.pair(connection, [&] {
                         std::this_thread::sleep_for(std::chrono::seconds(state.range(0)));
                         typed.start();
                         return code.wait(std::chrono::milliseconds(kTabletGivesUpMs));
                     });
            roundsMs = typed.isValid() ? double(typed.nsecsElapsed()) / 1e6 : 0;
            done = true;
        });
        serveUntil([&] {
            code.look(booth.pairing);
            return done.load();
        });
        tablet.join();
        const double crowdSeconds = double(std::chrono::duration_cast<std::chrono::milliseconds>(
                                               std::chrono::steady_clock::now() - crowdStart)
                                               .count()) /
                                    1000.0;
        // The booth goes on serving while the crowd ends: a handshake under way needs its GUI thread.
        running = false;
        serveUntil([&] { return crowdEnded.load() == threads; });
        for (std::thread& thread : crowd) {
            thread.join();
        }
        state.counters["paired"] = paired ? 1 : 0;
        state.counters["rounds_ms"] = roundsMs;
        state.counters["half_hellos"] = double(halfHellos.load());
        state.counters["half_hellos_failed"] = double(failedHalfHellos.load());
        state.counters["half_hellos_per_s"] = double(halfHellos.load()) / crowdSeconds;
        // Connections the booth took in (the crowd's and the tablet's), and those it ended before they
        // proved themselves: the crowd's own newcomers pushing them out.
        state.counters["booth_took_per_s"] = double(PairingBenchLinkLog::taken()) / crowdSeconds;
        state.counters["pushed_out"] = double(PairingBenchLinkLog::pushedOut());
    }
}

} // namespace

BENCHMARK(BM_LinkTabletDuringConnectCloseLoop)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_LinkTabletsBesideASilentCrowd)
    ->ArgNames({"other_address", "reopen_10s"})
    ->Args({1, 1})
    ->Args({0, 1})
    ->Args({1, 0})
    ->Args({0, 0})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
BENCHMARK(BM_LinkTabletsDuringA45SecondConnectCloseLoop)
    ->ArgNames({"other_address", "loops"})
    ->Args({1, 1})
    ->Args({0, 1})
    ->Args({1, 2})
    ->Args({0, 2})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
BENCHMARK(BM_LinkPairedReconnectsBesideASilentCrowd)
    ->ArgNames({"other_address"})
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
BENCHMARK(BM_LinkPairingDuringHalfHellos)
    ->ArgNames({"type_after_s", "threads"})
    ->Args({BenchSmoke::orLeast(20, 1), 1})
    ->Args({BenchSmoke::orLeast(20, 1), 8})
    ->Args({BenchSmoke::orLeast(20, 1), 16})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
