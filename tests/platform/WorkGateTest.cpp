#include "Platform/WorkGate.h"

#include <gtest/gtest.h>

#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

using namespace std::chrono_literals;
using Platform::Guarded;
using Platform::WorkGate;

namespace {

// Only a guard against a hang; nothing here measures time.
constexpr auto kGateHangBound = 60s;

// A flag one thread raises and another waits for.
class Signal {
public:
    void raise() {
        {
            const std::lock_guard lock(m_mutex);
            m_raised = true;
        }
        m_changed.notify_all();
    }
    bool wait() {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, kGateHangBound, [this] { return m_raised; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_raised = false;
};

// An object whose parts go with it, as a store's do.
struct Service {
    explicit Service(QString named) : name(std::move(named)) {}
    ~Service() { gate.close(); }

    Guarded<Service> forWorkers() { return Guarded<Service>(*this, gate.ticket()); }

    QString name;
    WorkGate gate;
};

} // namespace

TEST(WorkGate, TheObjectsEndWaitsForTheCallUnderWayAndTurnsLaterCallsAway) {
    auto service = std::make_unique<Service>(QStringLiteral("events"));
    const Guarded<Service> held = service->forWorkers();
    Signal inside;
    Signal closing;
    std::atomic<bool> left = false;
    std::optional<qsizetype> read;

    std::thread job([&] {
        read = held.use([&](Service& used) {
            inside.raise();
            // Still inside when the object has begun to go: its parts must still be there.
            EXPECT_TRUE(closing.wait());
            const qsizetype size = used.name.size();
            left = true;
            return size;
        });
    });
    // Raises `closing` once the gate turns calls away, which it does only after the end has begun.
    std::thread watcher([&] {
        ASSERT_TRUE(inside.wait());
        const auto deadline = std::chrono::steady_clock::now() + kGateHangBound;
        while (held.use([](Service&) {}) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::yield();
        }
        closing.raise();
    });

    ASSERT_TRUE(inside.wait());
    service.reset();
    EXPECT_TRUE(left) << "the object went while a call was still using it";
    job.join();
    watcher.join();
    EXPECT_EQ(read, 6);

    bool ran = false;
    EXPECT_FALSE(held.use([&](Service&) { ran = true; }));
    EXPECT_FALSE(ran);
    EXPECT_EQ(held.use([](Service& used) { return used.name; }), std::nullopt);
}

TEST(WorkGate, AnOpenGateLetsCallsThroughAndClosingTwiceDoesNothing) {
    Service service(QStringLiteral("layouts"));
    const Guarded<Service> held = service.forWorkers();
    EXPECT_EQ(held.use([](Service& used) { return used.name; }), QStringLiteral("layouts"));
    EXPECT_TRUE(held.use([](Service& used) { used.name += u'!'; }));
    EXPECT_EQ(service.name, QStringLiteral("layouts!"));
    {
        const WorkGate::Pass first = service.gate.ticket().enter();
        const WorkGate::Pass second = service.gate.ticket().enter();
        EXPECT_TRUE(first && second) << "passes do not exclude each other";
    }
    service.gate.close();
    service.gate.close();
    EXPECT_FALSE(service.gate.ticket().enter());
}
