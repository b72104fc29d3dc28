#include "Omberly/ActivityEntry.h"

namespace Omberly {

ActivityEntry::ActivityEntry(const QDateTime& time_, Kind kind_, std::optional<QString> session_,
                             std::optional<QString> layout_, std::optional<qint64> count_)
    : time(wholeSeconds(time_)), kind(kind_), session(std::move(session_)), layout(std::move(layout_)),
      count(count_) {}

size_t qHash(ActivityEntry::Kind kind, size_t seed) {
    return qHash(toRaw(kind), seed);
}

QJsonValue JSONCoder<ActivityEntry>::encode(const ActivityEntry& entry) {
    JSONObjectWriter out;
    out.put(QStringLiteral("time"), entry.time);
    out.put(QStringLiteral("kind"), entry.kind);
    out.put(QStringLiteral("session"), entry.session);
    out.put(QStringLiteral("layout"), entry.layout);
    out.put(QStringLiteral("count"), entry.count);
    return out.take();
}

ActivityEntry JSONCoder<ActivityEntry>::decode(const JSONValue& in) {
    in.object("an activity entry");
    // Read in member order so the first unreadable member is the one reported.
    const QDateTime time = in.required<QDateTime>(u"time");
    const ActivityEntry::Kind kind = in.required<ActivityEntry::Kind>(u"kind");
    std::optional<QString> session = in.optional<QString>(u"session");
    std::optional<QString> layout = in.optional<QString>(u"layout");
    const std::optional<qint64> count = in.optional<qint64>(u"count");
    return ActivityEntry(time, kind, std::move(session), std::move(layout), count);
}

} // namespace Omberly
