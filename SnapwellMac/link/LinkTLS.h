#pragma once

#include "link/LinkIdentity.h"

#include <QByteArray>
#include <QList>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QString>

#include <functional>
#include <optional>

namespace Snapwell {

// The transport settings both ends of the device link share, and the client's certificate pin.
struct LinkTLS {
    LinkTLS() = delete;

    // The largest WebSocket message a client may send to the booth.
    static constexpr qint64 boothMaximumMessageSize = 8 * 1024 * 1024;
    // The largest message the booth may send to a client.
    static constexpr qint64 clientMaximumMessageSize = 32 * 1024 * 1024;
    // What a peer not trusted yet may send in one message, either way: a client to the booth before it is
    // let in, and a booth (or whatever answers at its address) to a client before it proved itself.
    static constexpr qint64 preTrustMessageSize = 16 * 1024;

    // SHA-256 of the certificate's DER as 64 lowercase hex characters.
    static QString fingerprint(const QByteArray& certificateDER);

    // TLS 1.3 at least, the booth's identity, no certificate asked of the client.
    static QSslConfiguration serverConfiguration(const LinkIdentity::TLSIdentity& identity);
    // TLS 1.3 at least; the peer is verified so that its certificate is always looked at, and the
    // verdict is the pin's alone (see judge()).
    static QSslConfiguration clientConfiguration();

    // Receives the fingerprint seen and whether it was accepted. Called on the connection's thread.
    using Observer = std::function<void(const QString& fingerprint, bool accepted)>;

    // The client's check of the booth's certificate, once per handshake. The first certificate of the
    // chain decides: with no pin any certificate is accepted, with one only the certificate of exactly
    // that fingerprint (compared in constant time, letter case counting). Nothing else is looked at:
    // not the chain, the dates, the name or the key usage. An empty chain is refused without telling
    // the observer.
    static bool judge(const QList<QSslCertificate>& chain, const std::optional<QString>& pin,
                      const Observer& observer);
};

} // namespace Snapwell
