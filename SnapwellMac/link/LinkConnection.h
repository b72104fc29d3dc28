#pragma once

#include "Omberly/BoothState.h"
#include "Omberly/LinkMessage.h"
#include "Omberly/LinkService.h"
#include "link/LinkSocket.h"
#include "link/PreviewTuner.h"
#include "link/WebSocketFrames.h"

#include <QByteArray>
#include <QDateTime>
#include <QHostAddress>
#include <QPointer>
#include <QString>
#include <QUuid>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace Platform {
class SerialQueue;
}

namespace Snapwell {

// One peer on the booth's link listener, from the accepted connection until it ends. It does the
// transport work (challenge when ready, one message at a time, the size limit before trust, decoding,
// sending) and carries the per-peer state that the link server keeps between messages; it makes no
// decision of the protocol and writes no log lines.
//
// Threads: the socket and its handlers run on the link's network queue; messages and the end are
// delivered on the GUI thread, each as its own queued call, in the order they happened. At most
// `maxUndelivered` messages wait for the GUI thread; past that the peer is not read until it caught up.
// The fields below the transport belong to the server and are used on the GUI thread only.
class LinkConnection : public std::enable_shared_from_this<LinkConnection> {
public:
    // What the peer already holds; -1 means nothing sent yet.
    struct Sent {
        std::optional<Omberly::BoothState> state;
        qint64 reviewRevision = -1;
        qint64 collageRevision = -1;
        qint64 animationRevision = -1;
        std::optional<QString> assetsKey;
        // The event's logo and welcome picture as sent (their `cacheKey`, 0 for none).
        std::optional<qint64> logo;
        std::optional<qint64> startImage;
        friend bool operator==(const Sent&, const Sent&) = default;
    };

    // The pairing in progress on this connection.
    struct PairingAttempt {
        QString deviceID;
        QString deviceName;
        QString clientNonce;
        qint64 round = 0;
        std::optional<QString> commitment;
        std::optional<QString> digit;
        Omberly::LinkRole role = Omberly::LinkRole::display;
        bool awaitingRestart = false;
        friend bool operator==(const PairingAttempt&, const PairingAttempt&) = default;
    };

    using MessageCallback =
        std::function<void(const std::shared_ptr<LinkConnection>&, const Omberly::LinkMessage&)>;
    using CloseCallback = std::function<void(const std::shared_ptr<LinkConnection>&)>;

    // Messages of one peer waiting for the GUI thread at most.
    static constexpr int maxUndelivered = 64;

    // Takes over `socket`, which lives on `queue`'s thread and is not started yet. Make it with
    // std::make_shared: the socket's handlers hold the connection weakly. The queue is kept while the
    // connection lives, since a delivery still waiting on the GUI thread may hold the last reference.
    LinkConnection(LinkSocket* socket, std::shared_ptr<Platform::SerialQueue> queue);
    virtual ~LinkConnection();
    LinkConnection(const LinkConnection&) = delete;
    LinkConnection& operator=(const LinkConnection&) = delete;

    // Set the callbacks before this, on the GUI thread; they are read there only, at each delivery,
    // so clearing them there stops deliveries still on their way. A connection whose peer left before
    // this reports its end now.
    void start();
    // As one WebSocket text message; a message that cannot be encoded is dropped.
    void send(const Omberly::LinkMessage& message);
    // As one WebSocket message; `completion` runs on the GUI thread once the bytes were handed to TLS
    // or the connection ended first. Any thread.
    virtual void send(const QByteArray& bytes, WebSocket::Opcode opcode,
                      std::function<void()> completion = {});
    // Sends the message, then closes once it was handed over; closes at once if it cannot be encoded.
    void sendAndClose(const Omberly::LinkMessage& message);
    // Schedules the end and returns at once; any thread, in any state, started or not. The end is
    // reported once, through onClose.
    virtual void close();

    // More than the transport's limit waits to go out to the peer (LinkSocket::backlogLimit): what can
    // wait is held back until onDrained. Any thread.
    bool isBacklogged() const { return m_backlogged.load(); }
    // Messages read from the peer that wait for the GUI thread. Any thread.
    int undelivered() const { return m_undelivered.load(); }

    // One-way: lifts the size limit before trust. Any thread.
    void markTrusted();
    bool isTrusted() const;

    const QUuid id;
    const QString nonce;
    const QDateTime openedAt;
    // Where the peer connected from; null for a connection without a socket.
    const QHostAddress peerAddress;

    std::optional<QString> deviceID;
    std::optional<QString> deviceName;
    bool authenticated = false;
    std::optional<QString> tokenHash;
    bool adminUnlocked = false;
    // Which admin password the unlock was made with (AdminPassword::changeCount()).
    quint64 unlockedWithPassword = 0;
    bool saidHello = false;
    std::optional<PairingAttempt> pairingAttempt;
    Omberly::LinkRole role = Omberly::LinkRole::display;
    Sent sent;
    bool previewInFlight = false;
    std::optional<std::chrono::steady_clock::time_point> nextPreviewAt; // none: at once
    PreviewTuner tuner{PreviewTuner::consoleStart};

    MessageCallback onMessage;
    CloseCallback onClose;
    // On the GUI thread once a backlog went back under the limit.
    CloseCallback onDrained;

protected:
    // A stand-in with no socket (for tests of the screens, and transports of their own that override
    // the sending and closing): it never opens, and closing does nothing.
    LinkConnection();

    // The transport's backlog went over its limit or back under it. Any thread.
    void setBacklogged(bool over);

private:
    void handleState(LinkSocket::State state);
    void handleMessage(WebSocket::Opcode opcode, const QByteArray& bytes);
    void finish();
    void delivered();

    QPointer<LinkSocket> m_socket;
    std::shared_ptr<Platform::SerialQueue> m_queue;
    bool m_closed = false; // network queue only
    std::atomic<int> m_undelivered{0};
    std::atomic<bool> m_backlogged{false};
    mutable std::mutex m_trust;
    bool m_trusted = false; // guarded by m_trust
};

} // namespace Snapwell
