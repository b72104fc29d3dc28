#pragma once

#include <QString>

#include <optional>

namespace Snapwell {

// One booth per data folder: two booths on one folder would share its work folder and fight over the
// camera. The booth holds an advisory lock (flock) on the lock file for as long as it runs, and the
// system lets go of it when the process ends however it ends; so a lock left by a booth that crashed is
// free again, whatever the file holds. The file names the holder's process for the operator's message.
class BoothLock {
public:
    static inline const QString fileName = QStringLiteral("lumabo.lock");

    explicit BoothLock(const QString& dataFolder);
    ~BoothLock(); // removes the lock file when it holds the lock
    BoothLock(const BoothLock&) = delete;
    BoothLock& operator=(const BoothLock&) = delete;

    // Takes the lock; otherwise the sentence that tells the operator why the booth cannot start.
    std::optional<QString> acquire();
    QString path() const { return m_path; }

private:
    QString m_folder;
    QString m_path;
    int m_fd = -1;
};

} // namespace Snapwell
