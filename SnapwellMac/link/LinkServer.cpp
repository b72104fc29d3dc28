/*
 * Joins the parts of the device link and routes what happens on each connection to the part in
 * charge. accept() registers a connection, sets its callbacks and starts it; from then on
 * received() sorts its messages between the booth state, remote administration and the handshake,
 * and closed() cleans up. The parts share m_options and m_peers by reference, and their signals
 * are passed on as those of LinkStatus.
 */
#include "link/LinkServer.h"

#include "Platform/SerialQueue.h"
#include "booth/admin/RemoteSettings.h"
#include "booth/engine/AppState.h"
#include "link/LinkConnection.h"

namespace Snapwell {

using namespace Qt::StringLiterals;
using Omberly::LinkMessage;
using Omberly::LinkRole;

namespace {

// Numbering starts at 1, so a thread count of 3 gives link.net1, link.net2 and link.net3.
std::vector<std::shared_ptr<Platform::SerialQueue>> makeNetworkQueues() {
    std::vector<std::shared_ptr<Platform::SerialQueue>> queues;
    for (int i = 1; i <= LinkListening::networkThreadCount(); ++i) {
        queues.push_back(std::make_shared<Platform::SerialQueue>(u"link.net"_s + QString::number(i)));
    }
    return queues;
}

} // namespace

// Members are built in declaration order, so m_options and m_peers exist before the parts that
// keep references to them. The handshake gets a function for the fingerprint rather than a copy,
// because the listener's fingerprint can change later.
LinkServer::LinkServer(AppState* state, PairingStore& pairing, std::optional<LinkIdentity> identity,
                       QSet<LinkRole> roles, Wording wording, Options options, QObject* parent)
    : LinkStatus(parent), m_options(std::move(options)), m_state(state), m_pairing(pairing),
      m_boothName(localBoothName()), m_netQueues(makeNetworkQueues()),
      m_encodeQueue(std::make_shared<Platform::SerialQueue>(u"link.encode"_s)), m_peers(m_options, state),
      m_listening(m_options, std::move(identity), roles, m_boothName, m_netQueues),
      m_handshake(m_options, pairing, m_peers, roles, wording, m_boothName,
                  [listening = &m_listening] { return listening->fingerprint(); }),
      m_admin(m_options, state, m_peers, wording.setPasswordFirst),
      m_streaming(m_options, state, m_peers, m_encodeQueue) {
    // Set here and not in the initializer list because m_peers is built before the handshake that
    // the check asks.
    m_peers.setPairingCheck([handshake = &m_handshake](const LinkConnection& connection) {
        return handshake->pairsWithShownCode(connection);
    });
    connect(&m_listening, &LinkListening::accepted, this, &LinkServer::accept);
    connect(&m_listening, &LinkListening::portChanged, this, &LinkStatus::portChanged);
    connect(&m_listening, &LinkListening::isListeningChanged, this, &LinkStatus::isListeningChanged);
    connect(&m_listening, &LinkListening::lastErrorChanged, this, &LinkStatus::lastErrorChanged);
    connect(&m_listening, &LinkListening::fingerprintChanged, this, &LinkStatus::fingerprintChanged);
    connect(&m_peers, &LinkPeers::displayChanged, this, &LinkStatus::displayChanged);
    connect(&m_peers, &LinkPeers::consolesChanged, this, &LinkStatus::consolesChanged);
    connect(&m_peers, &LinkPeers::activeChanged, this, &LinkStatus::activeChanged);
    connect(&m_peers, &LinkPeers::guestScreenActivated, &m_streaming, &LinkStreaming::guestScreenActivated);
    connect(&m_peers, &LinkPeers::consoleActivated, &m_streaming,
            qOverload<const std::shared_ptr<LinkConnection>&>(&LinkStreaming::flush));
    connect(&m_streaming, &LinkStreaming::previewFPSShownChanged, this, &LinkStatus::previewFPSShownChanged);
}

// Members go in reverse order, so the parts that refer to m_peers are destroyed before it. A
// QPointer to this server is cleared only in the QObject destructor, after that, which is why
// LinkPeers removes the callbacks itself.
LinkServer::~LinkServer() = default;

QCoro::Task<std::optional<quint16>> LinkServer::start(std::optional<quint16> port, bool advertise) {
    return m_listening.start(port, advertise);
}

void LinkServer::stop() {
    m_peers.dropAll();
    m_listening.stop();
    // Runs after dropAll() has emptied the list, so the set of pairing devices becomes empty too.
    refreshPairingDevices();
}

std::optional<double> LinkServer::previewFPSShown() const {
    return m_peers.display() ? std::optional<double>(m_streaming.previewFPSShown()) : std::nullopt;
}

void LinkServer::setSettingsHost(std::unique_ptr<RemoteSettings> host) {
    m_admin.setSettingsHost(std::move(host));
}

// The callbacks are in place before start(), so no early message is lost. They hold the server
// weakly because a shared connection can outlive it.
void LinkServer::accept(std::shared_ptr<LinkConnection> connection) {
    m_peers.admit(connection);
    QPointer<LinkServer> self(this);
    connection->onMessage = [self](const std::shared_ptr<LinkConnection>& from, const LinkMessage& message) {
        if (self) {
            self->received(message, from);
        }
    };
    connection->onClose = [self](const std::shared_ptr<LinkConnection>& from) {
        if (self) {
            self->closed(from);
        }
    };
    connection->onDrained = [self](const std::shared_ptr<LinkConnection>& from) {
        if (self) {
            self->m_streaming.drained(from);
        }
    };
    connection->start();
    m_handshake.expectHello(connection);
}

// An intent counts only from the current guest screen: one that was replaced but is still closing
// is ignored. Administration requests from unproven peers are dropped without an answer.
void LinkServer::received(const LinkMessage& message, const std::shared_ptr<LinkConnection>& connection) {
    if (const auto* intent = message.as<LinkMessage::Intent>()) {
        // Consoles act on the booth only through administration requests.
        if (connection->authenticated && connection == m_peers.active() &&
            connection->role == LinkRole::display && m_state) {
            m_state->handle(intent->intent);
        }
    } else if (const auto* admin = message.as<LinkMessage::Admin>()) {
        if (connection->authenticated) {
            m_admin.received(connection, admin->id, admin->request);
        }
    } else {
        // Everything else but the handshake's goes from the booth to its peers and is ignored here.
        m_handshake.received(message, connection);
        refreshPairingDevices();
    }
}

// The connection is removed before the refresh, which walks the peers' list and would otherwise
// still count its pairing.
void LinkServer::closed(const std::shared_ptr<LinkConnection>& connection) {
    m_peers.remove(connection);
    m_handshake.closed(connection);
    refreshPairingDevices();
}

// Devices are counted, not connections: if one device has two attempts open and one closes, the
// set stays the same and no signal goes out.
void LinkServer::refreshPairingDevices() {
    QSet<QString> devices;
    for (const auto& connection : m_peers.connections()) {
        if (connection->pairingAttempt) {
            devices.insert(connection->pairingAttempt->deviceID);
        }
    }
    if (devices != m_pairingDevices) {
        m_pairingDevices = std::move(devices);
        emit pairingDevicesChanged();
    }
}

} // namespace Snapwell
