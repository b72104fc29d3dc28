#include "storage/EventStoreFiles.h"

#include "Platform/AtomicFile.h"
#include "storage/StorageLog.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QStandardPaths>

#include <cerrno>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Snapwell::EventStoreFiles {

bool hasEntry(const QString& path) {
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0;
}

namespace {

// Closes a descriptor on every way out.
struct Descriptor {
    int fd = -1;
    ~Descriptor() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
};

bool writeAll(int fd, const QByteArray& bytes) {
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            if (n == 0) {
                errno = ENOSPC;
            }
            return false;
        }
        done += n;
    }
    return true;
}

// Makes a folder and whichever of its parents are missing, each owner-only as the base directory rules
// ask of data folders. The error number when that failed, else 0.
int makeFolders(const QString& path) {
    QStringList missing;
    for (QString at = QDir::cleanPath(path); !hasEntry(at); at = QFileInfo(at).path()) {
        missing.prepend(at);
        if (QFileInfo(at).path() == at) {
            break;
        }
    }
    for (const QString& folder : std::as_const(missing)) {
        if (::mkdir(QFile::encodeName(folder).constData(), S_IRWXU) != 0 && errno != EEXIST) {
            return errno;
        }
    }
    return QFileInfo(path).isDir() ? 0 : ENOTDIR;
}

// The home Trash of the freedesktop.org Trash rules, "$XDG_DATA_HOME/Trash" with "files" and "info". Qt
// makes only the last of these folders, so on an account without "~/.local/share" every move failed.
void makeHomeTrash() {
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (data.isEmpty()) {
        return;
    }
    const QString trash = data + QStringLiteral("/Trash");
    for (const QString& folder :
         {QString(trash + QStringLiteral("/files")), QString(trash + QStringLiteral("/info"))}) {
        if (QFileInfo(folder).isDir()) {
            continue;
        }
        if (const int error = makeFolders(folder)) {
            qCWarning(lcStorage).noquote() << QStringLiteral("EventStore: couldn't make the Trash at ") +
                                                  trash + QStringLiteral(": ") + qt_error_string(error);
            return;
        }
    }
}

} // namespace

std::optional<QByteArray> readBounded(const QString& path, qint64 maxBytes, Platform::Links links) {
    Platform::FileRead read = Platform::readFile(path, maxBytes, links);
    if (!read.ok()) {
        return std::nullopt;
    }
    return std::move(read.bytes);
}

std::optional<QString> writeAtomically(const QString& path, const QByteArray& bytes) {
    return Platform::writeFileAtomically(path, bytes);
}

std::optional<QString> appendLine(const QString& path, const QByteArray& line) {
    const QByteArray name = QFile::encodeName(path);
    // Only a regular file of our own is appended to: never a link's target, a FIFO or a device. One that
    // is not there is not made here.
    struct stat before {};
    if (::lstat(name.constData(), &before) != 0) {
        return qt_error_string(errno);
    }
    if (!S_ISREG(before.st_mode)) {
        return S_ISLNK(before.st_mode) ? QStringLiteral("a symbolic link")
                                       : QStringLiteral("not a regular file");
    }
    Descriptor file;
    do {
        file.fd =
            ::open(name.constData(), O_RDWR | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    } while (file.fd < 0 && errno == EINTR);
    if (file.fd < 0) {
        return qt_error_string(errno);
    }
    struct stat opened {};
    if (::fstat(file.fd, &opened) != 0) {
        return qt_error_string(errno);
    }
    if (!S_ISREG(opened.st_mode)) {
        return QStringLiteral("not a regular file");
    }

    // Only the last byte is looked at: a last row without its line feed (a file edited by hand, or one
    // whose line feed never reached the disk) is finished rather than cut, and a huge file costs nothing.
    // A torn row thus stays a line of its own, which readers skip when it does not parse.
    const off_t end = opened.st_size;
    QByteArray bytes = line;
    if (end > 0) {
        char last = 0;
        ssize_t got = 0;
        do {
            got = ::pread(file.fd, &last, 1, end - 1);
        } while (got < 0 && errno == EINTR);
        if (got < 0) {
            return qt_error_string(errno);
        }
        if (got == 1 && last != '\n') {
            bytes.prepend('\n');
        }
    }
    if (!writeAll(file.fd, bytes)) {
        const int error = errno;
        // A part of the line would be a torn row; without it the file is as it was.
        if (::ftruncate(file.fd, end) != 0) {
            qCWarning(lcStorage).noquote()
                << QStringLiteral("EventStore: couldn't take back a part-written line of ") + path;
        }
        return qt_error_string(error);
    }
    return std::nullopt;
}

namespace {

// The mode of what has the name, not of a link's target; nothing when there is nothing. A link is
// logged once per path.
std::optional<mode_t> ownEntryMode(const QString& path) {
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0) {
        return std::nullopt;
    }
    if (S_ISLNK(info.st_mode)) {
        static std::mutex mutex;
        static QSet<QString> reported;
        const std::lock_guard lock(mutex);
        if (!reported.contains(path)) {
            reported.insert(path);
            qCWarning(lcStorage).noquote()
                << QStringLiteral("EventStore: skipped ") + path + QStringLiteral(", a symbolic link");
        }
    }
    return info.st_mode;
}

} // namespace

bool isLink(const QString& path) {
    const std::optional<mode_t> mode = ownEntryMode(path);
    return mode && S_ISLNK(*mode);
}

bool isOwnFolder(const QString& path) {
    const std::optional<mode_t> mode = ownEntryMode(path);
    return mode && S_ISDIR(*mode);
}

bool isOwnFile(const QString& path) {
    const std::optional<mode_t> mode = ownEntryMode(path);
    return mode && S_ISREG(*mode);
}

bool moveToTrash(const QString& path) {
    makeHomeTrash();
    QString where;
    if (!QFile::moveToTrash(path, &where)) {
        return false;
    }
    if (QFileInfo(where).isAbsolute()) {
        return true;
    }
    // When it cannot set up the Trash, Qt moves the file below the working directory and still reports
    // success. Undo that, so the caller hears of the failure and the file is where it was.
    const QString misplaced = QDir::current().absoluteFilePath(where);
    if (QDir().rename(misplaced, path)) {
        QFile::remove(QDir::current().absoluteFilePath(QStringLiteral("info/") + QFileInfo(where).fileName() +
                                                       QStringLiteral(".trashinfo")));
    } else {
        qCWarning(lcStorage).noquote() << QStringLiteral("EventStore: couldn't reach the Trash; ") + path +
                                              QStringLiteral(" is now at ") + misplaced;
    }
    return false;
}

} // namespace Snapwell::EventStoreFiles
