#pragma once

#include "Omberly/JSONCoding.h"
#include "Omberly/Template.h"

#include <QHashFunctions>
#include <QList>
#include <QSet>
#include <QString>

#include <optional>
#include <utility>

namespace Omberly {

// The role a device connects in: the iPad that shows the guest screen, or a console that watches
// and administers the booth.
enum class LinkRole { display, console };

// Any other text, even in another letter case, fails the whole message that carries it.
template <>
struct RawValues<LinkRole> {
    static constexpr std::array<std::pair<LinkRole, std::string_view>, 2> table{{
        {LinkRole::display, "display"},
        {LinkRole::console, "console"},
    }};
};

inline size_t qHash(LinkRole role, size_t seed = 0) noexcept {
    return ::qHash(static_cast<int>(role), seed);
}

// What both ends of the device link agree on.
struct LinkService {
    LinkService() = delete;

    static inline const QString bonjourType = QStringLiteral("_snapwell._tcp");
    static constexpr quint16 defaultPort = 8765;
    // The only version the booth accepts in a hello; also the TXT entry "v".
    static constexpr qint64 protocolVersion = 9;
    // Longest side of the layout art a console receives.
    static constexpr qint64 layoutArtMaxPixel = 1600;
    // Most photo areas one layout save may carry; 1 to this many are accepted.
    static constexpr qint64 maxLayoutAreas = Template::maxPhotos;
    // Most sessions of an event one answer lists, the newest first.
    static constexpr qint64 maxSessionsListed = 500;
    static inline const QString txtRoles = QStringLiteral("roles");
    static inline const QString txtVersion = QStringLiteral("v");

    // The refusal a client of another link version reads before the booth closes it.
    static QString versionMismatch(const QString& boothName, qint64 theirs);

    // The booth's TXT record: "roles" (the accepted roles, display first, joined by ",") and "v".
    static QList<std::pair<QString, QString>> txtRecord(const QSet<LinkRole>& accepted);

    // Whether a browsing client in `role` keeps a service whose TXT record has this "roles" value;
    // none (no entry, or no record at all) stands for a booth that takes the guest screen only.
    static bool acceptsRole(const std::optional<QString>& rolesValue, LinkRole role);
};

} // namespace Omberly
