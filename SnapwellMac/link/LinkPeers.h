#pragma once

#include "link/LinkServerOptions.h"
#include "link/LinkStatus.h"

#include <QList>
#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>

class QTimer;

namespace Snapwell {

class AppState;
class LinkConnection;

// The link's open connections and who they are: which one is the guest screen, which are consoles,
// room for them, and the grace a session gets when its guest screen goes away. GUI thread only.
class LinkPeers : public QObject {
    Q_OBJECT
public:
    using Display = LinkStatus::Display;
    using Console = LinkStatus::Console;

    // Remote consoles at one time, counted by device.
    static constexpr int consoleLimit = 4;
    // Connections that have not proved themselves; one goes when another arrives (see admit()).
    static constexpr int unprovenLimit = 4;
    // Whether a connection is pairing with the code the booth shows now.
    using PairingCheck = std::function<bool(const LinkConnection&)>;

    // `state` is held weakly; `options` must outlive this.
    LinkPeers(const LinkServerOptions& options, AppState* state, QObject* parent = nullptr);
    // Closes every connection still open without hearing of it.
    ~LinkPeers() override;

    // Every open connection, in the order they were admitted.
    const QList<std::shared_ptr<LinkConnection>>& connections() const { return m_connections; }
    // The connections of consoles that have proved themselves.
    QList<std::shared_ptr<LinkConnection>> consoleConnections() const;
    const std::shared_ptr<LinkConnection>& active() const { return m_active; }
    const std::optional<Display>& display() const { return m_display; }
    const QList<Console>& consoles() const { return m_consoles; }

    // Set once, before the first admit.
    void setPairingCheck(PairingCheck check) { m_pairingCheck = std::move(check); }
    // Takes a new connection, closing an unproven one when there are too many: the oldest of the machine
    // holding the most, the newcomer counted. Of the connections pairing with the code on show, the newest
    // is kept: it stays unproven for the whole pairing, and a crowd of connections that never prove
    // themselves would otherwise push it out within moments.
    void admit(const std::shared_ptr<LinkConnection>& connection);
    // Forgets a connection that closed; a lost guest screen starts the grace period.
    void remove(const std::shared_ptr<LinkConnection>& connection);
    // Closes every connection and forgets every peer, without a grace period.
    void dropAll();

    bool hasRoomForConsole(const QString& deviceID) const;
    // A connection that proved itself becomes the guest screen or a console, by its role.
    void activate(const std::shared_ptr<LinkConnection>& connection, const QString& deviceID,
                  const QString& name);

    // Defined by the tests only: reaches the grace period's timer.
    struct TestAccess;

signals:
    void displayChanged();
    void consolesChanged();
    void activeChanged();
    // A new guest screen or console, after it is recorded: it is owed everything.
    void guestScreenActivated();
    void consoleActivated(const std::shared_ptr<LinkConnection>& connection);

private:
    void activateConsole(const std::shared_ptr<LinkConnection>& connection, const QString& deviceID,
                         const QString& name);
    void startGracePeriod();
    void graceElapsed();
    void setDisplay(std::optional<Display> display);
    void setActive(std::shared_ptr<LinkConnection> connection);

    const LinkServerOptions& m_options;
    QPointer<AppState> m_state;
    PairingCheck m_pairingCheck;
    QList<std::shared_ptr<LinkConnection>> m_connections;
    std::shared_ptr<LinkConnection> m_active;
    std::optional<Display> m_display;
    QList<Console> m_consoles;
    QTimer* m_graceTimer;
};

} // namespace Snapwell
