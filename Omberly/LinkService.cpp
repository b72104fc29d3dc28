/*
 * Builds the TXT record that announces the roles a booth accepts, reads its roles value back for a
 * browsing client, and words the refusal for a version mismatch. txtRecord and acceptsRole share
 * the raw role names and the comma, so they must change together.
 */
#include "Omberly/LinkService.h"

#include <QStringList>

namespace Omberly {

using namespace Qt::Literals::StringLiterals;

QString LinkService::versionMismatch(const QString& boothName, qint64 theirs) {
    return u"\u201c"_s + boothName + u"\u201d runs a different version of Lumabo (link "_s +
           QString::number(protocolVersion) + u"; this device has "_s + QString::number(theirs) + u"). "_s +
           u"Update Lumabo on both devices to the latest version, then try again."_s;
}

QList<std::pair<QString, QString>> LinkService::txtRecord(const QSet<LinkRole>& accepted) {
    QStringList roles;
    // Walks allCases instead of the set because a QSet has no dependable order.
    for (const LinkRole role : allCases<LinkRole>()) {
        if (accepted.contains(role)) {
            roles.append(toRaw(role));
        }
    }
    return {{txtRoles, roles.join(u',')}, {txtVersion, QString::number(protocolVersion)}};
}

bool LinkService::acceptsRole(const std::optional<QString>& rolesValue, LinkRole role) {
    if (!rolesValue) {
        return role == LinkRole::display;
    }
    const QString wanted = toRaw(role);
    for (const QString& piece : rolesValue->split(u',')) {
        qsizetype begin = 0;
        qsizetype end = piece.size();
        // Only spaces and tabs are trimmed; other white space is part of the piece.
        while (begin < end && (piece[begin] == u' ' || piece[begin] == u'\t')) {
            ++begin;
        }
        while (end > begin && (piece[end - 1] == u' ' || piece[end - 1] == u'\t')) {
            --end;
        }
        // The whole trimmed piece must match, including case: " display" matches display,
        // "displays" does not. An empty value splits into one empty piece, which matches no role.
        if (QStringView(piece).sliced(begin, end - begin) == wanted) {
            return true;
        }
    }
    return false;
}

} // namespace Omberly
