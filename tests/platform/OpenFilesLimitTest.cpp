// The process's limit of open files, and the share of it a network face may hold.

#include "Platform/OpenFilesLimit.h"

#include <gtest/gtest.h>

#include <QScopeGuard>

#include <sys/resource.h>

namespace {

rlimit currentLimit() {
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    return limit;
}

// Sets the soft limit for the rest of the scope; the hard one stays, so it can be raised back.
auto softLimitFor(rlim_t soft) {
    const rlimit before = currentLimit();
    rlimit lowered = before;
    lowered.rlim_cur = soft;
    EXPECT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
    return qScopeGuard([before] { setrlimit(RLIMIT_NOFILE, &before); });
}

} // namespace

TEST(OpenFilesLimit, TheSoftLimitIsRaisedToTheHardOne) {
    const rlimit before = currentLimit();
    if (before.rlim_max != RLIM_INFINITY && before.rlim_max <= 1024) {
        GTEST_SKIP() << "the hard limit leaves nothing to raise";
    }
    const auto restore = softLimitFor(1024);
    ASSERT_EQ(Platform::openFilesLimit(), 1024);

    const long raised = Platform::raiseOpenFilesLimit();
    EXPECT_GT(raised, 1024);
    EXPECT_EQ(raised, Platform::openFilesLimit());
    if (before.rlim_max != RLIM_INFINITY) {
        EXPECT_EQ(currentLimit().rlim_cur, before.rlim_max);
    }
}

TEST(OpenFilesLimit, AFaceMayHoldAQuarterOfTheLimitAndNoMoreThanItsOwnMost) {
    if (currentLimit().rlim_max != RLIM_INFINITY && currentLimit().rlim_max < 4096) {
        GTEST_SKIP() << "the hard limit is under the cases' soft limits";
    }
    struct Case {
        rlim_t soft;
        int fixedMax;
        int budget;
    };
    for (const Case c : {Case{1024, 2000, 256}, Case{1024, 100, 100}, Case{4096, 2000, 1024},
                         Case{4096, 1024, 1024}, Case{64, 2000, 16}}) {
        SCOPED_TRACE(testing::Message() << "soft " << c.soft << ", fixed maximum " << c.fixedMax);
        const auto restore = softLimitFor(c.soft);
        EXPECT_EQ(Platform::networkFaceBudget(c.fixedMax), c.budget);
    }
}
