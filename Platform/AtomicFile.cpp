#include "Platform/AtomicFile.h"

#include <QSaveFile>

namespace Platform {

std::optional<QString> writeFileAtomically(const QString& path, const QByteArray& data,
                                           std::optional<QFileDevice::Permissions> permissions) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return file.errorString();
    }
    if (permissions && !file.setPermissions(*permissions)) {
        file.cancelWriting();
        return QStringLiteral("couldn't set the file's permissions");
    }
    // flush() before commit(): commit() alone can report success after a short write (disk full, a
    // size limit) and put a truncated file in place.
    if (file.write(data) != data.size() || !file.flush()) {
        const QString error = file.errorString();
        file.cancelWriting();
        return error.isEmpty() ? QStringLiteral("short write") : error;
    }
    if (!file.commit()) {
        return file.errorString();
    }
    return std::nullopt;
}

} // namespace Platform
