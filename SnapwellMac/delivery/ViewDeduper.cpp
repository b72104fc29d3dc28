#include "delivery/ViewDeduper.h"

namespace Snapwell {

bool ViewDeduper::shouldCount(const QString& key, const QDateTime& now) {
    std::lock_guard lock(m_lock);
    const auto young = [&now](const QDateTime& at) {
        return at.msecsTo(now) < windowSeconds * 1000;
    };
    // The window runs from the counted view: a view inside it does not extend it.
    if (const auto found = m_seen.constFind(key); found != m_seen.constEnd() && young(*found)) {
        return false;
    }
    if (m_seen.size() >= capacity) {
        m_seen.removeIf(
            [&young](const QHash<QString, QDateTime>::iterator& entry) { return !young(entry.value()); });
        if (m_seen.size() >= capacity) {
            m_seen.clear();
        }
    }
    m_seen.insert(key, now);
    return true;
}

} // namespace Snapwell
