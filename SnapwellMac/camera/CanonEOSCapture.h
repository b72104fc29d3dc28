#pragma once

#include "camera/Tethered.h"
#include "camera/TimerQueue.h"
#include "camera/ptp/PTP.h"

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <variant>

namespace Snapwell {

// Remote capture on Canon EOS and PowerShot bodies through Canon's own operations: remote mode and the
// event queue, the shutter button pressed in one of four ways, and the new files read from the event
// queue. GUI thread only; pending answers and timers hold the object weakly, so dropping it silences them.
class CanonEOSCapture final : public std::enable_shared_from_this<CanonEOSCapture> {
public:
    // One new object the body reported.
    struct Object {
        quint32 handle = 0;
        quint32 storageID = 0; // 0: the body reports it without a storage and wants to hear it was fetched
        quint16 format = 0;
        quint32 size = 0;
        QString name;
        friend bool operator==(const Object&, const Object&) = default;
    };

    // One record of the event queue.
    struct Event {
        struct Other {
            quint32 code = 0;
            friend bool operator==(const Other&, const Other&) = default;
        };
        std::variant<Object, Other> value;

        static Event object(Object record) { return {std::move(record)}; }
        static Event other(quint32 code) { return {Other{code}}; }
        friend bool operator==(const Event&, const Event&) = default;
    };

    using Files = QList<std::shared_ptr<TetheredFile>>;
    using Completion = std::function<void(std::optional<QString>)>;

    // Operations and answers of Canon's extension.
    static constexpr quint16 setRemoteMode = 0x9114;
    static constexpr quint16 setEventMode = 0x9115;
    static constexpr quint16 getEvent = 0x9116;
    static constexpr quint16 transferComplete = 0x9117;
    static constexpr quint16 remoteRelease = 0x910F;
    static constexpr quint16 remoteReleaseOn = 0x9128;
    static constexpr quint16 remoteReleaseOff = 0x9129;

    // Most rounds of event reads that empty the queue before a shot.
    static constexpr int drainRounds = 20;
    // Most events kept from one answer.
    static constexpr qsizetype maxEvents = 1000;
    // Longest name read from a record.
    static constexpr qsizetype maxNameBytes = 255;

    CanonEOSCapture(const PTP::DeviceInfo& info, PTP::SendFunction send,
                    std::shared_ptr<TimerQueue> timers = TimerQueue::main());

    double focusSettle = 0.3;
    double focusWait = 1.5;
    double busyRetryInterval = 0.4;
    int fullPressRetries = 4;
    double oneStepWait = 0.5;
    double pollInterval = 0.25;
    double pollWindow = 30;
    double partnerWindow = 3;
    std::function<void(const Files&)> onFiles = [](const Files&) {
    };

    // Remote mode and the event queue on; the completion gets nothing on success, else a sentence.
    void prepare(Completion completion);
    // One picture; the completion gets nothing once the body accepted the shutter (the files come later
    // through `onFiles`), else a sentence. A trigger overtaken by another, `release` or `invalidate` never
    // completes.
    void trigger(Completion completion);
    // Hands the body back; the completion always runs once both requests were answered.
    void release(std::function<void()> completion);
    // Forgets everything at once, sending nothing.
    void invalidate();

    bool useReleaseOn() const { return m_useReleaseOn; }
    bool mirrorlessStyle() const { return m_mirrorlessStyle; }
    bool isPrepared() const { return m_isPrepared; }
    bool isPolling() const { return m_isPolling; }
    qint64 session() const { return m_session; }
    qint64 generation() const { return m_generation; }
    const std::set<quint32>& unacknowledged() const { return m_unacknowledged; }

    // No value when this object can drive the body, else a short reason.
    static std::optional<QString> unsupportedReason(qint64 usbVendorID, const PTP::DeviceInfo& info);
    static bool isMirrorlessStyle(const QString& model);
    static QList<Event> parseEvents(const QByteArray& data);
    static QList<Object> objects(const QList<Event>& events);
    static QString asciiName(const QByteArray& data, qsizetype at);
    static QString refused(std::optional<quint16> response, const std::optional<QString>& error);

private:
    struct Answer;
    using Queue = QList<Object>;

    void request(quint16 operation, QList<quint32> params,
                 std::function<void(CanonEOSCapture&, Answer)> then);
    void beginPreparation();
    void finishPreparation(qint64 token, const std::optional<QString>& text);
    void drain(int rounds, std::function<bool(const CanonEOSCapture&)> isCurrent, Queue found,
               std::function<void(CanonEOSCapture&, Queue)> done);
    void acknowledgeLeftovers();
    void press(qint64 g, Completion completion);
    void releaseOldStyle(qint64 g, Completion completion);
    void pressOneStep(qint64 g, Completion completion);
    void pressTwoStep(qint64 g, Completion completion);
    void waitForFocus(qint64 g, double since, bool sawEvents, Queue queued,
                      std::function<void(CanonEOSCapture&, Queue)> then);
    void fullPress(qint64 g, int attempt, Queue queued, std::function<void(QString)> fail,
                   Completion completion);
    void pressWithoutFocus(qint64 g, Queue queued, Completion completion);
    void letGo(std::function<void()> then);
    void wait(qint64 g, double until, Queue queued, std::function<void(CanonEOSCapture&, Queue)> then);
    void startPolling(qint64 g, const Queue& queued);
    void poll(qint64 g);
    void deliver(const Queue& found);
    void schedule(double seconds, std::function<void(CanonEOSCapture&)> work);

    PTP::SendFunction m_send;
    std::shared_ptr<TimerQueue> m_timers;
    bool m_useReleaseOn = false;
    bool m_mirrorlessStyle = false;
    bool m_isPrepared = false;
    QList<Completion> m_preparing;
    qint64 m_session = 0;
    qint64 m_generation = 0;
    bool m_isPolling = false;
    QSet<quint32> m_delivered;
    std::set<quint32> m_unacknowledged;
    double m_pollDeadline = 0;
    std::optional<double> m_firstFileAt;
    // Only the current chain ever waits, so one timer does.
    std::unique_ptr<TimerQueue::Handle> m_timer;
};

} // namespace Snapwell
