#pragma once

// Tests of what the machine provides (a system service, a codec, root and network namespaces) skip where
// it is missing, except on CI, where it must be there: a CI machine without it would pass them silently.

#include <gtest/gtest.h>

#include <QString>

namespace TestSupport {

inline bool onCI() {
    return qEnvironmentVariable("CI") == u"true";
}

} // namespace TestSupport

// Skips the test with `why` when `condition` does not hold, or fails it on CI.
#define TEST_NEEDS(condition, why)                                                                           \
    do {                                                                                                     \
        if (!(condition)) {                                                                                  \
            if (TestSupport::onCI()) {                                                                       \
                FAIL() << (why);                                                                             \
            }                                                                                                \
            GTEST_SKIP() << (why);                                                                           \
        }                                                                                                    \
    } while (false)
