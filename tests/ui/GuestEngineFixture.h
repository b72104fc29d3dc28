#pragma once

// A real booth engine on throw-away folders for the guest screens: a camera whose preview frames
// and stills the test supplies, a clock whose sleeps wait until the test lets them pass, no printer.

#include "Omberly/Event.h"
#include "Platform/UserDefaults.h"
#include "booth/engine/AppState.h"
#include "booth/engine/BoothClock.h"
#include "camera/CameraManager.h"
#include "camera/CameraSource.h"
#include "imaging/TemplateStore.h"
#include "storage/SessionStore.h"

#include <QImage>
#include <QRect>
#include <QTemporaryDir>

#include <memory>

namespace GuestTest {

// Preview frames come when the test pushes them; stills are flat pictures of `stillColor`.
class PushCamera : public Snapwell::CameraSource {
public:
    QColor stillColor{190, 120, 90};
    bool mirrored = true;

    void start() override;
    void stop() override {}
    QCoro::Task<std::optional<QImage>> capture(double aspectRatio, std::optional<QString> to) override;
    bool previewMirrored() const override { return mirrored; }
    std::optional<QString> deviceName() const override { return QStringLiteral("Test camera"); }

    void push(const QImage& frame);
};

// Sleeps wait while `hold` is set, so a countdown stays on its first number.
class HeldClock : public Snapwell::BoothClock {
public:
    bool hold = true;
    QCoro::Task<> sleep(std::chrono::milliseconds duration) override;
};

class GuestEngine {
public:
    GuestEngine();
    ~GuestEngine();
    GuestEngine(const GuestEngine&) = delete;
    GuestEngine& operator=(const GuestEngine&) = delete;

    QTemporaryDir root;
    std::shared_ptr<Platform::UserDefaults> defaults;
    std::unique_ptr<Snapwell::SessionStore> session;
    std::unique_ptr<Snapwell::TemplateStore> templates;
    std::shared_ptr<PushCamera> source = std::make_shared<PushCamera>();
    std::unique_ptr<Snapwell::CameraManager> camera;
    std::shared_ptr<HeldClock> clock = std::make_shared<HeldClock>();
    std::unique_ptr<Snapwell::AppState> engine;

    // Changes the live event and saves it; call `engine->reloadActiveEvent()` afterwards when running.
    void editEvent(const std::function<void(Omberly::Event&)>& change);
    // A layout "<id>.json" with one slot per rectangle.
    void addLayout(const QString& id, const QList<QRect>& areas, QSize page = QSize(1800, 1200),
                   const std::optional<QString>& foreground = {});
    // Builds the engine, loads the event and the layouts and starts the camera.
    Snapwell::AppState& start();

private:
    Omberly::Event m_event;
};

// A picture that looks like a camera frame: a warm gradient with a figure-like shape.
QImage cameraFrame(QSize size = QSize(1280, 720));
// Waits (bounded) until `done`, running the event loop.
bool settle(const std::function<bool()>& done, int boundMs = 20000);

} // namespace GuestTest
