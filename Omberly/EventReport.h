#pragma once

#include "Omberly/ActivityEntry.h"
#include "Omberly/RecordCoding.h"

#include <QTimeZone>

namespace Omberly {

// What happened at an event, computed from its activity log in one pass.
struct EventReport {
    qint64 sessions = 0;
    // Copies printed; a print entry without a count counts one.
    qint64 prints = 0;
    qint64 qrCodes = 0;
    qint64 emails = 0;
    qint64 phones = 0;
    qint64 galleryViews = 0;
    // Absent until the first upload, so older reports stay as they were written.
    std::optional<qint64> cloudUploads;
    // Sessions per layout text.
    std::map<QString, qint64> layouts;
    // Sessions per hour of the day, index 0 to 23. A report read from JSON may hold another length.
    QList<qint64> hours = QList<qint64>(24, 0);
    std::optional<QDateTime> first;
    std::optional<QDateTime> last;

    EventReport() = default;
    // Hours are those of each entry's time in `calendar`; callers pass QTimeZone::systemTimeZone()
    // so that the busiest hour reads as the booth's local clock.
    EventReport(const QList<ActivityEntry>& entries, const QTimeZone& calendar);

    // The busiest hour of the day, the earliest among equals; absent when no hour has a session.
    std::optional<qint64> peakHour() const;

    // The report as CSV text with line feeds, headed by the event name.
    QString csv(const QString& eventName) const;

    static constexpr auto jsonFields() {
        using E = EventReport;
        return JSONFields("an event report", field(u"sessions", &E::sessions), field(u"prints", &E::prints),
                          field(u"qrCodes", &E::qrCodes), field(u"emails", &E::emails),
                          field(u"phones", &E::phones), field(u"galleryViews", &E::galleryViews),
                          field(u"cloudUploads", &E::cloudUploads), field(u"layouts", &E::layouts),
                          field(u"hours", &E::hours), field(u"first", &E::first), field(u"last", &E::last));
    }

    friend bool operator==(const EventReport&, const EventReport&) = default;
};

} // namespace Omberly
