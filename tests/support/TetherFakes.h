/*
 * Plays a tethered camera, a video camera and the passing of time inside one test, with the test
 * deciding what happens and when. A FakeBrowser keeps the list of bodies and passes events about
 * them to the handler given to start(), so start() has to come before any event that should be
 * heard. Each FakeDevice can carry a FakeLiveView and records the calls made to it, while FakeFile
 * and FakeVideo answer from public fields the test fills in. Answers come before the call returns
 * unless a flag holds them back, and then the test finishes them by hand. FakeTimers runs work
 * only inside advance(), so delays cost no real time.
 */
#pragma once

// Scripted stand-ins for the tethered source's collaborators: bodies, their files and live view, the
// browser, the video camera, and a timer queue whose clock the test moves.

#include "camera/CameraSource.h"
#include "camera/Tethered.h"
#include "camera/TimerQueue.h"

#include <QCoroFuture>
#include <QFuture>
#include <QPromise>

#include <algorithm>
#include <memory>
#include <thread>
#include <vector>

namespace TetherFakes {

using namespace Snapwell;

// Timers and their handles share one cancelled flag per entry. Cancelling only sets the flag;
// advance() removes the entry later, and nextDue() and pending() skip it until then.
class FakeTimers final : public TimerQueue {
public:
    std::unique_ptr<Handle> after(double seconds, std::function<void()> work) override {
        return add(seconds, 0, std::move(work));
    }
    std::unique_ptr<Handle> every(double seconds, std::function<void()> work) override {
        return add(seconds, seconds, std::move(work));
    }

    // Moves the clock forward, running what falls due in order of time.
    void advance(double seconds) {
        // The target is fixed before any work runs. Work that sets a new timer can see it run in
        // the same call: after(1) set by work at 2 falls due at 3, so advance(5) from 0 runs both.
        const double target = m_now + seconds;
        for (;;) {
            // Swept on each pass, because the work just run may have cancelled others. If two
            // entries are due at 1 and the first cancels the second, the second is gone before it
            // can be picked.
            std::erase_if(m_entries, [](const auto& entry) { return *entry->cancelled; });
            const auto next =
                std::min_element(m_entries.begin(), m_entries.end(), [](const auto& a, const auto& b) {
                    // At equal times the entry set first goes first. A repeating entry keeps its
                    // first order number, so every(2) set before after(4) runs ahead of it at 4.
                    return a->due < b->due || (a->due == b->due && a->order < b->order);
                });
            // The small tolerance absorbs rounding. With every(0.1), the third due time adds up to
            // 0.30000000000000004, which advance(0.3) would otherwise miss.
            if (next == m_entries.end() || (*next)->due > target + 1e-9) {
                break;
            }
            // A copy of the pointer, since work that adds a timer can reallocate the vector and
            // leave the iterator dangling.
            const std::shared_ptr<Entry> entry = *next;
            // The clock stands at the entry's own time while its work runs, so now() and delays
            // set from the work count from there and not from the target.
            m_now = entry->due;
            // Settled before the work runs, so that nextDue() and pending() called from it already
            // see the next repeat, or no longer count a one-time entry. Repeats are measured from
            // the previous due time and do not drift.
            if (entry->period > 0) {
                entry->due += entry->period;
            } else {
                *entry->cancelled = true;
            }
            const auto work = entry->work; // the work may cancel its own entry
            work();
        }
        m_now = target;
    }

    double now() const override { return m_now; }
    // When the earliest pending work falls due.
    std::optional<double> nextDue() const {
        std::optional<double> due;
        for (const auto& entry : m_entries) {
            if (!*entry->cancelled && (!due || entry->due < *due)) {
                due = entry->due;
            }
        }
        return due;
    }
    qint64 pending() const {
        return std::count_if(m_entries.begin(), m_entries.end(),
                             [](const auto& e) { return !*e->cancelled; });
    }

private:
    // A period of 0 means the work runs once.
    struct Entry {
        double due = 0;
        double period = 0;
        qint64 order = 0;
        std::function<void()> work;
        std::shared_ptr<bool> cancelled = std::make_shared<bool>(false);
    };
    class FakeHandle final : public Handle {
    public:
        explicit FakeHandle(std::shared_ptr<bool> cancelled) : m_cancelled(std::move(cancelled)) {}
        // Dropping the handle cancels the work, so a caller that ignores what after() or every()
        // returns never sees it run.
        ~FakeHandle() override { cancel(); }
        void cancel() override { *m_cancelled = true; }

    private:
        // Shared with the entry, so the handle can still be cancelled after the entry has been
        // erased.
        std::shared_ptr<bool> m_cancelled;
    };

    std::unique_ptr<Handle> add(double seconds, double period, std::function<void()> work) {
        auto entry = std::make_shared<Entry>();
        entry->due = m_now + seconds;
        entry->period = period;
        entry->order = m_order++;
        entry->work = std::move(work);
        m_entries.push_back(entry);
        return std::make_unique<FakeHandle>(entry->cancelled);
    }

    double m_now = 0;
    qint64 m_order = 0;
    std::vector<std::shared_ptr<Entry>> m_entries;
};

class FakeFile final : public TetheredFile {
public:
    FakeFile(QString fileName, std::optional<QByteArray> content, std::optional<int> exif = std::nullopt)
        : bytes(std::move(content)), orientationValue(exif), m_name(std::move(fileName)) {}

    QString name() const override { return m_name; }
    TetheredFileKind kind() const override { return TetheredFileKinds::from(m_name); }
    std::optional<int> orientation() const override { return orientationValue; }
    // Passes on `bytes` and `error` as they stand when the completion runs. With `answerAtOnce`
    // off, the completion is kept in `pending` for the test to call, and a further read replaces
    // it. `fromWorkerThread` matters only while `answerAtOnce` is on.
    void read(std::function<void(std::optional<QByteArray>, std::optional<QString>)> completion) override {
        ++reads;
        if (!answerAtOnce) {
            pending = std::move(completion);
            return;
        }
        if (fromWorkerThread) {
            // As a USB transfer would: the completion runs on another thread.
            // A thread of its own: waiting on a pool's job can run it on the waiting thread instead.
            std::thread transfer([&completion, this] { completion(bytes, error); });
            // Joining keeps the captured references valid and means the completion has run by the
            // time read() returns, as in the direct case.
            transfer.join();
        } else {
            completion(bytes, error);
        }
    }

    std::optional<QByteArray> bytes;
    std::optional<QString> error;
    std::optional<int> orientationValue;
    bool answerAtOnce = true;
    bool fromWorkerThread = false;
    int reads = 0;
    std::function<void(std::optional<QByteArray>, std::optional<QString>)> pending;

private:
    QString m_name;
};

class FakeLiveView final : public TetheredLiveView {
public:
    void start(std::function<void(const QImage&)> frame,
               std::function<void(const QString&)> stopped) override {
        ++starts;
        running = true;
        onFrame = std::move(frame);
        onStop = std::move(stopped);
    }
    // Live view counts as not running from here on, even while the completion waits in
    // `pendingStop`. The callbacks are kept, so deliver() can still play a frame that arrives
    // after the stop.
    void stop(std::function<void()> completion) override {
        ++stops;
        running = false;
        if (answerStopAtOnce) {
            completion();
        } else {
            pendingStop = std::move(completion);
        }
    }
    bool isRunning() const override { return running; }

    void deliver(const QImage& image) const {
        if (onFrame) {
            onFrame(image);
        }
    }
    // Live view ends on its own.
    void endsWith(const QString& reason) {
        // Cleared first, so that the callback already finds isRunning() false.
        running = false;
        if (onStop) {
            onStop(reason);
        }
    }

    bool running = false;
    bool answerStopAtOnce = true;
    int starts = 0;
    int stops = 0;
    std::function<void(const QImage&)> onFrame;
    std::function<void(const QString&)> onStop;
    std::function<void()> pendingStop;
};

class FakeDevice final : public TetheredDevice {
public:
    FakeDevice(QString bodyID, QString bodyName, TetheredDeviceState bodyState, qint64 bodyVendor = 0x04B0)
        : displayName(std::move(bodyName)), currentState(std::move(bodyState)), vendor(bodyVendor),
          m_id(std::move(bodyID)) {}

    QString id() const override { return m_id; }
    QString name() const override { return displayName; }
    TetheredDeviceState state() const override { return currentState; }
    qint64 vendorID() const override { return vendor; }
    std::shared_ptr<TetheredLiveView> liveView() const override { return live; }
    QString diagnosticLine() const override { return displayName + QStringLiteral(": fake"); }
    // Only counted: the state stays as it is until the test moves it, for example with
    // FakeBrowser::change().
    void connect() override { ++connects; }
    void disconnect() override { ++disconnects; }
    // Answers before returning, with `refusal` if one is set. No file follows by itself; the test
    // announces one with FakeBrowser::files().
    void takePicture(std::function<void(std::optional<QString>)> completion) override {
        ++pictures;
        if (refusal) {
            completion(refusal);
        } else {
            completion(std::nullopt);
        }
    }
    void deleteFiles(const QList<std::shared_ptr<TetheredFile>>& files) override { deleted.append(files); }

    QString displayName;
    TetheredDeviceState currentState;
    qint64 vendor;
    // Null until the test sets it, and liveView() then returns null.
    std::shared_ptr<FakeLiveView> live;
    std::optional<QString> refusal;
    int connects = 0;
    int disconnects = 0;
    int pictures = 0;
    QList<std::shared_ptr<TetheredFile>> deleted;

private:
    QString m_id;
};

class FakeBrowser final : public TetheredBrowser {
public:
    void start(std::function<void(const TetheredEvent&)> handler) override {
        ++starts;
        m_handler = std::move(handler);
    }
    void stop() override { ++stops; }
    QList<std::shared_ptr<TetheredDevice>> devices() const override {
        QList<std::shared_ptr<TetheredDevice>> list;
        // Copied one by one, because a list of FakeDevice pointers does not convert to a list of
        // TetheredDevice pointers.
        for (const auto& device : bodies) {
            list.append(device);
        }
        return list;
    }
    QStringList diagnostics() const override {
        return {QStringLiteral("Looking for USB camera bodies: yes")};
    }

    void send(const TetheredEvent& event) const {
        if (m_handler) {
            m_handler(event);
        }
    }
    // The body is listed before the event goes out, so a handler that asks for devices() finds it.
    // Added before start(), it is listed without any event.
    void add(const std::shared_ptr<FakeDevice>& device) {
        bodies.append(device);
        send({TetheredEvent::Added{device}});
    }
    void change(const std::shared_ptr<FakeDevice>& device, TetheredDeviceState state) {
        // Set before the event, so that a handler reading state() gets the new value.
        device->currentState = std::move(state);
        send({TetheredEvent::Changed{device}});
    }
    void remove(const std::shared_ptr<FakeDevice>& device) {
        // Taken off the list first; the event carries only the id, and devices() no longer has the
        // body when the handler runs.
        bodies.removeAll(device);
        send({TetheredEvent::Removed{device->id()}});
    }
    void files(const std::shared_ptr<FakeDevice>& device, QList<std::shared_ptr<TetheredFile>> files) const {
        send({TetheredEvent::FilesAdded{device->id(), std::move(files)}});
    }

    QList<std::shared_ptr<FakeDevice>> bodies;
    int starts = 0;
    int stops = 0;

private:
    std::function<void(const TetheredEvent&)> m_handler;
};

class FakeVideo final : public VideoCameraSource {
public:
    void start() override { ++starts; }
    void stop() override {
        ++stops;
        release();
    }
    // With `holdCaptures` set, the capture waits for stop() or cancelCapture() and then ends
    // without a picture, even if `still` is set. Otherwise it gives `still`, or `error` when there
    // is none.
    QCoro::Task<CaptureResult> capture(double aspectRatio, std::optional<QString> to) override {
        ++captures;
        lastRatio = aspectRatio;
        lastTo = to;
        if (holdCaptures) {
            auto waiting = std::make_shared<QPromise<void>>();
            waiting->start();
            m_waiting = waiting;
            const QFuture<void> released = waiting->future();
            co_await released;
            // Read after the wait, so the test can still choose the reason while the capture is
            // held.
            co_return CaptureResult{std::nullopt, error};
        }
        if (still) {
            co_return CaptureResult{still, std::nullopt};
        }
        co_return CaptureResult{std::nullopt, error};
    }
    bool previewMirrored() const override { return true; }
    std::optional<QString> deviceName() const override { return name; }
    bool accessDenied() const override { return denied; }
    void cancelCapture() override {
        ++cancels;
        release();
    }
    void select(const std::optional<QString>& deviceID) override { selections.append(deviceID); }
    QStringList diagnostics() const override { return {QStringLiteral("Video: fake")}; }

    // The device answers its start.
    void answer(bool ready) { emit startFinished(ready); }
    void onFrame(const QImage& frame) { emit previewFrame(frame); }
    void deviceChange(const std::optional<QString>& camera) { emit deviceChanged(camera); }

    std::optional<QString> name;
    bool denied = false;
    std::optional<QString> error; // the reason a capture without a still gives
    std::optional<QImage> still;
    bool holdCaptures = false;
    int starts = 0;
    int stops = 0;
    int captures = 0;
    int cancels = 0;
    double lastRatio = 0;
    std::optional<QString> lastTo;
    QList<std::optional<QString>> selections;

private:
    void release() {
        // Emptied as it is taken, so a cancelCapture() followed by stop() finishes the promise
        // once, and a release with nothing held does nothing.
        if (const auto waiting = std::exchange(m_waiting, nullptr)) {
            waiting->finish();
        }
    }
    std::shared_ptr<QPromise<void>> m_waiting;
};

} // namespace TetherFakes
