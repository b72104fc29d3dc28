// The animation of a boomerang session as the engine writes it: 22 preview frames of a guest moving in
// front of a still, textured background, with a webcam's noise on every frame, played forward and back
// as 42 frames of 720 × 720. Reports the time to write the GIF and its size ("gif_bytes"); a still
// scene (the same background and noise, nobody moving) and four poses of a GIF session beside it.
// With LUMABO_BENCH_FRAMES naming a folder, each frame is written there as a PNG, the recorded frame
// on the left and the frame read back from the GIF on the right, to be looked at, with the GIF itself.

#include "imaging/Animator.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <chrono>
#include <cmath>
#include <numbers>

namespace {

// A 1280 × 720 preview cut to the square the engine records.
constexpr int kSide = 720;
constexpr int kRecorded = 22;
constexpr double kFrameDelay = 1.0 / 15.0;
// A GIF session's four shots.
constexpr double kPoseDelay = 0.5;
constexpr qint64 kMaxPixel = 900;
// A webcam indoors: noise of a few levels on every pixel, some of it in brightness, some in colour.
constexpr double kLumaNoise = 2.0;
constexpr double kChromaNoise = 1.5;
// The fine texture of paint and wood, in levels.
constexpr double kGrain = 3.0;

double gaussian(QRandomGenerator& random) {
    // Irwin–Hall: the sum of twelve uniforms less six is close enough to a unit gaussian.
    double sum = 0;
    for (int i = 0; i < 12; ++i) {
        sum += random.generateDouble();
    }
    return sum - 6.0;
}

// A wall with a framed picture, a shelf and a plant, a wooden floor; paint and wood have a fine
// texture of their own that does not move.
QImage background() {
    QImage image(kSide, kSide, QImage::Format_RGB32);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QLinearGradient wall(0, 0, 0, kSide);
    wall.setColorAt(0, QColor(214, 200, 178));
    wall.setColorAt(1, QColor(180, 164, 140));
    painter.fillRect(QRect(0, 0, kSide, 560), wall);
    for (int y = 560; y < kSide; y += 12) {
        painter.fillRect(QRect(0, y, kSide, 12), QColor::fromHsv(28, 120, 120 + (y / 12 % 3) * 12));
    }
    painter.setPen(QPen(QColor(70, 50, 30), 10));
    painter.setBrush(QColor(90, 120, 150));
    painter.drawRect(60, 90, 170, 130);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(230, 200, 90));
    painter.drawEllipse(QPoint(110, 130), 28, 28);
    painter.setBrush(QColor(60, 90, 60));
    painter.drawPolygon(QPolygon({QPoint(70, 210), QPoint(150, 150), QPoint(220, 210)}));
    painter.setBrush(QColor(120, 85, 55));
    painter.drawRect(470, 250, 220, 14);
    for (int i = 0; i < 5; ++i) {
        painter.setBrush(QColor::fromHsv(i * 60, 150, 170));
        painter.drawRect(490 + i * 36, 190 - (i % 2) * 16, 26, 60 + (i % 2) * 16);
    }
    painter.setBrush(QColor(150, 80, 50));
    painter.drawRect(600, 470, 70, 90);
    QRandomGenerator leaves(11);
    for (int i = 0; i < 90; ++i) {
        painter.setBrush(
            QColor::fromHsv(90 + leaves.bounded(40), 150 + leaves.bounded(80), 80 + leaves.bounded(90)));
        painter.drawEllipse(QPointF(635 + gaussian(leaves) * 30, 410 + gaussian(leaves) * 40), 9, 15);
    }
    painter.end();
    QRandomGenerator texture(5);
    for (int y = 0; y < kSide; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < kSide; ++x) {
            const int grain = static_cast<int>(gaussian(texture) * kGrain);
            line[x] =
                qRgb(std::clamp(qRed(line[x]) + grain, 0, 255), std::clamp(qGreen(line[x]) + grain, 0, 255),
                     std::clamp(qBlue(line[x]) + grain, 0, 255));
        }
    }
    return image;
}

// A guest in a striped shirt swaying and waving; `phase` runs from 0 to 1 over the recording.
void drawGuest(QPainter& painter, double phase) {
    constexpr double pi = std::numbers::pi;
    const double sway = 16 * std::sin(2 * pi * phase);
    const double bob = 6 * std::sin(4 * pi * phase);
    const QPointF neck(360 + sway, 300 + bob);
    painter.setRenderHint(QPainter::Antialiasing);
    // A soft shadow on the wall behind.
    QRadialGradient shadow(neck + QPointF(30, 120), 220);
    shadow.setColorAt(0, QColor(0, 0, 0, 60));
    shadow.setColorAt(1, QColor(0, 0, 0, 0));
    painter.setPen(Qt::NoPen);
    painter.setBrush(shadow);
    painter.drawEllipse(neck + QPointF(30, 120), 220, 300);
    // Arms behind the body: the right one waves over the head, the left one swings a little.
    const auto arm = [&](QPointF shoulder, double angle) {
        const QPointF elbow = shoulder + QPointF(std::cos(angle) * 90, -std::sin(angle) * 90);
        const QPointF hand = elbow + QPointF(std::cos(angle + 0.5) * 80, -std::sin(angle + 0.5) * 80);
        painter.setPen(QPen(QColor(40, 70, 140), 34, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.drawPolyline(QPolygonF({shoulder, elbow, hand}));
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(224, 172, 140));
        painter.drawEllipse(hand, 20, 20);
    };
    arm(neck + QPointF(70, 40), pi / 6 + (pi / 2) * (0.5 + 0.5 * std::sin(2 * pi * phase * 2)));
    arm(neck + QPointF(-70, 40), pi + 0.8 + 0.25 * std::sin(2 * pi * phase));
    // The body: a striped shirt, lit from the left.
    const QRectF torso(neck.x() - 95, neck.y() + 20, 190, 420);
    QPainterPath body;
    body.addRoundedRect(torso, 60, 60);
    painter.save();
    painter.setClipPath(body);
    QLinearGradient shirt(torso.topLeft(), torso.topRight());
    shirt.setColorAt(0, QColor(60, 95, 170));
    shirt.setColorAt(1, QColor(30, 55, 110));
    painter.fillRect(torso, shirt);
    for (double y = torso.top(); y < torso.bottom(); y += 26) {
        painter.fillRect(QRectF(torso.left(), y, torso.width(), 9), QColor(235, 235, 240, 170));
    }
    painter.restore();
    // Head, hair, eyes and a smile.
    const QPointF head = neck + QPointF(0.3 * sway, -70);
    QRadialGradient skin(head + QPointF(-20, -20), 90);
    skin.setColorAt(0, QColor(240, 195, 160));
    skin.setColorAt(1, QColor(200, 145, 115));
    painter.setBrush(skin);
    painter.drawEllipse(head, 62, 76);
    painter.setBrush(QColor(55, 35, 25));
    painter.drawChord(QRectF(head.x() - 66, head.y() - 84, 132, 110), 0, 180 * 16);
    painter.setBrush(QColor(30, 30, 40));
    painter.drawEllipse(head + QPointF(-22, 4), 6, 8);
    painter.drawEllipse(head + QPointF(22, 4), 6, 8);
    painter.setPen(QPen(QColor(150, 60, 60), 5, Qt::SolidLine, Qt::RoundCap));
    painter.setBrush(Qt::NoBrush);
    painter.drawArc(QRectF(head.x() - 26, head.y() + 10, 52, 34), 200 * 16, 140 * 16);
}

// Sensor noise, fresh on every frame.
void addNoise(QImage& image, quint32 seed) {
    QRandomGenerator random(seed);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const double luma = gaussian(random) * kLumaNoise;
            const auto noisy = [&](int value) {
                return std::clamp(
                    static_cast<int>(std::lround(value + luma + gaussian(random) * kChromaNoise)), 0, 255);
            };
            line[x] = qRgb(noisy(qRed(line[x])), noisy(qGreen(line[x])), noisy(qBlue(line[x])));
        }
    }
}

QList<QImage> recording(bool moving) {
    const QImage wall = background();
    QList<QImage> frames;
    for (int i = 0; i < kRecorded; ++i) {
        QImage frame = wall.copy();
        QPainter painter(&frame);
        drawGuest(painter, moving ? static_cast<double>(i) / (kRecorded - 1) : 0.0);
        painter.end();
        addNoise(frame, 1000 + static_cast<quint32>(i));
        frames.append(frame);
    }
    return frames;
}

struct Scenes {
    QList<QImage> moving = Snapwell::Animator::boomerang(recording(true));
    QList<QImage> still = Snapwell::Animator::boomerang(recording(false));
    QList<QImage> poses;
    QTemporaryDir dir;

    Scenes() {
        for (int i = 0; i < 4; ++i) {
            poses.append(moving[i * 7]);
        }
    }
};

const Scenes& scenes() {
    static const Scenes s;
    return s;
}

QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Recorded frame and frame read back, side by side.
void writeFrames(const QList<QImage>& frames, const QString& gif, const QString& folder) {
    const std::optional<Snapwell::Animator::DecodedGIF> decoded = Snapwell::Animator::decodeGIF(readAll(gif));
    if (!decoded || !QDir().mkpath(folder)) {
        return;
    }
    QFile::remove(QDir(folder).filePath(QFileInfo(gif).fileName()));
    QFile::copy(gif, QDir(folder).filePath(QFileInfo(gif).fileName()));
    for (qsizetype i = 0; i < frames.size() && i < decoded->frames.size(); ++i) {
        QImage pair(2 * frames[i].width(), frames[i].height(), QImage::Format_RGB32);
        QPainter painter(&pair);
        painter.drawImage(0, 0, frames[i]);
        painter.drawImage(frames[i].width(), 0, decoded->frames[i]);
        painter.end();
        pair.save(QDir(folder).filePath(QStringLiteral("frame-%1.png").arg(i, 2, 10, QLatin1Char('0'))));
    }
}

void writeAnimation(benchmark::State& state, const QList<QImage>& frames, double delay, const QString& name) {
    using Clock = std::chrono::steady_clock;
    const QString output = scenes().dir.filePath(name);
    std::chrono::duration<double, std::milli> writing{0};
    for (auto _ : state) {
        const auto start = Clock::now();
        const bool written = Snapwell::Animator::writeGIF(frames, delay, kMaxPixel, output);
        writing += Clock::now() - start;
        if (!written) {
            state.SkipWithError("writeGIF failed");
            return;
        }
    }
    state.counters["gif_bytes"] = static_cast<double>(QFileInfo(output).size());
    state.counters["write_ms"] = writing.count() / static_cast<double>(state.iterations());
    const QString folder = qEnvironmentVariable("LUMABO_BENCH_FRAMES");
    if (!folder.isEmpty()) {
        writeFrames(frames, output, QDir(folder).filePath(QFileInfo(name).completeBaseName()));
    }
}

void WriteBoomerangMoving(benchmark::State& state) {
    writeAnimation(state, scenes().moving, kFrameDelay, QStringLiteral("boomerang-moving.gif"));
}

void WriteBoomerangStill(benchmark::State& state) {
    writeAnimation(state, scenes().still, kFrameDelay, QStringLiteral("boomerang-still.gif"));
}

void WriteGIFFourPoses(benchmark::State& state) {
    writeAnimation(state, scenes().poses, kPoseDelay, QStringLiteral("four-poses.gif"));
}

} // namespace

BENCHMARK(WriteBoomerangMoving)->Unit(benchmark::kMillisecond);
BENCHMARK(WriteBoomerangStill)->Unit(benchmark::kMillisecond);
BENCHMARK(WriteGIFFourPoses)->Unit(benchmark::kMillisecond);
