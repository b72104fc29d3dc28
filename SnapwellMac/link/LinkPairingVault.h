#pragma once

#include "Omberly/LinkService.h"
#include "Platform/SecretBackend.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QFuture>
#include <QHash>
#include <QString>

#include <memory>
#include <mutex>
#include <optional>

namespace Snapwell {

// What a client keeps of one booth it paired with: the token the booth issued and the fingerprint of
// the booth's certificate seen while pairing (lowercase hex SHA-256 of its DER), which pins it.
struct BoothPairing {
    QString token;
    QString fingerprint;

    // The stored form: a JSON object with exactly the string members "token" and "fingerprint".
    QByteArray encoded() const;
    // Both members must be strings; others are ignored. Nothing for anything else.
    static std::optional<BoothPairing> decode(QByteArrayView json);

    friend bool operator==(const BoothPairing&, const BoothPairing&) = default;
};

// The outcome of reading a booth's pairing. `failed` means the store could not be read: a pairing may
// exist, so the caller must not go on as if there were none.
struct PairingRead {
    Platform::SecretStatus status = Platform::SecretStatus::absent;
    std::optional<BoothPairing> pairing; // only when found

    static PairingRead found(BoothPairing pairing) {
        return {Platform::SecretStatus::found, std::move(pairing)};
    }
    static PairingRead absent() { return {Platform::SecretStatus::absent, std::nullopt}; }
    static PairingRead failed() { return {Platform::SecretStatus::failed, std::nullopt}; }

    friend bool operator==(const PairingRead&, const PairingRead&) = default;
};

// The pairings of a client, one per booth name. The calls may wait on a keyring, so they never run on
// the caller's thread: each answers through a future (on the GUI thread, await it).
class LinkPairingVault {
public:
    virtual ~LinkPairingVault() = default;

    // A record that is stored but unreadable reads as absent (the next pairing replaces it).
    virtual QFuture<PairingRead> pairing(const QString& booth) = 0;
    // Replaces the booth's record; none deletes it. True when the store now holds exactly that.
    virtual QFuture<bool> setPairing(const std::optional<BoothPairing>& pairing, const QString& booth) = 0;
};

// The application's vault: one secret per booth name (the account) under the service of the role, in the
// secret store, written and read one call at a time on the store's own thread.
class SecretPairingVault final : public LinkPairingVault {
public:
    // The service of a console's pairings; the stored format, never to change.
    static inline const QString consoleService = QStringLiteral("Snapwell.companion");

    // No backend: the secret store's own (SecretStore::backend()).
    explicit SecretPairingVault(Omberly::LinkRole role,
                                std::shared_ptr<Platform::SecretBackend> backend = {});

    const QString& service() const { return m_service; }

    QFuture<PairingRead> pairing(const QString& booth) override;
    QFuture<bool> setPairing(const std::optional<BoothPairing>& pairing, const QString& booth) override;

private:
    QString m_service;
    std::shared_ptr<Platform::SecretBackend> m_backend;
};

// Pairings in memory, answered at once: for tests and screen previews. `failReads` makes every read
// fail as a locked keyring does.
class MemoryPairingVault final : public LinkPairingVault {
public:
    QFuture<PairingRead> pairing(const QString& booth) override;
    QFuture<bool> setPairing(const std::optional<BoothPairing>& pairing, const QString& booth) override;

    std::optional<BoothPairing> stored(const QString& booth) const;
    bool failReads = false;

private:
    mutable std::mutex m_mutex;
    QHash<QString, BoothPairing> m_pairings;
};

} // namespace Snapwell
