#include "camera/DemoCameraSource.h"

#include "BenchApplication.h"

#include <benchmark/benchmark.h>

#include <QEventLoop>
#include <QGuiApplication>
#include <QTime>

#include <memory>

using Snapwell::DemoCameraSource;

namespace {

// Fonts and queued delivery need an application; one is made when no other benchmark made it.
// The cost of drawing one frame of the test picture (1280 × 720, gradient, disc and clock text).
void BM_DemoTestPictureRender(benchmark::State& state) {
    ensureGuiApplication();
    qint64 tick = 0;
    const QTime time(12, 34, 56);
    for (auto _ : state) {
        benchmark::DoNotOptimize(DemoCameraSource::renderTestPicture(++tick, time));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DemoTestPictureRender)->Unit(benchmark::kMillisecond);

// Frames a subscriber on the GUI thread receives from a started demo camera, one per iteration;
// the CPU time is the whole process's (the "camera.demo" thread included) per delivered frame.
void BM_DemoPreviewDelivery(benchmark::State& state) {
    ensureGuiApplication();
    qunsetenv("SNAPWELL_DEMO_PHOTOS");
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
    ->Iterations(75)
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMillisecond);

} // namespace
