#include "imaging/FaceLandmarks.h"
#include "imaging/SkinSmoother.h"

#include <QDir>
#include <QPainter>

#include <benchmark/benchmark.h>

#include <sched.h>

using namespace Snapwell;
using Omberly::SkinSmoothing;

namespace {

QImage astronaut() {
    return QImage(QDir(QStringLiteral(LUMABO_BENCH_DATA)).filePath(QStringLiteral("astronaut.png")))
        .convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

// A 12-megapixel shot (4000 × 3000): the portrait at 3000 × 3000 in the middle, its face about 520
// pixels wide, on the colour of its studio wall.
QImage oneFaceShot() {
    const QImage portrait = astronaut();
    QImage shot(4000, 3000, QImage::Format_ARGB32_Premultiplied);
    shot.fill(portrait.pixel(500, 10));
    QPainter painter(&shot);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QRect(500, 0, 3000, 3000), portrait);
    return shot;
}

// The same size with four copies of the portrait's head, scaled to faces of about 340 to 470 pixels.
QImage fourFaceShot() {
    const QImage head = astronaut().copy(140, 20, 170, 200);
    QImage shot(4000, 3000, QImage::Format_ARGB32_Premultiplied);
    shot.fill(head.pixel(2, 2));
    QPainter painter(&shot);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QList<QRect> places{
        {200, 150, 900, 1059}, {2200, 250, 800, 941}, {600, 1650, 700, 824}, {2600, 1600, 650, 765}};
    for (const QRect& place : places) {
        painter.drawImage(place, head);
    }
    return shot;
}

// Made on first use, so that running other benchmarks does not pay for them.
const QImage& oneFace() {
    static const QImage shot = oneFaceShot();
    return shot;
}

const QImage& fourFaces() {
    static const QImage shot = fourFaceShot();
    return shot;
}

// The target is stated for one core: the whole process is kept on the core it starts on while the
// benchmark runs, and the CPU column counts every thread of the process. When it ends, every thread goes
// back to the cores it had, those made meanwhile (which took the one core) included, so that the
// benchmarks after it have the machine's cores.
class PinnedToOneCore {
public:
    PinnedToOneCore() {
        sched_getaffinity(0, sizeof m_saved, &m_saved);
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(sched_getcpu(), &one);
        sched_setaffinity(0, sizeof(one), &one);
    }
    ~PinnedToOneCore() {
        for (const QString& task :
             QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            sched_setaffinity(task.toInt(), sizeof m_saved, &m_saved);
        }
    }
    PinnedToOneCore(const PinnedToOneCore&) = delete;
    PinnedToOneCore& operator=(const PinnedToOneCore&) = delete;

private:
    cpu_set_t m_saved{};
};

// Reads the face models and warms the tables before anything is timed, on the benchmark's one core.
bool prepare(benchmark::State& state, const QImage& shot, qsizetype expectedFaces) {
    FaceLandmarks::shared();
    const std::optional<SkinSmoother::Raster> raster =
        SkinSmoother::Raster::make(shot, SkinSmoother::rasterMaxSide);
    const QList<SkinSmoother::Face> faces =
        raster ? SkinSmoother::detectFaces(raster->image) : QList<SkinSmoother::Face>();
    if (faces.size() != expectedFaces) {
        state.SkipWithError("the test shot's faces were not all found");
        return false;
    }
    return SkinSmoother::smooth(shot, SkinSmoothing::light, faces, *raster).has_value();
}

// The engine's whole step: reduced copy, faces and landmarks, analysis and rendering.
void BM_SkinSmooth12MP(benchmark::State& state, const QImage& (*makeShot)(), qsizetype faces,
                       SkinSmoothing level) {
    const PinnedToOneCore oneCore;
    const QImage& shot = makeShot();
    if (!prepare(state, shot, faces)) {
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(SkinSmoother::apply(shot, level));
    }
}

// Its parts, one face.
void BM_SkinSmoothRaster12MP(benchmark::State& state) {
    const PinnedToOneCore oneCore;
    const QImage& shot = oneFace();
    for (auto _ : state) {
        benchmark::DoNotOptimize(SkinSmoother::Raster::make(shot, SkinSmoother::rasterMaxSide));
    }
}

void BM_SkinSmoothDetect(benchmark::State& state) {
    const PinnedToOneCore oneCore;
    const QImage& shot = oneFace();
    if (!prepare(state, shot, 1)) {
        return;
    }
    const SkinSmoother::Raster raster = SkinSmoother::Raster::make(shot, SkinSmoother::rasterMaxSide).value();
    for (auto _ : state) {
        benchmark::DoNotOptimize(SkinSmoother::detectFaces(raster.image));
    }
}

void BM_SkinSmoothRender12MP(benchmark::State& state, const QImage& (*makeShot)(), qsizetype expectedFaces) {
    const PinnedToOneCore oneCore;
    const QImage& shot = makeShot();
    if (!prepare(state, shot, expectedFaces)) {
        return;
    }
    const SkinSmoother::Raster raster = SkinSmoother::Raster::make(shot, SkinSmoother::rasterMaxSide).value();
    const QList<SkinSmoother::Face> faces = SkinSmoother::detectFaces(raster.image);
    for (auto _ : state) {
        benchmark::DoNotOptimize(SkinSmoother::smooth(shot, SkinSmoothing::light, faces, raster));
    }
}

BENCHMARK_CAPTURE(BM_SkinSmooth12MP, OneFaceLight, oneFace, 1, SkinSmoothing::light)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_SkinSmooth12MP, OneFaceStrong, oneFace, 1, SkinSmoothing::strong)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_SkinSmooth12MP, FourFacesLight, fourFaces, 4, SkinSmoothing::light)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();
BENCHMARK(BM_SkinSmoothRaster12MP)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_SkinSmoothDetect)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
// The copy of the photo that becomes the result: on machines where fresh memory is slow to map (virtual
// machines), it is a large part of the rendering.
void BM_SkinSmoothPhotoCopy12MP(benchmark::State& state) {
    const PinnedToOneCore oneCore;
    const QImage& shot = oneFace();
    for (auto _ : state) {
        benchmark::DoNotOptimize(shot.copy());
    }
}

BENCHMARK_CAPTURE(BM_SkinSmoothRender12MP, OneFace, oneFace, 1)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_SkinSmoothRender12MP, FourFaces, fourFaces, 4)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

BENCHMARK(BM_SkinSmoothPhotoCopy12MP)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

} // namespace
