#include "Omberly/LinkAuth.h"

#include <gtest/gtest.h>

using Omberly::LinkAuth;

TEST(LinkAuth, MatchesExactlyTheSameUtf8Bytes) {
    struct Case {
        QString a;
        QString b;
        bool expected;
    };
    const Case cases[] = {
        {QStringLiteral("8015"), QStringLiteral("8015"), true},
        {QString(), QString(), true},
        {QStringLiteral("8015"), QStringLiteral("8016"), false},
        {QStringLiteral("8015"), QStringLiteral("9015"), false}, // first byte differs
        {QStringLiteral("8015"), QStringLiteral("80150"), false},
        {QStringLiteral("8015"), QString(), false},
        {QStringLiteral("Passwort"), QStringLiteral("passwort"), false}, // case matters
        {QStringLiteral("pässwörd 🎉"), QStringLiteral("pässwörd 🎉"), true},
        // The same letter, composed and decomposed: different bytes, so no match.
        {QStringLiteral("\u00e9"), QStringLiteral("e\u0301"), false},
        {QStringLiteral("pin "), QStringLiteral("pin"), false}, // no trimming
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LinkAuth::matches(c.a, c.b), c.expected) << c.a.toStdString() << " / " << c.b.toStdString();
        EXPECT_EQ(LinkAuth::matches(c.b, c.a), c.expected) << c.b.toStdString() << " / " << c.a.toStdString();
    }
}
