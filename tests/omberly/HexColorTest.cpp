/*
 * Runs parseHexColor over a table of accepted and refused texts, where a refusal is an empty
 * optional and not an error.
 */
#include "Omberly/HexColor.h"

#include <gtest/gtest.h>

using namespace Omberly;

TEST(HexColor, ReadsSixHexDigitsWithOptionalHashAndBlanks) {
    struct Case {
        // Absent text is a case apart from empty text; both give no colour.
        std::optional<QString> text;
        std::optional<quint32> expected;
    };
    // "+FFFFF" has six characters and would pass a plain number parser, which takes a sign, so the
    // digits themselves must be checked. Black is a real result of 0, distinct from nullopt.
    const Case cases[] = {
        {QStringLiteral("#FF8800"), 0xFF8800},
        {QStringLiteral("ff8800"), 0xFF8800},
        {QStringLiteral(" #FF8800"), 0xFF8800},
        {QStringLiteral("#FF8800\t"), 0xFF8800},
        {QStringLiteral("\t ff8800  "), 0xFF8800},
        {QStringLiteral("#000000"), 0x000000},
        {QStringLiteral("#12aBcD"), 0x12ABCD},
        {QStringLiteral("#FFF"), std::nullopt},
        {QStringLiteral("#12345"), std::nullopt},
        {QStringLiteral("#FF88001"), std::nullopt},
        {QStringLiteral("##FF8800"), std::nullopt},
        {QStringLiteral("#GG8800"), std::nullopt},
        {QStringLiteral("+FFFFF"), std::nullopt},
        {QStringLiteral("red"), std::nullopt},
        {QStringLiteral("#FF 800"), std::nullopt},
        {QStringLiteral("#FF8800\n"), std::nullopt}, // line breaks are not trimmed
        {QStringLiteral("   "), std::nullopt},
        {QString(), std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        // value_or lets the absent case be printed too.
        EXPECT_EQ(parseHexColor(c.text), c.expected)
            << c.text.value_or(QStringLiteral("<absent>")).toStdString();
    }
}
