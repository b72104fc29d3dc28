#pragma once

#include "link/LinkIdentity.h"

#include <QString>

#include <memory>
#include <stdexcept>

namespace Platform {
class SecretBackend;
}

namespace Snapwell {

// Loads the booth's link identity from the secret store, or makes and stores it the first time.
class LinkIdentityStore {
public:
    LinkIdentityStore() = delete;

    // Where the identity is kept: one item, added once and never replaced by the program.
    static inline const QString service = QStringLiteral("Snapwell.link");
    static inline const QString account = QStringLiteral("identity");
    static inline const QString commonName = QStringLiteral("Lumabo booth link");

    // The secret store's answers other than "found" and "absent". The store gives no numeric status
    // of its own, so these stand in for one.
    static constexpr qint32 statusReadFailed = 1;
    static constexpr qint32 statusAddFailed = 2;

    class Failure : public std::runtime_error {
    public:
        enum class Kind { keychain, unreadable };

        static Failure keychain(qint32 status);
        static Failure unreadable();

        Kind kind() const { return m_kind; }
        qint32 status() const { return m_status; }
        // Begins in lower case: the link server puts its own words first.
        QString description() const;

    private:
        Failure(Kind kind, qint32 status);
        Kind m_kind;
        qint32 m_status;
    };

    // May block (secret store, key generation): never call it on the GUI thread. Throws Failure, or
    // what LinkIdentity::generate throws. A damaged item is reported every time and never replaced.
    static LinkIdentity loadOrCreate();
    static LinkIdentity loadOrCreate(Platform::SecretBackend& store, const QDateTime& now);
};

} // namespace Snapwell
