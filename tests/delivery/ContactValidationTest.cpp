/*
 * Pins how guest contact details are cleaned before use: e-mail addresses and phone numbers come
 * back normalised or as no value, and masking shortens an address for display. The e-mail and
 * phone tests walk tables of input and expected result, so a new rule is covered by adding a row.
 * The functions are called directly and share no state, so the order of rows and tests does not
 * matter.
 */
#include "delivery/ContactValidation.h"

#include <gtest/gtest.h>

#include <optional>

namespace ContactValidation = Snapwell::ContactValidation;

namespace {

// One table row; std::nullopt as the expected value means the input must be refused.
struct Case {
    QString input;
    std::optional<QString> expected;
};

QString repeated(char c, qsizetype count) {
    return QString(count, QLatin1Char(c));
}

} // namespace

TEST(ContactValidation, EmailAcceptsAndNormalisesOnlyPlausibleAddresses) {
    // 64 + 1 + 185 + 4 = 254 characters.
    const QString longest = repeated('a', 64) + u'@' + repeated('b', 185) + QStringLiteral(".com");
    // Guards the arithmetic above: if the built address were not exactly 254 long, the next rows
    // would no longer test the limit.
    ASSERT_EQ(longest.size(), 254);
    // Outer white space goes and letters become lower-case. 254 characters pass, while one more x
    // gives 255 and is refused although the ending is still made of letters. The ending needs at
    // least two letters, so both "c" and "c0m" fail. Punctuation such as $( and ) is accepted in
    // the local part and comes back unchanged.
    const Case cases[] = {
        {QStringLiteral("  Guest.Name@Example.COM \n"), QStringLiteral("guest.name@example.com")},
        {longest, longest},
        {longest + u'x', std::nullopt},
        {QStringLiteral("guest@example.c"), std::nullopt},
        {QStringLiteral("guest@example"), std::nullopt},
        {QStringLiteral("guest@@example.com"), std::nullopt},
        {QStringLiteral("gu@est@example.com"), std::nullopt},
        {QStringLiteral("gue st@example.com"), std::nullopt},
        {QStringLiteral("@example.com"), std::nullopt},
        {QStringLiteral("guest@example.c0m"), std::nullopt},
        {QStringLiteral("guest\u00a0x@example.com"), std::nullopt},
        {QStringLiteral("$(reboot)@example.com"), QStringLiteral("$(reboot)@example.com")},
        {QString(), std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ContactValidation::email(c.input), c.expected) << c.input.toStdString();
    }
}

TEST(ContactValidation, MaskedKeepsFirstCharacterAndDomain) {
    // The hidden part becomes one ellipsis whatever its length: "uest" here and the single "x"
    // below both give the same sign.
    EXPECT_EQ(ContactValidation::masked(QStringLiteral("guest@example.com")),
              QStringLiteral("g\u2026@example.com"));
    // Text without an at sign has no domain to keep and is returned whole, and empty input stays
    // empty.
    EXPECT_EQ(ContactValidation::masked(QStringLiteral("no-at-sign")), QStringLiteral("no-at-sign"));
    EXPECT_EQ(ContactValidation::masked(QString()), QString());
    // A character made of two UTF-16 units stays whole.
    EXPECT_EQ(ContactValidation::masked(QStringLiteral("\U0001F600x@example.com")),
              QStringLiteral("\U0001F600\u2026@example.com"));
}

TEST(ContactValidation, PhoneKeepsDigitsAndALeadingPlus) {
    // From 7 to 15 digits are accepted; 6 and 16 are refused. A plus survives only in front:
    // spaces before it are skipped, but after a line break it is dropped, as it is in the middle
    // of "0044+1234567". Digits of other scripts count and are kept as typed, not turned into
    // ASCII.
    const Case cases[] = {
        {QStringLiteral(" +44 (20) 7946-0958\t"), QStringLiteral("+442079460958")},
        {QStringLiteral("123456"), std::nullopt},
        {QStringLiteral("1234567"), QStringLiteral("1234567")},
        {QStringLiteral("123456789012345"), QStringLiteral("123456789012345")},
        {QStringLiteral("1234567890123456"), std::nullopt},
        {QStringLiteral("0044+1234567"), QStringLiteral("00441234567")},
        {QStringLiteral("\n+1234567"), QStringLiteral("1234567")},
        {QStringLiteral("\u0661\u0662\u0663\u0664\u0665\u0666\u0667"),
         QStringLiteral("\u0661\u0662\u0663\u0664\u0665\u0666\u0667")},
        {QStringLiteral("call me"), std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ContactValidation::phone(c.input), c.expected) << c.input.toStdString();
    }
}
