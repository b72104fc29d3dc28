#pragma once

#include "link/LinkTLS.h"
#include "link/WebSocketFrames.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>

#include <deque>
#include <functional>
#include <optional>

class QSslSocket;
class QTimer;

namespace Snapwell {

// One TLS 1.3 + WebSocket (version 13) connection of the device link, either end: what the link's
// connection objects run on. It lives on one thread (the link's network queue) and every call and
// handler runs there. It reports its state (ready once the TLS and WebSocket handshakes are done; then
// failed or cancelled, once), delivers whole messages one at a time in arrival order, answers pings by
// itself, and sends messages with a callback once the bytes were handed to TLS.
class LinkSocket : public QObject {
    Q_OBJECT
public:
    enum class State { setup, ready, failed, cancelled };

    using StateHandler = std::function<void(State)>;
    using MessageHandler = std::function<void(WebSocket::Opcode, const QByteArray&)>;

    // The booth's end of an accepted TCP connection: `socket` (taken over) has had its server-side TLS
    // configuration set; start() begins the handshakes.
    static LinkSocket* server(QSslSocket* socket, qint64 maximumMessageSize);
    // A client's end: start() connects to `host`:`port` and accepts the booth by `pin` (see
    // LinkTLS::judge), checking it again once the handshake is done.
    static LinkSocket* client(const QString& host, quint16 port, const std::optional<QString>& pin,
                              LinkTLS::Observer observer, qint64 maximumMessageSize);

    ~LinkSocket() override;

    void setStateHandler(StateHandler handler) { m_stateHandler = std::move(handler); }
    void setMessageHandler(MessageHandler handler) { m_messageHandler = std::move(handler); }
    // Asked for the largest message allowed each time a frame header arrives, before its payload is
    // kept; the smaller of it and the maximum applies. A longer message ends the connection without a
    // reply (the peer sees it close).
    void setLimit(std::function<qint64()> limit) { m_limit = std::move(limit); }

    State state() const { return m_state; }
    // Why the connection failed, for logs; empty otherwise.
    QString errorText() const { return m_errorText; }

    void start();
    // One whole message. `processed` runs (on this thread) once the bytes were handed to TLS, or when
    // the connection ends first. Sends made before the connection is ready go out once it is.
    void send(const QByteArray& payload, WebSocket::Opcode opcode, std::function<void()> processed = {});
    // Ends the connection: a close frame when open, then the TLS close; reports cancelled.
    void cancel();

private:
    enum class Role { server, client };
    enum class Phase { tls, upgrade, open, ended };

    LinkSocket(Role role, QSslSocket* socket, qint64 maximumMessageSize);

    void onEncrypted();
    void onReadable();
    void onWritten();
    void readUpgrade();
    void pumpFrames();
    void becomeOpen();
    void write(const QByteArray& bytes, std::function<void()> processed);
    void end(State state, const QString& error, std::optional<quint16> closeCode);
    void report(State state);
    void runProcessed(bool all);
    qint64 currentLimit() const;

    const Role m_role;
    QSslSocket* m_socket;
    const qint64 m_maximum;
    Phase m_phase = Phase::tls;
    State m_state = State::setup;
    QString m_errorText;

    // Client side.
    QString m_host;
    quint16 m_port = 0;
    std::optional<QString> m_pin;
    LinkTLS::Observer m_observer;
    std::optional<bool> m_verdict;
    QString m_judgedFingerprint;
    QByteArray m_key;

    QByteArray m_head;
    WebSocket::FrameReader m_reader;
    std::function<qint64()> m_limit;
    StateHandler m_stateHandler;
    MessageHandler m_messageHandler;

    struct Outgoing {
        QByteArray payload;
        WebSocket::Opcode opcode;
        std::function<void()> processed;
    };
    std::deque<Outgoing> m_waiting; // sent before the connection was open
    struct Pending {
        qint64 end;
        std::function<void()> processed;
    };
    std::deque<Pending> m_pending; // handed to the socket, not yet taken by TLS
    qint64 m_queued = 0;
    bool m_closeSent = false;
    QTimer* m_lingerTimer = nullptr;
};

} // namespace Snapwell
