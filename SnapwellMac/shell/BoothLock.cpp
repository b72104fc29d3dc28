#include "shell/BoothLock.h"

#include "Platform/AtomicFile.h"
#include "shell/ShellLog.h"

#include <QDebug>
#include <QDir>
#include <QFile>

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Snapwell {

namespace {

// The lock file may be replaced while it is taken (a booth that ends removes it); each replacement costs
// one more look, up to this many.
constexpr int kAttempts = 8;
// The file holds a process number and a line feed; a few bytes more are read to tell garbage.
constexpr qint64 kMaxHolderBytes = 32;

bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The process number the holder wrote, when the file holds one.
std::optional<qint64> holderOf(int fd) {
    char bytes[kMaxHolderBytes + 1] = {};
    const ssize_t got = ::pread(fd, bytes, kMaxHolderBytes, 0);
    if (got <= 0) {
        return std::nullopt;
    }
    bool ok = false;
    const qint64 pid = QByteArray(bytes, got).trimmed().toLongLong(&ok);
    return ok && pid > 0 ? std::optional<qint64>(pid) : std::nullopt;
}

} // namespace

BoothLock::BoothLock(const QString& dataFolder)
    : m_folder(dataFolder), m_path(QDir(dataFolder).filePath(fileName)) {}

BoothLock::~BoothLock() {
    if (m_fd < 0) {
        return;
    }
    // Removed while still held, and only when the name is still this file: a booth that opened it
    // meanwhile sees it gone once it holds it, and makes a new one.
    const QByteArray name = QFile::encodeName(m_path);
    struct stat held {};
    struct stat named {};
    if (::fstat(m_fd, &held) == 0 && ::lstat(name.constData(), &named) == 0 && sameFile(held, named)) {
        ::unlink(name.constData());
    }
    ::close(m_fd);
}

std::optional<QString> BoothLock::acquire() {
    if (m_fd >= 0) {
        return std::nullopt;
    }
    if (!QDir().mkpath(m_folder)) {
        return QStringLiteral("Lumabo can't create its data folder %1.")
            .arg(QDir::toNativeSeparators(m_folder));
    }
    const auto cannotLock = [this](const QString& reason) {
        return QStringLiteral("Lumabo can't lock its data folder %1: the lock file %2 can't be written (%3).")
            .arg(QDir::toNativeSeparators(m_folder), QDir::toNativeSeparators(m_path), reason);
    };
    const QByteArray name = QFile::encodeName(m_path);
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        // A link, a FIFO or a folder under the name is neither followed nor opened: it is kept aside and a
        // file of the booth's own takes its place.
        struct stat found {};
        if (::lstat(name.constData(), &found) == 0 && !S_ISREG(found.st_mode)) {
            QString keptAs;
            if (const std::optional<QString> error = Platform::moveAside(m_path, &keptAs)) {
                // A link, a FIFO or a device holds nothing of the booth's: rather than stop the booth, it
                // goes. A folder may hold someone's files and stays.
                if (S_ISDIR(found.st_mode) || ::unlink(name.constData()) != 0) {
                    return cannotLock(*error);
                }
                qCWarning(lcShell).noquote()
                    << QStringLiteral("Lumabo: %1 was not a file and couldn't be kept aside (%2); removed it")
                           .arg(m_path, *error);
                continue;
            }
            qCWarning(lcShell).noquote()
                << QStringLiteral("Lumabo: %1 was not a file; kept it as %2").arg(m_path, keptAs);
            continue;
        }
        int fd = -1;
        do {
            fd = ::open(name.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY,
                        0644);
        } while (fd < 0 && errno == EINTR);
        if (fd < 0) {
            if (errno == ELOOP) {
                continue; // made a link meanwhile
            }
            return cannotLock(qt_error_string(errno));
        }
        struct stat opened {};
        if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
            ::close(fd);
            continue; // replaced by something else meanwhile
        }
        int locked = 0;
        do {
            locked = ::flock(fd, LOCK_EX | LOCK_NB);
        } while (locked != 0 && errno == EINTR);
        if (locked != 0) {
            const int error = errno;
            if (error != EWOULDBLOCK) {
                ::close(fd);
                return cannotLock(qt_error_string(error));
            }
            const std::optional<qint64> holder = holderOf(fd);
            ::close(fd);
            return QStringLiteral(
                       "A booth is already running on the data folder %1%2. Quit it first, or start "
                       "this one on another folder with LUMABO_DATA_DIR.")
                .arg(QDir::toNativeSeparators(m_folder),
                     holder ? QStringLiteral(" (process %1)").arg(*holder) : QString());
        }
        // The file may have been removed or replaced between the open and the lock: only the lock on the
        // file that has the name counts.
        struct stat named {};
        if (::lstat(name.constData(), &named) != 0 || !sameFile(opened, named)) {
            ::close(fd);
            continue;
        }
        // For the operator's message only: the lock holds whatever the file says.
        const QByteArray pid = QByteArray::number(qint64(::getpid())) + '\n';
        if (::ftruncate(fd, 0) != 0 ||
            ::pwrite(fd, pid.constData(), size_t(pid.size()), 0) != ssize_t(pid.size())) {
            qCWarning(lcShell).noquote()
                << QStringLiteral("Lumabo: couldn't write the process number into ") + m_path +
                       QStringLiteral(": ") + qt_error_string(errno);
        }
        m_fd = fd;
        return std::nullopt;
    }
    return cannotLock(QStringLiteral("it keeps being replaced"));
}

} // namespace Snapwell
