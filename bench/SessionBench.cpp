// How long a guest waits between the last shot and the result screen: the four-shot "Grid" layout
// (contact sheet, keep, collage, archive) and the GIF mode (decoding the shots, the GIF, archive), with
// no countdown or flash. The camera is the demo camera serving 12-megapixel photos from a folder (which
// it reduces to 2560 pixels), or a camera handing out the full 12-megapixel stills. The reported time
// is only that stretch; the shots before it are taken but not counted.

#include "Platform/UserDefaults.h"
#include "booth/engine/AppState.h"
#include "camera/CameraManager.h"
#include "camera/DemoCameraSource.h"
#include "delivery/PhotoPrinter.h"
#include "imaging/ImageIOUtil.h"
#include "imaging/TemplateStore.h"
#include "storage/EventStore.h"
#include "storage/SessionStore.h"
#include "support/EngineTestAccess.h"

#include "BenchApplication.h"
#include "BenchSmoke.h"
#include "support/ScopedEnvironment.h"

#include <benchmark/benchmark.h>

#include <QCoroFuture>
#include <QCoroTask>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QLinearGradient>
#include <QPainter>
#include <QTemporaryDir>
#include <QTimer>
#include <QtConcurrent>

#include <chrono>
#include <memory>
#include <optional>

using Omberly::BoothIntent;
using Omberly::BoothScreen;
using Snapwell::AppState;

namespace {

// A 12-megapixel camera's 4:3 still.
constexpr int kSessionPhotoWidth = 4000;
constexpr int kSessionPhotoHeight = 3000;
constexpr int kDemoPhotos = 4;
// A session that has not reached its result by then is broken, not slow.
constexpr int kSessionLimitMs = 120000;

// Photos with detail all over (a flat picture would compress and scale unrealistically fast).
QImage demoPhoto(int index) {
    QImage photo(kSessionPhotoWidth, kSessionPhotoHeight, QImage::Format_RGB32);
    QPainter painter(&photo);
    QLinearGradient gradient(0, 0, kSessionPhotoWidth, kSessionPhotoHeight);
    gradient.setColorAt(0, QColor::fromHsv((index * 70) % 360, 180, 230));
    gradient.setColorAt(1, QColor::fromHsv((index * 70 + 150) % 360, 200, 90));
    painter.fillRect(photo.rect(), gradient);
    for (int i = 0; i < 400; ++i) {
        painter.setPen(QPen(QColor::fromHsv((i * 37) % 360, 160, 200), 3 + i % 9));
        painter.drawEllipse(QPoint((i * 997) % kSessionPhotoWidth, (i * 613) % kSessionPhotoHeight),
                            40 + i % 300, 30 + i % 200);
    }
    return photo;
}

// The demo camera reduces its photos to 2560 pixels; this one hands out the full 12-megapixel stills,
// cropped and written like a camera's, off the GUI thread.
class FullSizeSource : public Snapwell::CameraSource {
public:
    FullSizeSource() {
        for (int i = 0; i < kDemoPhotos; ++i) {
            m_photos.append(demoPhoto(i));
        }
    }
    void start() override {
        emit previewFrame(m_photos.first().scaled(1280, 960));
        QTimer::singleShot(0, this, [this] { emit startFinished(true); });
    }
    void stop() override {}
    QCoro::Task<Snapwell::CaptureResult> capture(double aspectRatio, std::optional<QString> to) override {
        const QImage photo = m_photos[m_next++ % m_photos.size()];
        auto taking = QtConcurrent::run([photo, aspectRatio, to]() -> std::optional<QImage> {
            QImage still = Snapwell::ImageIOUtil::centerCrop(photo, aspectRatio);
            if (to && !Snapwell::ImageIOUtil::writeJPEG(still, *to, 0.9)) {
                return std::nullopt;
            }
            return still;
        });
        std::optional<QImage> still = co_await taking;
        co_return Snapwell::CaptureResult{std::move(still), std::nullopt};
    }
    std::optional<QString> deviceName() const override { return QStringLiteral("12-megapixel stills"); }

private:
    QList<QImage> m_photos;
    qsizetype m_next = 0;
};

// A camera, noting when each of its stills reached the engine's thread.
class TimedSource : public Snapwell::CameraSource {
public:
    explicit TimedSource(std::shared_ptr<Snapwell::CameraSource> inner) : m_inner(std::move(inner)) {
        connect(m_inner.get(), &CameraSource::previewFrame, this, &CameraSource::previewFrame);
        connect(m_inner.get(), &CameraSource::startFinished, this, &CameraSource::startFinished);
    }

    void start() override { m_inner->start(); }
    void stop() override { m_inner->stop(); }
    QCoro::Task<Snapwell::CaptureResult> capture(double aspectRatio, std::optional<QString> to) override {
        auto taking = m_inner->capture(aspectRatio, std::move(to));
        Snapwell::CaptureResult taken = co_await taking;
        lastShot.restart();
        if (taken.image) {
            lastShotPixels = qint64(taken.image->width()) * taken.image->height();
        }
        co_return taken;
    }
    std::optional<QString> deviceName() const override { return m_inner->deviceName(); }

    QElapsedTimer lastShot;
    qint64 lastShotPixels = 0;

private:
    std::shared_ptr<Snapwell::CameraSource> m_inner;
};

// The flash before each shot passes at once; it comes before the timed stretch anyway.
class NoFlashClock : public Snapwell::BoothClock {
public:
    QCoro::Task<> sleep(std::chrono::milliseconds duration) override {
        return BoothClock::sleep(duration == kFlash ? std::chrono::milliseconds(0) : duration);
    }

private:
    static constexpr std::chrono::milliseconds kFlash{220};
};

enum class Camera { demo, fullSize };

class SessionRig {
public:
    explicit SessionRig(Camera camera) {
        ensureGuiApplication();
        const QString photos = m_root.filePath(QStringLiteral("demo-photos"));
        QDir().mkpath(photos);
        for (int i = 0; i < kDemoPhotos; ++i) {
            demoPhoto(i).save(QDir(photos).filePath(QStringLiteral("photo-%1.jpg").arg(i)), "JPEG", 90);
        }
        m_photosVariable.emplace("SNAPWELL_DEMO_PHOTOS", QFile::encodeName(photos));

        m_defaults =
            Platform::UserDefaults::at(m_root.filePath(QStringLiteral("config")), QStringLiteral("bench"));
        m_session = std::make_unique<Snapwell::SessionStore>(m_root.filePath(QStringLiteral("data")));
        m_templates = std::make_unique<Snapwell::TemplateStore>(m_root.filePath(QStringLiteral("layouts")));
        {
            Snapwell::EventStore events(m_session->baseDir(), m_defaults);
            std::optional<Omberly::Event> event =
                events.create(QStringLiteral("Bench"), QDateTime::currentDateTimeUtc());
            event->settings.countdown = 0;
            event->settings.gifEnabled = true;
            event->settings.shareEnabled = false;
            events.save(*event);
            m_defaults->set(QStringLiteral("activeEventID"), event->id);
        }
        m_source = std::make_shared<TimedSource>(
            camera == Camera::demo
                ? std::shared_ptr<Snapwell::CameraSource>(std::make_shared<Snapwell::DemoCameraSource>())
                : std::make_shared<FullSizeSource>());
        m_camera = std::make_unique<Snapwell::CameraManager>(m_source, QStringLiteral("Demo camera"));

        AppState::Services services;
        services.camera = m_camera.get();
        services.session = m_session.get();
        services.templates = m_templates.get();
        services.printer = std::make_shared<Snapwell::NoPrinter>();
        services.defaults = m_defaults;
        services.clock = std::make_shared<NoFlashClock>();
        engine = std::make_unique<AppState>(services);
        engine->startCamera();
        // The layouts are read off the GUI thread: a session chosen before they are in is ignored.
        waitUntil([this] {
            return engine->cameraReady() && !engine->readingTemplates() &&
                   findLayout(QStringLiteral("Grid")).has_value();
        });
    }

    ~SessionRig() {
        m_source->stop();
        engine.reset();
        QThreadPool::globalInstance()->waitForDone();
    }

    double shotMegapixels() const { return double(m_source->lastShotPixels) / 1e6; }

    qint64 layoutIndex(const QString& name) const { return engine->formats().indexOf(*findLayout(name)); }

    // One session from the welcome screen to the result; the seconds from the last shot to the result.
    double runSession(qint64 index, const QString& filter = QStringLiteral("Color")) {
        engine->handle(BoothIntent::Start{});
        engine->handle(BoothIntent::SelectLayout{index});
        double seconds = -1;
        QMetaObject::Connection watching = QObject::connect(engine.get(), &AppState::changed, [&] {
            if (engine->screen() == BoothScreen::review) {
                engine->handle(BoothIntent::Keep{filter});
            } else if (engine->screen() == BoothScreen::result && seconds < 0) {
                seconds = double(m_source->lastShot.nsecsElapsed()) / 1e9;
            }
        });
        waitUntil([&] { return seconds >= 0 || engine->screen() == BoothScreen::error; });
        QObject::disconnect(watching);
        if (engine->screen() == BoothScreen::error) {
            qFatal("session failed: %s",
                   qPrintable(Snapwell::AppState::TestAccess::state(*engine).booth.errorMessage));
        }
        engine->startOver();
        return seconds;
    }

    std::unique_ptr<AppState> engine;

private:
    std::optional<Omberly::Template> findLayout(const QString& name) const {
        for (const Omberly::Template& layout : engine->formats()) {
            if (layout.name == name) {
                return layout;
            }
        }
        return std::nullopt;
    }

    // Sleeps in the event loop as the application would. (processEvents with a time limit returns at
    // once when nothing is pending, so waiting with it kept a core busy that the session needs.)
    static void waitUntil(const std::function<bool()>& done) {
        QElapsedTimer waited;
        waited.start();
        // Wakes the loop now and then, so that the limit is checked even when nothing happens.
        QTimer tick;
        tick.start(50);
        while (!done()) {
            if (waited.elapsed() > kSessionLimitMs) {
                qFatal("the session did not finish");
            }
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }
    }

    QTemporaryDir m_root;
    // Put back as it was once the rig is gone.
    std::optional<ScopedEnvironment> m_photosVariable;
    std::shared_ptr<Platform::UserDefaults> m_defaults;
    std::unique_ptr<Snapwell::SessionStore> m_session;
    std::unique_ptr<Snapwell::TemplateStore> m_templates;
    std::shared_ptr<TimedSource> m_source;
    std::unique_ptr<Snapwell::CameraManager> m_camera;
};

// The layout "Grid" (four photos, series reviewed at once, then kept with `filter`) or the GIF mode.
void lastShotToResult(benchmark::State& state, Camera camera, bool gif,
                      const QString& filter = QStringLiteral("Color")) {
    SessionRig rig(camera);
    const qint64 index = gif ? rig.engine->formats().size() : rig.layoutIndex(QStringLiteral("Grid"));
    const long faultsBefore = minorPageFaults();
    for (auto _ : state) {
        state.SetIterationTime(rig.runSession(index, filter));
    }
    state.counters["shotMP"] = rig.shotMegapixels();
    // Of whole sessions, not only the timed stretch.
    state.counters["minflt"] =
        benchmark::Counter(double(minorPageFaults() - faultsBefore), benchmark::Counter::kAvgIterations);
}

void BM_LastShotToResultFourShotLayout(benchmark::State& state) {
    lastShotToResult(state, Camera::demo, false);
}
void BM_LastShotToResultGIF(benchmark::State& state) {
    lastShotToResult(state, Camera::demo, true);
}
void BM_LastShotToResultFourShotLayoutFull12MP(benchmark::State& state) {
    lastShotToResult(state, Camera::fullSize, false);
}
void BM_LastShotToResultGIFFull12MP(benchmark::State& state) {
    lastShotToResult(state, Camera::fullSize, true);
}
// Kept with a filter: every shot is filtered and written again before the collage is made of them.
void BM_LastShotToResultFourShotLayoutFiltered(benchmark::State& state) {
    lastShotToResult(state, Camera::demo, false, QStringLiteral("B&W"));
}
void BM_LastShotToResultFourShotLayoutFilteredFull12MP(benchmark::State& state) {
    lastShotToResult(state, Camera::fullSize, false, QStringLiteral("B&W"));
}
// Each timed by hand from the last shot to the result, eight times.
void lastShotRuns(benchmark::internal::Benchmark* run) {
    run->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(BenchSmoke::iterations(8));
}
BENCHMARK(BM_LastShotToResultFourShotLayout)->Apply(lastShotRuns);
BENCHMARK(BM_LastShotToResultGIF)->Apply(lastShotRuns);
BENCHMARK(BM_LastShotToResultFourShotLayoutFull12MP)->Apply(lastShotRuns);
BENCHMARK(BM_LastShotToResultGIFFull12MP)->Apply(lastShotRuns);
BENCHMARK(BM_LastShotToResultFourShotLayoutFiltered)->Apply(lastShotRuns);
BENCHMARK(BM_LastShotToResultFourShotLayoutFilteredFull12MP)->Apply(lastShotRuns);

} // namespace
