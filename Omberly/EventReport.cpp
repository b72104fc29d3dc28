/*
 * Tallies an activity log into counts, first and last times, and sessions by layout and by hour,
 * then names the busiest hour or writes the tallies as CSV. The constructor fills the members;
 * peakHour and csv only read them, so both also work on a report that was read from JSON.
 */
#include "Omberly/EventReport.h"

#include "Omberly/CSV.h"

#include <QStringList>

#include <algorithm>
#include <vector>

namespace Omberly {

namespace {

// Orders texts by Unicode scalar value. Plain UTF-16 comparison would sort characters above U+FFFF
// (surrogate pairs, e.g. emoji) before those from U+E000 to U+FFFF.
bool scalarLess(const QString& a, const QString& b) {
    // Swaps two ranges of UTF-16 units: surrogates D800-DFFF move to F800-FFFF, and E000-FFFF move
    // to D800-F7FF. An emoji starting with D83D thus ranks as F83D, above U+FF01, which ranks as
    // F701.
    const auto rank = [](char16_t unit) -> char32_t {
        if (unit < 0xD800) {
            return unit;
        }
        // Moves the private-use and compatibility area below the surrogates.
        return unit >= 0xE000 ? char32_t(unit) - 0x800 : char32_t(unit) + 0x2000;
    };
    const qsizetype n = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t x = a.at(i).unicode();
        const char16_t y = b.at(i).unicode();
        if (x != y) {
            return rank(x) < rank(y);
        }
    }
    // No unit differed, so one text begins with the other and the shorter goes first.
    return a.size() < b.size();
}

} // namespace

EventReport::EventReport(const QList<ActivityEntry>& entries, const QTimeZone& calendar) {
    for (const ActivityEntry& entry : entries) {
        // Compares every entry instead of taking the ends of the list, so the log need not be
        // sorted by time.
        if (!first || entry.time < *first) {
            first = entry.time;
        }
        if (!last || !(entry.time < *last)) {
            last = entry.time;
        }
        switch (entry.kind) {
        case ActivityEntry::Kind::session: {
            ++sessions;
            if (entry.layout) {
                ++layouts[*entry.layout];
            }
            // An invalid time has no hour; it still counts as a session.
            const int hour = entry.time.toTimeZone(calendar).time().hour();
            // hour() gives -1 for an invalid time, which must not become an index.
            if (hour >= 0 && hour < hours.size()) {
                ++hours[hour];
            }
            break;
        }
        case ActivityEntry::Kind::print:
            prints += entry.count.value_or(1);
            break;
        case ActivityEntry::Kind::qr:
            ++qrCodes;
            break;
        case ActivityEntry::Kind::email:
            ++emails;
            break;
        case ActivityEntry::Kind::phone:
            ++phones;
            break;
        case ActivityEntry::Kind::galleryView:
            ++galleryViews;
            break;
        case ActivityEntry::Kind::cloudUpload:
            // The first upload turns the absent count into 1. Without uploads it stays absent,
            // which equality tells apart from 0.
            cloudUploads = cloudUploads.value_or(0) + 1;
            break;
        }
    }
}

std::optional<qint64> EventReport::peakHour() const {
    if (hours.isEmpty()) {
        return std::nullopt;
    }
    // max_element returns the first of equal maxima, so the earliest hour wins.
    const auto peak = std::max_element(hours.begin(), hours.end());
    // When all hours are 0 the maximum is found at index 0, so without this test an idle log would
    // report midnight.
    if (*peak < 1) {
        return std::nullopt;
    }
    return std::distance(hours.begin(), peak);
}

QString EventReport::csv(const QString& eventName) const {
    QStringList lines;
    lines << QStringLiteral("metric,value");
    // The event name and the layout texts are free text and need quoting; the other values are
    // numbers and dates.
    lines << QStringLiteral("event,") + CSV::quoted(eventName);
    lines << QStringLiteral("sessions,%1").arg(sessions);
    lines << QStringLiteral("prints,%1").arg(prints);
    lines << QStringLiteral("qr_codes,%1").arg(qrCodes);
    lines << QStringLiteral("emails,%1").arg(emails);
    lines << QStringLiteral("phone_numbers,%1").arg(phones);
    lines << QStringLiteral("gallery_views,%1").arg(galleryViews);
    lines << QStringLiteral("online_uploads,%1").arg(cloudUploads.value_or(0));
    // An empty log has no first or last time, and both rows are then left out.
    if (first) {
        lines << QStringLiteral("first_activity,") + formatDate(*first);
    }
    if (last) {
        lines << QStringLiteral("last_activity,") + formatDate(*last);
    }

    lines << QString();
    lines << QStringLiteral("layout,sessions");
    std::vector<std::pair<QString, qint64>> table(layouts.begin(), layouts.end());
    std::sort(table.begin(), table.end(), [](const auto& a, const auto& b) {
        // Most sessions first, ties by text: B 5, C 9, A 5 comes out as C, A, B. The tie rule
        // makes the order fully determined, since layout texts are unique map keys.
        if (a.second != b.second) {
            return a.second > b.second;
        }
        return scalarLess(a.first, b.first);
    });
    for (const auto& [layout, count] : table) {
        lines << CSV::quoted(layout) + QStringLiteral(",%1").arg(count);
    }

    lines << QString();
    lines << QStringLiteral("hour,sessions");
    for (qsizetype hour = 0; hour < hours.size(); ++hour) {
        if (hours[hour] >= 1) {
            // Hour 9 with 12 sessions becomes "09:00,12".
            lines << QStringLiteral("%1:00,%2").arg(hour, 2, 10, QLatin1Char('0')).arg(hours[hour]);
        }
    }
    // join puts line feeds only between lines, so the last one gets its own.
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

} // namespace Omberly
