/*
 * Keeps settings as one JSON object per file, held in memory and written back whole on each
 * change. Instances for the same path share one store through a registry, so a value set through
 * one is seen by the others. Getters hold the store's mutex only while they look a value up and
 * convert it afterwards; changes hold it through the save and put the old values back when that
 * fails. A file that can't be used is moved aside and the values start empty.
 */
#include "Platform/UserDefaults.h"

#include "Platform/AtomicFile.h"
#include "Platform/PlatformLog.h"
#include "Platform/RegularFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>

#include <cmath>
#include <map>
#include <mutex>

namespace Platform {

namespace {
// A settings file is small; anything bigger is not ours and is not read.
constexpr qint64 kMaxFileSize = 8 * 1024 * 1024;
} // namespace

struct UserDefaults::Store {
    // Set before the first load and not changed afterwards, which is why `filePath` reads it
    // without the mutex.
    QString path;
    // Guards `values` and `unreadFileInPlace`. `load` and `save` don't lock it themselves: their
    // callers hold it, and locking it twice in one thread would deadlock.
    mutable std::mutex mutex;
    QJsonObject values;
    // Set when a file that could not be read also could not be moved aside: writing would replace it.
    bool unreadFileInPlace = false;

    // Clears the values first, so every early return leaves the store empty; a reload also drops
    // what was in memory when the file is gone.
    void load() {
        values = {};
        unreadFileInPlace = false;
        const FileRead read = readFile(path, kMaxFileSize);
        switch (read.status) {
        case FileRead::Status::missing:
            return;
        case FileRead::Status::ok:
            break;
        case FileRead::Status::tooLarge:
            qCWarning(lcPlatform, "UserDefaults: %s is too large; ignored", qPrintable(path));
            setAside();
            return;
        case FileRead::Status::notRegular:
            if (QFileInfo(path).isDir()) {
                // Nothing of ours to keep; every write fails and says so.
                qCWarning(lcPlatform, "UserDefaults: %s is a folder; ignored", qPrintable(path));
                return;
            }
            qCWarning(lcPlatform, "UserDefaults: %s is not a regular file (%s); ignored", qPrintable(path),
                      qPrintable(read.error));
            setAside();
            return;
        case FileRead::Status::failed:
            qCWarning(lcPlatform, "UserDefaults: couldn't read %s: %s", qPrintable(path),
                      qPrintable(read.error));
            setAside();
            return;
        }
        QJsonParseError error{};
        const QJsonDocument doc = QJsonDocument::fromJson(read.bytes, &error);
        // Valid JSON with an array at the top is turned down as well, because the settings need
        // keys. An empty file fails to parse and ends here too.
        if (error.error != QJsonParseError::NoError || !doc.isObject()) {
            qCWarning(lcPlatform, "UserDefaults: %s is not readable; starting empty", qPrintable(path));
            setAside();
            return;
        }
        values = doc.object();
    }

    // Keeps a file that was not read for inspection, so that the next write starts afresh without
    // losing it. Moved rather than copied: that never opens it (a FIFO, a device) nor copies a huge one.
    void setAside() {
        QString keptAs;
        if (const std::optional<QString> error = moveAside(path, &keptAs)) {
            qCWarning(lcPlatform, "UserDefaults: couldn't keep %s aside: %s; it is not overwritten",
                      qPrintable(path), qPrintable(*error));
            unreadFileInPlace = true;
            return;
        }
        qCWarning(lcPlatform, "UserDefaults: kept %s as %s", qPrintable(path), qPrintable(keptAs));
    }

    // Leaves `values` alone on failure; undoing the change is up to `set` and `remove`.
    bool save() const {
        if (unreadFileInPlace) {
            qCWarning(lcPlatform, "UserDefaults: %s was not read; not overwritten", qPrintable(path));
            return false;
        }
        // The folder may not exist before the first write.
        QDir().mkpath(QFileInfo(path).absolutePath());
        if (auto error = writeFileAtomically(path, QJsonDocument(values).toJson(QJsonDocument::Indented),
                                             QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
            qCWarning(lcPlatform, "UserDefaults: couldn't write %s: %s", qPrintable(path),
                      qPrintable(*error));
            return false;
        }
        return true;
    }
};

namespace {

// Returns the live store for the path, or makes one and loads it. The new store's own mutex isn't
// needed for that load, since no other thread can reach the store yet.
std::shared_ptr<UserDefaults::Store> storeFor(const QString& path) {
    // One shared state per file, so every instance sees the others' writes.
    static std::mutex registryMutex;
    // Weak pointers let a store go with its last instance; the next request for that path then
    // reads the file again.
    static std::map<QString, std::weak_ptr<UserDefaults::Store>> registry;
    // Different spellings must give one key: "/a/x/../b.json" and "/a/b.json" share a store.
    const QString key = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    // Held through the load, so two threads asking for the same new path can't end up with two
    // stores.
    std::lock_guard lock(registryMutex);
    if (auto existing = registry[key].lock()) {
        return existing;
    }
    auto store = std::make_shared<UserDefaults::Store>();
    store->path = key;
    store->load();
    registry[key] = store;
    return store;
}

// The whole trimmed text must be a number: " 12.5 " gives 12.5, "12px" gives nothing. "inf" and
// "nan" do convert, so the finite check turns them away.
std::optional<double> numberFromText(const QString& text) {
    bool ok = false;
    const double d = text.trimmed().toDouble(&ok);
    if (ok && std::isfinite(d)) {
        return d;
    }
    return std::nullopt;
}

} // namespace

UserDefaults::UserDefaults(std::shared_ptr<Store> store) : m_store(std::move(store)) {}

QString UserDefaults::configFolder() {
    QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    if (folder.isEmpty()) {
        folder = QDir::homePath() + QStringLiteral("/.config");
    }
    return folder + QStringLiteral("/Lumabo");
}

QString UserDefaults::standardDomainName() {
    return QStringLiteral("Lumabo");
}

std::shared_ptr<UserDefaults> UserDefaults::standard() {
    return domain(standardDomainName());
}

std::shared_ptr<UserDefaults> UserDefaults::domain(const QString& name) {
    return at(configFolder(), name);
}

std::shared_ptr<UserDefaults> UserDefaults::at(const QString& folder, const QString& name) {
    return std::make_shared<UserDefaults>(
        storeFor(folder + QLatin1Char('/') + name + QStringLiteral(".json")));
}

QString UserDefaults::filePath() const {
    return m_store->path;
}

bool UserDefaults::contains(const QString& key) const {
    std::lock_guard lock(m_store->mutex);
    return m_store->values.contains(key);
}

// Gives an undefined value for a missing key, which the typed getters turn into their zero, false
// or empty result. It takes the mutex, so it must not be called with the mutex held.
QJsonValue UserDefaults::object(const QString& key) const {
    std::lock_guard lock(m_store->mutex);
    return m_store->values.value(key);
}

QStringList UserDefaults::keys() const {
    std::lock_guard lock(m_store->mutex);
    return m_store->values.keys();
}

qint64 UserDefaults::integer(const QString& key) const {
    const QJsonValue v = object(key);
    double d = 0;
    if (v.isBool()) {
        return v.toBool() ? 1 : 0;
    }
    if (v.isDouble()) {
        d = v.toDouble();
    } else if (v.isString()) {
        d = numberFromText(v.toString()).value_or(0);
    } else {
        return 0;
    }
    // As a double this literal rounds to 2^63, one more than qint64 can hold, hence `>=`. Casting
    // a double outside the range is undefined behaviour, so such values read as 0.
    constexpr double kLimit = 9223372036854775807.0;
    if (!std::isfinite(d) || d >= kLimit || d <= -kLimit) {
        return 0;
    }
    // The cast cuts towards zero: 2.9 gives 2, -2.9 gives -2.
    return static_cast<qint64>(d);
}

bool UserDefaults::boolean(const QString& key) const {
    const QJsonValue v = object(key);
    if (v.isBool()) {
        return v.toBool();
    }
    if (v.isDouble()) {
        return v.toDouble() != 0;
    }
    if (v.isString()) {
        const QString text = v.toString().trimmed().toLower();
        if (text == QStringLiteral("true") || text == QStringLiteral("yes")) {
            return true;
        }
        // Other text counts by its number: "1" and "0.5" are true, "0" and "on" are false.
        return numberFromText(text).value_or(0) != 0;
    }
    return false;
}

double UserDefaults::number(const QString& key) const {
    const QJsonValue v = object(key);
    if (v.isDouble()) {
        return v.toDouble();
    }
    if (v.isBool()) {
        return v.toBool() ? 1 : 0;
    }
    if (v.isString()) {
        return numberFromText(v.toString()).value_or(0);
    }
    return 0;
}

std::optional<QString> UserDefaults::string(const QString& key) const {
    const QJsonValue v = object(key);
    if (v.isString()) {
        return v.toString();
    }
    if (v.isDouble()) {
        // 17 significant digits are enough to get the same double back from the text: 5 gives "5",
        // 0.1 gives "0.10000000000000001".
        return QString::number(v.toDouble(), 'g', 17);
    }
    if (v.isBool()) {
        return v.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    }
    return std::nullopt;
}

bool UserDefaults::set(const QString& key, const QJsonValue& value) {
    // Handled before locking, because `remove` takes the same mutex.
    if (value.isUndefined() || value.isNull()) {
        return remove(key);
    }
    std::lock_guard lock(m_store->mutex);
    // Kept for the rollback, so that memory doesn't show a value the file never received.
    const QJsonObject before = m_store->values;
    m_store->values.insert(key, value);
    if (!m_store->save()) {
        m_store->values = before;
        return false;
    }
    return true;
}

bool UserDefaults::remove(const QString& key) {
    std::lock_guard lock(m_store->mutex);
    // Removing an absent key succeeds without writing the file.
    if (!m_store->values.contains(key)) {
        return true;
    }
    const QJsonObject before = m_store->values;
    m_store->values.remove(key);
    if (!m_store->save()) {
        m_store->values = before;
        return false;
    }
    return true;
}

// Acts on the shared store, so all instances for this path see the newly read values. It also
// clears the block on saving, unless the file again can be neither read nor moved.
void UserDefaults::reload() {
    std::lock_guard lock(m_store->mutex);
    m_store->load();
}

} // namespace Platform
