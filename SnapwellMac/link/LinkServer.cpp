#include "link/LinkServer.h"

#include "Omberly/LinkAuth.h"
#include "Platform/SerialQueue.h"
#include "booth/admin/EventAdmin.h"
#include "booth/admin/RemoteSettings.h"
#include "booth/engine/AppState.h"
#include "camera/CameraManager.h"
#include "link/LinkAdvertiser.h"
#include "link/LinkIdentityStore.h"
#include "link/LinkListener.h"
#include "link/LinkLog.h"
#include "link/LinkSocket.h"
#include "link/LinkTLS.h"
#include "storage/AdminPassword.h"

#include <QCoreApplication>
#include <QCoroFuture>
#include <QSysInfo>
#include <QTimer>
#include <QtConcurrent>

#include <algorithm>
#include <map>

namespace Snapwell {

using namespace Qt::StringLiterals;
using Omberly::LinkRole;

namespace {

// The longest wait between restarts of a failed listener.
constexpr int kLongestRestartSeconds = 30;

void onGUIThread(std::function<void()> job) {
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(job), Qt::QueuedConnection);
}

void log(const QString& line) {
    qCInfo(lcLink).noquote() << line;
}

// An accepted socket on its way to the GUI thread; deleted on its own queue when nobody takes it (the
// server went, or the listener that accepted it is no longer the current one).
struct SocketHandoff {
    SocketHandoff(LinkSocket* s, std::weak_ptr<Platform::SerialQueue> q) : socket(s), queue(std::move(q)) {}
    ~SocketHandoff() {
        if (socket == nullptr) {
            return;
        }
        if (const auto q = queue.lock()) {
            q->async([s = socket] { delete s; });
        }
    }
    SocketHandoff(const SocketHandoff&) = delete;
    SocketHandoff& operator=(const SocketHandoff&) = delete;
    LinkSocket* take() { return std::exchange(socket, nullptr); }

    LinkSocket* socket;
    std::weak_ptr<Platform::SerialQueue> queue;
};

} // namespace

struct LinkServer::ReadyAwaiter {
    std::shared_ptr<ReadyWait> wait;
    bool await_ready() const noexcept { return wait->done; }
    void await_suspend(std::coroutine_handle<> handle) noexcept { wait->handle = handle; }
    std::optional<quint16> await_resume() const noexcept { return wait->result; }
};

LinkServer::Wording LinkServer::Wording::mac() {
    Wording wording;
    // Spelled out: a deduced return type would be the builder, pointing into this call's temporaries.
    wording.notPaired = [](const QString& boothName) -> QString {
        return u"This device isn't paired with \u201c"_s + boothName +
               u"\u201d. On the Mac, open Admin \u2192 General and choose \u201cPair an iPad or iPhone\u201d."_s;
    };
    wording.tooManyCodes =
        u"Too many wrong codes. On the Mac, choose \u201cPair an iPad or iPhone\u201d again for a new code."_s;
    wording.setPasswordFirst =
        u"Set an admin password on the Mac first (Admin \u2192 General), then try again."_s;
    wording.busy = u"Another device is pairing with this booth. Try again in a minute."_s;
    return wording;
}

QString LinkServer::localBoothName() {
    const QString name = QSysInfo::machineHostName().trimmed();
    return name.isEmpty() ? u"Lumabo booth"_s : name;
}

LinkServer::LinkServer(AppState* state, PairingStore& pairing, std::optional<LinkIdentity> identity,
                       QSet<LinkRole> roles, Wording wording, QObject* parent)
    : QObject(parent), m_identity(std::move(identity)), m_pairing(&pairing), m_roles(std::move(roles)),
      m_wording(std::move(wording)), m_state(state) {
    init();
    if (m_state) {
        connect(m_state.data(), &AppState::changed, this, &LinkServer::scheduleFlush);
        connect(&m_state->camera(), &CameraManager::previewImageChanged, this,
                &LinkServer::cameraPreviewChanged);
        cameraPreviewChanged();
    }
}

LinkServer::LinkServer(QObject* parent)
    : QObject(parent), m_pairing(new PairingStore(this)), m_roles{LinkRole::display, LinkRole::console},
      m_wording(Wording::mac()) {
    init();
}

void LinkServer::init() {
    m_boothName = localBoothName();
    identityLoader = [] {
        return LinkIdentityStore::loadOrCreate();
    };
    now = [] {
        return QDateTime::currentDateTimeUtc();
    };
    monotonicNow = [] {
        return std::chrono::steady_clock::now();
    };
    m_netQueue = std::make_shared<Platform::SerialQueue>(u"link.net"_s);
    m_encodeQueue = std::make_shared<Platform::SerialQueue>(u"link.encode"_s);
    m_net = std::make_shared<NetSide>();
    m_restartTimer = new QTimer(this);
    m_restartTimer->setSingleShot(true);
    m_graceTimer = new QTimer(this);
    m_graceTimer->setSingleShot(true);
    connect(m_graceTimer, &QTimer::timeout, this, &LinkServer::graceElapsed);
    connect(m_pairing, &PairingStore::devicesChanged, this, &LinkServer::pairedDevicesChanged);
    connect(&AdminPassword::notice(), &AdminPasswordNotice::changed, this, &LinkServer::adminPasswordChanged);
}

LinkServer::~LinkServer() {
    if (m_advertiser) {
        m_advertiser->stop();
    }
    // The network queue may end with this server, dropping jobs not yet started: the listeners go now.
    m_listener = 0;
    m_netQueue->syncFor(std::chrono::minutes(1), [net = m_net] {
        for (const auto& [serial, listener] : net->listeners) {
            listener->close();
            delete listener;
        }
        net->listeners.clear();
    });
    for (const auto& connection : std::as_const(m_connections)) {
        connection->onMessage = nullptr;
        connection->onClose = nullptr;
        connection->onDrained = nullptr;
        connection->close();
    }
    // Starts still waiting learn that nothing came of them once the server is gone.
    QList<std::shared_ptr<ReadyWait>> waits = std::exchange(m_readyContinuations, {});
    if (!waits.isEmpty()) {
        onGUIThread([waits] {
            for (const auto& wait : waits) {
                if (wait->handle) {
                    wait->handle.resume();
                }
            }
        });
    }
}

std::optional<double> LinkServer::previewFPSShown() const {
    return m_display ? std::optional<double>(m_previewFPSShown) : std::nullopt;
}

void LinkServer::setSettingsHost(std::unique_ptr<RemoteSettings> host) {
    m_settingsHost = std::move(host);
}

QDateTime LinkServer::currentTime() const {
    return now ? now() : QDateTime::currentDateTimeUtc();
}

std::chrono::steady_clock::time_point LinkServer::monotonic() const {
    return monotonicNow ? monotonicNow() : std::chrono::steady_clock::now();
}

EventAdmin* LinkServer::eventAdmin() {
    if (!m_eventAdminBuilt) {
        m_eventAdminBuilt = true;
        if (m_state) {
            m_eventAdmin = std::make_unique<EventAdmin>(*m_state);
        }
    }
    return m_eventAdmin.get();
}

// --- Starting and stopping ---------------------------------------------------------------------------

LinkServer::ReadyAwaiter LinkServer::waitForReady() {
    auto wait = std::make_shared<ReadyWait>();
    m_readyContinuations.append(wait);
    return ReadyAwaiter{wait};
}

QCoro::Task<std::optional<quint16>> LinkServer::start(std::optional<quint16> port, bool advertise) {
    if (m_port) {
        co_return m_port;
    }
    if (m_starting) {
        co_return co_await waitForReady();
    }
    m_starting = true;
    ReadyAwaiter ready = waitForReady();
    if (m_identity) {
        listen(port, advertise);
    } else {
        // Not awaited here: a stop() meanwhile answers this start at once, whatever the load takes.
        loadIdentityThenListen(QPointer<LinkServer>(this), m_stopGeneration, port, advertise);
    }
    co_return co_await ready;
}

QCoro::Task<> LinkServer::loadIdentityThenListen(QPointer<LinkServer> self, quint64 generation,
                                                 std::optional<quint16> port, bool advertise) {
    if (!m_identityLoad) {
        m_identityLoad = QtConcurrent::run([loader = identityLoader]() -> IdentityOutcome {
            try {
                return loader();
            } catch (const LinkIdentityStore::Failure& failure) {
                return failure.description();
            } catch (const std::exception& error) {
                return QString::fromUtf8(error.what());
            }
        });
    }
    const QFuture<IdentityOutcome> load = *m_identityLoad;
    const IdentityOutcome outcome = co_await load;
    if (!self) {
        co_return;
    }
    if (m_identityLoad && m_identityLoad->isFinished()) {
        m_identityLoad.reset(); // a later start after a failure tries again
    }
    if (const auto* identity = std::get_if<LinkIdentity>(&outcome); identity && !m_identity) {
        m_identity = *identity;
    }
    if (generation != m_stopGeneration) {
        co_return; // stopped meanwhile; stop() answered the starts of then
    }
    if (const auto* error = std::get_if<QString>(&outcome)) {
        setLastError(u"Can't set up the encrypted display link: "_s + *error + u"."_s);
        log(u"LinkServer: "_s + *m_lastError);
        m_starting = false;
        resumeReady(std::nullopt);
        co_return;
    }
    listen(port, advertise);
}

void LinkServer::listen(std::optional<quint16> port, bool advertise) {
    const QString fingerprint = LinkTLS::fingerprint(m_identity->certificateDER);
    if (m_fingerprint != fingerprint) {
        m_fingerprint = fingerprint;
        emit fingerprintChanged();
    }
    m_startedOnFixedPort = port.has_value();
    m_requestedPort = port;
    m_startedAdvertising = advertise;
    openListener(port);
}

void LinkServer::openListener(std::optional<quint16> port) {
    const quint64 serial = ++m_listenerSerial;
    m_listener = serial;
    const QSslConfiguration tls = LinkTLS::serverConfiguration(m_identity->identity);
    QPointer<LinkServer> self(this);
    std::weak_ptr<Platform::SerialQueue> queue = m_netQueue;
    m_netQueue->async([net = m_net, queue, self, serial, tls, port, address = listenAddress] {
        auto* listener = new LinkListener(tls, LinkTLS::boothMaximumMessageSize);
        net->listeners[serial] = listener;
        listener->setConnectionHandler([queue, self, serial](LinkSocket* socket) {
            auto handoff = std::make_shared<SocketHandoff>(socket, queue);
            onGUIThread([self, serial, handoff] {
                LinkServer* server = self.data();
                if (server != nullptr && server->m_listener == serial) {
                    server->acceptSocket(handoff->take(), serial);
                }
            });
        });
        QObject::connect(listener, &QTcpServer::acceptError, listener, [self, serial, listener] {
            const ListenerEvent event = ListenerFailed{listener->errorText(), false};
            onGUIThread([self, serial, event] {
                if (self) {
                    self->listenerChanged(serial, event);
                }
            });
        });
        ListenerEvent event = ListenerReady{0};
        if (listener->listenOn(port, address)) {
            event = ListenerReady{listener->serverPort()};
        } else {
            event = ListenerFailed{listener->errorText(), listener->addressInUse()};
        }
        onGUIThread([self, serial, event] {
            if (self) {
                self->listenerChanged(serial, event);
            }
        });
    });
}

void LinkServer::closeListener() {
    if (m_advertiser) {
        m_advertiser->stop();
    }
    if (m_listener == 0) {
        return;
    }
    const quint64 serial = std::exchange(m_listener, 0);
    m_netQueue->async([net = m_net, serial] {
        const auto found = net->listeners.find(serial);
        if (found != net->listeners.end()) {
            found->second->close();
            delete found->second;
            net->listeners.erase(found);
        }
    });
}

void LinkServer::listenerChanged(quint64 listener, const ListenerEvent& event) {
    if (listener == 0 || listener != m_listener) {
        return;
    }
    if (const auto* ready = std::get_if<ListenerReady>(&event)) {
        setPort(ready->port);
        setListening(true);
        setLastError(std::nullopt);
        m_restartAttempts = 0;
        log(u"LinkServer: listening on "_s + QString::number(ready->port) + u" as \u201c"_s + m_boothName +
            u"\u201d"_s);
        if (m_startedAdvertising) {
            advertise(ready->port);
        }
        m_starting = false;
        resumeReady(ready->port);
        return;
    }
    const auto& failed = std::get<ListenerFailed>(event);
    if (failed.addressInUse && m_startedOnFixedPort && m_requestedPort) {
        // The waiting starts stay registered and learn the port of the listener that follows.
        log(u"LinkServer: port "_s + QString::number(*m_requestedPort) +
            u" is in use; trying any free port"_s);
        closeListener();
        QPointer<LinkServer> self(this);
        QMetaObject::invokeMethod(
            this,
            [self, generation = m_stopGeneration] {
                LinkServer* server = self.data();
                if (server == nullptr || generation != server->m_stopGeneration) {
                    return; // stop() came first and answered the waiting starts
                }
                server->m_startedOnFixedPort = false;
                server->m_requestedPort = std::nullopt;
                server->openListener(std::nullopt);
            },
            Qt::QueuedConnection);
        return;
    }
    setLastError(u"Display link stopped: "_s + failed.description);
    log(u"LinkServer: "_s + *m_lastError);
    setListening(false);
    closeListener();
    setPort(std::nullopt);
    m_starting = false;
    restartAfterFailure();
    resumeReady(std::nullopt);
}

void LinkServer::resumeReady(std::optional<quint16> port) {
    const QList<std::shared_ptr<ReadyWait>> waits = std::exchange(m_readyContinuations, {});
    for (const auto& wait : waits) {
        wait->result = port;
        wait->done = true;
    }
    for (const auto& wait : waits) {
        if (wait->handle) {
            wait->handle.resume();
        }
    }
}

void LinkServer::restartAfterFailure() {
    ++m_restartAttempts;
    const int seconds = std::min(2 * m_restartAttempts, kLongestRestartSeconds);
    const std::optional<quint16> port = m_requestedPort;
    const bool advertising = m_startedAdvertising;
    m_restartTimer->disconnect();
    connect(m_restartTimer, &QTimer::timeout, this, [this, port, advertising] {
        if (m_listener != 0 || m_port) {
            return; // started again meanwhile
        }
        start(port, advertising);
    });
    m_restartTimer->start(std::chrono::seconds(seconds));
}

void LinkServer::stop() {
    m_restartTimer->stop();
    m_restartAttempts = 0;
    ++m_stopGeneration;
    closeListener();
    const QList<std::shared_ptr<LinkConnection>> connections = std::exchange(m_connections, {});
    for (const auto& connection : connections) {
        connection->close();
    }
    setActive(nullptr);
    setDisplay(std::nullopt);
    if (!m_consoles.isEmpty()) {
        m_consoles.clear();
        emit consolesChanged();
    }
    setPort(std::nullopt);
    setListening(false);
    m_starting = false;
    resumeReady(std::nullopt);
}

void LinkServer::advertise(quint16 port) {
    if (!m_advertiser) {
        m_advertiser = new LinkAdvertiser(this);
    }
    m_advertiser->advertise(m_boothName, Omberly::LinkService::bonjourType, port,
                            Omberly::LinkService::txtRecord(m_roles));
}

// --- Connections -------------------------------------------------------------------------------------

void LinkServer::acceptSocket(LinkSocket* socket, quint64 listener) {
    if (socket == nullptr || listener != m_listener) {
        return;
    }
    accept(std::make_shared<LinkConnection>(socket, m_netQueue));
}

void LinkServer::accept(std::shared_ptr<LinkConnection> connection) {
    QList<std::shared_ptr<LinkConnection>> unproven;
    for (const auto& open : std::as_const(m_connections)) {
        if (!open->authenticated) {
            unproven.append(open);
        }
    }
    if (unproven.size() >= unprovenLimit) {
        // Accept order breaks ties between connections opened within the same millisecond.
        std::stable_sort(unproven.begin(), unproven.end(),
                         [](const auto& a, const auto& b) { return a->openedAt < b->openedAt; });
        unproven.first()->close();
    }
    QPointer<LinkServer> self(this);
    connection->onMessage = [self](const std::shared_ptr<LinkConnection>& from,
                                   const Omberly::LinkMessage& message) {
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
            self->drained(from);
        }
    };
    m_connections.append(connection);
    qCDebug(lcLink).noquote() << u"LinkServer: connection "_s +
                                     connection->id.toString(QUuid::WithoutBraces).left(8) +
                                     u" accepted, "_s + QString::number(m_connections.size()) + u" open"_s;
    connection->start();
    std::weak_ptr<LinkConnection> weak = connection;
    QTimer::singleShot(helloDeadline, QCoreApplication::instance(), [weak] {
        if (const auto open = weak.lock(); open && !open->saidHello) {
            open->close();
        }
    });
}

void LinkServer::closed(const std::shared_ptr<LinkConnection>& connection) {
    qCDebug(lcLink).noquote() << u"LinkServer: connection "_s +
                                     connection->id.toString(QUuid::WithoutBraces).left(8) + u" closed"_s;
    m_connections.removeIf([&](const auto& open) { return open->id == connection->id; });
    const auto& pending = m_pairing->pending();
    if (connection->pairingAttempt && pending && pending->session == connection->id) {
        m_pairing->failPairing(connection->pairingAttempt->deviceID, connection->id, currentTime());
    }
    for (qsizetype i = 0; i < m_consoles.size(); ++i) {
        if (m_consoles[i].id == connection->id) {
            log(u"LinkServer: console \u201c"_s + m_consoles[i].name + u"\u201d disconnected"_s);
            m_consoles.removeAt(i);
            emit consolesChanged();
            break;
        }
    }
    if (m_active == connection) {
        setActive(nullptr);
        setDisplay(std::nullopt);
        log(u"LinkServer: display disconnected"_s);
        startGracePeriod();
    }
}

void LinkServer::drained(const std::shared_ptr<LinkConnection>& connection) {
    // What was held back while the peer was slow: the state and pictures as they are now.
    const bool console = connection->authenticated && connection->role == LinkRole::console &&
                         m_connections.contains(connection);
    if (connection == m_active || console) {
        flush(connection);
    }
}

void LinkServer::pairedDevicesChanged() {
    // A device forgotten, or paired again with a new token, keeps neither its connection nor its unlock.
    for (const auto& connection : std::as_const(m_connections)) {
        if (!connection->authenticated || !connection->deviceID) {
            continue;
        }
        const std::optional<QString> stored = m_pairing->tokenHash(*connection->deviceID);
        if (stored && connection->tokenHash && Omberly::LinkAuth::matches(*stored, *connection->tokenHash)) {
            continue;
        }
        connection->adminUnlocked = false;
        log(u"LinkServer: \u201c"_s + connection->deviceName.value_or(*connection->deviceID) +
            u"\u201d is no longer paired; closing its connection"_s);
        connection->close();
    }
}

void LinkServer::adminPasswordChanged() {
    const QList<std::shared_ptr<LinkConnection>> connections = m_connections;
    for (const auto& connection : connections) {
        unlockStillHolds(connection);
    }
}

// --- Published state ---------------------------------------------------------------------------------

void LinkServer::setPort(std::optional<quint16> port) {
    if (m_port != port) {
        m_port = port;
        emit portChanged();
    }
}

void LinkServer::setListening(bool listening) {
    if (m_isListening != listening) {
        m_isListening = listening;
        emit isListeningChanged();
    }
}

void LinkServer::setLastError(std::optional<QString> error) {
    if (m_lastError != error) {
        m_lastError = std::move(error);
        emit lastErrorChanged();
    }
}

void LinkServer::setDisplay(std::optional<Display> display) {
    if (m_display != display) {
        m_display = std::move(display);
        emit displayChanged();
    }
}

void LinkServer::setActive(std::shared_ptr<LinkConnection> connection) {
    if (m_active != connection) {
        m_active = std::move(connection);
        emit activeChanged();
    }
}

} // namespace Snapwell
