#include "online/OnlineSharing.h"

#include "storage/EventStore.h"

namespace Snapwell {

OnlineSharing::OnlineSharing(const QString& baseDir, EventStore& events,
                             std::shared_ptr<Platform::UserDefaults> defaults, QObject* parent)
    : QObject(parent), m_baseDir(baseDir), m_events(events), m_defaults(std::move(defaults)),
      m_records(events) {}

OnlineSharing::~OnlineSharing() = default;

void OnlineSharing::start() {}

std::optional<QString> OnlineSharing::cloudShareLink(const QString&, const QString&) {
    return std::nullopt;
}

void OnlineSharing::sessionArchived(const QString&, const QString&, const Omberly::ResolvedSettings&,
                                    std::optional<QFuture<void>>) {}

void OnlineSharing::eventWillBeDeleted(const QString&) {}

void OnlineSharing::sessionHiddenChanged(const QString&, const QString&, bool) {}

} // namespace Snapwell

#include "moc_OnlineSharing.cpp"
