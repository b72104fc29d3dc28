#include "shell/QuitSignals.h"
#include "Platform/WorkerPool.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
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
