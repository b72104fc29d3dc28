#include "Platform/AtomicFile.h"
#include "Platform/PlatformLog.h"
#include "Platform/RegularFile.h"
#include "Platform/SecretBackend.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>

#include <sys/stat.h>

namespace Platform {

namespace {

const QString kFileName = QStringLiteral("secrets.json");
// Only the owner may list the folder, so the save file's short-lived temporary is never exposed.
constexpr QFileDevice::Permissions kFolderPermissions =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
constexpr QFileDevice::Permissions kFilePermissions = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

// `unreadable` is a file of ours that could not be used; `notRegular` something else under its name (a
// link, a FIFO, a device), which is never opened.
enum class Loaded { ok, missing, unreadable, notRegular };

// Every secret in a file that others may read is exposed; a write would tighten it as well, but a booth
// may read its secrets for months without writing one.
void restrictToOwner(const RegularFile& file, const QString& path) {
    const unsigned mode = file.permissionBits();
    if ((mode & 077) == 0) {
        return;
    }
    const QString octal = QString::number(mode, 8).rightJustified(4, u'0');
    if (::fchmod(file.descriptor(), S_IRUSR | S_IWUSR) == 0) {
        qCWarning(lcPlatform,
                  "FileSecretBackend: %s was open to other users (mode %s); restricted to its owner",
                  qPrintable(path), qPrintable(octal));
    } else {
        qCWarning(lcPlatform,
                  "FileSecretBackend: %s is open to other users (mode %s) and couldn't be restricted: %s",
                  qPrintable(path), qPrintable(octal), qPrintable(qt_error_string(errno)));
    }
}

Loaded load(const QString& path, QJsonObject& into) {
    into = {};
    // A link is not followed: the folder is the owner's alone, and its target's mode is not ours to change.
    RegularFile file(path, Links::refuse);
    switch (file.status()) {
    case RegularFile::Status::missing:
        return Loaded::missing;
    case RegularFile::Status::notRegular:
        qCWarning(lcPlatform, "FileSecretBackend: %s is not a regular file (%s); not read", qPrintable(path),
                  qPrintable(file.errorString()));
        return Loaded::notRegular;
    case RegularFile::Status::failed:
        qCWarning(lcPlatform, "FileSecretBackend: couldn't open %s: %s", qPrintable(path),
                  qPrintable(file.errorString()));
        return Loaded::unreadable;
    case RegularFile::Status::open:
        break;
    }
    restrictToOwner(file, path);
    const std::optional<QByteArray> bytes = file.read(FileSecretBackend::maxFileBytes + 1);
    if (!bytes) {
        qCWarning(lcPlatform, "FileSecretBackend: couldn't read %s: %s", qPrintable(path),
                  qPrintable(file.errorString()));
        return Loaded::unreadable;
    }
    if (bytes->size() > FileSecretBackend::maxFileBytes) {
        qCWarning(lcPlatform, "FileSecretBackend: %s is too large; not read", qPrintable(path));
        return Loaded::unreadable;
    }
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(*bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        qCWarning(lcPlatform, "FileSecretBackend: %s is not readable", qPrintable(path));
        return Loaded::unreadable;
    }
    into = document.object();
    return Loaded::ok;
}

bool ensureFolder(const QString& folder) {
    if (!QDir().mkpath(folder)) {
        qCWarning(lcPlatform, "FileSecretBackend: couldn't create %s", qPrintable(folder));
        return false;
    }
    // Also tightens a folder that someone opened up.
    if (!QFile::setPermissions(folder, kFolderPermissions)) {
        qCWarning(lcPlatform, "FileSecretBackend: couldn't restrict %s to its owner", qPrintable(folder));
        return false;
    }
    return true;
}

bool save(const QString& path, const QJsonObject& values) {
    // The permissions are set before the file takes its name, so it never exists with wider ones.
    if (auto error = Platform::writeFileAtomically(
            path, QJsonDocument(values).toJson(QJsonDocument::Indented), kFilePermissions)) {
        qCWarning(lcPlatform, "FileSecretBackend: couldn't write %s: %s", qPrintable(path),
                  qPrintable(*error));
        return false;
    }
    return true;
}

// Keeps a damaged file for inspection before a write starts afresh. Moved, never copied: its mode (made
// owner-only when it was read) goes with it, and nothing that is not a file of ours is ever opened.
bool setAside(const QString& path) {
    QString keptAs;
    if (const std::optional<QString> error = moveAside(path, &keptAs)) {
        qCWarning(lcPlatform, "FileSecretBackend: couldn't keep %s aside: %s; not overwritten",
                  qPrintable(path), qPrintable(*error));
        return false;
    }
    qCWarning(lcPlatform, "FileSecretBackend: kept the unreadable %s as %s and started afresh",
              qPrintable(path), qPrintable(keptAs));
    return true;
}

} // namespace

QString FileSecretBackend::defaultFolder() {
    QString base = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (base.isEmpty()) {
        base = QDir::homePath() + QStringLiteral("/.local/share/Lumabo");
    }
    return base + QStringLiteral("/secrets");
}

FileSecretBackend::FileSecretBackend(const QString& folder) : m_folder(QDir::cleanPath(folder)) {}

QString FileSecretBackend::filePath() const {
    return m_folder + QLatin1Char('/') + kFileName;
}

QString FileSecretBackend::name() const {
    return QStringLiteral("file ") + filePath();
}

SecretRead FileSecretBackend::read(const QString& service, const QString& account) {
    std::lock_guard lock(m_mutex);
    QJsonObject values;
    switch (load(filePath(), values)) {
    case Loaded::missing:
        return {SecretStatus::absent};
    case Loaded::unreadable:
    case Loaded::notRegular:
        return {SecretStatus::failed};
    case Loaded::ok:
        break;
    }
    const QJsonValue entry = values.value(service).toObject().value(account);
    if (entry.isUndefined()) {
        return {SecretStatus::absent};
    }
    const auto decoded =
        QByteArray::fromBase64Encoding(entry.toString().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    std::optional<QString> text;
    if (entry.isString() && decoded && decoded.decoded.size() <= maxSecretBytes) {
        text = decodeUtf8(decoded.decoded);
    }
    if (!text) {
        qCWarning(lcPlatform, "FileSecretBackend: the item \"%s\" is not a readable secret",
                  qPrintable(account));
        return {SecretStatus::failed};
    }
    return {SecretStatus::found, *text};
}

bool FileSecretBackend::write(const QString& service, const QString& account, const QString& secret) {
    if (secret.toUtf8().size() > maxSecretBytes) {
        qCWarning(lcPlatform, "FileSecretBackend: the secret for \"%s\" is too large; not stored",
                  qPrintable(account));
        return false;
    }
    std::lock_guard lock(m_mutex);
    if (!ensureFolder(m_folder)) {
        return false;
    }
    QJsonObject values;
    if (const Loaded loaded = load(filePath(), values);
        loaded != Loaded::ok && loaded != Loaded::missing && !setAside(filePath())) {
        return false;
    }
    QJsonObject accounts = values.value(service).toObject();
    accounts.insert(account, QString::fromLatin1(secret.toUtf8().toBase64()));
    values.insert(service, accounts);
    return save(filePath(), values);
}

bool FileSecretBackend::remove(const QString& service, const QString& account) {
    std::lock_guard lock(m_mutex);
    QJsonObject values;
    switch (load(filePath(), values)) {
    case Loaded::missing:
        return true;
    case Loaded::unreadable:
    case Loaded::notRegular:
        return false; // the item may still be in there
    case Loaded::ok:
        break;
    }
    QJsonObject accounts = values.value(service).toObject();
    if (!accounts.contains(account)) {
        return true;
    }
    accounts.remove(account);
    if (accounts.isEmpty()) {
        values.remove(service);
    } else {
        values.insert(service, accounts);
    }
    return ensureFolder(m_folder) && save(filePath(), values);
}

} // namespace Platform
