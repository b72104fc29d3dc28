#pragma once

#include "Omberly/Event.h"
#include "Omberly/LayoutSummary.h"
#include "Omberly/RecordCoding.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <map>

namespace Omberly {

// Everything a console needs to draw its event list.
struct AdminEventList {
    QList<Event> events;
    QString activeEventID;
    std::map<QString, qint64> sessionCounts; // by event id; every listed event, 0 included
    QList<LayoutSummary> layouts;
    std::map<QString, QByteArray> logoThumbnails; // by event id: PNG, at most 160 pixels a side

    AdminEventList() = default;
    AdminEventList(QList<Event> listEvents, QString activeID, std::map<QString, qint64> counts,
                   QList<LayoutSummary> listLayouts, std::map<QString, QByteArray> thumbnails)
        : events(std::move(listEvents)), activeEventID(std::move(activeID)), sessionCounts(std::move(counts)),
          layouts(std::move(listLayouts)), logoThumbnails(std::move(thumbnails)) {}

    // All five members are required; empty collections are written, never left out.
    static constexpr auto jsonFields() {
        using A = AdminEventList;
        return JSONFields("AdminEventList", field(u"events", &A::events),
                          field(u"activeEventID", &A::activeEventID),
                          field(u"sessionCounts", &A::sessionCounts), field(u"layouts", &A::layouts),
                          field(u"logoThumbnails", &A::logoThumbnails));
    }

    friend bool operator==(const AdminEventList&, const AdminEventList&) = default;
};

} // namespace Omberly
