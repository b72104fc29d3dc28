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

struct Snapwell::LinkListening::TestAccess {
    static void setFingerprint(LinkListening& listening, const QString& fingerprint) {
        listening.m_fingerprint = fingerprint;
    }
    // Reports a failure of the current listener as the network queue would.
    static void failListener(LinkListening& listening, const QString& description, bool addressInUse) {
        listening.listenerChanged(listening.m_listener, ListenerFailed{description, addressInUse});
    }
    static bool hasListener(const LinkListening& listening) { return listening.m_listener != 0; }
    // Listeners that exist on the network queue, current or not.
    static size_t openListeners(const LinkListening& listening) {
        size_t count = 0;
        listening.m_acceptQueues.front()->syncFor(
            std::chrono::milliseconds(60'000),
            [&count, net = listening.m_net] { count = net->listeners.size(); });
        return count;
    }
    static bool restartPending(const LinkListening& listening) {
        return listening.m_restartTimer->isActive();
    }
    static int restartDelaySeconds(const LinkListening& listening) {
        return listening.m_restartTimer->interval() / 1000;
    }
    static int restarts(const LinkListening& listening) { return listening.m_restartAttempts; }
    // The pending restart, now rather than after its delay.
    static void restartNow(LinkListening& listening) { listening.m_restartTimer->start(0); }
    // Runs `job` on every thread that accepts connections.
    static void onAcceptingThread(LinkListening& listening, std::function<void()> job) {
        for (const auto& queue : listening.m_acceptQueues) {
            queue->async(job);
        }
    }
    // Runs `job` on the first accepting thread only, where the waiting room lives.
    static void onFirstAcceptingThread(LinkListening& listening, std::function<void()> job) {
        listening.m_acceptQueues.front()->async(std::move(job));
    }
    static size_t acceptingThreads(const LinkListening& listening) { return listening.m_acceptQueues.size(); }
    // Runs `job` on the queue that closes the connections the waiting room let go.
    static void onClosingQueue(LinkListening& listening, std::function<void()> job) {
        listening.m_closeQueue->async(std::move(job));
    }
};

struct Snapwell::LinkStreaming::TestAccess {
    static void offerPreview(LinkStreaming& streaming, const QImage& image) { streaming.offerPreview(image); }
    static double previewFPS(const LinkStreaming& streaming) { return streaming.m_previewFPS; }
    static int previewMaxPixel(const LinkStreaming& streaming) { return streaming.m_previewMaxPixel; }
    static quint32 previewSeq(const LinkStreaming& streaming) { return streaming.m_previewSeq; }
    static bool previewInFlight(const LinkStreaming& streaming) { return streaming.m_previewInFlight; }
    static void setPreviewSeq(LinkStreaming& streaming, quint32 seq) { streaming.m_previewSeq = seq; }
};

struct Snapwell::LinkPeers::TestAccess {
    static QTimer& graceTimer(LinkPeers& peers) { return *peers.m_graceTimer; }
};

// The parts' seams reached through the server, and its options changed after construction.
struct Snapwell::LinkServer::TestAccess {
    using Listening = LinkListening::TestAccess;
    using Streaming = LinkStreaming::TestAccess;

    static Options& options(LinkServer& server) { return server.m_options; }

    static void setFingerprint(LinkServer& server, const QString& fingerprint) {
        Listening::setFingerprint(server.m_listening, fingerprint);
    }
    static void failListener(LinkServer& server, const QString& description, bool addressInUse) {
        Listening::failListener(server.m_listening, description, addressInUse);
    }
    static bool hasListener(const LinkServer& server) { return Listening::hasListener(server.m_listening); }
    static size_t openListeners(const LinkServer& server) {
        return Listening::openListeners(server.m_listening);
    }
    static bool restartPending(const LinkServer& server) {
        return Listening::restartPending(server.m_listening);
    }
    static int restartDelaySeconds(const LinkServer& server) {
        return Listening::restartDelaySeconds(server.m_listening);
    }
    static int restarts(const LinkServer& server) { return Listening::restarts(server.m_listening); }
    static void restartNow(LinkServer& server) { Listening::restartNow(server.m_listening); }
    static void onAcceptingThread(LinkServer& server, std::function<void()> job) {
        Listening::onAcceptingThread(server.m_listening, std::move(job));
    }
    static void onFirstAcceptingThread(LinkServer& server, std::function<void()> job) {
        Listening::onFirstAcceptingThread(server.m_listening, std::move(job));
    }
    static size_t acceptingThreads(const LinkServer& server) {
        return Listening::acceptingThreads(server.m_listening);
    }
    static void onClosingQueue(LinkServer& server, std::function<void()> job) {
        Listening::onClosingQueue(server.m_listening, std::move(job));
    }
    // Runs `job` on every network thread, where accepted connections become sockets and run.
    static void onNetworkQueue(LinkServer& server, std::function<void()> job) {
        for (const auto& queue : server.m_netQueues) {
            queue->async(job);
        }
    }
    static size_t networkThreads(const LinkServer& server) { return server.m_netQueues.size(); }
    // Runs `job` on the `index`th network thread only.
    static void onNetworkThread(LinkServer& server, size_t index, std::function<void()> job) {
        server.m_netQueues.at(index)->async(std::move(job));
    }

    static void offerPreview(LinkServer& server, const QImage& image) {
        Streaming::offerPreview(server.m_streaming, image);
    }
    static double previewFPS(const LinkServer& server) { return Streaming::previewFPS(server.m_streaming); }
    static int previewMaxPixel(const LinkServer& server) {
        return Streaming::previewMaxPixel(server.m_streaming);
    }
    static quint32 previewSeq(const LinkServer& server) { return Streaming::previewSeq(server.m_streaming); }
    static bool previewInFlight(const LinkServer& server) {
        return Streaming::previewInFlight(server.m_streaming);
    }
    static void setPreviewSeq(LinkServer& server, quint32 seq) {
        Streaming::setPreviewSeq(server.m_streaming, seq);
    }
    // Waits until every picture handed to the encoding thread so far has been encoded and sent.
    static bool encodingDone(LinkServer& server) {
        return server.m_encodeQueue->syncFor(std::chrono::milliseconds(60'000), [] {});
    }

    static qsizetype connectionCount(const LinkServer& server) { return server.m_peers.connections().size(); }
    // The timer of the grace a session gets when its guest screen goes away: running while the grace
    // lasts, firing at its end and at each look again while a photo is processed.
    static QTimer& graceTimer(LinkServer& server) {
        return LinkPeers::TestAccess::graceTimer(server.m_peers);
    }
};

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
                                                            Omberly::LinkRole::console},
                           Snapwell::LinkServer::Options options = {}) {
        engine.addStandardLayouts();
        engine.makeEngine();
        options.now = [this] {
            return clock;
        };
        options.monotonicNow = [this] {
            return monotonic;
        };
        server =
            std::make_unique<Snapwell::LinkServer>(engine.engine.get(), pairing, boothIdentity(), roles,
                                                   Snapwell::LinkServer::Wording::mac(), std::move(options));
        Snapwell::LinkServer::TestAccess::setFingerprint(*server, boothFingerprint());
    }
    // The server's options, changed while it runs.
    Snapwell::LinkServer::Options& options() { return Snapwell::LinkServer::TestAccess::options(*server); }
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
