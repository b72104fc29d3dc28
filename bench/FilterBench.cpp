/*
 * Times the photo filters on a synthetic 4000 by 3000 image and on a small thumbnail scaled from
 * it, and the making of a QR code. Both filter benchmarks share one image, built on first use and
 * before their timed loops, so its cost stays out of the figures.
 */
#include "imaging/FilterPreset.h"
#include "imaging/QRCode.h"

#include <QRandomGenerator>

#include <benchmark/benchmark.h>

using Snapwell::FilterPreset;

namespace {

// A 12-megapixel shot: smooth colour gradients with sensor-like noise, so every branch of the
// filters (greys, muted colours, skin hues, saturated ones) is taken in realistic proportions.
const QImage& shot(int width, int height) {
    // Built once: width and height count only in the first call, and a later call with another
    // size would get this same image.
    static const QImage image = [width, height] {
        QImage made(width, height, QImage::Format_ARGB32_Premultiplied);
        // The fixed seed gives every run the same noise, so timings compare like with like.
        QRandomGenerator random(42);
        for (int y = 0; y < height; ++y) {
            auto* line = reinterpret_cast<QRgb*>(made.scanLine(y));
            for (int x = 0; x < width; ++x) {
                const auto noise = [&random] {
                    return static_cast<int>(random.bounded(17)) - 8;
                };
                // Noise runs from -8 to 8, so the edges need clamping: at x = 3999 the gradient is
                // 254, and 254 + 8 would overflow the channel.
                const int r = std::clamp(x * 255 / width + noise(), 0, 255);
                const int g = std::clamp(y * 255 / height + noise(), 0, 255);
                const int b = std::clamp((x + y) * 255 / (width + height) + noise(), 0, 255);
                line[x] = qRgb(r, g, b);
            }
        }
        return made;
    }();
    return image;
}

void BM_Filter12MP(benchmark::State& state, FilterPreset preset) {
    const QImage& photo = shot(4000, 3000);
    for (auto _ : state) {
        benchmark::DoNotOptimize(Snapwell::apply(preset, photo));
    }
    // Items are pixels, 12 million per iteration.
    state.SetItemsProcessed(state.iterations() * 4000 * 3000);
}
BENCHMARK_CAPTURE(BM_Filter12MP, mono, FilterPreset::mono)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Filter12MP, sepia, FilterPreset::sepia)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Filter12MP, vivid, FilterPreset::vivid)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Filter12MP, noir, FilterPreset::noir)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Filter12MP, warm, FilterPreset::warm)->Unit(benchmark::kMillisecond);

// The review screen's six previews of a 200-pixel thumbnail.
void BM_SixPreviews(benchmark::State& state) {
    const QImage thumbnail = shot(4000, 3000).scaled(200, 150);
    for (auto _ : state) {
        // One iteration covers the whole set of presets, so the reported time is for all the
        // previews together.
        for (FilterPreset preset : Omberly::allCases<FilterPreset>()) {
            benchmark::DoNotOptimize(Snapwell::apply(preset, thumbnail));
        }
    }
}
BENCHMARK(BM_SixPreviews)->Unit(benchmark::kMicrosecond);

void BM_QRCodeScale12(benchmark::State& state) {
    const QString link = QStringLiteral("http://192.168.1.2:8080/e/abc");
    for (auto _ : state) {
        benchmark::DoNotOptimize(Snapwell::QRCode::generate(link, 12));
    }
}
BENCHMARK(BM_QRCodeScale12)->Unit(benchmark::kMicrosecond);

} // namespace
