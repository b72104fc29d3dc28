/*
 * Turns the event list into a JSON object and back, member by member.
 */
#include "Omberly/AdminEventList.h"

namespace Omberly {

using namespace Qt::Literals::StringLiterals;

QJsonValue JSONCoder<AdminEventList>::encode(const AdminEventList& list) {
    JSONObjectWriter out;
    // The keys must match those read in `decode`; renaming one on a single side breaks the round
    // trip.
    out.put(u"events"_s, list.events);
    out.put(u"activeEventID"_s, list.activeEventID);
    out.put(u"sessionCounts"_s, list.sessionCounts);
    out.put(u"layouts"_s, list.layouts);
    out.put(u"logoThumbnails"_s, list.logoThumbnails);
    return out.take();
}

AdminEventList JSONCoder<AdminEventList>::decode(const JSONValue& in) {
    in.object("AdminEventList");
    // Filled field by field; an exception on the way discards it, so the caller gets no
    // half-filled list.
    AdminEventList list;
    list.events = in.required<QList<Event>>(u"events");
    list.activeEventID = in.required<QString>(u"activeEventID");
    list.sessionCounts = in.required<std::map<QString, qint64>>(u"sessionCounts");
    list.layouts = in.required<QList<LayoutSummary>>(u"layouts");
    list.logoThumbnails = in.required<std::map<QString, QByteArray>>(u"logoThumbnails");
    return list;
}

} // namespace Omberly
