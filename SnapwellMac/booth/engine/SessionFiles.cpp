/*
 * Names, moves and clears away a session's files with blocking calls that finish before they
 * return. Moving relies on rename, which swaps a file in one step but works only within one file
 * system; the fallback therefore brings the bytes over first and still ends with a rename.
 */
#include "booth/engine/SessionFiles.h"

#include "Platform/AtomicFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <filesystem>
#include <system_error>

namespace Snapwell::SessionFiles {

namespace {

// Uses Qt's own encoding of file names, so both libraries mean the same file when a name has
// non-ASCII letters.
std::filesystem::path fsPath(const QString& path) {
    return std::filesystem::path(QFile::encodeName(path).toStdString());
}

QString errorText(const std::error_code& error) {
    return QString::fromLocal8Bit(error.message());
}

} // namespace

QString shotFile(const QString& folder, qint64 index) {
    return folder + QStringLiteral("/capture-") + QString::number(index) + QStringLiteral(".jpg");
}

std::optional<QString> moveReplacing(const QString& from, const QString& to) {
    std::error_code error;
    std::filesystem::rename(fsPath(from), fsPath(to), error);
    if (!error) {
        return std::nullopt;
    }
    // Any other error, such as a missing source, is reported at once, as copying is meant for the
    // cross-device case.
    if (error != std::errc::cross_device_link) {
        return errorText(error);
    }
    // The camera's temporary folder may be another file system than the data folder.
    const QString part = Platform::temporaryPath(to);
    std::error_code copyError;
    std::filesystem::copy_file(fsPath(from), fsPath(part), std::filesystem::copy_options::overwrite_existing,
                               copyError);
    if (!copyError) {
        std::filesystem::rename(fsPath(part), fsPath(to), copyError);
    }
    if (copyError) {
        // Drops a half-written copy; the reported error stays that of the copy or rename.
        std::error_code ignored;
        std::filesystem::remove(fsPath(part), ignored);
        return errorText(copyError);
    }
    std::error_code ignored;
    // `to` is complete by now, so a source that cannot be deleted does not count as a failed move.
    std::filesystem::remove(fsPath(from), ignored);
    return std::nullopt;
}

void removeBuildFolders(const QString& baseDir) {
    // Names that start with a dot are hidden on Unix and would not be listed without the Hidden
    // flag.
    const QFileInfoList builds = QDir(baseDir).entryInfoList({QStringLiteral(".build-*")},
                                                             QDir::AllEntries | QDir::Hidden | QDir::System);
    for (const QFileInfo& build : builds) {
        // A link is removed itself; following it would empty whatever folder it points to.
        if (build.isDir() && !build.isSymLink()) {
            QDir(build.filePath()).removeRecursively();
        } else {
            QFile::remove(build.filePath());
        }
    }
}

} // namespace Snapwell::SessionFiles
