/*
 * Puts both ends of a link into one test process: a booth whose listener and sockets live on a
 * network queue, and a client whose socket lives on the thread that builds it. An accepted socket
 * passes from the queue to the GUI thread by a queued call, is wrapped there in a connection, and
 * what that connection reports lands in lists the test reads. Nothing reaches those lists while
 * the GUI thread handles no events, so a test waits through the bounded helpers before it looks at
 * them.
 */
#pragma once

#include "link/LinkConnection.h"
#include "link/LinkIdentity.h"
#include "link/LinkListener.h"
#include "link/LinkSocket.h"
#include "link/LinkTLS.h"
#include "support/Eventually.h"

#include "Omberly/LinkMessage.h"
#include "Platform/SerialQueue.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QList>

#include <atomic>
#include <memory>
#include <vector>

namespace LinkTest {

// Every wait in these tests only guards against a hang.
constexpr int kBound = 60'000;

// Made once per process, at the first call, so that a booth and a pin taken at different moments
// refer to the same certificate; the reference stays good until the process ends.
inline const Snapwell::LinkIdentity& boothIdentity() {
    static const Snapwell::LinkIdentity identity = Snapwell::LinkIdentity::generate(
        QStringLiteral("Lumabo booth link"), QDateTime::currentDateTimeUtc());
    return identity;
}

inline QString boothFingerprint() {
    return Snapwell::LinkTLS::fingerprint(boothIdentity().certificateDER);
}

// The booth's end: a listener on 127.0.0.1 and any free port, on a network queue of its own, whose
// connections are kept and observed on the GUI thread like the link server does.
class Booth {
public:
    explicit Booth(const Snapwell::LinkIdentity& identity = boothIdentity())
        : m_queue(std::make_shared<Platform::SerialQueue>(QStringLiteral("link.net"))) {
        // The listener is made on the queue so that it belongs to that thread. The call waits,
        // which is why `identity` may be captured by reference and why the port is known once the
        // constructor returns; it stays 0 when listening failed.
        m_queue->syncFor(std::chrono::milliseconds(kBound), [this, &identity] {
            m_listener = new Snapwell::LinkListener(Snapwell::LinkTLS::serverConfiguration(identity.identity),
                                                    Snapwell::LinkTLS::boothMaximumMessageSize);
            QObject::connect(m_listener, &Snapwell::LinkListener::accepted, m_listener,
                             [this](Snapwell::LinkSocket* socket) {
                                 // Runs on the network queue, before the GUI thread hears of the
                                 // socket. Zero means no test asked for a timeout, and the socket
                                 // keeps its own.
                                 if (const int ms = m_backlogTimeoutMs.load(); ms > 0) {
                                     socket->setBacklogTimeout(std::chrono::milliseconds(ms));
                                 }
                                 if (const int ms = m_lingerTimeoutMs.load(); ms > 0) {
                                     socket->setLingerTimeout(std::chrono::milliseconds(ms));
                                 }
                                 // The context object lives on the thread that built the booth, so
                                 // the connection is made there and the lists need no lock.
                                 QMetaObject::invokeMethod(
                                     &m_context, [this, socket] { accept(socket); }, Qt::QueuedConnection);
                             });
            if (m_listener->listenOn(std::nullopt, QHostAddress(QHostAddress::LocalHost))) {
                m_port = m_listener->serverPort();
            }
        });
    }
    ~Booth() {
        // The connections go first, while the queue they were given still exists; the listener is
        // then deleted on the thread it lives in, as a QObject must be.
        connections.clear();
        m_queue->syncFor(std::chrono::milliseconds(kBound), [this] { delete m_listener; });
    }
    Booth(const Booth&) = delete;
    Booth& operator=(const Booth&) = delete;

    quint16 port() const { return m_port; }

    bool waitForConnections(size_t count) {
        return eventually([&] { return connections.size() >= count; }, kBound);
    }
    // The first connection accepted, or null while there is none; it does not check that there is
    // just one.
    std::shared_ptr<Snapwell::LinkConnection> only() {
        return connections.empty() ? nullptr : connections.front();
    }
    // Counts reports instead of keeping a flag, so that an end reported twice shows as 2.
    int closesOf(const std::shared_ptr<Snapwell::LinkConnection>& connection) const {
        return static_cast<int>(closed.count(connection->id));
    }
    // Runs `job` on the booth's network queue and waits for it.
    void onQueue(const std::function<void()>& job) {
        m_queue->syncFor(std::chrono::milliseconds(kBound), job);
    }
    // The socket under the i-th connection; touched on the network queue only.
    Snapwell::LinkSocket* socketOf(size_t i) const { return sockets.at(i); }
    // Connections accepted from now on time out a backlog after `timeout`.
    void setBacklogTimeout(std::chrono::milliseconds timeout) {
        m_backlogTimeoutMs.store(static_cast<int>(timeout.count()));
    }
    // Connections accepted from now on are dropped once they ended and sent nothing for `timeout`.
    void setLingerTimeout(std::chrono::milliseconds timeout) {
        m_lingerTimeoutMs.store(static_cast<int>(timeout.count()));
    }

    // Whether accepted connections are started at once; when not, the test starts them.
    bool autoStart = true;

private:
    // What the connections delivered; a delivery still queued when the booth goes finds it gone.
    struct Record {
        QList<std::pair<QUuid, Omberly::LinkMessage>> received;
        QList<QUuid> closed;
    };
    // Must stay declared above `received` and `closed`: members are initialised in order of
    // declaration, and those two are references into this record.
    std::shared_ptr<Record> m_record = std::make_shared<Record>();

public:
    // Filled together in accept(), so index i means the same peer in both.
    std::vector<std::shared_ptr<Snapwell::LinkConnection>> connections;
    std::vector<Snapwell::LinkSocket*> sockets;
    QList<std::pair<QUuid, Omberly::LinkMessage>>& received = m_record->received;
    QList<QUuid>& closed = m_record->closed;

private:
    void accept(Snapwell::LinkSocket* socket) {
        auto connection = std::make_shared<Snapwell::LinkConnection>(socket, m_queue);
        std::weak_ptr<Record> record = m_record;
        // The callbacks are set before start(), so that no early message or end is missed. They
        // hold the record weakly: one that runs after the booth is gone finds nothing to write to.
        connection->onMessage = [record](const std::shared_ptr<Snapwell::LinkConnection>& from,
                                         const Omberly::LinkMessage& message) {
            if (const auto r = record.lock()) {
                r->received.append({from->id, message});
            }
        };
        connection->onClose = [record](const std::shared_ptr<Snapwell::LinkConnection>& from) {
            if (const auto r = record.lock()) {
                r->closed.append(from->id);
            }
        };
        connections.push_back(connection);
        sockets.push_back(socket);
        if (autoStart) {
            connection->start();
        }
    }

    QObject m_context; // queued deliveries die with the booth
    std::shared_ptr<Platform::SerialQueue> m_queue;
    std::atomic<int> m_backlogTimeoutMs{0};
    std::atomic<int> m_lingerTimeoutMs{0};
    Snapwell::LinkListener* m_listener = nullptr;
    quint16 m_port = 0;
};

// A client's end on the GUI thread.
class Client {
public:
    using State = Snapwell::LinkSocket::State;

    Client(quint16 port, std::optional<QString> pin,
           qint64 maximumMessageSize = Snapwell::LinkTLS::clientMaximumMessageSize) {
        m_socket.reset(Snapwell::LinkSocket::client(
            QStringLiteral("127.0.0.1"), port, pin,
            [this](const QString& fingerprint, bool accepted) {
                observed.append({fingerprint, accepted});
            },
            maximumMessageSize));
        // Connected before start(), so that the first state change is recorded too. The callbacks
        // hold `this`, so a client must stay where it was built.
        QObject::connect(m_socket.get(), &Snapwell::LinkSocket::stateChanged, m_socket.get(),
                         [this](State state) { states.append(state); });
        QObject::connect(m_socket.get(), &Snapwell::LinkSocket::messageReceived, m_socket.get(),
                         [this](Snapwell::WebSocket::Opcode opcode, const QByteArray& bytes) {
                             messages.append({opcode, bytes});
                         });
        m_socket->start();
    }

    Snapwell::LinkSocket& socket() { return *m_socket; }
    // `states` is a history and keeps `ready` after the end, hence the second condition.
    bool isReady() const { return states.contains(State::ready) && !hasEnded(); }
    bool hasEnded() const { return states.contains(State::failed) || states.contains(State::cancelled); }
    bool waitUntilReady() {
        return eventually([&] { return isReady() || hasEnded(); }, kBound) && isReady();
    }
    bool waitUntilEnded() {
        return eventually([&] { return hasEnded(); }, kBound);
    }
    // An end stops the wait early, but messages that came before it still count: with 3 asked for
    // and 3 received before the close, this is true.
    bool waitForMessages(qsizetype count) {
        return eventually([&] { return messages.size() >= count || hasEnded(); }, kBound) &&
               messages.size() >= count;
    }
    void sendText(const QByteArray& bytes) { m_socket->send(bytes, Snapwell::WebSocket::Opcode::text); }
    void send(const Omberly::LinkMessage& message) { sendText(message.encoded()); }

    QList<std::pair<QString, bool>> observed;
    QList<State> states;
    // Control frames the socket reports, such as a pong or a close, are listed here as well and
    // count as messages.
    QList<std::pair<Snapwell::WebSocket::Opcode, QByteArray>> messages;

private:
    // Declared last and so destroyed first, while the lists its callbacks append to still exist.
    std::unique_ptr<Snapwell::LinkSocket> m_socket;
};

// The other fields are fixed, so two calls with the same arguments compare equal and a test can
// rebuild the message it expects.
inline Omberly::LinkMessage hello(const QString& deviceID, const QString& name = QStringLiteral("iPad")) {
    return Omberly::LinkMessage(
        Omberly::LinkMessage::Hello{deviceID, name, 9, std::nullopt, QStringLiteral("n"), std::nullopt});
}

// A hello whose JSON is exactly `size` bytes.
inline QByteArray helloOfSize(qsizetype size) {
    // Each x in the name adds one byte to the JSON. If the message with an empty name took 100
    // bytes, a size of 16,384 would need 16,284 of them; a size below the bare one cannot be met.
    const qsizetype bare = hello(QStringLiteral("d"), QString()).encoded().size();
    const QByteArray bytes = hello(QStringLiteral("d"), QString(size - bare, u'x')).encoded();
    Q_ASSERT(bytes.size() == size);
    return bytes;
}

} // namespace LinkTest
