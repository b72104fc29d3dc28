#include "Platform/AtomicFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Platform {

namespace {

// Attempts at a free temporary name before giving up; a clash is already unlikely once.
constexpr int kNameAttempts = 100;
// A temporary file is named after its file, the marker and this many characters of the alphabet below.
constexpr qsizetype kSuffixLength = 6;
// The program's own mark in a temporary name: nothing a person would type after a file's name.
constexpr char kTemporaryMarker[] = ".lumabo-tmp-";
constexpr char kSuffixAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
// Copies kept aside of one file: that many means something keeps damaging it, and the disk is not
// theirs to fill.
constexpr int kMaxAsideCopies = 1000;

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

QString randomSuffix() {
    QString suffix(kSuffixLength, u'0');
    for (QChar& c : suffix) {
        c = QLatin1Char(kSuffixAlphabet[QRandomGenerator::global()->bounded(
            static_cast<int>(sizeof(kSuffixAlphabet) - 1))]);
    }
    return suffix;
}

QString tooManyCopies() {
    return QStringLiteral("%1 copies are kept aside already").arg(kMaxAsideCopies);
}

bool isSuffixCharacter(QChar c) {
    return c.unicode() != 0 && c.unicode() < 128 &&
           std::strchr(kSuffixAlphabet, static_cast<char>(c.unicode())) != nullptr;
}

QString asideCandidate(const QString& path, int number) {
    return number <= 1 ? asidePath(path) : asidePath(path) + u'.' + QString::number(number);
}

// Renames `from` to `to` unless something has that name already (EEXIST then); 0 or the error number.
int renameNoReplace(const QByteArray& from, const QByteArray& to) {
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0) {
        return 0;
    }
    if (errno != EINVAL && errno != ENOSYS) {
        return errno;
    }
    // A file system without the flag: looked at first, which leaves a moment in which a name made
    // meanwhile could still be replaced.
    struct stat taken {};
    if (::lstat(to.constData(), &taken) == 0) {
        return EEXIST;
    }
    if (errno != ENOENT) {
        return errno;
    }
    return ::rename(from.constData(), to.constData()) == 0 ? 0 : errno;
}

// Writes `data` to a new file under the first free aside name of `path`; 0 or the error number.
int writeAside(const QString& path, const QByteArray& data, QString* keptAs) {
    for (int number = 1; number <= kMaxAsideCopies; ++number) {
        const QString candidate = asideCandidate(path, number);
        const QByteArray name = QFile::encodeName(candidate);
        // Owner-only: the copy may hold what the file held, guests' addresses included.
        int fd = -1;
        do {
            fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                        S_IRUSR | S_IWUSR);
        } while (fd < 0 && errno == EINTR);
        if (fd < 0) {
            if (errno == EEXIST) {
                continue;
            }
            return errno;
        }
        if (!writeAll(fd, data) || ::fdatasync(fd) != 0) {
            const int error = errno;
            ::close(fd);
            ::unlink(name.constData());
            return error;
        }
        if (::close(fd) != 0) {
            const int error = errno;
            ::unlink(name.constData());
            return error;
        }
        if (keptAs) {
            *keptAs = candidate;
        }
        return 0;
    }
    return EEXIST;
}

} // namespace

std::optional<QString> writeFileAtomically(const QString& path, const QByteArray& data,
                                           std::optional<QFileDevice::Permissions> permissions) {
    const QString absolute = QFileInfo(path).absoluteFilePath();
    const QByteArray target = QFile::encodeName(absolute);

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
        temporary = QFile::encodeName(temporaryPath(absolute));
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

std::optional<QString> moveAside(const QString& path, QString* keptAs) {
    const QByteArray from = QFile::encodeName(path);
    for (int number = 1; number <= kMaxAsideCopies; ++number) {
        const QString candidate = asideCandidate(path, number);
        const int error = renameNoReplace(from, QFile::encodeName(candidate));
        if (error == 0) {
            if (keptAs) {
                *keptAs = candidate;
            }
            return std::nullopt;
        }
        if (error != EEXIST) {
            return qt_error_string(error);
        }
    }
    return tooManyCopies();
}

std::optional<QString> keepAside(const QString& path, const FileRead& read, QString* keptAs) {
    if (!read.ok()) {
        return moveAside(path, keptAs);
    }
    if (const int error = writeAside(path, read.bytes, keptAs)) {
        return error == EEXIST ? tooManyCopies() : qt_error_string(error);
    }
    return std::nullopt;
}

QString temporaryPath(const QString& path) {
    return path + QLatin1StringView(kTemporaryMarker) + randomSuffix();
}

bool isWriteLeftover(const QString& name) {
    const QLatin1StringView marker(kTemporaryMarker);
    const qsizetype base = name.size() - kSuffixLength - marker.size();
    if (base < 1 || QStringView(name).sliced(base, marker.size()) != marker) {
        return false;
    }
    const QStringView suffix = QStringView(name).sliced(base + marker.size());
    return std::all_of(suffix.begin(), suffix.end(), isSuffixCharacter);
}

QStringList removeWriteLeftovers(const QString& folder, const LeftoverSweep& sweep) {
    // Without a time, everything is old enough.
    const qint64 cutoffMs =
        sweep.changedBefore ? sweep.changedBefore->toMSecsSinceEpoch() : std::numeric_limits<qint64>::max();
    QStringList removed;
    const QDir dir(folder);
    const QStringList names =
        dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString& name : names) {
        if (!isWriteLeftover(name)) {
            continue;
        }
        const qsizetype base = name.size() - kSuffixLength - qsizetype(sizeof kTemporaryMarker - 1);
        if (!sweep.files.isEmpty() && !sweep.files.contains(name.first(base))) {
            continue;
        }
        // Taken as it is: a link of that name is not ours to follow nor to remove, nor is a folder.
        const QByteArray path = QFile::encodeName(dir.filePath(name));
        struct stat found {};
        if (::lstat(path.constData(), &found) != 0 || !S_ISREG(found.st_mode)) {
            continue;
        }
        const qint64 changedMs =
            qint64(found.st_mtim.tv_sec) * 1000 + qint64(found.st_mtim.tv_nsec) / 1'000'000;
        if (changedMs >= cutoffMs) {
            continue;
        }
        if (::unlink(path.constData()) == 0) {
            removed.append(name);
        }
    }
    return removed;
}

} // namespace Platform
