#pragma once

// Helpers of the printing and gallery tests: log capture, stand-in commands written as small shell
// scripts into the test's own folder.

#include "support/Needs.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace DeliveryTest {

// Every wait in these tests is bounded by this; none checks how long anything takes.
constexpr int kBound = 60000;

// Collects the log lines written while it lives, from any thread.
class LogCapture {
public:
    LogCapture() : m_previous(qInstallMessageHandler(&LogCapture::handler)) {
        QMutexLocker lock(&mutex());
        store().clear();
    }
    ~LogCapture() { qInstallMessageHandler(m_previous); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    QStringList lines() const {
        QMutexLocker lock(&mutex());
        return store();
    }
    bool contains(const QString& text) const {
        const QStringList all = lines();
        return std::any_of(all.begin(), all.end(),
                           [&text](const QString& line) { return line.contains(text); });
    }

private:
    static QMutex& mutex() {
        static QMutex lock;
        return lock;
    }
    static QStringList& store() {
        static QStringList lines;
        return lines;
    }
    static void handler(QtMsgType, const QMessageLogContext&, const QString& message) {
        QMutexLocker lock(&mutex());
        store().append(message);
    }
    QtMessageHandler m_previous;
};

inline bool writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

inline QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A stand-in command: a shell script in the test's folder. The script sees its own folder as "$D".
inline QString writeScript(const QString& folder, const QString& name, const QByteArray& body) {
    const QString path = QDir(folder).filePath(name);
    const QByteArray text = "#!/bin/sh\nD=\"$(dirname \"$0\")\"\n" + body + "\n";
    if (!writeFile(path, text)) {
        return QString();
    }
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

// Runs a command of the system to its end (bounded); its exit status and combined output.
struct CommandRun {
    int status = -1;
    QString output;
};
inline CommandRun runCommand(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    if (!process.waitForStarted(kBound) || !process.waitForFinished(kBound)) {
        process.kill();
        process.waitForFinished(kBound);
        return {-1, process.errorString()};
    }
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAll())};
}

} // namespace DeliveryTest
