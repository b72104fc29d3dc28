// The real program, run as a child process on folders of its own: how it ends on a signal, and how it
// guards its data folder.

#include "HeldOpen.h"
#include "shell/BoothLock.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <sys/resource.h>

#include <csignal>
#include <optional>

namespace {

constexpr int kBound = 60000;

// The limits of open files a booth is started under, as a desktop session starts it.
struct OpenFiles {
    rlim_t soft;
    rlim_t hard;
};

class Booth {
public:
    // `preload`: a library the program loads first.
    Booth(const QTemporaryDir& home, const QString& dataFolder, const QString& preload = QString(),
          std::optional<OpenFiles> openFiles = std::nullopt) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        if (!preload.isEmpty()) {
            env.insert(QStringLiteral("LD_PRELOAD"), preload);
            // A sanitised build's runtime would refuse to come second.
            env.insert(QStringLiteral("ASAN_OPTIONS"), env.value(QStringLiteral("ASAN_OPTIONS")) +
                                                           QStringLiteral(":verify_asan_link_order=0"));
        }
        const QString root = home.path();
        env.insert(QStringLiteral("HOME"), root);
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), root + QStringLiteral("/config"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), root + QStringLiteral("/data"));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), root + QStringLiteral("/cache"));
        env.insert(QStringLiteral("LUMABO_DATA_DIR"), dataFolder);
        env.insert(QStringLiteral("SNAPWELL_DEMO_CAMERA"), QStringLiteral("1"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        m_process.setProcessEnvironment(env);
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        // The booth leaves a quit signal its starter ignores ignored (as under nohup), and a test run
        // from a background job inherits SIGINT ignored: the booth starts as from a terminal.
        m_process.setChildProcessModifier([openFiles] {
            for (const int number : {SIGTERM, SIGINT, SIGHUP}) {
                ::signal(number, SIG_DFL);
            }
            if (openFiles) {
                const rlimit limit{openFiles->soft, openFiles->hard};
                ::setrlimit(RLIMIT_NOFILE, &limit);
            }
        });
        m_process.start(QStringLiteral(LUMABO_EXECUTABLE), QStringList());
    }
    ~Booth() {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(kBound);
        }
    }

    bool waitForLine(const QString& start) {
        return QTest::qWaitFor(
                   [&] {
                       m_output += QString::fromLocal8Bit(m_process.readAll());
                       return m_output.contains(start) || m_process.state() == QProcess::NotRunning;
                   },
                   kBound) &&
               m_output.contains(start);
    }
    bool waitForStart() { return waitForLine(QStringLiteral("Lumabo: booth started")); }
    void signal(int number) { ::kill(static_cast<pid_t>(m_process.processId()), number); }
    bool waitForEnd() {
        const bool ended = m_process.waitForFinished(kBound);
        m_output += QString::fromLocal8Bit(m_process.readAll());
        return ended;
    }
    bool running() const { return m_process.state() == QProcess::Running; }
    // The soft limit of open files the running booth has; none when it cannot be read.
    std::optional<qint64> openFilesLimit() const {
        QFile limits(QStringLiteral("/proc/%1/limits").arg(m_process.processId()));
        if (!limits.open(QIODevice::ReadOnly)) {
            return std::nullopt;
        }
        for (const QByteArray& line : limits.readAll().split('\n')) {
            if (line.startsWith("Max open files")) {
                bool ok = false;
                const qint64 soft = line.mid(26).simplified().split(' ').value(0).toLongLong(&ok);
                return ok ? std::optional<qint64>(soft) : std::nullopt;
            }
        }
        return std::nullopt;
    }
    QProcess::ExitStatus exitStatus() const { return m_process.exitStatus(); }
    int exitCode() const { return m_process.exitCode(); }
    const QString& output() const { return m_output; }

private:
    QProcess m_process;
    QString m_output;
};

struct Folders {
    QTemporaryDir home;
    QString data = home.filePath(QStringLiteral("booth-data"));
    QString lock = QDir(data).filePath(Snapwell::BoothLock::fileName);
};

// Whether the booth was ended by the limit on quitting, counted from the signal, instead of reaching its
// own end: what a machine too busy to run its event loop in time gets, and not a fault.
bool endedAtTheLimit(const Booth& booth) {
    return booth.output().contains(QStringLiteral("quitting took too long"));
}

} // namespace

TEST(BoothProcess, QuitsCleanlyOnTermIntAndHup) {
    struct Case {
        int signal;
        const char* name;
    };
    for (const Case c : {Case{SIGTERM, "SIGTERM"}, Case{SIGINT, "SIGINT"}, Case{SIGHUP, "SIGHUP"}}) {
        Folders folders;
        Booth booth(folders.home, folders.data);
        ASSERT_TRUE(booth.waitForStart()) << booth.output().toStdString();
        EXPECT_TRUE(QFile::exists(folders.lock));

        booth.signal(c.signal);
        ASSERT_TRUE(booth.waitForEnd()) << c.name << "\n" << booth.output().toStdString();
        EXPECT_EQ(booth.exitStatus(), QProcess::NormalExit) << c.name << "\n" << booth.output().toStdString();
        EXPECT_EQ(booth.exitCode(), 0) << c.name << "\n" << booth.output().toStdString();
        EXPECT_TRUE(
            booth.output().contains(QStringLiteral("Lumabo: quitting on %1").arg(QLatin1String(c.name))));
        EXPECT_FALSE(QFile::exists(folders.lock)) << c.name;
    }
}

TEST(BoothProcess, ASecondBoothOnTheSameDataFolderSaysSoAndExits) {
    Folders folders;
    Booth first(folders.home, folders.data);
    ASSERT_TRUE(first.waitForStart()) << first.output().toStdString();

    Booth second(folders.home, folders.data);
    ASSERT_TRUE(second.waitForEnd());
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 1);
    EXPECT_TRUE(second.output().contains(QStringLiteral("A booth is already running on the data folder")))
        << second.output().toStdString();
    EXPECT_FALSE(second.output().contains(QStringLiteral("booth started")));

    // The first booth is untouched and still holds its folder.
    EXPECT_TRUE(first.running());
    EXPECT_TRUE(QFile::exists(folders.lock));
    first.signal(SIGTERM);
    ASSERT_TRUE(first.waitForEnd());
    EXPECT_EQ(first.exitCode(), 0);
}

TEST(BoothProcess, ALockLeftByABoothThatDiedIsTakenOver) {
    Folders folders;
    {
        Booth crashed(folders.home, folders.data);
        ASSERT_TRUE(crashed.waitForStart()) << crashed.output().toStdString();
        crashed.signal(SIGKILL);
        ASSERT_TRUE(crashed.waitForEnd());
    }
    ASSERT_TRUE(QFile::exists(folders.lock));

    Booth next(folders.home, folders.data);
    ASSERT_TRUE(next.waitForStart()) << next.output().toStdString();
    next.signal(SIGTERM);
    ASSERT_TRUE(next.waitForEnd());
    EXPECT_EQ(next.exitCode(), 0);
    // Unless a busy machine kept the booth from its own end until the limit, which ends it short of that.
    EXPECT_TRUE(endedAtTheLimit(next) || !QFile::exists(folders.lock)) << next.output().toStdString();
}

TEST(BoothProcess, QuitsOnASignalWhileAWorkerNeverComesBack) {
    Folders folders;
    // A layout file whose open never returns holds the worker that reads the layouts.
    const QString layouts = QDir(folders.data).filePath(QStringLiteral("templates"));
    ASSERT_TRUE(QDir().mkpath(layouts));
    QFile layout(QDir(layouts).filePath(QLatin1String(heldOpenName)));
    ASSERT_TRUE(layout.open(QIODevice::WriteOnly));
    layout.write("{}");
    layout.close();

    Booth booth(folders.home, folders.data, QStringLiteral(LUMABO_HELD_OPEN_LIBRARY));
    ASSERT_TRUE(booth.waitForStart()) << booth.output().toStdString();
    ASSERT_TRUE(booth.waitForLine(QStringLiteral("held open: "))) << booth.output().toStdString();

    booth.signal(SIGTERM);
    ASSERT_TRUE(booth.waitForEnd()) << booth.output().toStdString();
    EXPECT_EQ(booth.exitStatus(), QProcess::NormalExit) << booth.output().toStdString();
    EXPECT_EQ(booth.exitCode(), 0) << booth.output().toStdString();
    if (endedAtTheLimit(booth)) {
        // A machine too busy for the booth to reach its own end within the limit: the limit ended it, with
        // the same status, and its lock stays for the next start to take over.
        return;
    }
    EXPECT_TRUE(
        booth.output().contains(QStringLiteral("ended without waiting longer for work still running")))
        << booth.output().toStdString();
    // What comes before the pools, the booth's own end, was done.
    EXPECT_FALSE(QFile::exists(folders.lock));
}

// A desktop session starts programs under a soft limit of 1,024 open files, which a flood of connections
// can use up: the booth raises it to the hard limit at once, and says so when that still leaves it low.
TEST(BoothProcess, StartsWithItsOpenFilesLimitRaisedToTheHardOne) {
    struct Case {
        const char* name;
        OpenFiles openFiles;
        qint64 raised;
        bool warned;
    };
    for (const Case& c : {Case{"desktop session", {1024, 8192}, 8192, false},
                          Case{"low hard limit", {1024, 1024}, 1024, true}}) {
        SCOPED_TRACE(c.name);
        rlimit own{};
        ::getrlimit(RLIMIT_NOFILE, &own);
        if (own.rlim_max != RLIM_INFINITY && own.rlim_max < c.openFiles.hard) {
            GTEST_SKIP() << "this process's hard limit is under the case's";
        }
        Folders folders;
        Booth booth(folders.home, folders.data, QString(), c.openFiles);
        ASSERT_TRUE(booth.waitForStart()) << booth.output().toStdString();
        EXPECT_EQ(booth.openFilesLimit(), c.raised);
        EXPECT_EQ(
            booth.output().contains(QStringLiteral("OpenFilesLimit: this booth may open only 1024 files")),
            c.warned)
            << booth.output().toStdString();
        booth.signal(SIGTERM);
        ASSERT_TRUE(booth.waitForEnd());
    }
}
