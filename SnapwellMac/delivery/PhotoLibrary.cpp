#include "delivery/PhotoLibrary.h"

#include "Platform/AtomicFile.h"
#include "Platform/RegularFile.h"

#include <QCoroFuture>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryFile>
#include <QUuid>
#include <QtConcurrent>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace Snapwell {

namespace {

// An identifier file holds one identifier; anything longer is not ours.
constexpr qint64 kMaxIdentifierBytes = 256;
// Files are copied in pieces of this size, never read whole.
constexpr qint64 kCopyChunkBytes = 4 * 1024 * 1024;
// Folder names stay well inside the 255 bytes file systems allow.
constexpr qsizetype kMaxFolderNameCharacters = 100;
// A file name taken by every earlier session gets " 2", " 3" … up to this before the copy gives up.
constexpr int kMaxNameSuffix = 100000;

const char* describe(PhotoLibraryError::Kind kind) {
    switch (kind) {
    case PhotoLibraryError::Kind::notAllowed:
        return "The booth can't write to the Lumabo Albums folder.";
    case PhotoLibraryError::Kind::albumNotCreated:
        return "The album couldn't be created.";
    }
    return "The album couldn't be created.";
}

bool canWrite(const QString& path) {
    return ::access(QFile::encodeName(path).constData(), W_OK | X_OK) == 0;
}

// What a worker's addition came to; errors are thrown on the GUI thread, where the caller awaits.
struct AddResult {
    std::optional<QString> albumID;
    std::optional<PhotoLibraryError::Kind> kind;
    QString failure;
};

struct Album {
    QString folder;
    QString id;
};

// A title as one folder name: no path separators or control characters, not hidden, not too long.
QString folderName(const QString& title) {
    QString name;
    for (const QChar c : title) {
        name += (c == u'/' || c.category() == QChar::Other_Control) ? QChar(u' ') : c;
    }
    name = name.simplified();
    while (name.startsWith(u'.') || name.startsWith(u' ')) {
        name.remove(0, 1);
    }
    name = name.left(kMaxFolderNameCharacters).trimmed();
    return name.isEmpty() ? QStringLiteral("Lumabo") : name;
}

bool isAlbumFolder(const QFileInfo& info) {
    return info.isDir() && !info.isSymLink();
}

std::optional<QString> identifierOf(const QString& folder) {
    const Platform::FileRead read =
        Platform::readFile(QDir(folder).filePath(PhotoKitLibrary::identifierFileName), kMaxIdentifierBytes,
                           Platform::Links::refuse);
    if (!read.ok()) {
        return std::nullopt;
    }
    const QString id = QString::fromUtf8(read.bytes).trimmed();
    return id.isEmpty() ? std::nullopt : std::optional<QString>(id);
}

std::optional<QString> writeIdentifier(const QString& folder) {
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    if (Platform::writeFileAtomically(QDir(folder).filePath(PhotoKitLibrary::identifierFileName),
                                      id.toUtf8() + '\n')) {
        return std::nullopt;
    }
    return id;
}

std::optional<Album> findOrCreateAlbum(const QString& root, const QString& title,
                                       const std::optional<QString>& albumID) {
    if (!QDir().mkpath(root)) {
        return std::nullopt;
    }
    const QDir dir(root);
    // By identifier first: the operator may have renamed the folder.
    if (albumID) {
        for (const QFileInfo& info : dir.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
            if (isAlbumFolder(info) && identifierOf(info.filePath()) == *albumID) {
                return Album{info.filePath(), *albumID};
            }
        }
    }
    const QString folder = dir.filePath(folderName(title));
    const QFileInfo info(folder);
    if (info.exists() || info.isSymLink()) {
        if (!isAlbumFolder(info)) {
            return std::nullopt;
        }
        // A folder of that name made by hand becomes the album.
        std::optional<QString> id = identifierOf(folder);
        if (!id) {
            id = writeIdentifier(folder);
        }
        return id ? std::optional<Album>(Album{folder, *id}) : std::nullopt;
    }
    if (!dir.mkdir(folderName(title))) {
        return std::nullopt;
    }
    const std::optional<QString> id = writeIdentifier(folder);
    if (!id) {
        QDir(folder).removeRecursively();
        return std::nullopt;
    }
    return Album{folder, *id};
}

// Writes all of `bytes`; the error number when that failed, else 0. A write that makes no progress counts
// as a full disk.
int writeAll(int fd, const QByteArray& bytes) {
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return errno;
        }
        if (n == 0) {
            return ENOSPC;
        }
        done += n;
    }
    return 0;
}

// Gives `from` the name `to` unless something has that name already.
bool renameNoReplace(const QString& from, const QString& to) {
    const QByteArray source = QFile::encodeName(from);
    const QByteArray target = QFile::encodeName(to);
    if (::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) == 0) {
        return true;
    }
    if (errno != EINVAL && errno != ENOSYS) {
        return false;
    }
    // File systems without the flag: check first, then rename.
    if (QFileInfo(to).exists() || QFileInfo(to).isSymLink()) {
        errno = EEXIST;
        return false;
    }
    return ::rename(source.constData(), target.constData()) == 0;
}

QString numbered(const QString& name, int number) {
    const qsizetype dot = name.lastIndexOf(u'.');
    if (dot <= 0) {
        return name + u' ' + QString::number(number);
    }
    return name.left(dot) + u' ' + QString::number(number) + name.mid(dot);
}

// Copies the file into the album under its own name, or with " 2", " 3" … when that is taken; the
// copy appears only when complete. Returns the new file's path, or the reason it failed.
std::pair<std::optional<QString>, QString> copyInto(const QString& file, const QString& folder) {
    const QString name = QFileInfo(file).fileName();
    Platform::RegularFile source(file);
    if (!source.isOpen()) {
        return {std::nullopt,
                QStringLiteral("Couldn't read ") + name + QStringLiteral(": ") + source.errorString()};
    }
    QTemporaryFile copy(QDir(folder).filePath(QStringLiteral(".lumabo-incoming-XXXXXX")));
    if (!copy.open()) {
        return {std::nullopt, QStringLiteral("Couldn't write into the album: ") + copy.errorString()};
    }
    // Written to the descriptor itself: on a full disk the system's own reason is what the operator reads
    // (a short write through QFile reports no error at all).
    const auto writeFailed = [](int error) -> std::pair<std::optional<QString>, QString> {
        return {std::nullopt, QStringLiteral("Couldn't write into the album: ") + qt_error_string(error)};
    };
    for (;;) {
        const std::optional<QByteArray> chunk = source.read(kCopyChunkBytes);
        if (!chunk) {
            return {std::nullopt,
                    QStringLiteral("Couldn't read ") + name + QStringLiteral(": ") + source.errorString()};
        }
        if (chunk->isEmpty()) {
            break;
        }
        if (const int error = writeAll(copy.handle(), *chunk)) {
            return writeFailed(error);
        }
    }
    if (::fsync(copy.handle()) != 0) {
        return writeFailed(errno);
    }
    copy.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                        QFileDevice::ReadOther);
    for (int number = 1; number <= kMaxNameSuffix; ++number) {
        const QString target = QDir(folder).filePath(number == 1 ? name : numbered(name, number));
        if (renameNoReplace(copy.fileName(), target)) {
            copy.setAutoRemove(false);
            return {target, QString()};
        }
        if (errno != EEXIST) {
            return writeFailed(errno);
        }
    }
    return {std::nullopt,
            QStringLiteral("Couldn't find a free name for ") + name + QStringLiteral(" in the album")};
}

AddResult addToAlbum(const QString& root, const QStringList& files, const QString& title,
                     const std::optional<QString>& albumID) {
    const std::optional<Album> album = findOrCreateAlbum(root, title, albumID);
    if (!album) {
        return {std::nullopt, PhotoLibraryError::Kind::albumNotCreated, QString()};
    }
    // All of the files or none of them.
    QStringList added;
    for (const QString& file : files) {
        const auto [copied, failure] = copyInto(file, album->folder);
        if (!copied) {
            for (const QString& done : std::as_const(added)) {
                QFile::remove(done);
            }
            return {std::nullopt, std::nullopt, failure};
        }
        added.append(*copied);
    }
    return {album->id, std::nullopt, QString()};
}

} // namespace

PhotoLibraryError::PhotoLibraryError(Kind kind) : std::runtime_error(describe(kind)), m_kind(kind) {}

PhotoKitLibrary::PhotoKitLibrary(QString root) : m_root(std::move(root)) {}

QString PhotoKitLibrary::defaultRoot() {
    QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    if (pictures.isEmpty()) {
        pictures = QDir::homePath();
    }
    return QDir::cleanPath(pictures + QStringLiteral("/Lumabo Albums"));
}

PhotoLibraryAccess PhotoKitLibrary::authorizationStatus() const {
    // The folder itself, or the nearest folder above it that it would be made in.
    QString path = QDir::cleanPath(QDir(m_root).absolutePath());
    QFileInfo info(path);
    while (!info.exists() && !info.isSymLink()) {
        const QString parent = info.absolutePath();
        if (parent == path) {
            return PhotoLibraryAccess::denied;
        }
        path = parent;
        info = QFileInfo(path);
    }
    return info.isDir() && canWrite(path) ? PhotoLibraryAccess::allowed : PhotoLibraryAccess::denied;
}

QCoro::Task<PhotoLibraryAccess> PhotoKitLibrary::requestAccess() {
    // There is nobody to ask: the folder's permissions are the answer.
    co_return authorizationStatus();
}

QCoro::Task<QString> PhotoKitLibrary::add(QStringList files, QString albumTitle,
                                          std::optional<QString> albumID) {
    const PhotoLibraryAccess access = authorizationStatus();
    if (access != PhotoLibraryAccess::allowed && access != PhotoLibraryAccess::limited) {
        throw PhotoLibraryError(PhotoLibraryError::Kind::notAllowed);
    }
    const QFuture<AddResult> adding = QtConcurrent::run(
        [root = m_root, files, albumTitle, albumID] { return addToAlbum(root, files, albumTitle, albumID); });
    const AddResult result = co_await adding;
    if (result.kind) {
        throw PhotoLibraryError(*result.kind);
    }
    if (!result.albumID) {
        throw std::runtime_error(result.failure.toStdString());
    }
    co_return *result.albumID;
}

} // namespace Snapwell
