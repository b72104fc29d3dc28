/*
 * Pins down the JSON form of an `ActivityEntry`: which bytes it is written as, what may be left
 * out when it is read, and which error each kind of bad input raises. Entries are built or
 * decoded, then compared whole with `==`, and the compact output is compared byte by byte, so a
 * change of key order, spacing or time format fails here. Bad input is reported by a thrown
 * `DecodingError`, whose kind and path are both checked.
 */
#include "Omberly/ActivityEntry.h"
#include "Omberly/BoothJSON.h"

#include <gtest/gtest.h>

#include <QSet>

using namespace Omberly;

namespace {

// 2026-06-03T18:30:15Z
const QDateTime kWhole = QDateTime::fromSecsSinceEpoch(1780511415, Qt::UTC);

// Lets a `DecodingError` pass through to the caller, which the rejection test relies on.
ActivityEntry decodeEntry(const char* json) {
    return BoothJSON::decoder().decode<ActivityEntry>(QByteArray(json));
}

} // namespace

TEST(ActivityEntry, TimeIsFlooredToTheWholeSecond) {
    // 900 ms tells flooring from rounding, which would give 18:30:16.
    const ActivityEntry entry(kWhole.addMSecs(900), ActivityEntry::Kind::session);
    EXPECT_EQ(entry.time, kWhole);
    EXPECT_EQ(entry.time.timeSpec(), Qt::UTC);
    EXPECT_FALSE(entry.session || entry.layout || entry.count);

    const QByteArray line = BoothJSON::compactEncoder().encode(entry);
    // Unset optional members are left out, not written as null.
    EXPECT_EQ(line, QByteArray(R"({"kind":"session","time":"2026-06-03T18:30:15Z"})"));
    EXPECT_EQ(BoothJSON::decoder().decode<ActivityEntry>(line), entry);
}

TEST(ActivityEntry, AllFieldsRoundTripAsOneSortedLine) {
    const ActivityEntry print(kWhole, ActivityEntry::Kind::print, QStringLiteral("2026-06-03_18-29-40"),
                              std::nullopt, 2);
    const QByteArray line = BoothJSON::compactEncoder().encode(print);
    // Keys are in alphabetical order, not in the order of the constructor's arguments, and the
    // unset layout is absent.
    EXPECT_EQ(line, QByteArray(R"({"count":2,"kind":"print","session":"2026-06-03_18-29-40",)"
                               R"("time":"2026-06-03T18:30:15Z"})"));
    EXPECT_EQ(BoothJSON::decoder().decode<ActivityEntry>(line), print);

    const ActivityEntry session(kWhole, ActivityEntry::Kind::session, std::nullopt,
                                QStringLiteral("Classic"));
    // Goes through `encoder()` instead of the compact one, so the decoder is shown to read that
    // form too.
    EXPECT_EQ(BoothJSON::decoder().decode<ActivityEntry>(BoothJSON::encoder().encode(session)), session);
}

TEST(ActivityEntry, EveryKindIsWrittenAsItsCaseName) {
    const struct {
        ActivityEntry::Kind kind;
        const char* raw;
    } cases[] = {
        {ActivityEntry::Kind::session, "session"},
        {ActivityEntry::Kind::print, "print"},
        {ActivityEntry::Kind::qr, "qr"},
        {ActivityEntry::Kind::email, "email"},
        {ActivityEntry::Kind::phone, "phone"},
        {ActivityEntry::Kind::galleryView, "galleryView"},
        {ActivityEntry::Kind::cloudUpload, "cloudUpload"},
    };
    QSet<ActivityEntry::Kind> seen;
    for (const auto& c : cases) {
        EXPECT_EQ(toRaw(c.kind), QString::fromLatin1(c.raw));
        EXPECT_EQ(fromRaw<ActivityEntry::Kind>(QString::fromLatin1(c.raw)), c.kind);
        EXPECT_EQ(BoothJSON::compactEncoder().encode(c.kind), '"' + QByteArray(c.raw) + '"');
        seen.insert(c.kind);
    }
    // Seven distinct kinds in the table and seven in `allCases` mean that none is missing. A kind
    // added to the enum fails the second check until it has a row above.
    EXPECT_EQ(seen.size(), 7);
    EXPECT_EQ(allCases<ActivityEntry::Kind>().size(), 7u);
}

TEST(ActivityEntry, OptionalMembersMayBeMissingOrNull) {
    const ActivityEntry expected(kWhole, ActivityEntry::Kind::print);
    // Unknown keys are ignored and names are matched by case: had "Count" been taken for `count`,
    // its string value would raise a type mismatch, as "2" does in the next test.
    for (const char* json : {
             R"({"kind": "print", "time": "2026-06-03T18:30:15Z"})",
             R"({"kind": "print", "time": "2026-06-03T18:30:15Z", "count": null, "session": null})",
             R"({"kind": "print", "time": "2026-06-03T18:30:15Z", "extra": [1, 2], "Count": "x"})",
         }) {
        EXPECT_EQ(decodeEntry(json), expected) << json;
    }
}

TEST(ActivityEntry, UnreadableEntriesAreRejected) {
    // The kinds separate four failures: a wrong JSON type is `typeMismatch`, a right type with an
    // unusable value such as "Print" or 2.5 is `dataCorrupted`, an absent required key is
    // `keyNotFound`, and null in its place is `valueNotFound`. The path names the member at fault
    // and is empty when the top-level value itself is wrong.
    const struct {
        const char* json;
        DecodingError::Kind kind;
        const char* path;
    } cases[] = {
        {R"({"kind": "Print", "time": "2026-06-03T18:30:15Z"})", DecodingError::Kind::dataCorrupted, "kind"},
        {R"({"kind": "photo", "time": "2026-06-03T18:30:15Z"})", DecodingError::Kind::dataCorrupted, "kind"},
        {R"({"kind": 1, "time": "2026-06-03T18:30:15Z"})", DecodingError::Kind::typeMismatch, "kind"},
        {R"({"kind": "print"})", DecodingError::Kind::keyNotFound, "time"},
        {R"({"kind": "print", "time": null})", DecodingError::Kind::valueNotFound, "time"},
        {R"({"kind": "print", "time": "2026-06-03 18:30"})", DecodingError::Kind::dataCorrupted, "time"},
        {R"({"time": "2026-06-03T18:30:15Z"})", DecodingError::Kind::keyNotFound, "kind"},
        {R"({"kind": "print", "time": "2026-06-03T18:30:15Z", "count": "2"})",
         DecodingError::Kind::typeMismatch, "count"},
        {R"({"kind": "print", "time": "2026-06-03T18:30:15Z", "count": 2.5})",
         DecodingError::Kind::dataCorrupted, "count"},
        {R"({"kind": "print", "time": "2026-06-03T18:30:15Z", "session": 7})",
         DecodingError::Kind::typeMismatch, "session"},
        {R"(["print"])", DecodingError::Kind::typeMismatch, ""},
    };
    for (const auto& c : cases) {
        try {
            decodeEntry(c.json);
            // Reached only when decoding did not throw. `ADD_FAILURE` does not return, so the
            // remaining cases still run.
            ADD_FAILURE() << "decoded " << c.json;
        } catch (const DecodingError& e) {
            EXPECT_EQ(e.kind(), c.kind) << c.json;
            EXPECT_EQ(e.path(), QString::fromLatin1(c.path)) << c.json;
        }
    }
}
