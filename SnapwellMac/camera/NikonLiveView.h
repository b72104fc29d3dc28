#pragma once

#include "camera/Tethered.h"
#include "camera/TimerQueue.h"
#include "camera/ptp/PTP.h"

#include <QByteArray>
#include <QImage>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace Snapwell {

// A Nikon body's own live view over USB as the booth's preview: live view on, wait until the body is
// ready, then one live-view image after another, each cut out of its answer and decoded. GUI thread only.
class NikonLiveView final : public TetheredLiveView, public std::enable_shared_from_this<NikonLiveView> {
public:
    static constexpr quint16 startLiveView = 0x9201;
    static constexpr quint16 endLiveView = 0x9202;
    static constexpr quint16 getLiveViewImage = 0x9203;
    static constexpr quint16 deviceReady = 0x90C8;
    // The body is not in live view (any more).
    static constexpr quint16 notInLiveView = 0xA00B;

    // Readiness checks answered busy before the body counts as not starting: 41 checks in all.
    static constexpr int readyTries = 39;
    // Image answers in a row without a picture that end live view, before and after the first picture.
    static constexpr int failuresBeforeFirstFrame = 2;
    static constexpr int failuresAfterFirstFrame = 14;

    using Decode = std::function<std::optional<QImage>(const QByteArray&)>;

    explicit NikonLiveView(PTP::SendFunction send, std::shared_ptr<TimerQueue> timers = TimerQueue::main());

    std::function<bool()> enabled = [] {
        return false;
    };
    double frameInterval = 1.0 / 12.0;
    double readyPollInterval = 0.1;
    Decode decode = defaultDecode;

    // TetheredLiveView
    void start(std::function<void(const QImage&)> onFrame,
               std::function<void(const QString&)> onStop) override;
    void stop(std::function<void()> completion) override;
    bool isRunning() const override { return m_isRunning; }

    // Ends everything at once, sending nothing and calling nothing.
    void invalidate();

    qint64 generation() const { return m_generation; }
    qint64 validFrames() const { return m_validFrames; }
    qint64 failures() const { return m_failures; }

    static bool supports(qint64 usbVendorID, const PTP::DeviceInfo& info);
    // The picture in a live-view JPEG, within the bounds of every picture from outside.
    static std::optional<QImage> defaultDecode(const QByteArray& jpeg);

private:
    struct Answer;

    void request(quint16 operation, std::function<void(NikonLiveView&, Answer)> then);
    void waitUntilReady(qint64 g, int tries);
    void poll(qint64 g);
    void scheduleNextPoll(qint64 g);
    void fail(const QString& text);
    void schedule(double seconds, std::function<void(NikonLiveView&)> work);

    PTP::SendFunction m_send;
    std::shared_ptr<TimerQueue> m_timers;
    bool m_isRunning = false;
    qint64 m_generation = 0;
    qint64 m_validFrames = 0;
    qint64 m_failures = 0;
    std::function<void(const QImage&)> m_onFrame;
    std::function<void(const QString&)> m_onStop;
    std::unique_ptr<TimerQueue::Handle> m_timer;
};

} // namespace Snapwell
