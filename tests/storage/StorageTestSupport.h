/*
 * Small helpers for tests that touch the environment and the disk. The file functions report
 * failure through their return value and throw nothing themselves.
 */
#pragma once

#include "support/LogCapture.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>

namespace StorageTest {

using TestSupport::LogCapture;

// Sets an environment variable while it lives; the old value (or its absence) comes back on every way
// out of the test.
class EnvironmentOverride {
public:
    EnvironmentOverride(const char* name, const QByteArray& value)
        : m_name(name), m_wasSet(qEnvironmentVariableIsSet(name)), m_saved(qgetenv(name)) {
        qputenv(name, value);
    }
    ~EnvironmentOverride() {
        if (m_wasSet) {
            qputenv(m_name, m_saved);
        } else {
            qunsetenv(m_name);
        }
    }
    EnvironmentOverride(const EnvironmentOverride&) = delete;
    EnvironmentOverride& operator=(const EnvironmentOverride&) = delete;

private:
    // Only the pointer is kept, so the name must outlive this object; a string literal does.
    const char* m_name;
    // qgetenv gives an empty array for an unset variable and an empty one alike, so presence is
    // kept apart.
    bool m_wasSet;
    QByteArray m_saved;
};

inline bool writeFile(const QString& path, const QByteArray& bytes) {
    // Opening for writing creates the file but not its folder.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

inline QByteArray readFile(const QString& path) {
    QFile file(path);
    // An unreadable file and an empty one give the same result.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline QStringList entries(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                  QDir::Name);
}

} // namespace StorageTest
