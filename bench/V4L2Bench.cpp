// Webcam preview throughput: a scripted camera that always has the next full-HD MJPEG frame ready,
// through the webcam source to a subscriber on the main thread; and the per-frame conversion cost.

#include "camera/AVCameraSource.h"
#include "support/FakeV4L2Backend.h"

#include "BenchSmoke.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <linux/videodev2.h>

namespace {

// The one made first by another benchmark, or a plain one.
QCoreApplication& application() {
    // Qt allows one application object per process, so an instance that already exists has to be
    // reused.
    if (QCoreApplication* made = QCoreApplication::instance()) {
        return *made;
    }
    // QCoreApplication keeps references to argc and argv for as long as it lives, so these are
    // static too, and the application is never deleted.
    static int argc = 1;
    static char name[] = "lumabo_bench";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = new QCoreApplication(argc, argv);
    return *app;
}

// A picture with the texture of a room seen by a webcam: smooth light with some sensor noise.
QImage scene(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    // The fixed seed gives the same picture on each run, so the encoded frame does not change from
    // one run to the next.
    QRandomGenerator random(42);
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            // The range is -8 to 8, and the same value goes into all three channels, so the noise
            // changes brightness rather than hue.
            const int noise = static_cast<int>(random.bounded(17)) - 8;
            // At 1920 × 1080 red runs from 60 to 209 (1919 * 150 / 1920 is 149), green from 90 to
            // 209 and blue from 140 down to 61. With 8 of noise either way, nothing reaches the
            // clamp at this size.
            const int red = std::clamp(60 + x * 150 / width + noise, 0, 255);
            const int green = std::clamp(90 + y * 120 / height + noise, 0, 255);
            const int blue = std::clamp(140 - (x + y) * 80 / (width + height) + noise, 0, 255);
            line[x] = qRgb(red, green, blue);
        }
    }
    return image;
}

// Encoded on the first call and kept, so callers fetch it before their timed loop to leave the
// encoding out of the figures.
const Platform::V4L2Frame& mjpeg1080() {
    static const Platform::V4L2Frame frame = Fake::mjpegFrame(scene(1920, 1080), 80);
    return frame;
}

Platform::V4L2Frame yuyv1080() {
    Platform::V4L2Frame frame;
    frame.pixelFormat = V4L2_PIX_FMT_YUYV;
    frame.width = 1920;
    frame.height = 1080;
    // YUYV stores two pixels in four bytes: 3840 bytes a row without padding, 4,147,200 for the
    // frame.
    frame.bytesPerLine = 1920 * 2;
    frame.data.resize(1920 * 2 * 1080);
    QRandomGenerator random(7);
    for (qsizetype i = 0; i < frame.data.size(); ++i) {
        // Values run from 16 to 235. Those above 127 turn negative as char, but the stored byte is
        // the same.
        frame.data[i] = static_cast<char>(16 + random.bounded(220));
    }
    return frame;
}

void BM_PreviewFramesDeliveredMJPEG1080p(benchmark::State& state) {
    QCoreApplication& app = application();
    QTemporaryDir folder;
    auto defaults = Platform::UserDefaults::at(folder.path(), QStringLiteral("bench"));
    auto backend = std::make_shared<Fake::FakeV4L2Backend>();
    const QString id = QStringLiteral("bench-cam");
    backend->addDevice({Fake::device(id, QStringLiteral("Bench Cam"), 0, true)});
    backend->setContinuousFrame(id, mjpeg1080());

    Snapwell::AVCameraSource source(Snapwell::CameraPreferences(defaults), backend);
    qint64 delivered = 0;
    bool ready = false;
    QObject::connect(&source, &Snapwell::CameraSource::previewFrame,
                     [&](const QImage& frame) { delivered += frame.width() == 1920 ? 1 : 0; });
    QObject::connect(&source, &Snapwell::CameraSource::startFinished, [&](bool ok) { ready = ok; });
    source.start();
    while (!ready) {
        app.processEvents(QEventLoop::WaitForMoreEvents);
    }

    QElapsedTimer clock;
    clock.start();
    // Frames that arrived during start-up are subtracted, since the clock did not cover them.
    const qint64 first = delivered;
    for (auto _ : state) {
        const qint64 before = delivered;
        // One pass of the event loop may deliver several frames, so an iteration stands for at
        // least one frame. The rate below is therefore worked out from the delivered count, not
        // from the iterations.
        while (delivered == before) {
            app.processEvents(QEventLoop::WaitForMoreEvents);
        }
    }
    const double seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
    state.counters["frames_per_second"] = static_cast<double>(delivered - first) / seconds;
    state.counters["frame_bytes"] = static_cast<double>(mjpeg1080().data.size());
    // The connected lambdas write to delivered and ready, which go out of scope before source
    // does, so it is stopped while they still exist.
    source.stop();
}
BENCHMARK(BM_PreviewFramesDeliveredMJPEG1080p)
    ->UseRealTime()
    ->MinTime(BenchSmoke::minTime(3.0))
    ->Unit(benchmark::kMillisecond);

void BM_DecodeAndConvertMJPEG1080p(benchmark::State& state) {
    const Platform::V4L2Frame& frame = mjpeg1080();
    for (auto _ : state) {
        benchmark::DoNotOptimize(frame.toImage());
    }
    state.counters["frame_bytes"] = static_cast<double>(frame.data.size());
}
BENCHMARK(BM_DecodeAndConvertMJPEG1080p)->Unit(benchmark::kMillisecond);

void BM_ConvertYUYV1080p(benchmark::State& state) {
    const Platform::V4L2Frame frame = yuyv1080();
    for (auto _ : state) {
        benchmark::DoNotOptimize(frame.toImage());
    }
}
BENCHMARK(BM_ConvertYUYV1080p)->Unit(benchmark::kMillisecond);

void BM_TurnFrame1080p(benchmark::State& state) {
    // Decoded once, outside the loop, so that just the turn is timed. Mirroring on both axes
    // equals a rotation by 180 degrees.
    const QImage frame = *mjpeg1080().toImage();
    for (auto _ : state) {
        benchmark::DoNotOptimize(frame.mirrored(true, true));
    }
}
BENCHMARK(BM_TurnFrame1080p)->Unit(benchmark::kMillisecond);

} // namespace
