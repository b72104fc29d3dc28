#pragma once

// The link server driven without TLS: peers on an in-memory transport that records what the booth
// sends, and a client's side of the protocol (hello, proofs, the six pairing rounds) written from the
// protocol's rules rather than from the server's code.

#include "LinkTestSupport.h"
#include "support/EngineFixture.h"

#include "Omberly/LinkAuth.h"
#include "Omberly/LinkFrame.h"
#include "link/LinkServer.h"
#include "link/PairingStore.h"

#include <QCoroTask>
#include <QTimer>

#include <mutex>

struct Snapwell::LinkServer::TestAccess {
    static void setFingerprint(LinkServer& server, const QString& fingerprint) {
        server.m_fingerprint = fingerprint;
    }
    static void offerPreview(LinkServer& server, const QImage& image) { server.offerPreview(image); }
    // Reports a failure of the current listener as the network queue would.
    static void failListener(LinkServer& server, const QString& description, bool addressInUse) {
        server.listenerChanged(server.m_listener, ListenerFailed{description, addressInUse});
    }
    static bool hasListener(const LinkServer& server) { return server.m_listener != 0; }
    // Listeners that exist on the network queue, current or not.
    static size_t openListeners(const LinkServer& server);
    static bool restartPending(const LinkServer& server) { return server.m_restartTimer->isActive(); }
    static int restartDelaySeconds(const LinkServer& server) {
        return server.m_restartTimer->interval() / 1000;
    }
    static int restarts(const LinkServer& server) { return server.m_restartAttempts; }
    // The pending restart, now rather than after its delay.
    static void restartNow(LinkServer& server) { server.m_restartTimer->start(0); }
    static double previewFPS(const LinkServer& server) { return server.m_previewFPS; }
    static int previewMaxPixel(const LinkServer& server) { return server.m_previewMaxPixel; }
    static quint32 previewSeq(const LinkServer& server) { return server.m_previewSeq; }
    static bool previewInFlight(const LinkServer& server) { return server.m_previewInFlight; }
    static void setPreviewSeq(LinkServer& server, quint32 seq) { server.m_previewSeq = seq; }
    static qsizetype connectionCount(const LinkServer& server) { return server.m_connections.size(); }
};

inline size_t Snapwell::LinkServer::TestAccess::openListeners(const LinkServer& server) {
    size_t count = 0;
    server.m_netQueue->syncFor(std::chrono::milliseconds(60'000),
                               [&count, net = server.m_net] { count = net->listeners.size(); });
    return count;
}

namespace LinkTest {

// A peer's connection in memory. What the booth sends is recorded, decoded; closing reports the end
// on a later turn of the event loop, as the real transport does.
class LoopbackConnection : public Snapwell::LinkConnection {
public:
    using Frame = Omberly::LinkFrame;

    void send(const QByteArray& bytes, Snapwell::WebSocket::Opcode opcode,
              std::function<void()> completion = {}) override {
        {
            const std::lock_guard lock(m_mutex);
            if (!m_closed) {
                if (opcode == Snapwell::WebSocket::Opcode::text) {
                    m_messages.append(Omberly::LinkMessage::decode(bytes));
                } else if (const auto frame = Frame::decode(bytes)) {
                    m_frames.append(*frame);
                }
                if (completion && holdPreviewCompletions && !bytes.isEmpty() &&
                    opcode == Snapwell::WebSocket::Opcode::binary &&
                    static_cast<quint8>(bytes.at(0)) == static_cast<quint8>(Frame::Kind::preview)) {
                    m_held.append(std::move(completion));
                    return;
                }
            }
        }
        if (completion) {
            QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(completion),
                                      Qt::QueuedConnection);
        }
    }

    void close() override {
        {
            const std::lock_guard lock(m_mutex);
            if (m_closed) {
                return;
            }
            m_closed = true;
        }
        std::weak_ptr<Snapwell::LinkConnection> weak = weak_from_this();
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [weak] {
                if (const auto self = weak.lock(); self && self->onClose) {
                    self->onClose(self);
                }
            },
            Qt::QueuedConnection);
    }

    // A message from the peer, delivered as the transport delivers it.
    void deliver(const Omberly::LinkMessage& message) {
        auto self = shared_from_this();
        if (onMessage) {
            onMessage(self, message);
        }
    }

    bool isClosed() const {
        const std::lock_guard lock(m_mutex);
        return m_closed;
    }
    QList<Omberly::LinkMessage> messages() const {
        const std::lock_guard lock(m_mutex);
        return m_messages;
    }
    QList<Frame> frames() const {
        const std::lock_guard lock(m_mutex);
        return m_frames;
    }
    QList<Frame> framesOf(Frame::Kind kind) const {
        QList<Frame> found;
        for (const Frame& frame : frames()) {
            if (frame.kind == kind) {
                found.append(frame);
            }
        }
        return found;
    }
    template <typename M>
    QList<M> messagesOf() const {
        QList<M> found;
        for (const auto& message : messages()) {
            if (const M* m = message.as<M>()) {
                found.append(*m);
            }
        }
        return found;
    }
    template <typename M>
    std::optional<M> last() const {
        const QList<M> found = messagesOf<M>();
        return found.isEmpty() ? std::nullopt : std::optional<M>(found.last());
    }
    void clear() {
        const std::lock_guard lock(m_mutex);
        m_messages.clear();
        m_frames.clear();
    }

    // The transport's backlog over its limit (true) or drained again (false), as a slow peer makes it.
    void setSlow(bool slow) { setBacklogged(slow); }

    // Preview sends are not confirmed until `releasePreview`.
    bool holdPreviewCompletions = false;
    qsizetype heldPreviews() const {
        const std::lock_guard lock(m_mutex);
        return m_held.size();
    }
    void releasePreview() {
        std::function<void()> completion;
        {
            const std::lock_guard lock(m_mutex);
            if (m_held.isEmpty()) {
                return;
            }
            completion = m_held.takeFirst();
        }
        completion();
    }

private:
    mutable std::mutex m_mutex;
    bool m_closed = false;
    QList<Omberly::LinkMessage> m_messages;
    QList<Frame> m_frames;
    QList<std::function<void()>> m_held;
};

// One device's side of the protocol: its identity, its token once paired, and the messages it sends.
struct Device {
    Device(QString deviceID, QString deviceName, Omberly::LinkRole deviceRole = Omberly::LinkRole::display)
        : id(std::move(deviceID)), name(std::move(deviceName)), role(deviceRole) {}

    QString id;
    QString name;
    Omberly::LinkRole role = Omberly::LinkRole::display;
    QString clientNonce = Omberly::LinkAuth::nonce();
    std::optional<QString> token;
    std::optional<QString> tokenHash() const {
        return token ? std::optional<QString>(Omberly::LinkAuth::tokenHash(*token)) : std::nullopt;
    }

    // A hello in answer to `serverNonce`, with a proof when the device holds a token.
    Omberly::LinkMessage hello(const QString& serverNonce, qint64 version = 9) const {
        std::optional<QString> proof;
        if (const auto hash = tokenHash()) {
            proof = Omberly::LinkAuth::displayProof(*hash, serverNonce, clientNonce, id);
        }
        return Omberly::LinkMessage(Omberly::LinkMessage::Hello{id, name, version, proof, clientNonce, role});
    }
    QString secret(qint64 round) const { return QStringLiteral("secret-%1-%2").arg(round).arg(clientNonce); }
    QString commitment(qint64 round, const QString& digit, const QString& fingerprint,
                       const QString& serverNonce) const {
        return Omberly::LinkAuth::pairCommitment(
            secret(round), round, digit, fingerprint,
            Omberly::LinkAuth::pairingContext(serverNonce, clientNonce, id));
    }
    Omberly::LinkMessage commit(qint64 round, const QString& digit, const QString& fingerprint,
                                const QString& serverNonce) const {
        return Omberly::LinkMessage(
            Omberly::LinkMessage::PairCommit{round, commitment(round, digit, fingerprint, serverNonce)});
    }
    Omberly::LinkMessage open(qint64 round) const {
        return Omberly::LinkMessage(Omberly::LinkMessage::PairOpen{round, secret(round)});
    }
    // The admin proof of `password` for a connection's server nonce.
    Omberly::LinkMessage unlock(qint64 requestID, const QString& password, const QString& serverNonce) const {
        return Omberly::LinkMessage(Omberly::LinkMessage::Admin{
            requestID, Omberly::AdminRequest::Unlock{Omberly::LinkAuth::adminProof(
                           tokenHash().value_or(QString()), serverNonce, password)}});
    }
};

inline Omberly::LinkMessage adminMessage(qint64 id, Omberly::AdminRequest request) {
    return Omberly::LinkMessage(Omberly::LinkMessage::Admin{id, std::move(request)});
}

// A booth engine with the fakes of the engine tests, a pairing store in memory and a link server over
// both, whose peers are loopback connections.
class ServerFixture {
public:
    explicit ServerFixture(QSet<Omberly::LinkRole> roles = {Omberly::LinkRole::display,
                                                            Omberly::LinkRole::console}) {
        engine.addStandardLayouts();
        engine.makeEngine();
        server = std::make_unique<Snapwell::LinkServer>(engine.engine.get(), pairing, boothIdentity(), roles,
                                                        Snapwell::LinkServer::Wording::mac());
        Snapwell::LinkServer::TestAccess::setFingerprint(*server, boothFingerprint());
        server->now = [this] {
            return clock;
        };
        server->monotonicNow = [this] {
            return monotonic;
        };
    }
    ~ServerFixture() {
        server.reset();
        EngineTest::spin(5);
    }

    std::shared_ptr<LoopbackConnection> connect() {
        auto connection = std::make_shared<LoopbackConnection>();
        server->accept(connection);
        return connection;
    }
    void openPairing() { pairing.setPairingOpenUntil(clock.addSecs(600)); }

    // The digit the booth reveals in `round`; none when it sent none.
    static std::optional<QString> digitOf(const LoopbackConnection& connection, qint64 round) {
        for (const auto& digit : connection.messagesOf<Omberly::LinkMessage::PairDigit>()) {
            if (digit.round == round) {
                return digit.digit;
            }
        }
        return std::nullopt;
    }

    // Runs rounds `from` to `to` of the pairing with the code the booth shows; true when each round
    // went through (a digit came back for each commit and nothing was denied).
    bool rounds(LoopbackConnection& connection, const Device& device, qint64 from, qint64 to) {
        for (qint64 round = from; round <= to; ++round) {
            const QString code = pairing.pending() ? pairing.pending()->code : QString();
            const QString typed = code.mid(round, 1);
            connection.deliver(device.commit(round, typed, boothFingerprint(), connection.nonce));
            if (!digitOf(connection, round) || connection.last<Omberly::LinkMessage::Denied>()) {
                return false;
            }
            connection.deliver(device.open(round));
            if (connection.last<Omberly::LinkMessage::Denied>()) {
                return false;
            }
        }
        return true;
    }

    // Pairs `device` on a new connection and gives it the token; the connection stays open.
    std::shared_ptr<LoopbackConnection> pair(Device& device) {
        openPairing();
        auto connection = this->connect();
        connection->deliver(device.hello(connection->nonce));
        if (!connection->last<Omberly::LinkMessage::PairingRequired>() ||
            !rounds(*connection, device, 0, Omberly::LinkAuth::pairingDigits - 1)) {
            return connection;
        }
        if (const auto welcome = connection->last<Omberly::LinkMessage::Welcome>()) {
            device.token = welcome->token;
        }
        return connection;
    }

    // Connects an already paired device with its proof.
    std::shared_ptr<LoopbackConnection> reconnect(const Device& device) {
        auto connection = this->connect();
        connection->deliver(device.hello(connection->nonce));
        return connection;
    }

    // Until the connection is closed and the server has heard of its end.
    static bool waitClosed(const std::shared_ptr<LoopbackConnection>& connection) {
        const bool closed = EngineTest::settle([&] { return connection->isClosed(); });
        EngineTest::spin(3);
        return closed;
    }

    EngineTest::EngineFixture engine;
    Snapwell::PairingStore pairing;
    QDateTime clock = QDateTime::currentDateTimeUtc();
    std::chrono::steady_clock::time_point monotonic{std::chrono::hours(1)};
    std::unique_ptr<Snapwell::LinkServer> server;
};

} // namespace LinkTest
