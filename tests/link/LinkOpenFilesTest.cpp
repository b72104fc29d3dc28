// The link's listener under a desktop session's limit of open files, on real sockets: a flood keeps to
// the listener's share of the descriptors, and a listener that finds none free keeps its port. The booth
// runs in a child process of its own, so that the limit and the flood's own sockets stay apart.

#include "LinkServerTestSupport.h"
#include "LinkTabletProbe.h"
#include "support/AwaitTask.h"
#include "support/Sanitizers.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QProcess>
#include <QScopeGuard>
#include <QSocketNotifier>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

using namespace Snapwell;
using namespace LinkTest;

namespace {

// Set for the child: the soft limit of open files it runs under.
constexpr char kChildVariable[] = "LUMABO_LINK_OPEN_FILES_CHILD";
// Set for the child: the thread that closes the connections the waiting room let go is held, as a
// starved one is on a busy machine.
constexpr char kHoldClosingVariable[] = "LUMABO_LINK_OPEN_FILES_HOLD_CLOSING";

int openDescriptors() {
    return static_cast<int>(
        QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size());
}

void answer(const QByteArray& line) {
    std::printf("booth: %s\n", line.constData());
    std::fflush(stdout);
}

// The booth in its child process; its parent speaks to it through a line for each command.
class ChildBooth {
public:
    ChildBooth(int softLimit, bool holdClosing) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(kChildVariable), QString::number(softLimit));
        if (holdClosing) {
            env.insert(QString::fromLatin1(kHoldClosingVariable), QStringLiteral("1"));
        }
        m_process.setProcessEnvironment(env);
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start(QCoreApplication::applicationFilePath(),
                        {QStringLiteral("--gtest_filter=LinkOpenFilesChild.Booth")});
    }
    ~ChildBooth() {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.write("quit\n");
            if (!m_process.waitForFinished(kBound)) {
                m_process.kill();
                m_process.waitForFinished(kBound);
            }
        }
    }
    ChildBooth(const ChildBooth&) = delete;
    ChildBooth& operator=(const ChildBooth&) = delete;

    // The words after "booth: <word>" of the next such line, once it came.
    std::optional<QByteArray> reply(const QByteArray& word) {
        const QByteArray prefix = "booth: " + word;
        std::optional<QByteArray> found;
        eventually(
            [&] {
                m_output += m_process.readAll();
                for (;;) {
                    const qsizetype end = m_output.indexOf('\n', m_read);
                    if (end < 0) {
                        return m_process.state() == QProcess::NotRunning;
                    }
                    const QByteArray line = m_output.mid(m_read, end - m_read);
                    m_read = end + 1;
                    if (line.startsWith(prefix)) {
                        found = line.mid(prefix.size()).trimmed();
                        return true;
                    }
                }
            },
            kBound);
        return found;
    }
    std::optional<QByteArray> ask(const QByteArray& command, const QByteArray& word) {
        m_process.write(command + '\n');
        return reply(word);
    }
    // Until the booth has written `text` in its output; false when it ended first or the bound passed.
    bool waitForOutput(const QByteArray& text) {
        return eventually(
                   [&] {
                       m_output += m_process.readAll();
                       return m_output.contains(text) || m_process.state() == QProcess::NotRunning;
                   },
                   kBound) &&
               m_output.contains(text);
    }
    const QByteArray& output() {
        m_output += m_process.readAll();
        return m_output;
    }

private:
    QProcess m_process;
    QByteArray m_output;
    qsizetype m_read = 0;
};

// Whether the booth's output tells of no descriptor running short and no listener stopping.
void expectNoDescriptorTrouble(ChildBooth& booth) {
    const QByteArray& output = booth.output();
    for (const char* trouble : {"Too many open files", "Display link stopped"}) {
        EXPECT_FALSE(output.contains(trouble)) << trouble << "\n" << output.toStdString();
    }
}

struct ListenerState {
    bool listening;
    int port;
};
std::optional<ListenerState> listeningOf(ChildBooth& booth) {
    const auto state = booth.ask("state", "state");
    if (!state) {
        return std::nullopt;
    }
    const QList<QByteArray> words = state->split(' ');
    return ListenerState{words.value(0) == "listening", words.value(1).toInt()};
}

// Where UBSan checks calls against their objects' dynamic types, it learns whether an object can be read
// through a pipe, the first time it meets the object's type at a call. The listener's way back when it
// finds no descriptor free switches its notifier off and on: met here while descriptors are free, that
// call is not the first one of its kind when the booth has none left for a pipe.
void meetTheWayBack(QSocketNotifier& notifier) {
    if (TestSupport::dynamicTypesChecked()) {
        notifier.setEnabled(notifier.isEnabled());
    }
}

} // namespace

// The booth half of the tests below, under the soft limit its parent set in the environment. It tells
// its port, then answers each command on its standard input with a line "booth: …":
//   "pipes N"  opens N pipes at once, says how many it got, and closes them;
//   "fill"     opens files until the system refuses one, and keeps them;
//   "free"     closes those files;
//   "state"    says whether the link listens and on which port;
//   "quit"     ends.
TEST(LinkOpenFilesChild, Booth) {
    const int soft = qEnvironmentVariableIntValue(kChildVariable);
    if (soft <= 0) {
        GTEST_SKIP() << "runs only as the child of the LinkOpenFiles tests";
    }
    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    limit.rlim_cur = static_cast<rlim_t>(soft);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);

    ServerFixture f;
    f.options().listenAddress = QHostAddress(QHostAddress::LocalHost);
    f.options().helloDeadline = std::chrono::minutes(10);
    const auto port = finish(f.server->start(std::nullopt, false)).value_or(std::nullopt);
    ASSERT_TRUE(port.has_value());
    std::atomic<bool> holding{qEnvironmentVariableIsSet(kHoldClosingVariable)};
    auto release = qScopeGuard([&] { holding = false; });
    if (holding) {
        LinkServer::TestAccess::onClosingQueue(*f.server, [&holding] {
            while (holding) {
                QThread::msleep(1);
            }
        });
    }
    answer("port " + QByteArray::number(*port));

    std::vector<int> filling;
    auto closeFilling = qScopeGuard([&] {
        for (const int fd : filling) {
            ::close(fd);
        }
    });
    bool quit = false;
    QByteArray input;
    QSocketNotifier notifier(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, [&] {
        char buffer[256];
        const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (got <= 0) {
            quit = true;
            return;
        }
        input.append(buffer, got);
        for (qsizetype end = input.indexOf('\n'); end >= 0; end = input.indexOf('\n')) {
            const QList<QByteArray> command = input.left(end).split(' ');
            input.remove(0, end + 1);
            if (command[0] == "pipes") {
                std::vector<int> ends;
                int made = 0;
                for (int i = 0; i < command.value(1).toInt(); ++i) {
                    int pipe[2];
                    if (::pipe2(pipe, O_CLOEXEC) != 0) {
                        break;
                    }
                    ends.insert(ends.end(), {pipe[0], pipe[1]});
                    ++made;
                }
                for (const int fd : ends) {
                    ::close(fd);
                }
                answer("pipes " + QByteArray::number(made));
            } else if (command[0] == "fill") {
                meetTheWayBack(notifier);
                for (int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC); fd >= 0;
                     fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) {
                    filling.push_back(fd);
                }
                answer("full " + QByteArray::number(static_cast<qsizetype>(filling.size())));
            } else if (command[0] == "free") {
                for (const int fd : std::exchange(filling, {})) {
                    ::close(fd);
                }
                answer("freed");
            } else if (command[0] == "state") {
                answer("state " + QByteArray(f.server->isListening() ? "listening " : "stopped ") +
                       QByteArray::number(f.server->port().value_or(0)) + " " +
                       QByteArray::number(openDescriptors()));
            } else if (command[0] == "quit") {
                quit = true;
            }
        }
    });
    // The parent ends the run; this bound only keeps an orphan from staying.
    eventually([&] { return quit; }, 10 * kBound);
}

// A flood of silent connections from four machines and a connect-and-close loop, while the thread that
// closes what the booth lets go gets no time: the listener keeps within its share of the descriptors, so
// the booth can still open what a print or a photo needs, and a tablet still reaches the challenge.
TEST(LinkOpenFiles, AFloodLeavesTheRestOfTheBoothTheDescriptorsItNeeds) {
    ChildBooth booth(1024, true);
    const auto port = booth.reply("port");
    ASSERT_TRUE(port.has_value()) << booth.output().toStdString();
    const quint16 booths = static_cast<quint16>(port->toInt());

    std::atomic<bool> looping{true};
    std::vector<std::thread> loops;
    for (int i = 0; i < 4; ++i) {
        loops.emplace_back([&] {
            while (looping) {
                const int fd = connectFrom("127.0.0.6", booths, 100);
                if (fd >= 0) {
                    ::close(fd);
                }
            }
        });
    }
    std::vector<int> silent;
    auto stop = qScopeGuard([&] {
        looping = false;
        for (std::thread& loop : loops) {
            loop.join();
        }
        for (const int fd : silent) {
            ::close(fd);
        }
    });
    for (int machine = 2; machine <= 5; ++machine) {
        const std::string source = "127.0.0." + std::to_string(machine);
        for (int i = 0; i < 150; ++i) {
            silent.push_back(connectFrom(source.c_str(), booths, kBound));
        }
    }
    // Most of them the booth has let go by now, unless it ran out of descriptors first.
    ASSERT_TRUE(eventually(
        [&] {
            return std::count_if(silent.begin(), silent.end(), [](int fd) { return endedByBooth(fd); }) >=
                       300 ||
                   booth.output().contains("Out of resources");
        },
        kBound));

    // A print's pipes, a photo's files: 512 descriptors of the 1,024.
    EXPECT_EQ(booth.ask("pipes 256", "pipes"), QByteArray("256"));
    EXPECT_TRUE(reachChallenge(booths, "127.0.0.1", std::chrono::milliseconds(kBound)).has_value());
    const auto listening = listeningOf(booth);
    ASSERT_TRUE(listening.has_value());
    EXPECT_TRUE(listening->listening);
    EXPECT_EQ(listening->port, booths);
    expectNoDescriptorTrouble(booth);
    EXPECT_FALSE(booth.output().contains("Out of resources")) << booth.output().toStdString();
}

// Every descriptor is taken when a connection comes: the listener keeps its port and takes the
// connection once descriptors are free again.
TEST(LinkOpenFiles, AListenerThatFindsNoDescriptorKeepsItsPortAndAcceptsOnceThereAreSome) {
    ChildBooth booth(256, false);
    const auto port = booth.reply("port");
    ASSERT_TRUE(port.has_value()) << booth.output().toStdString();
    const quint16 booths = static_cast<quint16>(port->toInt());

    ASSERT_TRUE(booth.ask("fill", "full").has_value());
    const int waiting = connectFrom("127.0.0.1", booths, kBound);
    ASSERT_GE(waiting, 0);
    auto closeWaiting = qScopeGuard([&] { ::close(waiting); });
    ASSERT_TRUE(booth.waitForOutput("Out of resources")) << booth.output().toStdString();
    ASSERT_TRUE(booth.ask("free", "freed").has_value()) << booth.output().toStdString();

    EXPECT_TRUE(reachChallenge(booths, "127.0.0.1", std::chrono::milliseconds(kBound)).has_value());
    const auto listening = listeningOf(booth);
    ASSERT_TRUE(listening.has_value());
    EXPECT_TRUE(listening->listening);
    EXPECT_EQ(listening->port, booths);
    expectNoDescriptorTrouble(booth);
}
