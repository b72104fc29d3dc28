#pragma once

#include <QDir>
#include <QImage>
#include <QStringList>

#include <gtest/gtest.h>

#include <mutex>

// Shared helpers of the imaging tests: the committed test photos and a capture of log lines.
namespace ImagingTestData {

inline QString path(const QString& name) {
    return QDir(qEnvironmentVariable("LUMABO_TEST_DATA")).filePath(name);
}

// The public-domain astronaut portrait (512 × 512, one face, plain studio background).
inline QImage astronaut() {
    return QImage(path(QStringLiteral("astronaut.png"))).convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

// The centre of the astronaut's face, and a point of the studio wall far from her.
inline QPoint astronautFaceCentre() {
    return {223, 113};
}

// Records the log lines of one component (those starting with `prefix`) while alive.
class LogCapture {
public:
    explicit LogCapture(const QString& prefix) {
        lines().clear();
        m_prefix = prefix;
        m_previous = qInstallMessageHandler(&LogCapture::handler);
    }
    ~LogCapture() { qInstallMessageHandler(m_previous); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    QStringList captured() const {
        const std::lock_guard lock(mutex());
        QStringList mine;
        for (const QString& line : lines()) {
            if (line.startsWith(m_prefix)) {
                mine.append(line);
            }
        }
        return mine;
    }

private:
    static QStringList& lines() {
        static QStringList all;
        return all;
    }
    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }
    static void handler(QtMsgType, const QMessageLogContext&, const QString& message) {
        const std::lock_guard lock(mutex());
        lines().append(message);
    }
    QtMessageHandler m_previous = nullptr;
    QString m_prefix;
};

} // namespace ImagingTestData
