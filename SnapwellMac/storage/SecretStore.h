#pragma once

#include "Platform/SecretBackend.h"

#include <QFuture>
#include <QString>
#include <QtConcurrent/QtConcurrentRun>

#include <memory>
#include <optional>
#include <type_traits>

class QThreadPool;

namespace Snapwell {

// The booth's few secrets, one item per account under the one service "Snapwell.secrets". Reports no
// errors: a missing or unreadable secret reads as none, and callers that must know whether a write
// took effect look at set()'s result. Safe to call from any thread, but a call may wait seconds for a
// locked or slow keyring: the GUI thread uses the "later" forms, which run on the store's own thread and
// hand the result back through a future.
class SecretStore {
public:
    SecretStore() = delete;

    static inline const QString service = QStringLiteral("Snapwell.secrets");

    // The accounts in use.
    static inline const QString adminPasswordAccount = QStringLiteral("admin-password");
    static inline const QString emailAPIKeyAccount = QStringLiteral("email-api-key");
    static inline const QString cloudTokenAccount = QStringLiteral("lumabo.cloud.token");
    static inline const QString driveRefreshTokenAccount = QStringLiteral("google.drive.refreshToken");

    // The stored secret, or none when there is none or it cannot be read.
    static std::optional<QString> get(const QString& account);
    // The same read, telling "no secret" from "could not read" for callers that would otherwise
    // overwrite a secret they failed to see.
    static Platform::SecretRead read(const QString& account);

    // Replaces the account's secret in one step; none or the empty text removes it. True when the
    // store now holds exactly `value` (or, for a removal, no item). A write the backend refuses leaves
    // the previous secret in place.
    static bool set(const std::optional<QString>& value, const QString& account);

    // Runs `job` on the store's own thread, one secret call at a time, off the GUI thread.
    template <typename Job>
    static QFuture<std::invoke_result_t<Job>> later(Job job) {
        return QtConcurrent::run(&pool(), std::move(job));
    }
    static QFuture<std::optional<QString>> getLater(const QString& account);
    static QFuture<Platform::SecretRead> readLater(const QString& account);
    static QFuture<bool> setLater(const std::optional<QString>& value, const QString& account);
    // The backend, chosen (with its probe) on the store's thread.
    static QFuture<std::shared_ptr<Platform::SecretBackend>> backendLater();
    // The store's thread; owned by the application.
    static QThreadPool& pool();

    // The backend in use, chosen with Platform::SecretBackend::select() on first use.
    static std::shared_ptr<Platform::SecretBackend> backend();
    // For the composition root and tests; none makes the next use choose again.
    static void setBackend(std::shared_ptr<Platform::SecretBackend> backend);
};

} // namespace Snapwell
