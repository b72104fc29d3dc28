/*
 * Counts wrong passwords in a row and refuses attempts for a growing time once there are too many.
 * An attempt first looks at the lock's end, then runs the check, then updates the counts. One
 * mutex guards all of this state.
 */
#include "storage/PasswordLockout.h"

#include "storage/StorageLog.h"

#include <algorithm>

namespace Snapwell {

qint64 PasswordLockout::lockoutSeconds(int earlierLockouts) const {
    qint64 seconds = m_policy.firstSeconds;
    // With 30 seconds first and 300 at most, lockouts last 30, 60, 120, 240 and then 300 seconds.
    // Stopping at the cap also keeps the doubling from overflowing.
    for (int i = 0; i < earlierLockouts && seconds < m_policy.longestSeconds; ++i) {
        seconds *= 2;
    }
    return std::min(seconds, m_policy.longestSeconds);
}

PasswordLockout::Attempt PasswordLockout::attempt(const std::function<bool()>& check, const QDateTime& now) {
    // Held while `check` runs, so `check` must not call attempt() or reset() on this object.
    std::lock_guard lock(m_mutex);
    if (m_lockedUntil.isValid() && now < m_lockedUntil) {
        // Whole seconds, rounded up.
        const qint64 remainingMs = now.msecsTo(m_lockedUntil);
        // 1 ms left gives 1 and 1001 ms gives 2, so a locked answer never shows 0.
        return Attempt::Locked{(remainingMs + 999) / 1000};
    }
    if (check()) {
        m_failures = 0;
        m_lockouts = 0;
        return Attempt::Success{};
    }
    m_failures += 1;
    if (m_failures < m_policy.attemptsBeforeLockout) {
        return Attempt::Wrong{};
    }
    // The next run starts from zero after the lockout, while `m_lockouts` is kept so that the next
    // one lasts longer.
    m_failures = 0;
    const qint64 seconds = lockoutSeconds(m_lockouts);
    m_lockouts += 1;
    m_lockedUntil = now.addSecs(seconds);
    qCWarning(lcStorage, "PasswordLockout: %d wrong passwords in a row; locked for %lld seconds",
              m_policy.attemptsBeforeLockout, static_cast<long long>(seconds));
    return Attempt::Locked{seconds};
}

void PasswordLockout::reset() {
    std::lock_guard lock(m_mutex);
    m_failures = 0;
    m_lockouts = 0;
    m_lockedUntil = QDateTime();
}

} // namespace Snapwell
