/*
 * Checks the text comparison, nonces, hashes and keyed proofs that link authentication is built
 * from. A token is hashed first, and the hash text is then handed to the display, booth and admin
 * proofs; a pairing commitment starts from a secret instead and takes in a context joined from
 * both nonces and the device. Fixed inputs are compared with fixed digests, so a change in field
 * order, label or text encoding shows up as a different value.
 */
#include "Omberly/LinkAuth.h"

#include <QSet>

#include <gtest/gtest.h>

using Omberly::LinkAuth;

TEST(LinkAuth, MatchesExactlyTheSameUtf8Bytes) {
    struct Case {
        QString a;
        QString b;
        bool expected;
    };
    // Two empty strings match, while an empty string against any of these codes does not.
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
        // Both orders are tried, because a comparison that walks just one argument could accept
        // "8015" against "80150" one way round and refuse it the other.
        EXPECT_EQ(LinkAuth::matches(c.a, c.b), c.expected) << c.a.toStdString() << " / " << c.b.toStdString();
        EXPECT_EQ(LinkAuth::matches(c.b, c.a), c.expected) << c.b.toStdString() << " / " << c.a.toStdString();
    }
}

namespace {

using namespace Qt::Literals::StringLiterals;

// The two nonces have the length and alphabet that nonce() yields, and they differ, so swapping
// them can be noticed.
const QString kServerNonce = u"00112233445566778899aabbccddeeff"_s;
const QString kClientNonce = u"ffeeddccbbaa99887766554433221100"_s;
const QString kDevice = u"iPad-7"_s;

// An empty string passes, so the callers check the length as well.
bool isLowerHex(const QString& text) {
    for (const QChar c : text) {
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f'))) {
            return false;
        }
    }
    return true;
}

} // namespace

TEST(LinkAuth, NoncesAreAlways32LowercaseHexCharacters) {
    QSet<QString> seen;
    bool sawLeadingZero = false;
    for (int i = 0; i < 2000; ++i) {
        const QString nonce = LinkAuth::nonce();
        // Stops at the first bad nonce instead of reporting up to 2000 failures.
        ASSERT_EQ(nonce.size(), 32) << nonce.toStdString();
        ASSERT_TRUE(isLowerHex(nonce)) << nonce.toStdString();
        sawLeadingZero = sawLeadingZero || nonce.startsWith(u'0');
        seen.insert(nonce);
    }
    // The set drops duplicates, so a size of 2000 means that no nonce came up twice.
    EXPECT_EQ(seen.size(), 2000);
    // A first byte below 16 keeps its zero: in 2000 draws one starts with "0" all but surely.
    EXPECT_TRUE(sawLeadingZero);
}

TEST(LinkAuth, TokenHashIsTheSHA256OfTheUTF8Bytes) {
    EXPECT_EQ(LinkAuth::tokenHash(u"token-1"_s),
              u"3f08aace122ee2368432c1ca23a049bc640bafbf00fdf33a52429f38ba12dbf9"_s);
    EXPECT_EQ(LinkAuth::tokenHash(u"pässwörd"_s),
              u"46970bef70aced8123f0d5d094717e2a5cd412041e03b26376049fe65b2834a4"_s);
    // Hashing the same token again gives the same text, so a stored hash can be compared with a
    // newly computed one.
    EXPECT_EQ(LinkAuth::tokenHash(u"token-1"_s), LinkAuth::tokenHash(u"token-1"_s));
    // This is the digest from above in capitals. Hashes are compared as text, so the case of the
    // hex digits counts.
    EXPECT_FALSE(LinkAuth::matches(LinkAuth::tokenHash(u"token-1"_s),
                                   u"3F08AACE122EE2368432C1CA23A049BC640BAFBF00FDF33A52429F38BA12DBF9"_s));
}

// Expected values from an independent HMAC-SHA-256 (Python's hmac module) over the documented messages.
TEST(LinkAuth, ProofsAreKeyedByTheTokenHashText) {
    // The proofs take the hash and not the token, so an end that keeps only the hash can still
    // compute them.
    const QString hash = LinkAuth::tokenHash(u"token-1"_s);
    EXPECT_EQ(LinkAuth::displayProof(hash, kServerNonce, kClientNonce, kDevice),
              u"fc7a9ca42ec34a562e214445601df292093a3968693843934cad8f80e7565378"_s);
    EXPECT_EQ(LinkAuth::boothProof(hash, kServerNonce, kClientNonce),
              u"df79ba1bc163533a1abeea2e24e73f379def26073d0b8459ddb6746a157aa3ae"_s);
    EXPECT_EQ(LinkAuth::adminProof(hash, kServerNonce, u"2468"_s),
              u"3401485ca4ffaaf4b8bb1376317d2f2feb18b58a653bef5c9edad75404497bff"_s);
}

TEST(LinkAuth, PairCommitmentsCarryTheRoundAsPlainDecimal) {
    const QString context = LinkAuth::pairingContext(kServerNonce, kClientNonce, kDevice);
    // The order is server nonce, client nonce, device. Both ends must join them the same way, or
    // their commitments differ.
    EXPECT_EQ(context, kServerNonce + u'|' + kClientNonce + u'|' + kDevice);
    // Sixteen times "0f" makes 32 characters, as long as a nonce; 32 times "ab" makes 64, as long
    // as a SHA-256 digest in hex.
    const QString secret = u"0f"_s.repeated(16);
    const QString fingerprint = u"ab"_s.repeated(32);
    EXPECT_EQ(LinkAuth::pairCommitment(secret, 0, u"4"_s, fingerprint, context),
              u"94f533a98a5bdb5af662e1e563258a421b5ebf0397fc87413014adc214831719"_s);
    EXPECT_EQ(LinkAuth::pairCommitment(secret, 5, u"4"_s, fingerprint, context),
              u"332b6cc00155846a187e3642892b370c8bc063e6c12f3bb9d6f2935fe0868dc4"_s);
    // Only the digit differs here, so the commitment must depend on it and not just on the secret
    // and the round.
    EXPECT_NE(LinkAuth::pairCommitment(secret, 5, u"5"_s, fingerprint, context),
              LinkAuth::pairCommitment(secret, 5, u"4"_s, fingerprint, context));
    EXPECT_EQ(LinkAuth::pairingDigits, 6);
}

TEST(LinkAuth, LabelsKeepTheProofKindsApart) {
    EXPECT_EQ(LinkAuth::displayLabel.size(), 7);
    EXPECT_EQ(LinkAuth::boothLabel.size(), 5);
    EXPECT_EQ(LinkAuth::adminLabel.size(), 5);
    EXPECT_EQ(LinkAuth::pairingLabel.size(), 4);
    // These two labels are equally long, so the sizes above cannot tell them apart.
    EXPECT_NE(LinkAuth::boothLabel, LinkAuth::adminLabel);

    // The same fields everywhere: only the label (and the nonce order) tells the proofs apart.
    const QString hash = LinkAuth::tokenHash(u"token-1"_s);
    const QString n = u"aa"_s.repeated(16);
    // Equal proofs would collapse into one entry of the set, so a size of 3 shows that all of them
    // differ.
    const QSet<QString> proofs{LinkAuth::displayProof(hash, n, n, n), LinkAuth::boothProof(hash, n, n),
                               LinkAuth::adminProof(hash, n, n)};
    EXPECT_EQ(proofs.size(), 3);
    // With the nonces swapped the proof must change, so a proof made for one direction does not
    // fit the other.
    EXPECT_NE(LinkAuth::boothProof(hash, kServerNonce, kClientNonce),
              LinkAuth::boothProof(hash, kClientNonce, kServerNonce));
    for (const QString& proof : proofs) {
        EXPECT_EQ(proof.size(), 64);
        EXPECT_TRUE(isLowerHex(proof));
    }
}
