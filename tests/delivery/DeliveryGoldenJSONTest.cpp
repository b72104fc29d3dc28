// The JSON forms of the e-mail outbox ("outbox.json") and of the e-mail settings, pinned byte for byte:
// each golden text is read and written again and must come out unchanged.

#include "delivery/EmailConfig.h"
#include "delivery/OutboxItem.h"

#include "Omberly/BoothJSON.h"

#include <gtest/gtest.h>

#include <optional>

using Snapwell::EmailConfig;
using Snapwell::OutboxItem;

namespace {

// Decodes and encodes with the compact encoder, so a comparison covers key order, number format
// and absent keys at once. A decoding error is not caught here and fails the calling test.
template <class T>
std::string rewritten(const QByteArray& json) {
    return Omberly::BoothJSON::compactEncoder()
        .encode(Omberly::BoothJSON::decoder().decode<T>(json))
        .toStdString();
}

// Returns the decoding error, or nothing when the text is read without one. Other exception types
// pass through, so they cannot be mistaken for an expected refusal.
template <class T>
std::optional<Omberly::DecodingError> failure(const QByteArray& json) {
    try {
        Omberly::BoothJSON::decoder().decode<T>(json);
    } catch (const Omberly::DecodingError& e) {
        return e;
    }
    return std::nullopt;
}

} // namespace

TEST(DeliveryGoldenJSON, OutboxItemsAndEmailSettingsAreWrittenAgainByteForByte) {
    // The first item has the optional fields filled, the second leaves them out, and they must
    // stay out rather than return as null. An empty eventName is a value and is still written.
    // Keys stand in alphabetical order, and the fractions .25 and .5 are whole milliseconds, so
    // rounding does not alter them.
    const QByteArray items[] = {
        R"({"accentHex":"#FF3366","attachmentPath":"/data/Summer ✨/s1/collage.jpg","attempts":2,)"
        R"("eventName":"Summer ✨","id":"0B8E5C1A-3F55-4C1E-9D52-6A7F0E4B2C11","lastError":"Resend answered 429",)"
        R"("link":"https://gallery.example/g/abc","nextAttempt":803000000.25,"queuedAt":802999000.5,)"
        R"("rejections":1,"to":"guest@example.com"})",
        R"({"attachmentPath":"a.jpg","attempts":0,"eventName":"","id":"0B8E5C1A-3F55-4C1E-9D52-6A7F0E4B2C11",)"
        R"("nextAttempt":-1.5,"to":"x@y.co"})",
    };
    for (const QByteArray& golden : items) {
        EXPECT_EQ(rewritten<OutboxItem>(golden), golden.toStdString());
    }
    // Empty settings are written as empty strings; no key is dropped for being empty.
    for (const QByteArray& golden :
         {QByteArray(R"({"body":"Thanks!","fromAddress":"booth@example.com","fromName":"Booth",)"
                     R"("provider":"sendgrid","subject":"Your photo from {event}"})"),
          QByteArray(R"({"body":"","fromAddress":"","fromName":"","provider":"resend","subject":""})")}) {
        EXPECT_EQ(rewritten<EmailConfig>(golden), golden.toStdString());
    }
}

// Covers input that is accepted but not written back as it came. 1.0004 rounds to 1.000 and is
// written as 1, and the unknown key "later" is ignored and lost. A negative count becomes 0 but
// its key remains, so rejections -12 is written as 0 and not left out.
TEST(DeliveryGoldenJSON, OutboxItemsAreReadAsTheyAlwaysWere) {
    // A lower-case identifier is written upper-case; dates keep whole milliseconds; null is absent.
    EXPECT_EQ(
        rewritten<OutboxItem>(R"({"id":"0b8e5c1a-3f55-4c1e-9d52-6a7f0e4b2c11","to":"x@y.co",)"
                              R"("attachmentPath":"a.jpg","eventName":"","attempts":0,)"
                              R"("nextAttempt":1.0004,"queuedAt":null,"lastError":null,"later":1})"),
        R"({"attachmentPath":"a.jpg","attempts":0,"eventName":"","id":"0B8E5C1A-3F55-4C1E-9D52-6A7F0E4B2C11",)"
        R"("nextAttempt":1,"to":"x@y.co"})");
    // Counts below zero read as none.
    EXPECT_EQ(
        rewritten<OutboxItem>(R"({"id":"0B8E5C1A-3F55-4C1E-9D52-6A7F0E4B2C11","to":"x@y.co",)"
                              R"("attachmentPath":"a.jpg","eventName":"","attempts":-3,)"
                              R"("nextAttempt":1,"rejections":-12})"),
        R"({"attachmentPath":"a.jpg","attempts":0,"eventName":"","id":"0B8E5C1A-3F55-4C1E-9D52-6A7F0E4B2C11",)"
        R"("nextAttempt":1,"rejections":0,"to":"x@y.co"})");

    using Kind = Omberly::DecodingError::Kind;
    // Left without its closing brace and without nextAttempt, so that a case can append further
    // fields and close the object itself.
    const QByteArray head =
        R"({"id":"0B8E5C1A-3F55-4C1E-9D52-6A7F0E4B2C11","to":"x@y.co","attachmentPath":"a.jpg",)"
        R"("eventName":"","attempts":0)";
    // The path names the field that stopped the reading. The kind separates a wrong JSON type (a
    // string for a date) from a value of the right type that cannot be used: 1e300 is a number but
    // no usable date, and 1.5 is no whole count. The first case also lacks other required keys,
    // yet the bad id is what gets reported.
    const struct {
        QByteArray json;
        Kind kind;
        const char* path;
    } cases[] = {
        {R"({"id":"not-a-uuid","to":"x@y.co"})", Kind::dataCorrupted, "id"},
        {head + "}", Kind::keyNotFound, "nextAttempt"},
        {head + R"(,"nextAttempt":"soon"})", Kind::typeMismatch, "nextAttempt"},
        {head + R"(,"nextAttempt":1e300})", Kind::dataCorrupted, "nextAttempt"},
        {head + R"(,"nextAttempt":0,"queuedAt":"x"})", Kind::typeMismatch, "queuedAt"},
        {head + R"(,"nextAttempt":0,"rejections":1.5})", Kind::dataCorrupted, "rejections"},
    };
    for (const auto& c : cases) {
        const auto error = failure<OutboxItem>(c.json);
        // Stops here if decoding succeeded, because the next lines dereference the error.
        ASSERT_TRUE(error) << c.json.toStdString();
        EXPECT_EQ(error->kind(), c.kind) << c.json.toStdString() << ": " << error->what();
        EXPECT_EQ(error->path(), QString::fromLatin1(c.path)) << c.json.toStdString();
    }
    // The remaining fields are valid, so the unknown provider name is the only cause of the
    // refusal: it does not fall back to a default provider.
    const auto provider = failure<EmailConfig>(
        R"({"provider":"pigeon","fromAddress":"a@b.co","fromName":"","subject":"s","body":"b"})");
    ASSERT_TRUE(provider);
    EXPECT_EQ(provider->kind(), Kind::dataCorrupted);
    EXPECT_EQ(provider->path(), QStringLiteral("provider"));
}
