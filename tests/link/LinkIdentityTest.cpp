/*
 * Checks the DER encoder, the identity built on it and the fingerprint and pin functions, from
 * single elements up to a whole certificate. A small reader in the test takes encoded bytes apart
 * again, and OpenSSL parses, verifies and hashes the same certificates as a second opinion. Most
 * identities are generated fresh, so their tests compare structure and relations between fields;
 * fixed bytes are expected only where the input is fixed.
 */
#include "link/LinkIdentity.h"
#include "link/LinkDER.h"
#include "link/LinkTLS.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QTimeZone>

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>

using namespace Snapwell;

namespace {

// One DER element as read back by the test, independently of the encoder.
struct Element {
    quint8 tag = 0;
    // Holds the length field exactly as encoded, including the leading count byte of the long
    // form, so tests can check the form as well as the value.
    QByteArray lengthBytes;
    QByteArray content;
    // Tag, length and content together, for comparison with complete expected encodings.
    QByteArray whole;
};

// Reads the element at offset and moves offset past it, so repeated calls walk through siblings.
// The caller must make sure a tag and a length byte are there, because at() does not tolerate an
// index past the end. Tags are taken as a single byte.
Element readElement(const QByteArray& data, qsizetype& offset) {
    Element element;
    const qsizetype start = offset;
    element.tag = static_cast<quint8>(data.at(offset++));
    const quint8 first = static_cast<quint8>(data.at(offset++));
    qsizetype length = first;
    element.lengthBytes.append(static_cast<char>(first));
    // With the top bit set, the low seven bits count the big-endian length bytes that follow. For
    // example 82 01 2C means two more bytes and a length of 0x012C, or 300.
    if (first & 0x80) {
        length = 0;
        for (int i = 0; i < (first & 0x7F); ++i) {
            const quint8 byte = static_cast<quint8>(data.at(offset++));
            element.lengthBytes.append(static_cast<char>(byte));
            length = (length << 8) | byte;
        }
    }
    element.content = data.mid(offset, length);
    // mid() cuts silently at the end of the data, so a size below the declared length is the sign
    // of an element that overruns.
    EXPECT_EQ(element.content.size(), length) << "element runs past its container";
    offset += length;
    element.whole = data.mid(start, offset - start);
    return element;
}

// Splits the content of a constructed element into its direct children, without descending
// further. Empty content gives an empty vector. An overrunning child pushes offset past the end,
// which also ends the loop.
std::vector<Element> childrenOf(const QByteArray& content) {
    std::vector<Element> children;
    qsizetype offset = 0;
    while (offset < content.size()) {
        children.push_back(readElement(content, offset));
    }
    return children;
}

QByteArray hex(const char* text) {
    return QByteArray::fromHex(text);
}

QDateTime utc(int year, int month, int day, int hour = 0, int minute = 0, int second = 0, int ms = 0) {
    return QDateTime(QDate(year, month, day), QTime(hour, minute, second, ms), QTimeZone::utc());
}

const QString kName = QStringLiteral("Lumabo booth link");

} // namespace

// The cases sit on both sides of each change in header size. 127 fits in the one byte 7f, 128
// needs 81 80, 255 is the last length with one extra byte, and 256 needs 82 01 00.
TEST(LinkDER, LengthsUseTheShortFormBelow128AndTheShortestLongFormAbove) {
    const struct {
        qsizetype length;
        const char* header;
    } cases[] = {
        {0, "0400"},     {1, "0401"},       {127, "047f"},       {128, "048180"},
        {255, "0481ff"}, {256, "04820100"}, {65535, "0482ffff"}, {65536, "0483010000"},
    };
    for (const auto& c : cases) {
        // Removing the known content length from the total leaves just the header, whatever its
        // size.
        const QByteArray encoded = DER::tagged(0x04, QByteArray(c.length, 'x'));
        EXPECT_EQ(encoded.left(encoded.size() - c.length).toHex(), QByteArray(c.header)) << c.length;
    }
}

// The first two arcs share one byte as 40 * first + second, so 1.2 gives 42 (2a) and 2.5 gives 85
// (55). Later arcs are written in base 128 with the top bit set on all but the last byte: 840 is 6
// * 128 + 72, hence 86 48. A lone arc cannot fill the shared byte, and a first arc above 2 is not
// valid, so both throw.
TEST(LinkDER, ObjectIdentifiersOfTheCertificate) {
    EXPECT_EQ(DER::oid({1, 2, 840, 10045, 4, 3, 2}).toHex(), QByteArray("06082a8648ce3d040302"));
    EXPECT_EQ(DER::oid({2, 5, 4, 3}).toHex(), QByteArray("0603550403"));
    EXPECT_EQ(DER::oid({1, 2, 128}).toHex(), QByteArray("06032a8100"));
    EXPECT_THROW(DER::oid({1}), std::invalid_argument);
    EXPECT_THROW(DER::oid({6, 20}), std::invalid_argument);
}

// Tag 0x17 carries a two-digit year and 0x18 a four-digit one. The first two cases are one second
// apart across the switch. The last is 02:00 at an offset of 3600 seconds, which has to come out
// as 01:00.
TEST(LinkDER, TimesSwitchToFourDigitYearsIn2050) {
    const struct {
        QDateTime date;
        quint8 tag;
        const char* text;
    } cases[] = {
        {utc(2049, 12, 31, 23, 59, 59), 0x17, "491231235959Z"},
        {utc(2050, 1, 1), 0x18, "20500101000000Z"},
        {utc(2001, 2, 3, 4, 5, 6, 999), 0x17, "010203040506Z"}, // fractions dropped
        {QDateTime(QDate(2030, 6, 1), QTime(2, 0), QTimeZone(3600)), 0x17, "300601010000Z"}, // in UTC
    };
    for (const auto& c : cases) {
        const QByteArray encoded = DER::time(c.date);
        EXPECT_EQ(static_cast<quint8>(encoded[0]), c.tag) << c.text;
        // One byte holds the length here because both text forms, 13 and 15 characters, are below
        // 128.
        EXPECT_EQ(static_cast<qsizetype>(static_cast<quint8>(encoded[1])), qstrlen(c.text));
        EXPECT_EQ(encoded.mid(2), QByteArray(c.text));
    }
}

// Generates at a fixed time so the validity field is predictable, then walks the certificate from
// the outside in. Key, serial and signature differ on each run, so they are checked by size, by
// bit pattern or by verification.
TEST(LinkIdentity, CertificateIsEncodedFieldByField) {
    const LinkIdentity identity = LinkIdentity::generate(kName, utc(2026, 12, 13, 12));
    const QByteArray& der = identity.certificateDER;

    qsizetype offset = 0;
    const Element certificate = readElement(der, offset);
    // The outer element has to cover the whole buffer, leaving no trailing bytes.
    EXPECT_EQ(offset, der.size());
    EXPECT_EQ(certificate.tag, 0x30);
    EXPECT_EQ(static_cast<quint8>(certificate.lengthBytes[0]) & 0x80, 0x80) << "long form";
    const std::vector<Element> top = childrenOf(certificate.content);
    ASSERT_EQ(top.size(), 3U);

    const Element& tbs = top[0];
    EXPECT_EQ(tbs.tag, 0x30);
    EXPECT_EQ(static_cast<quint8>(tbs.lengthBytes[0]) & 0x80, 0x80) << "long form";
    const QByteArray algorithm = hex("300a06082a8648ce3d040302");
    EXPECT_EQ(top[1].whole, algorithm);
    EXPECT_EQ(top[2].tag, 0x03);
    // The first content byte of a bit string counts the unused bits at its end; a signature made
    // of whole bytes has none.
    EXPECT_EQ(top[2].content.at(0), '\0') << "no unused bits";

    const std::vector<Element> fields = childrenOf(tbs.content);
    ASSERT_EQ(fields.size(), 7U) << "no unique identifiers, no extensions";
    // An explicit [0] wrapper around the integer 2, which stands for version 3 because the
    // numbering starts at zero. OpenSSL reports the same 2 at the end of this test.
    EXPECT_EQ(fields[0].whole, hex("a003020102"));

    EXPECT_EQ(fields[1].tag, 0x02);
    ASSERT_EQ(fields[1].content.size(), 8);
    const quint8 serialHead = static_cast<quint8>(fields[1].content[0]);
    // A set low bit keeps the first byte from being zero, and a clear top bit keeps the integer
    // positive. DER therefore neither drops a leading byte nor adds one, and the serial stays at
    // eight bytes.
    EXPECT_EQ(serialHead & 0x01, 1);
    EXPECT_LT(serialHead, 0x80);

    // The algorithm appears inside the signed part and again next to the signature, and the two
    // have to agree.
    EXPECT_EQ(fields[2].whole, algorithm);
    // The last header byte, 11, is the length of the 17-byte name. With the 13 header bytes that
    // makes 30. Issuer and subject are compared with the same bytes because the certificate is
    // self-signed.
    const QByteArray name = hex("301c311a301806035504030c11") + kName.toUtf8();
    EXPECT_EQ(name.size(), 30);
    EXPECT_EQ(fields[3].whole, name);
    EXPECT_EQ(fields[5].whole, name);
    // For noon on 13 December 2026, validity begins exactly one day earlier and ends thirty years
    // later at midnight. The end lies beyond 2049, so the two times use different tags and
    // lengths: 2 + 13 + 2 + 15 = 32, the 20 in the outer header.
    EXPECT_EQ(fields[4].whole, hex("3020170d") + "261212120000Z" + hex("180f") + "20561213000000Z");

    const Element& publicKey = fields[6];
    EXPECT_EQ(publicKey.whole.size(), 91);
    EXPECT_TRUE(publicKey.whole.startsWith(hex("3059301306072a8648ce3d020106082a8648ce3d030107034200")));
    // The 26 header bytes and the 65-byte point make up the 91. Comparing the point with the start
    // of keyData ties the certificate to the private key kept beside it.
    EXPECT_EQ(publicKey.whole.right(65), identity.keyData.left(65)) << "the key's own point";

    // The signature is ECDSA over the TBSCertificate, checked by OpenSSL itself.
    const auto* cursor = reinterpret_cast<const unsigned char*>(der.constData());
    // d2i_X509 advances the pointer it is given, so it gets a separate cursor. The unique_ptr
    // frees the parsed certificate, even when an assertion leaves the test early.
    std::unique_ptr<X509, decltype(&X509_free)> parsed(d2i_X509(nullptr, &cursor, der.size()), X509_free);
    ASSERT_TRUE(parsed);
    // This key is borrowed from the certificate and must not be freed here. Verifying with it
    // works because the certificate is signed by its own key.
    EVP_PKEY* key = X509_get0_pubkey(parsed.get());
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(X509_verify(parsed.get(), key), 1);
    EXPECT_EQ(X509_get_version(parsed.get()), 2);
}

// Serials are random, so one sample could pass by luck. Without the fix on the first byte's two
// bits, about three in four serials would fail the mask, and sixteen passes in a row would be very
// unlikely.
TEST(LinkIdentity, SerialIsAlwaysEightPositiveBytes) {
    for (int i = 0; i < 16; ++i) {
        const LinkIdentity identity = LinkIdentity::generate(kName, QDateTime::currentDateTimeUtc());
        qsizetype offset = 0;
        const Element certificate = readElement(identity.certificateDER, offset);
        const Element tbs = childrenOf(certificate.content)[0];
        const Element serial = childrenOf(tbs.content)[1];
        ASSERT_EQ(serial.lengthBytes, hex("08"));
        const quint8 head = static_cast<quint8>(serial.content[0]);
        EXPECT_TRUE((head & 0x81) == 0x01) << int(head);
    }
}

TEST(LinkIdentity, KeyIsKeptInItsX963Form) {
    const LinkIdentity identity = LinkIdentity::generate(kName, QDateTime::currentDateTimeUtc());
    // 97 bytes are the uncompressed point, 04 followed by 32 bytes each of X and Y, and then the
    // 32-byte private scalar.
    ASSERT_EQ(identity.keyData.size(), 97);
    EXPECT_EQ(identity.keyData.at(0), '\x04');
    EXPECT_FALSE(identity.identity.certificate.isNull());
    EXPECT_FALSE(identity.identity.privateKey.isNull());
    EXPECT_EQ(identity.identity.certificate.toDer(), identity.certificateDER);

    // Rebuilds the identity from the two byte arrays alone, as loading from storage has to. The
    // private keys are compared in DER form to show that the scalar survives the round trip too.
    const LinkIdentity again(identity.keyData, identity.certificateDER);
    EXPECT_EQ(again.keyData, identity.keyData);
    EXPECT_EQ(again.certificateDER, identity.certificateDER);
    EXPECT_EQ(again.identity.privateKey.toDer(), identity.identity.privateKey.toDer());
}

// Each case damages one input and leaves the other valid, so the expected failure can have only
// one cause. For the mismatch both inputs are valid by themselves and just do not belong together.
TEST(LinkIdentity, StoredBytesThatAreNotAnIdentityAreRefused) {
    const LinkIdentity identity = LinkIdentity::generate(kName, QDateTime::currentDateTimeUtc());
    const LinkIdentity other = LinkIdentity::generate(kName, QDateTime::currentDateTimeUtc());
    const QByteArray& key = identity.keyData;
    const QByteArray& der = identity.certificateDER;

    QByteArray wrongPrefix = key;
    wrongPrefix[0] = '\x02';
    QByteArray offCurve = key;
    // Bytes 33 to 64 hold Y, so flipping a bit at index 40 keeps X and the prefix but moves the
    // point off the curve.
    offCurve[40] = static_cast<char>(offCurve[40] ^ 0x01);
    QByteArray zeroScalar = key.left(65) + QByteArray(32, '\0');
    // The point and the scalar are each valid, but they come from different keys. Only deriving
    // the point from the scalar, or an equivalent check, reveals it.
    const QByteArray foreignScalar = key.left(65) + other.keyData.mid(65);
    QByteArray damagedDER = der;
    // Inverts the low seven bits of the outer length byte and leaves the long-form bit set. A
    // value of 82, for example, becomes FD, which announces 125 length bytes instead of two.
    damagedDER[1] = static_cast<char>(damagedDER[1] ^ 0x7F);

    const struct {
        const char* what;
        QByteArray key;
        QByteArray der;
        LinkIdentity::Failure failure;
    } cases[] = {
        {"empty key", {}, der, LinkIdentity::Failure::badKey},
        {"short key", key.left(96), der, LinkIdentity::Failure::badKey},
        {"compressed prefix", wrongPrefix, der, LinkIdentity::Failure::badKey},
        {"point not on the curve", offCurve, der, LinkIdentity::Failure::badKey},
        {"scalar zero", zeroScalar, der, LinkIdentity::Failure::badKey},
        {"scalar of another point", foreignScalar, der, LinkIdentity::Failure::badKey},
        {"garbage certificate", key, QByteArray("not a certificate"), LinkIdentity::Failure::badCertificate},
        {"damaged length", key, damagedDER, LinkIdentity::Failure::badCertificate},
        {"truncated certificate", key, der.left(der.size() - 1), LinkIdentity::Failure::badCertificate},
        {"trailing byte", key, der + '\0', LinkIdentity::Failure::badCertificate},
        {"another key's certificate", key, other.certificateDER, LinkIdentity::Failure::mismatch},
    };
    for (const auto& c : cases) {
        try {
            LinkIdentity(c.key, c.der);
            // Reached only when the constructor did not throw; without it, accepted bad input
            // would pass unnoticed.
            ADD_FAILURE() << c.what << " was accepted";
        } catch (const LinkIdentity::Refused& refused) {
            EXPECT_EQ(refused.failure(), c.failure) << c.what;
        }
    }
}

TEST(LinkTLS, FingerprintIsTheLowercaseSHA256OfTheDER) {
    EXPECT_EQ(LinkTLS::fingerprint("abc"),
              QStringLiteral("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));

    const LinkIdentity identity = LinkIdentity::generate(kName, QDateTime::currentDateTimeUtc());
    const QString fingerprint = LinkTLS::fingerprint(identity.certificateDER);
    // 32 digest bytes, two hex digits each.
    EXPECT_EQ(fingerprint.size(), 64);
    EXPECT_EQ(fingerprint, fingerprint.toLower());
    // Computed by OpenSSL over its own parse of the certificate, as a client's TLS library would.
    const auto* cursor = reinterpret_cast<const unsigned char*>(identity.certificateDER.constData());
    std::unique_ptr<X509, decltype(&X509_free)> parsed(
        d2i_X509(nullptr, &cursor, identity.certificateDER.size()), X509_free);
    ASSERT_TRUE(parsed);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    ASSERT_EQ(X509_digest(parsed.get(), EVP_sha256(), digest, &length), 1);
    EXPECT_EQ(fingerprint,
              QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(digest), length).toHex()));
}

// The pin is matched as exact text against the lowercase fingerprint of the leading certificate,
// so an upper-case pin is refused and a match further down the chain does not count. Without a pin
// the leading certificate is accepted whatever it is, but an empty chain is refused either way.
TEST(LinkTLS, PinDecidesByTheFirstCertificateAlone) {
    const LinkIdentity booth = LinkIdentity::generate(kName, QDateTime::currentDateTimeUtc());
    const LinkIdentity other = LinkIdentity::generate(QStringLiteral("someone else"), utc(1999, 1, 1));
    const QString pin = LinkTLS::fingerprint(booth.certificateDER);
    const QList<QSslCertificate> chain{booth.identity.certificate, other.identity.certificate};

    const struct {
        const char* what;
        QList<QSslCertificate> chain;
        std::optional<QString> pin;
        bool accepted;
        // Whether the callback is expected to run. It needs a certificate to report on, so it
        // stays silent for an empty chain, even though judge still returns false.
        bool observed;
    } cases[] = {
        {"no pin, any certificate", {other.identity.certificate}, std::nullopt, true, true},
        {"the pinned certificate", {booth.identity.certificate}, pin, true, true},
        {"the pin in upper case", {booth.identity.certificate}, pin.toUpper(), false, true},
        {"another certificate", {other.identity.certificate}, pin, false, true},
        {"the pinned one first in a chain", chain, pin, true, true},
        {"the pinned one second in a chain",
         {other.identity.certificate, booth.identity.certificate},
         pin,
         false,
         true},
        {"no certificate at all", {}, pin, false, false},
        {"no certificate and no pin", {}, std::nullopt, false, false},
    };
    for (const auto& c : cases) {
        // Starts empty for each case, so that a callback that did not run can be told apart from
        // one that reported a refusal.
        std::optional<std::pair<QString, bool>> seen;
        const bool accepted = LinkTLS::judge(c.chain, c.pin, [&](const QString& fingerprint, bool verdict) {
            seen = std::pair{fingerprint, verdict};
        });
        EXPECT_EQ(accepted, c.accepted) << c.what;
        EXPECT_EQ(seen.has_value(), c.observed) << c.what;
        if (seen) {
            // The callback gets the fingerprint of the presented certificate, not the pin, which
            // matters when the two differ. Its verdict has to agree with the return value.
            EXPECT_EQ(seen->first, LinkTLS::fingerprint(c.chain.first().toDer())) << c.what;
            EXPECT_EQ(seen->second, c.accepted) << c.what;
        }
    }
}

// A key and certificate made once with the openssl command-line tool (a throw-away test key): the stored
// form is accepted and the pin is the SHA-256 that sha256sum gives for the DER file.
TEST(LinkTLS, PinOfAFixedKeyAndCertificate) {
    const QByteArray key =
        QByteArray::fromHex("04679145eebb1c220a4ddd854ee8f5c84963921fbf6a474dec6f977fe786fd9f1a7d92f7832202c2"
                            "c4739f40368009e80867cf"
                            "c65499e9f11fad5a7afde867ce31"
                            "61d63a8bcc01758598a76dbbb5990fd8ae5cd859f825385f201726b92f9eca4e");
    const QByteArray der = QByteArray::fromHex(
        "308201763082011da00302010202081122334455667701300a06082a8648ce3d04030230163114301206035504030c0b4669"
        "78656420626f6f74683020170d3236313231343138333032315a180f32313236313132303138333032315a30163114301206"
        "03"
        "5504030c0b466978656420626f6f74683059301306072a8648ce3d020106082a8648ce3d03010703420004679145eebb1c22"
        "0a4ddd854ee8f5c84963921fbf6a474dec6f977fe786fd9f1a7d92f7832202c2c4739f40368009e80867cfc65499e9f11fad"
        "5a7afde867ce31a3533051301d0603551d0e041604143f3649fab93fb886a17acea6043f836e8e182007301f0603551d2304"
        "18301680143f3649fab93fb886a17acea6043f836e8e182007300f0603551d130101ff040530030101ff300a06082a8648ce"
        "3d0403020347003044022016b5df65684dc9d61c41f1c479bdb2f4caa2d7f9915a351784af5768f03b2d0d022047dbd539a9"
        "386737f4c08db706241e5e4bab255124aaf2871cf448c284738c5b");
    // Guards the long literals against a lost or doubled digit before the constructor reports
    // something less clear.
    ASSERT_EQ(key.size(), 97);
    ASSERT_EQ(der.size(), 378);
    // This certificate carries extensions, which generated ones do not. The constructor therefore
    // has to accept a valid certificate with a matching key, not just the exact layout that
    // generate produces.
    const LinkIdentity identity(key, der);
    EXPECT_EQ(LinkTLS::fingerprint(identity.certificateDER),
              QStringLiteral("2e82ec5d62848fc80b9bb624ff98d3cde3416e449783e8e11116e5d1909d003a"));
    // The certificate held by Qt has to give back the very same DER; a re-encoding that changed
    // any byte would change the fingerprint and break the pin.
    EXPECT_EQ(LinkTLS::fingerprint(identity.identity.certificate.toDer()), LinkTLS::fingerprint(der));
}
