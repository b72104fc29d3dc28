#pragma once

#include "Omberly/EnumCases.h"

#include <QDateTime>

#include <functional>
#include <mutex>
#include <variant>

namespace Snapwell {

// Guessing protection in front of a password check: a run of wrong attempts locks the check for a
// while, and every further lockout without a success in between lasts twice as long, up to a cap.
// Each lockout keeps its own count; it lives in memory only. Thread-safe.
class PasswordLockout {
public:
    struct Policy {
        int attemptsBeforeLockout;
        qint64 firstSeconds;
        qint64 longestSeconds;
    };

    // The result of an attempt.
    struct Attempt {
        struct Success {
            friend bool operator==(const Success&, const Success&) = default;
        };
        struct Wrong {
            friend bool operator==(const Wrong&, const Wrong&) = default;
        };
        // Refused unseen; the caller shows how many whole seconds to wait.
        struct Locked {
            qint64 seconds = 0;
            friend bool operator==(const Locked&, const Locked&) = default;
        };
        using Case = std::variant<Success, Wrong, Locked>;

        Case value{};

        Attempt() = default;
        template <Omberly::CaseOf<Case> C>
        Attempt(C result) : value(std::move(result)) {}

        friend bool operator==(const Attempt&, const Attempt&) = default;
    };

    explicit PasswordLockout(Policy policy) : m_policy(policy) {}
    PasswordLockout(const PasswordLockout&) = delete;
    PasswordLockout& operator=(const PasswordLockout&) = delete;

    const Policy& policy() const { return m_policy; }

    // While locked, refused without asking `check`; otherwise `check` decides and the outcome counts.
    // The wrong attempt that completes a run is answered with the new lockout. The lockout ends exactly
    // at its end.
    Attempt attempt(const std::function<bool()>& check, const QDateTime& now);
    // Forgets every attempt, as a restart does.
    void reset();

private:
    qint64 lockoutSeconds(int earlierLockouts) const;

    const Policy m_policy;
    std::mutex m_mutex;
    int m_failures = 0;
    int m_lockouts = 0;
    QDateTime m_lockedUntil; // invalid: no lockout yet
};

} // namespace Snapwell
