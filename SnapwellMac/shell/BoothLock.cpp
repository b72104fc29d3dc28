#include "shell/BoothLock.h"

#include <QDir>

namespace Snapwell {

BoothLock::BoothLock(const QString& dataFolder)
    : m_folder(dataFolder), m_path(QDir(dataFolder).filePath(fileName)), m_lock(m_path) {
    // Only a lock whose process has gone is stale; a booth may run for days.
    m_lock.setStaleLockTime(0);
}

std::optional<QString> BoothLock::acquire() {
    if (!QDir().mkpath(m_folder)) {
        return QStringLiteral("Lumabo can't create its data folder %1.")
            .arg(QDir::toNativeSeparators(m_folder));
    }
    if (m_lock.tryLock(0)) {
        return std::nullopt;
    }
    if (m_lock.error() == QLockFile::LockFailedError) {
        qint64 pid = 0;
        QString host;
        QString application;
        QString holder;
        if (m_lock.getLockInfo(&pid, &host, &application)) {
            holder = QStringLiteral(" (process %1)").arg(pid);
        }
        return QStringLiteral("A booth is already running on the data folder %1%2. Quit it first, or start "
                              "this one on another folder with LUMABO_DATA_DIR.")
            .arg(QDir::toNativeSeparators(m_folder), holder);
    }
    return QStringLiteral("Lumabo can't lock its data folder %1: the lock file %2 can't be written.")
        .arg(QDir::toNativeSeparators(m_folder), QDir::toNativeSeparators(m_path));
}

} // namespace Snapwell
