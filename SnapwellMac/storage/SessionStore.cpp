/*
 * Moves a session's files between the work folder and session folders by renaming, so that a
 * listing shows a session whole or not at all. A save gathers the work folder's entries in a
 * staging folder and renames that folder last; a failed move sends the earlier ones back along the
 * same way. Whatever an interrupted save left in staging is returned by the sweep, which has to
 * run before a new session puts files of the same names into the work folder. Saving, rolling back
 * and sweeping all go through the one mover, so a replaced mover sees each of these moves.
 */
#include "storage/SessionStore.h"

#include "Omberly/Slug.h"
#include "storage/StorageLog.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QStandardPaths>

#include <algorithm>
#include <filesystem>
#include <iterator>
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
// A session folder is filled under this name beside its final place, then renamed.
const QLatin1String kStagingPrefix(".staging-");
// The leading slash is part of the value, so it is appended straight to the data folder's path.
const QLatin1String kUnsavedFolder("/unsaved");
// What a finished session leaves in the work folder besides its shots.
const char* const kResultFiles[] = {"collage.jpg", "collage.gif"};

// Qt's own file name encoding supplies the bytes, so names with accents reach std::filesystem just
// as QFile would write them.
std::filesystem::path fsPath(const QString& path) {
    return std::filesystem::path(QFile::encodeName(path).toStdString());
}

QString errorText(const std::error_code& error) {
    return QString::fromLocal8Bit(error.message());
}

// The error_code overload reports a failed rename as a value instead of throwing. A rename does
// not copy, so source and target have to be on the same file system.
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

// The time comes first, so identifiers sort by the second in which they were made; within one
// second the random part decides.
QString newIdentifier() {
    return SessionStore::timestamp(QDateTime::currentDateTime()) + u'_' +
           Omberly::Slug::random(kSessionSuffixLength);
}

// Digits with an optional sign, inside the signed 64-bit range.
std::optional<qint64> shotNumber(QStringView text) {
    // The sign is skipped for the digit check alone; the conversion below still reads the whole
    // text, so "-3" gives -3.
    QStringView digits = text;
    if (!digits.isEmpty() && (digits.front() == u'+' || digits.front() == u'-')) {
        digits = digits.mid(1);
    }
    // Refuses an empty text, a lone sign and what toLongLong would otherwise forgive, such as
    // spaces around the number.
    if (digits.isEmpty() ||
        !std::all_of(digits.begin(), digits.end(), [](QChar c) { return c >= u'0' && c <= u'9'; })) {
        return std::nullopt;
    }
    // A row of digits can still be too long for 64 bits; ok is then false and the text counts as
    // no number.
    bool ok = false;
    const qint64 number = text.toLongLong(&ok, 10);
    if (!ok) {
        return std::nullopt;
    }
    return number;
}

} // namespace

// An empty variable counts as unset. A relative path in it is resolved against the current
// directory, so the result is absolute whichever way the override is written.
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

// The work folder's path is built from m_baseDir, which therefore has to stay declared before
// m_tmpDir. An empty mover selects renameEntry, so m_mover can be called without a check.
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

// Nothing comes back both when there was nothing to save and when a move failed; the log tells the
// two apart. On success the print files are still in the work folder, and purgeTmp is what clears
// them.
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
    // Print files alone make no session, so no empty folder is created for them.
    if (kept.isEmpty()) {
        return std::nullopt;
    }

    const QString identifier = newIdentifier();
    const QString sessionFolder = into + u'/' + identifier;
    // Listings skip dot-names: until the last rename nobody sees a session that is half moved.
    const QString staging = into + u'/' + kStagingPrefix + identifier;
    std::error_code createError;
    // Creates `into` as well when it is missing, so callers need not prepare it.
    std::filesystem::create_directories(fsPath(staging), createError);
    if (createError) {
        qCWarning(lcStorage).noquote() << QStringLiteral("SessionStore: couldn't create ") + staging +
                                              QStringLiteral(": ") + errorText(createError);
        return std::nullopt;
    }

    // Origins of the files already in staging, which is exactly the set the rollback has to
    // return.
    std::vector<QString> moved;
    bool failed = false;
    for (const QString& name : std::as_const(kept)) {
        const QString from = m_tmpDir + u'/' + name;
        if (const auto error = m_mover(from, staging + u'/' + name)) {
            qCWarning(lcStorage).noquote()
                << QStringLiteral("SessionStore: couldn't archive ") + name + QStringLiteral(": ") + *error;
            failed = true;
            break;
        }
        moved.push_back(from);
    }
    if (!failed) {
        // Both names lie in the same parent folder, so this one rename is what makes the session
        // visible. If it fails, control falls through to the rollback with every file still in
        // staging.
        const auto error = m_mover(staging, sessionFolder);
        if (!error) {
            return identifier;
        }
        qCWarning(lcStorage).noquote()
            << QStringLiteral("SessionStore: couldn't archive ") + identifier + QStringLiteral(": ") + *error;
    }

    bool everyFileBack = true;
    // A failed return does not stop the loop: the remaining files still get their chance to go
    // back.
    for (const QString& origin : moved) {
        const QString archived = staging + u'/' + fileName(origin);
        if (const auto backError = m_mover(archived, origin)) {
            // The staging folder is this file's only copy now; the sweep at the next start returns it.
            qCWarning(lcStorage).noquote() << QStringLiteral("SessionStore: couldn't move back ") + archived +
                                                  QStringLiteral(": ") + *backError;
            everyFileBack = false;
        }
    }
    if (everyFileBack) {
        // Only an empty folder is removed, so nothing can go with it by accident.
        QDir().rmdir(staging);
    }
    return std::nullopt;
}

// False means that no session folder was made, whether the work folder had nothing to keep or the
// save failed.
bool SessionStore::setAsideTmp() {
    const auto identifier = save(m_baseDir + kUnsavedFolder);
    if (!identifier) {
        return false;
    }
    qCInfo(lcStorage).noquote() << QStringLiteral("SessionStore: kept an unarchived session in unsaved/") +
                                       *identifier;
    return true;
}

void SessionStore::purgeTmp() {
    const QDir tmp(m_tmpDir);
    if (!tmp.exists()) {
        return;
    }
    // Hidden entries are listed here too, unlike in save, so what a save passes over is still
    // cleared. The work folder itself stays.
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

// Judges by known names, so a stray file does not count as a session although save would move it.
bool SessionStore::holdsSession() const {
    if (!shotFiles(m_tmpDir).isEmpty()) {
        return true;
    }
    return std::any_of(std::begin(kResultFiles), std::end(kResultFiles), [this](const char* name) {
        return QFileInfo::exists(m_tmpDir + u'/' + QLatin1String(name));
    });
}

void SessionStore::sweepStaging(const QStringList& parents) {
    for (const QString& parent : parents) {
        // A link is never made by a save, so none is followed.
        const QFileInfoList stagings = QDir(parent).entryInfoList(
            {kStagingPrefix + u'*'}, QDir::Dirs | QDir::Hidden | QDir::NoSymLinks | QDir::NoDotAndDotDot);
        for (const QFileInfo& staging : stagings) {
            bool everyEntryBack = true;
            const QStringList names =
                QDir(staging.filePath())
                    .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                               QDir::Name);
            for (const QString& name : names) {
                const QString target = m_tmpDir + u'/' + name;
                // An entry already in the work folder is not overwritten. If two staging folders
                // both hold "capture-1.jpg", the first one's goes back and the second stays where
                // it is. The link check is needed because exists() follows a link and reports
                // false for one whose target is gone.
                if (QFileInfo::exists(target) || QFileInfo(target).isSymLink()) {
                    everyEntryBack = false;
                    continue;
                }
                if (const auto error = m_mover(staging.filePath() + u'/' + name, target)) {
                    qCWarning(lcStorage).noquote() << QStringLiteral("SessionStore: couldn't move back ") +
                                                          staging.filePath() + u'/' + name +
                                                          QStringLiteral(": ") + *error;
                    everyEntryBack = false;
                }
            }
            // rmdir removes an empty folder and nothing else; if it fails, the folder is set aside
            // below like one that still has entries.
            if (everyEntryBack && QDir().rmdir(staging.filePath())) {
                qCInfo(lcStorage).noquote()
                    << QStringLiteral("SessionStore: put an interrupted archive back into tmp: ") +
                           staging.filePath();
                continue;
            }
            const QString unsaved = m_baseDir + kUnsavedFolder;
            QDir().mkpath(unsaved);
            // A fresh identifier replaces the dot-name, so the folder shows up in listings from
            // here on.
            const QString aside = unsaved + u'/' + newIdentifier();
            if (const auto error = m_mover(staging.filePath(), aside)) {
                qCWarning(lcStorage).noquote() << QStringLiteral("SessionStore: couldn't set aside ") +
                                                      staging.filePath() + QStringLiteral(": ") + *error;
                continue;
            }
            qCInfo(lcStorage).noquote()
                << QStringLiteral("SessionStore: kept an unarchived session in unsaved/") + fileName(aside);
        }
    }
}

// The C locale keeps the digits plain; 14:07:09 local time ends the text with "140709".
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
        // Prefix and suffix take 12 characters together, so "capture-.jpg" is refused here for
        // having no number.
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
    // Sorting by number puts "capture-2.jpg" before "capture-10.jpg", which sorting by name would
    // not. Equal numbers, as in "capture-02.jpg" and "capture-2.jpg", keep the name order of the
    // listing.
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
