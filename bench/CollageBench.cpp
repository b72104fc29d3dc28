// The collage of a four-shot 4 × 6 inch page at 300 dpi from 12-megapixel camera files, against
// decoding the same files whole; and the GIF writer on booth-sized frames, alone and against
// Pillow's GIF writer on the same frames (python3 with PIL, Debian's python3-pil).

#include "imaging/Animator.h"
#include "imaging/Collage.h"
#include "support/FirstMadePage.h"

#include "BenchApplication.h"
#include "BenchSmoke.h"

#include <benchmark/benchmark.h>

#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtMath>

#include <chrono>
#include <cmath>
#include <optional>

#include <malloc.h>
#include <sys/resource.h>

namespace {

using Omberly::Template;

// About 13 megapixels in a camera's 3 : 2, with sensor-like noise at a camera's usual quality, so
// the files decode like real ones (noise makes entropy decoding the dominant cost).
constexpr int kShotWidth = 4400;
constexpr int kShotHeight = 2950;
constexpr int kCameraQuality = 92;
constexpr int kNoise = 24;
constexpr int kShotCount = 4;

// The shot `index` of the fixture: the same pixels each time it is made.
QImage cameraShot(int index) {
    QRandomGenerator random(7 + quint32(index));
    QImage image(kShotWidth, kShotHeight, QImage::Format_RGB32);
    for (int y = 0; y < kShotHeight; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < kShotWidth; ++x) {
            const int n = random.bounded(kNoise);
            line[x] = qRgb(x * 200 / kShotWidth + n, y * 200 / kShotHeight + n, 40 * index + 60 + n);
        }
    }
    return image;
}

struct Fixture {
    QTemporaryDir dir;
    QStringList shots;
    Template layout;

    Fixture() {
        for (int i = 0; i < kShotCount; ++i) {
            const QString path = dir.filePath(QStringLiteral("shot%1.jpg").arg(i + 1));
            QImageWriter writer(path, "jpeg");
            writer.setQuality(kCameraQuality);
            writer.write(cameraShot(i));
            shots.append(path);
        }
        // Portrait 4 × 6 at 300 dpi: two columns of two portrait slots, a band for branding below.
        layout.name = QStringLiteral("Four shots");
        layout.page = {1200, 1800};
        layout.photos = {{40, 40, 540, 700}, {620, 40, 540, 700}, {40, 780, 540, 700}, {620, 780, 540, 700}};
    }

    QString output() const { return dir.filePath(QStringLiteral("collage.jpg")); }
};

// A 12 × 8 inch page at 300 dpi (3600 × 2400): four landscape slots of two rows, the slots at about the
// shots' 3 : 2.
Template largePage() {
    Template page;
    page.name = QStringLiteral("Four shots, large");
    page.page = {3600, 2400};
    page.photos = {
        {60, 60, 1710, 1110}, {1830, 60, 1710, 1110}, {60, 1230, 1710, 1110}, {1830, 1230, 1710, 1110}};
    return page;
}

const Fixture& fixture() {
    static const Fixture f;
    return f;
}

// Preview-sized frames for the GIF: the shots reduced, as the engine hands them over. Made only for the
// GIF benchmarks, so that the collage's memory is measured in a process holding no frames.
const QList<QImage>& gifFrames() {
    static const QList<QImage> frames = [] {
        QList<QImage> made;
        for (int i = 0; i < kShotCount; ++i) {
            made.append(cameraShot(i).scaled(1200, 800, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
        }
        return made;
    }();
    return frames;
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
    const long faultsBefore = minorPageFaults();
    for (auto _ : state) {
        auto page = Snapwell::Collage::compose(f.layout, f.shots, f.output(), art);
        benchmark::DoNotOptimize(page);
    }
    state.counters["minflt"] =
        benchmark::Counter(double(minorPageFaults() - faultsBefore), benchmark::Counter::kAvgIterations);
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
        benchmark::DoNotOptimize(Snapwell::Animator::writeGIF(gifFrames(), 0.5, state.range(0), output));
    }
}

// Pillow's default animated GIF (adaptive palette per frame, its own frame differencing) from raw RGB
// frames; prints the seconds the encode alone took, on the clock and in processor time.
constexpr char kPillowScript[] = R"(
import sys, time
from PIL import Image
folder, count, width, height, delay = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5])
frames = []
for i in range(count):
    with open(f"{folder}/frame-{i}.rgb", "rb") as raw:
        frames.append(Image.frombytes("RGB", (width, height), raw.read()))
start, cpu = time.perf_counter(), time.process_time()
frames[0].save(f"{folder}/pillow.gif", save_all=True, append_images=frames[1:], duration=delay, loop=0)
print(time.perf_counter() - start, time.process_time() - cpu)
)";
constexpr int kProcessLimitMs = 60000;

// The first python3 that imports PIL: the system's (Debian's python3-pil is the yardstick), else the
// one on the PATH.
std::optional<QString> pythonWithPillow() {
    for (const QString& candidate : {QStringLiteral("/usr/bin/python3"), QStringLiteral("python3")}) {
        QProcess probe;
        probe.start(candidate, {QStringLiteral("-c"), QStringLiteral("import PIL")});
        if (probe.waitForFinished(kProcessLimitMs) && probe.exitStatus() == QProcess::NormalExit &&
            probe.exitCode() == 0) {
            return candidate;
        }
    }
    return std::nullopt;
}

// Frames as raw 8-bit RGB files, frame-0.rgb …, in `folder`.
bool writeRawFrames(const QList<QImage>& frames, const QString& folder) {
    for (qsizetype i = 0; i < frames.size(); ++i) {
        const QImage rgb = frames[i].convertToFormat(QImage::Format_RGB888);
        QFile file(folder + QStringLiteral("/frame-%1.rgb").arg(i));
        if (!file.open(QIODevice::WriteOnly)) {
            return false;
        }
        for (int y = 0; y < rgb.height(); ++y) {
            const qint64 length = qint64(rgb.width()) * 3;
            if (file.write(reinterpret_cast<const char*>(rgb.constScanLine(y)), length) != length) {
                return false;
            }
        }
    }
    return true;
}

struct Seconds {
    double elapsed = 0;
    double processor = 0;
};

// The most memory this process has held at once (VmHWM) since `resetPeakResident`, or at all where the
// kernel cannot reset it.
qint64 peakResidentKiB() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (line.startsWith("VmHWM:")) {
                return line.mid(6).trimmed().split(' ').value(0).toLongLong();
            }
        }
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Starts the peak over from what the process holds now (Linux 4.0 and later).
void resetPeakResident() {
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    if (refs.open(QIODevice::WriteOnly)) {
        refs.write("5");
    }
}

// Processor time of this process so far, all threads.
double processorSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) {
        return double(t.tv_sec) + double(t.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The seconds Pillow took to encode the frames in `folder`, or nothing when it failed.
std::optional<Seconds> pillowSeconds(const QString& python, const QString& folder, QSize size, int count) {
    QProcess process;
    process.start(python,
                  {QStringLiteral("-c"), QString::fromLatin1(kPillowScript), folder, QString::number(count),
                   QString::number(size.width()), QString::number(size.height()), QStringLiteral("500")});
    if (!process.waitForFinished(kProcessLimitMs) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        return std::nullopt;
    }
    const QStringList fields =
        QString::fromLatin1(process.readAllStandardOutput()).split(u' ', Qt::SkipEmptyParts);
    bool elapsedOk = false;
    bool processorOk = false;
    const Seconds seconds{fields.value(0).toDouble(&elapsedOk), fields.value(1).toDouble(&processorOk)};
    return elapsedOk && processorOk ? std::optional<Seconds>(seconds) : std::nullopt;
}

// Our writer and Pillow's on the same four frames, alternating in one run. Pillow is handed the
// frames at the size we write them; our time includes reducing them to it. "ratio" is our time over
// Pillow's, "cpu_ratio" the same for processor time (steadier on a busy machine); run under
// `taskset -c 0` for the one-core figure.
void WriteGIFOverPillow(benchmark::State& state) {
    using Clock = std::chrono::steady_clock;
    const std::optional<QString> python = pythonWithPillow();
    if (!python) {
        state.SkipWithError("no python3 with PIL (Debian's python3-pil): the Pillow comparison is skipped");
        return;
    }
    const qint64 maxPixel = state.range(0);
    QList<QImage> written;
    for (const QImage& frame : gifFrames()) {
        written.append(maxPixel >= std::max(frame.width(), frame.height())
                           ? frame
                           : frame.scaled(QSize(int(maxPixel), int(maxPixel)), Qt::KeepAspectRatio,
                                          Qt::SmoothTransformation));
    }
    QTemporaryDir folder;
    if (!folder.isValid() || !writeRawFrames(written, folder.path())) {
        state.SkipWithError("cannot write the frames for Pillow");
        return;
    }
    const QString output = folder.filePath(QStringLiteral("lumabo.gif"));
    Seconds ours;
    Seconds pillow;
    for (auto _ : state) {
        const auto start = Clock::now();
        const double processor = processorSeconds();
        const bool ok = Snapwell::Animator::writeGIF(gifFrames(), 0.5, maxPixel, output);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        ours.processor += processorSeconds() - processor;
        const std::optional<Seconds> theirs =
            pillowSeconds(*python, folder.path(), written.first().size(), int(written.size()));
        if (!ok || !theirs) {
            state.SkipWithError(ok ? "Pillow failed to write the GIF" : "writeGIF failed");
            return;
        }
        state.SetIterationTime(seconds);
        ours.elapsed += seconds;
        pillow.elapsed += theirs->elapsed;
        pillow.processor += theirs->processor;
    }
    const double iterations = double(state.iterations());
    state.counters["ours_ms"] = 1000 * ours.elapsed / iterations;
    state.counters["pillow_ms"] = 1000 * pillow.elapsed / iterations;
    state.counters["ratio"] = ours.elapsed / pillow.elapsed;
    state.counters["cpu_ratio"] = ours.processor / pillow.processor;
    state.counters["ours_bytes"] = double(QFileInfo(output).size());
    state.counters["pillow_bytes"] = double(QFileInfo(folder.filePath(QStringLiteral("pillow.gif"))).size());
}

// Peak signal to noise ratio of `b` against `a` over the colour channels, in dB (99 when equal).
double psnr(const QImage& a, const QImage& b) {
    if (a.size() != b.size()) {
        return 0;
    }
    // Compared in place where both are 32-bit: a converted copy of a page is tens of megabytes.
    const auto wide = [](const QImage& image) {
        return image.depth() == 32 ? image : image.convertToFormat(QImage::Format_RGB32);
    };
    const QImage x = wide(a);
    const QImage y = wide(b);
    double squares = 0;
    for (int row = 0; row < x.height(); ++row) {
        const auto* p = reinterpret_cast<const QRgb*>(x.constScanLine(row));
        const auto* q = reinterpret_cast<const QRgb*>(y.constScanLine(row));
        for (int column = 0; column < x.width(); ++column) {
            const int dr = qRed(p[column]) - qRed(q[column]);
            const int dg = qGreen(p[column]) - qGreen(q[column]);
            const int db = qBlue(p[column]) - qBlue(q[column]);
            squares += double(dr * dr + dg * dg + db * db);
        }
    }
    const double mean = squares / (3.0 * double(x.width()) * double(x.height()));
    return mean == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mean);
}

// "psnr_db" compares the page with the page as the collage was first made.
void ComposeLargePage(benchmark::State& state) {
    const Fixture& f = fixture();
    const Template page = largePage();
    const Snapwell::Collage::Art art(page);
    std::optional<QImage> composed;
    // What making the fixture and the last run's reference page left with the allocator is handed back
    // first: the peak is of a process that composes, as the booth's is.
    malloc_trim(0);
    resetPeakResident();
    const qint64 before = peakResidentKiB();
    for (auto _ : state) {
        composed.reset();
        composed = Snapwell::Collage::compose(page, f.shots, f.output(), art);
        benchmark::DoNotOptimize(composed);
    }
    // The whole process's peak while composing (fixture and libraries included), and what composing
    // added to what the process held before.
    const qint64 peak = peakResidentKiB();
    state.counters["peak_rss_mib"] = double(peak) / 1024.0;
    state.counters["compose_peak_mib"] = double(peak - before) / 1024.0;
    state.counters["psnr_db"] = composed ? psnr(TestSupport::pageAsFirstMade(page, f.shots), *composed) : 0.0;
}

// The seconds `djpeg` (libjpeg-turbo-progs) takes to decode the shots whole, one after another, or
// nothing when it cannot be run.
std::optional<double> djpegSeconds(const QStringList& shots) {
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    for (const QString& shot : shots) {
        QProcess djpeg;
        djpeg.setStandardOutputFile(QProcess::nullDevice());
        djpeg.start(QStringLiteral("djpeg"), {shot});
        if (!djpeg.waitForFinished(kProcessLimitMs) || djpeg.exitStatus() != QProcess::NormalExit ||
            djpeg.exitCode() != 0) {
            return std::nullopt;
        }
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The large page against djpeg's whole decode of its four shots, alternating in one run; "ratio" is the
// page's time over djpeg's.
void ComposeLargePageOverDjpeg(benchmark::State& state) {
    using Clock = std::chrono::steady_clock;
    const Fixture& f = fixture();
    const Template page = largePage();
    const Snapwell::Collage::Art art(page);
    double composing = 0;
    double decoding = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        auto composed = Snapwell::Collage::compose(page, f.shots, f.output(), art);
        benchmark::DoNotOptimize(composed);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        const std::optional<double> djpeg = djpegSeconds(f.shots);
        if (!djpeg) {
            state.SkipWithError("skipped: no djpeg (libjpeg-turbo-progs) to compare with");
            return;
        }
        state.SetIterationTime(seconds);
        composing += seconds;
        decoding += *djpeg;
    }
    const double iterations = double(state.iterations());
    state.counters["compose_ms"] = 1000 * composing / iterations;
    state.counters["djpeg_ms"] = 1000 * decoding / iterations;
    state.counters["ratio"] = composing / decoding;
}

} // namespace

BENCHMARK(ComposeFourShotPage)->Unit(benchmark::kMillisecond);
BENCHMARK(DecodeFourShotsWhole)->Unit(benchmark::kMillisecond);
BENCHMARK(ComposeOverWholeDecode)->Unit(benchmark::kMillisecond);
BENCHMARK(ComposeLargePage)->Unit(benchmark::kMillisecond)->MinTime(BenchSmoke::minTime(3));
BENCHMARK(ComposeLargePageOverDjpeg)
    ->UseManualTime()
    ->Iterations(BenchSmoke::iterations(10))
    ->Unit(benchmark::kMillisecond);
// At their own size (1200) and at the engine's 900 pixels.
BENCHMARK(WriteGIFFourFrames)->Arg(1200)->Arg(900)->Unit(benchmark::kMillisecond);
BENCHMARK(WriteGIFOverPillow)
    ->Arg(1200)
    ->Arg(900)
    ->UseManualTime()
    ->Iterations(BenchSmoke::iterations(10))
    ->Unit(benchmark::kMillisecond);
