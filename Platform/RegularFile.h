#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace Platform {

// Whether the last part of a path may be a symbolic link. Files inside the booth's own folders are
// taken only as they are: a link there could lead a read or a change of mode anywhere.
enum class Links { follow, refuse };

// A file opened for reading only when it is a regular file. A FIFO or a device is looked at before it is
// opened and opened without waiting, then refused by what the open descriptor is: it can neither block
// the reader nor feed it without end.
class RegularFile {
public:
    enum class Status { open, missing, notRegular, failed };

    explicit RegularFile(const QString& path, Links links = Links::follow);
    // The entry `name` of the open folder `directory`, never a link: the file is found in that folder
    // whatever its path leads to by now.
    RegularFile(int directory, const QString& name);
    ~RegularFile();
    RegularFile(const RegularFile&) = delete;
    RegularFile& operator=(const RegularFile&) = delete;

    Status status() const { return m_status; }
    bool isOpen() const { return m_status == Status::open; }
    // Why it did not open, or why the last read failed; for logs.
    QString errorString() const { return m_error; }
    int descriptor() const { return m_fd; }
    // The size and permission bits when it was opened. The size is a hint: reads never rely on it.
    qint64 size() const { return m_size; }
    unsigned permissionBits() const { return m_mode; }

    bool seek(qint64 offset);
    // From the current position to the end, or `maxBytes` bytes when there are more; nothing when
    // reading failed.
    std::optional<QByteArray> read(qint64 maxBytes);

private:
    // Looks at the entry (without following a link when `nofollow`), then opens it.
    void open(int directory, const QByteArray& name, bool nofollow);

    int m_fd = -1;
    Status m_status = Status::failed;
    QString m_error;
    qint64 m_size = 0;
    unsigned m_mode = 0;
};

struct FileRead {
    enum class Status { ok, missing, notRegular, tooLarge, failed };
    Status status = Status::failed;
    QByteArray bytes{}; // only when ok
    QString error{};    // for logs when not ok

    bool ok() const { return status == Status::ok; }
};

// The whole of a regular file that holds at most `maxBytes`, measured by the bytes actually read (one
// more than the bound tells an oversized file), never by the size the system reports.
FileRead readFile(const QString& path, qint64 maxBytes, Links links = Links::follow);

} // namespace Platform
