#include "storage/SessionStore.h"

#include "Omberly/Slug.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QStandardPaths>

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

namespace Snapwell {

namespace {

// Lets a run (or a test) keep its data away from the user's Pictures folder.
const char* const kDataDirVariable = "LUMABO_DATA_DIR";
// The random part of a session identifier: two saves in one second still differ.
constexpr qint64 kSessionSuffixLength = 10;
// Files with this in their name are print-only products and never leave the work folder.
const QLatin1String kPrintMarker("_print");

std::filesystem::path fsPath(const QString& path) {
    return std::filesystem::path(QFile::encodeName(path).toStdString());
}

QString errorText(const std::error_code& error) {
    return QString::fromLocal8Bit(error.message());
}

std::optional<QString> renameEntry(const QString& from, const QString& to) {
    std::error_code error;
    std::filesystem::rename(fsPath(from), fsPath(to), error);
    if (error) {
        return errorText(error);
    }
    return std::nullopt;
}

QString fileName(const QString& path) {
    return QFileInfo(path).fileName();
}

// Digits with an optional sign, inside the signed 64-bit range.
std::optional<qint64> shotNumber(QStringView text) {
    QStringView digits = text;
    if (!digits.isEmpty() && (digits.front() == u'+' || digits.front() == u'-')) {
        digits = digits.mid(1);
    }
    if (digits.isEmpty() ||
        !std::all_of(digits.begin(), digits.end(), [](QChar c) { return c >= u'0' && c <= u'9'; })) {
        return std::nullopt;
    }
    bool ok = false;
    const qint64 number = text.toLongLong(&ok, 10);
    if (!ok) {
        return std::nullopt;
    }
    return number;
}

} // namespace

QString SessionStore::defaultBaseDir() {
    const QString overridden = qEnvironmentVariable(kDataDirVariable);
    if (!overridden.isEmpty()) {
        return QDir::cleanPath(QDir(overridden).absolutePath());
    }
    QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    if (pictures.isEmpty()) {
        pictures = QDir::homePath();
    }
    return QDir::cleanPath(pictures + QStringLiteral("/Snapwell"));
}

SessionStore::SessionStore(QString baseDir, Mover mover)
    : m_baseDir(std::move(baseDir)), m_tmpDir(m_baseDir + QStringLiteral("/tmp")),
      m_mover(mover ? std::move(mover) : Mover(renameEntry)) {
    QDir().mkpath(m_baseDir);
    QDir().mkpath(m_tmpDir);
}

std::optional<QString> SessionStore::printURL() const {
    const QString path = m_tmpDir + QStringLiteral("/collage_print.jpg");
    if (QFileInfo(path).isFile()) {
        return path;
    }
    return std::nullopt;
}

std::optional<QString> SessionStore::save(const QString& into) {
    const QDir tmp(m_tmpDir);
    if (!tmp.exists()) {
        return std::nullopt;
    }
    QStringList kept;
    for (const QString& name :
         tmp.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot, QDir::Name)) {
        if (!name.contains(kPrintMarker, Qt::CaseSensitive)) {
            kept.append(name);
        }
    }
    if (kept.isEmpty()) {
        return std::nullopt;
    }

    const QString identifier =
        timestamp(QDateTime::currentDateTime()) + u'_' + Omberly::Slug::random(kSessionSuffixLength);
    const QString sessionFolder = into + u'/' + identifier;
    std::error_code createError;
    std::filesystem::create_directories(fsPath(sessionFolder), createError);
    if (createError) {
        qWarning().noquote() << "SessionStore: couldn't create " + sessionFolder + ": " +
                                    errorText(createError);
        return std::nullopt;
    }

    std::vector<QString> moved;
    for (const QString& name : std::as_const(kept)) {
        const QString from = m_tmpDir + u'/' + name;
        if (const auto error = m_mover(from, sessionFolder + u'/' + name)) {
            qWarning().noquote() << "SessionStore: couldn't archive " + name + ": " + *error;
            bool everyFileBack = true;
            for (const QString& origin : moved) {
                const QString archived = sessionFolder + u'/' + fileName(origin);
                if (const auto backError = m_mover(archived, origin)) {
                    // The session folder is this file's only copy now; it stays where it is.
                    qWarning().noquote()
                        << "SessionStore: couldn't move back " + archived + ": " + *backError;
                    everyFileBack = false;
                }
            }
            if (everyFileBack) {
                // Only an empty folder is removed, so nothing can go with it by accident.
                QDir().rmdir(sessionFolder);
            }
            return std::nullopt;
        }
        moved.push_back(from);
    }
    return identifier;
}

bool SessionStore::setAsideTmp() {
    const auto identifier = save(m_baseDir + QStringLiteral("/unsaved"));
    if (!identifier) {
        return false;
    }
    qInfo().noquote() << "SessionStore: kept an unarchived session in unsaved/" + *identifier;
    return true;
}

void SessionStore::purgeTmp() {
    const QDir tmp(m_tmpDir);
    if (!tmp.exists()) {
        return;
    }
    const QFileInfoList entries =
        tmp.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo& entry : entries) {
        // A link is removed itself; following it would empty whatever folder it points to.
        if (entry.isDir() && !entry.isSymLink()) {
            QDir(entry.filePath()).removeRecursively();
        } else {
            QFile::remove(entry.filePath());
        }
    }
}

QString SessionStore::timestamp(const QDateTime& date) {
    return QLocale::c().toString(date.toLocalTime(), QStringLiteral("yyyyMMdd_HHmmss"));
}

QStringList SessionStore::shotFiles(const QString& folder) {
    static const QLatin1String prefix("capture-");
    static const QLatin1String suffix(".jpg");
    const QDir dir(folder);
    std::vector<std::pair<qint64, QString>> shots;
    for (const QString& name :
         dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name)) {
        if (name.size() <= prefix.size() + suffix.size() || !name.startsWith(prefix, Qt::CaseSensitive) ||
            !name.endsWith(suffix, Qt::CaseSensitive)) {
            continue;
        }
        const QStringView middle =
            QStringView(name).mid(prefix.size(), name.size() - prefix.size() - suffix.size());
        if (const auto number = shotNumber(middle)) {
            shots.emplace_back(*number, dir.filePath(name));
        }
    }
    std::stable_sort(shots.begin(), shots.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    QStringList paths;
    paths.reserve(qsizetype(shots.size()));
    for (const auto& shot : shots) {
        paths.append(shot.second);
    }
    return paths;
}

} // namespace Snapwell
