#pragma once

#include <QLockFile>
#include <QString>

#include <optional>

namespace Snapwell {

// One booth per data folder: two booths on one folder would share its work folder and fight over the
// camera. The lock file names the process holding it; a lock left by a booth that ended without
// cleaning up (a crash, a power cut) is taken over, since its process is gone.
class BoothLock {
public:
    static inline const QString fileName = QStringLiteral("lumabo.lock");

    explicit BoothLock(const QString& dataFolder);
    BoothLock(const BoothLock&) = delete;
    BoothLock& operator=(const BoothLock&) = delete;

    // Takes the lock; otherwise the sentence that tells the operator why the booth cannot start.
    std::optional<QString> acquire();
    QString path() const { return m_path; }

private:
    QString m_folder;
    QString m_path;
    QLockFile m_lock;
};

} // namespace Snapwell
