#include "shell/QuitSignals.h"
#include "Platform/DeferredFileWriter.h"
#include "Platform/WorkerPool.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <thread>

using Snapwell::QuitSignals;

// The time quitting may take counts from the signal, however late the event loop gets round to it (a
// busy booth). In a child process: the end of quitting would end this one.
TEST(QuitSignalsDeathTest, TheTimeQuittingMayTakeCountsFromTheSignal) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            // As from a terminal, whatever the test run's starter ignores.
            std::signal(SIGTERM, SIG_DFL);
            QuitSignals watching;
            const auto sent = std::chrono::steady_clock::now();
            // The handler has run once raise returns.
            std::raise(SIGTERM);
            const auto handled = std::chrono::steady_clock::now();
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            Platform::beginQuitting(0);
            const std::optional<std::chrono::steady_clock::time_point> deadline = Platform::quitDeadline();
            std::_Exit(deadline && *deadline >= sent + Platform::quitLimit &&
                               *deadline <= handled + Platform::quitLimit
                           ? 0
                           : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

namespace {

// Returns once the end of quitting has come: from then on no write is admitted.
void waitForTheEndOfQuitting() {
    for (;;) {
        bool admitted = true;
        std::thread([&admitted] { admitted = Platform::WriteBeforeEnd().admitted(); }).join();
        if (!admitted) {
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

} // namespace

// A quit asked for while the GUI thread is held up (long work that never returns to the event loop) ends
// the process at the limit all the same, and a write of the outbox under way then is let finish: the file
// holds that write, whole. In a child process, which the end of quitting ends; the child repeats the
// test's start, so the folder is handed to it in the environment.
TEST(QuitSignalsDeathTest, AQuitWhileTheGuiThreadIsHeldEndsAtTheLimitAfterTheWriteUnderWay) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    constexpr char kFolderVariable[] = "LUMABO_TEST_HELD_QUIT_FOLDER";
    std::optional<QTemporaryDir> made;
    QString folder = qEnvironmentVariable(kFolderVariable);
    if (folder.isEmpty()) {
        made.emplace();
        ASSERT_TRUE(made->isValid());
        folder = made->path();
        qputenv(kFolderVariable, QFile::encodeName(folder));
    }
    const QString path = folder + QStringLiteral("/outbox.json");

    EXPECT_EXIT(
        {
            std::signal(SIGTERM, SIG_DFL);
            QuitSignals watching;
            QByteArray state = "first";
            Platform::DeferredFileWriter writer(
                path, QStringLiteral("test.outbox"),
                [&state] {
                    return [copy = state] {
                        return copy;
                    };
                },
                std::chrono::seconds(2));
            writer.schedule();
            if (writer.writePendingNow()) {
                std::_Exit(2);
            }
            // The next write runs into the end of quitting, and ends only after it came.
            writer.setWrite([](const QString& target, const QByteArray& bytes) -> std::optional<QString> {
                waitForTheEndOfQuitting();
                QFile part(target + QStringLiteral(".part"));
                if (!part.open(QIODevice::WriteOnly) || part.write(bytes) != bytes.size()) {
                    return QStringLiteral("couldn't write");
                }
                part.close();
                return std::rename(QFile::encodeName(part.fileName()).constData(),
                                   QFile::encodeName(target).constData()) == 0
                           ? std::nullopt
                           : std::optional<QString>(QStringLiteral("couldn't rename"));
            });
            state = "second";
            writer.writeNow();
            // A change whose write waits for an event loop that does not run again.
            state = "third";
            writer.schedule();
            std::raise(SIGTERM);
            // Held: the event loop never gets to read the signal.
            std::this_thread::sleep_for(std::chrono::seconds(60));
            std::_Exit(5);
        },
        ::testing::ExitedWithCode(0), "quitting took too long");

    qunsetenv(kFolderVariable);
    QFile written(path);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(written.readAll(), QByteArray("second"));
}
