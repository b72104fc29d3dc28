#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>

#include <stdexcept>

namespace Snapwell {

// The booth's identity on the device link: one P-256 key and the self-signed certificate made with it.
// Clients trust the booth by the certificate's fingerprint, so the bytes must never change once made.
struct LinkIdentity {
    enum class Failure { badKey, badCertificate, mismatch };

    // Why stored bytes could not become an identity. The text is for logs, not for the operator.
    class Refused : public std::runtime_error {
    public:
        explicit Refused(Failure failure);
        Failure failure() const { return m_failure; }

    private:
        Failure m_failure;
    };

    // What the TLS layer presents on the listener.
    struct TLSIdentity {
        QSslCertificate certificate;
        QSslKey privateKey;
    };

    // The X9.63 private form of a P-256 key: 0x04, X, Y, the private scalar.
    static constexpr qsizetype keyDataSize = 97;

    // Throws Refused: badKey when the bytes are not a P-256 private key with its matching public
    // point, badCertificate when the DER is not one whole X.509 certificate, mismatch when the
    // certificate is not the key's.
    LinkIdentity(const QByteArray& keyData, const QByteArray& certificateDER);

    // A new key and its certificate, valid from a day before `now` for 30 years. Throws
    // std::runtime_error when the system cannot make a key, random bytes or a signature.
    static LinkIdentity generate(const QString& commonName, const QDateTime& now);

    TLSIdentity identity;
    QByteArray keyData;
    QByteArray certificateDER;
};

} // namespace Snapwell
