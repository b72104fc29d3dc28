#include "camera/TimerQueue.h"

#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace Snapwell {

namespace {

// Timers longer than this would overflow QTimer's int milliseconds; no camera timing comes close.
constexpr double kLongestSeconds = 24.0 * 3600.0;

int milliseconds(double seconds) {
    if (!(seconds > 0.0)) {
        return 0;
    }
    return static_cast<int>(std::lround(std::min(seconds, kLongestSeconds) * 1000.0));
}

class QtHandle final : public TimerQueue::Handle {
public:
    QtHandle(double seconds, bool repeating, std::function<void()> work) : m_timer(new QTimer) {
        m_timer->setSingleShot(!repeating);
        m_timer->setTimerType(Qt::PreciseTimer);
        m_timer->setInterval(milliseconds(seconds));
        QObject::connect(m_timer, &QTimer::timeout, m_timer, [work = std::move(work)] {
            // A copy: the work may destroy this handle, and with it the connection that holds `work`.
            const auto run = work;
            run();
        });
        m_timer->start();
    }
    ~QtHandle() override { cancel(); }

    void cancel() override {
        if (m_timer) {
            m_timer->stop();
            // Not deleted at once: we may be inside the timer's own timeout.
            m_timer->deleteLater();
            m_timer = nullptr;
        }
    }

private:
    QPointer<QTimer> m_timer;
};

class QtTimerQueue final : public TimerQueue {
public:
    std::unique_ptr<Handle> after(double seconds, std::function<void()> work) override {
        return std::make_unique<QtHandle>(seconds, false, std::move(work));
    }
    std::unique_ptr<Handle> every(double seconds, std::function<void()> work) override {
        return std::make_unique<QtHandle>(seconds, true, std::move(work));
    }
};

} // namespace

double TimerQueue::now() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::shared_ptr<TimerQueue> TimerQueue::main() {
    static const auto queue = std::make_shared<QtTimerQueue>();
    return queue;
}

} // namespace Snapwell
