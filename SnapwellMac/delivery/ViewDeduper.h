#pragma once

#include <QDateTime>
#include <QHash>
#include <QString>

#include <mutex>

namespace Snapwell {

// Decides which gallery page views are counted: one per key (event, session and phone) every ten
// minutes, with a bounded table. Safe to call from several threads.
class ViewDeduper {
public:
    static constexpr qint64 windowSeconds = 600;
    static constexpr qsizetype capacity = 4096;

    bool shouldCount(const QString& key, const QDateTime& now);

private:
    std::mutex m_lock;
    QHash<QString, QDateTime> m_seen;
};

} // namespace Snapwell
