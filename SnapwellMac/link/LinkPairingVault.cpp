/*
 * Converts pairings to and from compact JSON and keeps them by booth name, either in the secret
 * store or in a hash in memory. With the secret store, a write encodes the pairing and a read
 * decodes it, both inside a task handed to SecretStore::later, so the result arrives through a
 * future. The in-memory variant does its work under a mutex before returning and hands back a
 * future that is already finished. Both report a read as found, absent or failed.
 */
#include "link/LinkPairingVault.h"

#include "storage/SecretStore.h"

#include <QFuture>
#include <QJsonDocument>
#include <QJsonObject>

namespace Snapwell {

QByteArray BoothPairing::encoded() const {
    QJsonObject object;
    object.insert(QStringLiteral("token"), token);
    object.insert(QStringLiteral("fingerprint"), fingerprint);
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

std::optional<BoothPairing> BoothPairing::decode(QByteArrayView json) {
    // Checked before the bytes are copied and parsed; input of exactly maxSecretBytes still
    // passes.
    if (json.size() > Platform::SecretBackend::maxSecretBytes) {
        return std::nullopt;
    }
    const QJsonDocument document = QJsonDocument::fromJson(json.toByteArray());
    if (!document.isObject()) {
        return std::nullopt;
    }
    const QJsonObject object = document.object();
    const QJsonValue token = object.value(QStringLiteral("token"));
    const QJsonValue fingerprint = object.value(QStringLiteral("fingerprint"));
    // A missing member comes back as an undefined value, which is not a string, so {"token":"a"}
    // is refused here just like {"token":"a","fingerprint":7}. Empty strings pass.
    if (!token.isString() || !fingerprint.isString()) {
        return std::nullopt;
    }
    return BoothPairing{token.toString(), fingerprint.toString()};
}

namespace {

// The result is part of the key that records are stored under, so a changed name would leave
// existing pairings unfound.
QString serviceOf(Omberly::LinkRole role) {
    switch (role) {
    case Omberly::LinkRole::console:
        return SecretPairingVault::consoleService;
    case Omberly::LinkRole::display:
        break;
    }
    // No client of this program pairs as a guest screen; its pairings would live apart all the same.
    return QStringLiteral("Snapwell.display");
}

} // namespace

SecretPairingVault::SecretPairingVault(Omberly::LinkRole role,
                                       std::shared_ptr<Platform::SecretBackend> backend)
    : m_service(serviceOf(role)), m_backend(std::move(backend)) {}

QFuture<PairingRead> SecretPairingVault::pairing(const QString& booth) {
    // Captures copies rather than this, so the task does not depend on the vault still existing
    // when it runs.
    return SecretStore::later([service = m_service, backend = m_backend, booth] {
        // The fallback backend is looked up when the task runs, not when the vault is constructed.
        const auto store = backend ? backend : SecretStore::backend();
        const Platform::SecretRead read = store->read(service, booth);
        switch (read.status) {
        case Platform::SecretStatus::found:
            if (auto pairing = BoothPairing::decode(read.secret.toUtf8())) {
                return PairingRead::found(std::move(*pairing));
            }
            return PairingRead::absent();
        case Platform::SecretStatus::absent:
            return PairingRead::absent();
        case Platform::SecretStatus::failed:
            break;
        }
        return PairingRead::failed();
    });
}

QFuture<bool> SecretPairingVault::setPairing(const std::optional<BoothPairing>& pairing,
                                             const QString& booth) {
    return SecretStore::later([service = m_service, backend = m_backend, booth, pairing] {
        const auto store = backend ? backend : SecretStore::backend();
        if (!pairing) {
            return store->remove(service, booth);
        }
        return store->write(service, booth, QString::fromUtf8(pairing->encoded()));
    });
}

QFuture<PairingRead> MemoryPairingVault::pairing(const QString& booth) {
    const std::lock_guard lock(m_mutex);
    if (failReads) {
        return QtFuture::makeReadyFuture(PairingRead::failed());
    }
    const auto found = m_pairings.constFind(booth);
    return QtFuture::makeReadyFuture(found == m_pairings.cend() ? PairingRead::absent()
                                                                : PairingRead::found(*found));
}

QFuture<bool> MemoryPairingVault::setPairing(const std::optional<BoothPairing>& pairing,
                                             const QString& booth) {
    const std::lock_guard lock(m_mutex);
    if (pairing) {
        m_pairings.insert(booth, *pairing);
    } else {
        m_pairings.remove(booth);
    }
    return QtFuture::makeReadyFuture(true);
}

std::optional<BoothPairing> MemoryPairingVault::stored(const QString& booth) const {
    const std::lock_guard lock(m_mutex);
    const auto found = m_pairings.constFind(booth);
    // The explicit optional gives both branches a common type; nullopt and a plain BoothPairing
    // have none.
    return found == m_pairings.cend() ? std::nullopt : std::optional<BoothPairing>(*found);
}

} // namespace Snapwell
