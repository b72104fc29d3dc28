/*
 * Adapts a file handed over by the USB camera layer to the tethered-file interface: it supplies a
 * fallback name, sorts the file into a kind and checks the reported size before asking for the
 * data.
 */
#include "camera/ICTetheredFile.h"

#include "camera/ptp/PTP.h"

namespace Snapwell {

QString ICTetheredFile::name() const {
    const QString reported = m_file->name();
    return reported.isEmpty() ? QStringLiteral("photo") : reported;
}

TetheredFileKind ICTetheredFile::kind() const {
    // The fallback name "photo" has no extension, so the type identifier decides then; the raw
    // flag is consulted only when neither gives a kind.
    const TetheredFileKind kind = TetheredFileKinds::from(name(), m_file->uti());
    if (kind == TetheredFileKind::other) {
        return m_file->isRaw() ? TetheredFileKind::raw : TetheredFileKind::other;
    }
    return kind;
}

void ICTetheredFile::read(std::function<void(std::optional<QByteArray>, std::optional<QString>)> completion) {
    const qint64 size = m_file->fileSize();
    if (size < 1) {
        completion(std::nullopt, QStringLiteral("The camera reported an empty file."));
        return;
    }
    // The same bound as every other download from a body.
    if (size > qint64(PTP::maxObjectSize)) {
        completion(std::nullopt, QStringLiteral("The photo is too large (%1 bytes).").arg(size));
        return;
    }
    m_file->requestReadData(0, quint64(size), std::move(completion));
}

} // namespace Snapwell
