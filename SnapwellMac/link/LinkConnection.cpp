/*
 * Moves one peer's traffic between two threads: socket work is queued on the network queue, and
 * the callbacks are posted to the GUI thread. A message from the socket is decoded on the queue,
 * counted as undelivered and posted; once the GUI thread has handled it the count drops, which can
 * set reading going again. Outgoing messages are encoded by the caller and queued as bytes. The
 * ends, whether the peer closed, the socket failed or close() was called, meet in finish(), which
 * reports them once.
 */
#include "link/LinkConnection.h"

#include "Omberly/LinkAuth.h"
#include "Platform/GuiThreadHop.h"
#include "Platform/SerialQueue.h"
#include "link/LinkLog.h"
#include "link/LinkTLS.h"

namespace Snapwell {

LinkConnection::LinkConnection(LinkSocket* socket, std::shared_ptr<Platform::SerialQueue> queue)
    : id(QUuid::createUuid()), nonce(Omberly::LinkAuth::nonce()), openedAt(QDateTime::currentDateTimeUtc()),
      peerAddress(socket != nullptr ? socket->peerAddress() : QHostAddress()), m_socket(socket),
      m_queue(std::move(queue)) {}

// With no queue, start() and close() return at once and send() merely posts its completion.
LinkConnection::LinkConnection()
    : id(QUuid::createUuid()), nonce(Omberly::LinkAuth::nonce()), openedAt(QDateTime::currentDateTimeUtc()) {}

// The last reference may go on another thread than the socket's, so the socket is cancelled and
// deleted by a job on its own queue. The job captures the socket pointer and not `this`, whose
// members are gone by the time it runs.
LinkConnection::~LinkConnection() {
    if (!m_queue) {
        return;
    }
    m_queue->async([socket = m_socket] {
        if (socket) {
            socket->cancel();
            delete socket.data();
        }
    });
}

void LinkConnection::start() {
    if (!m_queue) {
        return;
    }
    // The handlers below are kept by the socket, and the socket is deleted by the connection's
    // destructor. A strong reference in them would keep that destructor from running.
    std::weak_ptr<LinkConnection> weak = weak_from_this();
    m_queue->async([weak, socket = m_socket] {
        if (!socket) {
            return;
        }
        // The limit is a function, so a markTrusted() from another thread counts the next time the
        // socket asks.
        socket->setLimit([weak] {
            const auto self = weak.lock();
            return self && self->isTrusted() ? LinkTLS::boothMaximumMessageSize
                                             : LinkTLS::preTrustMessageSize;
        });
        // The connection is no QObject: the socket is the context, and each call first finds the
        // connection still there.
        QObject::connect(socket, &LinkSocket::stateChanged, socket, [weak](LinkSocket::State state) {
            if (const auto self = weak.lock()) {
                self->handleState(state);
            }
        });
        QObject::connect(socket, &LinkSocket::messageReceived, socket,
                         [weak](WebSocket::Opcode opcode, const QByteArray& bytes) {
                             if (const auto self = weak.lock()) {
                                 self->handleMessage(opcode, bytes);
                             }
                         });
        // The gate is open with 63 messages waiting and shut with 64. Once the connection is gone
        // it stays open.
        socket->setReadGate([weak] {
            const auto self = weak.lock();
            return !self || self->m_undelivered.load() < maxUndelivered;
        });
        QObject::connect(socket, &LinkSocket::backlogChanged, socket, [weak](bool over) {
            if (const auto self = weak.lock()) {
                self->setBacklogged(over);
            }
        });
        // Started last, so that no state or message can come before its handler is connected.
        socket->start();
    });
}

void LinkConnection::handleState(LinkSocket::State state) {
    switch (state) {
    case LinkSocket::State::ready:
        qCDebug(lcLink).noquote() << QStringLiteral("LinkConnection: ") +
                                         id.toString(QUuid::WithoutBraces).left(8) +
                                         QStringLiteral(" is encrypted and upgraded; challenging it");
        // The nonce goes out first because the proof in the peer's hello is computed over it.
        send(Omberly::LinkMessage(Omberly::LinkMessage::Challenge{nonce}));
        break;
    case LinkSocket::State::failed:
    case LinkSocket::State::cancelled:
        qCDebug(lcLink).noquote() << QStringLiteral("LinkConnection: ") +
                                         id.toString(QUuid::WithoutBraces).left(8) +
                                         (state == LinkSocket::State::failed
                                              ? QStringLiteral(" failed")
                                              : QStringLiteral(" was cancelled"));
        finish();
        break;
    case LinkSocket::State::setup:
        break;
    }
}

void LinkConnection::handleMessage(WebSocket::Opcode opcode, const QByteArray& bytes) {
    // A message read after the end is ignored, so none is posted behind onClose.
    if (m_closed) {
        return;
    }
    if (opcode == WebSocket::Opcode::close) {
        finish();
        return;
    }
    // The size limit before trust was applied by the socket when the message's length was known.
    if (opcode != WebSocket::Opcode::text) {
        return;
    }
    std::optional<Omberly::LinkMessage> message;
    try {
        message = Omberly::LinkMessage::decode(bytes);
    } catch (const std::exception&) {
        return; // dropped without a reply; the next message is read
    }
    // Counted before the post; otherwise delivered() could subtract on the GUI thread before this
    // adds.
    m_undelivered.fetch_add(1);
    // The callbacks are set and cleared on the GUI thread, so they are read there only.
    Platform::postToGuiThread([self = shared_from_this(), message = std::move(*message)] {
        if (self->onMessage) {
            self->onMessage(self, message);
        }
        // Also runs when no callback is set: without it the count would never fall and the read
        // gate could stay shut.
        self->delivered();
    });
}

// fetch_sub returns the count before the subtraction, so with a limit of 64 the job is queued when
// the count goes from 33 to 32. Testing for equality queues it once per downward crossing and not
// for each message below the mark.
void LinkConnection::delivered() {
    // Reading goes on once the GUI thread took half of what may wait for it.
    if (m_undelivered.fetch_sub(1) - 1 == maxUndelivered / 2 && m_queue) {
        m_queue->async([socket = m_socket] {
            if (socket) {
                socket->resumeReading();
            }
        });
    }
}

// The flag is stored before the post, and going over the limit is not announced: senders find that
// out by asking isBacklogged().
void LinkConnection::setBacklogged(bool over) {
    m_backlogged.store(over);
    if (!over) {
        Platform::postToGuiThread([self = shared_from_this()] {
            if (self->onDrained) {
                self->onDrained(self);
            }
        });
    }
}

void LinkConnection::finish() {
    if (m_closed) {
        return;
    }
    // Set before cancel(), so that a cancelled state reported in turn finds the end already taken
    // and returns.
    m_closed = true;
    if (m_socket) {
        m_socket->cancel();
    }
    Platform::postToGuiThread([self = shared_from_this()] {
        if (self->onClose) {
            self->onClose(self);
        }
    });
}

void LinkConnection::send(const Omberly::LinkMessage& message) {
    QByteArray bytes;
    try {
        bytes = message.encoded();
    } catch (const std::exception&) {
        return;
    }
    send(bytes, WebSocket::Opcode::text);
}

void LinkConnection::send(const QByteArray& bytes, WebSocket::Opcode opcode,
                          std::function<void()> completion) {
    // The completion is wrapped once here, so each path below, sent or not, runs it on the GUI
    // thread.
    std::function<void()> processed;
    if (completion) {
        processed = [completion = std::move(completion)] {
            Platform::postToGuiThread(completion);
        };
    }
    if (!m_queue) {
        if (processed) {
            processed();
        }
        return;
    }
    m_queue->async([socket = m_socket, bytes, opcode, processed = std::move(processed)]() mutable {
        // A socket that is gone still completes the send, or a sendAndClose() would never get to
        // its close().
        if (!socket) {
            if (processed) {
                processed();
            }
            return;
        }
        socket->send(bytes, opcode, std::move(processed));
    });
}

void LinkConnection::sendAndClose(const Omberly::LinkMessage& message) {
    QByteArray bytes;
    try {
        bytes = message.encoded();
    } catch (const std::exception&) {
        close();
        return;
    }
    std::weak_ptr<LinkConnection> weak = weak_from_this();
    // Held weakly, so a message still waiting to go out doesn't keep a dropped connection alive.
    send(bytes, WebSocket::Opcode::text, [weak] {
        if (const auto self = weak.lock()) {
            self->close();
        }
    });
}

void LinkConnection::close() {
    if (!m_queue) {
        return;
    }
    m_queue->async([weak = weak_from_this(), guarded = m_socket] {
        LinkSocket* const socket = guarded.data();
        if (socket != nullptr) {
            socket->cancel();
        }
        // Before start() the socket has no handler to tell, so the end is reported from here; the
        // handler start() installs then finds it reported.
        const auto self = weak.lock();
        // A started socket may already have reported its end through handleState(); the second
        // finish() then returns at once.
        if (self && (socket == nullptr || socket->state() == LinkSocket::State::failed ||
                     socket->state() == LinkSocket::State::cancelled)) {
            self->finish();
        }
    });
}

// The lock is needed because the socket's limit function reads the flag on the network queue.
void LinkConnection::markTrusted() {
    std::lock_guard lock(m_trust);
    m_trusted = true;
}

bool LinkConnection::isTrusted() const {
    std::lock_guard lock(m_trust);
    return m_trusted;
}

} // namespace Snapwell
