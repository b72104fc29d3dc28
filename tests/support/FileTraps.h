#pragma once

// Files that trip up careless readers and writers, made inside a test's own folder: a disk that fills
// up, FIFOs, and a log of what was said meanwhile. Shared by the platform and storage tests.

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>

#include <chrono>
#include <csignal>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace FileTraps {

// While it lives, no file of this process may grow past `bytes` (RLIMIT_FSIZE) and SIGXFSZ is ignored,
// so writes beyond that fail as on a full disk. The destructor restores both, also when an assertion
// leaves the test early. `active()` says whether the limit took effect.
class FileSizeLimit {
public:
    explicit FileSizeLimit(qint64 bytes) {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        m_signalSaved = ::sigaction(SIGXFSZ, &ignore, &m_savedSignal) == 0;
        if (::getrlimit(RLIMIT_FSIZE, &m_savedLimit) != 0) {
            return;
        }
        rlimit small = m_savedLimit;
        small.rlim_cur = static_cast<rlim_t>(bytes);
        m_limited = ::setrlimit(RLIMIT_FSIZE, &small) == 0;
    }
    ~FileSizeLimit() { lift(); }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

    bool active() const { return m_limited; }

    // Restores the limit and the signal before the test goes on to check what was written.
    void lift() {
        if (m_limited) {
            ::setrlimit(RLIMIT_FSIZE, &m_savedLimit);
            m_limited = false;
        }
        if (m_signalSaved) {
            ::sigaction(SIGXFSZ, &m_savedSignal, nullptr);
            m_signalSaved = false;
        }
    }

private:
    rlimit m_savedLimit{};
    struct sigaction m_savedSignal {};
    bool m_limited = false;
    bool m_signalSaved = false;
};

inline bool makeFifo(const QString& path) {
    return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
}

// A file of `bytes` zero bytes that takes no room on disk (a hole), optionally followed by `tail`: huge to
// whoever reads or copies it, free to make and to move.
inline bool makeSparse(const QString& path, qint64 bytes, const QByteArray& tail = {}) {
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        return false;
    }
    bool made = ::ftruncate(fd, static_cast<off_t>(bytes)) == 0;
    if (made && !tail.isEmpty()) {
        made = ::pwrite(fd, tail.constData(), static_cast<size_t>(tail.size()), static_cast<off_t>(bytes)) ==
               static_cast<ssize_t>(tail.size());
    }
    return ::close(fd) == 0 && made;
}

// The file's identity (device and inode) and the room it takes on disk, without following a link.
struct Identity {
    dev_t device = 0;
    ino_t inode = 0;
    qint64 allocatedBytes = -1;
    bool operator==(const Identity& other) const { return device == other.device && inode == other.inode; }
};
inline Identity identity(const QString& path) {
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0) {
        return {};
    }
    return {info.st_dev, info.st_ino, static_cast<qint64>(info.st_blocks) * 512};
}

// Runs `work` on a thread and waits for it at most a minute (a guard against a hang, not a speed check).
// When it does not finish, each FIFO in `fifos` is opened for writing and closed again, which wakes a
// reader stuck on it, so that the thread can end before this returns false.
inline bool finishes(const std::function<void()>& work, const QStringList& fifos) {
    std::packaged_task<void()> task(work);
    std::future<void> done = task.get_future();
    std::thread worker(std::move(task));
    const bool inTime = done.wait_for(std::chrono::milliseconds(60000)) == std::future_status::ready;
    if (!inTime) {
        for (int round = 0;
             round < 100 && done.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready;
             ++round) {
            for (const QString& fifo : fifos) {
                const int fd = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                if (fd >= 0) {
                    ::close(fd);
                }
            }
            done.wait_for(std::chrono::milliseconds(100));
        }
    }
    worker.join();
    return inTime;
}

// As finishes(), but `work` runs on the calling thread while a watchdog wakes the FIFOs; for work that
// makes objects which must live on this thread (a QObject made on a passing thread has no event loop).
inline bool finishesHere(const std::function<void()>& work, const QStringList& fifos) {
    std::promise<void> finished;
    std::future<void> done = finished.get_future();
    bool late = false;
    std::thread watchdog([&] {
        if (done.wait_for(std::chrono::milliseconds(60000)) == std::future_status::ready) {
            return;
        }
        late = true;
        while (done.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
            for (const QString& fifo : fifos) {
                const int fd = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                if (fd >= 0) {
                    ::close(fd);
                }
            }
        }
    });
    work();
    finished.set_value();
    watchdog.join();
    return !late;
}

// The log lines written while it lives, from any thread.
class Messages {
public:
    Messages() { m_previous = qInstallMessageHandler(&Messages::handler); }
    ~Messages() {
        qInstallMessageHandler(m_previous);
        const std::lock_guard lock(mutex());
        lines().clear();
    }
    Messages(const Messages&) = delete;
    Messages& operator=(const Messages&) = delete;

    QStringList all() const {
        const std::lock_guard lock(mutex());
        return lines();
    }
    QStringList containing(const QString& text) const { return all().filter(text); }

private:
    static std::mutex& mutex() {
        static std::mutex instance;
        return instance;
    }
    static QStringList& lines() {
        static QStringList instance;
        return instance;
    }
    static void handler(QtMsgType, const QMessageLogContext&, const QString& message) {
        const std::lock_guard lock(mutex());
        lines().append(message);
    }
    QtMessageHandler m_previous = nullptr;
};

} // namespace FileTraps
