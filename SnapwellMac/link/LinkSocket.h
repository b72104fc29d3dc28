#pragma once

#include "link/LinkTLS.h"
#include "link/WebSocketFrames.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <deque>
#include <functional>
#include <optional>

class QSslSocket;
class QTimer;

namespace Snapwell {

// One TLS 1.3 + WebSocket (version 13) connection of the device link, either end: what the link's
// connection objects run on. It lives on one thread (the link's network queue) and every call and
// signal happens there. It reports its state (ready once the TLS and WebSocket handshakes are done; then
// failed or cancelled, once, even when it ended before it was started), delivers whole messages one at
// a time in arrival order, answers pings by itself (only the newest of those waiting), and sends
// messages with a callback once their bytes went out to the network.
//
// Its memory is bounded whatever the peer does: it reads a bounded amount per turn of the event loop,
// and while more than `backlogLimit` bytes wait to go out to the peer it reads nothing more from it;
// a backlog that stays over the limit for `backlogTimeout` ends the connection. What the owner sends is
// always queued: the owner watches the backlog and holds back what can wait.
class LinkSocket : public QObject {
    Q_OBJECT
public:
    enum class State { setup, ready, failed, cancelled };

    // About a second of a slow Wi-Fi link: enough for a preview frame and a picture in flight.
    static constexpr qint64 backlogLimit = 1024 * 1024;
    // A peer that leaves a backlog over the limit unread this long is gone or not reading; on a network
    // that carries the live preview (5 Mbit/s) even the largest message, a 32 MiB animation, is through
    // within it.
    static constexpr std::chrono::milliseconds backlogTimeout{60'000};
    // Messages taken from one peer in one turn of the event loop, so that a peer sending many small
    // messages cannot hold up the others.
    static constexpr int messagesPerTurn = 64;

    // The booth's end of an accepted TCP connection: `socket` (taken over) has had its server-side TLS
    // configuration set; start() begins the handshakes.
    static LinkSocket* server(QSslSocket* socket, qint64 maximumMessageSize);
    // A client's end: start() connects to `host`:`port` and accepts the booth by `pin` (see
    // LinkTLS::judge), checking it again once the handshake is done.
    static LinkSocket* client(const QString& host, quint16 port, const std::optional<QString>& pin,
                              LinkTLS::Observer observer, qint64 maximumMessageSize);

    ~LinkSocket() override;

    // Asked for the largest message allowed each time a frame header arrives, before its payload is
    // kept; the smaller of it and the maximum applies. A longer message ends the connection without a
    // reply (the peer sees it close).
    void setLimit(std::function<qint64()> limit) { m_limit = std::move(limit); }
    // Asked before each message is taken; while it says no, nothing more is read from the peer until
    // resumeReading().
    void setReadGate(std::function<bool()> gate) { m_readGate = std::move(gate); }
    void resumeReading();
    // Bytes sent and not yet out to the network: the messages queued before the connection was open,
    // what is not yet handed to TLS, what waits for TLS and what TLS produced and the system has not
    // taken.
    qint64 backlog() const;
    bool isBacklogged() const { return m_backlogged; }
    // For tests: another timeout than `backlogTimeout`. Set before start().
    void setBacklogTimeout(std::chrono::milliseconds timeout) { m_backlogTimeout = timeout; }
    // For tests: how long an ended connection may send nothing before it is dropped, instead of five
    // seconds. Set before start().
    void setLingerTimeout(std::chrono::milliseconds timeout) { m_lingerTimeout = timeout; }

    // How long each step of a client's setup may take: the TCP connection (with the name lookup), the
    // TLS handshake, and the booth's answer to the WebSocket upgrade. A step that overruns fails the
    // connection, and not as a TLS failure: a peer that merely stalls is tried again. Zero: no deadline.
    struct SetupDeadlines {
        std::chrono::milliseconds connect{0};
        std::chrono::milliseconds tls{0};
        std::chrono::milliseconds upgrade{0};
    };
    // Client only; set before start().
    void setSetupDeadlines(const SetupDeadlines& deadlines) { m_setupDeadlines = deadlines; }

    // The peer's address as it was when the socket was made (the booth's end: when it was accepted); null
    // when unknown. Any thread, once the socket was handed over.
    const QHostAddress& peerAddress() const { return m_peerAddress; }

    State state() const { return m_state; }
    // Why the connection failed, for logs; empty otherwise.
    QString errorText() const { return m_errorText; }
    // The connection failed while setting up TLS with a peer that answered: the two ends could not
    // agree on a secure link (another TLS version, a broken handshake), which trying again won't mend.
    // False for a refused or lost TCP connection.
    bool failedInTLS() const { return m_failedInTLS; }
    // The connection failed because the peer began a message longer than the limit allowed then.
    bool refusedTooLarge() const { return m_refusedTooLarge; }

    // Begins the handshakes, once. A connection that already ended (the peer left before this) is not
    // started: its end is told now to those now connected to stateChanged.
    void start();
    // One whole message. `processed` runs (on this thread) once the bytes went out to the network, or
    // when the connection ends first. Sends made before the connection is ready go out once it is.
    void send(const QByteArray& payload, WebSocket::Opcode opcode, std::function<void()> processed = {});
    // Ends the connection in whatever state it is: a close frame when open, then the TLS close; reports
    // cancelled unless it had ended already. What was sent before goes out first while the peer takes
    // it: the connection is dropped once five seconds pass with nothing going out, or `backlogTimeout`
    // after the end.
    void cancel();

signals:
    // On the socket's own thread; a receiver living there (the socket itself as the context, for owners
    // that are no QObject) hears each one before the socket goes on.
    void stateChanged(Snapwell::LinkSocket::State state);
    // Each whole message read from the peer, in arrival order, pings and the close frame included.
    void messageReceived(Snapwell::WebSocket::Opcode opcode, const QByteArray& payload);
    // The backlog went over `backlogLimit`, or back under it.
    void backlogChanged(bool over);

private:
    enum class Role { server, client };
    enum class Phase { tls, upgrade, open, ended };

    LinkSocket(Role role, QSslSocket* socket, qint64 maximumMessageSize);

    void onEncrypted();
    void onReadable();
    void onPlainTaken();
    void onEncryptedWritten(qint64 bytes);
    void readUpgrade();
    void readFrames();
    void continueLater();
    void continueReading();
    void answerPing();
    void becomeOpen();
    void write(const QByteArray& bytes, std::function<void()> processed);
    void writeFrame(WebSocket::Opcode opcode, const QByteArray& payload, std::function<void()> processed);
    void feed();
    void dropUnsent();
    void end(State state, const QString& error, std::optional<quint16> closeCode);
    void report(State state);
    void progress();
    void linger();
    void runAllProcessed();
    void updateBacklog();
    void backlogTimedOut();
    void armSetupDeadline(std::chrono::milliseconds deadline, const QString& step);
    void setupTimedOut();
    qint64 currentLimit() const;

    const Role m_role;
    QSslSocket* m_socket;
    const QHostAddress m_peerAddress;
    const qint64 m_maximum;
    Phase m_phase = Phase::tls;
    State m_state = State::setup;
    QString m_errorText;
    bool m_failedInTLS = false;
    bool m_refusedTooLarge = false;

    // Client side.
    QString m_host;
    quint16 m_port = 0;
    std::optional<QString> m_pin;
    LinkTLS::Observer m_observer;
    std::optional<bool> m_verdict;
    QString m_judgedFingerprint;
    QByteArray m_key;

    bool m_started = false;
    bool m_endUnreported = false; // ended while nobody heard of its states

    QByteArray m_head;
    WebSocket::FrameReader m_reader;
    std::function<qint64()> m_limit;
    std::function<bool()> m_readGate;

    // What is left of this turn's reading; a queued continuation gives the next turn its own.
    int m_messagesLeft = 0;
    qint64 m_bytesLeft = 0;
    bool m_continuationQueued = false;
    bool m_reading = false;
    bool m_readingHeld = false;       // by the backlog or the read gate
    std::optional<QByteArray> m_pong; // the newest ping's answer, not yet written

    struct Outgoing {
        QByteArray payload;
        WebSocket::Opcode opcode;
        std::function<void()> processed;
    };
    std::deque<Outgoing> m_waiting; // sent before the connection was open
    qint64 m_waitingBytes = 0;
    // Written and not yet handed to the socket. TLS encrypts all it is handed before any of it goes out,
    // so a long message is handed a part at a time as the earlier parts leave: the peer gets the first
    // bytes at once, and the socket never holds an encrypted copy of the whole message.
    struct Unsent {
        QByteArray head;
        QByteArray payload;
        std::optional<WebSocket::MaskKey> mask;
        qint64 handed = 0; // of the payload; the head goes with the first part
    };
    std::deque<Unsent> m_unsent;
    qint64 m_unsentBytes = 0;
    qint64 m_handed = 0; // plain bytes handed to the socket
    bool m_closeWhenSent = false;
    struct Pending {
        qint64 end;                         // in plain bytes written
        std::optional<qint64> encryptedEnd; // once TLS took it, in encrypted bytes produced
        std::function<void()> processed;
    };
    std::deque<Pending> m_pending; // written, not yet out to the network
    qint64 m_queued = 0;           // plain bytes written, handed to the socket or not
    qint64 m_encryptedWritten = 0;
    bool m_progressQueued = false;
    bool m_closeSent = false;
    bool m_backlogged = false;
    std::chrono::milliseconds m_backlogTimeout = backlogTimeout;
    QTimer* m_backlogTimer = nullptr;
    std::chrono::milliseconds m_lingerTimeout;
    QTimer* m_lingerTimer = nullptr; // restarted whenever something goes out after the end
    QDeadlineTimer m_lingerBound;
    SetupDeadlines m_setupDeadlines;
    QTimer* m_setupTimer = nullptr;
    QString m_setupStep; // the step the setup timer watches, for the error text
};

} // namespace Snapwell
