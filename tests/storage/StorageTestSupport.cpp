/*
 * Collects Qt's log messages in one list shared by the process. The constructor installs a handler
 * that appends to the list under a lock, and the destructor puts the previous handler back before
 * freeing it.
 */
#include "StorageTestSupport.h"

#include <mutex>

namespace StorageTest {

namespace {
std::mutex captureLock;
QStringList* captured = nullptr;
} // namespace

LogCapture::LogCapture() {
    const std::lock_guard lock(captureLock);
    captured = new QStringList;
    m_previous = qInstallMessageHandler(handler);
}

LogCapture::~LogCapture() {
    // Unhooked first; a message that reaches the handler later finds a null list and is dropped.
    qInstallMessageHandler(m_previous);
    const std::lock_guard lock(captureLock);
    delete captured;
    captured = nullptr;
}

QStringList LogCapture::lines() const {
    const std::lock_guard lock(captureLock);
    return captured ? *captured : QStringList();
}

QStringList LogCapture::linesStartingWith(const QString& prefix) const {
    QStringList matching;
    for (const QString& line : lines()) {
        if (line.startsWith(prefix)) {
            matching.append(line);
        }
    }
    return matching;
}

void LogCapture::handler(QtMsgType, const QMessageLogContext&, const QString& message) {
    const std::lock_guard lock(captureLock);
    if (captured) {
        captured->append(message);
    }
}

} // namespace StorageTest
