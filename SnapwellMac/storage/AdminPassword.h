#pragma once

#include "Platform/UserDefaults.h"
#include "storage/PasswordLockout.h"

#include <QDateTime>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace Snapwell {

// Tells that a new admin password was stored, on the thread that stored it. One per process, reached
// through `AdminPassword::notice()`.
class AdminPasswordNotice : public QObject {
    Q_OBJECT
signals:
    void changed();

private:
    friend class AdminPassword;
    AdminPasswordNotice() = default;
};

// The one password in front of the operator's screens: which password is in force, checking an
// entered one with a lockout against guessing, strength rules for a new one, and storing it in the
// secret store. The overloads with a UserDefaults use that store in place of the standard one.
class AdminPassword {
public:
    AdminPassword() = delete;

    // Where earlier versions kept the password, in the clear. Moved into the secret store when read.
    static inline const QString legacyKey = QStringLiteral("adminPassword");

    // The result of an attempt.
    using Attempt = PasswordLockout::Attempt;

    // The password in force: the stored one, else the legacy text, else the installation's initial
    // password. A legacy text is moved into the secret store here, and leaves user defaults only once
    // the store reads it back.
    static QString current();
    static QString current(Platform::UserDefaults& defaults);

    // Whether the password in force is still the installation's initial one (warned about, and no
    // remote admin while it holds).
    static bool isInitial();
    static bool isInitial(Platform::UserDefaults& defaults);

    // Checks `entered` against the password in force. Five wrong attempts in a row lock for 30 s,
    // doubling with each further lockout up to 600 s; a success clears the count.
    static Attempt attempt(const QString& entered, const QDateTime& now);
    static Attempt attempt(const QString& entered, const QDateTime& now, Platform::UserDefaults& defaults);
    // The same attempt for a caller that never holds the password itself (a remote console sends a
    // proof over it): `fits` is asked about the password in force. Counted against `lockout` when
    // given, else against the booth's own gate.
    static Attempt attempt(const std::function<bool(const QString& password)>& fits, const QDateTime& now,
                           Platform::UserDefaults& defaults, PasswordLockout* lockout = nullptr);

    // The sentence for the first strength rule `candidate` breaks, or none.
    static std::optional<QString> problem(const QString& candidate);

    // Stores a new password: none on success, else the sentence to show (and nothing changed).
    // Neither asks for the old password nor touches the attempt state.
    static std::optional<QString> set(const QString& password);
    static std::optional<QString> set(const QString& password, Platform::UserDefaults& defaults);
    // Moves on with every password stored, so that what was unlocked with an older one can tell.
    static quint64 changeCount();
    // Emits after every password stored, so that unlocks made with the old one end at once.
    static AdminPasswordNotice& notice();

    // Forgets every attempt at the booth's own gate, as a restart does. For tests.
    static void resetAttemptState();
};

} // namespace Snapwell
