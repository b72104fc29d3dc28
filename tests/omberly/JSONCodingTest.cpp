/*
 * Pins the rules of the JSON layer on which the record types rest: number ranges, missing against
 * null members, error paths, dates, base64, enum cases and the encoders' layout. Member-level
 * tests parse a literal into a JSONValue and query it, while whole-value tests go through the
 * BoothJSON decoder and encoders. Expected failures run inside a lambda, so that the kind of the
 * thrown error can be compared like any other value.
 */
#include "Omberly/BoothJSON.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

using namespace Omberly;

namespace {

JSONValue parsed(const char* text) {
    return JSONValue(JSONDecoder::parse(QByteArray(text)));
}

// Runs the read and returns the kind of its DecodingError; other exceptions pass through.
DecodingError::Kind failureKind(const std::function<void()>& read) {
    try {
        read();
    } catch (const DecodingError& e) {
        return e.kind();
    }
    // The value returned below could equal the expected kind, so a read that succeeds has to be
    // recorded as a failure here.
    ADD_FAILURE() << "expected a decoding error";
    return DecodingError::Kind::dataCorrupted;
}

} // namespace

TEST(JSONCoding, IntegersMustBeWholeNumbersInRange) {
    EXPECT_EQ(parsed(R"({"n": 3})").required<qint64>(u"n"), 3);
    // One past 2^53 in size, which a double cannot hold; the exact result shows that integers do
    // not pass through floating point.
    EXPECT_EQ(parsed(R"({"n": -9007199254740993})").required<qint64>(u"n"), -9007199254740993LL);
    EXPECT_EQ(failureKind([] { parsed(R"({"n": 3.5})").required<qint64>(u"n"); }),
              DecodingError::Kind::dataCorrupted);
    // A whole number, but far above the qint64 range, so it is corrupt data and not a type
    // mismatch.
    EXPECT_EQ(failureKind([] { parsed(R"({"n": 1e30})").required<qint64>(u"n"); }),
              DecodingError::Kind::dataCorrupted);
    EXPECT_EQ(failureKind([] { parsed(R"({"n": "3"})").required<qint64>(u"n"); }),
              DecodingError::Kind::typeMismatch);
}

TEST(JSONCoding, RequiredAndOptionalMembers) {
    const JSONValue v = parsed(R"({"a": null, "b": "x", "c": 1})");
    EXPECT_EQ(failureKind([&] { v.required<QString>(u"missing"); }), DecodingError::Kind::keyNotFound);
    EXPECT_EQ(failureKind([&] { v.required<QString>(u"a"); }), DecodingError::Kind::valueNotFound);
    // For optional, null and missing are the same, but a wrong type still throws; lenient turns
    // that into an empty result as well.
    EXPECT_FALSE(v.optional<QString>(u"a").has_value());
    EXPECT_FALSE(v.optional<QString>(u"missing").has_value());
    EXPECT_EQ(v.optional<QString>(u"b"), QStringLiteral("x"));
    EXPECT_EQ(failureKind([&] { v.optional<QString>(u"c"); }), DecodingError::Kind::typeMismatch);
    EXPECT_FALSE(v.lenient<QString>(u"c").has_value());
}

TEST(JSONCoding, ErrorsCarryThePathToTheFailingValue) {
    const JSONValue v = parsed(R"({"layouts": [{"slots": []}, {"slots": [{"x": "1"}]}]})");
    try {
        // Each step adds its part to the path, so the error knows its full position without the
        // caller passing it on.
        v.member(u"layouts").element(1).member(u"slots").element(0).required<qint64>(u"x");
        FAIL();
    } catch (const DecodingError& e) {
        EXPECT_EQ(e.path(), QStringLiteral("layouts[1].slots[0].x"));
    }
}

TEST(JSONCoding, DatesAreWholeSecondsInUTC) {
    const QDateTime t = QDateTime::fromMSecsSinceEpoch(1780511415900, Qt::UTC); // 18:30:15.9
    EXPECT_EQ(formatDate(t), QStringLiteral("2026-06-03T18:30:15Z"));
    EXPECT_EQ(parseDate(u"2026-06-03T18:30:15Z"), wholeSeconds(t));
    EXPECT_EQ(parseDate(u"2026-06-03T20:30:15+02:00"), wholeSeconds(t));
    // Times before 1970 go down as well: -1500 ms becomes -2000, where cutting toward zero would
    // give -1000.
    EXPECT_EQ(wholeSeconds(QDateTime::fromMSecsSinceEpoch(-1500, Qt::UTC)).toMSecsSinceEpoch(), -2000);
    // Refused for a missing time, a space in place of "T", a day February does not have, and no
    // date at all.
    for (const char* bad : {"2026-06-03", "2026-06-03 18:30:15Z", "2026-02-30T10:00:00Z", "yesterday", ""}) {
        EXPECT_FALSE(parseDate(QString::fromLatin1(bad)).has_value()) << bad;
    }
}

TEST(JSONCoding, BytesAreStandardBase64) {
    // These bytes end in the digit 63, which is "/" in the standard alphabet and "_" in the
    // URL-safe one.
    EXPECT_EQ(BoothJSON::compactEncoder().encode(QByteArray("hi?")), QByteArray("\"aGk/\""));
    EXPECT_EQ(BoothJSON::decoder().decode<QByteArray>("\"aGk/\""), QByteArray("hi?"));
    // Three digits are not a full group of four, and the missing padding is not filled in.
    EXPECT_EQ(failureKind([] { BoothJSON::decoder().decode<QByteArray>("\"aGk\""); }),
              DecodingError::Kind::dataCorrupted);
    EXPECT_EQ(failureKind([] { BoothJSON::decoder().decode<QByteArray>("\"a*k/\""); }),
              DecodingError::Kind::dataCorrupted);
}

TEST(JSONCoding, EnumCaseNeedsExactlyOneKnownCase) {
    const QStringList cases{QStringLiteral("none"), QStringLiteral("printer")};
    // The unknown "other" is ignored when counting; no known case, two of them, or a name in
    // different capitals all give the same error.
    EXPECT_EQ(decodeEnumCase(parsed(R"({"none": {}, "other": 1})"), cases, "PrinterChoice").name,
              QStringLiteral("none"));
    for (const char* text : {R"({})", R"({"none": {}, "printer": {"id": "a"}})", R"({"None": {}})"}) {
        try {
            decodeEnumCase(parsed(text), cases, "PrinterChoice");
            FAIL() << text;
        } catch (const DecodingError& e) {
            EXPECT_EQ(e.kind(), DecodingError::Kind::typeMismatch);
            EXPECT_EQ(e.description(), QStringLiteral("Invalid number of keys found, expected one."));
        }
    }
    // A known name is not enough: a payload of true or null is refused.
    EXPECT_THROW(decodeEnumCase(parsed(R"({"none": true})"), cases, "PrinterChoice"), DecodingError);
    EXPECT_THROW(decodeEnumCase(parsed(R"({"none": null})"), cases, "PrinterChoice"), DecodingError);
}

TEST(JSONCoding, EncodersSortMembersAndDifferOnlyInLayout) {
    QJsonObject obj{{QStringLiteral("b"), 1},
                    {QStringLiteral("a"), QJsonObject{{QStringLiteral("z"), true}}}};
    const QByteArray compact = BoothJSON::compactEncoder().encodeValue(obj);
    EXPECT_EQ(compact, QByteArray(R"({"a":{"z":true},"b":1})"));
    const QByteArray pretty = BoothJSON::encoder().encodeValue(obj);
    EXPECT_TRUE(pretty.contains('\n'));
    // Compared after parsing, since the texts differ in white space.
    EXPECT_EQ(JSONDecoder::parse(pretty), JSONDecoder::parse(compact));
    EXPECT_EQ(BoothJSON::compactEncoder().encodeValue(QJsonObject{}), QByteArray("{}"));
}

TEST(JSONCoding, NonFiniteNumbersCannotBeEncoded) {
    // JSON has no notation for these, so the encoder throws and does not write null.
    EXPECT_THROW(BoothJSON::compactEncoder().encode(std::nan("")), EncodingError);
    EXPECT_THROW(BoothJSON::compactEncoder().encode(std::numeric_limits<double>::infinity()), EncodingError);
}

TEST(JSONCoding, TextThatIsNotJSONIsCorrupt) {
    EXPECT_EQ(failureKind([] { BoothJSON::decoder().decode<qint64>("{"); }),
              DecodingError::Kind::dataCorrupted);
    // A valid value followed by more text is refused whole; the leading 1 is not returned.
    EXPECT_EQ(failureKind([] { BoothJSON::decoder().decode<qint64>("1,2"); }),
              DecodingError::Kind::dataCorrupted);
    // A bare number is accepted as a whole document, without an object or array around it.
    EXPECT_EQ(BoothJSON::decoder().decode<qint64>("42"), 42);
}
