/*
 * Checks the functions that turn free text into short names and decide which names are acceptable
 * as path components or file names. make() folds, trims and then cuts a name, with a caller's
 * fallback for names that leave nothing; random() draws characters from a fixed alphabet; the two
 * predicates just answer yes or no. The functions are static and the tests independent of each
 * other.
 */
#include "Omberly/Slug.h"

#include <gtest/gtest.h>

#include <QSet>

using namespace Omberly;

TEST(Slug, MakeFoldsNamesIntoTheSlugAlphabet) {
    struct Case {
        QString name;
        QString expected;
    };
    // Accents are stripped and letters such as ß and æ are spelled out. A run of other characters
    // becomes one hyphen, so " & " does not give three, and hyphens at the ends are removed.
    // Letters without a Latin form are dropped.
    const Case cases[] = {
        {QStringLiteral("Summer Party 2025!"), QStringLiteral("summer-party-2025")},
        {QStringLiteral("  Café & Bar  "), QStringLiteral("cafe-bar")},
        {QStringLiteral("a--b__c"), QStringLiteral("a-b-c")},
        {QStringLiteral("ÉCOLE Über Niño"), QStringLiteral("ecole-uber-nino")},
        {QStringLiteral("Straße Ærø Œuvre Łódź"), QStringLiteral("strasse-aero-oeuvre-lodz")},
        {QStringLiteral("ﬁne ＡＢＣ"), QStringLiteral("fine-abc")}, // compatibility forms fold too
        {QStringLiteral("Party 🎉 Time"), QStringLiteral("party-time")},
        {QStringLiteral("Hochzeit Ελένη"), QStringLiteral("hochzeit")},
        {QStringLiteral("-Leading.and.trailing-"), QStringLiteral("leading-and-trailing")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Slug::make(c.name, QStringLiteral("event")), c.expected) << c.name.toStdString();
    }
}

TEST(Slug, MakeFallsBackUnchangedWhenNothingSurvives) {
    // Not a valid slug on purpose: if make() folded the fallback as well, the result would be
    // "not-a-slug".
    const QString fallback = QStringLiteral("Not A Slug!");
    for (const QString& name : {QString(), QStringLiteral("!!!"), QStringLiteral("Ελένη"),
                                QStringLiteral("Вечеринка"), QStringLiteral(" - _ ")}) {
        EXPECT_EQ(Slug::make(name, fallback), fallback) << name.toStdString();
    }
}

TEST(Slug, MakeCutsToFortyCharactersAfterTrimming) {
    const QString long60 = QString(60, u'x');
    EXPECT_EQ(Slug::make(long60, QStringLiteral("event")), QString(40, u'x'));
    // The cut comes after trailing hyphens are removed, so it can end in one.
    const QString name = QString(39, u'a') + QStringLiteral(" bcd");
    EXPECT_EQ(Slug::make(name, QStringLiteral("event")), QString(39, u'a') + u'-');
}

TEST(Slug, RandomUsesOnlyTheUnambiguousAlphabetUniformly) {
    // 31 characters: digits and lower-case letters without 0, 1, i, l and o.
    const QString alphabet = QStringLiteral("23456789abcdefghjkmnpqrstuvwxyz");
    EXPECT_EQ(Slug::random(0), QString());
    EXPECT_EQ(Slug::random(4).size(), 4);
    const QString sample = Slug::random(31 * 400);
    ASSERT_EQ(sample.size(), 31 * 400);
    QHash<QChar, int> counts;
    for (const QChar c : sample) {
        ASSERT_TRUE(alphabet.contains(c)) << c.toLatin1();
        ++counts[c];
    }
    // Every character turns up, each near its share of 400 (far outside chance otherwise).
    ASSERT_EQ(counts.size(), 31);
    // The standard deviation of a count is about 20, so the limits lie more than seven deviations
    // from 400 and a uniform source practically never trips them.
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        EXPECT_GT(it.value(), 250) << it.key().toLatin1();
        EXPECT_LT(it.value(), 550) << it.key().toLatin1();
    }
    // With 31 to the power of 10 possible strings, two equal draws are negligible unless the
    // generator repeats itself.
    EXPECT_NE(Slug::random(10), Slug::random(10));
}

TEST(Slug, SafeComponents) {
    struct Case {
        QString text;
        bool safe;
    };
    // ASCII letters of either case, digits, hyphen and underscore pass, from 1 to 80 characters.
    // Dots are refused outright, which also rules out "..".
    const Case cases[] = {
        {QStringLiteral("2025-06-14-party-k3x9"), true},
        {QStringLiteral("Photo_01"), true},
        {QString(80, u'a'), true},
        {QString(81, u'a'), false},
        {QString(), false},
        {QStringLiteral("a b"), false},
        {QStringLiteral("a/b"), false},
        {QStringLiteral(".."), false},
        {QStringLiteral("a.b"), false},
        {QStringLiteral("é"), false},
        {QStringLiteral("a\\b"), false},
        {QStringLiteral("a\nb"), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Slug::isSafeComponent(c.text), c.safe) << c.text.toStdString();
    }
}

TEST(Slug, SafeFileNames) {
    struct Case {
        QString text;
        bool safe;
    };
    // One dot is allowed here, with something on both sides of it, and the extension may be
    // missing. A second dot fails, so "logo.tar.gz" does too.
    const Case cases[] = {
        {QStringLiteral("logo.png"), true},
        {QStringLiteral("logo"), true},
        {QStringLiteral("start_1.JPG"), true},
        {QStringLiteral("logo."), false},
        {QStringLiteral(".png"), false},
        {QStringLiteral("a.b.c"), false},
        {QStringLiteral("../logo.png"), false},
        {QStringLiteral("logo png"), false},
        {QStringLiteral("logo.tar.gz"), false},
        {QStringLiteral("."), false},
        {QString(), false},
        {QString(81, u'a') + QStringLiteral(".png"), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Slug::isSafeFileName(c.text), c.safe) << c.text.toStdString();
    }
}
