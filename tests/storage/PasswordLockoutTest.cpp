/*
 * Drives PasswordLockout with times passed in by the test, so that lockouts of up to an hour need
 * no waiting. A policy holds the tries before a lockout, the first lockout in seconds and the cap.
 * Lockouts double from round to round up to the cap until a success resets them.
 */
#include "storage/PasswordLockout.h"
#include "link/LinkServer.h"

#include <gtest/gtest.h>

using namespace Snapwell;
using Attempt = PasswordLockout::Attempt;

namespace {

const QDateTime kStart = QDateTime(QDate(2026, 6, 1), QTime(12, 0), Qt::UTC);

} // namespace

TEST(PasswordLockout, EachPolicyDoublesFromItsFirstLockoutUpToItsCap) {
    const struct {
        const char* what;
        PasswordLockout::Policy policy;
        std::vector<qint64> lockouts;
    } cases[] = {
        {"the booth's gate", {5, 30, 600}, {30, 60, 120, 240, 480, 600, 600}},
        {"remote unlock", LinkServer::unlockLockout, {60, 120, 240, 480, 960, 1920, 3600, 3600}},
        {"three tries, capped off the doubling", {3, 10, 25}, {10, 20, 25, 25}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PasswordLockout lockout(c.policy);
        QDateTime now = kStart;
        // For {3, 10, 25} the rounds give 10, then 20, then 40 cut to 25, then 25 again.
        for (const qint64 seconds : c.lockouts) {
            // With 5 tries, i runs from 1 to 4: four answers are Wrong and the fifth, below,
            // locks.
            for (int i = 1; i < c.policy.attemptsBeforeLockout; ++i) {
                EXPECT_EQ(lockout.attempt([] { return false; }, now), Attempt::Wrong{});
            }
            EXPECT_EQ(lockout.attempt([] { return false; }, now), Attempt::Locked{seconds});
            // Refused unseen until the end, even when right; then counted again.
            bool asked = false;
            // One millisecond is left, and the answer rounds it up to a whole second.
            EXPECT_EQ(lockout.attempt([&] { return asked = true; }, now.addMSecs(seconds * 1000 - 1)),
                      Attempt::Locked{1});
            EXPECT_FALSE(asked);
            // The end itself is no longer locked.
            now = now.addSecs(seconds);
        }
        EXPECT_EQ(lockout.attempt([] { return true; }, now), Attempt::Success{});
        for (int i = 1; i < c.policy.attemptsBeforeLockout; ++i) {
            lockout.attempt([] { return false; }, now);
        }
        EXPECT_EQ(lockout.attempt([] { return false; }, now), Attempt::Locked{c.policy.firstSeconds})
            << "a success starts the doubling afresh";
    }
}

TEST(PasswordLockout, EachLockoutCountsOnItsOwn) {
    PasswordLockout gate({5, 30, 600});
    PasswordLockout remote(LinkServer::unlockLockout);
    // Four wrong tries leave the gate one short of locking, and must not count towards the remote
    // lockout.
    for (int i = 0; i < 4; ++i) {
        gate.attempt([] { return false; }, kStart);
    }
    EXPECT_EQ(remote.attempt([] { return false; }, kStart), Attempt::Wrong{});
    EXPECT_EQ(gate.attempt([] { return false; }, kStart), Attempt::Locked{30});
    EXPECT_EQ(remote.attempt([] { return true; }, kStart), Attempt::Success{});
}
