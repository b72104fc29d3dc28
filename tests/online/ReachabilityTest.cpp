#include "online/Reachability.h"
#include "support/SyncFakes.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

using namespace Snapwell;
using Path = QNetworkInformation::Reachability;

TEST(PathReachability, StartsOnlineAndCallsOnlyOnRealChanges) {
    PathReachability path;
    // Whatever the system says first, a fresh object reports only what changes after it.
    path.report(Path::Online);
    ASSERT_TRUE(path.isOnline());
    QList<bool> calls;
    path.setOnChange([&calls](bool online) { calls << online; });
    path.report(Path::Online);
    path.report(Path::Disconnected);
    path.report(Path::Local);
    path.report(Path::Unknown);
    path.report(Path::Online);
    path.report(Path::Site);
    EXPECT_EQ(calls, (QList<bool>{false, true, false}));
    EXPECT_FALSE(path.isOnline());
}

TEST(PathReachability, OnlyAWayOutCountsAsOnline) {
    EXPECT_TRUE(PathReachability::counts(Path::Online));
    // Nothing to go by: the uploads find out for themselves.
    EXPECT_TRUE(PathReachability::counts(Path::Unknown));
    EXPECT_FALSE(PathReachability::counts(Path::Disconnected));
    EXPECT_FALSE(PathReachability::counts(Path::Local));
    EXPECT_FALSE(PathReachability::counts(Path::Site));
}

TEST(FanOutReachability, TheFirstListenerRunsFirst) {
    auto base = std::make_shared<FakeReachability>();
    QStringList calls;
    base->setOnChange([&calls](bool online) { calls << QStringLiteral("first %1").arg(online); });
    auto fanOut = FanOutReachability::over(base);
    EXPECT_TRUE(fanOut->isOnline());
    base->set(false);
    EXPECT_FALSE(fanOut->isOnline());
    fanOut->setOnChange([&calls](bool online) { calls << QStringLiteral("second %1").arg(online); });
    base->set(true);
    fanOut->setOnChange([&calls](bool online) { calls << QStringLiteral("third %1").arg(online); });
    base->set(false);
    EXPECT_EQ(calls, (QStringList{u"first 0"_s, u"first 1"_s, u"second 1"_s, u"first 0"_s, u"third 0"_s}));

    // Gone: neither listener hears of changes through the base any more.
    calls.clear();
    fanOut.reset();
    base->set(true);
    EXPECT_TRUE(calls.isEmpty());
}

TEST(FanOutReachability, OverABaseWithoutListenerCallsOnlyItsOwn) {
    auto base = std::make_shared<FakeReachability>();
    auto fanOut = FanOutReachability::over(base);
    int own = 0;
    fanOut->setOnChange([&own](bool) { ++own; });
    base->set(false);
    EXPECT_EQ(own, 1);
}
