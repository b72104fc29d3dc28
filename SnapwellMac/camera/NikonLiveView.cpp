/*
 * Runs live view as a chain of requests: switch on, ask until the body is ready, then fetch
 * pictures, each request going out only after the previous answer was handled. Each run has its
 * own m_generation number, which answers and timers carry along; once the number has moved on,
 * they do nothing. fail() ends a run from inside and reports why, stop() ends it for the caller
 * and reports through its completion. Callbacks hold weak references, so an instance must be owned
 * by a shared_ptr.
 */
#include "camera/NikonLiveView.h"

#include "Platform/BoundedImage.h"
#include "camera/CameraLog.h"

#include <algorithm>
#include <iterator>

namespace Snapwell {

namespace {

constexpr quint16 kNikonVendorID = 0x04B0;
// Vendor extension ids Nikon bodies report: none (all bits set), Microsoft's, Nikon's.
constexpr quint32 kExtensionNone = 0xFFFFFFFF;
constexpr quint32 kExtensionMicrosoft = 6;
constexpr quint32 kExtensionNikon = 10;

} // namespace

struct NikonLiveView::Answer {
    std::optional<QByteArray> payload;
    std::optional<quint16> response;
    std::optional<QString> error;

    // An answer without a response code is neither ok nor busy, since an empty optional equals no
    // code; callers then treat it as a failure.
    bool ok() const { return response == PTP::Code::ok; }
    bool busy() const { return response == PTP::Code::deviceBusy; }
    QString reason() const { return PTP::reasonText(response, error); }
};

NikonLiveView::NikonLiveView(PTP::SendFunction send, std::shared_ptr<TimerQueue> timers)
    : m_send(std::move(send)), m_timers(std::move(timers)) {}

bool NikonLiveView::supports(qint64 usbVendorID, const PTP::DeviceInfo& info) {
    const quint16 needed[] = {startLiveView, endLiveView, getLiveViewImage, deviceReady};
    const quint32 extension = info.vendorExtensionID;
    return usbVendorID == kNikonVendorID &&
           (extension == kExtensionNone || extension == kExtensionMicrosoft ||
            extension == kExtensionNikon) &&
           std::all_of(std::begin(needed), std::end(needed),
                       [&](quint16 operation) { return info.operations.contains(operation); });
}

std::optional<QImage> NikonLiveView::defaultDecode(const QByteArray& jpeg) {
    return Platform::decodeBounded(jpeg, Platform::maxImageSide, Platform::ImageOrientation::asStored);
}

void NikonLiveView::request(quint16 operation, std::function<void(NikonLiveView&, Answer)> then) {
    // The weak reference lets an answer that comes after this object is gone be dropped without
    // calling the step.
    m_send(operation, {}, std::nullopt,
           [weak = weak_from_this(), then = std::move(then)](std::optional<QByteArray> payload,
                                                             std::optional<quint16> response,
                                                             std::optional<QString> error) {
               if (const auto self = weak.lock()) {
                   then(*self, Answer{std::move(payload), response, std::move(error)});
               }
           });
}

void NikonLiveView::schedule(double seconds, std::function<void(NikonLiveView&)> work) {
    // One handle is enough, because each step of the chain schedules at most one follow-up.
    m_timer = m_timers->after(seconds, [weak = weak_from_this(), work = std::move(work)] {
        if (const auto self = weak.lock()) {
            work(*self);
        }
    });
}

void NikonLiveView::start(std::function<void(const QImage&)> onFrame,
                          std::function<void(const QString&)> onStop) {
    if (!enabled()) {
        if (onStop) {
            onStop(QStringLiteral("USB live view is off"));
        }
        return;
    }
    // Starting while running changes nothing: the first caller's callbacks stay in place and the
    // new ones are dropped without a call.
    if (m_isRunning) {
        return;
    }
    m_isRunning = true;
    // Kept by value in each later step; a step whose number differs from m_generation belongs to
    // an ended run.
    const qint64 g = ++m_generation;
    m_validFrames = 0;
    m_failures = 0;
    m_onFrame = std::move(onFrame);
    m_onStop = std::move(onStop);
    request(startLiveView, [g](NikonLiveView& self, const Answer& answer) {
        if (self.m_generation != g) {
            return;
        }
        // A busy body is switching over already; readiness tells when it is done.
        if (answer.ok() || answer.busy()) {
            self.waitUntilReady(g, 0);
        } else {
            self.fail(QStringLiteral("the camera refused live view (") + answer.reason() + QLatin1Char(')'));
        }
    });
}

void NikonLiveView::waitUntilReady(qint64 g, int tries) {
    if (m_generation != g) {
        return;
    }
    request(deviceReady, [g, tries](NikonLiveView& self, const Answer& answer) {
        if (self.m_generation != g) {
            return;
        }
        // The first check has tries 0, and a busy answer is retried for tries 0 to 39. The check
        // with tries 40, the 41st, is the last, and busy there ends live view. At 0.1 s between
        // checks that is about 4 s of waiting, plus the time the answers take.
        if (answer.busy() && tries <= readyTries) {
            self.schedule(self.readyPollInterval,
                          [g, tries](NikonLiveView& s) { s.waitUntilReady(g, tries + 1); });
        } else if (answer.ok()) {
            self.poll(g);
        } else {
            self.fail(QStringLiteral("live view didn't start (") + answer.reason() + QLatin1Char(')'));
        }
    });
}

void NikonLiveView::poll(qint64 g) {
    if (m_generation != g) {
        return;
    }
    request(getLiveViewImage, [g](NikonLiveView& self, const Answer& answer) {
        if (self.m_generation != g) {
            return;
        }
        if (answer.response == notInLiveView) {
            self.fail(QStringLiteral("the camera left live view"));
            return;
        }
        // Busy leaves both counters alone, so it neither counts as a failure nor breaks a row of
        // them.
        if (answer.busy()) {
            self.scheduleNextPoll(g);
            return;
        }
        if (answer.ok()) {
            const auto jpeg = PTP::extractJPEG(answer.payload.value_or(QByteArray()));
            // An OK answer without a JPEG, or with one that doesn't decode, gives no picture and
            // falls through to the failure count below.
            const auto picture = jpeg && self.decode ? self.decode(*jpeg) : std::nullopt;
            if (picture) {
                ++self.m_validFrames;
                self.m_failures = 0;
                if (self.m_onFrame) {
                    const auto onFrame = self.m_onFrame; // the receiver may stop live view
                    onFrame(*picture);
                }
                // If the receiver stopped live view during the call, g is out of date and this
                // schedules nothing.
                self.scheduleNextPoll(g);
                return;
            }
        }
        ++self.m_failures;
        // With limits of 2 and 14, the third failure ends a run that has shown no picture yet.
        // Later it takes 15 in a row, because each decoded picture sets the count back to 0.
        if ((self.m_failures > failuresBeforeFirstFrame && self.m_validFrames == 0) ||
            self.m_failures > failuresAfterFirstFrame) {
            self.fail(QStringLiteral("live view frames didn't decode (") + answer.reason() +
                      QLatin1Char(')'));
            return;
        }
        self.scheduleNextPoll(g);
    });
}

void NikonLiveView::scheduleNextPoll(qint64 g) {
    if (m_generation == g) {
        // The interval starts once an answer has been handled, so the default of 1/12 s, about 83
        // ms, is a pause between pictures and the real rate stays below 12 per second.
        schedule(frameInterval, [g](NikonLiveView& self) { self.poll(g); });
    }
}

void NikonLiveView::fail(const QString& text) {
    logCamera(QStringLiteral("Tether: Nikon live view stopped: ") + text);
    m_isRunning = false;
    ++m_generation;
    m_timer.reset();
    m_send(endLiveView, {}, std::nullopt, [](auto, auto, auto) {});
    // Called last, with the run marked as ended and the end request already handed over, so the
    // receiver may call start() again from inside the callback.
    const auto onStop = std::exchange(m_onStop, {});
    m_onFrame = {};
    if (onStop) {
        onStop(text);
    }
}

void NikonLiveView::stop(std::function<void()> completion) {
    // With nothing running, the completion is called before stop() returns and nothing is sent. It
    // must hold a callable, as it is not checked.
    if (!m_isRunning) {
        completion();
        return;
    }
    m_isRunning = false;
    ++m_generation;
    m_timer.reset();
    m_onFrame = {};
    // Cleared without a call: onStop reports only ends the caller did not ask for.
    m_onStop = {};
    // The completion is captured directly, not through a weak reference, so it runs on whatever
    // answer comes, even if this object is gone by then.
    m_send(endLiveView, {}, std::nullopt, [completion](auto, auto, auto) { completion(); });
}

void NikonLiveView::invalidate() {
    m_isRunning = false;
    ++m_generation;
    m_timer.reset();
    m_onFrame = {};
    m_onStop = {};
}

} // namespace Snapwell
