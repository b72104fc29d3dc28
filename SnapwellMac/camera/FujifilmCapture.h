#pragma once

#include "camera/Tethered.h"
#include "camera/TimerQueue.h"
#include "camera/ptp/PTP.h"

#include <QList>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace Snapwell {

// Remote capture on Fujifilm bodies in USB tether shooting mode: standard operations and four of the
// body's own properties take control, focus, release the shutter and hand control back; the new files
// are found by listing the card and by following the body's events. GUI thread only; pending answers and
// timers hold the object weakly.
class FujifilmCapture final : public std::enable_shared_from_this<FujifilmCapture> {
public:
    using Files = QList<std::shared_ptr<TetheredFile>>;
    using Completion = std::function<void(std::optional<QString>)>;

    // The body's properties (all u16).
    static constexpr quint16 priorityMode = 0xD207; // 2: the host drives the shot; 1: the body again
    static constexpr quint16 captureControl = 0xD208;
    static constexpr quint16 focusStatus = 0xD209;
    static constexpr quint16 searchTick = 0xD212; // read on every search tick; the value is not used

    // Most handles accepted in one object list.
    static constexpr quint32 maxHandles = 65'536;

    explicit FujifilmCapture(PTP::SendFunction send, std::shared_ptr<TimerQueue> timers = TimerQueue::main());

    double afPollInterval = 0.05;
    double afTimeout = 8;
    double pollInterval = 0.5;
    double pollWindow = 30;
    double partnerWindow = 3;
    std::function<void(const Files&)> onFiles = [](const Files&) {
    };

    // One picture; the completion gets nothing once the body accepted the release (the files come later
    // through `onFiles`, one per call), else a sentence. A trigger overtaken by another, `release` or
    // `abandon` never completes.
    void trigger(Completion completion);
    // Looks a handle up when it is new to the current search (the device's events, and the search).
    void fetch(quint32 handle, qint64 token);
    // Hands control back; the completion runs on the answer, whatever it is, even once we are gone.
    void release(std::function<void()> completion);
    // Drops all pending work, sending nothing (the device lets go of the object).
    void abandon();

    qint64 generation() const { return m_generation; }
    bool isSearching() const { return m_isSearching; }
    const std::optional<QSet<quint32>>& before() const { return m_before; }

    static bool supports(qint64 usbVendorID, const PTP::DeviceInfo& info);

private:
    struct Answer;

    void request(quint16 operation, QList<quint32> params, std::optional<QByteArray> dataOut,
                 std::function<void(FujifilmCapture&, Answer)> then);
    void setU16(quint16 property, quint16 value, std::function<void(FujifilmCapture&, Answer)> then);
    void setU16WithoutWaiting(quint16 property, quint16 value);
    void focus(qint64 g, Completion completion);
    void waitForFocus(qint64 g, double deadline, Completion completion);
    void focusFailed(qint64 g, Completion completion);
    void shoot(qint64 g, Completion completion);
    void beginSearch();
    void poll(qint64 g);
    void scheduleNextPoll(qint64 g);
    void objectInfoArrived(quint32 handle, qint64 token, const Answer& answer);
    void endSearch();
    void schedule(double seconds, std::function<void(FujifilmCapture&)> work);

    PTP::SendFunction m_send;
    std::shared_ptr<TimerQueue> m_timers;
    qint64 m_generation = 0;
    bool m_isSearching = false;
    std::optional<QSet<quint32>> m_before;
    QSet<quint32> m_seen;
    double m_searchDeadline = 0;
    std::optional<double> m_firstFileAt;
    // Only the current chain ever waits, so one timer does.
    std::unique_ptr<TimerQueue::Handle> m_timer;
};

} // namespace Snapwell
