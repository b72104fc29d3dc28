/*
 * Carries out camera transactions over a USB transport: a command container goes out, an optional
 * data container follows, and one or two containers with the same transaction id come back.
 * transact drives this sequence. Its helpers report a Failure, which becomes the reply's error
 * text and then goes to recover, where the pipes are brought back or given up. Once the lost or
 * closed flag is set, transact and readEvent return without touching the transport. m_leftover
 * carries surplus bytes from one container read to the next and has no lock, so transactions must
 * not overlap.
 */
#include "camera/ptp/PTPUSBConnection.h"

#include "camera/ptp/PTP.h"
#include "camera/ptp/PTPLog.h"

#include <QDebug>

#include <thread>

namespace Snapwell {

namespace {

using Transport = Platform::PTPUSBTransport;

// Containers with another transaction id are left-overs of an earlier, abandoned transaction; this many
// are skipped before the body counts as confused.
constexpr int kStaleContainers = 4;
// Zero-length transfers tolerated before a container starts (one may end the previous container).
constexpr int kEmptyTransfers = 3;
// Failed transactions in a row after which the body counts as lost, even if its pipes recover.
constexpr int kFailuresInARow = 3;
// An event container is small (at most five parameters); vendor events may be a little longer.
constexpr qsizetype kMaxEventContainer = 1024;
// Memory set aside for a data container before its bytes arrive.
constexpr qsizetype kFirstReserve = 16 * 1024 * 1024;
// Reading what a body still sends after it was told to reset: short waits, a few transfers.
constexpr int kDrainTimeoutMs = 50;
constexpr int kDrainTransfers = 8;

// The length field counts the header as well as the body: after 4 + 2 + 2 + 4 header bytes, a
// command with two parameters announces 12 + 8 = 20.
QByteArray makeContainer(quint16 type, quint16 code, quint32 transaction, const QByteArray& body) {
    QByteArray bytes;
    bytes.reserve(PTP::headerLength + body.size());
    PTP::appendLE32(bytes, quint32(PTP::headerLength + body.size()));
    PTP::appendLE16(bytes, type);
    PTP::appendLE16(bytes, code);
    PTP::appendLE32(bytes, transaction);
    bytes.append(body);
    return bytes;
}

} // namespace

PTPUSBConnection::PTPUSBConnection(std::unique_ptr<Platform::PTPUSBTransport> transport, Timeouts timeouts)
    : m_transport(std::move(transport)), m_timeouts(timeouts) {}

PTPUSBConnection::~PTPUSBConnection() {
    close();
}

// The exchange lets the first caller alone close the transport. The lock makes a second caller,
// such as the destructor, wait until that close has finished.
void PTPUSBConnection::close() {
    const std::lock_guard lock(m_closeMutex);
    if (!m_closed.exchange(true) && m_transport) {
        m_transport->close();
    }
}

// Nothing sets the flag back, so a lost connection stays lost and reconnecting takes a new object.
void PTPUSBConnection::markLost() {
    m_lost = true;
}

PTPUSBConnection::Reply PTPUSBConnection::transact(quint16 operation, const QList<quint32>& params,
                                                   const std::optional<QByteArray>& dataOut) {
    Reply reply;
    if (m_lost || m_closed) {
        reply.error = QStringLiteral("the camera is not connected");
        return reply;
    }
    // OpenSession always travels as transaction 0; the session's transactions count from 1.
    quint32 transaction = 0;
    if (operation == PTP::Code::openSession) {
        m_nextTransaction = 1;
    } else {
        transaction = m_nextTransaction;
        // 0xFFFFFFFE is the last id given out and 1 follows it, so 0 and 0xFFFFFFFF are never used
        // by an ordinary transaction.
        m_nextTransaction = m_nextTransaction >= 0xFFFFFFFEu ? 1 : m_nextTransaction + 1;
    }

    QByteArray body;
    for (const quint32 param : params) {
        PTP::appendLE32(body, param);
    }
    Failure failure =
        writeContainer(makeContainer(PTP::ContainerType::command, operation, transaction, body));
    // What counts is whether dataOut is set, not whether it holds bytes: an empty array still
    // sends a data container made of the header alone.
    if (failure == Failure::none && dataOut) {
        failure = writeContainer(makeContainer(PTP::ContainerType::data, operation, transaction, *dataOut));
    }
    QByteArray first;
    if (failure == Failure::none) {
        failure = readContainer(first, transaction, true);
    }
    if (failure == Failure::none) {
        // The first container decides the shape of the exchange: data must be followed by a
        // response, while a response means there was no data phase.
        if (PTP::readLE<quint16>(first, 4) == PTP::ContainerType::data) {
            // The data stays in the reply even if reading the response then fails, so a filled
            // data field does not mean success; error tells.
            reply.data = std::move(first);
            QByteArray response;
            failure = readContainer(response, transaction, false);
            if (failure == Failure::none &&
                PTP::readLE<quint16>(response, 4) != PTP::ContainerType::response) {
                failure = Failure::protocol;
            }
            if (failure == Failure::none) {
                reply.response = std::move(response);
            }
        } else if (PTP::readLE<quint16>(first, 4) == PTP::ContainerType::response) {
            reply.response = std::move(first);
        } else {
            failure = Failure::protocol;
        }
    }
    if (failure != Failure::none) {
        reply.error = describe(failure);
        qCWarning(lcPTP).noquote() << QStringLiteral("Tether: PTP 0x%1 failed on USB (%2)")
                                          .arg(operation, 4, 16, QLatin1Char('0'))
                                          .arg(*reply.error);
        // recover runs first on every failure, and the count rises only when it succeeds. The
        // first and second failure in a row return with the connection still usable; the third
        // makes 3 < 3 false and marks it lost.
        if (recover(failure) && ++m_failuresInARow < kFailuresInARow) {
            return reply;
        }
        markLost();
        return reply;
    }
    // Any completed exchange resets the count, whatever its response code: a refusal still shows
    // that the pipes work.
    m_failuresInARow = 0;
    return reply;
}

// busyRetries counts the repeats, not the tries: 2 allows three transactions with two sleeps
// between them, each under its own id. When the tries run out, the last busy reply is returned
// without an error, so the caller must still look at the response code.
PTPUSBConnection::Reply PTPUSBConnection::transactUnlessBusy(int busyRetries,
                                                             std::chrono::milliseconds busyDelay,
                                                             quint16 operation,
                                                             const QList<quint32>& params) {
    for (int attempt = 0;; ++attempt) {
        Reply reply = transact(operation, params);
        if (reply.error || PTP::responseCode(reply.response) != PTP::Code::deviceBusy ||
            attempt >= busyRetries) {
            return reply;
        }
        std::this_thread::sleep_for(busyDelay);
    }
}

std::optional<QString> PTPUSBConnection::openSession(int busyRetries, std::chrono::milliseconds busyDelay) {
    const Reply reply = transactUnlessBusy(busyRetries, busyDelay, PTP::Code::openSession, {1});
    if (reply.error) {
        return reply.error;
    }
    const auto code = PTP::responseCode(reply.response);
    if (code == PTP::Code::ok || code == PTP::Code::sessionAlreadyOpen) {
        return std::nullopt;
    }
    return code ? QStringLiteral("the camera refused the session (%1)").arg(PTP::codeText(*code))
                : QStringLiteral("the camera did not answer the session request");
}

// Although the answer is dropped, a failure here still runs the recovery and can mark the
// connection lost.
void PTPUSBConnection::closeSession() {
    if (!m_lost && !m_closed) {
        transact(PTP::Code::closeSession, {});
    }
}

// Failure::protocol has no counterpart here: it comes from the checks on container contents, not
// from the transport.
PTPUSBConnection::Failure PTPUSBConnection::failureOf(Platform::PTPUSBTransport::Status status) {
    switch (status) {
    case Transport::Status::ok:
        return Failure::none;
    case Transport::Status::timeout:
        return Failure::timeout;
    case Transport::Status::stall:
        return Failure::stall;
    case Transport::Status::gone:
        return Failure::gone;
    case Transport::Status::failed:
        break;
    }
    return Failure::failed;
}

PTPUSBConnection::Failure PTPUSBConnection::writeContainer(const QByteArray& container) {
    auto status = m_transport->bulkOut(container, m_timeouts.commandMs);
    // A transfer that fills its last packet exactly is ended by a zero-length packet.
    const qsizetype packet = m_transport->maxPacketSize();
    // The test for packet > 0 keeps the remainder from dividing by zero. With 512-byte packets, a
    // container of 1024 bytes gets the empty transfer, while one of 20 already ends in a short
    // packet.
    if (status == Transport::Status::ok && packet > 0 && container.size() % packet == 0) {
        status = m_transport->bulkOut(QByteArray(), m_timeouts.commandMs);
    }
    return failureOf(status);
}

// Bytes that arrived are appended even when the status is not ok. An empty transfer counts as
// Failure::none, so callers compare the buffer's size before and after to notice it.
PTPUSBConnection::Failure PTPUSBConnection::readSome(QByteArray& into, qsizetype maxLength, int timeoutMs) {
    QByteArray chunk;
    const auto status = m_transport->bulkIn(chunk, maxLength, timeoutMs);
    into.append(chunk.constData(), std::min(chunk.size(), maxLength));
    return failureOf(status);
}

PTPUSBConnection::Failure PTPUSBConnection::readContainer(QByteArray& into, quint32 transaction, bool first) {
    const qsizetype packet = std::max<qsizetype>(1, m_transport->maxPacketSize());
    for (int stale = 0; stale <= kStaleContainers; ++stale) {
        // Surplus bytes of the previous read start this container; they may already hold its whole
        // header, in which case the header loop reads nothing.
        QByteArray buffer = std::exchange(m_leftover, QByteArray());
        int empty = 0;
        while (buffer.size() < PTP::headerLength) {
            const qsizetype before = buffer.size();
            // The long wait applies only while nothing of the reply has come. Once a byte or a
            // stale container has arrived, the body is answering and the shorter limit holds.
            const int timeout =
                first && before == 0 && stale == 0 ? m_timeouts.firstReplyMs : m_timeouts.transferMs;
            if (const Failure failure = readSome(buffer, transferSize, timeout); failure != Failure::none) {
                return failure;
            }
            if (buffer.size() == before && ++empty >= kEmptyTransfers) {
                return Failure::protocol;
            }
        }
        // These reads need no test for a missing value, because the loop above ends only with a
        // full header in the buffer.
        const quint32 length = *PTP::readLE<quint32>(buffer, 0);
        const quint16 type = *PTP::readLE<quint16>(buffer, 4);
        if (length < PTP::headerLength || length > maxContainer ||
            (type != PTP::ContainerType::data && type != PTP::ContainerType::response)) {
            return Failure::protocol;
        }
        // Room for what is announced, up to a first step: a body's claim alone does not cost memory.
        buffer.reserve(std::min<qsizetype>(length, kFirstReserve));
        while (buffer.size() < qsizetype(length)) {
            // With 700 bytes missing and 512-byte packets, the request becomes (700 + 511) / 512 *
            // 512 = 1024. Rounding up means the read can also bring the start of the next
            // container.
            const qsizetype missing = qsizetype(length) - buffer.size();
            // Whole packets only: asking for less than the body's packet overflows the transfer.
            const qsizetype ask = std::min(transferSize, (missing + packet - 1) / packet * packet);
            const qsizetype before = buffer.size();
            if (const Failure failure = readSome(buffer, ask, m_timeouts.transferMs);
                failure != Failure::none) {
                return failure;
            }
            if (buffer.size() == before) {
                return Failure::protocol; // the body ended the container early
            }
        }
        // If 32 bytes arrived for a length of 20, the last 12 go to m_leftover. This happens
        // before the id check, so bytes that follow a stale container are still there for the next
        // round.
        if (buffer.size() > qsizetype(length)) {
            m_leftover = buffer.mid(length);
            buffer.truncate(length);
        }
        if (*PTP::readLE<quint32>(buffer, 8) != transaction) {
            continue;
        }
        into = std::move(buffer);
        return Failure::none;
    }
    // Reached after kStaleContainers + 1 = 5 containers in a row carried other ids.
    return Failure::protocol;
}

// Works up from the mildest step: a stall may need only its halts cleared, other failures start
// with a device reset, and the port reset comes last. True means that the next transaction may use
// the same pipes.
bool PTPUSBConnection::recover(Failure failure) {
    // These bytes belong to the abandoned exchange; if kept, they would be parsed as the header of
    // the next reply.
    m_leftover.clear();
    if (failure == Failure::gone) {
        return false;
    }
    // Both pipes are tried even if the first fails. An unplugged body outranks any other result,
    // because no further step can help then.
    auto clearBoth = [this] {
        const auto in = m_transport->clearHalt(Transport::Endpoint::bulkIn);
        const auto out = m_transport->clearHalt(Transport::Endpoint::bulkOut);
        if (in == Transport::Status::gone || out == Transport::Status::gone) {
            return Transport::Status::gone;
        }
        return in == Transport::Status::ok && out == Transport::Status::ok ? Transport::Status::ok
                                                                           : Transport::Status::failed;
    };
    if (failure == Failure::stall) {
        QByteArray status;
        m_transport->deviceStatus(status);
        const auto cleared = clearBoth();
        if (cleared == Transport::Status::gone) {
            return false;
        }
        if (cleared == Transport::Status::ok) {
            return true;
        }
    }
    // Out of step (or the halts would not clear): tell the body to go back to idle and drop what it
    // still sends.
    const auto reset = m_transport->deviceReset();
    if (reset == Transport::Status::gone) {
        return false;
    }
    if (reset == Transport::Status::ok && clearBoth() == Transport::Status::ok) {
        // A quiet body costs one 50 ms wait, since the first read that fails or comes back empty
        // ends the loop and still counts as recovered. A talkative one is cut off after 8
        // transfers of 512 KiB, 4 MiB in all.
        for (int i = 0; i < kDrainTransfers; ++i) {
            QByteArray discarded;
            const auto status = m_transport->bulkIn(discarded, transferSize, kDrainTimeoutMs);
            if (status == Transport::Status::gone) {
                return false;
            }
            if (status != Transport::Status::ok || discarded.isEmpty()) {
                break;
            }
        }
        return true;
    }
    // Last resort: the port reset ends the session; the device layer opens a new one.
    qCWarning(lcPTP).noquote() << QStringLiteral("Tether: resetting the camera's USB port");
    m_transport->resetPort();
    return false;
}

QString PTPUSBConnection::describe(Failure failure) {
    switch (failure) {
    case Failure::stall:
        return QStringLiteral("the camera stalled the transfer");
    case Failure::timeout:
        return QStringLiteral("the camera stopped answering");
    case Failure::protocol:
        return QStringLiteral("the camera sent a malformed reply");
    case Failure::gone:
        return QStringLiteral("the camera was unplugged");
    case Failure::failed:
    case Failure::none:
        break;
    }
    return QStringLiteral("USB transfer failed");
}

// gone is only ever set to true, so the caller must start it at false. An empty result that leaves
// it untouched means no event this time, and reading may go on. Failures here do not mark the
// connection lost.
std::optional<QByteArray> PTPUSBConnection::readEvent(int timeoutMs, bool* gone) {
    if (m_lost || m_closed) {
        if (gone) {
            *gone = true;
        }
        return std::nullopt;
    }
    QByteArray event;
    for (;;) {
        QByteArray chunk;
        const auto status = m_transport->interruptIn(chunk, kMaxEventContainer - event.size(),
                                                     event.isEmpty() ? timeoutMs : 100);
        if (status == Transport::Status::gone) {
            if (gone) {
                *gone = true;
            }
            return std::nullopt;
        }
        if (status == Transport::Status::stall) {
            // Clearing the halt lets the next call read the pipe again; the event in progress is
            // given up.
            m_transport->clearHalt(Transport::Endpoint::interrupt);
            return std::nullopt;
        }
        // A timeout between two packets of one event also ends here, and the part already gathered
        // is dropped.
        if (status != Transport::Status::ok) {
            return std::nullopt;
        }
        if (chunk.isEmpty()) {
            return std::nullopt;
        }
        event.append(chunk.left(kMaxEventContainer - event.size()));
        const auto length = PTP::readLE<quint32>(event, 0);
        // One container may span several interrupt packets; a length past the bound is cut at it.
        if (length && (event.size() >= qsizetype(*length) || event.size() >= kMaxEventContainer)) {
            return event;
        }
        // An announced length of 8 with 4 bytes in hand fails the test above, yet waiting could
        // never make it a valid event. It is returned as it came, so the caller must check the
        // length itself.
        if (length && *length < PTP::headerLength && event.size() >= 4) {
            return event;
        }
    }
}

} // namespace Snapwell
