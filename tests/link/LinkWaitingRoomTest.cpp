// The booth's waiting room for accepted connections whose peers have not spoken yet, on real sockets.
// Loopback addresses other than 127.0.0.1 stand for other machines.

#include "LinkServerTestSupport.h"
#include "LinkTabletProbe.h"
#include "support/AwaitTask.h"

#include <gtest/gtest.h>

#include <QScopeGuard>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

using namespace Snapwell;
using namespace LinkTest;

namespace {

// A server on 127.0.0.1 with the test identity and no advertising, listening. A silent connection may
// wait as long as its hello may take; that is longer than any test runs, so a connection the booth ended
// was ended by the rules under test, however slowly the test ran.
struct RoomBooth : ServerFixture {
    RoomBooth() {
        options().listenAddress = QHostAddress(QHostAddress::LocalHost);
        options().helloDeadline = std::chrono::minutes(10);
        port = finish(server->start(std::nullopt, false)).value_or(std::nullopt);
    }
    std::optional<quint16> port;
};

// Connections from one address that never say anything, in the order they were set up.
struct SilentCrowd {
    SilentCrowd(const std::string& source, quint16 port, int count) {
        for (int i = 0; i < count; ++i) {
            fds.push_back(connectFrom(source.c_str(), port, kBound));
        }
    }
    ~SilentCrowd() {
        for (const int fd : fds) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
    }
    SilentCrowd(const SilentCrowd&) = delete;
    SilentCrowd& operator=(const SilentCrowd&) = delete;

    bool allSetUp() const {
        return std::none_of(fds.begin(), fds.end(), [](int fd) { return fd < 0; });
    }
    // None that the booth ended is younger than one it left open. Looked at from the youngest, as
    // endings may still be coming; and looked at again until the hang bound, as the system may deliver
    // two ends closed one after the other in either order on a busy machine (each goes through the
    // queue of the processor its close ran on). An older connection left open for good still fails.
    bool endedOldestFirst() const {
        return eventually(
            [this] {
                bool sawEnded = false;
                for (auto fd = fds.rbegin(); fd != fds.rend(); ++fd) {
                    const bool ended = endedByBooth(*fd);
                    if (sawEnded && !ended) {
                        return false;
                    }
                    sawEnded = sawEnded || ended;
                }
                return true;
            },
            kBound);
    }

    std::vector<int> fds;
};

// A tablet from `source` gets the booth's challenge; run beside this thread, which serves the booth's
// GUI side meanwhile.
bool tabletReachesChallenge(quint16 port, const std::string& source) {
    auto reached = std::async(std::launch::async, [port, source] {
        return reachChallenge(port, source.c_str(), std::chrono::milliseconds(kBound)).has_value();
    });
    eventually([&] { return reached.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
               kBound);
    return reached.get();
}

std::string loopback(int last) {
    return "127.0.0." + std::to_string(last);
}

// Holds the thread a job runs on until the returned flag goes false (or the hang bound passes); returns
// once the job has begun.
using RunOn = void (*)(LinkServer&, std::function<void()>);
std::shared_ptr<std::atomic<bool>> holdThread(LinkServer& server, RunOn runOn) {
    auto held = std::make_shared<std::atomic<bool>>(true);
    auto begun = std::make_shared<std::atomic<bool>>(false);
    runOn(server, [held, begun] {
        *begun = true;
        for (int waited = 0; *held && waited < kBound; ++waited) {
            QThread::msleep(1);
        }
    });
    eventually([&] { return begun->load(); }, kBound);
    return held;
}

} // namespace

// One address holding more silent connections than the whole room replaces its own, oldest first:
// another address's older connections stay, and a tablet on the crowd's own address still gets in,
// since a tablet speaks at once.
TEST(LinkWaitingRoom, ANewcomerTakesThePlaceOfTheLongestSilentConnectionOfItsOwnAddress) {
    RoomBooth f;
    ASSERT_TRUE(f.port.has_value());
    SilentCrowd other(loopback(2), *f.port, 3);
    SilentCrowd crowd(loopback(3), *f.port, 300);
    ASSERT_TRUE(other.allSetUp());
    ASSERT_TRUE(crowd.allSetUp());

    EXPECT_TRUE(tabletReachesChallenge(*f.port, loopback(3)));
    ASSERT_TRUE(eventually([&] { return endedByBooth(crowd.fds.front()); }, kBound));
    EXPECT_TRUE(crowd.endedOldestFirst());
    EXPECT_FALSE(endedByBooth(crowd.fds.back()));
    for (const int fd : other.fds) {
        EXPECT_FALSE(endedByBooth(fd));
    }
}

// Crowds that together hold more than the room leave a place for a tablet from elsewhere; the place is
// taken from the address holding the most, never from a lone connection that came before them all.
TEST(LinkWaitingRoom, OneAddressCannotTakeTheRoomFromAnother) {
    struct Case {
        const char* name;
        int addresses;
        int each;
    };
    for (const Case& c : {Case{"one address", 1, 300}, Case{"eight addresses", 8, 40}}) {
        SCOPED_TRACE(c.name);
        RoomBooth f;
        ASSERT_TRUE(f.port.has_value());
        SilentCrowd lone(loopback(20), *f.port, 1);
        std::vector<std::unique_ptr<SilentCrowd>> crowds;
        for (int a = 0; a < c.addresses; ++a) {
            crowds.push_back(std::make_unique<SilentCrowd>(loopback(2 + a), *f.port, c.each));
            ASSERT_TRUE(crowds.back()->allSetUp());
        }
        ASSERT_TRUE(lone.allSetUp());

        EXPECT_TRUE(tabletReachesChallenge(*f.port, loopback(1)));
        EXPECT_FALSE(endedByBooth(lone.fds.front()));
        for (const auto& crowd : crowds) {
            EXPECT_TRUE(crowd->endedOldestFirst());
            EXPECT_FALSE(endedByBooth(crowd->fds.back()));
        }
    }
}

// Peers that connect and close leave the room as they close, even while the network queue is too busy
// to look at anything and the accepting thread takes them all in one go with those that come after:
// a silent connection of the same address is not pushed out for them, nor is one that comes after them.
TEST(LinkWaitingRoom, APeerThatClosedLeavesTheRoomAtOnce) {
    RoomBooth f;
    ASSERT_TRUE(f.port.has_value());
    const auto network = holdThread(*f.server, &LinkServer::TestAccess::onNetworkQueue);
    auto accepting = holdThread(*f.server, &LinkServer::TestAccess::onAcceptingThread);
    auto release = qScopeGuard([&] {
        *network = false;
        *accepting = false;
    });

    SilentCrowd first(loopback(2), *f.port, 1);
    for (int i = 0; i < 300; ++i) {
        const int gone = connectFrom(loopback(2).c_str(), *f.port, kBound);
        ASSERT_GE(gone, 0) << i;
        ::close(gone);
    }
    SilentCrowd newcomer(loopback(2), *f.port, 1);
    ASSERT_TRUE(first.allSetUp());
    ASSERT_TRUE(newcomer.allSetUp());
    *accepting = false;
    // Connections are taken in the order they came: once a later crowd has begun to replace its own,
    // the booth has dealt with everything above.
    SilentCrowd later(loopback(3), *f.port, 300);
    ASSERT_TRUE(later.allSetUp());
    ASSERT_TRUE(eventually([&] { return endedByBooth(later.fds.front()); }, kBound));

    EXPECT_FALSE(endedByBooth(first.fds.front()));
    EXPECT_FALSE(endedByBooth(newcomer.fds.front()));
}

// While a crowd from one machine fills the room, another machine's connections that have not spoken yet
// (two tablets setting up at once) keep their places: the crowd holds more than its share and gives up
// its places first, so the second does not have to take the first one's.
TEST(LinkWaitingRoom, ACrowdLeavesAnotherMachineRoomForMoreThanOneConnection) {
    RoomBooth f;
    ASSERT_TRUE(f.port.has_value());
    SilentCrowd crowd(loopback(2), *f.port, 300);
    ASSERT_TRUE(crowd.allSetUp());
    ASSERT_TRUE(eventually([&] { return endedByBooth(crowd.fds.front()); }, kBound));
    SilentCrowd tablets(loopback(9), *f.port, 2);
    ASSERT_TRUE(tablets.allSetUp());
    // Connections are taken in the order they came: once a later crowd has begun to replace its own,
    // the booth has dealt with the two above.
    SilentCrowd later(loopback(3), *f.port, 300);
    ASSERT_TRUE(later.allSetUp());
    ASSERT_TRUE(eventually([&] { return endedByBooth(later.fds.front()); }, kBound));

    for (const int fd : tablets.fds) {
        EXPECT_FALSE(endedByBooth(fd));
    }
}

// A crowd that came first and fills the room, then a second crowd from another machine: the second takes
// the first one's places only until it holds its share, then replaces its own. Left to hold as much as
// the first, the second would halve it.
TEST(LinkWaitingRoom, ASecondCrowdTakesOnlyItsShareOfTheRoom) {
    RoomBooth f;
    ASSERT_TRUE(f.port.has_value());
    SilentCrowd first(loopback(2), *f.port, 300);
    ASSERT_TRUE(first.allSetUp());
    ASSERT_TRUE(eventually([&] { return endedByBooth(first.fds.front()); }, kBound));
    SilentCrowd second(loopback(3), *f.port, 300);
    ASSERT_TRUE(second.allSetUp());
    // Connections are taken in the order they came: once a tablet that came after them got in, the booth
    // has dealt with the second crowd.
    EXPECT_TRUE(tabletReachesChallenge(*f.port, loopback(1)));

    const auto stillOpen = [](const SilentCrowd& crowd) {
        return std::count_if(crowd.fds.begin(), crowd.fds.end(), [](int fd) { return !endedByBooth(fd); });
    };
    const auto firstOpen = stillOpen(first);
    const auto secondOpen = stillOpen(second);
    EXPECT_GT(secondOpen, 0);
    EXPECT_GE(firstOpen, 2 * secondOpen)
        << firstOpen << " open of the first crowd, " << secondOpen << " of the second";
    EXPECT_TRUE(first.endedOldestFirst());
    EXPECT_TRUE(second.endedOldestFirst());
}

// Connections are taken in on more than one accepting thread, and any of them sees to peers that spoke:
// while the one the room lives on is held up (off the processor on a busy machine), the system's queue
// of new connections is still emptied, a crowd's connections are still put out as the room fills, and
// tablets still reach the challenge.
TEST(LinkWaitingRoom, ConnectionsAreTakenInWhileAnAcceptingThreadIsHeldUp) {
    RoomBooth f;
    ASSERT_TRUE(f.port.has_value());
    ASSERT_GE(LinkServer::TestAccess::acceptingThreads(*f.server), 2U);
    auto held = holdThread(*f.server, &LinkServer::TestAccess::onFirstAcceptingThread);
    auto release = qScopeGuard([&] { *held = false; });

    SilentCrowd crowd(loopback(2), *f.port, 300);
    ASSERT_TRUE(crowd.allSetUp());
    EXPECT_TRUE(eventually([&] { return endedByBooth(crowd.fds.front()); }, kBound));
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(tabletReachesChallenge(*f.port, loopback(1))) << i;
    }
}
