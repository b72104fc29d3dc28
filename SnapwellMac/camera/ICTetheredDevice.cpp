/*
 * Drives one USB camera body through its session: open, decide what it can do, shoot, report
 * files, hand back and close. Camera callbacks and timers lead to one decision step, which reads
 * the body's DeviceInfo if needed, picks a capture route and sets the state that takePicture and
 * the file reports depend on. Three flags steer the flow: whether the consumer wants the session,
 * whether an open is pending and whether the body is gone. Capture and live view objects belong to
 * one session and are rebuilt in the next, while the DeviceInfo is kept. Everything deferred holds
 * the device weakly and must check it again when it runs.
 */
#include "camera/ICTetheredDevice.h"

#include "camera/CameraLog.h"
#include "camera/CanonEOSCapture.h"
#include "camera/FujifilmCapture.h"
#include "camera/ICTetheredFile.h"
#include "camera/NikonLiveView.h"
#include "camera/PTPObjectFile.h"

#include <QDebug>

#include <algorithm>
#include <atomic>

namespace Snapwell {

namespace {

// The route texts end up only in the log and the diagnostic line. takePicture does not read them
// but chooses again from the capabilities and the capture objects.
const QString kTakePictureRoute = QStringLiteral("PTP InitiateCapture");
const QString kCanonRoute = QStringLiteral("Canon EOS remote release");
const QString kFujifilmRoute = QStringLiteral("Fujifilm tether capture");
constexpr qint64 kCanonVendorID = 0x04A9;

QString yesNo(bool value) {
    return value ? QStringLiteral("yes") : QStringLiteral("no");
}

// Orders the bodies by when they were first seen, even within one millisecond.
qint64 nextAddedAt() {
    // The pre-increment hands back the new value in one atomic step, so no two bodies share a
    // number; the first gets 1, the second 2.
    static std::atomic<qint64> counter{0};
    return ++counter;
}

} // namespace

// Construction takes two steps because weak_from_this is empty until a shared_ptr owns the object,
// and attach needs it for the camera's callbacks.
std::shared_ptr<ICTetheredDevice> ICTetheredDevice::make(std::shared_ptr<USBCameraDevice> camera,
                                                         std::function<bool()> liveViewAllowed, Emit emitter,
                                                         std::shared_ptr<TimerQueue> timers) {
    std::shared_ptr<ICTetheredDevice> device(new ICTetheredDevice(
        std::move(camera), std::move(liveViewAllowed), std::move(emitter), std::move(timers)));
    device->attach();
    return device;
}

// The id is read from m_camera, not from the parameter, which has already been moved from; this
// relies on m_camera being declared before m_id. It is built once, so it keeps its text when
// name() later changes to the model from the DeviceInfo.
ICTetheredDevice::ICTetheredDevice(std::shared_ptr<USBCameraDevice> camera,
                                   std::function<bool()> liveViewAllowed, Emit emitter,
                                   std::shared_ptr<TimerQueue> timers)
    : m_camera(std::move(camera)), m_addedAt(nextAddedAt()), m_emit(std::move(emitter)),
      m_liveViewAllowed(std::move(liveViewAllowed)), m_timers(std::move(timers)),
      m_id(QStringLiteral("ptp:") + usbHex4(m_camera->usbVendorID()) + QLatin1Char(':') +
           usbHex4(m_camera->usbProductID()) + QLatin1Char(':') +
           m_camera->name().value_or(QStringLiteral("Camera"))) {}

ICTetheredDevice::~ICTetheredDevice() {
    // After invalidate the delegate has already been cleared, so only a device dropped without it
    // clears it here.
    if (!m_gone) {
        m_camera->clearDelegate();
    }
}

void ICTetheredDevice::attach() {
    // The device owns the camera and the camera keeps these callbacks, so a strong pointer in them
    // would form a cycle and neither would be freed.
    const std::weak_ptr<ICTetheredDevice> weak = weak_from_this();
    USBCameraDevice::Delegate delegate;
    delegate.sessionClosed = [weak](const std::optional<QString>& error) {
        if (const auto self = weak.lock()) {
            self->sessionClosed(error);
        }
    };
    delegate.encounteredError = [weak](const QString& error) {
        if (const auto self = weak.lock(); self && !self->m_gone) {
            logCamera(QStringLiteral("Tether: ") + self->name() + QStringLiteral(" error: ") +
                      (error.isEmpty() ? QStringLiteral("unknown") : error));
        }
    };
    delegate.readyWithCatalogue = [weak] {
        if (const auto self = weak.lock(); self && !self->m_gone) {
            self->evaluate();
        }
    };
    // A capability change counts only once a first decision has been made. While still connecting,
    // the ready callback or the watchdog decides, so a list that is still growing does not settle
    // the state too early.
    delegate.capabilitiesChanged = [weak] {
        const auto self = weak.lock();
        if (self && !self->m_gone &&
            (self->m_state.is<TetheredDeviceState::Ready>() ||
             self->m_state.is<TetheredDeviceState::FileTransferOnly>())) {
            self->evaluate();
        }
    };
    delegate.itemsAdded = [weak](const QList<std::shared_ptr<USBCameraFile>>& items) {
        if (const auto self = weak.lock(); self && !self->m_gone) {
            self->itemsAdded(items);
        }
    };
    delegate.ptpEvent = [weak](const QByteArray& container) {
        if (const auto self = weak.lock(); self && !self->m_gone) {
            self->ptpEvent(container);
        }
    };
    m_camera->setDelegate(std::move(delegate));
}

QString ICTetheredDevice::name() const {
    if (const auto platform = m_camera->name()) {
        return *platform;
    }
    if (m_deviceInfo && !m_deviceInfo->model.trimmed().isEmpty()) {
        return m_deviceInfo->model.trimmed();
    }
    return QStringLiteral("Camera");
}

void ICTetheredDevice::setState(TetheredDeviceState state) {
    // An unchanged state sends no event, so evaluate can run repeatedly without flooding the
    // listener. The new state is stored before the event goes out, so a listener that asks for
    // state() gets the new one.
    if (state == m_state) {
        return;
    }
    m_state = std::move(state);
    if (m_emit) {
        m_emit(TetheredEvent{TetheredEvent::Changed{shared_from_this()}});
    }
}

// --- session -------------------------------------------------------------------------------------

void ICTetheredDevice::connect() {
    // The wish is recorded even when nothing is opened here. If a disconnect is still waiting for
    // remote mode to be handed back, the session is open and this flag alone makes
    // closeUnlessWantedAgain keep it.
    m_wanted = true;
    if (!m_gone && !m_opening && !m_camera->hasOpenSession()) {
        openSession();
    }
}

void ICTetheredDevice::openSession() {
    // Checked here as well as in connect, because the retry timer calls this directly and does not
    // look at m_opening.
    if (m_gone || m_opening || m_camera->hasOpenSession()) {
        return;
    }
    // Set before the state changes: a listener that calls connect() from inside the Changed event
    // would otherwise start a second open.
    m_opening = true;
    setState(TetheredDeviceState::connecting());
    const std::weak_ptr<ICTetheredDevice> weak = weak_from_this();
    m_camera->requestOpenSession([weak](const std::optional<USBCameraDevice::OpenError>& error) {
        if (const auto self = weak.lock()) {
            self->sessionOpened(error);
        }
    });
}

void ICTetheredDevice::sessionOpened(const std::optional<USBCameraDevice::OpenError>& error) {
    // Cleared before the error is handled, or openSession would refuse every later retry.
    m_opening = false;
    if (m_gone) {
        return;
    }
    if (error) {
        logCamera(QStringLiteral("Tether: ") + name() + QStringLiteral(" session failed: ") +
                  error->description);
        if (error->heldByAnotherProgram) {
            // On a desktop the file manager's camera mount claims every body that is plugged in.
            setState(TetheredDeviceState::failed(
                QStringLiteral("Couldn't open ") + name() +
                QStringLiteral(": another program holds it (the desktop's gvfs camera mount does this). "
                               "Release it with “gio mount -s gphoto2” or unmount the camera in the file "
                               "manager; if it still doesn't connect, unplug it and plug it in again.")));
        } else {
            setState(TetheredDeviceState::failed(
                QStringLiteral("Couldn't open ") + name() + QStringLiteral(": ") + error->description +
                QStringLiteral(
                    ". Is another program (a photo importer or a vendor tether program) using it?")));
        }
        scheduleRetry();
        return;
    }
    // Only a successful open resets the count, so a connection lost later starts again with the
    // shortest delay.
    m_retries = 0;
    logCamera(QStringLiteral("Tether: ") + name() + QStringLiteral(" session open; reading the camera"));
    const std::weak_ptr<ICTetheredDevice> weak = weak_from_this();
    // Covers a body that never reports its catalogue as ready. Whichever comes first, the ready
    // callback or this timer, runs evaluate, which lets go of the timer.
    m_readyWatchdog = m_timers->after(readyWatchdogSeconds, [weak] {
        if (const auto self = weak.lock()) {
            self->evaluate();
        }
    });
}

void ICTetheredDevice::scheduleRetry() {
    // The limit of 3 matches the four entries of retryDelays and keeps the index inside the array;
    // change both together. Failures in a row wait 2, 5, 10 and 20 seconds; at the fifth the count
    // is 4, nothing is scheduled and the Failed state stays.
    if (!m_wanted || m_gone || m_retries > 3) {
        return;
    }
    const double delay = retryDelays[m_retries];
    ++m_retries;
    const std::weak_ptr<ICTetheredDevice> weak = weak_from_this();
    m_retryTimer = m_timers->after(delay, [weak] {
        const auto self = weak.lock();
        // Checked again because the consumer may have disconnected, the body may have been
        // unplugged or a session may have opened during the delay.
        if (self && self->m_wanted && !self->m_gone && !self->m_camera->hasOpenSession()) {
            self->openSession();
        }
    });
}

// Settles what the body can do, in one or two steps: if it accepts PTP commands and its DeviceInfo
// is not known yet, that is requested first and decide runs on the answer; otherwise decide runs
// at once. Without an open session nothing is decided.
void ICTetheredDevice::evaluate() {
    m_readyWatchdog.reset();
    if (m_gone || !m_camera->hasOpenSession()) {
        return;
    }
    const QStringList list = m_camera->capabilities();
    // The list is kept in a variable because both iterators must come from the same list; two
    // calls to capabilities() could return two different ones.
    const QSet<QString> capabilities(list.begin(), list.end());
    if (capabilities.contains(USBCameraDevice::canAcceptPTPCommands) && !m_deviceInfo) {
        const std::weak_ptr<ICTetheredDevice> weak = weak_from_this();
        sendPTP(m_camera, PTP::Code::getDeviceInfo, {}, std::nullopt,
                [weak, capabilities](std::optional<QByteArray> payload, std::optional<quint16> response,
                                     std::optional<QString>) {
                    const auto self = weak.lock();
                    if (!self) {
                        return;
                    }
                    // An answer without a response code is still tried, and the parser judges its
                    // payload. A missing payload is parsed as an empty array.
                    if (!response || *response == PTP::Code::ok) {
                        if (auto info = PTP::parseDeviceInfo(payload.value_or(QByteArray()))) {
                            self->m_deviceInfo = std::move(info);
                            logCamera(QStringLiteral("Tether: %1 PTP vendor extension 0x%2, %3 operations")
                                          .arg(self->m_deviceInfo->model)
                                          .arg(self->m_deviceInfo->vendorExtensionID, 8, 16, QLatin1Char('0'))
                                          .arg(self->m_deviceInfo->operations.size()));
                        }
                    }
                    // Runs after a failed or unreadable answer too, so a body with the layer's own
                    // shutter release still becomes Ready without DeviceInfo. The capabilities are
                    // those seen when the request was sent.
                    self->decide(capabilities);
                });
        return;
    }
    decide(capabilities);
}

// May run several times in a session. The set-up calls keep objects that already exist, and
// setState stays silent if the outcome is the same. The layer's own release wins over a vendor
// route, so the vendor objects are not built for a body that has it.
void ICTetheredDevice::decide(const QSet<QString>& capabilities) {
    std::optional<QString> route;
    if (capabilities.contains(USBCameraDevice::canTakePicture)) {
        setUpLiveView();
        route = kTakePictureRoute;
    } else {
        setUpVendorCapture();
        setUpLiveView();
        if (m_canon) {
            route = kCanonRoute;
        } else if (m_fuji) {
            route = kFujifilmRoute;
        }
    }
    // A QSet has no fixed order, so the names are sorted to make log lines comparable.
    QStringList names(capabilities.begin(), capabilities.end());
    names.sort();
    for (QString& entry : names) {
        entry = QLatin1Char('"') + entry + QLatin1Char('"');
    }
    const QString listed = QLatin1Char('[') + names.join(QStringLiteral(", ")) + QLatin1Char(']');
    if (route) {
        // Stored before setState, so a listener that asks for the diagnostic line during the
        // Changed event reads the new verdict, such as "can take pictures (Canon EOS remote
        // release)".
        m_evaluation = QStringLiteral("can take pictures (") + *route + QLatin1Char(')');
        logCamera(QStringLiteral("Tether: ") + name() + QLatin1Char(' ') + *m_evaluation +
                  QStringLiteral(" (capabilities: ") + listed + QLatin1Char(')'));
        setState(TetheredDeviceState::ready());
    } else {
        m_evaluation = QStringLiteral("no remote capture found");
        logCamera(QStringLiteral("Tether: ") + name() +
                  QStringLiteral(" is file-transfer only (capabilities: ") + listed + QLatin1Char(')'));
        setState(TetheredDeviceState::fileTransferOnly());
    }
}

// Vendor remote capture and vendor live view need the body's DeviceInfo: without it a body lacking the
// layer's own shutter release is file-transfer only and has no live view over USB.
void ICTetheredDevice::setUpVendorCapture() {
    // At most one vendor object exists, and a repeated decision keeps it rather than preparing the
    // body again in the same session.
    if (m_canon || m_fuji || !m_deviceInfo) {
        return;
    }
    const std::weak_ptr<ICTetheredDevice> weak = weak_from_this();
    const auto reportFiles = [weak](const QList<std::shared_ptr<TetheredFile>>& files) {
        const auto self = weak.lock();
        if (self && !self->m_gone && self->m_emit) {
            self->m_emit(TetheredEvent{TetheredEvent::FilesAdded{self->m_id, files}});
        }
    };
    // An empty reason means the body is supported, hence the negation. Canon is tried first, and
    // Fujifilm only when Canon gives a reason against it.
    if (!CanonEOSCapture::unsupportedReason(vendorID(), *m_deviceInfo)) {
        m_canon = std::make_shared<CanonEOSCapture>(*m_deviceInfo, vendorSend(), m_timers);
        m_canon->onFiles = reportFiles;
        // A failure is only logged: m_canon stays set, so decide still finds the Canon route and
        // takePicture still goes to this object.
        m_canon->prepare([weak](std::optional<QString> failure) {
            if (!failure) {
                return;
            }
            const auto self = weak.lock();
            logCamera(QStringLiteral("Tether: ") + (self ? self->name() : QStringLiteral("Canon")) +
                      QStringLiteral(" remote mode: ") + *failure);
        });
    } else if (FujifilmCapture::supports(vendorID(), *m_deviceInfo)) {
        m_fuji = std::make_shared<FujifilmCapture>(vendorSend(), m_timers);
        m_fuji->onFiles = reportFiles;
    }
}

void ICTetheredDevice::setUpLiveView() {
    if (m_liveView || !m_deviceInfo || !NikonLiveView::supports(vendorID(), *m_deviceInfo)) {
        return;
    }
    auto liveView = std::make_shared<NikonLiveView>(liveViewSend(), m_timers);
    // Without a permission callback live view counts as not allowed; calling an empty
    // std::function would throw.
    liveView->enabled = m_liveViewAllowed ? m_liveViewAllowed : [] {
        return false;
    };
    m_liveView = std::move(liveView);
}

// Used when the session has closed or the body is unplugged, so there is nobody to hand control
// back to. disconnect uses release instead, while the session is still open.
void ICTetheredDevice::dropVendorCapture() {
    if (m_canon) {
        m_canon->invalidate();
        m_canon.reset();
    }
    if (m_fuji) {
        m_fuji->abandon();
        m_fuji.reset();
    }
}

void ICTetheredDevice::dropLiveView() {
    // liveView() gives out shared pointers, so a caller may keep the object alive after the reset
    // below; it is therefore invalidated first. The cast is needed because the member has the
    // general type, and it gives null when there is no live view.
    if (const auto nikon = std::dynamic_pointer_cast<NikonLiveView>(m_liveView)) {
        nikon->invalidate();
    }
    m_liveView.reset();
}

void ICTetheredDevice::stopLiveView() {
    if (m_liveView && m_liveView->isRunning()) {
        m_liveView->stop([] {});
    }
}

void ICTetheredDevice::disconnect() {
    // Cleared first, because sessionClosed uses this flag to tell a requested close from a lost
    // connection; if it were still set, the close would end in a reconnect.
    m_wanted = false;
    stopLiveView();
    // The consumer sees Idle at once, although the session may stay open until the capture object
    // has answered the release.
    if (!m_state.is<TetheredDeviceState::Idle>()) {
        setState(TetheredDeviceState::idle());
    }
    m_retryTimer.reset();
    if (!m_camera->hasOpenSession()) {
        return;
    }
    // Remote mode is handed back before the session closes.
    const std::weak_ptr<ICTetheredDevice> weak = weak_from_this();
    const auto then = [weak] {
        if (const auto self = weak.lock()) {
            self->closeUnlessWantedAgain();
        }
    };
    if (m_canon) {
        m_canon->release(then);
    } else if (m_fuji) {
        m_fuji->release(then);
    } else {
        closeUnlessWantedAgain();
    }
}

void ICTetheredDevice::closeUnlessWantedAgain() {
    // Example: disconnect() sets Idle and waits for the release, then connect() sets the flag but
    // opens nothing because the session is still open. Evaluating here takes the state from Idle
    // back to Ready or FileTransferOnly.
    if (m_wanted && !m_gone) {
        evaluate(); // the consumer changed its mind meanwhile
    } else if (m_camera->hasOpenSession()) {
        // The session can still count as open until the close is done, and a watchdog firing in
        // that gap would evaluate and move the state away from Idle.
        m_readyWatchdog.reset();
        m_camera->requestCloseSession();
    }
}

void ICTetheredDevice::sessionClosed(const std::optional<QString>& error) {
    if (m_gone) {
        return;
    }
    logCamera(QStringLiteral("Tether: ") + name() + QStringLiteral(" session closed") +
              (error ? QStringLiteral(" (") + *error + QLatin1Char(')') : QString()));
    m_readyWatchdog.reset();
    // Both must go before a reconnect. The set-up functions return early when an object exists, so
    // a leftover Canon object would not be prepared for the new session.
    dropLiveView();
    dropVendorCapture();
    if (!m_wanted) {
        setState(TetheredDeviceState::idle());
        return;
    }
    setState(TetheredDeviceState::failed(QStringLiteral("Lost the connection to ") + name() +
                                         QStringLiteral(". Reconnecting…")));
    scheduleRetry();
}

void ICTetheredDevice::invalidate() {
    // Set first, so that callbacks set off by the clean-up below find the device gone and do
    // nothing. The flag is not cleared again, and no Changed event is sent from here.
    m_gone = true;
    m_readyWatchdog.reset();
    m_retryTimer.reset();
    dropLiveView();
    dropVendorCapture();
    m_camera->clearDelegate();
}

QString ICTetheredDevice::diagnosticLine() const {
    QStringList parts;
    parts.append(QStringLiteral("USB ") + usbHex4(m_camera->usbVendorID()) + QLatin1Char(':') +
                 usbHex4(m_camera->usbProductID()));
    parts.append(m_camera->transportType().value_or(QStringLiteral("?")));
    if (m_state.is<TetheredDeviceState::Idle>()) {
        parts.append(QStringLiteral("not opened (another camera is chosen)"));
    } else if (m_state.is<TetheredDeviceState::Connecting>()) {
        parts.append(QStringLiteral("connecting"));
    } else if (m_state.is<TetheredDeviceState::Ready>()) {
        parts.append(QStringLiteral("ready"));
    } else if (m_state.is<TetheredDeviceState::FileTransferOnly>()) {
        parts.append(QStringLiteral("file transfer only"));
    } else if (const auto* failed = std::get_if<TetheredDeviceState::Failed>(&m_state.value)) {
        parts.append(QStringLiteral("problem: ") + failed->sentence);
    }
    const QStringList capabilities = m_camera->capabilities();
    parts.append(QStringLiteral("PTP commands ") +
                 yesNo(capabilities.contains(USBCameraDevice::canAcceptPTPCommands)));
    parts.append(QStringLiteral("take picture ") +
                 yesNo(capabilities.contains(USBCameraDevice::canTakePicture)));
    // The extension ID is padded to eight hexadecimal digits, so a value of 11 shows as
    // 0x0000000b. The Canon verdict appears only for that vendor, since on other bodies it would
    // only be noise.
    if (m_deviceInfo) {
        parts.append(QStringLiteral("PTP vendor extension 0x%1, %2 operations, InitiateCapture %3")
                         .arg(m_deviceInfo->vendorExtensionID, 8, 16, QLatin1Char('0'))
                         .arg(m_deviceInfo->operations.size())
                         .arg(yesNo(m_deviceInfo->canInitiateCapture())));
        if (vendorID() == kCanonVendorID) {
            const auto reason = CanonEOSCapture::unsupportedReason(vendorID(), *m_deviceInfo);
            parts.append(QStringLiteral("Canon remote release: ") +
                         (reason ? QStringLiteral("no, ") + *reason : QStringLiteral("yes")));
        }
    } else if (m_camera->hasOpenSession()) {
        // Shown only with an open session, because before that the info could not have been
        // requested.
        parts.append(QStringLiteral("camera info not read"));
    }
    if (m_evaluation) {
        // This is the last decision made, so it can still be listed when the state has since
        // become Idle or Failed.
        parts.append(*m_evaluation);
    }
    return name() + QStringLiteral(": ") + parts.join(QStringLiteral("; "));
}

// --- commands ------------------------------------------------------------------------------------

std::pair<QByteArray, std::optional<quint16>> ICTetheredDevice::splitAnswer(const QByteArray& first,
                                                                            const QByteArray& second) {
    // The buffer that parses as a response supplies the code, and the other one the data. With
    // data first and response second, the code comes from the second; swapped, it comes from the
    // first and the second is the data. If neither is a response, the code is empty and the first
    // buffer is taken as data.
    std::optional<quint16> response = PTP::responseCode(second);
    if (!response) {
        response = PTP::responseCode(first);
    }
    const QByteArray& data = PTP::responseCode(first) ? second : first;
    return {PTP::payload(data), response};
}

void ICTetheredDevice::sendPTP(const std::shared_ptr<USBCameraDevice>& camera, quint16 operation,
                               const QList<quint32>& params, const std::optional<QByteArray>& dataOut,
                               PTP::SendCompletion completion) {
    // Needs only the camera, not a device object, so an exchange can finish after the device has
    // been destroyed.
    camera->requestSendPTPCommand(PTP::command(operation, params), dataOut,
                                  [completion = std::move(completion)](const QByteArray& first,
                                                                       const QByteArray& second,
                                                                       const std::optional<QString>& error) {
                                      auto [payload, response] = splitAnswer(first, second);
                                      completion(std::move(payload), response, error);
                                  });
}

PTP::SendFunction ICTetheredDevice::vendorSend() {
    return [weak = weak_from_this(), camera = m_camera](quint16 operation, QList<quint32> params,
                                                        std::optional<QByteArray> dataOut,
                                                        PTP::SendCompletion completion) {
        // An expired device is not a reason to refuse: the camera is held strongly here, so a
        // capture object can still hand control back after the device object is gone. Only a
        // device that exists and is marked gone refuses. Refusals call the completion before this
        // function returns.
        const auto self = weak.lock();
        if (self && self->m_gone) {
            completion(std::nullopt, std::nullopt, QStringLiteral("gone"));
            return;
        }
        if (!camera->hasOpenSession()) {
            completion(std::nullopt, std::nullopt, QStringLiteral("no session"));
            return;
        }
        sendPTP(camera, operation, params, dataOut, std::move(completion));
    };
}

PTP::SendFunction ICTetheredDevice::liveViewSend() {
    // Unlike vendorSend, this holds no camera of its own, so frames stop once the device is
    // destroyed. The outgoing data parameter is unnamed and not passed on; live view commands go
    // out without a data phase.
    return [weak = weak_from_this()](quint16 operation, QList<quint32> params, std::optional<QByteArray>,
                                     PTP::SendCompletion completion) {
        const auto self = weak.lock();
        if (!self) {
            completion(std::nullopt, std::nullopt, QStringLiteral("gone"));
            return;
        }
        if (self->m_gone || !self->m_camera->hasOpenSession()) {
            completion(std::nullopt, std::nullopt, QStringLiteral("no session"));
            return;
        }
        sendPTP(self->m_camera, operation, params, std::nullopt, std::move(completion));
    };
}

void ICTetheredDevice::takePicture(std::function<void(std::optional<QString>)> completion) {
    if (m_state.is<TetheredDeviceState::Ready>() && m_camera->hasOpenSession()) {
        // The capability is read again at the moment of the shot, since it may have changed after
        // the decision. The completion gets no error once the request is made, which does not mean
        // that the picture was taken.
        if (m_camera->capabilities().contains(USBCameraDevice::canTakePicture)) {
            m_camera->requestTakePicture();
            completion(std::nullopt);
            return;
        }
        if (m_canon) {
            m_canon->trigger(std::move(completion));
            return;
        }
        if (m_fuji) {
            m_fuji->trigger(std::move(completion));
            return;
        }
        // Reached when the body was Ready through the layer's own release, that capability has
        // since vanished and no vendor object was built.
        completion(QStringLiteral(
            "This camera can't be triggered from this computer. Put the camera in its PC-remote / "
            "tether USB mode, turn off its Wi-Fi or phone link, and set image quality to "
            "include JPEG."));
        return;
    }
    if (m_state.is<TetheredDeviceState::FileTransferOnly>()) {
        completion(QStringLiteral(
            "This camera is connected for file transfer only. Switch it to PC remote / tethering mode."));
        return;
    }
    // Covers Idle, Connecting and Failed, and also Ready when the session has already closed.
    completion(QStringLiteral("The camera isn't connected yet."));
}

void ICTetheredDevice::itemsAdded(const QList<std::shared_ptr<USBCameraFile>>& items) {
    // Files announced before the body is Ready are not reported, so what the card already holds
    // while it is being read does not look like new shots. File-transfer-only bodies report
    // nothing this way either.
    if (!m_state.is<TetheredDeviceState::Ready>()) {
        return;
    }
    QList<std::shared_ptr<TetheredFile>> files;
    for (const auto& item : items) {
        if (!item->isFolder()) {
            files.append(std::make_shared<ICTetheredFile>(item));
        }
    }
    // A batch holding only folders sends no event.
    if (!files.isEmpty() && m_emit) {
        m_emit(TetheredEvent{TetheredEvent::FilesAdded{m_id, files}});
    }
}

// Only a Fujifilm search follows the body's events: a new object announced while it looks for the shot's
// files.
void ICTetheredDevice::ptpEvent(const QByteArray& container) {
    if (!m_fuji || !m_fuji->isSearching()) {
        return;
    }
    const auto event = PTP::parseEvent(container);
    // The first parameter is taken as the object handle, so an event without parameters must be
    // skipped before first() is called on an empty list.
    if (event && (event->code == PTP::Code::fujifilmEvent || event->code == PTP::Code::objectAdded) &&
        !event->params.isEmpty()) {
        // Passing the current generation ties the lookup to the search running now, so an answer
        // arriving after a newer shot can be told apart.
        m_fuji->fetch(event->params.first(), m_fuji->generation());
    }
}

// Handles two kinds of file in two passes: objects known by their PTP handle are deleted one
// command at a time, and the platform's own files in one batch. Files of another type are left
// out, and failures reach only the log.
void ICTetheredDevice::deleteFiles(const QList<std::shared_ptr<TetheredFile>>& files) {
    for (const auto& file : files) {
        const auto* object = dynamic_cast<const PTPObjectFile*>(file.get());
        if (!object || object->storageID == 0) {
            continue;
        }
        // Copied because the answer may arrive after the caller has dropped the file object.
        const QString fileName = object->name();
        // Checked for each file, so a session lost halfway still gives every remaining object its
        // own log line.
        if (m_gone || !m_camera->hasOpenSession()) {
            logCamera(QStringLiteral("Tether: couldn't delete ") + fileName +
                      QStringLiteral(" (no session)"));
            continue;
        }
        sendPTP(m_camera, PTP::Code::deleteObject, {object->handle, 0}, std::nullopt,
                [fileName](std::optional<QByteArray>, std::optional<quint16> response,
                           std::optional<QString> error) {
                    // An empty optional does not equal ok, so a missing response falls through to
                    // the log. There the response code's text comes first, then the transport
                    // error, then "no response".
                    if (response == PTP::Code::ok) {
                        return;
                    }
                    const QString reason =
                        response ? PTP::codeText(*response) : error.value_or(QStringLiteral("no response"));
                    logCamera(QStringLiteral("Tether: couldn't delete ") + fileName + QStringLiteral(" (") +
                              reason + QLatin1Char(')'));
                });
    }
    QList<std::shared_ptr<USBCameraFile>> platformFiles;
    for (const auto& file : files) {
        if (const auto* item = dynamic_cast<const ICTetheredFile*>(file.get())) {
            platformFiles.append(item->file());
        }
    }
    if (!platformFiles.isEmpty() && m_camera->hasOpenSession()) {
        m_camera->requestDeleteFiles(platformFiles,
                                     [](int failed) {
                                         logCamera(QStringLiteral("Tether: couldn't delete ") +
                                                   QString::number(failed) +
                                                   QStringLiteral(" file(s) from the card"));
                                     },
                                     {});
    }
}

} // namespace Snapwell
