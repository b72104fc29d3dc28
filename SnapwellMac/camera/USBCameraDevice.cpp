/*
 * Drives one PTP camera body over USB on behalf of the GUI thread. Blocking transactions run one
 * after another on a serial queue, while a second queue polls the same connection for events.
 * Requests copy the current connection into their job and post results back, where the device is
 * locked from a weak pointer and the connection compared with the current one before session state
 * changes. A session must be opened first: that stores the connection, derives the capabilities
 * and starts the event reader. An object-added event then leads to GetObjectInfo and a file for
 * the delegate, whose bytes are read back through the device.
 */
#include "camera/USBCameraDevice.h"

#include "Platform/GuiThreadHop.h"
#include "Platform/SerialQueue.h"
#include "camera/CameraLog.h"
#include "camera/Tethered.h"
#include "camera/ptp/PTPUSBConnection.h"

#include <QDebug>

#include <atomic>

namespace Snapwell {

namespace {

// A queue still busy with a transfer when its body goes away is not waited for longer than this.
constexpr std::chrono::milliseconds kQueueEndWait{500};
// Closing the session of a body that is being dropped: at most this long on the GUI thread.
constexpr std::chrono::milliseconds kCloseWait{1000};
// Bytes asked for per GetPartialObject.
constexpr quint32 kReadChunk = 1024 * 1024;
// DeviceInfoChanged: the body's operations may have changed (a mode dial, a tether setting).
constexpr quint16 kDeviceInfoChanged = 0x4008;
constexpr quint16 kCanonVendorID = 0x04A9;
constexpr quint16 kFujifilmVendorID = 0x04CB;
// Only looked up in the body's list of operations to choose its capabilities; the code here never
// sends it.
constexpr quint16 kCanonSetRemoteMode = 0x9114;

// A transport error wins over the response code, since it says more about what went wrong. Without
// either, the text ends in "(no response)", as in "GetObjectInfo refused (no response)".
QString refusal(const char* what, const PTPUSBConnection::Reply& reply) {
    if (reply.error) {
        return *reply.error;
    }
    const auto code = PTP::responseCode(reply.response);
    return QString::fromUtf8(what) + QStringLiteral(" (") +
           (code ? PTP::codeText(*code) : QStringLiteral("no response")) + QStringLiteral(")");
}

} // namespace

const QString USBCameraDevice::canAcceptPTPCommands = QStringLiteral("CanAcceptPTPCommands");
const QString USBCameraDevice::canTakePicture = QStringLiteral("CanTakePicture");
const QString USBCameraDevice::canDeleteOneFile = QStringLiteral("CanDeleteOneFile");

// What the GUI thread shares with the event reader of one session.
struct USBCameraDevice::Shared {
    // Set on the GUI thread and read on the event queue, hence atomic. Each session gets a new
    // flag, so starting another reader cannot revive one that was told to stop.
    std::atomic<bool> stop{false};
};

// --- USBCameraFile -------------------------------------------------------------------------------

USBCameraFile::USBCameraFile(std::weak_ptr<USBCameraDevice> device, quint32 handle_, PTP::ObjectInfo info_)
    : handle(handle_), info(std::move(info_)), m_device(std::move(device)) {}

// Judged by the file name alone; the object's contents are not looked at.
bool USBCameraFile::isRaw() const {
    return TetheredFileKinds::from(info.name) == TetheredFileKind::raw;
}

// The file holds its device weakly, so a file kept by a caller does not keep the device alive. If
// the device is gone, the completion runs inside this call rather than later.
void USBCameraFile::requestReadData(
    quint64 offset, quint64 length,
    std::function<void(std::optional<QByteArray>, std::optional<QString>)> completion) {
    const auto device = m_device.lock();
    if (!device) {
        completion(std::nullopt, QStringLiteral("the camera is gone"));
        return;
    }
    device->readData(handle, offset, length, std::move(completion));
}

// --- USBCameraDevice -----------------------------------------------------------------------------

USBCameraDevice::USBCameraDevice(Platform::USBCameraInfo info,
                                 std::shared_ptr<Platform::USBCameraBackend> backend, Timings timings)
    : m_info(std::move(info)), m_backend(std::move(backend)), m_timings(timings),
      m_queue(
          std::make_unique<Platform::SerialQueue>(QStringLiteral("USB camera ") + m_info.key, kQueueEndWait)),
      m_events(std::make_unique<Platform::SerialQueue>(QStringLiteral("USB camera events ") + m_info.key,
                                                       kQueueEndWait)) {}

// The reader is told to stop first, so it does not keep polling a connection that is being closed.
// Then either a close already queued is given time to finish, or an open session is closed here.
// Both waits are bounded because this may block the GUI thread.
USBCameraDevice::~USBCameraDevice() {
    stopEventReader();
    if (m_closing && !m_connection && !m_gone) {
        // Lets a CloseSession asked for just before go out rather than be dropped with the queue.
        m_queue->syncFor(kCloseWait, [] {});
    }
    // The empty job above works as a marker: the queue is serial, so once it has run, the
    // CloseSession queued before it has run too.
    if (const auto connection = m_connection) {
        if (!m_gone) {
            m_queue->syncFor(kCloseWait, [connection] {
                connection->closeSession();
                connection->close();
            });
        }
        // Also reached when the wait ran out, so a queue stuck in a transfer does not leave the
        // connection open. When the job did finish in time, this is a second close of the same
        // connection.
        connection->close();
    }
}

std::optional<QString> USBCameraDevice::name() const {
    if (m_info.name.trimmed().isEmpty()) {
        return std::nullopt;
    }
    return m_info.name.trimmed();
}

std::optional<QString> USBCameraDevice::transportType() const {
    if (m_info.transportType.isEmpty()) {
        return std::nullopt;
    }
    return m_info.transportType;
}

// The last list stays in m_capabilities after a session ends, so it is hidden here until a session
// is open again.
QStringList USBCameraDevice::capabilities() const {
    return m_sessionOpen ? m_capabilities : QStringList();
}

// Work is dropped if the device is destroyed before the GUI thread gets to it, so completions sent
// this way are not called in that case.
void USBCameraDevice::toMain(std::function<void(USBCameraDevice&)> work) {
    Platform::postToGuiThread([weak = weak_from_this(), work = std::move(work)] {
        if (const auto self = weak.lock()) {
            work(*self);
        }
    });
}

// A request made while another is opening is refused, not queued. m_opening is set before the job
// is queued and cleared only when its result reaches the GUI thread, so two openings cannot
// overlap.
void USBCameraDevice::requestOpenSession(std::function<void(const std::optional<OpenError>&)> completion) {
    if (m_gone || m_sessionOpen || m_opening) {
        const QString why = m_gone ? QStringLiteral("the camera was unplugged")
                                   : QStringLiteral("a session is already open or being opened");
        toMain([completion, why](USBCameraDevice&) { completion(OpenError{why, false}); });
        return;
    }
    m_opening = true;
    const auto weak = weak_from_this();
    // The job gets copies of what it needs, so it does not touch the device's members from the
    // queue's thread.
    m_queue->async([weak, backend = m_backend, info = m_info, timings = m_timings, completion] {
        auto opened = backend->open(info);
        std::shared_ptr<PTPUSBConnection> connection;
        std::optional<OpenError> error;
        std::optional<PTP::DeviceInfo> deviceInfo;
        if (!opened.transport) {
            error = OpenError{opened.errorText, opened.heldByAnotherProgram};
        } else {
            connection = std::make_shared<PTPUSBConnection>(std::move(opened.transport));
            if (const auto refused = connection->openSession(timings.busyRetries, timings.busyDelay)) {
                error = OpenError{*refused, false};
                connection->close();
                connection.reset();
            } else {
                // The layer reads the body itself, as the platform does, to know what it can offer.
                const auto reply = connection->transactUnlessBusy(timings.busyRetries, timings.busyDelay,
                                                                  PTP::Code::getDeviceInfo, {});
                // A refused or unreadable DeviceInfo does not fail the opening. deviceInfo then
                // stays empty, and the session offers only the sending of PTP commands.
                if (PTP::responseCode(reply.response) == PTP::Code::ok) {
                    deviceInfo = PTP::parseDeviceInfo(reply.data);
                }
                connection->transactUnlessBusy(timings.busyRetries, timings.busyDelay,
                                               PTP::Code::getStorageIDs, {});
                // The storage reply itself is not used, and a refusal of either read is tolerated;
                // only a lost connection turns the opening into a failure. The error text comes
                // from the DeviceInfo reply when it has one.
                if (connection->isLost()) {
                    error = OpenError{reply.error.value_or(QStringLiteral("the camera stopped answering")),
                                      false};
                    connection.reset();
                }
            }
        }
        Platform::postToGuiThread([weak, connection, error, deviceInfo, completion] {
            const auto self = weak.lock();
            if (!self) {
                // With the device destroyed, nobody else owns the new connection, so it is closed
                // here. The completion is not called.
                if (connection) {
                    connection->close();
                }
                return;
            }
            self->m_opening = false;
            // An unplug during the opening found m_connection still empty and had nothing to
            // close, so the connection that arrived late is closed here instead of being adopted.
            if (self->m_gone && connection) {
                connection->close();
                completion(OpenError{QStringLiteral("the camera was unplugged"), false});
                return;
            }
            if (error) {
                completion(error);
                return;
            }
            // The connection must be stored before startEventReader, which copies it into its job.
            // The session state is complete before the completion runs, so the caller may send
            // requests from inside it.
            self->m_connection = connection;
            self->m_sessionOpen = true;
            self->m_deviceInfo = deviceInfo;
            self->updateCapabilities(deviceInfo);
            self->startEventReader();
            completion(std::nullopt);
            // The content catalogue is the body's storages, read above.
            self->toMain([connection](USBCameraDevice& device) {
                if (device.m_connection == connection && device.m_delegate.readyWithCatalogue) {
                    device.m_delegate.readyWithCatalogue();
                }
            });
        });
    });
}

// The session counts as closed at once, so later requests are refused, while CloseSession itself
// waits behind jobs already queued. The delegate and the completion do not wait for it. Reopening
// straight away still works in order, because the opening is queued behind the close.
void USBCameraDevice::requestCloseSession(std::function<void(const std::optional<QString>&)> completion) {
    const auto connection = m_connection;
    if (!connection || !m_sessionOpen) {
        if (completion) {
            toMain([completion](USBCameraDevice&) { completion(QStringLiteral("no session")); });
        }
        return;
    }
    m_sessionOpen = false;
    m_connection.reset();
    m_closing = true;
    stopEventReader();
    // The job owns the connection from here on, since m_connection has already been cleared.
    m_queue->async([connection] {
        connection->closeSession();
        connection->close();
    });
    toMain([completion](USBCameraDevice& device) {
        if (device.m_delegate.sessionClosed) {
            device.m_delegate.sessionClosed(std::nullopt);
        }
        if (completion) {
            completion(std::nullopt);
        }
    });
}

// The delegate is cleared first, so results still on their way find no callback to call. No
// CloseSession is sent because the body is no longer there, and m_gone makes later openings fail.
void USBCameraDevice::deviceRemoved() {
    m_gone = true;
    m_delegate = {};
    stopEventReader();
    if (m_connection) {
        m_connection->close();
    }
    m_connection.reset();
    m_sessionOpen = false;
}

// The same loss can be reported by the event reader and by a finished transaction; the first
// report clears m_sessionOpen and the second returns here. State is cleared before the delegate
// hears of it, so it sees a closed session. Unlike a requested close, the delegate gets an error
// text.
void USBCameraDevice::sessionLost(const std::optional<QString>& error) {
    if (!m_sessionOpen) {
        return;
    }
    m_sessionOpen = false;
    stopEventReader();
    if (m_connection) {
        m_connection->close();
    }
    m_connection.reset();
    if (m_delegate.sessionClosed) {
        m_delegate.sessionClosed(error.value_or(QStringLiteral("the camera stopped answering")));
    }
}

// A transaction may finish after its session was closed or replaced. Comparing connections keeps
// an old one's loss from ending the current session.
void USBCameraDevice::afterTransaction(const std::shared_ptr<PTPUSBConnection>& connection) {
    if (connection == m_connection && connection->isLost()) {
        sessionLost(QStringLiteral("the connection to the camera was lost"));
    }
}

// The loop occupies the event queue for the whole session, which is why it has a queue apart from
// the transactions. A reader started after an earlier one waits behind it until that loop has seen
// its own stop flag.
void USBCameraDevice::startEventReader() {
    stopEventReader();
    m_shared = std::make_shared<Shared>();
    const auto weak = weak_from_this();
    m_events->async([weak, connection = m_connection, shared = m_shared, pollMs = m_timings.eventPollMs] {
        while (!shared->stop) {
            bool gone = false;
            const auto event = connection->readEvent(pollMs, &gone);
            // The session may have ended while the read was waiting, so the flag is tested again
            // and an event read in the meantime is dropped.
            if (shared->stop) {
                return;
            }
            if (gone) {
                Platform::postToGuiThread([weak, connection] {
                    const auto self = weak.lock();
                    if (self && self->m_connection == connection) {
                        self->sessionLost(QStringLiteral("the camera was unplugged"));
                    }
                });
                return;
            }
            if (event) {
                Platform::postToGuiThread([weak, connection, container = *event] {
                    const auto self = weak.lock();
                    if (self && self->m_connection == connection) {
                        self->handleEvent(container);
                    }
                });
            }
        }
    });
}

// Only signals the reader and does not wait for it. The loop keeps its own reference to the flag,
// so giving ours up here is fine.
void USBCameraDevice::stopEventReader() {
    if (m_shared) {
        m_shared->stop = true;
        m_shared.reset();
    }
}

// The delegate sees the raw container before it is parsed, so it also gets events that mean
// nothing to this layer.
void USBCameraDevice::handleEvent(const QByteArray& container) {
    if (m_delegate.ptpEvent) {
        m_delegate.ptpEvent(container);
    }
    if (m_connection == nullptr) {
        return; // the delegate closed the session
    }
    const auto event = PTP::parseEvent(container);
    // Events without parameters end in this branch, which also guarantees that params.first()
    // below has a value.
    if (!event || event->params.isEmpty()) {
        if (event && event->code == kDeviceInfoChanged) {
            const auto connection = m_connection;
            m_queue->async([weak = weak_from_this(), connection, timings = m_timings] {
                const auto reply = connection->transactUnlessBusy(timings.busyRetries, timings.busyDelay,
                                                                  PTP::Code::getDeviceInfo, {});
                const auto info = PTP::responseCode(reply.response) == PTP::Code::ok
                                      ? PTP::parseDeviceInfo(reply.data)
                                      : std::nullopt;
                Platform::postToGuiThread([weak, connection, info] {
                    const auto self = weak.lock();
                    // A failed read keeps the former DeviceInfo and capabilities rather than
                    // clearing them.
                    if (self && self->m_connection == connection && info) {
                        self->m_deviceInfo = info;
                        self->updateCapabilities(info);
                    }
                    if (self) {
                        self->afterTransaction(connection);
                    }
                });
            });
        }
        return;
    }
    if (event->code == PTP::Code::objectAdded) {
        fetchAddedObject(event->params.first());
    }
}

void USBCameraDevice::fetchAddedObject(quint32 handle) {
    const auto connection = m_connection;
    m_queue->async([weak = weak_from_this(), connection, handle, timings = m_timings] {
        const auto reply = connection->transactUnlessBusy(timings.busyRetries, timings.busyDelay,
                                                          PTP::Code::getObjectInfo, {handle});
        std::optional<PTP::ObjectInfo> info;
        if (PTP::responseCode(reply.response) == PTP::Code::ok) {
            info = PTP::parseObjectInfo(reply.data);
        }
        // Also taken when the body answered OK but its data could not be parsed. The handle is
        // logged as eight hex digits: 26 appears as 0x0000001a.
        if (!info) {
            qCWarning(lcCamera).noquote() << QStringLiteral("Tether: couldn't read the new object 0x%1: %2")
                                                 .arg(handle, 8, 16, QLatin1Char('0'))
                                                 .arg(refusal("GetObjectInfo refused", reply));
        }
        Platform::postToGuiThread([weak, connection, handle, info] {
            const auto self = weak.lock();
            if (!self) {
                return;
            }
            if (info && self->m_connection == connection && self->m_delegate.itemsAdded) {
                self->m_delegate.itemsAdded({std::make_shared<USBCameraFile>(weak, handle, *info)});
            }
            // Comes after the file is handed over, so the delegate gets the picture before it
            // hears that the connection was lost.
            self->afterTransaction(connection);
        });
    });
}

void USBCameraDevice::updateCapabilities(const std::optional<PTP::DeviceInfo>& info) {
    QStringList capabilities{canAcceptPTPCommands};
    // Fujifilm bodies release only once the host has taken control through their own property, and Canon
    // bodies with a remote mode only in that mode: a bare InitiateCapture gives no picture, so their
    // vendor remote capture fires them instead.
    const bool needsVendorSteps =
        info && (m_info.vendorID == kFujifilmVendorID ||
                 (m_info.vendorID == kCanonVendorID && info->operations.contains(kCanonSetRemoteMode)));
    if (info && info->operations.contains(PTP::Code::initiateCapture) && !needsVendorSteps) {
        capabilities.append(canTakePicture);
    }
    if (info && info->operations.contains(PTP::Code::deleteObject)) {
        capabilities.append(canDeleteOneFile);
    }
    const bool changed = capabilities != m_capabilities;
    // The first list found is not announced, since the opening itself tells the caller. Later
    // changes are, including a different list found when a session is reopened. Entries are added
    // in a fixed order, so comparing the lists shows real differences only.
    const bool announce = changed && !m_capabilities.isEmpty();
    m_capabilities = capabilities;
    if (announce && m_delegate.capabilitiesChanged) {
        m_delegate.capabilitiesChanged();
    }
}

void USBCameraDevice::requestSendPTPCommand(const QByteArray& command,
                                            const std::optional<QByteArray>& dataOut,
                                            PTPCompletion completion) {
    const auto connection = m_connection;
    const auto length = PTP::readLE<quint32>(command, 0);
    const auto type = PTP::readLE<quint16>(command, 4);
    const auto operation = PTP::readLE<quint16>(command, 6);
    // An absent type compares unequal to the command type, so it is rejected without a test of its
    // own. The length must fit in the buffer and leave whole four-byte parameters after the
    // header. With PTP's 12-byte header, a length of 20 gives (20 - 12) / 4 = 2 parameters, at
    // offsets 12 and 16. Bytes beyond the stated length are ignored.
    if (!length || !operation || type != PTP::ContainerType::command || *length > quint32(command.size()) ||
        *length < PTP::headerLength || (*length - PTP::headerLength) % 4 != 0 ||
        (*length - PTP::headerLength) / 4 > PTP::maxEventParams) {
        toMain([completion](USBCameraDevice&) {
            completion({}, {}, QStringLiteral("not a command container"));
        });
        return;
    }
    if (!connection || !m_sessionOpen) {
        toMain([completion](USBCameraDevice&) { completion({}, {}, QStringLiteral("no session")); });
        return;
    }
    QList<quint32> params;
    for (qsizetype at = PTP::headerLength; at < qsizetype(*length); at += 4) {
        params.append(*PTP::readLE<quint32>(command, at));
    }
    m_queue->async([weak = weak_from_this(), connection, op = *operation, params, dataOut, completion] {
        // Sent once, without the busy retries other requests use, so a busy answer goes to the
        // caller. The transaction ID in the caller's header is not passed on.
        const auto reply = connection->transact(op, params, dataOut);
        Platform::postToGuiThread([weak, connection, reply, completion] {
            const auto self = weak.lock();
            if (!self) {
                return;
            }
            completion(reply.data, reply.response, reply.error);
            self->afterTransaction(connection);
        });
    });
}

// Without a session this returns silently. Acceptance is not reported either: the picture shows
// itself through a later object-added event, and only a refusal reaches the delegate.
void USBCameraDevice::requestTakePicture() {
    const auto connection = m_connection;
    if (!connection || !m_sessionOpen) {
        return;
    }
    m_queue->async([weak = weak_from_this(), connection, timings = m_timings] {
        // Storage and format 0: wherever and however the body stores its pictures.
        const auto reply = connection->transactUnlessBusy(timings.busyRetries, timings.busyDelay,
                                                          PTP::Code::initiateCapture, {0, 0});
        const bool accepted = !reply.error && PTP::responseCode(reply.response) == PTP::Code::ok;
        const QString why = refusal("the camera refused to take the picture", reply);
        Platform::postToGuiThread([weak, connection, accepted, why] {
            const auto self = weak.lock();
            if (!self) {
                return;
            }
            if (!accepted && self->m_connection == connection && self->m_delegate.encounteredError) {
                self->m_delegate.encounteredError(why);
            }
            self->afterTransaction(connection);
        });
    });
}

// Failures are counted rather than ending the loop: with three files and one refusal, deleteFailed
// gets 1 and the completion follows. Without a session every file counts as failed. The completion
// carries no result of its own.
void USBCameraDevice::requestDeleteFiles(const QList<std::shared_ptr<USBCameraFile>>& files,
                                         std::function<void(int)> deleteFailed,
                                         std::function<void()> completion) {
    const auto connection = m_connection;
    if (!connection || !m_sessionOpen) {
        toMain([files, deleteFailed, completion](USBCameraDevice&) {
            if (deleteFailed && !files.isEmpty()) {
                deleteFailed(int(files.size()));
            }
            if (completion) {
                completion();
            }
        });
        return;
    }
    QList<quint32> handles;
    for (const auto& file : files) {
        handles.append(file->handle);
    }
    m_queue->async(
        [weak = weak_from_this(), connection, handles, timings = m_timings, deleteFailed, completion] {
            int failed = 0;
            for (const quint32 handle : handles) {
                const auto reply = connection->transactUnlessBusy(timings.busyRetries, timings.busyDelay,
                                                                  PTP::Code::deleteObject, {handle, 0});
                if (reply.error || PTP::responseCode(reply.response) != PTP::Code::ok) {
                    ++failed;
                }
            }
            Platform::postToGuiThread([weak, connection, failed, deleteFailed, completion] {
                const auto self = weak.lock();
                if (!self) {
                    return;
                }
                if (failed > 0 && deleteFailed) {
                    deleteFailed(failed);
                }
                if (completion) {
                    completion();
                }
                self->afterTransaction(connection);
            });
        });
}

// A request turned down here completes inside the call, while a queued read completes on the
// queue's thread, so callers must not assume the GUI thread.
void USBCameraDevice::readData(
    quint32 handle, quint64 offset, quint64 length,
    std::function<void(std::optional<QByteArray>, std::optional<QString>)> completion) {
    const auto connection = m_connection;
    if (!connection || !m_sessionOpen) {
        completion(std::nullopt, QStringLiteral("no session"));
        return;
    }
    if (offset + length > PTPUSBConnection::maxContainer || length == 0) {
        completion(std::nullopt, QStringLiteral("the part asked for is out of bounds"));
        return;
    }
    // Decided before queueing because m_deviceInfo belongs to the GUI thread.
    const bool partial = m_deviceInfo && m_deviceInfo->operations.contains(PTP::Code::getPartialObject);
    m_queue->async([weak = weak_from_this(), connection, handle, offset, length, partial, timings = m_timings,
                    completion] {
        std::optional<QByteArray> bytes;
        std::optional<QString> error;
        bool whole = !partial;
        if (partial) {
            QByteArray accumulated;
            accumulated.reserve(qsizetype(length));
            while (quint64(accumulated.size()) < length) {
                // Advances by the bytes received, not those asked for, so a short part is
                // continued from where it ended. For a length of 2.5 MiB answered in full, the
                // requests are 1 MiB, 1 MiB and 0.5 MiB.
                const quint32 at = quint32(offset + quint64(accumulated.size()));
                const quint32 ask =
                    quint32(std::min<quint64>(length - quint64(accumulated.size()), kReadChunk));
                const auto reply = connection->transactUnlessBusy(
                    timings.busyRetries, timings.busyDelay, PTP::Code::getPartialObject, {handle, at, ask});
                const QByteArray part = PTP::payload(reply.data);
                // Falls back only on a refusal of the very first part. After some bytes have
                // arrived a refusal is an error, and a transport error is one from the start.
                if (!reply.error && PTP::responseCode(reply.response) != PTP::Code::ok &&
                    accumulated.isEmpty()) {
                    whole = true; // the body lists partial reads but refuses them
                    break;
                }
                if (reply.error || PTP::responseCode(reply.response) != PTP::Code::ok) {
                    error = refusal("the camera stopped sending the file", reply);
                    break;
                }
                // An empty part adds nothing to the total, so without this test the loop would ask
                // for the same offset forever.
                if (part.isEmpty()) {
                    error = QStringLiteral("the camera sent an empty part of the file");
                    break;
                }
                // A body that sends more than was asked is cut to the request, so the result
                // cannot grow past the requested length.
                accumulated.append(part.constData(), std::min<qsizetype>(part.size(), ask));
            }
            if (!error && !whole) {
                bytes = std::move(accumulated);
            }
        }
        // The whole object is transferred for every such read, then the requested part is cut out.
        // An offset of 100 and a length of 50 need an object of at least 150 bytes; a shorter one
        // is an error, not a short result.
        if (whole) {
            const auto reply = connection->transactUnlessBusy(timings.busyRetries, timings.busyDelay,
                                                              PTP::Code::getObject, {handle});
            const QByteArray object = PTP::payload(reply.data);
            if (reply.error || PTP::responseCode(reply.response) != PTP::Code::ok) {
                error = refusal("the camera didn't send the file", reply);
            } else if (quint64(object.size()) < offset + length) {
                error =
                    QStringLiteral("the camera sent %1 of %2 bytes").arg(object.size()).arg(offset + length);
            } else {
                bytes = object.mid(qsizetype(offset), qsizetype(length));
            }
        }
        Platform::postToGuiThread([weak, connection] {
            if (const auto self = weak.lock()) {
                self->afterTransaction(connection);
            }
        });
        // Runs even if the device has been destroyed meanwhile, so a queued read that gets this
        // far still answers its caller.
        completion(std::move(bytes), std::move(error));
    });
}

} // namespace Snapwell
