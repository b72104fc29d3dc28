// The collage of a four-shot 4 × 6 inch page at 300 dpi from 12-megapixel camera files, against
// decoding the same files whole; and the GIF writer on booth-sized frames.

#include "imaging/Animator.h"
#include "imaging/Collage.h"

#include <benchmark/benchmark.h>

#include <QImageReader>
#include <QImageWriter>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <chrono>

namespace {

using Omberly::Template;

// About 13 megapixels in a camera's 3 : 2, with sensor-like noise at a camera's usual quality, so
// the files decode like real ones (noise makes entropy decoding the dominant cost).
constexpr int kShotWidth = 4400;
constexpr int kShotHeight = 2950;
constexpr int kCameraQuality = 92;
constexpr int kNoise = 24;
constexpr int kShotCount = 4;

struct Fixture {
    QTemporaryDir dir;
    QStringList shots;
    Template layout;
    QList<QImage> gifFrames;

    Fixture() {
        QRandomGenerator random(7);
        for (int i = 0; i < kShotCount; ++i) {
            QImage image(kShotWidth, kShotHeight, QImage::Format_RGB32);
            for (int y = 0; y < kShotHeight; ++y) {
                auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
                for (int x = 0; x < kShotWidth; ++x) {
                    const int n = random.bounded(kNoise);
                    line[x] = qRgb(x * 200 / kShotWidth + n, y * 200 / kShotHeight + n, 40 * i + 60 + n);
                }
            }
            const QString path = dir.filePath(QStringLiteral("shot%1.jpg").arg(i + 1));
            QImageWriter writer(path, "jpeg");
            writer.setQuality(kCameraQuality);
            writer.write(image);
            shots.append(path);
            // Preview-sized frames for the GIF: the same picture reduced, as the engine hands them over.
            gifFrames.append(image.scaled(1200, 800, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
        }
        // Portrait 4 × 6 at 300 dpi: two columns of two portrait slots, a band for branding below.
        layout.name = QStringLiteral("Four shots");
        layout.page = {1200, 1800};
        layout.photos = {{40, 40, 540, 700}, {620, 40, 540, 700}, {40, 780, 540, 700}, {620, 780, 540, 700}};
    }

    QString output() const { return dir.filePath(QStringLiteral("collage.jpg")); }
};

const Fixture& fixture() {
    static const Fixture f;
    return f;
}

void decodeAllWhole(const QStringList& shots) {
    for (const QString& shot : shots) {
        QImageReader reader(shot);
        QImage image = reader.read();
        benchmark::DoNotOptimize(image);
    }
}

void ComposeFourShotPage(benchmark::State& state) {
    const Fixture& f = fixture();
    const Snapwell::Collage::Art art(f.layout);
    for (auto _ : state) {
        auto page = Snapwell::Collage::compose(f.layout, f.shots, f.output(), art);
        benchmark::DoNotOptimize(page);
    }
}

void DecodeFourShotsWhole(benchmark::State& state) {
    const Fixture& f = fixture();
    for (auto _ : state) {
        decodeAllWhole(f.shots);
    }
}

// Both in one run, alternating, so that the ratio is not skewed by the machine's state.
void ComposeOverWholeDecode(benchmark::State& state) {
    using Clock = std::chrono::steady_clock;
    const Fixture& f = fixture();
    const Snapwell::Collage::Art art(f.layout);
    std::chrono::duration<double, std::milli> composing{0};
    std::chrono::duration<double, std::milli> decoding{0};
    for (auto _ : state) {
        const auto start = Clock::now();
        auto page = Snapwell::Collage::compose(f.layout, f.shots, f.output(), art);
        benchmark::DoNotOptimize(page);
        const auto composed = Clock::now();
        decodeAllWhole(f.shots);
        decoding += Clock::now() - composed;
        composing += composed - start;
    }
    const double iterations = static_cast<double>(state.iterations());
    state.counters["compose_ms"] = composing.count() / iterations;
    state.counters["decode_ms"] = decoding.count() / iterations;
    state.counters["ratio"] = composing.count() / decoding.count();
}

void WriteGIFFourFrames(benchmark::State& state) {
    const Fixture& f = fixture();
    const QString output = f.dir.filePath(QStringLiteral("collage.gif"));
    for (auto _ : state) {
        benchmark::DoNotOptimize(Snapwell::Animator::writeGIF(f.gifFrames, 0.5, state.range(0), output));
    }
}

} // namespace

BENCHMARK(ComposeFourShotPage)->Unit(benchmark::kMillisecond);
BENCHMARK(DecodeFourShotsWhole)->Unit(benchmark::kMillisecond);
BENCHMARK(ComposeOverWholeDecode)->Unit(benchmark::kMillisecond);
// At their own size (1200) and at the engine's 900 pixels.
BENCHMARK(WriteGIFFourFrames)->Arg(1200)->Arg(900)->Unit(benchmark::kMillisecond);
