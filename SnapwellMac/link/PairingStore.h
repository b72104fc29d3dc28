#pragma once

#include "Omberly/LinkService.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

namespace Platform {
class SecretBackend;
class UserDefaults;
} // namespace Platform

namespace Snapwell {

// The booth's memory of the devices it trusts, and the keeper of the one pairing that may be in
// progress: the pairing window, the six-digit code shown on the booth, its failed attempts, the
// connection it is bound to and how many digits were revealed. GUI thread only.
//
// The device list is kept in the user defaults under `key`; each device's token hash, which is the key
// of its proofs, is kept in the secret store (service "Snapwell.link", account "pairedDisplays"), never
// in the defaults. A list written by an older version with the hashes inside is moved over on load.
//
// Test aid: when the environment variable "SNAPWELL_PAIRING_CODE_FILE" names a file, every new code is
// also written there (six digits, no line end, owner-only), so that an automated client can pair without
// reading the screen, and the window opens at start for one `pairingWindow`. It is meant for test rigs
// only; a normal run leaves the variable unset, and even with it set the window is never open for
// longer than an operator could open it.
class PairingStore : public QObject {
    Q_OBJECT
public:
    struct Device {
        QString id;
        QString name;
        QString tokenHash; // empty when the secret store could not give it; such a device is never accepted
        QDateTime pairedAt;
        std::optional<QDateTime> lastSeen;
        std::optional<qint64> linkVersion;
        std::optional<Omberly::LinkRole> role; // none: display
        friend bool operator==(const Device&, const Device&) = default;
    };

    // The pairing in progress.
    struct Pending {
        QString deviceID;
        QString deviceName;
        QString code; // exactly six decimal digits
        QDateTime expires;
        qint64 attempts = 0;
        std::optional<QUuid> session; // the connection it is bound to, from the first revealed digit
        int revealed = 0;
        friend bool operator==(const Pending&, const Pending&) = default;
    };

    enum class Result { accepted, pairingNeeded, newCode, tooManyAttempts, busy, notPaired };

    static inline const QString defaultsKey = QStringLiteral("pairedDisplays");
    static inline const QString secretService = QStringLiteral("Snapwell.link");
    static inline const QString secretAccount = QStringLiteral("pairedDisplays");
    static inline const QString codeFileVariable = QStringLiteral("SNAPWELL_PAIRING_CODE_FILE");
    // Every pairing made here records this link version; older ones are dropped at load.
    static constexpr qint64 linkVersion = 7;
    // A device not seen for longer than this (90 days) is forgotten at the next start.
    static constexpr qint64 staleSeconds = 7'776'000;

    // A store kept in memory only (nothing loaded or saved): for a booth without the link, and tests.
    explicit PairingStore(QObject* parent = nullptr);
    // Loads, cleans and prunes the list kept under `key` in `defaults`, with the token hashes from
    // `secrets`.
    PairingStore(std::shared_ptr<Platform::UserDefaults> defaults, const QString& key,
                 std::shared_ptr<Platform::SecretBackend> secrets, QObject* parent = nullptr);

    const QList<Device>& devices() const { return m_devices; }
    const std::optional<Pending>& pending() const { return m_pending; }
    const std::optional<QDateTime>& pairingOpenUntil() const { return m_pairingOpenUntil; }
    // A time later than now opens the window; none or an earlier one closes it.
    void setPairingOpenUntil(std::optional<QDateTime> until);
    bool isOpen(const QDateTime& now) const;
    // Whether `pending` is a code to show at `now`, one that can still be entered: the window is open
    // (`openUntil` later than now), the code has not expired and its device is among `atPrompt`, the
    // devices at the booth's pairing prompt. Every screen that shows the code asks this.
    static bool showsCode(const std::optional<Pending>& pending, const std::optional<QDateTime>& openUntil,
                          const QDateTime& now, const QSet<QString>& atPrompt);
    // When such a code stops being shown by time alone: the earlier of its expiry and the window's end.
    static std::optional<QDateTime> codeEndsAt(const std::optional<Pending>& pending,
                                               const std::optional<QDateTime>& openUntil);

    double pairingWindow = 600; // seconds; read by the screens that open the window
    double codeLifetime = 300;
    qint64 maxAttempts = 5;
    double pendingProtection = 60; // seconds a fresh code is safe from another device

    void forget(const QString& deviceID);
    void closePairing();

    // `proves` answers whether the hello's proof fits a stored token hash; none when the hello had no
    // proof. Answers accepted, pairingNeeded, busy or notPaired.
    Result authenticate(const QString& deviceID, const QString& deviceName, Omberly::LinkRole role,
                        const std::function<bool(const QString&)>& proves, const QDateTime& now);
    std::optional<QString> tokenHash(const QString& deviceID) const;
    void beginPairing(const QString& deviceID, const QString& deviceName, const QDateTime& now);
    // The digit of `round` (0 to 5), once, in order, to the one connection the pairing is bound to.
    std::optional<QString> revealDigit(int round, const QString& deviceID, const QUuid& session,
                                       const QDateTime& now);
    // Counts a failed code for the pairing bound to `session`; answers newCode, tooManyAttempts or
    // notPaired. Another connection, or one before any digit was revealed to it, cannot burn the codes.
    Result failPairing(const QString& deviceID, const QUuid& session, const QDateTime& now);
    // The new device token (43 characters), or none when the system's random generator failed, in which
    // case nothing is registered. For the link server only.
    std::optional<QString> registerDevice(const QString& deviceID, const QString& name,
                                          Omberly::LinkRole role, const QDateTime& now);
    void pruneStale(const QDateTime& now);

    // The path from SNAPWELL_PAIRING_CODE_FILE, read once; tests may set it before making a store.
    static std::optional<QString> codeFile();
    static void setCodeFileForTests(std::optional<QString> path);

signals:
    void devicesChanged();
    void pendingChanged();
    void pairingOpenUntilChanged();

protected:
    void setPending(std::optional<Pending> pending);

private:
    void load();
    void save();
    bool saveTokenHashes();
    void publishCode();
    void setDevices(QList<Device> devices);
    QString newCode() const;

    std::shared_ptr<Platform::UserDefaults> m_defaults;
    QString m_key;
    std::shared_ptr<Platform::SecretBackend> m_secrets;
    QList<Device> m_devices;
    std::optional<Pending> m_pending;
    std::optional<QDateTime> m_pairingOpenUntil;
    // The secret store could not be read at load: its item is not overwritten until it can be.
    bool m_secretsUnread = false;
    // Devices whose hash an older version left in the defaults and the secret store does not hold yet.
    QSet<QString> m_hashesInDefaults;
};

} // namespace Snapwell
