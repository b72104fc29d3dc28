#include "link/LinkBrowser.h"

#include <QTimer>

#include <algorithm>

namespace Snapwell {

LinkBrowser::LinkBrowser(QString type, QObject* parent)
    : QObject(parent), m_type(std::move(type)), m_retry(new QTimer(this)) {}

LinkBrowser::~LinkBrowser() = default;

void LinkBrowser::start() {}

QStringList LinkBrowser::acceptedNames(const QList<FoundService>& services, Omberly::LinkRole role) {
    QStringList names;
    for (const FoundService& service : services) {
        if (service.resolved && Omberly::LinkService::acceptsRole(service.roles, role)) {
            names.append(service.name);
        }
    }
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

std::optional<LinkEndpoint> LinkBrowser::endpointOf(const QList<FoundService>& services,
                                                    const QString& name) {
    for (const FoundService& service : services) {
        if (service.name == name && service.endpoint) {
            return service.endpoint;
        }
    }
    return std::nullopt;
}

std::optional<QString> LinkBrowser::txtValue(const QList<QByteArray>& entries, const QString& key) {
    Q_UNUSED(entries);
    Q_UNUSED(key);
    return std::nullopt;
}

} // namespace Snapwell
