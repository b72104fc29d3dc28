#include "storage/EventStoreFiles.h"

#include "Platform/AtomicFile.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace Snapwell::EventStoreFiles {

std::optional<QByteArray> readBounded(const QString& path, qint64 maxBytes) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    // One byte more than expected tells an oversized file (or an endless device) from a full one; the
    // buffer is sized by the file, not by the bound.
    const qint64 expected = file.isSequential() ? maxBytes : std::min(file.size(), maxBytes);
    QByteArray bytes = file.read(expected + 1);
    if (bytes.size() > maxBytes || file.error() != QFileDevice::NoError) {
        return std::nullopt;
    }
    return bytes;
}

std::optional<QString> writeAtomically(const QString& path, const QByteArray& bytes) {
    return Platform::writeFileAtomically(path, bytes);
}

bool appendLine(const QString& path, const QByteArray& line) {
    QFile file(path);
    // Unbuffered, so that the line goes out in one write to a file opened for appending; a file that is
    // not there is not made here.
    if (!file.open(QIODevice::ReadWrite | QIODevice::Append | QIODevice::Unbuffered |
                   QIODevice::ExistingOnly)) {
        return false;
    }
    QByteArray bytes = line;
    const qint64 size = file.size();
    if (size > 0) {
        char last = 0;
        if (file.seek(size - 1) && file.read(&last, 1) == 1 && last != '\n') {
            bytes.prepend('\n');
        }
    }
    const bool written = file.write(bytes) == bytes.size();
    file.close();
    return written;
}

bool moveToTrash(const QString& path) {
    QString where;
    if (!QFile::moveToTrash(path, &where)) {
        return false;
    }
    if (QFileInfo(where).isAbsolute()) {
        return true;
    }
    // When it cannot set up the Trash, Qt moves the file below the working directory and still reports
    // success. Undo that, so the caller hears of the failure and the file is where it was.
    const QString misplaced = QDir::current().absoluteFilePath(where);
    if (QDir().rename(misplaced, path)) {
        QFile::remove(QDir::current().absoluteFilePath(QStringLiteral("info/") + QFileInfo(where).fileName() +
                                                       QStringLiteral(".trashinfo")));
    } else {
        qWarning().noquote() << "EventStore: couldn't reach the Trash; " + path + " is now at " + misplaced;
    }
    return false;
}

} // namespace Snapwell::EventStoreFiles
