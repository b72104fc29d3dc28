#include "Platform/AtomicFile.h"
#include "Platform/SecretBackend.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>

namespace Platform {

namespace {

const QString kFileName = QStringLiteral("secrets.json");
// Only the owner may list the folder, so the save file's short-lived temporary is never exposed.
constexpr QFileDevice::Permissions kFolderPermissions =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
constexpr QFileDevice::Permissions kFilePermissions = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

enum class Loaded { ok, missing, unreadable };

Loaded load(const QString& path, QJsonObject& into) {
    into = {};
    QFile file(path);
    if (!file.exists()) {
        return Loaded::missing;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning("FileSecretBackend: couldn't open %s: %s", qPrintable(path), qPrintable(file.errorString()));
        return Loaded::unreadable;
    }
    const QByteArray bytes = file.read(FileSecretBackend::maxFileBytes + 1);
    if (bytes.size() > FileSecretBackend::maxFileBytes) {
        qWarning("FileSecretBackend: %s is too large; not read", qPrintable(path));
        return Loaded::unreadable;
    }
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        qWarning("FileSecretBackend: %s is not readable", qPrintable(path));
        return Loaded::unreadable;
    }
    into = document.object();
    return Loaded::ok;
}

bool ensureFolder(const QString& folder) {
    if (!QDir().mkpath(folder)) {
        qWarning("FileSecretBackend: couldn't create %s", qPrintable(folder));
        return false;
    }
    // Also tightens a folder that someone opened up.
    if (!QFile::setPermissions(folder, kFolderPermissions)) {
        qWarning("FileSecretBackend: couldn't restrict %s to its owner", qPrintable(folder));
        return false;
    }
    return true;
}

bool save(const QString& path, const QJsonObject& values) {
    // The permissions are set before the file takes its name, so it never exists with wider ones.
    if (auto error = Platform::writeFileAtomically(
            path, QJsonDocument(values).toJson(QJsonDocument::Indented), kFilePermissions)) {
        qWarning("FileSecretBackend: couldn't write %s: %s", qPrintable(path), qPrintable(*error));
        return false;
    }
    return true;
}

// Keeps a damaged file for inspection before a write starts afresh.
bool setAside(const QString& path) {
    const QString bad = path + QStringLiteral(".bad");
    QFile::remove(bad);
    if (!QFile::copy(path, bad)) {
        qWarning("FileSecretBackend: couldn't keep a copy of %s; not overwritten", qPrintable(path));
        return false;
    }
    QFile::setPermissions(bad, kFilePermissions);
    qWarning("FileSecretBackend: kept the unreadable %s as %s and started afresh", qPrintable(path),
             qPrintable(bad));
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
        qWarning("FileSecretBackend: the item \"%s\" is not a readable secret", qPrintable(account));
        return {SecretStatus::failed};
    }
    return {SecretStatus::found, *text};
}

bool FileSecretBackend::write(const QString& service, const QString& account, const QString& secret) {
    if (secret.toUtf8().size() > maxSecretBytes) {
        qWarning("FileSecretBackend: the secret for \"%s\" is too large; not stored", qPrintable(account));
        return false;
    }
    std::lock_guard lock(m_mutex);
    if (!ensureFolder(m_folder)) {
        return false;
    }
    QJsonObject values;
    if (load(filePath(), values) == Loaded::unreadable && !setAside(filePath())) {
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
