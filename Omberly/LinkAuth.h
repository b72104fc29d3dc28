#pragma once

#include <QString>

namespace Omberly {

// The proofs both ends of the device link compute: challenge nonces, the stored form of a device
// token, keyed proofs over the nonces, the commitment of each pairing round, and a comparison whose
// time does not tell where two texts differ. Every hex result is lowercase, two characters a byte.
struct LinkAuth {
    LinkAuth() = delete;

    // Digits of a pairing code, and so pairing rounds (0 to 5).
    static constexpr int pairingDigits = 6;

    // Labels placed first in each proof's message, so that one proof never stands for another. Both
    // ends must use the same words: a client with other labels can neither pair nor connect.
    static inline const QString displayLabel = QStringLiteral("display");
    static inline const QString boothLabel = QStringLiteral("booth");
    static inline const QString adminLabel = QStringLiteral("admin");
    static inline const QString pairingLabel = QStringLiteral("pair");

    // 16 bytes from the system's secure generator as 32 hex characters.
    static QString nonce();
    // SHA-256 of the token's UTF-8 bytes as 64 hex characters; the booth keeps only this.
    static QString tokenHash(const QString& token);

    // The client's proof that it holds the token, over both nonces and its device identifier.
    static QString displayProof(const QString& tokenHash, const QString& serverNonce,
                                const QString& clientNonce, const QString& deviceID);
    // The booth's answer; the client nonce comes first here.
    static QString boothProof(const QString& tokenHash, const QString& serverNonce,
                              const QString& clientNonce);
    // What a console sends instead of the admin password.
    static QString adminProof(const QString& tokenHash, const QString& serverNonce, const QString& password);
    // Binds a pairing round to one connection and device.
    static QString pairingContext(const QString& serverNonce, const QString& clientNonce,
                                  const QString& deviceID);
    // The commitment to one digit of the pairing code, keyed by the round's secret.
    static QString pairCommitment(const QString& secret, qint64 round, const QString& digit,
                                  const QString& fingerprint, const QString& context);

    // True exactly when the UTF-8 bytes of both texts are the same. Texts of equal length are compared
    // in full, so the time taken does not tell where they differ; different lengths give false at once.
    static bool matches(const QString& a, const QString& b);

private:
    // HMAC-SHA-256 keyed by the key text's own UTF-8 bytes (a token hash's 64 characters, not the
    // 32 bytes they spell).
    static QString mac(const QString& key, const QString& message);
};

} // namespace Omberly
