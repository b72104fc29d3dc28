/*
 * Acts out a camera in memory, with one mutex around the state of each body. A command written
 * through Transport::bulkOut is parsed, recorded, possibly given a scripted fault and answered
 * before the call returns; the answer then waits in a queue that bulkIn empties. Events travel in
 * a second queue, and interruptIn is the one transfer that blocks. Backend hands out a new
 * Transport for each successful open, while session, card and counters stay in the shared Body, so
 * they carry over from one claim to the next.
 */
#pragma once

// A camera body behind the USB transport: it answers picture-transfer commands from its own card
// contents the way a body does on the wire (containers, packets, zero-length packets, transaction ids,
// events on the interrupt pipe), and can be told to misbehave: busy answers, stalls, short or oversized
// data, silence, stale responses, an unplug in the middle of a transfer. A scripted USB backend plugs
// such bodies in and out.

#include "support/PTPFixtures.h"

#include "Platform/USBCameraBackend.h"
#include "camera/ptp/PTP.h"

#include <QHash>
#include <QMap>
#include <QMetaObject>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <vector>

namespace ScriptedPTP {

using Platform::PTPUSBTransport;
using Status = PTPUSBTransport::Status;

// A command as the body took it in. dataOut has a value only when a data phase came with it, and
// that value may be empty.
struct Command {
    quint16 operation = 0;
    quint32 transaction = 0;
    QList<quint32> params;
    std::optional<QByteArray> dataOut;
};

// By default this is an OK response without a data phase. Data that is present but empty still
// sends a data container, made of its 12-byte header alone.
struct Reply {
    std::optional<QByteArray> data; // payload of a data-in phase
    quint16 code = Snapwell::PTP::Code::ok;
};

// Faults are queued per operation and used up one per command. shortData, unplugMidData and
// stallResponse need a reply with data: on a reply without any, the fault is spent and the plain
// response goes out.
enum class Fault {
    busy,            // answers Device_Busy
    stallCommand,    // the command transfer stalls
    stallData,       // bulk-in halts where the data phase would begin
    stallResponse,   // the data arrives, then bulk-in halts before the response
    shortData,       // the data container announces everything, half of it comes, then nothing
    silence,         // no answer at all
    unplugMidData,   // half of the data arrives, then the body is gone
    staleResponse,   // a response of an earlier transaction comes first
    oversizedData,   // a data container announcing a gibibyte
    eventOnBulkPipe, // a container of the event type where the answer belongs
};

struct Object {
    quint32 storage = 0x00010001;
    quint16 format = Snapwell::PTP::Code::exifJPEG;
    QString name;
    QByteArray bytes;
};

class Body {
public:
    // Contents and behaviour; set them before the body is used or under `lock()`.
    PTPFixtures::DeviceInfoFields info;
    QList<quint32> storages{0x00010001};
    // Keyed by object handle, so handles are listed in ascending order. Captures write from handle
    // 0x100 upwards and replace an object already stored there.
    std::map<quint32, Object> objects;
    // Files a shutter release (InitiateCapture) puts on the card, each announced by ObjectAdded.
    QList<Object> captureResult;
    // Commands listed here wait for their data container before they are recorded or answered. One
    // that is missing would be answered on the command alone, and its data container then ignored.
    QSet<quint16> dataOutOperations{0x1016, 0x100C, 0x100D};
    // Answers a command before the built-in ones when it returns a reply.
    std::function<std::optional<Reply>(const Command&)> handler;
    // Decides when a container counts as filling its last packet; the transport also reports it,
    // without the lock, as its maximum packet size.
    qsizetype packetSize = 512;
    bool sendsZeroLengthPackets = true;
    // This flag and the next are atomic, so a test can flip them in mid-session without holding
    // lock().
    std::atomic<bool> clearHaltFails{false};
    std::atomic<bool> deviceResetFails{false};

    // The mutex is not recursive: a caller that still holds this must not call the other methods
    // that lock, such as commands() or unplug(), or it deadlocks.
    std::unique_lock<std::mutex> lock() const { return std::unique_lock(m_mutex); }

    // The next `times` commands with this operation meet the fault.
    void fault(quint16 operation, Fault fault, int times = 1) {
        const auto held = lock();
        for (int i = 0; i < times; ++i) {
            m_faults[operation].push_back(fault);
        }
    }

    void queueEvent(quint16 code, const QList<quint32>& params = {}) {
        {
            const auto held = lock();
            QByteArray body;
            for (const quint32 p : params) {
                Snapwell::PTP::appendLE32(body, p);
            }
            // Events queued here carry 0xFFFFFFFF in the transaction field, while those raised by
            // a capture carry the id of the command that caused them.
            m_events.push_back(
                PTPFixtures::container(Snapwell::PTP::ContainerType::event, code, 0xFFFFFFFF, body));
        }
        m_wake.notify_all();
    }

    void wake() { m_wake.notify_all(); }

    void unplug() {
        {
            const auto held = lock();
            // No method clears this, not even a reset, so an unplugged body stays gone and
            // plugging a camera in again takes a new Body.
            m_gone = true;
        }
        m_wake.notify_all();
    }

    std::vector<Command> commands() const {
        const auto held = lock();
        return m_commands;
    }
    QList<quint16> operations() const {
        QList<quint16> list;
        // commands() locks and returns a copy, so this method must not take the lock itself.
        for (const Command& c : commands()) {
            list.append(c.operation);
        }
        return list;
    }
    // The raw bytes of each accepted bulk-out transfer, one entry per call and not per container.
    // Transfers refused because the body is gone or the pipe already halted are not listed, but
    // the one that triggers stallCommand is.
    QList<QByteArray> written() const {
        const auto held = lock();
        return m_written;
    }
    int clearHalts(PTPUSBTransport::Endpoint endpoint) const {
        const auto held = lock();
        return m_clearHalts.value(int(endpoint));
    }
    int deviceResets() const {
        const auto held = lock();
        return m_deviceResets;
    }
    int portResets() const {
        const auto held = lock();
        return m_portResets;
    }
    std::vector<quint32> handles() const {
        const auto held = lock();
        std::vector<quint32> list;
        for (const auto& [handle, object] : objects) {
            list.push_back(handle);
        }
        return list;
    }
    bool sessionOpen() const {
        const auto held = lock();
        return m_session;
    }
    bool gone() const {
        const auto held = lock();
        return m_gone;
    }

    // --- the USB side, called by the transport ---------------------------------------------------

    Status bulkOut(const QByteArray& bytes) {
        const auto held = lock();
        if (m_gone) {
            return Status::gone;
        }
        if (m_stallOut) {
            return Status::stall;
        }
        m_written.append(bytes);
        m_inbound.append(bytes);
        // Transfers need not line up with containers: bytes collect until the length in the first
        // four is there. A 16-byte command sent as 10 and 6 bytes is handled on the second call,
        // and two containers in one transfer are handled in turn.
        while (m_inbound.size() >= 12) {
            const quint32 length = *Snapwell::PTP::readLE<quint32>(m_inbound, 0);
            if (length < 12 || qsizetype(length) > m_inbound.size()) {
                break;
            }
            const QByteArray container = m_inbound.left(length);
            m_inbound.remove(0, length);
            // A stall leaves later bytes in m_inbound; clearing the bulk-out halt or a reset
            // throws them away.
            if (const Status status = received(container); status != Status::ok) {
                return status;
            }
        }
        return Status::ok;
    }

    // Never waits: with nothing queued it reports a timeout at once, which is how silence looks to
    // the host.
    Status bulkIn(QByteArray& into, qsizetype maxLength) {
        const auto held = lock();
        into.clear();
        if (m_gone) {
            return Status::gone;
        }
        if (m_stallIn) {
            return Status::stall;
        }
        if (m_out.empty()) {
            return Status::timeout;
        }
        QByteArray& front = m_out.front();
        // One read takes from one queue entry only, so it ends where a short packet would. A
        // 1012-byte container read 512 bytes at a time gives 512, then 500. An empty entry gives
        // an ok read of no bytes, the zero-length packet.
        into = front.left(maxLength);
        front.remove(0, into.size());
        if (front.isEmpty()) {
            m_out.pop_front();
        }
        if (m_out.empty()) {
            // Both delayed faults strike after the last queued bytes are handed over: this read
            // still returns ok, and the next one reports gone or stall.
            if (m_unplugWhenDrained) {
                m_gone = true;
            }
            if (m_stallWhenDrained) {
                m_stallWhenDrained = false;
                m_stallIn = true;
                m_out.push_back(m_pendingResponse);
            }
        }
        return Status::ok;
    }

    Status interruptIn(QByteArray& into, qsizetype maxLength, int timeoutMs,
                       const std::atomic<bool>& closed) {
        auto held = lock();
        // Waiting releases the mutex, so bulk transfers go on meanwhile. The predicate is checked
        // before the first wait too, so a queued event or a closed transport returns without
        // delay.
        m_wake.wait_for(held, std::chrono::milliseconds(timeoutMs),
                        [&] { return m_gone || closed || !m_events.empty(); });
        into.clear();
        // Gone wins over events still queued; after an unplug they are not delivered.
        if (m_gone || closed) {
            return Status::gone;
        }
        if (m_events.empty()) {
            return Status::timeout;
        }
        // One event per read; what exceeds maxLength is dropped, not kept for the next read.
        into = m_events.front().left(maxLength);
        m_events.pop_front();
        return Status::ok;
    }

    Status clearHalt(PTPUSBTransport::Endpoint endpoint) {
        const auto held = lock();
        if (m_gone) {
            return Status::gone;
        }
        // Counted before the failure switch is looked at, so refused attempts show in clearHalts()
        // as well. The two resets below count in the same way.
        m_clearHalts[int(endpoint)] += 1;
        if (clearHaltFails) {
            return Status::failed;
        }
        if (endpoint == PTPUSBTransport::Endpoint::bulkIn) {
            // The abandoned transaction's answer is dropped with the halt.
            m_stallIn = false;
            m_out.clear();
        } else if (endpoint == PTPUSBTransport::Endpoint::bulkOut) {
            m_stallOut = false;
            m_inbound.clear();
        }
        return Status::ok;
    }

    Status deviceReset() {
        const auto held = lock();
        if (m_gone) {
            return Status::gone;
        }
        ++m_deviceResets;
        if (deviceResetFails) {
            return Status::failed;
        }
        // Empties the pipes and lifts the halts, but leaves the session open and a command that
        // awaits its data in place. resetPort() drops those two as well. Neither touches queued
        // events.
        m_out.clear();
        m_inbound.clear();
        m_stallIn = m_stallOut = m_stallWhenDrained = false;
        return Status::ok;
    }

    Status resetPort() {
        const auto held = lock();
        if (m_gone) {
            return Status::gone;
        }
        ++m_portResets;
        m_out.clear();
        m_inbound.clear();
        m_stallIn = m_stallOut = m_stallWhenDrained = false;
        m_session = false;
        m_pendingCommand.reset();
        return Status::ok;
    }

private:
    // A whole container arrived from the host.
    Status received(const QByteArray& container) {
        // The caller passes on whole containers of at least 12 bytes, which makes these unchecked
        // reads valid: length at 0, type at 4, code at 6, transaction at 8, parameters from 12.
        const quint16 type = *Snapwell::PTP::readLE<quint16>(container, 4);
        Command command;
        if (type == Snapwell::PTP::ContainerType::data && m_pendingCommand) {
            // Operation and transaction come from the command held back earlier; those in the data
            // container's own header are not compared with it.
            command = *std::exchange(m_pendingCommand, std::nullopt);
            command.dataOut = container.mid(12);
        } else if (type == Snapwell::PTP::ContainerType::command) {
            command.operation = *Snapwell::PTP::readLE<quint16>(container, 6);
            command.transaction = *Snapwell::PTP::readLE<quint32>(container, 8);
            for (qsizetype at = 12; at + 4 <= container.size(); at += 4) {
                command.params.append(*Snapwell::PTP::readLE<quint32>(container, at));
            }
            if (dataOutOperations.contains(command.operation)) {
                m_pendingCommand = command;
                return Status::ok;
            }
        } else {
            return Status::ok; // nothing a body would act on
        }
        // Recorded before faults apply, so commands() also shows those that stalled, were refused
        // as busy or got no answer. A command still waiting for its data is not in it yet.
        m_commands.push_back(command);

        std::optional<Fault> fault;
        if (auto found = m_faults.find(command.operation);
            found != m_faults.end() && !found->second.empty()) {
            fault = found->second.front();
            found->second.pop_front();
        }
        // The pipe stays halted for later transfers until clearHalt(bulkOut) or a reset. For an
        // operation with a data-out phase it is the data transfer that stalls, since the fault is
        // looked up only then.
        if (fault == Fault::stallCommand) {
            m_stallOut = true;
            return Status::stall;
        }
        if (fault == Fault::silence) {
            return Status::ok;
        }
        // Busy, silence and stallCommand leave the card as it was, because answer() is not called.
        // With the faults below the command has already taken effect: a deletion is done even if
        // its response never arrives.
        Reply reply =
            fault == Fault::busy ? Reply{std::nullopt, Snapwell::PTP::Code::deviceBusy} : answer(command);
        const quint32 tid = command.transaction;
        const QByteArray response =
            PTPFixtures::container(Snapwell::PTP::ContainerType::response, reply.code, tid);
        if (fault == Fault::stallData) {
            m_stallIn = true;
            return Status::ok;
        }
        // The outdated response goes in front and the real answer still follows, so a host that
        // skips the wrong transaction id can carry on.
        if (fault == Fault::staleResponse) {
            push(PTPFixtures::container(Snapwell::PTP::ContainerType::response, Snapwell::PTP::Code::ok,
                                        tid - 1));
        }
        if (fault == Fault::oversizedData) {
            // Twelve header bytes and 500 of filler make 512, exactly one packet at the default
            // size, so push() treats it as a full last packet. No response follows.
            push(PTPFixtures::Bytes().u32(0x40000000).u16(2).u16(command.operation).u32(tid).fill(500, 'x'));
            return Status::ok;
        }
        if (fault == Fault::eventOnBulkPipe) {
            push(PTPFixtures::container(Snapwell::PTP::ContainerType::event, 0x4002, tid,
                                        PTPFixtures::params({1})));
            return Status::ok;
        }
        if (reply.data) {
            const QByteArray data = PTPFixtures::container(Snapwell::PTP::ContainerType::data,
                                                           command.operation, tid, *reply.data);
            if (fault == Fault::shortData || fault == Fault::unplugMidData) {
                // The header is kept whole, so the host still reads the full length. A 1000-byte
                // payload makes a 1012-byte container, of which 506 bytes are sent.
                push(data.left(std::max<qsizetype>(12, data.size() / 2)));
                m_unplugWhenDrained = fault == Fault::unplugMidData;
                return Status::ok;
            }
            push(data);
            if (fault == Fault::stallResponse) {
                m_stallWhenDrained = true;
                m_pendingResponse = response;
                return Status::ok;
            }
        }
        push(response);
        return Status::ok;
    }

    // One container on the bulk-in pipe: it ends with a short packet, or with a zero-length packet when
    // it fills its last packet (unless the body leaves that out and runs on into the next container).
    void push(const QByteArray& container) {
        // With 512-byte packets and no zero-length packets, a 512-byte data container and its
        // 12-byte response become one 524-byte entry. If the first was already read out, the
        // second starts an entry of its own.
        if (!m_out.empty() && m_runsOn) {
            m_out.back().append(container);
        } else {
            m_out.push_back(container);
        }
        m_runsOn = false;
        if (container.size() % packetSize == 0) {
            if (sendsZeroLengthPackets) {
                m_out.push_back(QByteArray());
            } else {
                m_runsOn = true;
            }
        }
    }

    Reply answer(const Command& c) {
        using namespace Snapwell::PTP;
        // Runs with the mutex held, on the thread that wrote the command: it may change objects
        // and the other public fields directly, but calling a method that locks would deadlock. It
        // goes before the session check, so it can answer any command, and returning nothing
        // leaves the command to the code below.
        if (handler) {
            if (auto reply = handler(c)) {
                return *reply;
            }
        }
        // A missing parameter reads as 0, which finds no object unless the test stored one under
        // handle 0.
        const quint32 p0 = c.params.value(0);
        if (c.operation == Code::getDeviceInfo) {
            return {PTPFixtures::deviceInfo(info), Code::ok};
        }
        if (c.operation == Code::openSession) {
            if (m_session) {
                return {std::nullopt, Code::sessionAlreadyOpen};
            }
            m_session = true;
            return {};
        }
        // Device info and opening a session are dealt with above, as they must work without one;
        // the commands below need it.
        if (!m_session) {
            return {std::nullopt, 0x2003}; // Session_Not_Open
        }
        const auto object = objects.find(p0);
        switch (c.operation) {
        case Code::closeSession:
            m_session = false;
            return {};
        case Code::getStorageIDs:
            return {PTPFixtures::Bytes().u32s(storages), Code::ok};
        // Lists every object on the card; storage and format parameters are not applied as
        // filters.
        case Code::getObjectHandles: {
            QList<quint32> handles;
            for (const auto& [handle, o] : objects) {
                handles.append(handle);
            }
            return {PTPFixtures::Bytes().u32s(handles), Code::ok};
        }
        case Code::getObjectInfo:
            if (object == objects.end()) {
                return {std::nullopt, 0x2009};
            }
            return {PTPFixtures::objectInfo(object->second.storage, object->second.format,
                                            quint32(object->second.bytes.size()), object->second.name),
                    Code::ok};
        case Code::getObject:
            if (object == objects.end()) {
                return {std::nullopt, 0x2009};
            }
            return {object->second.bytes, Code::ok};
        case Code::getPartialObject:
            if (object == objects.end()) {
                return {std::nullopt, 0x2009};
            }
            // A range past the end is cut short: offset 90 and count 50 on a 100-byte file give 10
            // bytes. An offset beyond the end gives an empty data phase and still an OK response.
            return {object->second.bytes.mid(c.params.value(1), c.params.value(2)), Code::ok};
        case Code::deleteObject:
            if (object == objects.end()) {
                return {std::nullopt, 0x2009};
            }
            objects.erase(object);
            return {};
        case Code::initiateCapture:
            // The one command checked against the advertised list; without it there, the capture
            // is answered as unsupported.
            if (!info.operations.contains(Code::initiateCapture)) {
                break;
            }
            for (const Object& shot : captureResult) {
                // Handles count on across captures, so two shots become 0x100 and 0x101 and the
                // next capture starts at 0x102. Each shot is stored before its event is queued, so
                // a host told of a handle can fetch it.
                const quint32 handle = m_nextHandle++;
                objects[handle] = shot;
                QByteArray body;
                appendLE32(body, handle);
                m_events.push_back(
                    PTPFixtures::container(ContainerType::event, Code::objectAdded, c.transaction, body));
            }
            m_events.push_back(PTPFixtures::container(ContainerType::event, 0x400D, c.transaction));
            m_wake.notify_all();
            return {};
        default:
            break;
        }
        return {std::nullopt, 0x2005}; // Operation_Not_Supported
    }

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_gone = false;
    bool m_session = false;
    bool m_stallIn = false;
    bool m_stallOut = false;
    bool m_stallWhenDrained = false;
    bool m_unplugWhenDrained = false;
    bool m_runsOn = false;
    QByteArray m_pendingResponse;
    QByteArray m_inbound;
    // Survives clearHalt() and deviceReset(); a data container that arrives later still completes
    // it.
    std::optional<Command> m_pendingCommand;
    std::deque<QByteArray> m_out;
    std::deque<QByteArray> m_events;
    std::map<quint16, std::deque<Fault>> m_faults;
    std::vector<Command> m_commands;
    QList<QByteArray> m_written;
    QHash<int, int> m_clearHalts;
    int m_deviceResets = 0;
    int m_portResets = 0;
    quint32 m_nextHandle = 0x100;
};

// One claimed interface of a body; the body outlives it (and is claimed again by the next session).
class Transport final : public PTPUSBTransport {
public:
    explicit Transport(std::shared_ptr<Body> body) : m_body(std::move(body)) {}

    // The timeout is ignored here and in bulkIn, since the body answers bulk transfers at once.
    Status bulkOut(const QByteArray& bytes, int) override {
        return m_closed ? Status::gone : m_body->bulkOut(bytes);
    }
    Status bulkIn(QByteArray& into, qsizetype maxLength, int) override {
        return m_closed ? Status::gone : m_body->bulkIn(into, maxLength);
    }
    Status interruptIn(QByteArray& into, qsizetype maxLength, int timeoutMs) override {
        // Hands over m_closed by reference, so a read already waiting in the body notices when
        // close() sets it.
        return m_body->interruptIn(into, maxLength, timeoutMs, m_closed);
    }
    Status clearHalt(Endpoint endpoint) override {
        return m_closed ? Status::gone : m_body->clearHalt(endpoint);
    }
    Status deviceReset() override { return m_closed ? Status::gone : m_body->deviceReset(); }
    Status deviceStatus(QByteArray& into) override {
        // A fixed status block of four bytes, a length of 4 and code 0x2001, built without asking
        // the body; faults and unplugging do not change it.
        into = PTPFixtures::Bytes().u16(4).u16(0x2001);
        return m_closed ? Status::gone : Status::ok;
    }
    Status resetPort() override { return m_closed ? Status::gone : m_body->resetPort(); }
    qsizetype maxPacketSize() const override { return m_body->packetSize; }
    void close() override {
        // Set before the wake, so the woken reader finds it true. The body is not told, so a
        // session left open stays open, and the next claim's OpenSession is answered with
        // sessionAlreadyOpen.
        m_closed = true;
        m_body->wake(); // a waiting event read sees the transport closed
    }

private:
    std::shared_ptr<Body> m_body;
    std::atomic<bool> m_closed{false};
};

// Bodies plugged in and out by the test.
class Backend final : public Platform::USBCameraBackend {
public:
    struct Plugged {
        Platform::USBCameraInfo info;
        std::shared_ptr<Body> body;
    };

    std::shared_ptr<Body> plug(Platform::USBCameraInfo info,
                               std::shared_ptr<Body> body = std::make_shared<Body>()) {
        // Stored before the signal goes out, so a slot that calls open() straight away finds the
        // body. A key already in use has its entry replaced.
        m_plugged.insert(info.key, {info, body});
        if (m_monitoring) {
            emit added(info);
        }
        return body;
    }

    void unplug(const QString& key) {
        // Taken out first, so a slot on removed() can no longer open it. The body is then marked
        // gone, which ends transfers on transports still holding it.
        const auto plugged = m_plugged.take(key);
        if (plugged.body) {
            plugged.body->unplug();
        }
        if (m_monitoring) {
            emit removed(key);
        }
    }

    QList<Platform::USBCameraInfo> devices() override {
        QList<Platform::USBCameraInfo> list;
        for (const auto& p : m_plugged) {
            list.append(p.info);
        }
        return list;
    }

    OpenResult open(const Platform::USBCameraInfo& device) override {
        // Counts failed attempts too.
        ++opens;
        OpenResult result;
        // The scripted failures come before the lookup, so they apply whether or not the camera is
        // plugged in, and this one hides openError.
        if (heldByAnotherProgram) {
            result.heldByAnotherProgram = true;
            result.errorText = QStringLiteral("another program has claimed the camera");
            return result;
        }
        if (!openError.isEmpty()) {
            result.errorText = openError;
            return result;
        }
        const auto plugged = m_plugged.value(device.key);
        if (!plugged.body) {
            result.errorText = QStringLiteral("the camera is no longer connected");
            return result;
        }
        // Nothing stops a second open of the same key: both transports then share one body and its
        // queues.
        result.transport = std::make_unique<Transport>(plugged.body);
        return result;
    }

    bool startMonitoring() override {
        m_monitoring = true;
        ++starts;
        // As the system backend does: what is plugged in already is reported once the caller is ready.
        QMetaObject::invokeMethod(
            this,
            [this] {
                // Needs a running event loop and reads the list when it runs. A body plugged in
                // between start and that moment is announced by plug() and again here.
                for (const auto& p : m_plugged) {
                    emit added(p.info);
                }
            },
            Qt::QueuedConnection);
        return true;
    }
    void stopMonitoring() override { m_monitoring = false; }
    QString statusLine() const override { return {}; }

    std::atomic<int> opens{0};
    int starts = 0;
    std::atomic<bool> heldByAnotherProgram{false};
    QString openError;

private:
    QMap<QString, Plugged> m_plugged;
    bool m_monitoring = false;
};

// Sets these five fields only; whatever else the struct holds keeps its default.
inline Platform::USBCameraInfo cameraInfo(const QString& key, quint16 vendor, quint16 product,
                                          const QString& name, bool isCamera = true) {
    Platform::USBCameraInfo info;
    info.key = key;
    info.vendorID = vendor;
    info.productID = product;
    info.name = name;
    info.isCamera = isCamera;
    return info;
}

} // namespace ScriptedPTP
