/*
 * Builds log entries with their time cut to whole seconds, and hashes a kind through its raw
 * value, so equal kinds hash alike.
 */
#include "Omberly/ActivityEntry.h"

namespace Omberly {

ActivityEntry::ActivityEntry(const QDateTime& time_, Kind kind_, std::optional<QString> session_,
                             std::optional<QString> layout_, std::optional<qint64> count_)
    : time(wholeSeconds(time_)), kind(kind_), session(std::move(session_)), layout(std::move(layout_)),
      count(count_) {}

size_t qHash(ActivityEntry::Kind kind, size_t seed) {
    return qHash(toRaw(kind), seed);
}

} // namespace Omberly
