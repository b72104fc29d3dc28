/*
 * Builds the booth's TLS identity, either from stored key and certificate bytes or from scratch.
 * The constructor parses and checks both, then fills in the Qt objects and keeps the raw bytes
 * exactly as given. generate() makes a P-256 key, assembles the certificate by hand from DER
 * pieces, signs it with that same key and passes the result to the constructor. A new identity
 * therefore meets the same checks as a loaded one. The OpenSSL helpers throw std::runtime_error on
 * failure, except keyFromX963, which returns null.
 */
#include "link/LinkIdentity.h"

#include "link/LinkDER.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

#include <memory>

namespace Snapwell {

namespace {

// Each certificate element in the order RFC 5280 gives it.
constexpr quint8 kTagInteger = 0x02;
constexpr quint8 kTagBitString = 0x03;
constexpr quint8 kTagUTF8String = 0x0C;
constexpr quint8 kTagSequence = 0x30;
constexpr quint8 kTagSet = 0x31;
// Context tag 0 in constructed form: X.509 wraps the version integer in it.
constexpr quint8 kTagVersion = 0xA0;

// One day: a client whose clock runs up to that far behind the booth's still finds a new
// certificate valid.
constexpr qint64 kBackdateSeconds = 86'400;
// Thirty years of 365.25 days: the certificate is never renewed.
constexpr qint64 kLifetimeSeconds = 946'728'000;
constexpr int kSerialBytes = 8;
constexpr int kCoordinateBytes = 32;
// The marker byte, X and Y: 1 + 2 * 32 = 65. With the 32-byte scalar behind it that gives the 97
// bytes of keyDataSize.
constexpr qsizetype kPublicPointBytes = 1 + 2 * kCoordinateBytes;

// The free function is part of the type, so the deleter holds no state. The private scalar's
// BigNum uses BN_clear_free, which wipes the number before releasing it.
template <auto Free>
struct Freeing {
    template <class T>
    void operator()(T* p) const {
        Free(p);
    }
};
using PKey = std::unique_ptr<EVP_PKEY, Freeing<EVP_PKEY_free>>;
using PKeyContext = std::unique_ptr<EVP_PKEY_CTX, Freeing<EVP_PKEY_CTX_free>>;
using ParamBuilder = std::unique_ptr<OSSL_PARAM_BLD, Freeing<OSSL_PARAM_BLD_free>>;
using Params = std::unique_ptr<OSSL_PARAM, Freeing<OSSL_PARAM_free>>;
using BigNum = std::unique_ptr<BIGNUM, Freeing<BN_clear_free>>;
using Certificate = std::unique_ptr<X509, Freeing<X509_free>>;
using DigestContext = std::unique_ptr<EVP_MD_CTX, Freeing<EVP_MD_CTX_free>>;

const unsigned char* bytesOf(const QByteArray& data) {
    return reinterpret_cast<const unsigned char*>(data.constData());
}

// The key of `keyData`, checked: the point is on the curve and belongs to the private scalar.
PKey keyFromX963(const QByteArray& keyData) {
    // The size is compared first, so the marker byte is not read from empty data.
    if (keyData.size() != LinkIdentity::keyDataSize || static_cast<quint8>(keyData[0]) != 0x04) {
        return nullptr;
    }
    // The scalar starts right after the 65 bytes of the point.
    BigNum scalar(BN_bin2bn(bytesOf(keyData) + kPublicPointBytes, kCoordinateBytes, nullptr));
    ParamBuilder builder(OSSL_PARAM_BLD_new());
    // The builder keeps references to the pushed values, so `scalar` and `keyData` must live until
    // OSSL_PARAM_BLD_to_param has run.
    if (!scalar || !builder ||
        OSSL_PARAM_BLD_push_utf8_string(builder.get(), OSSL_PKEY_PARAM_GROUP_NAME, "prime256v1", 0) != 1 ||
        OSSL_PARAM_BLD_push_octet_string(builder.get(), OSSL_PKEY_PARAM_PUB_KEY, keyData.constData(),
                                         kPublicPointBytes) != 1 ||
        OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_PRIV_KEY, scalar.get()) != 1) {
        return nullptr;
    }
    Params params(OSSL_PARAM_BLD_to_param(builder.get()));
    PKeyContext context(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
    EVP_PKEY* made = nullptr;
    if (!params || !context || EVP_PKEY_fromdata_init(context.get()) != 1 ||
        EVP_PKEY_fromdata(context.get(), &made, EVP_PKEY_KEYPAIR, params.get()) != 1) {
        return nullptr;
    }
    PKey key(made);
    PKeyContext check(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
    // Importing the parameters is not relied on to prove that the two halves belong together; a
    // valid point paired with another key's scalar is turned away here.
    if (!check || EVP_PKEY_check(check.get()) != 1) {
        return nullptr;
    }
    return key;
}

// The reverse of keyFromX963: the 65-byte point, then the scalar. A compressed point would be 33
// bytes long and fail the length check.
QByteArray x963Of(EVP_PKEY* key) {
    QByteArray point(kPublicPointBytes, '\0');
    size_t pointLength = 0;
    BIGNUM* rawScalar = nullptr;
    if (EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY,
                                        reinterpret_cast<unsigned char*>(point.data()),
                                        static_cast<size_t>(point.size()), &pointLength) != 1 ||
        pointLength != static_cast<size_t>(kPublicPointBytes) ||
        EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_PRIV_KEY, &rawScalar) != 1) {
        throw std::runtime_error("couldn't read the new link key");
    }
    // OpenSSL allocated this number for the caller, so it is owned from here on, also when the
    // padding below throws.
    BigNum scalar(rawScalar);
    QByteArray scalarBytes(kCoordinateBytes, '\0');
    // Padded on the left to the full width: a scalar that fits in 31 bytes would otherwise give 96
    // bytes in all, which keyFromX963 refuses.
    if (BN_bn2binpad(scalar.get(), reinterpret_cast<unsigned char*>(scalarBytes.data()), kCoordinateBytes) !=
        kCoordinateBytes) {
        throw std::runtime_error("couldn't read the new link key");
    }
    return point + scalarBytes;
}

// The first call to i2d_PUBKEY only measures, the second writes. The second also moves the pointer
// it is given, hence the separate cursor.
QByteArray subjectPublicKeyInfo(EVP_PKEY* key) {
    const int length = i2d_PUBKEY(key, nullptr);
    if (length <= 0) {
        throw std::runtime_error("couldn't encode the new link key");
    }
    QByteArray out(length, '\0');
    auto* cursor = reinterpret_cast<unsigned char*>(out.data());
    if (i2d_PUBKEY(key, &cursor) != length) {
        throw std::runtime_error("couldn't encode the new link key");
    }
    return out;
}

// An ECDSA signature over SHA-256, in DER. generate() names the same algorithm in the certificate,
// so the two must change together.
QByteArray signature(EVP_PKEY* key, const QByteArray& message) {
    DigestContext context(EVP_MD_CTX_new());
    size_t length = 0;
    if (!context || EVP_DigestSignInit(context.get(), nullptr, EVP_sha256(), nullptr, key) != 1 ||
        EVP_DigestSign(context.get(), nullptr, &length, bytesOf(message),
                       static_cast<size_t>(message.size())) != 1) {
        throw std::runtime_error("couldn't sign the link certificate");
    }
    QByteArray out(static_cast<qsizetype>(length), '\0');
    if (EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(out.data()), &length, bytesOf(message),
                       static_cast<size_t>(message.size())) != 1) {
        throw std::runtime_error("couldn't sign the link certificate");
    }
    // The measuring call gives an upper bound, 72 bytes for P-256, while the signature itself may
    // be shorter. Without the cut, a 70-byte one would carry two zero bytes into the certificate.
    out.truncate(static_cast<qsizetype>(length));
    return out;
}

QByteArray name(const QString& commonName) {
    const QByteArray attribute =
        DER::tagged(kTagSequence, DER::oid({2, 5, 4, 3}) + DER::tagged(kTagUTF8String, commonName.toUtf8()));
    return DER::tagged(kTagSequence, DER::tagged(kTagSet, attribute));
}

} // namespace

LinkIdentity::Refused::Refused(Failure failure)
    : std::runtime_error(failure == Failure::badKey           ? "the link key is not a usable P-256 key"
                         : failure == Failure::badCertificate ? "the link certificate cannot be read"
                                                              : "the link certificate is not the key's"),
      m_failure(failure) {}

// The key is checked before the certificate, so when both are bad the failure reported is badKey.
// Any throw leaves no object behind.
LinkIdentity::LinkIdentity(const QByteArray& keyDataIn, const QByteArray& certificateDERIn) {
    const PKey key = keyFromX963(keyDataIn);
    if (!key) {
        throw Refused(Failure::badKey);
    }
    // d2i_X509 moves the cursor past what it parsed, which is how leftover bytes show up below.
    const unsigned char* cursor = bytesOf(certificateDERIn);
    Certificate certificate(d2i_X509(nullptr, &cursor, static_cast<long>(certificateDERIn.size())));
    // One whole certificate: trailing bytes would change the fingerprint but not what TLS sends.
    if (!certificate || cursor != bytesOf(certificateDERIn) + certificateDERIn.size()) {
        throw Refused(Failure::badCertificate);
    }
    if (X509_check_private_key(certificate.get(), key.get()) != 1) {
        throw Refused(Failure::mismatch);
    }
    // QSslKey reads DER rather than the X9.63 form, so the checked key is encoded again for it.
    int keyLength = i2d_PrivateKey(key.get(), nullptr);
    QByteArray keyDER(keyLength > 0 ? keyLength : 0, '\0');
    auto* keyCursor = reinterpret_cast<unsigned char*>(keyDER.data());
    if (keyLength <= 0 || i2d_PrivateKey(key.get(), &keyCursor) != keyLength) {
        throw Refused(Failure::badKey);
    }
    identity.privateKey = QSslKey(keyDER, QSsl::Ec, QSsl::Der, QSsl::PrivateKey);
    identity.certificate = QSslCertificate(certificateDERIn, QSsl::Der);
    // OpenSSL accepted both, but Qt decodes them on its own and returns a null object when it
    // cannot.
    if (identity.privateKey.isNull()) {
        throw Refused(Failure::badKey);
    }
    if (identity.certificate.isNull()) {
        throw Refused(Failure::badCertificate);
    }
    // Stored as received, not re-encoded, so the fingerprint taken from certificateDER stays the
    // same across a save and load.
    keyData = keyDataIn;
    certificateDER = certificateDERIn;
}

LinkIdentity LinkIdentity::generate(const QString& commonName, const QDateTime& now) {
    const PKey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
    if (!key) {
        throw std::runtime_error("couldn't make a link key");
    }
    // The mask below clears the top bit, which would make a DER integer negative, and sets the
    // lowest: 0xFF becomes 0x7F, and 0x00 or 0x80 becomes 0x01.
    QByteArray serial(kSerialBytes, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(serial.data()), kSerialBytes) != 1) {
        throw std::runtime_error("the system's random source failed");
    }
    // Positive, never a leading zero byte, never zero.
    serial[0] = static_cast<char>((static_cast<quint8>(serial[0]) & 0x7E) | 0x01);

    // ecdsa-with-SHA256. It appears inside the signed part and again beside the signature, and
    // X.509 requires the two to be equal.
    const QByteArray algorithm = DER::tagged(kTagSequence, DER::oid({1, 2, 840, 10045, 4, 3, 2}));
    // Used as both issuer and subject, since the certificate is self-signed.
    const QByteArray issuer = name(commonName);
    const QByteArray validity = DER::tagged(kTagSequence, DER::time(now.addSecs(-kBackdateSeconds)) +
                                                              DER::time(now.addSecs(kLifetimeSeconds)));
    // The value 2 means X.509 version 3, as versions count from zero.
    const QByteArray version = DER::tagged(kTagVersion, DER::tagged(kTagInteger, QByteArray(1, '\x02')));
    // The part that gets signed. X.509 fixes the order: version, serial, algorithm, issuer,
    // validity, subject, public key.
    const QByteArray tbs =
        DER::tagged(kTagSequence, version + DER::tagged(kTagInteger, serial) + algorithm + issuer + validity +
                                      issuer + subjectPublicKeyInfo(key.get()));
    // A bit string starts with its number of unused trailing bits, zero here because a signature
    // is whole bytes.
    const QByteArray signatureValue =
        DER::tagged(kTagBitString, QByteArray(1, '\0') + signature(key.get(), tbs));
    const QByteArray certificate = DER::tagged(kTagSequence, tbs + algorithm + signatureValue);
    return LinkIdentity(x963Of(key.get()), certificate);
}

} // namespace Snapwell
