#pragma once

#include "camera/CameraSource.h"
#include "camera/FrameRelay.h"

#include <QTime>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace Snapwell {

// A synthetic camera for demonstrations and tests without hardware: an animated test picture with a
// running clock at 15 frames a second, or the photos of the folder named by "SNAPWELL_DEMO_PHOTOS",
// one per capture. Drawing, the frame clock and the still step run on its own "camera.demo" thread.
class DemoCameraSource final : public CameraSource {
    Q_OBJECT
public:
    // "SNAPWELL_DEMO_CAMERA" is exactly "1".
    static bool isRequested();

    // Books a clock's next preview frame: `frame` is to be called, from any thread, once `delay` has
    // passed; it draws on the camera's thread.
    using FrameBooking = std::function<void(std::chrono::milliseconds delay, std::function<void()> frame)>;

    // With a `booking`, the frames after the first of each start come when it calls them (tests hold
    // them back and count the clocks that book); without one, on the camera's thread at their time.
    explicit DemoCameraSource(FrameBooking booking = {});
    ~DemoCameraSource() override;
    DemoCameraSource(const DemoCameraSource&) = delete;
    DemoCameraSource& operator=(const DemoCameraSource&) = delete;

    void start() override;
    void stop() override;
    // The frame in the preview (a fresh one before the first), cropped and written; with demo photos
    // the preview then moves on to the next photo. A JPEG that cannot be written fails the capture.
    QCoro::Task<CaptureResult> capture(double aspectRatio, std::optional<QString> to) override;
    std::optional<QString> deviceName() const override;
    // Preview frames are drawn just large enough to cover `size` (up to 3840 × 2160); stills stay
    // 1280 × 720.
    void setPreviewSize(const QSize& size) override;

    // One 1280 × 720 frame of the test picture; `tick` is the frame count that drives the animation.
    // With a `cover` size, the whole picture scaled to just cover it (up to 3840 × 2160): one side
    // matches, the other is at least as long.
    static std::optional<QImage> renderTestPicture(qint64 tick, const QTime& time, const QSize& cover = {});

    class Queue;

private:
    // Frames from the queue; they stop with this source, even while a capture keeps the queue.
    FrameRelay m_frames;
    std::shared_ptr<Queue> m_queue;
    bool m_running = false;
};

} // namespace Snapwell
