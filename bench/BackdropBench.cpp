/*
 * Times replacing the background of a 12-megapixel portrait, and on their own the person mask and
 * the scaling of a backdrop to fill a frame. Each benchmark builds its pictures before its timed
 * loop, so drawing and scaling them stays out of the figures, and holds a guard that keeps OpenCV
 * on one thread until it returns.
 */
#include "imaging/BackdropReplacer.h"
#include "imaging/PersonSegmenter.h"

#include "BenchSmoke.h"

#include <QDir>
#include <QLinearGradient>
#include <QPainter>

#include <opencv2/core.hpp>

#include <benchmark/benchmark.h>

using namespace Snapwell;

namespace {

// A 12-megapixel shot (4000 × 3000) of the test portrait and a full-HD backdrop.
QImage twelveMegapixelShot() {
    const QImage portrait(QDir(QStringLiteral(LUMABO_BENCH_DATA)).filePath(QStringLiteral("astronaut.png")));
    // The aspect ratio is ignored so that the shot has exactly 4000 × 3000 pixels whatever the
    // portrait's shape.
    return portrait.scaled(4000, 3000, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
        .convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

QImage fullHDBackdrop() {
    // A new QImage starts with undefined pixels; the gradient fill below covers its whole
    // rectangle.
    QImage backdrop(1920, 1080, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&backdrop);
    QLinearGradient gradient(0, 0, 1920, 1080);
    gradient.setColorAt(0, QColor(30, 60, 160));
    gradient.setColorAt(1, QColor(240, 120, 40));
    painter.fillRect(backdrop.rect(), gradient);
    return backdrop;
}

// The target is stated for one core: OpenCV runs on one thread while the benchmark runs, and on as many
// as before once it ends, for the benchmarks after it.
class OneOpenCVThread {
public:
    // The old count is read in the initialiser, before the body changes it.
    OneOpenCVThread() : m_saved(cv::getNumThreads()) { cv::setNumThreads(1); }
    ~OneOpenCVThread() { cv::setNumThreads(m_saved); }
    OneOpenCVThread(const OneOpenCVThread&) = delete;
    OneOpenCVThread& operator=(const OneOpenCVThread&) = delete;

private:
    int m_saved;
};

void BM_BackdropReplace12MP(benchmark::State& state) {
    // Being a local object, the guard also restores the thread count on the early return below.
    const OneOpenCVThread oneThread;
    const QImage shot = twelveMegapixelShot();
    const QImage backdrop = fullHDBackdrop();
    if (!PersonSegmenter::shared().isReady()) {
        state.SkipWithError("segmentation model missing: run scripts/fetch-models.sh");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(BackdropReplacer::replace(shot, backdrop));
    }
}
BENCHMARK(BM_BackdropReplace12MP)->Unit(benchmark::kMillisecond)->MinTime(BenchSmoke::minTime(3.0));

void BM_PersonMask12MP(benchmark::State& state) {
    const OneOpenCVThread oneThread;
    const QImage shot = twelveMegapixelShot();
    for (auto _ : state) {
        QString error;
        benchmark::DoNotOptimize(PersonSegmenter::shared().personMask(shot, &error));
    }
}
BENCHMARK(BM_PersonMask12MP)->Unit(benchmark::kMillisecond);

void BM_AspectFill12MP(benchmark::State& state) {
    const OneOpenCVThread oneThread;
    const QImage backdrop = fullHDBackdrop();
    for (auto _ : state) {
        // The target is 4:3 and the backdrop 16:9, so their shapes differ.
        benchmark::DoNotOptimize(BackdropReplacer::aspectFill(backdrop, QRect(0, 0, 4000, 3000)));
    }
}
BENCHMARK(BM_AspectFill12MP)->Unit(benchmark::kMillisecond);

} // namespace
