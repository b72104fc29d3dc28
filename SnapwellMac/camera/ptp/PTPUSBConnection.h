#pragma once

#include "Platform/USBCameraBackend.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>

namespace Snapwell {

struct PTPUSBTimeouts {
    int commandMs = 5000;     // a command or data-out transfer
    int firstReplyMs = 30000; // the first bytes of the reply (a body may focus or write its card first)
    int transferMs = 10000;   // each further transfer of a data phase
};

// Picture transfer over USB on one claimed interface: transactions (command, optional data out or in,
// response) with their transaction ids, the event pipe, and getting the pipes back after a stall, a
// timeout or a body that sends nonsense. Blocking: `transact` runs on one worker thread, `readEvent` on
// another; neither waits longer than its timeouts.
class PTPUSBConnection {
public:
    using Timeouts = PTPUSBTimeouts;

    struct Reply {
        QByteArray data;              // the data-in container as it came (header included); empty without one
        QByteArray response;          // the response container; empty when none came
        std::optional<QString> error; // why the exchange failed on the USB side
    };

    // Largest container accepted from a body: the largest object plus room for its header.
    static constexpr quint32 maxContainer = 200u * 1024u * 1024u + 1024u * 1024u;
    // Bytes asked for per bulk-in transfer: a multiple of every packet size.
    static constexpr qsizetype transferSize = 512 * 1024;

    explicit PTPUSBConnection(std::unique_ptr<Platform::PTPUSBTransport> transport, Timeouts timeouts = {});
    ~PTPUSBConnection();
    PTPUSBConnection(const PTPUSBConnection&) = delete;
    PTPUSBConnection& operator=(const PTPUSBConnection&) = delete;

    // One transaction; the operation's parameters go in the command container, `dataOut` in a data
    // container after it.
    Reply transact(quint16 operation, const QList<quint32>& params,
                   const std::optional<QByteArray>& dataOut = std::nullopt);

    // OpenSession with session id 1 (an already open session counts as opened), repeated while the body
    // answers Device_Busy; the error otherwise.
    std::optional<QString> openSession(int busyRetries = 0,
                                       std::chrono::milliseconds busyDelay = std::chrono::milliseconds(0));
    // A transaction repeated while the body answers Device_Busy.
    Reply transactUnlessBusy(int busyRetries, std::chrono::milliseconds busyDelay, quint16 operation,
                             const QList<quint32>& params);
    // CloseSession, answer ignored.
    void closeSession();

    // The next event container, or nothing when none came within the timeout. `gone` is set when the
    // event pipe can no longer deliver.
    std::optional<QByteArray> readEvent(int timeoutMs, bool* gone = nullptr);

    // The body can no longer be reached over this connection (unplugged, or the pipes could not be
    // recovered); the session is over.
    bool isLost() const { return m_lost.load(); }
    // Releases the interface; blocked calls end.
    void close();

    // The transaction id the next transaction gets.
    quint32 nextTransactionID() const { return m_nextTransaction; }

private:
    enum class Failure { none, stall, timeout, protocol, gone, failed };
    static Failure failureOf(Platform::PTPUSBTransport::Status status);

    Failure writeContainer(const QByteArray& container);
    // Reads one whole container of the current transaction into `into`.
    Failure readContainer(QByteArray& into, quint32 transaction, bool first);
    Failure readSome(QByteArray& into, qsizetype maxLength, int timeoutMs);
    // Gets the pipes back to idle after a failed transaction; false when the body is lost.
    bool recover(Failure failure);
    static QString describe(Failure failure);
    void markLost();

    std::unique_ptr<Platform::PTPUSBTransport> m_transport;
    const Timeouts m_timeouts;
    quint32 m_nextTransaction = 1;
    int m_failuresInARow = 0;
    // Bytes read past the end of the last container (a body that skipped a zero-length packet).
    QByteArray m_leftover;
    std::atomic<bool> m_lost{false};
    std::atomic<bool> m_closed{false};
    std::mutex m_closeMutex;
};

} // namespace Snapwell
