/*
 * Fixes the booth screens' declaration order, their raw texts and how strictly they are read. A
 * screen travels as a plain JSON string; unknown text, a wrong type and null are refused with
 * different error kinds.
 */
#include "Omberly/BoothScreen.h"
#include "Omberly/BoothJSON.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

using namespace Omberly;

TEST(BoothScreen, AllCasesInDeclarationOrderWithTheirRawValues) {
    // The list of raw texts below is matched to this one by index, so a new screen has to be added
    // to both at the same position.
    const std::vector<BoothScreen> expected{
        BoothScreen::attract,    BoothScreen::selectFormat, BoothScreen::countdown, BoothScreen::review,
        BoothScreen::processing, BoothScreen::result,       BoothScreen::error};
    EXPECT_EQ(allCases<BoothScreen>(), expected);
    const QStringList raw{u"attract"_s,    u"selectFormat"_s, u"countdown"_s, u"review"_s,
                          u"processing"_s, u"result"_s,       u"error"_s};
    for (size_t i = 0; i < expected.size(); ++i) {
        const QString text = raw.at(static_cast<qsizetype>(i));
        EXPECT_EQ(toRaw(expected[i]), text);
        EXPECT_EQ(BoothJSON::compactEncoder().encode(expected[i]), QByteArray("\"" + text.toUtf8() + "\""));
        EXPECT_EQ(BoothJSON::decoder().decode<BoothScreen>("\"" + text.toUtf8() + "\""), expected[i]);
    }
}

TEST(BoothScreen, ReadingIsStrict) {
    // An unknown string, including the empty one, is dataCorrupted. A number is typeMismatch and
    // null is valueNotFound.
    const struct {
        const char* json;
        DecodingError::Kind kind;
    } cases[] = {
        {R"("Attract")", DecodingError::Kind::dataCorrupted}, // raw values are case-sensitive
        {R"("welcome")", DecodingError::Kind::dataCorrupted},
        {R"("")", DecodingError::Kind::dataCorrupted},
        {"0", DecodingError::Kind::typeMismatch},
        {"null", DecodingError::Kind::valueNotFound},
    };
    for (const auto& c : cases) {
        try {
            BoothJSON::decoder().decode<BoothScreen>(c.json);
            // Reached when the text decoded without an error. It records the failure and lets the
            // loop go on to the next row.
            ADD_FAILURE() << c.json;
        } catch (const DecodingError& e) {
            EXPECT_EQ(e.kind(), c.kind) << c.json;
        }
    }
    EXPECT_FALSE(fromRaw<BoothScreen>(u"Error").has_value());
}
