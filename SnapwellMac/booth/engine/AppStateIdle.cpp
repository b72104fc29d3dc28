#include "booth/engine/AppState.h"

#include "Platform/MemoryArenas.h"
#include "booth/engine/EngineLog.h"
#include "imaging/ImageWorkers.h"

namespace Snapwell {

namespace {

// Four looks a second: a reset comes at most a quarter of a second late.
constexpr std::chrono::milliseconds kIdlePollInterval{250};

// How long the welcome screen stands untouched before what the last guests' pictures took goes back to
// the system. Longer than the gap between guests of a busy booth, whose next pictures reuse it.
constexpr std::chrono::seconds kHandBackAfterIdle{60};

// "90.0 seconds", "0.25 seconds": whole seconds keep one decimal.
QString durationText(std::chrono::milliseconds duration) {
    const double seconds = std::chrono::duration<double>(duration).count();
    QString number = QString::number(seconds, 'g', 15);
    if (!number.contains(u'.') && !number.contains(u'e')) {
        number += QStringLiteral(".0");
    }
    return number + QStringLiteral(" seconds");
}

} // namespace

void AppState::watchForIdle() {
    if (m_idleWatch) {
        m_idleWatch->cancel();
    }
    m_idleWatch = std::make_shared<Flow>();
    m_idleLoop = idleLoop();
}

QCoro::Task<> AppState::stopIdleWatch() {
    if (m_idleWatch) {
        m_idleWatch->cancel();
    }
    if (!m_idleLoop.isReady()) {
        co_await m_idleLoop;
    }
}

QCoro::Task<> AppState::idleLoop() {
    // Holds the engine weakly; everything it needs after a sleep is re-read through `self`.
    const QPointer<AppState> self(this);
    const std::shared_ptr<Flow> watch = m_idleWatch;
    const std::shared_ptr<BoothClock> clock = m_clock;
    while (!watch->isCancelled()) {
        auto nap = clock->sleep(kIdlePollInterval);
        co_await nap;
        AppState* engine = self.data();
        if (engine == nullptr || watch->isCancelled()) {
            co_return;
        }
        const auto timeout = engine->m_state.booth.idleTimeout;
        const BoothScreen screen = engine->m_state.booth.screen;
        if (engine->m_freedMemoryToHandBack && screen == BoothScreen::attract &&
            clock->now() - engine->m_state.booth.lastActivity >= kHandBackAfterIdle) {
            engine->m_freedMemoryToHandBack = false;
            qCInfo(lcEngine).noquote() << QStringLiteral("AppState: handing freed memory back after ") +
                                              durationText(kHandBackAfterIdle) +
                                              QStringLiteral(" on the welcome screen");
            // It walks the allocator's heaps holding each: a worker's job, not the GUI thread's.
            imageWorkers().start([] { Platform::handBackFreedMemory(); });
        }
        if (timeout && idleScreens().contains(screen) &&
            clock->now() - engine->m_state.booth.lastActivity >= *timeout) {
            qCInfo(lcEngine).noquote() << QStringLiteral("AppState: idle on ") + Omberly::toRaw(screen) +
                                              QStringLiteral(" for ") + durationText(*timeout) +
                                              QStringLiteral("; back to the welcome screen");
            engine->startOver();
        }
    }
}

} // namespace Snapwell
