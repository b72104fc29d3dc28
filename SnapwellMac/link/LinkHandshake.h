#pragma once

#include "Omberly/LinkMessage.h"
#include "Omberly/LinkService.h"
#include "link/LinkServerOptions.h"

#include <QObject>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace Snapwell {

class LinkConnection;
class LinkPeers;
class PairingStore;

// How a connection proves itself: the hello with the proofs of a paired device, or the six pairing
// rounds of a new one, then the refusal or the welcome that hands it to the peers. Also closes the
// connections of devices that are no longer paired. GUI thread only.
class LinkHandshake : public QObject {
    Q_OBJECT
public:
    // The booth's certificate fingerprint, which the pairing rounds bind; none before it is known.
    using Fingerprint = std::function<std::optional<QString>()>;

    // `options`, `pairing` and `peers` must outlive this.
    LinkHandshake(const LinkServerOptions& options, PairingStore& pairing, LinkPeers& peers,
                  QSet<Omberly::LinkRole> roles, LinkWording wording, QString boothName,
                  Fingerprint fingerprint, QObject* parent = nullptr);

    // Closes the connection unless it says hello within the deadline.
    void expectHello(const std::shared_ptr<LinkConnection>& connection) const;
    // Hello, the pairing rounds and their cancel; other messages are not its business.
    void received(const Omberly::LinkMessage& message, const std::shared_ptr<LinkConnection>& connection);
    // A connection that closed gives up the pairing it was in.
    void closed(const std::shared_ptr<LinkConnection>& connection);
    // Whether the connection is pairing with the code the booth shows now: the code is alive, for the
    // device it said hello as, and bound to no other connection.
    bool pairsWithShownCode(const LinkConnection& connection) const;

private:
    void hello(const std::shared_ptr<LinkConnection>& connection, const Omberly::LinkMessage::Hello& hello);
    void pairCommit(const std::shared_ptr<LinkConnection>& connection, qint64 round,
                    const QString& commitment);
    void pairOpen(const std::shared_ptr<LinkConnection>& connection, qint64 round, const QString& secret);
    void pairingFailed(const std::shared_ptr<LinkConnection>& connection);
    void deny(const std::shared_ptr<LinkConnection>& connection, const QString& reason);
    QString consoleLimitText() const;
    void pairedDevicesChanged();

    const LinkServerOptions& m_options;
    PairingStore& m_pairing;
    LinkPeers& m_peers;
    QSet<Omberly::LinkRole> m_roles;
    LinkWording m_wording;
    QString m_boothName;
    Fingerprint m_fingerprint;
};

} // namespace Snapwell
