// A camera body's own live view through the whole USB path: a scripted Nikon body behind the USB
// transport answers each live-view request with a 960 × 640 JPEG after the time the bytes take on a
// USB 2 bus at full speed; the USB layer, the body's live view, the tethered source and the camera
// manager carry it to the preview. The pause between requests is taken out, so the figures are the
// bus time plus what the path adds.

#include "BenchApplication.h"
#include "BenchSmoke.h"
#include "camera/CameraManager.h"
#include "camera/ICTetheredDevice.h"
#include "camera/ImageCaptureBrowser.h"
#include "camera/NikonLiveView.h"
#include "camera/TetheredCameraSource.h"
#include "support/ScriptedPTPDevice.h"
#include "support/TetherFakes.h"

#include "Platform/UserDefaults.h"

#include <benchmark/benchmark.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <chrono>
#include <thread>

namespace {

// Bulk payload a USB 2 high-speed bus carries at most: 13 packets of 512 bytes per 125 µs microframe.
constexpr double kUSB2BytesPerSecond = 13.0 * 512.0 * 8000.0;
// What a Nikon body puts before the JPEG of a live-view answer.
constexpr qsizetype kLiveViewHeader = 384;

// A guest in front of a backdrop, as far as the encoder is concerned: smooth light and sensor noise.
QByteArray liveViewJPEG() {
    QImage image(960, 640, QImage::Format_RGB32);
    QRandomGenerator random(11);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const int noise = static_cast<int>(random.bounded(13)) - 6;
            line[x] = qRgb(std::clamp(70 + x * 140 / 960 + noise, 0, 255),
                           std::clamp(80 + y * 120 / 640 + noise, 0, 255),
                           std::clamp(150 - (x + y) * 70 / 1600 + noise, 0, 255));
        }
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 80);
    return bytes;
}

const QByteArray& liveViewAnswer() {
    static const QByteArray answer =
        QByteArray(kLiveViewHeader, '\x01') + liveViewJPEG() + QByteArray(32, '\0');
    return answer;
}

std::chrono::microseconds wireTime(qsizetype bytes) {
    return std::chrono::microseconds(static_cast<qint64>(double(bytes) / kUSB2BytesPerSecond * 1e6));
}

void BM_NikonLiveViewToPreview960x640(benchmark::State& state) {
    // The tethered source draws its "camera ready" card with fonts, which needs the GUI application.
    ensureGuiApplication();
    QTemporaryDir folder;
    auto defaults = Platform::UserDefaults::at(folder.path(), QStringLiteral("bench"));
    Snapwell::CameraPreferences prefs(defaults);
    prefs.setVendorLiveView(true);
    prefs.setChoice(Snapwell::CameraChoice::tethered(QStringLiteral("ptp:04b0:0441:Nikon Z 6"),
                                                     QStringLiteral("Nikon Z 6")));

    auto body = std::make_shared<ScriptedPTP::Body>();
    body->info.vendorExtensionID = 10;
    body->info.model = QStringLiteral("Z 6");
    body->info.operations << 0x100E << 0x9201 << 0x9202 << 0x9203 << 0x90C8;
    const QByteArray answer = liveViewAnswer();
    const auto onTheWire = wireTime(answer.size() + 24);
    body->handler = [&answer, onTheWire](const ScriptedPTP::Command& c) -> std::optional<ScriptedPTP::Reply> {
        switch (c.operation) {
        case 0x9201:
        case 0x9202:
        case 0x90C8:
            return ScriptedPTP::Reply{};
        case 0x9203:
            std::this_thread::sleep_for(onTheWire);
            return ScriptedPTP::Reply{answer, 0x2001};
        default:
            return std::nullopt;
        }
    };
    auto backend = std::make_shared<ScriptedPTP::Backend>();
    backend->plug(
        ScriptedPTP::cameraInfo(QStringLiteral("1-2@5"), 0x04B0, 0x0441, QStringLiteral("Nikon Z 6")), body);
    auto browser = std::make_shared<Snapwell::ImageCaptureBrowser>(backend);
    browser->setVendorLiveViewAllowed([prefs] { return prefs.vendorLiveView(); });
    auto video = std::make_shared<TetherFakes::FakeVideo>();
    auto source = std::make_shared<Snapwell::TetheredCameraSource>(
        browser, video, prefs, [] { return QList<Snapwell::VideoDeviceInfo>{}; });
    Snapwell::CameraManager manager(source, QStringLiteral("Camera"));
    qint64 delivered = 0;
    QObject::connect(&manager, &Snapwell::CameraManager::previewImageChanged, [&] {
        delivered += manager.previewImage() && manager.previewImage()->width() == 960 ? 1 : 0;
    });
    manager.start();
    video->answer(false);

    // Requests back to back: the time between frames is the bus and the path, not the body's pacing.
    while (delivered < 3) {
        if (const auto device = browser->devices().value(0)) {
            if (const auto live = std::dynamic_pointer_cast<Snapwell::NikonLiveView>(device->liveView())) {
                live->frameInterval = 0;
            }
        }
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }

    QElapsedTimer clock;
    clock.start();
    const qint64 first = delivered;
    for (auto _ : state) {
        const qint64 before = delivered;
        while (delivered == before) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }
    }
    const double seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
    const double frames = static_cast<double>(delivered - first);
    const double perFrameMs = seconds * 1000.0 / frames;
    const double wireMs = static_cast<double>(onTheWire.count()) / 1000.0;
    state.counters["frames_per_second"] = frames / seconds;
    state.counters["frame_bytes"] = static_cast<double>(answer.size());
    state.counters["usb2_ms_per_frame"] = wireMs;
    state.counters["path_added_ms_per_frame"] = perFrameMs - wireMs;
    source->stop();
    QCoreApplication::processEvents();
}
BENCHMARK(BM_NikonLiveViewToPreview960x640)
    ->UseRealTime()
    ->MinTime(BenchSmoke::minTime(3.0))
    ->Unit(benchmark::kMillisecond);

// The main thread's share of each frame: cutting the JPEG out of the answer and decoding it.
void BM_NikonLiveViewCutAndDecode960x640(benchmark::State& state) {
    ensureGuiApplication();
    const QByteArray& answer = liveViewAnswer();
    for (auto _ : state) {
        const auto jpeg = Snapwell::PTP::extractJPEG(answer);
        benchmark::DoNotOptimize(Snapwell::NikonLiveView::defaultDecode(*jpeg));
    }
    state.counters["frame_bytes"] = static_cast<double>(answer.size());
}
BENCHMARK(BM_NikonLiveViewCutAndDecode960x640)->Unit(benchmark::kMillisecond);

} // namespace
