/*
 * Checks that both consent flags are written, must be present when read, and count in equality and
 * hashing. Each bad document is tied to the exact error kind it should raise.
 */
#include "Omberly/ContactConsent.h"
#include "Omberly/BoothJSON.h"

#include <QSet>

#include <gtest/gtest.h>

using namespace Omberly;

TEST(ContactConsent, WritesAndRequiresBothFlags) {
    const ContactConsent consent{.agreed = true, .optIn = false};
    EXPECT_EQ(BoothJSON::compactEncoder().encode(consent), QByteArray(R"({"agreed":true,"optIn":false})"));
    // Member order does not matter, and the unknown x is skipped.
    EXPECT_EQ(BoothJSON::decoder().decode<ContactConsent>(R"({"optIn": false, "agreed": true, "x": 1})"),
              consent);

    // An absent key and a null value give different kinds, and the number 1 does not pass as true.
    // Agreed with a capital counts as a missing agreed.
    const struct {
        const char* json;
        DecodingError::Kind kind;
    } failures[] = {
        {R"({"agreed": true})", DecodingError::Kind::keyNotFound},
        {R"({"agreed": true, "optIn": null})", DecodingError::Kind::valueNotFound},
        {R"({"agreed": 1, "optIn": false})", DecodingError::Kind::typeMismatch},
        {R"({"Agreed": true, "optIn": false})", DecodingError::Kind::keyNotFound},
        {"true", DecodingError::Kind::typeMismatch},
    };
    for (const auto& f : failures) {
        try {
            BoothJSON::decoder().decode<ContactConsent>(f.json);
            ADD_FAILURE() << f.json;
        } catch (const DecodingError& e) {
            EXPECT_EQ(e.kind(), f.kind) << f.json;
        }
    }
}

TEST(ContactConsent, BothFlagsTakePartInEqualityAndHashing) {
    QSet<ContactConsent> seen;
    for (bool agreed : {false, true}) {
        for (bool optIn : {false, true}) {
            seen.insert({.agreed = agreed, .optIn = optIn});
        }
    }
    // Two flags give 2 x 2 = 4 combinations; a flag left out of equality would merge some and
    // lower the size.
    EXPECT_EQ(seen.size(), 4);
    EXPECT_TRUE(seen.contains({.agreed = false, .optIn = true}));
    EXPECT_NE((ContactConsent{.agreed = true, .optIn = false}),
              (ContactConsent{.agreed = false, .optIn = true}));
}
