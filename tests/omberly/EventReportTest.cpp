/*
 * Checks how a list of activity entries is summed into a report, and how that report is written as
 * CSV and JSON. Entries and a time zone go into the EventReport constructor, which fills the
 * counters, the layout map, the 24 hour slots and the first and last times; peakHour and csv then
 * work from those fields. Some tests skip the entries and set report fields directly to reach one
 * rule. The helpers build times at a fixed offset, session entries, expected hour lists and single
 * CSV lines.
 */
#include "Omberly/EventReport.h"
#include "Omberly/BoothJSON.h"

#include <gtest/gtest.h>

using namespace Omberly;

// Readable failure messages for text cells; internal so other test files may have their own.
static void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

namespace {

using Kind = ActivityEntry::Kind;

// A fixed offset keeps the tests independent of the machine's zone and of tz data.
const QTimeZone kBoothZone(2 * 3600);

// Times fall on 3 June 2026 unless a day is given, two hours ahead of UTC, so local(8, 0) is
// 06:00:00Z.
QDateTime local(int hour, int minute, int day = 3) {
    return QDateTime(QDate(2026, 6, day), QTime(hour, minute), kBoothZone);
}

ActivityEntry session(const QDateTime& time, std::optional<QString> layout = std::nullopt) {
    return ActivityEntry(time, Kind::session, std::nullopt, std::move(layout));
}

// Starts from 24 zeros and fills the named slots; {{9, 2}} puts 2 at index 9. An hour must lie in
// 0 to 23, because indexing a QList does not grow it.
QList<qint64> hoursWith(std::initializer_list<std::pair<int, qint64>> counts) {
    QList<qint64> hours(24, 0);
    for (const auto& [hour, count] : counts) {
        hours[hour] = count;
    }
    return hours;
}

QString line(const QString& csv, qsizetype index) {
    // value() gives an empty string past the last line, so a short CSV fails a comparison instead
    // of reading out of range. Splitting is on line feed alone, which keeps a carriage return
    // inside its cell.
    return csv.split(QLatin1Char('\n')).value(index);
}

} // namespace

TEST(EventReport, NoEntriesGiveTheEmptyReport) {
    const EventReport report({}, kBoothZone);
    EXPECT_EQ(report, EventReport());
    EXPECT_EQ(report.sessions + report.prints + report.qrCodes + report.emails + report.phones +
                  report.galleryViews,
              0);
    EXPECT_FALSE(report.cloudUploads || report.first || report.last);
    EXPECT_TRUE(report.layouts.empty());
    EXPECT_EQ(report.hours, QList<qint64>(24, 0));
    EXPECT_FALSE(report.peakHour());
    // Without activity the two time lines are left out, while both tables keep their header and
    // online_uploads shows 0 although the field is absent.
    EXPECT_EQ(report.csv(QStringLiteral("Summer Party")), QStringLiteral("metric,value\n"
                                                                         "event,\"Summer Party\"\n"
                                                                         "sessions,0\n"
                                                                         "prints,0\n"
                                                                         "qr_codes,0\n"
                                                                         "emails,0\n"
                                                                         "phone_numbers,0\n"
                                                                         "gallery_views,0\n"
                                                                         "online_uploads,0\n"
                                                                         "\n"
                                                                         "layout,sessions\n"
                                                                         "\n"
                                                                         "hour,sessions\n"));
}

// Each case lists the entries and the fields they should change; a field not set stays at its
// default, so a count that also lands in a second field fails.
TEST(EventReport, EachKindFeedsItsCounter) {
    const QDateTime t = local(12, 0);
    const struct {
        const char* name;
        QList<ActivityEntry> entries;
        EventReport expected;
    } cases[] = {
        {"prints with and without a count",
         {ActivityEntry(t, Kind::print, QStringLiteral("a"), std::nullopt, 2), ActivityEntry(t, Kind::print)},
         [] {
             // 2 from the counted entry plus 1 for the entry without a count gives 3.
             EventReport r;
             r.prints = 3;
             return r;
         }()},
        {"a count of zero adds nothing, a negative one is added as it is",
         {ActivityEntry(t, Kind::print, std::nullopt, std::nullopt, 0),
          ActivityEntry(t, Kind::print, std::nullopt, std::nullopt, 4),
          ActivityEntry(t, Kind::print, std::nullopt, std::nullopt, -1)},
         [] {
             // 0 + 4 - 1 = 3: an explicit zero is not replaced by 1, and the negative count is not
             // clamped.
             EventReport r;
             r.prints = 3;
             return r;
         }()},
        {"guest contacts and views",
         {ActivityEntry(t, Kind::qr), ActivityEntry(t, Kind::qr), ActivityEntry(t, Kind::email),
          ActivityEntry(t, Kind::phone), ActivityEntry(t, Kind::galleryView),
          ActivityEntry(t, Kind::galleryView), ActivityEntry(t, Kind::galleryView)},
         [] {
             EventReport r;
             r.qrCodes = 2;
             r.emails = 1;
             r.phones = 1;
             r.galleryViews = 3;
             return r;
         }()},
        {"one upload",
         {ActivityEntry(t, Kind::cloudUpload)},
         [] {
             EventReport r;
             r.cloudUploads = 1;
             return r;
         }()},
        {"a session without a layout",
         {session(t)},
         [] {
             // The session still counts in its hour, but adds no row to the layout map.
             EventReport r;
             r.sessions = 1;
             r.hours = hoursWith({{12, 1}});
             return r;
         }()},
    };
    for (const auto& c : cases) {
        EventReport expected = c.expected;
        expected.first = t;
        expected.last = t;
        EXPECT_EQ(EventReport(c.entries, kBoothZone), expected) << c.name;
    }
    EXPECT_EQ(line(EventReport({ActivityEntry(t, Kind::cloudUpload)}, kBoothZone).csv({}), 8),
              QStringLiteral("online_uploads,1"));
}

TEST(EventReport, SessionsCountInTheirLocalHour) {
    const QList<ActivityEntry> entries{
        session(local(9, 10), QStringLiteral("Classic")),
        session(local(9, 50), QStringLiteral("Classic")),
        session(local(14, 0), QStringLiteral("GIF")),
        ActivityEntry(local(8, 0), Kind::galleryView),
    };
    // The two Classic sessions at 9:10 and 9:50 share slot 9; the gallery view at 8:00 moves first
    // back but counts in no hour.
    const EventReport report(entries, kBoothZone);
    EXPECT_EQ(report.sessions, 3);
    EXPECT_EQ(report.hours, hoursWith({{9, 2}, {14, 1}}));
    EXPECT_EQ(report.peakHour(), 9);
    EXPECT_EQ(report.first, local(8, 0));
    EXPECT_EQ(report.last, local(14, 0));

    // The same moments seen from UTC fall two hours earlier.
    EXPECT_EQ(EventReport(entries, QTimeZone::utc()).hours, hoursWith({{7, 2}, {12, 1}}));

    // Times are written in UTC, so 14:00 at the booth becomes 12:00:00Z, while the hour rows keep
    // booth time. Hours without sessions get no row.
    EXPECT_EQ(report.csv(QStringLiteral("Gala")), QStringLiteral("metric,value\n"
                                                                 "event,\"Gala\"\n"
                                                                 "sessions,3\n"
                                                                 "prints,0\n"
                                                                 "qr_codes,0\n"
                                                                 "emails,0\n"
                                                                 "phone_numbers,0\n"
                                                                 "gallery_views,1\n"
                                                                 "online_uploads,0\n"
                                                                 "first_activity,2026-06-03T06:00:00Z\n"
                                                                 "last_activity,2026-06-03T12:00:00Z\n"
                                                                 "\n"
                                                                 "layout,sessions\n"
                                                                 "\"Classic\",2\n"
                                                                 "\"GIF\",1\n"
                                                                 "\n"
                                                                 "hour,sessions\n"
                                                                 "09:00,2\n"
                                                                 "14:00,1\n"));
}

TEST(EventReport, FirstAndLastDoNotDependOnOrder) {
    QList<ActivityEntry> entries{
        ActivityEntry(local(10, 0), Kind::qr),
        session(local(11, 0)),
        ActivityEntry(local(23, 59, 4), Kind::print),
    };
    const EventReport forward(entries, kBoothZone);
    // The entries start out in time order, so reversing them puts the latest first; taking the
    // ends of the list would swap the two times.
    std::reverse(entries.begin(), entries.end());
    EXPECT_EQ(EventReport(entries, kBoothZone), forward);
    EXPECT_EQ(forward.first, local(10, 0));
    EXPECT_EQ(forward.last, local(23, 59, 4));
}

TEST(EventReport, PeakHourIsTheEarliestBusiestHour) {
    // Ties go to the lower index, so 2 at both 10 and 15 gives 10. Lists that are empty or all
    // zero have no peak, which differs from a peak at hour 0.
    const struct {
        QList<qint64> hours;
        std::optional<qint64> peak;
    } cases[] = {
        {hoursWith({{10, 2}, {15, 2}}), 10},
        {hoursWith({{15, 2}, {10, 1}}), 15},
        {hoursWith({{0, 1}}), 0},
        {hoursWith({{23, 7}}), 23},
        {QList<qint64>(24, 0), std::nullopt},
        {{}, std::nullopt},
        {{0, 3, 3}, 1}, // a shorter list read from JSON
    };
    for (const auto& c : cases) {
        EventReport report;
        report.hours = c.hours;
        EXPECT_EQ(report.peakHour(), c.peak) << c.hours.size();
    }
}

// Higher counts come first and equal counts go by text. Z (U+005A) precedes b (U+0062), as case is
// not folded. In UTF-16 the emoji begins with the unit D83D, below FB01, so comparing units would
// swap the last two rows.
TEST(EventReport, LayoutLinesGoByCountThenByText) {
    EventReport report;
    report.layouts = {{QStringLiteral("Strip"), 2},
                      {QStringLiteral("GIF"), 5},
                      {QStringLiteral("Classic"), 2},
                      {QStringLiteral("b"), 1},
                      {QStringLiteral("Z"), 1},
                      // U+FB01 sorts before U+1F600 by scalar value, though not by UTF-16 unit.
                      {QString::fromUtf8("\xF0\x9F\x98\x80"), 1},
                      {QString::fromUtf8("\xEF\xAC\x81"), 1}};
    const QStringList lines = report.csv({}).split(QLatin1Char('\n'));
    const qsizetype header = lines.indexOf(QStringLiteral("layout,sessions"));
    // Stops the test here if the table is missing: with header at -1 the slice below would start
    // at the metrics.
    ASSERT_GE(header, 0);
    EXPECT_EQ(lines.mid(header + 1, 8), QStringList({
                                            QStringLiteral("\"GIF\",5"),
                                            QStringLiteral("\"Classic\",2"),
                                            QStringLiteral("\"Strip\",2"),
                                            QStringLiteral("\"Z\",1"),
                                            QStringLiteral("\"b\",1"),
                                            QString::fromUtf8("\"\xEF\xAC\x81\",1"),
                                            QString::fromUtf8("\"\xF0\x9F\x98\x80\",1"),
                                            QString(),
                                        }));
}

// Each cell is quoted and its inner quotes are doubled. In these cases a text that starts with =,
// @, +, -, a tab or a carriage return also gets a leading apostrophe, unless a + or - text looks
// like a number or a phone number: -1,5 and -1-2 stay as they are, while a lone + and "- 5" are
// prefixed. An = further in, as in Party =1, changes nothing.
TEST(EventReport, QuotedCellsNeverRunAsFormulas) {
    const struct {
        const char* name;
        const char* cell;
    } cases[] = {
        {"Summer Party", R"("Summer Party")"},
        {R"(Anna "Nana" Weber)", R"("Anna ""Nana"" Weber")"},
        {"Smith, Jones", R"("Smith, Jones")"},
        {"", R"("")"},
        {"=1+1", R"("'=1+1")"},
        {"=HYPERLINK(\"http://x\")", R"c("'=HYPERLINK(""http://x"")")c"},
        {"@SUM(A1:A9)", R"c("'@SUM(A1:A9)")c"},
        {"+cmd|' /C calc'!A0", R"("'+cmd|' /C calc'!A0")"},
        {"-2+3+cmd|' /C calc'!A0", R"("'-2+3+cmd|' /C calc'!A0")"},
        {"+", R"("'+")"},
        {"- 5", R"("'- 5")"},
        {"\t=1", "\"'\t=1\""},
        {"\r=1", "\"'\r=1\""},
        {"+49 170 1234567", R"("+49 170 1234567")"},
        {"-5", R"("-5")"},
        {"-1,5", R"("-1,5")"},
        {"+1 (555) 123-4567", R"("+1 (555) 123-4567")"},
        {"-1-2", R"("-1-2")"},
        {"Party =1", R"("Party =1")"},
        {"'quoted'", R"("'quoted'")"},
    };
    for (const auto& c : cases) {
        const QString name = QString::fromUtf8(c.name);
        const QString cell = QString::fromUtf8(c.cell);
        EventReport report;
        // The same text serves as event name and layout name, so both places that write a cell are
        // held to the same result.
        report.layouts[name] = 1;
        const QString csv = report.csv(name);
        EXPECT_EQ(line(csv, 1), QStringLiteral("event,") + cell) << c.name;
        EXPECT_TRUE(csv.contains(QLatin1Char('\n') + cell + QStringLiteral(",1\n"))) << c.name;
    }
}

TEST(EventReport, JSONRoundTripsWithSortedMembers) {
    const EventReport report(
        {
            session(local(9, 10), QStringLiteral("Classic")),
            session(local(14, 0), QStringLiteral("GIF")),
            ActivityEntry(local(14, 1), Kind::print, QStringLiteral("s1"), std::nullopt, 2),
            ActivityEntry(local(14, 2), Kind::cloudUpload, QStringLiteral("s1")),
        },
        kBoothZone);
    for (const JSONEncoder& encoder : {BoothJSON::encoder(), BoothJSON::compactEncoder()}) {
        EXPECT_EQ(BoothJSON::decoder().decode<EventReport>(encoder.encode(report)), report);
    }

    // Map members come out sorted whatever order they were added in.
    EventReport a;
    a.layouts.emplace(QStringLiteral("b"), 1);
    a.layouts.emplace(QStringLiteral("a"), 2);
    EventReport b;
    b.layouts.emplace(QStringLiteral("a"), 2);
    b.layouts.emplace(QStringLiteral("b"), 1);
    EXPECT_EQ(BoothJSON::compactEncoder().encode(a), BoothJSON::compactEncoder().encode(b));

    // The absent cloudUploads, first and last are left out, while the zero counters, the empty
    // layouts and all 24 hours are written.
    EXPECT_EQ(BoothJSON::compactEncoder().encode(EventReport()),
              QByteArray(
                  R"({"emails":0,"galleryViews":0,"hours":[0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0],)"
                  R"("layouts":{},"phones":0,"prints":0,"qrCodes":0,"sessions":0})"));
}

TEST(EventReport, ReadingNeedsTheCountersLayoutsAndHours) {
    const QJsonObject full = JSONCoder<EventReport>::encode(EventReport()).toObject();
    for (const char* member :
         {"sessions", "prints", "qrCodes", "emails", "phones", "galleryViews", "layouts", "hours"}) {
        QJsonObject missing = full;
        missing.remove(QString::fromLatin1(member));
        EXPECT_THROW(JSONCoder<EventReport>::decode(JSONValue(missing)), DecodingError) << member;
        QJsonObject mistyped = full;
        // A string fits none of these members: the counters need numbers, layouts an object and
        // hours an array.
        mistyped.insert(QString::fromLatin1(member), QStringLiteral("x"));
        EXPECT_THROW(JSONCoder<EventReport>::decode(JSONValue(mistyped)), DecodingError) << member;
    }

    QJsonObject other = full;
    // Reading does not pad hours to 24 slots, so peakHour and csv must cope with a shorter list.
    other.insert(QStringLiteral("hours"), QJsonArray{0, 4});
    other.insert(QStringLiteral("cloudUploads"), QJsonValue::Null);
    other.insert(QStringLiteral("first"), QStringLiteral("2026-06-03T06:00:00Z"));
    const EventReport read = JSONCoder<EventReport>::decode(JSONValue(other));
    EXPECT_EQ(read.hours, QList<qint64>({0, 4}));
    EXPECT_FALSE(read.cloudUploads);
    // 06:00Z and 08:00 at two hours ahead are the same moment, and QDateTime compares moments.
    EXPECT_EQ(read.first, local(8, 0));
    EXPECT_FALSE(read.last);
    // The filter picks out hour rows, since the time lines end in :00Z and have no :00 before a
    // comma. Index 0 has a count of 0 and gets no row; index 1 becomes 01:00.
    EXPECT_EQ(read.csv({}).split(QLatin1Char('\n')).filter(QStringLiteral(":00,")),
              QStringList{QStringLiteral("01:00,4")});

    // Being optional excuses a missing last, not one of the wrong type.
    other.insert(QStringLiteral("last"), 5);
    EXPECT_THROW(JSONCoder<EventReport>::decode(JSONValue(other)), DecodingError);
}
