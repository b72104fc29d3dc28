#include "StorageTestSupport.h"

namespace StorageTest {

namespace {
QMutex captureLock;
QStringList* captured = nullptr;
} // namespace

LogCapture::LogCapture() {
    QMutexLocker lock(&captureLock);
    captured = new QStringList;
    m_previous = qInstallMessageHandler(handler);
}

LogCapture::~LogCapture() {
    qInstallMessageHandler(m_previous);
    QMutexLocker lock(&captureLock);
    delete captured;
    captured = nullptr;
}

QStringList LogCapture::lines() const {
    QMutexLocker lock(&captureLock);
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
    QMutexLocker lock(&captureLock);
    if (captured) {
        captured->append(message);
    }
}

} // namespace StorageTest
