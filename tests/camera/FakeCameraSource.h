#pragma once

// Camera sources for the manager's tests: one with only the base contract, one that also reports
// devices and status. Captures either answer at once or wait until the test lets them go.

#include "camera/CameraManager.h"
#include "camera/CameraSource.h"

#include <QCoroSignal>
#include <QCoroTask>
#include <QMetaMethod>
#include <QObject>
#include <QTest>

#include <memory>

namespace FakeCamera {

// Opens once with a result; a capture waiting on it then returns that result.
class Gate : public QObject {
    Q_OBJECT
public:
    void open(std::optional<QImage> image) {
        result = std::move(image);
        isOpen = true;
        emit opened();
    }
    std::optional<QImage> result;
    bool isOpen = false;
signals:
    void opened();
};

class Source : public Snapwell::CameraSource {
public:
    // What a capture gives when it does not wait.
    std::optional<QImage> nextImage;
    std::optional<QString> nextError;
    // Captures wait for `release`, `cancelCapture` or (when honoured) `stop`.
    bool captureWaits = false;
    bool stopEndsCapture = true;

    int startCount = 0;
    int stopCount = 0;
    int cancelCount = 0;
    int captureCount = 0;
    double lastAspectRatio = 0;
    std::optional<QString> lastTo;
    std::optional<QString> name = QStringLiteral("Fake camera");

    // Every preview size it was told, in order.
    QList<QSize> previewSizes;

    void start() override { ++startCount; }
    void setPreviewSize(const QSize& size) override { previewSizes << size; }
    // What the camera reports, as a real source would on the GUI thread.
    void onFrame(const QImage& frame) { emit previewFrame(frame); }
    void onReady(bool ready) { emit startFinished(ready); }
    bool framesHeard() const {
        return isSignalConnected(QMetaMethod::fromSignal(&CameraSource::previewFrame));
    }
    void stop() override {
        ++stopCount;
        if (stopEndsCapture) {
            endWaitingCapture();
        }
    }
    // Without an image, the capture gives `nextError` as it was when the capture began.
    QCoro::Task<Snapwell::CaptureResult> capture(double aspectRatio, std::optional<QString> to) override {
        ++captureCount;
        lastAspectRatio = aspectRatio;
        lastTo = to;
        const std::optional<QString> error = nextError;
        if (!captureWaits) {
            co_return result(nextImage, error);
        }
        auto gate = std::make_shared<Gate>();
        m_gate = gate;
        if (!gate->isOpen) {
            co_await qCoro(gate.get(), &Gate::opened);
        }
        co_return result(gate->result, error);
    }
    std::optional<QString> deviceName() const override { return name; }
    void cancelCapture() override {
        ++cancelCount;
        endWaitingCapture();
    }

    bool isWaiting() const {
        const auto gate = m_gate.lock();
        return gate && !gate->isOpen;
    }
    // Lets the waiting capture return `image`.
    void release(std::optional<QImage> image) {
        if (const auto gate = m_gate.lock(); gate && !gate->isOpen) {
            gate->open(std::move(image));
        }
    }

private:
    void endWaitingCapture() { release(std::nullopt); }
    static Snapwell::CaptureResult result(std::optional<QImage> image, std::optional<QString> error) {
        if (image) {
            error.reset();
        }
        return Snapwell::CaptureResult{std::move(image), std::move(error)};
    }

    std::weak_ptr<Gate> m_gate;
};

class ReportingSource : public Source,
                        public Snapwell::CameraDeviceReporting,
                        public Snapwell::CameraStatusReporting {
public:
    int reselectCount = 0;

    void onDevice(const std::optional<QString>& camera) { emit deviceChanged(camera); }
    void onStatus(const Snapwell::CameraStatus& status) { emit statusChanged(status); }
    void reselect() override { ++reselectCount; }
};

// Runs a capture to its end from the event loop and keeps what it returned.
struct Outcome {
    bool done = false;
    std::optional<QImage> image;
    std::optional<QString> error;
};

inline QCoro::Task<> collect(QCoro::Task<Snapwell::CaptureResult> task, std::shared_ptr<Outcome> outcome) {
    Snapwell::CaptureResult result = co_await task;
    outcome->image = std::move(result.image);
    outcome->error = std::move(result.error);
    outcome->done = true;
}

inline std::shared_ptr<Outcome> run(QCoro::Task<Snapwell::CaptureResult> task) {
    auto outcome = std::make_shared<Outcome>();
    collect(std::move(task), outcome);
    return outcome;
}

// Short bounded waits: these only wait for the event loop, never for a clock.
inline bool finishes(const std::shared_ptr<Outcome>& outcome) {
    return QTest::qWaitFor([&] { return outcome->done; }, 60000);
}

} // namespace FakeCamera
