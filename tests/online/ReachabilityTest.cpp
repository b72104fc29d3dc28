/*
 * Feeds network states by hand into PathReachability and checks what comes out, so the tests don't
 * depend on the machine's own connection. A state goes in through report(), is reduced to online
 * or offline as counts() does it, and the changed signal goes out when that reduced answer flips.
 * Two different states with the same answer therefore make no noise.
 */
#include "online/Reachability.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <memory>

using namespace Qt::StringLiterals;

using namespace Snapwell;
using Path = QNetworkInformation::Reachability;

TEST(PathReachability, StartsOnlineAndTellsOnlyOfRealChanges) {
    PathReachability path;
    // Whatever the system says first, a fresh object reports only what changes after it.
    path.report(Path::Online);
    ASSERT_TRUE(path.isOnline());
    QSignalSpy changes(&path, &Reachability::changed);
    // Six reports, three signals: Online repeats the start, Disconnected gives false, Local is
    // still offline, Unknown counts as online and gives true, Online repeats it, Site gives false.
    path.report(Path::Online);
    path.report(Path::Disconnected);
    path.report(Path::Local);
    path.report(Path::Unknown);
    path.report(Path::Online);
    path.report(Path::Site);
    QList<bool> told;
    for (const QList<QVariant>& change : changes) {
        told << change.at(0).toBool();
    }
    EXPECT_EQ(told, (QList<bool>{false, true, false}));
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

TEST(PathReachability, EveryReceiverHearsEachChangeUntilItGoesAway) {
    PathReachability path;
    path.report(Path::Online);
    QStringList heard;
    QObject first;
    auto second = std::make_unique<QObject>();
    QObject::connect(&path, &Reachability::changed, &first,
                     [&heard](bool online) { heard << u"first %1"_s.arg(online); });
    QObject::connect(&path, &Reachability::changed, second.get(),
                     [&heard](bool online) { heard << u"second %1"_s.arg(online); });
    path.report(Path::Disconnected);
    // Still offline: nobody is told.
    path.report(Path::Local);
    EXPECT_EQ(heard, (QStringList{u"first 0"_s, u"second 0"_s}));

    // The receiver is the context object of its connection, so destroying it disconnects its
    // lambda; the next change reaches the first receiver alone.
    second.reset();
    path.report(Path::Online);
    EXPECT_EQ(heard, (QStringList{u"first 0"_s, u"second 0"_s, u"first 1"_s}));
}
