/*
 * Reads and writes secrets through the given backend, or through SecretStore when there is none; a
 * write counts only after the store has been read again and shows the wanted state.
 */
#include "online/OnlineSecrets.h"

#include "Platform/SecretBackend.h"
#include "online/OnlineLog.h"
#include "storage/SecretStore.h"

namespace Snapwell {

OnlineSecrets::OnlineSecrets(std::shared_ptr<Platform::SecretBackend> backend)
    : m_backend(std::move(backend)) {}

std::optional<QString> OnlineSecrets::get(const QString& account) const {
    if (!m_backend) {
        return SecretStore::get(account);
    }
    Platform::SecretRead read = m_backend->read(SecretStore::service, account);
    if (read.status != Platform::SecretStatus::found) {
        return std::nullopt;
    }
    return std::move(read.secret);
}

bool OnlineSecrets::set(const std::optional<QString>& value, const QString& account) const {
    if (!m_backend) {
        return SecretStore::set(value, account);
    }
    bool stored = false;
    if (!value || value->isEmpty()) {
        // absent is asked for by name: a read that merely failed does not prove that the secret is
        // gone.
        stored = m_backend->remove(SecretStore::service, account) &&
                 m_backend->read(SecretStore::service, account).status == Platform::SecretStatus::absent;
    } else {
        // A failed write is turned into a failed read, so that the one comparison below decides
        // both cases.
        const Platform::SecretRead after = m_backend->write(SecretStore::service, account, *value)
                                               ? m_backend->read(SecretStore::service, account)
                                               : Platform::SecretRead{Platform::SecretStatus::failed, {}};
        stored = after.status == Platform::SecretStatus::found && after.secret == *value;
    }
    if (!stored) {
        // The message names the account only; the value must stay out of the log.
        qCWarning(lcOnline).noquote()
            << QStringLiteral("OnlineSecrets: couldn't store the secret \"") + account + u'"';
    }
    return stored;
}

} // namespace Snapwell
