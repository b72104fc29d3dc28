#include "delivery/GalleryServer.h"

namespace Snapwell {

void GalleryServer::start(EventStore* events) {
    // Serving pages comes later; until then the gallery keeps the store and stays closed.
    m_events = events;
}

std::optional<QString> GalleryServer::lanAddress() const {
    return std::nullopt;
}

std::optional<QString> GalleryServer::shareURL(const QString& eventID, const QString& session) const {
    const auto address = lanAddress();
    if (!address) {
        return std::nullopt;
    }
    return QStringLiteral("http://") + *address + u':' + QString::number(port) + QStringLiteral("/e/") +
           eventID + u'/' + session;
}

} // namespace Snapwell
