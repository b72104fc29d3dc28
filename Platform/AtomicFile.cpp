#include "Platform/AtomicFile.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Platform {

namespace {

// Attempts at a free temporary name before giving up; a clash is already unlikely once.
constexpr int kNameAttempts = 100;

mode_t modeOf(QFileDevice::Permissions permissions) {
    mode_t mode = 0;
    const auto bit = [&](QFileDevice::Permissions flags, mode_t value) {
        if (permissions & flags) {
            mode |= value;
        }
    };
    bit(QFileDevice::ReadOwner | QFileDevice::ReadUser, S_IRUSR);
    bit(QFileDevice::WriteOwner | QFileDevice::WriteUser, S_IWUSR);
    bit(QFileDevice::ExeOwner | QFileDevice::ExeUser, S_IXUSR);
    bit(QFileDevice::ReadGroup, S_IRGRP);
    bit(QFileDevice::WriteGroup, S_IWGRP);
    bit(QFileDevice::ExeGroup, S_IXGRP);
    bit(QFileDevice::ReadOther, S_IROTH);
    bit(QFileDevice::WriteOther, S_IWOTH);
    bit(QFileDevice::ExeOther, S_IXOTH);
    return mode;
}

QByteArray randomSuffix() {
    static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    QByteArray suffix(6, '\0');
    for (char& c : suffix) {
        c = kAlphabet[QRandomGenerator::global()->bounded(static_cast<int>(sizeof(kAlphabet) - 1))];
    }
    return suffix;
}

bool writeAll(int fd, const QByteArray& data) {
    qsizetype done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.constData() + done, static_cast<size_t>(data.size() - done));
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

} // namespace

std::optional<QString> writeFileAtomically(const QString& path, const QByteArray& data,
                                           std::optional<QFileDevice::Permissions> permissions) {
    const QByteArray target = QFile::encodeName(QFileInfo(path).absoluteFilePath());

    // lstat, not stat: only a file of our own lends the new one its permissions, never a link's target.
    struct stat existing {};
    const bool replacesFile = ::lstat(target.constData(), &existing) == 0 && S_ISREG(existing.st_mode);
    if (replacesFile && ::access(target.constData(), W_OK) != 0) {
        return QStringLiteral("the existing file is not writable");
    }
    std::optional<mode_t> finalMode;
    if (permissions) {
        finalMode = modeOf(*permissions);
    } else if (replacesFile) {
        finalMode = existing.st_mode & 07777;
    }

    // Created owner-only when it will get other permissions, so that it is never more open than those;
    // a new file otherwise gets what the umask allows, as any new file would.
    QByteArray temporary;
    int fd = -1;
    for (int attempt = 0; attempt < kNameAttempts && fd < 0; ++attempt) {
        temporary = target + '.' + randomSuffix();
        fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                    finalMode ? S_IRUSR | S_IWUSR : 0666);
        if (fd < 0 && errno != EEXIST && errno != EINTR) {
            break;
        }
    }
    if (fd < 0) {
        return qt_error_string(errno);
    }
    const auto fail = [&](int error) {
        ::close(fd);
        ::unlink(temporary.constData());
        return qt_error_string(error);
    };
    if (finalMode && ::fchmod(fd, *finalMode) != 0) {
        return fail(errno);
    }
    // A short write (a full disk, a size limit) fails here rather than leaving a cut file in place.
    if (!writeAll(fd, data) || ::fdatasync(fd) != 0) {
        return fail(errno);
    }
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlink(temporary.constData());
        return qt_error_string(error);
    }
    // rename(2) replaces whatever has the name, a symbolic link included, and never follows it.
    if (::rename(temporary.constData(), target.constData()) != 0) {
        const int error = errno;
        ::unlink(temporary.constData());
        return qt_error_string(error);
    }
    return std::nullopt;
}

QString asidePath(const QString& path) {
    return path + QStringLiteral(".bad");
}

std::optional<QString> moveAside(const QString& path) {
    if (::rename(QFile::encodeName(path).constData(), QFile::encodeName(asidePath(path)).constData()) != 0) {
        return qt_error_string(errno);
    }
    return std::nullopt;
}

std::optional<QString> keepAside(const QString& path, const FileRead& read) {
    if (read.ok()) {
        return writeFileAtomically(asidePath(path), read.bytes);
    }
    return moveAside(path);
}

} // namespace Platform
