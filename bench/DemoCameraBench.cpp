#include "camera/DemoCameraSource.h"

#include "BenchApplication.h"
#include "BenchSmoke.h"
#include "support/ScopedEnvironment.h"
#include "uikit/PreparedImage.h"

#include <benchmark/benchmark.h>

#include <QEventLoop>
#include <QGuiApplication>
#include <QTime>

#include <memory>

using Snapwell::DemoCameraSource;

namespace {

// Fonts and queued delivery need an application; one is made when no other benchmark made it.
// The cost of drawing one frame of the test picture (gradient, disc and clock text) covering the
// size given: 0 × 0 is the full 1280 × 720 picture.
void BM_DemoTestPictureRender(benchmark::State& state) {
    ensureGuiApplication();
    qint64 tick = 0;
    const QTime time(12, 34, 56);
    const QSize cover(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(DemoCameraSource::renderTestPicture(++tick, time, cover));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DemoTestPictureRender)
    ->Args({0, 0})
    ->Args({1024, 640})
    ->Args({1920, 1080})
    ->Unit(benchmark::kMillisecond);

// Frames a subscriber on the GUI thread receives from a started demo camera, one per iteration;
// the CPU time is the whole process's (the "camera.demo" thread included) per delivered frame.
void BM_DemoPreviewDelivery(benchmark::State& state) {
    ensureGuiApplication();
    const ScopedEnvironment testPicture("SNAPWELL_DEMO_PHOTOS", std::nullopt);
    DemoCameraSource source;
    qint64 delivered = 0;
    QObject::connect(&source, &Snapwell::CameraSource::previewFrame, [&](const QImage&) { ++delivered; });
    source.start();
    while (delivered == 0) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    for (auto _ : state) {
        const qint64 before = delivered;
        while (delivered == before) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }
    }
    source.stop();
    state.counters["fps"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DemoPreviewDelivery)
    ->Iterations(BenchSmoke::iterations(75))
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

namespace {

// A camera frame prepared for a full 1920 × 1080 screen: a 1280 × 720 frame (a common webcam's, and
// the demo camera's at most before) enlarged to cover it, and a frame already at that size.
void BM_PreparePreviewFullScreen(benchmark::State& state) {
    ensureGuiApplication();
    const QSize frameSize(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    const std::optional<QImage> frame = DemoCameraSource::renderTestPicture(1, QTime(12, 34, 56), frameSize);
    Snapwell::PrepSpec spec;
    spec.size = QSize(1920, 1080);
    spec.mode = Snapwell::PrepSpec::Mode::fill;
    for (auto _ : state) {
        benchmark::DoNotOptimize(Snapwell::prepareImage(frame.value_or(QImage()), spec));
    }
}
BENCHMARK(BM_PreparePreviewFullScreen)->Args({1280, 720})->Args({1920, 1080})->Unit(benchmark::kMillisecond);

} // namespace
