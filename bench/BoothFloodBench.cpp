// The whole booth under a flood of connections to its device link, started as a desktop session starts
// it: the real composition root and window (the demo camera, the gallery and the link on loopback), the
// process set up as `main` sets it up (memory, then the limit of open files raised as far as the hard
// limit lets it). For 40 s another process runs a connect-and-close loop from 8 threads on 127.0.0.1 and
// holds 600 silent connections from 127.0.0.2–5 (150 each, reopening at once those the booth closes);
// meanwhile 10 tablets from 127.0.0.1 go as far as the booth's challenge and a phone asks the gallery
// for its front page 10 times, 4 s apart, and a guest session is walked through to its print.
//
// Reported: the limits the booth ran under; tablets reaching the challenge within 1 s (of 10) and at
// all; gallery answers (of 10); whether the print went out to the print system and the session was
// saved; the most descriptors the booth held; the log lines that told of descriptors running out
// ("Too many open files", "Out of resources"); the flood's rate.
//
// Run it alone (it needs a QApplication of its own), beside a print system of its own and under a
// desktop session's soft limit; add `-Hn 1024` for a hard limit of 1,024 as well:
//     (ulimit -Sn 1024; scripts/with-private-cupsd.sh build/bench/lumabo_bench
//         --benchmark_filter=BM_BoothUnderAConnectionFlood)

#include "BenchApplication.h"
#include "BenchSmoke.h"
#include "Platform/MemoryArenas.h"
#include "Platform/OpenFilesLimit.h"
#include "Platform/UserDefaults.h"
#include "booth/engine/AppState.h"
#include "delivery/GalleryServer.h"
#include "link/LinkServer.h"
#include "shell/MacShell.h"
#include "shell/MainWindow.h"
#include "shell/RuzOveza.h"
#include "shell/ShellRootView.h"
#include "storage/SecretStore.h"
#include "support/FakeSecretBackend.h"
#include "support/ScopedEnvironment.h"

#include "link/LinkTabletProbe.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace Qt::StringLiterals;
using Omberly::BoothIntent;
using Omberly::BoothScreen;

// A namespace of its own: benchmark files are compiled a batch at a time.
namespace BoothFlood {

// The flood's side runs in a child process: its hundreds of sockets must not count against the booth's
// limit. These name the ports it floods.
constexpr char kFloodLinkPort[] = "LUMABO_FLOOD_LINK_PORT";
constexpr char kFloodGalleryPort[] = "LUMABO_FLOOD_GALLERY_PORT";
const int kFloodSeconds = BenchSmoke::orLeast(40, 8);
// When the guest's session starts, into the flood.
const int kSessionAfterMs = BenchSmoke::orLeast(10'000, 2'000);
constexpr int kLoopThreads = 8;
constexpr int kSilentPerAddress = 150;
constexpr int kProbes = 10;
constexpr int kTabletGivesUpMs = 5000;
constexpr int kChallengeTargetMs = 1000;
constexpr int kStepBoundMs = 60'000;

// ---- The flood, in the child process ------------------------------------------------------------

// The gallery's status line for "/", or nothing when no answer came within 10 s.
std::optional<QByteArray> galleryAnswer(quint16 port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return std::nullopt;
    }
    timeval timeout{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::optional<QByteArray> answer;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        const QByteArray request = "GET / HTTP/1.1\r\nHost: booth\r\nConnection: close\r\n\r\n";
        if (::send(fd, request.constData(), request.size(), MSG_NOSIGNAL) == request.size()) {
            QByteArray read;
            char buffer[4096];
            ssize_t got = 0;
            while ((got = ::recv(fd, buffer, sizeof buffer, 0)) > 0 && read.size() < (1 << 20)) {
                read.append(buffer, got);
            }
            if (read.startsWith("HTTP/1.1 ")) {
                answer = read.left(read.indexOf('\r'));
            }
        }
    }
    ::close(fd);
    return answer;
}

// 150 connections from `source` that never speak, each opened again at once when the booth closes it.
void holdSilent(const std::string& source, quint16 port, const std::atomic<bool>& running,
                std::atomic<qint64>& opened) {
    std::vector<int> held(kSilentPerAddress, -1);
    while (running) {
        for (int& fd : held) {
            if (fd >= 0 && LinkTest::endedByBooth(fd)) {
                ::close(fd);
                fd = -1;
            }
            if (fd < 0 && (fd = LinkTest::connectFrom(source.c_str(), port, 1000)) >= 0) {
                ++opened;
            }
        }
        std::vector<pollfd> watched;
        for (const int fd : held) {
            watched.push_back(pollfd{fd, POLLIN | POLLRDHUP, 0});
        }
        ::poll(watched.data(), watched.size(), 100);
    }
    for (const int fd : held) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
}

void floodClients(benchmark::State& state) {
    const auto link = static_cast<quint16>(qEnvironmentVariableIntValue(kFloodLinkPort));
    const auto gallery = static_cast<quint16>(qEnvironmentVariableIntValue(kFloodGalleryPort));
    // The tablets' TLS needs an application object.
    static int argc = 1;
    static char name[] = "lumabo_flood";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    for (auto _ : state) {
        std::atomic<bool> running{true};
        std::atomic<qint64> looped{0};
        std::atomic<qint64> silent{0};
        std::vector<std::thread> threads;
        for (int i = 0; i < kLoopThreads; ++i) {
            threads.emplace_back([&] {
                while (running) {
                    const int fd = LinkTest::connectFrom("127.0.0.1", link, 100);
                    if (fd >= 0) {
                        ++looped;
                        ::close(fd);
                    }
                }
            });
        }
        for (int machine = 2; machine <= 5; ++machine) {
            threads.emplace_back([&, source = "127.0.0." + std::to_string(machine)] {
                holdSilent(source, link, running, silent);
            });
        }
        std::printf("flood: started\n");
        std::fflush(stdout);
        const auto start = std::chrono::steady_clock::now();
        std::thread tablets([&] {
            for (int i = 0; i < kProbes; ++i) {
                std::this_thread::sleep_until(start +
                                              std::chrono::milliseconds(kFloodSeconds * 1000 / kProbes) * i +
                                              std::chrono::seconds(2));
                const auto reached =
                    LinkTest::reachChallenge(link, "127.0.0.1", std::chrono::milliseconds(kTabletGivesUpMs));
                // With the time to its TCP connection: a second there is its first SYN dropped.
                std::printf("flood: tablet %.1f tcp %.1f\n",
                            reached ? double(reached->challenged.count()) / 1e6 : -1.0,
                            reached ? double(reached->connected.count()) / 1e6 : -1.0);
                std::fflush(stdout);
            }
        });
        std::thread phone([&] {
            for (int i = 0; i < kProbes; ++i) {
                std::this_thread::sleep_until(start +
                                              std::chrono::milliseconds(kFloodSeconds * 1000 / kProbes) * i +
                                              std::chrono::seconds(3));
                const auto answer = galleryAnswer(gallery);
                std::printf("flood: gallery %s\n", answer ? answer->constData() : "none");
                std::fflush(stdout);
            }
        });
        tablets.join();
        phone.join();
        std::this_thread::sleep_until(start + std::chrono::seconds(kFloodSeconds));
        running = false;
        for (std::thread& thread : threads) {
            thread.join();
        }
        const double seconds = double(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now() - start)
                                          .count()) /
                               1000.0;
        std::printf("flood: loop_per_s %.0f silent_opened %lld\n", double(looped.load()) / seconds,
                    static_cast<long long>(silent.load()));
        std::fflush(stdout);
    }
}

// Registered only in the child, which runs it alone.
const bool kFloodChild = [] {
    if (qEnvironmentVariableIsSet(kFloodLinkPort)) {
        benchmark::RegisterBenchmark("BoothFloodClients", &floodClients)->Iterations(1);
    }
    return true;
}();

// ---- The booth ------------------------------------------------------------------------------------

// Counted straight from the system's list: the booth's own threads, not the count, should use the
// processor.
int openDescriptors() {
    DIR* list = ::opendir("/proc/self/fd");
    if (list == nullptr) {
        return 0;
    }
    int count = 0;
    while (const dirent* entry = ::readdir(list)) {
        count += entry->d_name[0] != '.' ? 1 : 0;
    }
    ::closedir(list);
    return count - 1; // the list's own
}

// Counts the log lines that tell of descriptors running out, and lets every line through as before.
std::atomic<int> g_troubleLines{0};
QtMessageHandler g_previousHandler = nullptr;
void watchLog(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (message.contains(u"Too many open files"_s) || message.contains(u"Out of resources"_s)) {
        ++g_troubleLines;
    }
    if (g_previousHandler != nullptr) {
        g_previousHandler(type, context, message);
    }
}

struct CommandRun {
    int status;
    QString output;
};
CommandRun run(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForFinished(kStepBoundMs)) {
        process.kill();
        process.waitForFinished();
        return {-1, {}};
    }
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromLocal8Bit(process.readAll())};
}

// A file-backed queue of the print system the bench runs beside, made its default; removed again.
class PrintQueue {
public:
    PrintQueue() {
        if (!run(u"/usr/bin/lpstat"_s, {u"-r"_s}).output.contains(u"scheduler is running"_s) ||
            !out.isValid()) {
            return;
        }
        QFile::setPermissions(out.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                              QFile::ReadOther | QFile::WriteOther | QFile::ExeOther);
        name = u"lumabo-flood-"_s + QString::number(QCoreApplication::applicationPid());
        ready = run(u"/usr/sbin/lpadmin"_s,
                    {u"-p"_s, name, u"-E"_s, u"-v"_s, u"file://"_s + out.filePath(u"job.pdf"_s), u"-P"_s,
                     QStringLiteral(LUMABO_BENCH_DATA) + u"/lumabo-photo.ppd"_s})
                        .status == 0 &&
                run(u"/usr/sbin/lpadmin"_s, {u"-d"_s, name}).status == 0;
    }
    ~PrintQueue() {
        if (ready) {
            run(u"/usr/sbin/lpadmin"_s, {u"-x"_s, name});
        }
    }
    PrintQueue(const PrintQueue&) = delete;
    PrintQueue& operator=(const PrintQueue&) = delete;

    QTemporaryDir out;
    QString name;
    bool ready = false;
};

// Runs the event loop until `done`, at most the step bound; whether it came. The loop sleeps between
// events as the booth's does, and looks at `done` every 10 ms.
bool serveUntil(const std::function<bool()>& done, int boundMs = kStepBoundMs) {
    if (done()) {
        return true;
    }
    const QDeadlineTimer deadline(boundMs);
    QEventLoop loop;
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, &loop, [&] {
        if (done() || deadline.hasExpired()) {
            loop.quit();
        }
    });
    look.start(10);
    loop.exec();
    return done();
}

void BM_BoothUnderAConnectionFlood(benchmark::State& state) {
    // As the program's start does, before any thread is made; the limit of open files goes back to what
    // it was when the benchmark ends.
    Platform::boundMemoryArenas();
    rlimit openFilesAtStart{};
    ::getrlimit(RLIMIT_NOFILE, &openFilesAtStart);
    const auto restoreLimit =
        qScopeGuard([openFilesAtStart] { ::setrlimit(RLIMIT_NOFILE, &openFilesAtStart); });
    Platform::raiseOpenFilesLimit();
    rlimit limits{};
    ::getrlimit(RLIMIT_NOFILE, &limits);
    if (ensureApplicationOf<QApplication>() == nullptr) {
        state.SkipWithError("run this benchmark alone: it needs a QApplication of its own");
        return;
    }
    PrintQueue queue;
    if (!queue.ready) {
        state.SkipWithError(
            "no print system takes a test queue; run it beside scripts/with-private-cupsd.sh");
        return;
    }
    // The log handler, the secret store and the booth's variables are put back by whichever way out.
    g_previousHandler = qInstallMessageHandler(watchLog);
    const auto restoreLog = qScopeGuard([] { qInstallMessageHandler(g_previousHandler); });

    for (auto _ : state) {
        QTemporaryDir dir;
        const ScopedEnvironment demoCamera("SNAPWELL_DEMO_CAMERA", "1");
        const ScopedEnvironment galleryLoopback("LUMABO_GALLERY_LOOPBACK", "1");
        const ScopedEnvironment linkLoopback("LUMABO_LINK_LOOPBACK", "1");
        const ScopedEnvironment dataDir("LUMABO_DATA_DIR", QFile::encodeName(dir.filePath(u"data"_s)));
        const auto dropSecrets = qScopeGuard([] { Snapwell::SecretStore::setBackend(nullptr); });
        Snapwell::SecretStore::setBackend(std::make_shared<FakeSecretBackend>());
        const auto defaults = Platform::UserDefaults::at(dir.filePath(u"config"_s), u"Lumabo"_s);
        Snapwell::MacShell shell(defaults);
        shell.setQuit([] {});
        Snapwell::MainWindow window;
        auto* view = new Snapwell::ShellRootView(shell, &window);
        window.setCentralWidget(view);
        window.resize(1920, 1080);
        window.show();
        if (!serveUntil([&] {
                Snapwell::RuzOveza* booth = shell.booth();
                return booth != nullptr && booth->link().port().has_value() &&
                       booth->state().gallery().isRunning() && booth->state().hasPrinter() &&
                       booth->state().screen() == BoothScreen::attract;
            })) {
            state.SkipWithError("the booth did not come up with its link, gallery and printer");
            return;
        }
        Snapwell::AppState& engine = shell.booth()->state();
        const quint16 linkPort = *shell.booth()->link().port();
        const quint16 galleryPort = engine.gallery().port();
        const int before = openDescriptors();

        QProcess flood;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(kFloodLinkPort), QString::number(linkPort));
        env.insert(QString::fromLatin1(kFloodGalleryPort), QString::number(galleryPort));
        flood.setProcessEnvironment(env);
        flood.start(QCoreApplication::applicationFilePath(), {u"--benchmark_filter=BoothFloodClients"_s});
        QByteArray floodOutput;
        int peak = 0;
        QElapsedTimer sampled;
        sampled.start();
        const auto serveAndWatch = [&](const std::function<bool()>& done) {
            return serveUntil([&] {
                // Every 50 ms: a count reads the whole list of descriptors.
                if (sampled.elapsed() >= 50) {
                    peak = std::max(peak, openDescriptors());
                    sampled.restart();
                }
                floodOutput += flood.readAllStandardOutput();
                return done();
            });
        };
        serveAndWatch([&] { return floodOutput.contains("flood: started"); });

        // Ten seconds into the flood, a guest's session from the welcome screen to its print.
        QElapsedTimer clock;
        clock.start();
        serveAndWatch([&] { return clock.elapsed() >= kSessionAfterMs; });
        const qint64 printsBefore = engine.printCount();
        const qint64 savedBefore = engine.savedSessions();
        bool walked = false;
        engine.handle(BoothIntent(BoothIntent::Start{}));
        if (serveAndWatch([&] { return engine.screen() == BoothScreen::selectFormat; })) {
            engine.handle(BoothIntent(BoothIntent::SelectLayout{0}));
            if (serveAndWatch([&] { return engine.screen() == BoothScreen::review; })) {
                engine.handle(BoothIntent(BoothIntent::Keep{}));
                if (serveAndWatch([&] { return engine.screen() == BoothScreen::result; })) {
                    engine.handle(BoothIntent(BoothIntent::Print{}));
                    walked = serveAndWatch([&] { return engine.printCount() > printsBefore; });
                }
            }
        }
        const bool printed = engine.printCount() > printsBefore;
        // The session counted as saved, and its collage written whole under the booth's data folder.
        bool savedWhole = false;
        if (serveAndWatch([&] { return engine.savedSessions() > savedBefore; })) {
            QDirIterator found(dir.filePath(u"data"_s), {u"*.jpg"_s}, QDir::Files,
                               QDirIterator::Subdirectories);
            while (found.hasNext() && !savedWhole) {
                const QFileInfo file(found.next());
                savedWhole = file.fileName().contains(u"collage"_s, Qt::CaseInsensitive) && file.size() > 0;
            }
        }
        engine.handle(BoothIntent(BoothIntent::StartOver{}));

        serveAndWatch(
            [&] { return flood.state() == QProcess::NotRunning && floodOutput.contains("loop_per_s"); });
        floodOutput += flood.readAllStandardOutput();
        flood.waitForFinished(kStepBoundMs);
        // Each probe's own figure, for reading a run whose counters fall short.
        std::fputs(floodOutput.constData(), stderr);

        int tablets = 0;
        int tabletsInTime = 0;
        double slowest = 0;
        double slowestTcp = 0;
        int answered = 0;
        for (const QByteArray& line : floodOutput.split('\n')) {
            if (line.startsWith("flood: tablet ")) {
                const QList<QByteArray> words = line.split(' ');
                const double ms = words.value(2).toDouble();
                if (ms >= 0) {
                    ++tablets;
                    tabletsInTime += ms <= kChallengeTargetMs ? 1 : 0;
                    slowest = std::max(slowest, ms);
                    slowestTcp = std::max(slowestTcp, words.value(4).toDouble());
                }
            } else if (line.startsWith("flood: gallery ")) {
                answered += line.mid(15).startsWith("HTTP/1.1 ") ? 1 : 0;
            } else if (line.startsWith("flood: loop_per_s ")) {
                const QList<QByteArray> words = line.split(' ');
                state.counters["loop_per_s"] = words.value(2).toDouble();
                state.counters["silent_opened"] = words.value(4).toDouble();
            }
        }
        state.counters["soft_limit"] = double(limits.rlim_cur);
        state.counters["hard_limit"] = double(limits.rlim_max);
        state.counters["tablets_within_1s"] = tabletsInTime;
        state.counters["tablets_reached"] = tablets;
        state.counters["tablet_slowest_ms"] = slowest;
        state.counters["tablet_tcp_slowest_ms"] = slowestTcp;
        state.counters["gallery_answered"] = answered;
        state.counters["session_walked"] = walked ? 1 : 0;
        state.counters["printed"] = printed ? 1 : 0;
        state.counters["saved"] = savedWhole ? 1 : 0;
        state.counters["fds_before"] = before;
        state.counters["fds_peak"] = peak;
        state.counters["trouble_lines"] = g_troubleLines.load();
        shell.shutDown();
    }
}

} // namespace BoothFlood

using BoothFlood::BM_BoothUnderAConnectionFlood;
BENCHMARK(BM_BoothUnderAConnectionFlood)->Iterations(1)->Unit(benchmark::kSecond);
