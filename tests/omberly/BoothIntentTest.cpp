/*
 * Checks that a booth intent is written as an object whose one key names the case and whose value
 * holds the payload. The main table follows the declaration order and compares in both directions.
 * The refusal tests go through decodeFailure, which turns a thrown DecodingError into a value
 * whose kind, description and dotted path can be compared. The remaining tests cover unknown
 * members, equality and access by case type.
 */
#include "Omberly/BoothIntent.h"
#include "Omberly/BoothJSON.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

using namespace Omberly;

namespace {

// Gives nullopt when the text decodes, so callers assert that there is an error before reading it.
std::optional<DecodingError> decodeFailure(const char* json) {
    try {
        BoothJSON::decoder().decode<BoothIntent>(QByteArray(json));
    } catch (const DecodingError& e) {
        return e;
    }
    return std::nullopt;
}

} // namespace

TEST(BoothIntent, EveryCaseHasItsExactJSONForm) {
    // The two flags differ on purpose of the check: if the coder swapped them, the sendEmail text
    // would change, which the leavePhone row with both true could not show.
    const ContactConsent agreedOnly{.agreed = true, .optIn = false};
    // Rows must stay in declaration order, because their position is compared with the variant
    // index below. Members inside the JSON are alphabetical instead, so "consent" comes before
    // "number" in leavePhone.
    const struct {
        BoothIntent intent;
        const char* json;
    } cases[] = {
        {BoothIntent::Start{}, R"({"start":{}})"},
        {BoothIntent::SelectLayout{.index = 2}, R"({"selectLayout":{"index":2}})"},
        {BoothIntent::Redo{}, R"({"redo":{}})"},
        {BoothIntent::Keep{.filter = u"Sepia"_s}, R"({"keep":{"filter":"Sepia"}})"},
        {BoothIntent::Print{}, R"({"print":{}})"},
        {BoothIntent::SetPrintCopies{.copies = 3}, R"({"setPrintCopies":{"_0":3}})"},
        {BoothIntent::Share{}, R"({"share":{}})"},
        {BoothIntent::StartOver{}, R"({"startOver":{}})"},
        {BoothIntent::Retry{}, R"({"retry":{}})"},
        {BoothIntent::Activity{}, R"({"activity":{}})"},
        {BoothIntent::SendEmail{.address = u"ana@example.org"_s, .consent = agreedOnly},
         R"({"sendEmail":{"address":"ana@example.org","consent":{"agreed":true,"optIn":false}}})"},
        {BoothIntent::LeavePhone{.number = u"+33 6 12"_s, .consent = {.agreed = true, .optIn = true}},
         R"({"leavePhone":{"consent":{"agreed":true,"optIn":true},"number":"+33 6 12"}})"},
    };
    // A case without a row, or a surplus row, stops the test before the loop. The cast makes both
    // sides unsigned for the comparison.
    ASSERT_EQ(std::size(cases), static_cast<size_t>(BoothIntent::caseNames().size()));
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        // Start must have index 0, SelectLayout index 1 and so on. Inserting a case in the middle
        // of the declaration needs its row at the same place.
        EXPECT_EQ(c.intent.value.index(), i) << "the table follows the declaration order";
        EXPECT_EQ(BoothJSON::compactEncoder().encode(c.intent), QByteArray(c.json));
        EXPECT_EQ(BoothJSON::decoder().decode<BoothIntent>(c.json), c.intent) << c.json;
        // Comparing the whole key list shows that nothing is written beside the case name.
        EXPECT_EQ(QJsonObject(JSONCoder<BoothIntent>::encode(c.intent).toObject()).keys(),
                  QStringList{c.intent.caseName()});
    }
}

TEST(BoothIntent, OneRecognisedCaseIsRequired) {
    // The first three texts have no recognised key, since "StartOver" with a capital S is not
    // "startOver"; the last one has two. Both situations give the same error.
    for (const char* json :
         {R"({})", R"({"hello": {}})", R"({"StartOver": {}})", R"({"start": {}, "redo": {}})"}) {
        const auto failure = decodeFailure(json);
        ASSERT_TRUE(failure) << json;
        EXPECT_EQ(failure->kind(), DecodingError::Kind::typeMismatch) << json;
        EXPECT_EQ(failure->description(), QStringLiteral("Invalid number of keys found, expected one."))
            << json;
    }
}

TEST(BoothIntent, UnknownMembersAreIgnored) {
    // "startover" in lower case is an unknown key, so its value true is not examined and "start"
    // remains the single recognised one.
    EXPECT_EQ(BoothJSON::decoder().decode<BoothIntent>(R"({"start": {"extra": 1}, "startover": true})"),
              BoothIntent(BoothIntent::Start{}));
    EXPECT_EQ(BoothJSON::decoder().decode<BoothIntent>(R"({"keep": {"filter": "Noir", "strength": 2}})"),
              BoothIntent(BoothIntent::Keep{.filter = u"Noir"_s}));
}

TEST(BoothIntent, PayloadsAreRequiredAndTyped) {
    // The path names the place that failed even if the member is absent, as in
    // "setPrintCopies._0", and is empty when the root itself is wrong. For a whole number, 1.5 is
    // dataCorrupted because it is a number with an unusable value, whereas the string "1" is
    // typeMismatch. A null where an object is needed is valueNotFound.
    const struct {
        const char* json;
        DecodingError::Kind kind;
        const char* path;
    } cases[] = {
        {R"({"start": true})", DecodingError::Kind::typeMismatch, "start"},
        {R"({"start": null})", DecodingError::Kind::valueNotFound, "start"},
        {R"({"setPrintCopies": {"count": 2}})", DecodingError::Kind::keyNotFound, "setPrintCopies._0"},
        {R"({"setPrintCopies": {"_0": 1.5}})", DecodingError::Kind::dataCorrupted, "setPrintCopies._0"},
        {R"({"selectLayout": {"index": "1"}})", DecodingError::Kind::typeMismatch, "selectLayout.index"},
        {R"({"keep": {}})", DecodingError::Kind::keyNotFound, "keep.filter"},
        {R"({"sendEmail": {"address": "a@b.c"}})", DecodingError::Kind::keyNotFound, "sendEmail.consent"},
        {R"({"sendEmail": {"address": "a@b.c", "consent": {"agreed": true}}})",
         DecodingError::Kind::keyNotFound, "sendEmail.consent.optIn"},
        {R"({"leavePhone": {"number": 612, "consent": {"agreed": true, "optIn": true}}})",
         DecodingError::Kind::typeMismatch, "leavePhone.number"},
        {R"(["start"])", DecodingError::Kind::typeMismatch, ""},
    };
    for (const auto& c : cases) {
        const auto failure = decodeFailure(c.json);
        // The error is dereferenced on the next lines, so a text that decodes must end the test
        // here.
        ASSERT_TRUE(failure) << c.json;
        EXPECT_EQ(failure->kind(), c.kind) << c.json;
        EXPECT_EQ(failure->path(), QString::fromLatin1(c.path)) << c.json;
    }
}

TEST(BoothIntent, EqualWhenSameCaseAndPayload) {
    const BoothIntent email{
        BoothIntent::SendEmail{.address = u"a@b.c"_s, .consent = {.agreed = true, .optIn = true}}};
    EXPECT_EQ(email, BoothIntent(BoothIntent::SendEmail{.address = u"a@b.c"_s,
                                                        .consent = {.agreed = true, .optIn = true}}));
    // Differs from email in optIn alone, so equality has to reach into the nested consent.
    EXPECT_NE(email, BoothIntent(BoothIntent::SendEmail{.address = u"a@b.c"_s,
                                                        .consent = {.agreed = true, .optIn = false}}));
    EXPECT_NE(BoothIntent(BoothIntent::Keep{.filter = u"Sepia"_s}),
              BoothIntent(BoothIntent::Keep{.filter = u"sepia"_s}));
    EXPECT_NE(BoothIntent(BoothIntent::Start{}), BoothIntent(BoothIntent::StartOver{}));
    // Asking for the held type gives a pointer to the payload and asking for another type gives
    // null. The assertion guards the dereference that follows.
    ASSERT_NE(email.as<BoothIntent::SendEmail>(), nullptr);
    EXPECT_EQ(email.as<BoothIntent::SendEmail>()->address, QStringLiteral("a@b.c"));
    EXPECT_EQ(email.as<BoothIntent::LeavePhone>(), nullptr);
}
