/*
 * Converts a session summary to and from a JSON object member by member, using the same four keys
 * as the record's field list.
 */
#include "Omberly/SessionSummary.h"

namespace Omberly {

QJsonValue JSONCoder<SessionSummary>::encode(const SessionSummary& summary) {
    JSONObjectWriter out;
    out.put(QStringLiteral("name"), summary.name);
    out.put(QStringLiteral("hidden"), summary.hidden);
    out.put(QStringLiteral("animated"), summary.animated);
    out.put(QStringLiteral("thumbnail"), summary.thumbnail);
    return out.take();
}

SessionSummary JSONCoder<SessionSummary>::decode(const JSONValue& in) {
    in.object("SessionSummary");
    SessionSummary summary;
    summary.name = in.required<QString>(u"name");
    summary.hidden = in.required<bool>(u"hidden");
    summary.animated = in.required<bool>(u"animated");
    // A missing or null thumbnail reads as none, whereas the three members above are required.
    summary.thumbnail = in.optional<QByteArray>(u"thumbnail");
    return summary;
}

} // namespace Omberly
