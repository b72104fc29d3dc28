/*
 * Keeps the list of devices paired with the booth and runs the exchange that pairs a new one. The
 * list lives in the user defaults and the token hashes in the secret store; both are read on
 * construction, and save() writes them back together. authenticate() accepts a known device or,
 * while the pairing window is open, gives it a pending code, which revealDigit() hands out digit
 * by digit. failPairing() replaces that code or closes the window, and registerDevice() issues the
 * token. The pending code and the window change through setters that signal only a real
 * difference, and both run out by comparison with the caller's time, not by a timer.
 */
#include "link/PairingStore.h"

#include "Omberly/LinkAuth.h"
#include "Platform/AtomicFile.h"
#include "Platform/SecretBackend.h"
#include "Platform/UserDefaults.h"

#include <QDebug>
#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QTimeZone>

#include <openssl/rand.h>

#include <algorithm>
#include <cmath>

#include <mutex>

namespace Snapwell {

namespace {

constexpr int kTokenBytes = 32;
constexpr quint32 kCodeRange = 1'000'000;
// The stored times count seconds from 2001-01-01 00:00:00 UTC.
constexpr qint64 kReferenceDateMSecs = 978'307'200'000LL;

const QString kID = QStringLiteral("id");
const QString kName = QStringLiteral("name");
const QString kTokenHash = QStringLiteral("tokenHash");
const QString kPairedAt = QStringLiteral("pairedAt");
const QString kLastSeen = QStringLiteral("lastSeen");
const QString kLinkVersion = QStringLiteral("linkVersion");
const QString kRole = QStringLiteral("role");

// Shared by every store in the process, so the mutex guards both fields. `read` tells "not looked
// up yet" from "looked up and not set", which an empty path alone could not.
struct CodeFile {
    std::mutex mutex;
    bool read = false;
    std::optional<QString> path;
};

// A function-local static is built on first use, so a store created during static initialization
// still finds it ready.
CodeFile& codeFileState() {
    static CodeFile state;
    return state;
}

// Takes fractions of a second, rounded to the millisecond, and negative offsets.
QDateTime later(const QDateTime& time, double seconds) {
    return time.addMSecs(qRound64(seconds * 1000));
}

double referenceSeconds(const QDateTime& time) {
    return static_cast<double>(time.toMSecsSinceEpoch() - kReferenceDateMSecs) / 1000.0;
}

// Inverse of referenceSeconds(): 1.5 becomes 978,307,201,500 ms since the Unix epoch. Rounding
// instead of truncating keeps a time from slipping by a millisecond when its fraction has no exact
// double.
QDateTime fromReferenceSeconds(double seconds) {
    return QDateTime::fromMSecsSinceEpoch(kReferenceDateMSecs + qRound64(seconds * 1000), QTimeZone::utc());
}

// The device's own tokenHash stays empty at this stage; load() fills it from the secret store or,
// failing that, from storedHash.
struct Decoded {
    PairingStore::Device device;
    std::optional<QString> storedHash; // a hash an older version kept in the defaults
};

// Stored times this far from 2001 in either direction (about 3,000 years) are no times we wrote; the
// bound keeps every accepted one a whole number of milliseconds.
constexpr double kMaxReferenceSeconds = 1e11;
// Link versions are small whole numbers; a larger one is no version we wrote.
constexpr double kMaxLinkVersion = 1e9;

// A stored time, when it is a number of seconds a date can hold.
std::optional<QDateTime> storedDate(const QJsonValue& value) {
    if (!value.isDouble()) {
        return std::nullopt;
    }
    const double seconds = value.toDouble();
    if (!std::isfinite(seconds) || std::abs(seconds) > kMaxReferenceSeconds) {
        return std::nullopt;
    }
    return fromReferenceSeconds(seconds);
}

// One device of the stored list; none when the entry cannot be read.
std::optional<Decoded> decodeEntry(const QJsonValue& value) {
    const QJsonObject entry = value.toObject();
    if (!value.isObject() || !entry.value(kID).isString() || !entry.value(kName).isString()) {
        return std::nullopt;
    }
    const std::optional<QDateTime> pairedAt = storedDate(entry.value(kPairedAt));
    if (!pairedAt) {
        return std::nullopt;
    }
    Decoded decoded;
    PairingStore::Device& device = decoded.device;
    device.id = entry.value(kID).toString();
    device.name = entry.value(kName).toString();
    device.pairedAt = *pairedAt;
    // For the optional fields from here on, a missing or null value means "not set", while a value
    // of the wrong type discards the whole entry.
    const QJsonValue hash = entry.value(kTokenHash);
    if (hash.isString()) {
        decoded.storedHash = hash.toString();
    } else if (!hash.isUndefined() && !hash.isNull()) {
        return std::nullopt;
    }
    const QJsonValue lastSeen = entry.value(kLastSeen);
    if (!lastSeen.isUndefined() && !lastSeen.isNull()) {
        // A time that is present but unusable drops the entry, so it is not mistaken for a device
        // that was never seen.
        device.lastSeen = storedDate(lastSeen);
        if (!device.lastSeen) {
            return std::nullopt;
        }
    }
    const QJsonValue version = entry.value(kLinkVersion);
    if (version.isDouble()) {
        const double number = version.toDouble();
        // Checked before it becomes an integer: a value out of range has no integer to become.
        if (!std::isfinite(number) || number < 0 || number > kMaxLinkVersion ||
            number != std::floor(number)) {
            return std::nullopt;
        }
        device.linkVersion = static_cast<qint64>(number);
    } else if (!version.isUndefined() && !version.isNull()) {
        return std::nullopt;
    }
    const QJsonValue role = entry.value(kRole);
    if (role.isString()) {
        // An unknown role name must not be stored as no role, because authenticate() reads no role
        // as display.
        const auto known = Omberly::fromRaw<Omberly::LinkRole>(role.toString());
        if (!known) {
            return std::nullopt;
        }
        device.role = *known;
    } else if (!role.isUndefined() && !role.isNull()) {
        return std::nullopt;
    }
    return decoded;
}

struct DecodedList {
    QList<Decoded> devices;
    qsizetype unreadable = 0;
};

// Every entry that can be read: one that cannot costs only itself.
DecodedList decodeList(const QJsonValue& stored) {
    // The list may be a JSON array or a string holding one. Anything else, including an unset key
    // or malformed text, yields an empty list and counts nothing as unreadable.
    QJsonArray array;
    if (stored.isArray()) {
        array = stored.toArray();
    } else if (stored.isString()) {
        array = QJsonDocument::fromJson(stored.toString().toUtf8()).array();
    }
    DecodedList list;
    for (const QJsonValue& value : array) {
        if (std::optional<Decoded> decoded = decodeEntry(value)) {
            list.devices.append(std::move(*decoded));
        } else {
            ++list.unreadable;
        }
    }
    return list;
}

// Reads the secret store's one item, a JSON object from device id to token hash. Malformed text
// gives an empty map, and values that are not strings are skipped.
QHash<QString, QString> decodeHashes(const QString& text) {
    QHash<QString, QString> hashes;
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8());
    const QJsonObject object = document.object();
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (it.value().isString()) {
            hashes.insert(it.key(), it.value().toString());
        }
    }
    return hashes;
}

} // namespace

// Without defaults save() returns at once, so such a store lives in memory only.
PairingStore::PairingStore(QObject* parent) : QObject(parent) {}

PairingStore::PairingStore(std::shared_ptr<Platform::UserDefaults> defaults, const QString& key,
                           std::shared_ptr<Platform::SecretBackend> secrets, QObject* parent)
    : QObject(parent), m_defaults(std::move(defaults)), m_key(key), m_secrets(std::move(secrets)) {
    load();
}

// The environment is consulted once per process and the answer kept, so a later change to the
// variable has no effect. An empty value counts as not set.
std::optional<QString> PairingStore::codeFile() {
    CodeFile& state = codeFileState();
    std::lock_guard lock(state.mutex);
    if (!state.read) {
        state.read = true;
        const QString path = qEnvironmentVariable("SNAPWELL_PAIRING_CODE_FILE");
        if (!path.isEmpty()) {
            state.path = path;
        }
    }
    return state.path;
}

void PairingStore::setCodeFileForTests(std::optional<QString> path) {
    CodeFile& state = codeFileState();
    std::lock_guard lock(state.mutex);
    // Marks the lookup as done, so that codeFile() does not replace the test's choice, even an
    // empty one, with the environment's.
    state.read = true;
    state.path = std::move(path);
}

// Reads the hashes before the list, since each kept device is joined with its hash by id. A failed
// read of the secret store does not lose the devices: they load with whatever hash the defaults
// still hold, or an empty one.
void PairingStore::load() {
    QHash<QString, QString> hashes;
    if (m_secrets) {
        const Platform::SecretRead read = m_secrets->read(secretService, secretAccount);
        if (read.status == Platform::SecretStatus::failed) {
            // Remembered so that saveTokenHashes() reads again before it writes; otherwise the
            // next save would replace the stored hashes with a set that lacks them.
            m_secretsUnread = true;
            qWarning("PairingStore: couldn't read the paired devices' keys from the secret store");
        } else if (read.status == Platform::SecretStatus::found) {
            hashes = decodeHashes(read.secret);
        }
    }
    const DecodedList decoded = m_defaults ? decodeList(m_defaults->object(m_key)) : DecodedList{};
    if (decoded.unreadable > 0) {
        qWarning().noquote() << QStringLiteral("PairingStore: dropped ") +
                                    QString::number(decoded.unreadable) +
                                    QStringLiteral(" paired device(s) whose entry could not be read");
    }
    QList<Device> kept;
    qsizetype dropped = 0;
    for (const Decoded& entry : decoded.devices) {
        // An entry without a version counts as version 0.
        if (entry.device.linkVersion.value_or(0) < linkVersion) {
            ++dropped;
            continue;
        }
        Device device = entry.device;
        // The secret store wins over a hash left in the defaults. With neither, the hash is empty
        // and authenticate() will not accept the device until it is filled in or the device pairs
        // again.
        device.tokenHash = hashes.value(device.id, entry.storedHash.value_or(QString()));
        if (entry.storedHash) {
            m_hashesInDefaults.insert(device.id);
        }
        kept.append(device);
    }
    m_devices = kept;
    if (dropped > 0) {
        qInfo().noquote() << QStringLiteral("PairingStore: dropped ") + QString::number(dropped) +
                                 QStringLiteral(" device(s) paired before the link was encrypted");
    }
    // Saving now moves old hashes out of the defaults and removes the dropped devices from both
    // stores. Unreadable entries alone do not trigger it, so they stay in the defaults until the
    // next save.
    if (dropped > 0 || !m_hashesInDefaults.isEmpty()) {
        save();
    }
    pruneStale(QDateTime::currentDateTimeUtc());
    if (const auto path = codeFile()) {
        qWarning().noquote() << QStringLiteral("PairingStore: test aid ") + codeFileVariable +
                                    QStringLiteral(
                                        " is set: pairing is open at start and codes are written to ") +
                                    *path;
        setPairingOpenUntil(later(QDateTime::currentDateTimeUtc(), pairingWindow));
    }
}

// The hashes go first because their outcome decides what the list contains: once the secret store
// has taken them, the set is cleared and the array is written without them. If that fails, the old
// hashes are written to the defaults again and the next save retries.
void PairingStore::save() {
    if (!m_defaults) {
        return;
    }
    if (saveTokenHashes()) {
        m_hashesInDefaults.clear();
    }
    QJsonArray array;
    for (const Device& device : std::as_const(m_devices)) {
        QJsonObject entry;
        entry.insert(kID, device.id);
        entry.insert(kName, device.name);
        entry.insert(kPairedAt, referenceSeconds(device.pairedAt));
        if (device.lastSeen) {
            entry.insert(kLastSeen, referenceSeconds(*device.lastSeen));
        }
        if (device.linkVersion) {
            entry.insert(kLinkVersion, *device.linkVersion);
        }
        if (device.role) {
            entry.insert(kRole, Omberly::toRaw(*device.role));
        }
        // Only a hash an older version put there stays, until the secret store has taken it.
        if (m_hashesInDefaults.contains(device.id)) {
            entry.insert(kTokenHash, device.tokenHash);
        }
        array.append(entry);
    }
    m_defaults->set(m_key, array);
}

bool PairingStore::saveTokenHashes() {
    if (!m_secrets) {
        return false;
    }
    // The store could not be read at load time, so its hashes are merged in before the write below
    // replaces the whole item. Only empty hashes are filled; a device that paired in the meantime
    // keeps its newer one. If reading fails again, nothing is written.
    if (m_secretsUnread) {
        const Platform::SecretRead read = m_secrets->read(secretService, secretAccount);
        if (read.status == Platform::SecretStatus::failed) {
            return false;
        }
        m_secretsUnread = false;
        const QHash<QString, QString> hashes = read.status == Platform::SecretStatus::found
                                                   ? decodeHashes(read.secret)
                                                   : QHash<QString, QString>{};
        bool filled = false;
        for (Device& device : m_devices) {
            if (device.tokenHash.isEmpty() && hashes.contains(device.id)) {
                device.tokenHash = hashes.value(device.id);
                filled = true;
            }
        }
        if (filled) {
            // The devices were changed in place, bypassing setDevices(), so the signal is sent by
            // hand. Its receivers run in the middle of save(), before the list reaches the
            // defaults.
            emit devicesChanged();
        }
    }
    // The item is rebuilt from the current devices alone, which is how the hash of a forgotten or
    // pruned device leaves the secret store.
    QJsonObject hashes;
    for (const Device& device : std::as_const(m_devices)) {
        if (!device.tokenHash.isEmpty()) {
            hashes.insert(device.id, device.tokenHash);
        }
    }
    if (hashes.isEmpty()) {
        return m_secrets->remove(secretService, secretAccount);
    }
    const bool written =
        m_secrets->write(secretService, secretAccount,
                         QString::fromUtf8(QJsonDocument(hashes).toJson(QJsonDocument::Compact)));
    if (!written) {
        qWarning("PairingStore: couldn't keep the paired devices' keys in the secret store");
    }
    return written;
}

// The member is assigned before the signal, so receivers already read the new list. Nothing is
// stored here; callers follow up with save().
void PairingStore::setDevices(QList<Device> devices) {
    if (devices == m_devices) {
        return;
    }
    m_devices = std::move(devices);
    emit devicesChanged();
}

void PairingStore::setPending(std::optional<Pending> pending) {
    if (pending == m_pending) {
        return;
    }
    m_pending = std::move(pending);
    emit pendingChanged();
}

void PairingStore::setPairingOpenUntil(std::optional<QDateTime> until) {
    if (until == m_pairingOpenUntil) {
        return;
    }
    m_pairingOpenUntil = std::move(until);
    emit pairingOpenUntilChanged();
}

// The end itself no longer counts as open. Nothing clears the stored time when it passes, so no
// change signal marks the moment the window runs out.
bool PairingStore::isOpen(const QDateTime& now) const {
    return m_pairingOpenUntil && *m_pairingOpenUntil > now;
}

bool PairingStore::showsCode(const std::optional<Pending>& pending, const std::optional<QDateTime>& openUntil,
                             const QDateTime& now, const QSet<QString>& atPrompt) {
    // A code that can no longer be entered is no use on a screen: the window closed, the code expired, or
    // the device that would enter it went away.
    return pending && openUntil && *openUntil > now && pending->expires.isValid() && pending->expires > now &&
           atPrompt.contains(pending->deviceID);
}

// The earlier of the two ends: a code good until 12:05 in a window closing at 12:03 ends at 12:03.
// The result may already lie in the past.
std::optional<QDateTime> PairingStore::codeEndsAt(const std::optional<Pending>& pending,
                                                  const std::optional<QDateTime>& openUntil) {
    if (!pending || !openUntil) {
        return std::nullopt;
    }
    return std::min(pending->expires, *openUntil);
}

void PairingStore::forget(const QString& deviceID) {
    QList<Device> devices = m_devices;
    devices.removeIf([&](const Device& device) { return device.id == deviceID; });
    setDevices(std::move(devices));
    save();
}

// Dropping the pending code also drops its attempt count, so the next window starts from zero.
void PairingStore::closePairing() {
    setPairingOpenUntil(std::nullopt);
    setPending(std::nullopt);
}

// A known device is accepted when its role matches and `proves` confirms the stored hash. When any
// of this fails the call goes on as for an unknown device, so one that lost its token can pair
// again while the window is open.
PairingStore::Result PairingStore::authenticate(const QString& deviceID, const QString& deviceName,
                                                Omberly::LinkRole role,
                                                const std::function<bool(const QString&)>& proves,
                                                const QDateTime& now) {
    if (proves) {
        for (qsizetype i = 0; i < m_devices.size(); ++i) {
            if (m_devices[i].id != deviceID) {
                continue;
            }
            const Device& device = m_devices[i];
            if (device.role.value_or(Omberly::LinkRole::display) == role && !device.tokenHash.isEmpty() &&
                proves(device.tokenHash)) {
                QList<Device> devices = m_devices;
                devices[i].lastSeen = now;
                setDevices(std::move(devices));
                save();
                return Result::accepted;
            }
            break;
        }
    }
    if (!isOpen(now)) {
        setPending(std::nullopt);
        return Result::notPaired;
    }
    // Another device's code is protected for pendingProtection seconds from its creation, and no
    // longer than it is valid. A code made at time t expires at t + codeLifetime, so the sum here
    // comes to t + pendingProtection. After that the newcomer takes the place over.
    if (m_pending && m_pending->deviceID != deviceID && m_pending->expires > now &&
        now < later(m_pending->expires, pendingProtection - codeLifetime)) {
        return Result::busy;
    }
    beginPairing(deviceID, deviceName, now);
    return Result::pairingNeeded;
}

std::optional<QString> PairingStore::tokenHash(const QString& deviceID) const {
    for (const Device& device : m_devices) {
        if (device.id == deviceID) {
            return device.tokenHash.isEmpty() ? std::nullopt : std::optional<QString>(device.tokenHash);
        }
    }
    return std::nullopt;
}

// The bound is exclusive, so the number is at most 999,999, and padding turns 42 into "000042":
// the code always has six characters.
QString PairingStore::newCode() const {
    return QString::asprintf("%06u", QRandomGenerator::system()->bounded(kCodeRange));
}

void PairingStore::beginPairing(const QString& deviceID, const QString& deviceName, const QDateTime& now) {
    // A device that asks again keeps its live code, along with the session bound to it and the
    // digits already revealed, so reconnecting does not restart the exchange.
    if (m_pending && m_pending->deviceID == deviceID && m_pending->expires > now) {
        return;
    }
    // The count carries over from the previous code, even one that expired or belonged to another
    // device; otherwise changing the device id would reset the limit.
    const qint64 attempts = m_pending ? m_pending->attempts : 0;
    setPending(Pending{deviceID, deviceName, newCode(), later(now, codeLifetime), attempts, std::nullopt, 0});
    publishCode();
}

// Each digit is given once and in order, because the round must equal the number already revealed.
// With code "042917" and two digits out, only round 2 is answered, with "2", and round 3 comes
// next. The first digit binds the code to its session; another session then gets nothing until the
// code is replaced.
std::optional<QString> PairingStore::revealDigit(int round, const QString& deviceID, const QUuid& session,
                                                 const QDateTime& now) {
    if (!isOpen(now) || !m_pending || m_pending->deviceID != deviceID || !(m_pending->expires > now) ||
        (m_pending->session && *m_pending->session != session) || m_pending->revealed != round || round < 0 ||
        round >= Omberly::LinkAuth::pairingDigits) {
        return std::nullopt;
    }
    Pending next = *m_pending;
    next.session = session;
    next.revealed = round + 1;
    const QString digit = next.code.mid(round, 1);
    setPending(std::move(next));
    return digit;
}

// Counts only for the session that drew a digit: before the first reveal no session is set and the
// comparison fails. Expiry is not checked, so a failure reported after the code ran out still uses
// up an attempt.
PairingStore::Result PairingStore::failPairing(const QString& deviceID, const QUuid& session,
                                               const QDateTime& now) {
    if (!isOpen(now) || !m_pending || m_pending->deviceID != deviceID || m_pending->session != session) {
        return Result::notPaired;
    }
    // With a limit of n, the first n - 1 failures each bring a new code, with no session and no
    // digits revealed, and the n-th closes pairing.
    if (m_pending->attempts + 1 < maxAttempts) {
        setPending(Pending{m_pending->deviceID, m_pending->deviceName, newCode(), later(now, codeLifetime),
                           m_pending->attempts + 1, std::nullopt, 0});
        publishCode();
        return Result::newCode;
    }
    closePairing();
    return Result::tooManyAttempts;
}

// Checks neither the window nor the code, so the caller must have finished the exchange first. The
// token, 43 characters for 32 random bytes, is returned only here; the store keeps just its hash.
// An earlier entry with the same id is replaced, which ends its old token. If no random bytes can
// be had, nothing changes.
std::optional<QString> PairingStore::registerDevice(const QString& deviceID, const QString& name,
                                                    Omberly::LinkRole role, const QDateTime& now) {
    QByteArray bytes(kTokenBytes, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), kTokenBytes) != 1) {
        return std::nullopt;
    }
    const QString token =
        QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
    QList<Device> devices = m_devices;
    devices.removeIf([&](const Device& device) { return device.id == deviceID; });
    devices.append(
        Device{deviceID, name, Omberly::LinkAuth::tokenHash(token), now, now, linkVersion,
               role == Omberly::LinkRole::display ? std::nullopt : std::optional<Omberly::LinkRole>(role)});
    setDevices(std::move(devices));
    save();
    return token;
}

// Age counts from the last sighting, or from the pairing for a device not seen since. A time in
// the future gives a negative age, so the device stays.
void PairingStore::pruneStale(const QDateTime& now) {
    QList<Device> devices = m_devices;
    const qsizetype before = devices.size();
    devices.removeIf([&](const Device& device) {
        return device.lastSeen.value_or(device.pairedAt).msecsTo(now) > staleSeconds * 1000;
    });
    if (devices.size() != before) {
        setDevices(std::move(devices));
        save();
    }
}

// Call it after setPending(), since it writes the code pending at that moment. Without a
// configured file it does nothing.
void PairingStore::publishCode() {
    const auto path = codeFile();
    if (!path || !m_pending) {
        return;
    }
    // Failures are ignored: the code is on the booth's screen either way.
    Platform::writeFileAtomically(*path, m_pending->code.toUtf8(), QFile::ReadOwner | QFile::WriteOwner);
}

} // namespace Snapwell
