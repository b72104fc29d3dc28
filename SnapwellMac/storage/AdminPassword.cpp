#include "storage/AdminPassword.h"

#include "Omberly/LinkAuth.h"
#include "storage/InstallationSettings.h"
#include "storage/SecretStore.h"
#include "storage/StorageLog.h"

#include <QDebug>
#include <QStringList>
#include <QTextBoundaryFinder>

#include <atomic>
#include <mutex>

namespace Snapwell {

namespace {

// Wrong attempts in a row that trigger a lockout.
constexpr int kAttemptsBeforeLockout = 5;
// The first lockout; each further one without a success in between doubles, up to the cap.
constexpr qint64 kFirstLockoutSeconds = 30;
constexpr qint64 kLongestLockoutSeconds = 600;
// The shortest password, in user-perceived characters.
constexpr qsizetype kMinimumLength = 4;

const QString kCouldNotSave = QStringLiteral("Couldn't save the password to the keyring.");

// The booth's own gate: process-wide, in memory only, so a restart forgets it.
PasswordLockout& gateLockout() {
    static PasswordLockout lockout({kAttemptsBeforeLockout, kFirstLockoutSeconds, kLongestLockoutSeconds});
    return lockout;
}

// Keeps a legacy move from racing a new password being set.
std::mutex& storageMutex() {
    static std::mutex mutex;
    return mutex;
}

std::atomic<quint64>& changes() {
    static std::atomic<quint64> count{0};
    return count;
}

QString initialPassword() {
    return QString::fromLatin1(InstallationSettings::initialAdminPassword);
}

Platform::UserDefaults& standard() {
    static const std::shared_ptr<Platform::UserDefaults> store = Platform::UserDefaults::standard();
    return *store;
}

QStringList graphemes(const QString& text) {
    QStringList result;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    while (finder.toNextBoundary() != -1) {
        result << text.mid(start, finder.position() - start);
        start = finder.position();
    }
    return result;
}

void removeLegacy(Platform::UserDefaults& defaults) {
    if (!defaults.remove(AdminPassword::legacyKey)) {
        qCWarning(lcStorage, "AdminPassword: couldn't remove the old password from user defaults");
    }
}

} // namespace

QString AdminPassword::current() {
    return current(standard());
}

QString AdminPassword::current(Platform::UserDefaults& defaults) {
    std::lock_guard lock(storageMutex());
    const Platform::SecretRead stored = SecretStore::read(SecretStore::adminPasswordAccount);
    const std::optional<QString> legacy =
        defaults.contains(legacyKey) ? defaults.string(legacyKey) : std::optional<QString>();
    if (stored.status == Platform::SecretStatus::found) {
        if (legacy) {
            // No longer in force: a copy in the clear with no purpose.
            removeLegacy(defaults);
        }
        return stored.secret;
    }
    if (legacy) {
        // Only when the store surely holds nothing: an unreadable item may be a newer password.
        // An empty text cannot be stored (it would mean "remove"), so it stays where it is.
        if (stored.status == Platform::SecretStatus::absent && !legacy->isEmpty()) {
            if (SecretStore::set(*legacy, SecretStore::adminPasswordAccount)) {
                removeLegacy(defaults);
                qCInfo(lcStorage,
                       "AdminPassword: moved the password from user defaults into the secret store");
            } else {
                qCWarning(lcStorage,
                          "AdminPassword: couldn't move the password into the secret store; it stays in user "
                          "defaults");
            }
        }
        return *legacy;
    }
    if (stored.status == Platform::SecretStatus::failed) {
        qCWarning(lcStorage,
                  "AdminPassword: the stored password could not be read; the initial password is in force");
    }
    return initialPassword();
}

bool AdminPassword::isInitial() {
    return isInitial(standard());
}

bool AdminPassword::isInitial(Platform::UserDefaults& defaults) {
    return Omberly::LinkAuth::matches(current(defaults), initialPassword());
}

AdminPassword::Attempt AdminPassword::attempt(const QString& entered, const QDateTime& now) {
    return attempt(entered, now, standard());
}

AdminPassword::Attempt AdminPassword::attempt(const QString& entered, const QDateTime& now,
                                              Platform::UserDefaults& defaults) {
    return attempt(
        [&entered](const QString& password) { return Omberly::LinkAuth::matches(entered, password); }, now,
        defaults);
}

AdminPassword::Attempt AdminPassword::attempt(const std::function<bool(const QString& password)>& fits,
                                              const QDateTime& now, Platform::UserDefaults& defaults,
                                              PasswordLockout* lockout) {
    // Refused unseen while locked, even when right.
    return (lockout != nullptr ? *lockout : gateLockout())
        .attempt([&] { return fits(current(defaults)); }, now);
}

std::optional<QString> AdminPassword::problem(const QString& candidate) {
    const QStringList characters = graphemes(candidate);
    if (characters.size() < kMinimumLength) {
        return QStringLiteral("Use at least ") + QString::number(kMinimumLength) +
               QStringLiteral(" characters.");
    }
    if (Omberly::LinkAuth::matches(candidate, initialPassword())) {
        return QStringLiteral("Pick something other than the default.");
    }
    if (characters.count(characters.first()) == characters.size()) {
        return QStringLiteral("Don't repeat a single character.");
    }
    return std::nullopt;
}

std::optional<QString> AdminPassword::set(const QString& password) {
    return set(password, standard());
}

std::optional<QString> AdminPassword::set(const QString& password, Platform::UserDefaults& defaults) {
    if (std::optional<QString> sentence = problem(password)) {
        return sentence;
    }
    {
        std::lock_guard lock(storageMutex());
        // The store replaces in place and reads back: on failure the previous password stays in force.
        if (!SecretStore::set(password, SecretStore::adminPasswordAccount) ||
            SecretStore::get(SecretStore::adminPasswordAccount) != password) {
            qCWarning(lcStorage,
                      "AdminPassword: couldn't save the new password; the previous one stays in force");
            return kCouldNotSave;
        }
        removeLegacy(defaults);
        changes().fetch_add(1);
    }
    qCInfo(lcStorage, "AdminPassword: the admin password was changed");
    emit notice().changed();
    return std::nullopt;
}

quint64 AdminPassword::changeCount() {
    return changes().load();
}

AdminPasswordNotice& AdminPassword::notice() {
    // Never destroyed: receivers may disconnect from it during shutdown in any order.
    static auto* const instance = new AdminPasswordNotice;
    return *instance;
}

void AdminPassword::resetAttemptState() {
    gateLockout().reset();
}

} // namespace Snapwell
