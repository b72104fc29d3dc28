/*
 * Keeps one connection to a booth: finds it, reads its pairing, opens the socket, exchanges
 * proofs, then mirrors the booth's state and pictures and carries admin requests. connectTo()
 * starts open(), which makes an Attempt; its id marks what the network queue posts back through
 * the Mailbox, and the GUI thread drops what bears an older id. Pictures are decoded on a second
 * queue and checked again on return. States, frames and admin answers count only after
 * trustBooth(), reached by Welcome or Verified. lost() retries with a growing delay, while
 * refusals end in a failed phase.
 */
#include "companion/LinkClient.h"

#include "Omberly/LinkAuth.h"
#include "Platform/BoundedImage.h"
#include "Platform/GuiThreadHop.h"
#include "Platform/QueuedCall.h"
#include "Platform/SerialQueue.h"
#include "Platform/UserDefaults.h"
#include "companion/PeerState.h"
#include "companion/PeerText.h"
#include "imaging/Animator.h"
#include "link/LinkSocket.h"
#include "link/LinkTLS.h"

#include <QCoroFuture>
#include <QHostAddress>
#include <QLoggingCategory>
#include <QPromise>
#include <QUuid>

#include <algorithm>
#include <atomic>
#include <mutex>

namespace Snapwell {

using Omberly::AdminResponse;

QString LinkClient::Texts::codeMismatch() {
    return QStringLiteral("That code didn't match. The booth is showing a new code — try again.");
}
// Used by commit() when this connection has no accepted fingerprint, or when it no longer equals
// the one taken in round 0.
QString LinkClient::Texts::identityUnchecked() {
    return QStringLiteral("Couldn't check the booth's identity. Try again.");
}
QString LinkClient::Texts::boothProofWrong(const QString& booth) {
    return QStringLiteral("“%1” couldn't prove it is the booth this computer was paired with.").arg(booth);
}
QString LinkClient::Texts::replaced(const QString& booth) {
    return QStringLiteral("Another device is now the guest screen for “%1”.").arg(booth);
}
QString LinkClient::Texts::secureLinkFailed(const QString& booth) {
    return QStringLiteral("Couldn't set up a secure link to “%1”. Update Lumabo on both devices to the same "
                          "version, then try again.")
        .arg(booth);
}
// With booth and address equal, the sentence names the address alone; refusedTooLarge() passes the
// address twice for a booth that was typed as one. Otherwise the two-argument arg() fills both
// places in a single pass, so a booth name that itself holds “%2” is left as it is.
QString LinkClient::Texts::tooLargeBeforeProof(const QString& booth, const QString& address) {
    const QString who = booth == address ? QStringLiteral("The booth at %1").arg(address)
                                         : QStringLiteral("“%1” at %2").arg(booth, address);
    return who +
           QStringLiteral(" sent a message larger than a booth sends before it has proved who it is, so "
                          "the connection was closed. Check that it is a Lumabo booth of the same "
                          "version as this computer, then try again.");
}
QString LinkClient::Texts::certificateMismatch(const QString& booth) {
    return QStringLiteral(
               "The booth named “%1” isn't the one this computer was paired with. It may be another "
               "device using its name, or Lumabo on it was reinstalled or reset. If you trust it, "
               "pair again.")
        .arg(booth);
}
QString LinkClient::Texts::pairingUnreadable(const QString& booth) {
    return QStringLiteral(
               "Couldn't read this computer's pairing with “%1” from the keyring. Unlock the keyring, "
               "then try again.")
        .arg(booth);
}
QString LinkClient::Texts::pairingNotRemoved(const QString& booth) {
    return QStringLiteral(
               "Couldn't remove this computer's pairing with “%1” from the keyring. Unlock the keyring, "
               "then try again.")
        .arg(booth);
}
QString LinkClient::Texts::notConnected() {
    return QStringLiteral("Not connected to the booth.");
}
QString LinkClient::Texts::noAnswer() {
    return QStringLiteral("The booth didn't answer. Check the connection.");
}
QString LinkClient::Texts::connectionLost() {
    return QStringLiteral("Lost the connection to the booth.");
}

namespace {

Q_LOGGING_CATEGORY(lcCompanion, "lumabo.companion")

// What may wait for the GUI thread from one connection before its socket is read no further.
constexpr int kMaxUndelivered = 64;
// 48 MiB, or 50,331,648 bytes. The total is compared before the next message is let in, so it can
// pass this limit by the size of the last one.
constexpr qint64 kMaxUndeliveredBytes = 48 * 1024 * 1024;

using Omberly::LinkMessage;

} // namespace

// Reaches the client from its queues; closed first when the client goes, so that nothing is posted to
// an object being destroyed (what was posted before dies with it, unrun).
struct LinkClient::Mailbox {
    std::mutex mutex;
    LinkClient* client = nullptr;

    // The lock is held from the null check to the posting, so close() can't return while a post is
    // halfway. The job itself runs later on the client's thread, without the lock.
    void post(std::function<void(LinkClient&)> job) {
        const std::lock_guard lock(mutex);
        if (client != nullptr) {
            LinkClient* const target = client;
            Platform::invokeQueued(target, [target, job = std::move(job)] { job(*target); });
        }
    }
    void close() {
        const std::lock_guard lock(mutex);
        client = nullptr;
    }
};

// Shared by the client and its decode jobs, so a job that outlives the client can still clear the
// flag. receiveFrame() sets it for a preview, and the job clears it once that preview is decoded.
struct LinkClient::PreviewGate {
    std::atomic<bool> busy{false};
};

// One connection attempt: the pairing read for it, its socket (on "link.client") and what its TLS
// handshake saw of the booth's certificate.
struct LinkClient::Attempt {
    // Taken from ++m_attempts, so no two attempts of one client share an id and isCurrent() can
    // tell a late post of an older socket apart.
    quint64 id = 0;
    QString booth;
    LinkEndpoint endpoint;
    // Empty for a booth that isn't paired, until Welcome fills it in. The proofs made on this
    // connection read the token from here, not from the vault.
    std::optional<BoothPairing> pairing;
    QPointer<LinkSocket> socket; // network queue only

    // Written by the certificate check on the network queue, read on the GUI thread.
    void record(const QString& seen, bool accepted) {
        const std::lock_guard lock(mutex);
        if (accepted) {
            fingerprint = seen;
        } else {
            rejected = true;
        }
    }
    std::optional<QString> accepted() const {
        const std::lock_guard lock(mutex);
        return fingerprint;
    }
    bool wasRejected() const {
        const std::lock_guard lock(mutex);
        return rejected;
    }

    // What was read and not yet handled on the GUI thread.
    std::atomic<int> undelivered{0};
    std::atomic<qint64> undeliveredBytes{0};
    // Set when the read gate held back the reading; the delivery that finds it set has to resume
    // the socket.
    std::atomic<bool> gated{false};
    // The booth proved itself on this connection: its messages may be as large as a client takes.
    std::atomic<bool> trusted{false};
    // A state of this connection was refused (said once in the log).
    std::atomic<bool> refusedState{false};

private:
    mutable std::mutex mutex;
    std::optional<QString> fingerprint; // of a certificate that passed the pin
    bool rejected = false;
};

// One admin request without an answer yet. perform() awaits its future; whoever takes the entry
// out of m_pendingAdmin, be it the answer, the time-out or a lost connection, finishes the
// promise, which keeps that to once.
struct LinkClient::Waiting {
    QPromise<AdminResponse> promise;
};

// An empty device name becomes “Computer”, and a null vault is replaced by a SecretPairingVault
// for the role. The client nonce made here is replaced by connectTo() for each connection.
LinkClient::LinkClient(Omberly::LinkRole role, QString deviceName,
                       std::shared_ptr<Platform::UserDefaults> defaults,
                       std::shared_ptr<LinkPairingVault> vault, QObject* parent)
    : QObject(parent), m_role(role),
      m_deviceName(deviceName.isEmpty() ? QStringLiteral("Computer") : std::move(deviceName)),
      m_defaults(std::move(defaults)),
      m_vault(vault ? std::move(vault) : std::make_shared<SecretPairingVault>(role)),
      m_mailbox(std::make_shared<Mailbox>()),
      m_queue(std::make_shared<Platform::SerialQueue>(QStringLiteral("link.client"))),
      m_decode(std::make_shared<Platform::SerialQueue>(QStringLiteral("link.decode"))),
      m_previewGate(std::make_shared<PreviewGate>()), m_clientNonce(Omberly::LinkAuth::nonce()) {
    m_mailbox->client = this;
    // The id goes into the display proof and the pairing context, so it is made once and read back
    // on later starts. An empty stored value counts as none.
    if (const auto stored = m_defaults->string(deviceIDKey); stored && !stored->isEmpty()) {
        m_deviceID = *stored;
    } else {
        m_deviceID = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        m_defaults->set(deviceIDKey, m_deviceID);
    }
    // The mirror is for watching: what its screens would ask of the booth goes nowhere.
    m_model =
        std::make_unique<GuestModel>(GuestModel::placeholderState(), [](const Omberly::BoothIntent&) {});
    m_reconnectTimer.setSingleShot(true);
    connect(&m_reconnectTimer, &QTimer::timeout, this, &LinkClient::reconnectDue);
    m_heartbeat.setInterval(heartbeatInterval);
    connect(&m_heartbeat, &QTimer::timeout, this, &LinkClient::heartbeatTick);
    m_handshakeDeadline.setSingleShot(true);
    connect(&m_handshakeDeadline, &QTimer::timeout, this, &LinkClient::handshakeOverdue);
}

// The mailbox is closed first, so the socket's end can't post to a client that is half destroyed.
// The requests still waiting are then answered, which lets the coroutines in perform() end; they
// look at their QPointer before touching the client.
LinkClient::~LinkClient() {
    m_mailbox->close();
    m_reconnectTimer.stop();
    m_heartbeat.stop();
    dropConnection();
    failPendingAdmin(Texts::connectionLost());
}

// Waits 1, 2, 4 and then 8 seconds: attempt 3 gives exponent 2, and 1000 << 2 is 4000 ms. From the
// fourth attempt on the exponent stays 3, and an attempt of 0 or less counts as the first.
std::chrono::milliseconds LinkClient::reconnectDelay(int attempt) {
    const int exponent = std::clamp(attempt, 1, 4) - 1;
    return std::min(std::chrono::milliseconds(1000 << exponent), std::chrono::milliseconds(10'000));
}

// --- Browsing ----------------------------------------------------------------------------------------

void LinkClient::start() {
    // The browser is made and connected once; a later call changes nothing.
    if (m_browser != nullptr) {
        return;
    }
    m_browser = new LinkBrowser(Omberly::LinkService::bonjourType, this);
    connect(m_browser, &LinkBrowser::servicesChanged, this,
            [this] { found(LinkBrowser::acceptedNames(m_browser->services(), m_role)); });
    connect(m_browser, &LinkBrowser::statusChanged, this, [this] {
        switch (m_browser->status()) {
        case LinkBrowser::Status::unavailable:
            setBrowseProblem(BrowseProblem::unavailable);
            break;
        case LinkBrowser::Status::browsing:
            setBrowseProblem(std::nullopt);
            break;
        // Leaves the problem as it was: being stopped says nothing about whether browsing works.
        case LinkBrowser::Status::stopped:
            break;
        }
    });
    // Started after both connections are made, so a change reported from within start() isn't
    // missed.
    m_browser->start();
    // A booth remembered by its address is not announced: it is reached without browsing.
    if (m_phase.kind == Phase::Kind::browsing) {
        // Only a numeric address skips the browsing. A booth called “hall” would also parse, as a
        // host name, but it has to wait for its announcement in found().
        if (const auto remembered = m_defaults->string(rememberedBoothKey);
            remembered && !QHostAddress(parseAddress(*remembered).value_or(LinkEndpoint{}).host).isNull()) {
            connectTo(*remembered);
        }
    }
}

void LinkClient::found(const QStringList& names) {
    setBooths(names);
    // A list that changes while a connection is under way, or while a failure is shown, must not
    // start another connection.
    if (m_phase.kind != Phase::Kind::browsing) {
        return;
    }
    if (const auto remembered = m_defaults->string(rememberedBoothKey);
        remembered && names.contains(*remembered)) {
        connectTo(*remembered);
    }
}

std::optional<LinkEndpoint> LinkClient::resolve(const QString& name) const {
    // A resolver that was set decides alone, even when it finds nothing. Otherwise an announced
    // booth comes before the same text read as an address, so “hall” is reached by its
    // announcement before it is tried as a host name.
    if (m_resolver) {
        return m_resolver(name);
    }
    if (m_browser != nullptr) {
        if (auto endpoint = LinkBrowser::endpointOf(m_browser->services(), name)) {
            return endpoint;
        }
    }
    return parseAddress(name);
}

// Takes a host name, an IPv4 address or an IPv6 address, the last one in brackets when a port
// follows. “hall:8080” has one colon and gives host “hall” and port 8080; “hall” alone gets the
// default port. A name with a space inside gives nothing, and so does port 0 or 65536.
std::optional<LinkEndpoint> LinkClient::parseAddress(const QString& text) {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty() || trimmed.size() > 300) {
        return std::nullopt;
    }
    QString host = trimmed;
    std::optional<QString> port;
    if (trimmed.startsWith(u'[')) {
        const qsizetype close = trimmed.indexOf(u']');
        if (close < 0) {
            return std::nullopt;
        }
        // With the closing bracket at index 4, mid(1, 3) takes the three characters between the
        // brackets. For “[]” the host is empty and the protocol check below refuses it.
        host = trimmed.mid(1, close - 1);
        const QString rest = trimmed.mid(close + 1);
        if (!rest.isEmpty()) {
            if (!rest.startsWith(u':')) {
                return std::nullopt;
            }
            port = rest.mid(1);
        }
        if (QHostAddress(host).protocol() != QAbstractSocket::IPv6Protocol) {
            return std::nullopt;
        }
    } else if (trimmed.count(u':') == 1) {
        const qsizetype colon = trimmed.indexOf(u':');
        host = trimmed.left(colon);
        port = trimmed.mid(colon + 1);
    } else if (trimmed.count(u':') > 1) {
        // An IPv6 address without a port.
        if (QHostAddress(trimmed).protocol() != QAbstractSocket::IPv6Protocol) {
            return std::nullopt;
        }
    }
    if (host.isEmpty() || host.size() > 253) {
        return std::nullopt;
    }
    if (QHostAddress(host).isNull()) {
        // A host name: letters, digits, hyphens and dots, in ASCII.
        for (const QChar c : host) {
            const char16_t u = c.unicode();
            const bool allowed = (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') ||
                                 (u >= u'0' && u <= u'9') || u == u'-' || u == u'.';
            if (!allowed) {
                return std::nullopt;
            }
        }
    }
    quint16 number = Omberly::LinkService::defaultPort;
    if (port) {
        // Five digits at most keep toInt() in range: the largest, 99999, is then refused by the
        // check against 65535. “hall:” has an empty port and is refused instead of getting the
        // default.
        if (port->isEmpty() || port->size() > 5) {
            return std::nullopt;
        }
        for (const QChar c : *port) {
            if (c.unicode() < u'0' || c.unicode() > u'9') {
                return std::nullopt;
            }
        }
        const int value = port->toInt();
        if (value < 1 || value > 65535) {
            return std::nullopt;
        }
        number = static_cast<quint16>(value);
    }
    return LinkEndpoint{host, number};
}

// --- Connecting ----------------------------------------------------------------------------------------

void LinkClient::connectTo(const QString& name) {
    // A retry may still be waiting when another booth is chosen; its timer would later start a
    // second connection over this one.
    cancelReconnect();
    // The flag survives a reconnection to the same booth, but what was learnt from one booth says
    // nothing about another.
    if (m_booth != name) {
        setEmailConfigured(false);
    }
    setBoothName(name);
    // A reconnection keeps showing that it reconnects until the link is live again.
    if (!(m_phase.kind == Phase::Kind::reconnecting && m_phase.booth == name)) {
        setPhase(Phase::connecting(name));
    }
    dropConnection();
    setCertificateMismatch(false);
    // Both nonces belong to one connection. handle() takes the booth's from a Challenge only while
    // this is empty, and the fresh client nonce keeps a proof from an earlier connection from
    // matching on this one.
    m_serverNonce.reset();
    m_clientNonce = Omberly::LinkAuth::nonce();
    m_boothVerified = false;
    setAdminUnlocked(false);
    resetPairing();
    // The raised generation makes an earlier open() or forgetPairingAndConnect() that still waits
    // for the vault give up when it wakes.
    open(name, ++m_generation);
}

QCoro::Task<> LinkClient::open(QString name, quint64 generation) {
    const QPointer<LinkClient> self(this);
    QFuture<PairingRead> reading = m_vault->pairing(name);
    const PairingRead read = co_await reading;
    // During the wait the client may have been destroyed, or connectTo(), forgetBooth() or a
    // removal of the pairing may have taken over.
    if (!self || generation != m_generation) {
        co_return;
    }
    if (read.status == Platform::SecretStatus::failed) {
        // Connecting without the pin this booth may have would trust whatever answers to its name.
        qCWarning(lcCompanion).noquote() << QStringLiteral("Couldn't read the pairing with ") + name;
        setPhase(Phase::failed(name, Texts::pairingUnreadable(name)));
        co_return;
    }
    auto attempt = std::make_shared<Attempt>();
    attempt->id = ++m_attempts;
    attempt->booth = name;
    attempt->pairing = read.pairing;
    m_attempt = attempt;
    const std::optional<LinkEndpoint> endpoint = resolve(name);
    if (!endpoint) {
        // An unresolved name is treated like a lost connection, so a booth that isn't announced
        // yet is tried again after the back-off. m_attempt has to be set by now, as lost() ignores
        // an id that isn't current.
        lost(attempt->id, false);
        co_return;
    }
    attempt->endpoint = *endpoint;
    // Without a pairing there is no pin to hold the certificate to; the code rounds then tie the
    // typed code to the fingerprint that was seen.
    const std::optional<QString> pin =
        read.pairing ? std::optional<QString>(read.pairing->fingerprint) : std::nullopt;
    const LinkSocket::SetupDeadlines setup{m_deadlines.connect, m_deadlines.tls, m_deadlines.upgrade};
    // Runs on the network queue, where the socket is made, used and deleted. The callbacks below
    // hold the Attempt by shared_ptr, while the Attempt has the socket only as a QPointer: there
    // is no ownership cycle, and dropConnection() has to delete the socket.
    m_queue->async([attempt, endpoint = *endpoint, pin, setup, mailbox = m_mailbox] {
        const quint64 id = attempt->id;
        LinkSocket* socket = LinkSocket::client(
            endpoint.host, endpoint.port, pin,
            [attempt, mailbox, id](const QString& fingerprint, bool accepted) {
                // Recorded before the post, because lost() and refusedTooLarge() ask
                // wasRejected(). The mismatch is thus reported whichever of the posts is handled
                // first.
                attempt->record(fingerprint, accepted);
                if (!accepted) {
                    mailbox->post([id](LinkClient& client) { client.pinRejected(id); });
                }
            },
            LinkTLS::clientMaximumMessageSize);
        attempt->socket = socket;
        socket->setSetupDeadlines(setup);
        // Until the booth proved itself it is any peer: it may send no more in one message than the
        // booth takes from a peer it does not trust yet.
        socket->setLimit([attempt] {
            return attempt->trusted.load() ? LinkTLS::clientMaximumMessageSize : LinkTLS::preTrustMessageSize;
        });
        socket->setReadGate([attempt] {
            const auto below = [&attempt] {
                // Before the proof, one message at a time: the next one's size is judged by the limit
                // that this one's handling leaves.
                if (!attempt->trusted.load() && attempt->undelivered.load() > 0) {
                    return false;
                }
                // With 63 messages waiting one more is let in, with 64 none, until a delivery
                // lowers the count.
                return attempt->undelivered.load() < kMaxUndelivered &&
                       attempt->undeliveredBytes.load() < kMaxUndeliveredBytes;
            };
            if (below()) {
                return true;
            }
            // Marked before looking again: a delivery that ended in between then resumes the reading.
            attempt->gated.store(true);
            // Suppose the last waiting message is finished between the first look and the mark:
            // that delivery found no mark and resumes nothing. This second look then sees the
            // lowered count and lets the reading go on, where it would otherwise stay stopped.
            return below();
        });
        // What the socket tells goes to the GUI thread through the mailbox; the socket is the context.
        QObject::connect(
            socket, &LinkSocket::stateChanged, socket, [attempt, mailbox, id](LinkSocket::State state) {
                switch (state) {
                case LinkSocket::State::ready:
                    mailbox->post([id](LinkClient& client) { client.ready(id); });
                    break;
                case LinkSocket::State::failed:
                case LinkSocket::State::cancelled: {
                    const LinkSocket* const ended = attempt->socket.data();
                    const bool tls = ended != nullptr && ended->failedInTLS();
                    // Final only before the proof. Once the booth is trusted, an oversized message
                    // ends the connection like any other loss, and it is tried again.
                    if (ended != nullptr && ended->refusedTooLarge() && !attempt->trusted.load()) {
                        mailbox->post([id](LinkClient& client) { client.refusedTooLarge(id); });
                        break;
                    }
                    mailbox->post([id, tls](LinkClient& client) { client.lost(id, tls); });
                    break;
                }
                case LinkSocket::State::setup:
                    break;
                }
            });
        QObject::connect(
            socket, &LinkSocket::messageReceived, socket,
            [attempt, mailbox, id](WebSocket::Opcode opcode, const QByteArray& bytes) {
                // Handled on the GUI thread in arrival order; counted until then.
                const auto deliver = [&attempt, &mailbox](qint64 size, std::function<void(LinkClient&)> job) {
                    // Counted before the post, so the gate sees the message as soon as it waits
                    // and the job's subtraction can't come before the addition.
                    attempt->undelivered.fetch_add(1);
                    attempt->undeliveredBytes.fetch_add(size);
                    mailbox->post([attempt, size, job = std::move(job)](LinkClient& client) {
                        job(client);
                        attempt->undelivered.fetch_sub(1);
                        attempt->undeliveredBytes.fetch_sub(size);
                        // Has to come after both subtractions. Asked earlier, a gate that marks
                        // itself in between would still see the old count and stop, and no
                        // delivery would be left to resume it.
                        if (attempt->gated.exchange(false)) {
                            client.m_queue->async([attempt] {
                                if (attempt->socket) {
                                    attempt->socket->resumeReading();
                                }
                            });
                        }
                    });
                };
                switch (opcode) {
                case WebSocket::Opcode::text: {
                    std::optional<LinkMessage> message;
                    try {
                        // A state is held to what a booth holds here, before it costs the GUI thread
                        // anything.
                        message = PeerState::decode(bytes);
                    } catch (const std::exception&) {
                        return; // dropped; the next message is read
                    }
                    // An exception means an unreadable message, an empty result a refused state.
                    // Both are dropped here on the network queue, so neither counts as
                    // undelivered.
                    if (!message) {
                        if (!attempt->refusedState.exchange(true)) {
                            qCWarning(lcCompanion).noquote()
                                << QStringLiteral("The booth sent a state with an identifier longer than a "
                                                  "booth's; it is not shown");
                        }
                        return;
                    }
                    deliver(bytes.size(), [id, message = std::move(*message)](LinkClient& client) {
                        client.handle(id, message);
                    });
                    break;
                }
                case WebSocket::Opcode::binary:
                    deliver(bytes.size(),
                            [id, bytes](LinkClient& client) { client.receiveFrame(id, bytes); });
                    break;
                case WebSocket::Opcode::pong:
                    mailbox->post([id](LinkClient& client) {
                        // A pong ends the silence that heartbeatTick() measures; the id check
                        // keeps one from an earlier connection from speaking for this one. It
                        // bypasses deliver() and isn't counted.
                        if (client.isCurrent(id)) {
                            client.m_unanswered.invalidate();
                        }
                    });
                    break;
                default:
                    break;
                }
            });
        socket->start();
    });
}

bool LinkClient::isCurrent(quint64 attempt) const {
    // Also false while there is no attempt at all, as between dropConnection() and the moment
    // open() has read the pairing. What arrives then is dropped.
    return m_attempt && m_attempt->id == attempt;
}

std::optional<QString> LinkClient::observedFingerprint() const {
    return m_attempt ? m_attempt->accepted() : std::nullopt;
}

void LinkClient::ready(quint64 attempt) {
    if (!isCurrent(attempt)) {
        return;
    }
    // A timer left running by the previous connection would count that silence against this one.
    m_unanswered.invalidate();
    m_heartbeat.start();
    if (!m_boothVerified) {
        // Stopped by PairingRequired, by trustBooth() or with the connection; otherwise
        // handshakeOverdue() ends the attempt.
        m_handshakeDeadline.start(m_deadlines.challenge);
    }
}

void LinkClient::handshakeOverdue() {
    if (!m_attempt || m_boothVerified || m_phase.kind == Phase::Kind::pairing) {
        return;
    }
    qCWarning(lcCompanion).noquote() << QStringLiteral("The booth didn't answer the handshake in time");
    // Ended like a lost connection: the back-off retry follows.
    lost(m_attempt->id, false);
}

void LinkClient::trustBooth() {
    // Reached by Welcome after the last code round or by a matching Verified. From here on states,
    // pictures and admin answers count. The atomic `trusted` tells the network queue the same,
    // which raises the socket's size limit and lets more than one message wait.
    m_boothVerified = true;
    m_handshakeDeadline.stop();
    if (m_attempt) {
        m_attempt->trusted.store(true);
    }
}

void LinkClient::heartbeatTick() {
    if (!m_attempt) {
        m_heartbeat.stop();
        return;
    }
    if (m_unanswered.isValid() && m_unanswered.elapsed() > heartbeatLimit.count()) {
        // Silent too long: the loss arrives as the cancelled connection.
        m_heartbeat.stop();
        m_queue->async([attempt = m_attempt] {
            if (attempt->socket) {
                attempt->socket->cancel();
            }
        });
        return;
    }
    // Started with the first ping after a pong and not restarted by later pings, so elapsed()
    // gives the length of the whole silence and not the age of the latest ping.
    if (!m_unanswered.isValid()) {
        m_unanswered.start();
    }
    m_queue->async([attempt = m_attempt] {
        if (attempt->socket) {
            attempt->socket->send(QByteArray(), WebSocket::Opcode::ping);
        }
    });
}

void LinkClient::dropConnection() {
    m_heartbeat.stop();
    m_handshakeDeadline.stop();
    // What the booth granted or proved lives as long as its connection.
    m_boothVerified = false;
    setAdminUnlocked(false);
    if (!m_attempt) {
        return;
    }
    // The socket belongs to the network queue, so it is looked up and deleted there. A set-up job
    // that open() queued earlier runs before this one on the serial queue, so the socket it made
    // is found. With m_attempt given away, whatever the cancelling still posts is no longer
    // current.
    m_queue->async([attempt = std::move(m_attempt)] {
        if (LinkSocket* socket = attempt->socket.data()) {
            socket->cancel();
            delete socket;
        }
    });
    m_attempt.reset();
}

void LinkClient::lost(quint64 attempt, bool tlsFailure) {
    // Handles the end of a connection, and also an overdue handshake and a name that couldn't be
    // resolved. What follows depends on the phase at that moment, which is why dropConnection()
    // leaves the phase alone.
    if (!isCurrent(attempt) || !m_booth) {
        return;
    }
    if (m_attempt->wasRejected()) {
        pinRejected(attempt);
        return;
    }
    dropConnection();
    failPendingAdmin(Texts::connectionLost());
    const QString booth = *m_booth;
    switch (m_phase.kind) {
    case Phase::Kind::connecting:
        // A TLS failure is final only while connecting. A booth that was live before is tried
        // again whatever ended the connection.
        if (tlsFailure) {
            setPhase(Phase::failed(booth, Texts::secureLinkFailed(booth)));
            return;
        }
        scheduleReconnect();
        return;
    case Phase::Kind::pairing:
        // The phase stays at pairing until the timer fires; connectTo() then changes it to
        // connecting and drops the rounds already done.
        scheduleReconnect();
        return;
    case Phase::Kind::live:
    case Phase::Kind::reconnecting:
        setPhase(Phase::reconnecting(booth));
        scheduleReconnect();
        return;
    case Phase::Kind::failed:
    case Phase::Kind::browsing:
        return;
    }
}

void LinkClient::pinRejected(quint64 attempt) {
    if (!isCurrent(attempt) || !m_booth) {
        return;
    }
    // No retry: the same pin would meet the same certificate. One rejection can lead here twice,
    // by its own post and through lost(); after dropConnection() the second call finds no current
    // attempt and returns.
    cancelReconnect();
    failPendingAdmin(Texts::connectionLost());
    dropConnection();
    setCertificateMismatch(true);
    setPhase(Phase::failed(*m_booth, Texts::certificateMismatch(*m_booth)));
}

void LinkClient::refusedTooLarge(quint64 attempt) {
    if (!isCurrent(attempt) || !m_booth) {
        return;
    }
    if (m_attempt->wasRejected()) {
        pinRejected(attempt);
        return;
    }
    // Whatever answers there sends the same again: trying again every few seconds would only say
    // "Connecting…" for ever.
    const QString booth = *m_booth;
    // Copied now, because dropConnection() below gives the attempt away.
    const LinkEndpoint endpoint = m_attempt->endpoint;
    // The brackets keep the colons of an IPv6 host apart from the one before the port, in the form
    // that parseAddress() reads.
    const QString address = endpoint.host.contains(u':')
                                ? QStringLiteral("[%1]:%2").arg(endpoint.host).arg(endpoint.port)
                                : QStringLiteral("%1:%2").arg(endpoint.host).arg(endpoint.port);
    qCWarning(lcCompanion).noquote() << QStringLiteral("The booth at %1 sent a message over the limit before "
                                                       "its proof")
                                            .arg(address);
    // A booth typed as its address is named by that address alone.
    const bool typed = parseAddress(booth) == std::optional(endpoint);
    cancelReconnect();
    dropConnection();
    failPendingAdmin(Texts::connectionLost());
    setPhase(Phase::failed(booth, Texts::tooLargeBeforeProof(typed ? address : booth, address)));
}

void LinkClient::scheduleReconnect() {
    // Counts the tries since the last live state; handle() sets it back to 0 there. A booth that
    // connects but doesn't get that far is therefore asked at growing intervals, up to the longest
    // one.
    ++m_reconnects;
    m_reconnectTimer.start(reconnectDelay(m_reconnects));
}

void LinkClient::cancelReconnect() {
    m_reconnectTimer.stop();
}

void LinkClient::reconnectDue() {
    if (m_booth) {
        connectTo(*m_booth);
    }
}

void LinkClient::forgetBooth() {
    cancelReconnect();
    // Stops an open() that still waits for the vault from connecting afterwards. The pairing
    // itself stays in the vault, so choosing this booth again uses the same token and pin.
    ++m_generation;
    m_defaults->remove(rememberedBoothKey);
    dropConnection();
    failPendingAdmin(Texts::connectionLost());
    m_serverNonce.reset();
    m_boothVerified = false;
    resetPairing();
    setPairingMessage(std::nullopt);
    setAdminUnlocked(false);
    setEmailConfigured(false);
    setBoothName(std::nullopt);
    setCertificateMismatch(false);
    // Set last, so that listeners to the phase find the booth, the messages and the flags already
    // cleared.
    setPhase(Phase::browsing());
}

void LinkClient::pairAgain() {
    if (m_booth) {
        forgetPairingAndConnect(*m_booth);
    }
}

QCoro::Task<> LinkClient::forgetPairingAndConnect(QString name) {
    const QPointer<LinkClient> self(this);
    cancelReconnect();
    dropConnection();
    failPendingAdmin(Texts::connectionLost());
    setCertificateMismatch(false);
    setPhase(Phase::connecting(name));
    // If connectTo() or forgetBooth() is called during the removal, it raises the generation
    // again, and this coroutine then ends without connecting. The name is a parameter by value, as
    // it has to outlive the wait.
    const quint64 generation = ++m_generation;
    QFuture<bool> removing = m_vault->setPairing(std::nullopt, name);
    const bool removed = co_await removing;
    if (!self || generation != m_generation) {
        co_return;
    }
    if (!removed) {
        // The old pin would refuse the booth again.
        setPhase(Phase::failed(name, Texts::pairingNotRemoved(name)));
        co_return;
    }
    connectTo(name);
}

// --- Messages ----------------------------------------------------------------------------------------

void LinkClient::send(const LinkMessage& message) {
    // Without a connection, or when the message can't be encoded, nothing is sent and the caller
    // isn't told. An admin request is then ended by the time-out in perform().
    if (!m_attempt) {
        return;
    }
    QByteArray bytes;
    try {
        bytes = message.encoded();
    } catch (const std::exception&) {
        return;
    }
    m_queue->async([attempt = m_attempt, bytes] {
        if (attempt->socket) {
            attempt->socket->send(bytes, WebSocket::Opcode::text);
        }
    });
}

void LinkClient::handle(quint64 attempt, const LinkMessage& message) {
    if (!isCurrent(attempt) || !m_booth) {
        return;
    }
    const QString booth = *m_booth;
    if (const auto* challenge = message.as<LinkMessage::Challenge>()) {
        // Only the first challenge of a connection counts. Another one would replace the nonce
        // with which the proof or the commitments already sent were computed.
        if (!m_serverNonce) {
            m_serverNonce = challenge->nonce;
            sendHello();
        }
    } else if (message.is<LinkMessage::PairingRequired>()) {
        // A person types the code now, which may take longer than the handshake is allowed.
        m_handshakeDeadline.stop();
        setPhase(Phase::pairing(booth));
    } else if (const auto* digit = message.as<LinkMessage::PairDigit>()) {
        if (m_phase.kind == Phase::Kind::pairing) {
            reveal(digit->round, digit->digit);
        }
    } else if (const auto* welcome = message.as<LinkMessage::Welcome>()) {
        const std::optional<QString> seen = observedFingerprint();
        // A token is accepted only after all rounds were opened on this side, and only while the
        // certificate is the one the rounds were bound to. A Welcome that comes too early stores
        // nothing.
        if (m_phase.kind != Phase::Kind::pairing || m_roundsDone != Omberly::LinkAuth::pairingDigits ||
            !m_pairFingerprint || !seen || !Omberly::LinkAuth::matches(*seen, *m_pairFingerprint)) {
            return;
        }
        const BoothPairing pairing{welcome->token, *m_pairFingerprint};
        // Put into the attempt at once: an unlock on this connection needs the token, while the
        // vault finishes later and may fail.
        m_attempt->pairing = pairing;
        QFuture<bool> storing = m_vault->setPairing(pairing, booth);
        Platform::whenFinished(storing, this, [booth](bool stored) {
            if (!stored) {
                qCWarning(lcCompanion).noquote() << QStringLiteral("Couldn't store the pairing with ") +
                                                        booth +
                                                        QStringLiteral("; the next connection pairs again");
            }
        });
        resetPairing();
        setPairingMessage(std::nullopt);
        trustBooth();
    } else if (const auto* verified = message.as<LinkMessage::Verified>()) {
        const std::optional<BoothPairing>& pairing = m_attempt->pairing;
        // The expected proof is computed again from the token's hash and both nonces of this
        // connection, so an answer made without the token, or for another connection, doesn't
        // match. A mismatch ends in the failed phase without a retry.
        if (m_serverNonce && pairing &&
            Omberly::LinkAuth::matches(
                verified->proof, Omberly::LinkAuth::boothProof(Omberly::LinkAuth::tokenHash(pairing->token),
                                                               *m_serverNonce, m_clientNonce))) {
            trustBooth();
        } else {
            dropConnection();
            setPhase(Phase::failed(booth, Texts::boothProofWrong(booth)));
        }
    } else if (const auto* denied = message.as<LinkMessage::Denied>()) {
        const QString reason = PeerText::sentence(denied->reason);
        // During pairing a refusal concerns the code that was typed: the connection stays and
        // another code can follow. In any other phase it ends the connection, with no retry.
        if (m_phase.kind == Phase::Kind::pairing) {
            resetPairing();
            setPairingMessage(reason);
        } else {
            // Ended here, not left to the booth: one that goes on after its refusal is heard no more.
            dropConnection();
            failPendingAdmin(Texts::connectionLost());
            setPhase(Phase::failed(booth, reason));
        }
    } else if (const auto* state = message.as<LinkMessage::State>()) {
        if (!m_boothVerified) {
            return;
        }
        // The old frames would otherwise stay beside the new state until the new ones are decoded.
        // applyAnimation() takes frames only if their key fits the revision in the model, so the
        // state has to arrive before them.
        if (state->state.animationRevision != m_model->state().animationRevision) {
            m_model->setAnimation({}, m_model->animationDelay());
        }
        // Held to what a booth holds as it was decoded (PeerState), before the mirror lays anything out.
        m_model->setState(state->state);
        // Entered by the first state after the proof. The booth is remembered for the next start,
        // and the back-off begins again at one second; later states find the phase already live.
        if (m_phase != Phase::live(booth)) {
            setPhase(Phase::live(booth));
            m_reconnects = 0;
            m_defaults->set(rememberedBoothKey, booth);
        }
    } else if (const auto* result = message.as<LinkMessage::AdminResult>()) {
        // Only a booth that proved itself answers for the booth.
        if (m_boothVerified) {
            resolveAdmin(result->id, result->response);
        }
    } else if (message.is<LinkMessage::Replaced>()) {
        // Ended here, as after a refusal: a booth that goes on after saying so is heard no more.
        dropConnection();
        failPendingAdmin(Texts::connectionLost());
        setPhase(Phase::failed(booth, Texts::replaced(booth)));
    }
}

void LinkClient::sendHello() {
    if (!m_booth || !m_serverNonce || !m_attempt) {
        return;
    }
    // Left empty without a pairing. With one, the proof covers both nonces and the device id, so
    // it holds for this device on this connection.
    std::optional<QString> proof;
    if (const auto& pairing = m_attempt->pairing) {
        proof = Omberly::LinkAuth::displayProof(Omberly::LinkAuth::tokenHash(pairing->token), *m_serverNonce,
                                                m_clientNonce, m_deviceID);
    }
    send(LinkMessage(LinkMessage::Hello{m_deviceID, m_deviceName, Omberly::LinkService::protocolVersion,
                                        proof, m_clientNonce, m_role}));
}

// --- Pairing -----------------------------------------------------------------------------------------

void LinkClient::submitCode(const QString& code) {
    setPairingMessage(std::nullopt);
    // A code typed again starts at round 0; rounds left over from the last one belong to other
    // digits.
    resetPairing();
    // ASCII digits only: other scripts' digits are not what the booth shows.
    QStringList digits;
    for (const QChar c : code) {
        if (c.unicode() >= u'0' && c.unicode() <= u'9') {
            digits.append(QString(c));
        }
    }
    // “4 8-2” counts as the three digits 4, 8 and 2. With any count but pairingDigits nothing is
    // sent, though the earlier message is already gone.
    if (digits.size() != Omberly::LinkAuth::pairingDigits) {
        return;
    }
    m_typedCode = digits;
    commit(0);
}

void LinkClient::commit(qint64 round) {
    if (!m_serverNonce || round >= m_typedCode.size()) {
        return;
    }
    // The fingerprint is fixed in round 0, compared in each later round and once more at Welcome,
    // so all the commitments speak of one certificate.
    if (round == 0) {
        m_pairFingerprint = observedFingerprint();
    }
    const std::optional<QString> seen = observedFingerprint();
    if (!m_pairFingerprint || !seen || !Omberly::LinkAuth::matches(*seen, *m_pairFingerprint)) {
        resetPairing();
        setPairingMessage(Texts::identityUnchecked());
        return;
    }
    // Each round needs a new secret, since reveal() discloses it to open the commitment. The booth
    // names its digit while it has only the commitment, and learns the secret afterwards.
    const QString secret = Omberly::LinkAuth::nonce();
    const QString context = Omberly::LinkAuth::pairingContext(*m_serverNonce, m_clientNonce, m_deviceID);
    m_pairRound = round;
    m_pairSecret = secret;
    send(LinkMessage(
        LinkMessage::PairCommit{round, Omberly::LinkAuth::pairCommitment(secret, round, m_typedCode.at(round),
                                                                         *m_pairFingerprint, context)}));
}

void LinkClient::reveal(qint64 round, const QString& digit) {
    // One digit is taken for the round committed last. The round is cleared when it matches, so a
    // repeated PairDigit, or one for another round, is ignored.
    if (m_pairRound != round || !m_pairSecret || round < 0 || round >= m_typedCode.size()) {
        return;
    }
    // With “48…” typed, the answer “4” in round 0 opens the secret, sets m_roundsDone to 1 and
    // commits to “8” as round 1. After the last round nothing more is sent and Welcome is awaited.
    // If the digit differs, the pairing is cancelled and the secret stays undisclosed.
    if (digit == m_typedCode.at(round)) {
        send(LinkMessage(LinkMessage::PairOpen{round, *m_pairSecret}));
        m_roundsDone = round + 1;
        m_pairRound.reset();
        m_pairSecret.reset();
        if (m_roundsDone < Omberly::LinkAuth::pairingDigits) {
            commit(m_roundsDone);
        }
        return;
    }
    send(LinkMessage(LinkMessage::PairCancel{}));
    resetPairing();
    setPairingMessage(Texts::codeMismatch());
}

void LinkClient::resetPairing() {
    // The booth's nonce is left alone: a new code on the same connection needs it, and a second
    // Challenge wouldn't be taken while it is set.
    m_typedCode.clear();
    m_pairRound.reset();
    m_pairSecret.reset();
    m_pairFingerprint.reset();
    m_roundsDone = 0;
}

// --- Pictures ----------------------------------------------------------------------------------------

void LinkClient::receiveFrame(quint64 attempt, const QByteArray& bytes) {
    // Nothing of a booth that has not proved itself is decoded.
    if (!isCurrent(attempt) || !m_boothVerified) {
        return;
    }
    std::optional<Omberly::LinkFrame> frame = Omberly::LinkFrame::decode(bytes);
    if (!frame) {
        return;
    }
    using Kind = Omberly::LinkFrame::Kind;
    const Kind kind = frame->kind;
    const quint32 key = frame->key;
    if (kind == Kind::layoutArt && key >= PeerState::maxLayouts) {
        return; // the art of a layout no state can hold
    }
    // An animation yields many frames and a delay where the other kinds yield one picture, so it
    // has its own job and ends in applyAnimation(). One that can't be decoded leaves the model as
    // it is.
    if (kind == Kind::animation) {
        m_decode->async([payload = std::move(frame->payload), key, attempt, mailbox = m_mailbox] {
            std::optional<Animator::DecodedGIF> gif = Animator::decodeGIF(payload);
            if (!gif) {
                return;
            }
            mailbox->post([attempt, key, gif = std::move(*gif)](LinkClient& client) {
                client.applyAnimation(attempt, key, gif.frames, gif.delay);
            });
        });
        return;
    }
    // exchange() asks and takes in one step: it returns false only to the preview that finds the
    // gate free, and the job of that one opens it again. Other kinds don't touch the gate.
    if (kind == Kind::preview && m_previewGate->busy.exchange(true)) {
        return; // one preview decodes at a time; the next one comes soon
    }
    const qint64 maxPixel =
        kind == Kind::layoutArt ? Omberly::LinkService::layoutArtMaxPixel : maxPictureSide;
    m_decode->async([payload = std::move(frame->payload), kind, key, attempt, maxPixel, mailbox = m_mailbox,
                     gate = m_previewGate] {
        // Stays empty for an empty payload. apply() then removes the picture of that kind, except
        // for a preview, where the last one is kept.
        std::optional<QImage> image;
        if (!payload.isEmpty()) {
            image = Platform::decodeBounded(payload, maxPixel);
        }
        if (kind == Kind::preview) {
            // Cleared whether or not the decoding gave an image; left set, it would stop all later
            // previews.
            gate->busy.store(false);
        }
        mailbox->post([attempt, kind, key, image = std::move(image)](LinkClient& client) {
            client.apply(attempt, kind, key, image);
        });
    });
}

void LinkClient::apply(quint64 attempt, Omberly::LinkFrame::Kind kind, quint32 key,
                       std::optional<QImage> image) {
    // Asked again because the decoding took time: the connection may have been dropped or replaced
    // since receiveFrame() looked.
    if (!isCurrent(attempt) || !m_boothVerified) {
        return;
    }
    using Kind = Omberly::LinkFrame::Kind;
    const Omberly::BoothState& state = m_model->state();
    switch (kind) {
    case Kind::preview:
        if (image) {
            m_model->setPreview(std::move(*image));
        }
        break;
    case Kind::review:
        // Taken only if the key fits the revision that the mirrored state names, so a picture
        // decoded too late for its state is dropped. The collage below follows the same rule,
        // while logo and start image aren't tied to a revision.
        if (key == Omberly::LinkFrame::clampedKey(state.reviewImageRevision)) {
            m_model->setReviewImage(image.value_or(QImage()));
        }
        break;
    case Kind::collage:
        if (key == Omberly::LinkFrame::clampedKey(state.collageImageRevision)) {
            m_model->setCollageImage(image.value_or(QImage()));
        }
        break;
    case Kind::logo:
        m_model->setLogo(image.value_or(QImage()));
        break;
    case Kind::startImage:
        m_model->setStartImage(image.value_or(QImage()));
        break;
    case Kind::layoutArt: {
        // Changed in a copy and handed back whole through the model's setter. The key is the
        // layout's entry, and without an image that entry is removed.
        GuestModel::LayoutArt art = m_model->layoutArt();
        if (image) {
            art.insert(key, std::move(*image));
        } else {
            art.remove(key);
        }
        m_model->setLayoutArt(std::move(art));
        break;
    }
    // Animations reach the model through applyAnimation(), where receiveFrame() sends them.
    case Kind::animation:
        break;
    }
}

void LinkClient::applyAnimation(quint64 attempt, quint32 key, QList<QImage> frames, double delay) {
    if (!isCurrent(attempt) || !m_boothVerified ||
        key != Omberly::LinkFrame::clampedKey(m_model->state().animationRevision)) {
        return;
    }
    m_model->setAnimation(std::move(frames), delay);
}

// --- Administration ------------------------------------------------------------------------------------

QCoro::Task<AdminResponse> LinkClient::perform(Omberly::AdminRequest request) {
    // Replaces the whole exchange: neither a connection nor a proof is needed, no time-out runs,
    // and nothing is learnt from the answer.
    if (m_standIn) {
        co_return m_standIn(request);
    }
    // Nothing goes to a booth that has not proved itself on this connection.
    if (!m_attempt || !m_boothVerified) {
        co_return AdminResponse::failed(Texts::notConnected());
    }
    // Noted before the request is replaced and later moved into the message; the answer is judged
    // by it after the wait.
    const bool unlocking = request.is<Omberly::AdminRequest::Unlock>();
    if (const auto* unlock = request.as<Omberly::AdminRequest::Unlock>()) {
        const std::optional<BoothPairing>& pairing = m_attempt->pairing;
        if (!m_booth || !m_serverNonce || !pairing) {
            co_return AdminResponse::failed(Texts::notConnected());
        }
        // The password itself never leaves this computer.
        request = Omberly::AdminRequest::Unlock{Omberly::LinkAuth::adminProof(
            Omberly::LinkAuth::tokenHash(pairing->token), *m_serverNonce, unlock->password)};
    }
    const qint64 id = m_nextAdminID++;
    auto waiting = std::make_shared<Waiting>();
    waiting->promise.start();
    QFuture<AdminResponse> answer = waiting->promise.future();
    // Entered before the request is sent, so that resolveAdmin() has something to find. The id
    // came from a counter and isn't used twice by this client.
    m_pendingAdmin.insert(id, waiting);
    send(LinkMessage(LinkMessage::Admin{id, std::move(request)}));
    // An answer doesn't cancel this timer; it fires later, finds no entry under the id and does
    // nothing. With the client as its context it is gone when the client is.
    QTimer::singleShot(adminTimeout, this,
                       [this, id] { resolveAdmin(id, AdminResponse::failed(Texts::noAnswer())); });
    // An unlock holds for the connection it was made on. If that one was replaced during the wait,
    // the answer must not mark the new connection as unlocked.
    const quint64 sentOn = m_attempt->id;
    const QPointer<LinkClient> self(this);
    const AdminResponse response = co_await answer;
    if (!self) {
        co_return response;
    }
    if (unlocking && response.is<AdminResponse::Unlocked>() && isCurrent(sentOn)) {
        setAdminUnlocked(true);
        // Started but not awaited, so the caller gets the unlock's answer without waiting for the
        // settings.
        learnEmailSetting();
    }
    learnSettings(response);
    co_return response;
}

QCoro::Task<> LinkClient::learnEmailSetting() {
    Omberly::AdminRequest request = Omberly::AdminRequest::Settings{};
    auto asking = perform(std::move(request));
    co_await asking; // the answer is learnt on its way through perform()
}

void LinkClient::learnSettings(const AdminResponse& response) {
    // Called for each answer that perform() awaited, so a settings answer asked for by a screen
    // keeps the flag current too. Other answers leave it unchanged.
    if (const auto* settings = response.as<AdminResponse::Settings>()) {
        setEmailConfigured(settings->settings.email.ready);
    }
}

void LinkClient::resolveAdmin(qint64 id, const AdminResponse& response) {
    // take() removes the entry, so of an answer and a time-out for the same id the first one
    // counts and the other returns below. An id the booth made up finds nothing either.
    const std::shared_ptr<Waiting> waiting = m_pendingAdmin.take(id);
    if (!waiting) {
        return;
    }
    // The screens show a refusal's sentence unchanged: bounded here, once for all of them.
    if (const auto* failed = response.as<AdminResponse::Failed>()) {
        waiting->promise.addResult(AdminResponse::failed(PeerText::sentence(failed->message)));
        waiting->promise.finish();
        return;
    }
    waiting->promise.addResult(response);
    waiting->promise.finish();
}

void LinkClient::failPendingAdmin(const QString& text) {
    // The map is emptied before the first promise is finished, so a request made in response to a
    // failure goes into the new map and isn't failed along with these.
    const auto pending = std::exchange(m_pendingAdmin, {});
    for (const auto& waiting : pending) {
        waiting->promise.addResult(AdminResponse::failed(text));
        waiting->promise.finish();
    }
}

QCoro::Task<AdminResponse> LinkClient::unlock(QString password) {
    Omberly::AdminRequest request = Omberly::AdminRequest::Unlock{std::move(password)};
    auto task = perform(std::move(request));
    co_return co_await task;
}

QCoro::Task<AdminResponse> LinkClient::endSession() {
    Omberly::AdminRequest request =
        Omberly::AdminRequest::OperatorCommand{Omberly::OperatorCommand::startOver};
    auto task = perform(std::move(request));
    co_return co_await task;
}

void LinkClient::setResolver(Resolver resolver) {
    m_resolver = std::move(resolver);
}

void LinkClient::setPhase(Phase phase) {
    // An equal phase emits nothing, so callers may set it without looking first. The new value is
    // stored before the signal, and listeners already read it. The setters below work the same
    // way.
    if (phase == m_phase) {
        return;
    }
    m_phase = std::move(phase);
    emit phaseChanged();
}
void LinkClient::setBooths(QStringList booths) {
    if (booths == m_booths) {
        return;
    }
    m_booths = std::move(booths);
    emit boothsChanged();
}
void LinkClient::setBrowseProblem(std::optional<BrowseProblem> problem) {
    if (problem == m_browseProblem) {
        return;
    }
    m_browseProblem = problem;
    emit browseProblemChanged();
}
void LinkClient::setPairingMessage(std::optional<QString> message) {
    if (message == m_pairingMessage) {
        return;
    }
    m_pairingMessage = std::move(message);
    emit pairingMessageChanged();
}
void LinkClient::setCertificateMismatch(bool mismatch) {
    if (mismatch == m_certificateMismatch) {
        return;
    }
    m_certificateMismatch = mismatch;
    emit certificateMismatchChanged();
}
void LinkClient::setAdminUnlocked(bool unlocked) {
    if (unlocked == m_adminUnlocked) {
        return;
    }
    m_adminUnlocked = unlocked;
    emit adminUnlockedChanged();
}
void LinkClient::setBoothName(std::optional<QString> booth) {
    if (booth == m_booth) {
        return;
    }
    m_booth = std::move(booth);
    emit boothChanged();
}
void LinkClient::setEmailConfigured(bool configured) {
    if (configured == m_emailConfigured) {
        return;
    }
    m_emailConfigured = configured;
    emit emailConfiguredChanged();
}

void LinkClient::TestAccess::publish(LinkClient& client, const Published& published) {
    // Goes through the ordinary setters, so the signals fire as they do for a real connection,
    // though none is opened. In the browsing phase there is no booth name, and the phase is set
    // last so that its listeners find the other values in place.
    client.setBoothName(published.phase.kind == Phase::Kind::browsing ? std::nullopt
                                                                      : std::optional(published.phase.booth));
    client.setBooths(published.booths);
    client.setBrowseProblem(published.browseProblem);
    client.setPairingMessage(published.pairingMessage);
    client.setCertificateMismatch(published.certificateMismatch);
    client.setAdminUnlocked(published.adminUnlocked);
    client.setPhase(published.phase);
}

void LinkClient::TestAccess::answerAdmin(LinkClient& client,
                                         std::function<AdminResponse(const Omberly::AdminRequest&)> answer) {
    client.m_standIn = std::move(answer);
}

bool LinkClient::TestAccess::retryPending(const LinkClient& client) {
    return client.m_reconnectTimer.isActive();
}

void LinkClient::TestAccess::retryNow(LinkClient& client) {
    // Runs the waiting retry now instead of after its delay. With none waiting it does nothing, so
    // a connection under way isn't started over.
    if (client.m_reconnectTimer.isActive()) {
        client.m_reconnectTimer.stop();
        client.reconnectDue();
    }
}

} // namespace Snapwell
