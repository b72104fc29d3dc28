/*
 * Reads files only if they are regular ones, so that a device, pipe or directory under the
 * expected name is turned down. The constructors open at once and leave the outcome in the status,
 * which callers check before reading. `readFile` does all of this in one call and adds a size
 * limit.
 */
#include "Platform/RegularFile.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <limits>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Platform {

namespace {
// Reads go in pieces of this size, so a buffer grows with what arrives rather than with the bound.
constexpr qint64 kReadPieceBytes = 64 * 1024;
} // namespace

RegularFile::RegularFile(const QString& path, Links links) {
    open(AT_FDCWD, QFile::encodeName(path), links == Links::refuse);
}

RegularFile::RegularFile(int directory, const QString& name) {
    open(directory, QFile::encodeName(name), true);
}

// A relative name is looked up from `directory`; AT_FDCWD stands for the current one. With
// `nofollow` only the last part of the name may not be a link; links in the directories before it
// are still followed.
void RegularFile::open(int directory, const QByteArray& name, bool nofollow) {
    struct stat before {};
    if (::fstatat(directory, name.constData(), &before, nofollow ? AT_SYMLINK_NOFOLLOW : 0) != 0) {
        m_status = errno == ENOENT ? Status::missing : Status::failed;
        m_error = qt_error_string(errno);
        return;
    }
    // Checked before opening: opening some devices already does something.
    if (!S_ISREG(before.st_mode)) {
        m_status = Status::notRegular;
        m_error = S_ISLNK(before.st_mode) ? QStringLiteral("a symbolic link")
                                          : QStringLiteral("not a regular file");
        return;
    }
    // O_NONBLOCK keeps the open from hanging should the name have become a pipe since the check,
    // and O_NOCTTY keeps a terminal from becoming the process's own.
    int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
    if (nofollow) {
        flags |= O_NOFOLLOW;
    }
    do {
        m_fd = ::openat(directory, name.constData(), flags);
    } while (m_fd < 0 && errno == EINTR);
    if (m_fd < 0) {
        // With O_NOFOLLOW, ELOOP means that the name has become a link since the first check.
        m_status = errno == ENOENT ? Status::missing : errno == ELOOP ? Status::notRegular : Status::failed;
        m_error = qt_error_string(errno);
        return;
    }
    // Checked again on what was opened: the name may have been given to something else meanwhile.
    struct stat opened {};
    if (::fstat(m_fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
        m_status = Status::notRegular;
        m_error = QStringLiteral("not a regular file");
        ::close(m_fd);
        m_fd = -1;
        return;
    }
    m_status = Status::open;
    m_size = opened.st_size;
    m_mode = opened.st_mode & 07777;
}

RegularFile::~RegularFile() {
    if (m_fd >= 0) {
        ::close(m_fd);
    }
}

bool RegularFile::seek(qint64 offset) {
    if (m_fd < 0 || ::lseek(m_fd, offset, SEEK_SET) < 0) {
        m_error = m_fd < 0 ? QStringLiteral("not open") : qt_error_string(errno);
        return false;
    }
    return true;
}

std::optional<QByteArray> RegularFile::read(qint64 maxBytes) {
    if (m_fd < 0) {
        return std::nullopt;
    }
    QByteArray bytes;
    // The size seen at opening is only a hint, held to 1 MiB here (16 pieces of 64 KiB); a file
    // that has grown since is still read on, up to `maxBytes`.
    bytes.reserve(std::clamp<qint64>(m_size, 0, std::min(maxBytes, kReadPieceBytes * 16)));
    while (bytes.size() < maxBytes) {
        const qint64 want = std::min(kReadPieceBytes, maxBytes - bytes.size());
        const qsizetype start = bytes.size();
        bytes.resize(start + want);
        const ssize_t got = ::read(m_fd, bytes.data() + start, static_cast<size_t>(want));
        if (got < 0) {
            // Drops the piece added for this read, so a retry starts again at the same place.
            bytes.resize(start);
            if (errno == EINTR) {
                continue;
            }
            m_error = qt_error_string(errno);
            return std::nullopt;
        }
        bytes.resize(start + got);
        if (got == 0) {
            break;
        }
    }
    return bytes;
}

FileRead readFile(const QString& path, qint64 maxBytes, Links links) {
    RegularFile file(path, links);
    switch (file.status()) {
    case RegularFile::Status::open:
        break;
    case RegularFile::Status::missing:
        return {FileRead::Status::missing, {}, file.errorString()};
    case RegularFile::Status::notRegular:
        return {FileRead::Status::notRegular, {}, file.errorString()};
    case RegularFile::Status::failed:
        return {FileRead::Status::failed, {}, file.errorString()};
    }
    // Asks for one byte more than allowed, to tell a file that just fits from one too large: with
    // a limit of 100, 101 bytes read means too large. The largest qint64 is left as it is, since
    // adding one would overflow.
    const qint64 bound = maxBytes < std::numeric_limits<qint64>::max() ? maxBytes + 1 : maxBytes;
    std::optional<QByteArray> bytes = file.read(bound);
    if (!bytes) {
        return {FileRead::Status::failed, {}, file.errorString()};
    }
    if (bytes->size() > maxBytes) {
        return {FileRead::Status::tooLarge, {}, QStringLiteral("larger than %1 bytes").arg(maxBytes)};
    }
    return {FileRead::Status::ok, std::move(*bytes), {}};
}

} // namespace Platform
