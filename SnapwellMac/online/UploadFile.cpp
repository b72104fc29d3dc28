#include "online/UploadFile.h"

#include "Platform/RegularFile.h"

#include <QCryptographicHash>
#include <QFileInfo>

namespace Snapwell {

namespace {

// Files are hashed in pieces of this size, so a large animation never sits in memory whole.
constexpr qint64 kPieceBytes = 1024 * 1024;

} // namespace

MeasuredFile measureUploadFile(const QString& path, bool digest) {
    const QString name = QFileInfo(path).fileName();
    Platform::RegularFile file(path, Platform::Links::refuse);
    if (!file.isOpen()) {
        throw UploadFileError(QStringLiteral("Couldn't open ") + name + QStringLiteral(" to upload it: ") +
                              file.errorString());
    }
    QCryptographicHash hash(QCryptographicHash::Sha256);
    MeasuredFile measured;
    for (;;) {
        const std::optional<QByteArray> piece = file.read(kPieceBytes);
        if (!piece) {
            throw UploadFileError(QStringLiteral("Couldn't read ") + name +
                                  QStringLiteral(" to upload it: ") + file.errorString());
        }
        if (piece->isEmpty()) {
            break;
        }
        measured.size += piece->size();
        if (digest) {
            hash.addData(*piece);
        }
    }
    // What is sent is read again from the file: it must still be the file that was measured.
    if (measured.size != file.size() || QFileInfo(path).size() != measured.size) {
        throw UploadFileError(name + QStringLiteral(" changed while it was read; it is sent later."));
    }
    if (digest) {
        measured.sha256 = QString::fromLatin1(hash.result().toHex());
    }
    return measured;
}

} // namespace Snapwell
