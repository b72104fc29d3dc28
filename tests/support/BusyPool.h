#pragma once

#include <QCoreApplication>
#include <QThreadPool>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

// Keeps every thread of a pool (Qt's shared one unless told) waiting until released. Work handed to
// the pool meanwhile (for the shared one, the raster engine's split fills, scaling and conversions)
// cannot start, so a test can tell whether some drawing needs the pool at all.
class BusyPool {
public:
    explicit BusyPool(QThreadPool* pool = QThreadPool::globalInstance()) {
        m_count = pool->maxThreadCount();
        for (int i = 0; i < m_count; ++i) {
            pool->start([this] {
                std::unique_lock lock(m_mutex);
                ++m_waiting;
                m_changed.notify_all();
                m_changed.wait(lock, [this] { return m_released; });
                --m_waiting;
                m_changed.notify_all();
            });
        }
        waitUntil([this] { return m_waiting == m_count; });
    }
    // Waits until every holding job has let go of this object.
    ~BusyPool() {
        release();
        waitUntil([this] { return m_waiting == 0; });
    }
    BusyPool(const BusyPool&) = delete;
    BusyPool& operator=(const BusyPool&) = delete;

    bool isHoldingEveryThread() {
        std::lock_guard lock(m_mutex);
        return m_waiting == m_count;
    }

    void release() {
        {
            std::lock_guard lock(m_mutex);
            m_released = true;
        }
        m_changed.notify_all();
    }

    // Runs `work` on this thread while the pool is held and lets the pool go once it is done: true
    // when it finished by itself. Work that waits for the pool finishes only when a guard lets the
    // pool go after a minute, so a failure cannot hang.
    bool finishesAlone(const std::function<void()>& work) {
        std::mutex mutex;
        std::condition_variable changed;
        bool done = false;
        bool guarded = false;
        std::thread guard([&] {
            std::unique_lock lock(mutex);
            if (!changed.wait_for(lock, std::chrono::minutes(1), [&] { return done; })) {
                guarded = true;
                lock.unlock();
                release();
            }
        });
        work();
        {
            std::lock_guard lock(mutex);
            done = true;
        }
        changed.notify_all();
        guard.join();
        release();
        return !guarded;
    }

private:
    // Work already in the pool may need the event loop before it frees its thread: the loop keeps
    // turning while waiting, bounded so a broken test cannot hang.
    void waitUntil(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        std::unique_lock lock(m_mutex);
        while (!m_changed.wait_for(lock, std::chrono::milliseconds(10), done) &&
               std::chrono::steady_clock::now() < deadline) {
            lock.unlock();
            QCoreApplication::processEvents();
            lock.lock();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_count = 0;
    int m_waiting = 0;
    bool m_released = false;
};
