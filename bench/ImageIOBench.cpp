// Reduced decoding of a camera-sized JPEG against decoding it whole.

#include "Platform/BoundedImage.h"
#include "imaging/ImageIOUtil.h"

#include <benchmark/benchmark.h>

#include <QBuffer>
#include <QImageReader>
#include <QImageWriter>
#include <QRandomGenerator>

namespace {

// A 12-megapixel photo: a colour gradient with sensor-like noise, at a camera's usual quality.
constexpr int kWidth = 4000;
constexpr int kHeight = 3000;
constexpr int kCameraQuality = 92;
// The upper bound of `bounded()` is exclusive, so the noise added to a pixel runs from 0 to 23.
constexpr int kNoise = 24;

// Built on the first call and kept for the life of the process. Each benchmark calls this before
// its timing loop, so painting and encoding the picture stay out of the measurements.
const QByteArray& cameraJPEG() {
    static const QByteArray jpeg = [] {
        QImage image(kWidth, kHeight, QImage::Format_RGB32);
        // A fixed seed gives the same noise on each run, which keeps timings comparable.
        QRandomGenerator random(12);
        for (int y = 0; y < kHeight; ++y) {
            auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
            for (int x = 0; x < kWidth; ++x) {
                const int n = random.bounded(kNoise);
                // One `n` goes to all three channels, so the noise shifts brightness. Sums stay
                // within a byte: at x = 3999, red is 199 + 23 = 222 at most.
                line[x] = qRgb(x * 200 / kWidth + n, y * 200 / kHeight + n, 120 + n);
            }
        }
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        QImageWriter writer(&buffer, "jpeg");
        writer.setQuality(kCameraQuality);
        writer.write(image);
        return bytes;
    }();
    return jpeg;
}

void DecodeBoundedTo1024(benchmark::State& state) {
    const QByteArray& jpeg = cameraJPEG();
    for (auto _ : state) {
        auto image = Platform::decodeBounded(jpeg, 1024);
        benchmark::DoNotOptimize(image);
    }
    state.counters["bytes"] = double(jpeg.size());
}

void DecodeBoundedFullSize(benchmark::State& state) {
    const QByteArray& jpeg = cameraJPEG();
    for (auto _ : state) {
        // The bound equals the longer side, 4000, so the picture already fits and needs no
        // reduction.
        auto image = Platform::decodeBounded(jpeg, kWidth);
        benchmark::DoNotOptimize(image);
    }
}

void QImageReaderFullDecode(benchmark::State& state) {
    // `QBuffer` takes a pointer to a non-const array, hence this implicitly shared copy.
    QByteArray jpeg = cameraJPEG();
    for (auto _ : state) {
        // Reading advances the buffer, so each pass starts with a new one.
        QBuffer buffer(&jpeg);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer, "jpeg");
        QImage image = reader.read();
        benchmark::DoNotOptimize(image);
    }
}

// What reduction would cost without scaled decoding: the whole picture first, then a smooth reduction.
void FullDecodeThenThumbnail1024(benchmark::State& state) {
    const QByteArray& jpeg = cameraJPEG();
    for (auto _ : state) {
        // Both steps are timed; subtracting `DecodeBoundedFullSize` leaves roughly the thumbnail's
        // share.
        const auto full = Platform::decodeBounded(jpeg, kWidth);
        auto image = Snapwell::ImageIOUtil::thumbnail(*full, 1024);
        benchmark::DoNotOptimize(image);
    }
}

} // namespace

BENCHMARK(DecodeBoundedTo1024)->Unit(benchmark::kMillisecond);
BENCHMARK(DecodeBoundedFullSize)->Unit(benchmark::kMillisecond);
BENCHMARK(QImageReaderFullDecode)->Unit(benchmark::kMillisecond);
BENCHMARK(FullDecodeThenThumbnail1024)->Unit(benchmark::kMillisecond);
