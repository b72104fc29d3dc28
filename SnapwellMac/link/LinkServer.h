#pragma once

#include "Omberly/LinkMessage.h"
#include "Omberly/LinkService.h"
#include "link/LinkConnection.h"
#include "link/LinkHandshake.h"
#include "link/LinkIdentity.h"
#include "link/LinkListening.h"
#include "link/LinkPeers.h"
#include "link/LinkRemoteAdmin.h"
#include "link/LinkServerOptions.h"
#include "link/LinkStatus.h"
#include "link/LinkStreaming.h"
#include "link/PairingStore.h"

#include <QCoroTask>
#include <QPointer>
#include <QSet>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace Platform {
class SerialQueue;
}

namespace Snapwell {

class AppState;
class RemoteSettings;

// The booth's end of the device link, one per booth process, kept for the life of the booth. It owns
// its parts and wires them: the listener with its advertisement, the handshake with the pairing
// rounds, the peers, remote administration, and the push of state, pictures and the live preview. The
// booth window sees it through `LinkStatus`.
//
// Threads: everything here runs on the GUI thread. Each connection runs on one of the serial queues
// "link.net1", "link.net2"... (a few, by the processors), the listener on "link.accept"; picture scaling,
// encoding and binary sends on "link.encode".
class LinkServer : public LinkStatus {
    Q_OBJECT
public:
    using Options = LinkServerOptions;
    using Wording = LinkWording;

    static constexpr int consoleLimit = LinkPeers::consoleLimit;
    static constexpr int unprovenLimit = LinkPeers::unprovenLimit;
    static constexpr PasswordLockout::Policy unlockLockout = LinkRemoteAdmin::unlockLockout;

    static const QSet<Omberly::BoothScreen>& previewScreens() { return LinkStreaming::previewScreens(); }
    static std::optional<QSet<Omberly::BoothScreen>> remoteScreens(const Omberly::BoothIntent& intent) {
        return LinkRemoteAdmin::remoteScreens(intent);
    }
    static QString localBoothName() { return LinkListening::localBoothName(); }

    // Neither listens nor touches the network until start(). `state` is held weakly; `pairing` must
    // outlive the server.
    LinkServer(AppState* state, PairingStore& pairing, std::optional<LinkIdentity> identity,
               QSet<Omberly::LinkRole> roles, Wording wording, Options options = {},
               QObject* parent = nullptr);
    ~LinkServer() override;

    // The bound port once the listener is ready; none when the identity or the listener cannot be set
    // up, or stop() comes first. While listening, the current port at once. A start made while another
    // is still setting up waits for that one's outcome instead of opening a second listener.
    QCoro::Task<std::optional<quint16>> start(std::optional<quint16> port, bool advertise);
    // Stops listening, drops every peer, cancels a pending restart or retry and completes the starts
    // still waiting with none.
    void stop();

    const Options& options() const { return m_options; }

    std::optional<Display> display() const override { return m_peers.display(); }
    QList<Console> consoles() const override { return m_peers.consoles(); }
    std::optional<double> previewFPSShown() const override;
    LinkConnection* active() const override { return m_peers.active().get(); }
    std::optional<quint16> port() const override { return m_listening.port(); }
    bool isListening() const override { return m_listening.isListening(); }
    std::optional<QString> lastError() const override { return m_listening.lastError(); }
    std::optional<QString> fingerprint() const override { return m_listening.fingerprint(); }
    QString boothName() const override { return m_boothName; }
    PairingStore& pairing() const override { return m_pairing; }
    QSet<QString> pairingDevices() const override { return m_pairingDevices; }

    // Serves the settings requests of consoles; the composition root sets it right after construction.
    void setSettingsHost(std::unique_ptr<RemoteSettings> host);
    RemoteSettings* settingsHost() const { return m_admin.settingsHost(); }

    // Takes a peer's connection as the listener would (its callbacks are set here, then it is
    // started). For transports of their own, such as the tests' loopback.
    void accept(std::shared_ptr<LinkConnection> connection);

    // Defined by the tests only: reaches the parts' own test seams and the options.
    struct TestAccess;

private:
    void received(const Omberly::LinkMessage& message, const std::shared_ptr<LinkConnection>& connection);
    void closed(const std::shared_ptr<LinkConnection>& connection);
    // Looks again at which connections are in their pairing, after anything that may have changed it.
    void refreshPairingDevices();

    Options m_options;
    QPointer<AppState> m_state;
    PairingStore& m_pairing;
    QString m_boothName;
    std::vector<std::shared_ptr<Platform::SerialQueue>> m_netQueues;
    std::shared_ptr<Platform::SerialQueue> m_encodeQueue;
    // Declared in the order they depend on each other; each goes before what it refers to.
    LinkPeers m_peers;
    LinkListening m_listening;
    LinkHandshake m_handshake;
    LinkRemoteAdmin m_admin;
    LinkStreaming m_streaming;
    QSet<QString> m_pairingDevices;
};

} // namespace Snapwell
