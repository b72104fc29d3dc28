/*
 * Builds the TLS settings for the two ends of the device link, and hashes the first certificate a
 * peer presents so that its fingerprint can be held against an optional pin.
 */
#include "link/LinkTLS.h"

#include "Omberly/LinkAuth.h"

#include <QCryptographicHash>

namespace Snapwell {

QString LinkTLS::fingerprint(const QByteArray& certificateDER) {
    return QString::fromLatin1(QCryptographicHash::hash(certificateDER, QCryptographicHash::Sha256).toHex());
}

QSslConfiguration LinkTLS::serverConfiguration(const LinkIdentity::TLSIdentity& identity) {
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setProtocol(QSsl::TlsV1_3OrLater);
    configuration.setLocalCertificate(identity.certificate);
    configuration.setPrivateKey(identity.privateKey);
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    return configuration;
}

QSslConfiguration LinkTLS::clientConfiguration() {
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setProtocol(QSsl::TlsV1_3OrLater);
    configuration.setPeerVerifyMode(QSslSocket::VerifyPeer);
    return configuration;
}

bool LinkTLS::judge(const QList<QSslCertificate>& chain, const std::optional<QString>& pin,
                    const Observer& observer) {
    // A null certificate has to be caught here too: its empty DER would still hash to a
    // well-formed fingerprint, which passes when there is no pin.
    if (chain.isEmpty() || chain.first().isNull()) {
        return false;
    }
    const QString seen = fingerprint(chain.first().toDer());
    // Without a pin the comparison is skipped, but the observer still learns the fingerprint,
    // before the caller gets the verdict.
    const bool accepted = !pin || Omberly::LinkAuth::matches(*pin, seen);
    if (observer) {
        observer(seen, accepted);
    }
    return accepted;
}

} // namespace Snapwell
