/*
 * Sorts camera files into JPEG, HEIF, raw or other. The file extension decides if it is a known
 * one; the type identifier is read only after that, and a file neither one places is "other".
 */
#include "camera/Tethered.h"

namespace Snapwell {

const QSet<QString>& TetheredFileKinds::rawExtensions() {
    // Entries are lower case and without a dot, matching the form from() looks up; an entry in
    // capitals would never be found.
    static const QSet<QString> extensions{
        QStringLiteral("nef"), QStringLiteral("nrw"), QStringLiteral("arw"), QStringLiteral("srf"),
        QStringLiteral("sr2"), QStringLiteral("raf"), QStringLiteral("cr2"), QStringLiteral("cr3"),
        QStringLiteral("crw"), QStringLiteral("orf"), QStringLiteral("ori"), QStringLiteral("rw2"),
        QStringLiteral("pef"), QStringLiteral("dng"), QStringLiteral("3fr"), QStringLiteral("fff"),
        QStringLiteral("iiq"), QStringLiteral("x3f"), QStringLiteral("srw"), QStringLiteral("rwl"),
        QStringLiteral("erf"), QStringLiteral("kdc"), QStringLiteral("mrw"), QStringLiteral("mos"),
    };
    return extensions;
}

TetheredFileKind TetheredFileKinds::from(const QString& name, const std::optional<QString>& uti) {
    // The last dot counts, so "IMG.0001.NEF" gives "nef" and is raw. A name ending in a dot gives
    // an empty extension, matches nothing and goes on to the type identifier.
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot >= 0) {
        const QString extension = name.mid(dot + 1).toLower();
        if (extension == QLatin1String("jpg") || extension == QLatin1String("jpeg") ||
            extension == QLatin1String("jpe")) {
            return TetheredFileKind::jpeg;
        }
        if (extension == QLatin1String("heic") || extension == QLatin1String("heif") ||
            extension == QLatin1String("hif")) {
            return TetheredFileKind::heif;
        }
        if (rawExtensions().contains(extension)) {
            return TetheredFileKind::raw;
        }
    }
    if (!uti) {
        return TetheredFileKind::other;
    }
    const QString type = uti->toLower();
    // JPEG needs the exact identifier, while the tests below accept parts of one, so
    // "com.adobe.raw-image" counts as raw.
    if (type == QLatin1String("public.jpeg")) {
        return TetheredFileKind::jpeg;
    }
    if (type.contains(QLatin1String("heic")) || type.contains(QLatin1String("heif"))) {
        return TetheredFileKind::heif;
    }
    if (type.contains(QLatin1String("raw")) || type.endsWith(QLatin1String(".nef")) ||
        type.endsWith(QLatin1String(".arw")) || type.contains(QLatin1String("dng"))) {
        return TetheredFileKind::raw;
    }
    return TetheredFileKind::other;
}

} // namespace Snapwell
