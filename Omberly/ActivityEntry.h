#pragma once

#include "Omberly/RecordCoding.h"

#include <QHashFunctions>

namespace Omberly {

// One thing that happened at the booth during an event; an event's activity log holds one per line.
struct ActivityEntry {
    enum class Kind { session, print, qr, email, phone, galleryView, cloudUpload };

    ActivityEntry() = default;
    // The time is floored to the whole second so that an entry survives a round trip through JSON.
    ActivityEntry(const QDateTime& time, Kind kind, std::optional<QString> session = std::nullopt,
                  std::optional<QString> layout = std::nullopt, std::optional<qint64> count = std::nullopt);

    QDateTime time;
    Kind kind = Kind::session;
    // The session folder concerned.
    std::optional<QString> session;
    // For a finished session: what the guest made.
    std::optional<QString> layout;
    // For a print: the number of copies.
    std::optional<qint64> count;

    static constexpr auto jsonFields() {
        using A = ActivityEntry;
        return JSONFields("an activity entry", field(u"time", &A::time), field(u"kind", &A::kind),
                          field(u"session", &A::session), field(u"layout", &A::layout),
                          field(u"count", &A::count));
    }

    friend bool operator==(const ActivityEntry&, const ActivityEntry&) = default;
};

template <>
struct RawValues<ActivityEntry::Kind> {
    static constexpr std::array<std::pair<ActivityEntry::Kind, std::string_view>, 7> table{{
        {ActivityEntry::Kind::session, "session"},
        {ActivityEntry::Kind::print, "print"},
        {ActivityEntry::Kind::qr, "qr"},
        {ActivityEntry::Kind::email, "email"},
        {ActivityEntry::Kind::phone, "phone"},
        {ActivityEntry::Kind::galleryView, "galleryView"},
        {ActivityEntry::Kind::cloudUpload, "cloudUpload"},
    }};
};

// Hashed by raw text, like every other place the kind is identified by.
size_t qHash(ActivityEntry::Kind kind, size_t seed = 0);

template <>
struct JSONCoder<ActivityEntry> : RecordCoder<ActivityEntry> {
    // Floored like a new entry's time.
    static ActivityEntry decode(const JSONValue& in) {
        ActivityEntry entry = RecordCoder::decode(in);
        entry.time = wholeSeconds(entry.time);
        return entry;
    }
};

} // namespace Omberly
