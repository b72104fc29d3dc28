/*
 * Computes and compares the hex texts exchanged over the device link. Each proof joins a label and
 * its values with '|' and passes the result to mac, keyed by the token hash, or by the round's
 * secret for a pairing commitment. Both ends must join the same values in the same order, because
 * any difference in the text gives another digest.
 */
#include "Omberly/LinkAuth.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QMessageAuthenticationCode>
#include <QRandomGenerator>

#include <array>

namespace Omberly {

namespace {

constexpr int kNonceBytes = 16;
constexpr char16_t kSeparator = u'|';

} // namespace

QString LinkAuth::nonce() {
    // Four 32-bit words hold the 16 bytes. kNonceBytes must stay a multiple of 4, or the copy
    // below would read past the array.
    std::array<quint32, kNonceBytes / 4> words{};
    QRandomGenerator::system()->fillRange(words.data(), static_cast<qsizetype>(words.size()));
    const QByteArray bytes(reinterpret_cast<const char*>(words.data()), kNonceBytes);
    return QString::fromLatin1(bytes.toHex());
}

QString LinkAuth::tokenHash(const QString& token) {
    return QString::fromLatin1(QCryptographicHash::hash(token.toUtf8(), QCryptographicHash::Sha256).toHex());
}

QString LinkAuth::mac(const QString& key, const QString& message) {
    return QString::fromLatin1(
        QMessageAuthenticationCode::hash(message.toUtf8(), key.toUtf8(), QCryptographicHash::Sha256).toHex());
}

QString LinkAuth::displayProof(const QString& tokenHash, const QString& serverNonce,
                               const QString& clientNonce, const QString& deviceID) {
    // With nonces s and c and device d the message is "display|s|c|d", while boothProof builds
    // "booth|c|s" from the same nonces.
    return mac(tokenHash, QString(displayLabel + kSeparator + serverNonce + kSeparator + clientNonce +
                                  kSeparator + deviceID));
}

QString LinkAuth::boothProof(const QString& tokenHash, const QString& serverNonce,
                             const QString& clientNonce) {
    return mac(tokenHash, QString(boothLabel + kSeparator + clientNonce + kSeparator + serverNonce));
}

QString LinkAuth::adminProof(const QString& tokenHash, const QString& serverNonce, const QString& password) {
    return mac(tokenHash, QString(adminLabel + kSeparator + serverNonce + kSeparator + password));
}

QString LinkAuth::pairingContext(const QString& serverNonce, const QString& clientNonce,
                                 const QString& deviceID) {
    return serverNonce + kSeparator + clientNonce + kSeparator + deviceID;
}

QString LinkAuth::pairCommitment(const QString& secret, qint64 round, const QString& digit,
                                 const QString& fingerprint, const QString& context) {
    // Round 0 with digit 7 gives a message that starts with "pair|0|7|".
    return mac(secret, QString(pairingLabel + kSeparator + QString::number(round) + kSeparator + digit +
                               kSeparator + fingerprint + kSeparator + context));
}

bool LinkAuth::matches(const QString& a, const QString& b) {
    const QByteArray left = a.toUtf8();
    const QByteArray right = b.toUtf8();
    if (left.size() != right.size()) {
        return false;
    }
    // Accumulate every difference instead of stopping at the first; volatile keeps the compiler
    // from turning the loop back into an early exit.
    volatile unsigned char difference = 0;
    // XOR gives 0 only for equal bytes and OR never clears a bit, so one mismatch anywhere leaves
    // the result nonzero. Two empty texts skip the loop and match.
    for (qsizetype i = 0; i < left.size(); ++i) {
        difference = difference | static_cast<unsigned char>(left[i] ^ right[i]);
    }
    return difference == 0;
}

} // namespace Omberly
