/*
 * Reads, writes and removes secrets through one shared backend, which is chosen on first use. The
 * direct calls do the work on the calling thread; the "later" forms queue the same calls on a pool
 * of one thread and return a future. A write or removal counts as done only after reading back
 * confirms it.
 */
#include "storage/SecretStore.h"

#include "Platform/WorkerPool.h"
#include "storage/StorageLog.h"

#include <QDebug>
#include <QThreadPool>

#include <mutex>

namespace Snapwell {

namespace {

// The mutex guards the pointer only, not the calls made through the backend.
struct Current {
    std::mutex mutex;
    std::shared_ptr<Platform::SecretBackend> backend;
};

Current& current() {
    static Current instance;
    return instance;
}

} // namespace

QThreadPool& SecretStore::pool() {
    // Becomes null by itself if the pool is destroyed, so it never dangles.
    static QPointer<QThreadPool> pool;
    // One thread: calls to a keyring are answered one at a time anyway.
    return Platform::applicationPool(pool, QStringLiteral("secret.store"), 1);
}

QFuture<std::optional<QString>> SecretStore::getLater(const QString& account) {
    // The account is captured by value, because the job may run after the caller's string is gone.
    return later([account] { return get(account); });
}

QFuture<Platform::SecretRead> SecretStore::readLater(const QString& account) {
    return later([account] { return read(account); });
}

QFuture<bool> SecretStore::setLater(const std::optional<QString>& value, const QString& account) {
    return later([value, account] { return set(value, account); });
}

QFuture<std::shared_ptr<Platform::SecretBackend>> SecretStore::backendLater() {
    return later([] { return backend(); });
}

std::shared_ptr<Platform::SecretBackend> SecretStore::backend() {
    Current& c = current();
    std::lock_guard lock(c.mutex);
    if (!c.backend) {
        // Chosen under the lock, so threads that arrive together end up with the same backend.
        c.backend = Platform::SecretBackend::select();
    }
    // The caller's own shared pointer keeps the backend alive through its call, even if
    // setBackend() replaces it meanwhile.
    return c.backend;
}

void SecretStore::setBackend(std::shared_ptr<Platform::SecretBackend> backend) {
    Current& c = current();
    std::lock_guard lock(c.mutex);
    c.backend = std::move(backend);
}

Platform::SecretRead SecretStore::read(const QString& account) {
    return backend()->read(service, account);
}

std::optional<QString> SecretStore::get(const QString& account) {
    Platform::SecretRead result = read(account);
    if (result.status != Platform::SecretStatus::found) {
        return std::nullopt;
    }
    return std::move(result.secret);
}

bool SecretStore::set(const std::optional<QString>& value, const QString& account) {
    // Fetched once, so the write and the read that confirms it go to the same backend.
    const auto store = backend();
    if (!value || value->isEmpty()) {
        // Only a read that answers "absent" confirms the removal; a read that fails for another
        // reason does not.
        if (!store->remove(service, account) ||
            store->read(service, account).status != Platform::SecretStatus::absent) {
            qCWarning(lcStorage, "SecretStore: couldn't remove the secret \"%s\"", qPrintable(account));
            return false;
        }
        return true;
    }
    // A replacing write, never delete-then-add: a refused write must not cost the old secret.
    if (!store->write(service, account, *value)) {
        // The log names the account and leaves out the value.
        qCWarning(lcStorage, "SecretStore: couldn't store the secret \"%s\"", qPrintable(account));
        return false;
    }
    const Platform::SecretRead after = store->read(service, account);
    // An accepted write still counts as failed unless the same text comes back.
    if (after.status != Platform::SecretStatus::found || after.secret != *value) {
        qCWarning(lcStorage, "SecretStore: the secret \"%s\" did not read back as stored",
                  qPrintable(account));
        return false;
    }
    return true;
}

} // namespace Snapwell
