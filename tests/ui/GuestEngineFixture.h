#pragma once

// A real booth engine on throw-away folders for the guest screens: a camera whose preview frames
// and stills the test supplies, a clock whose sleeps wait until the test lets them pass, no printer.

#include "Omberly/Event.h"
#include "Platform/UserDefaults.h"
#include "booth/engine/AppState.h"
#include "camera/CameraManager.h"
#include "camera/CameraSource.h"
#include "delivery/GalleryServer.h"
#include "delivery/PhotoPrinter.h"
#include "imaging/TemplateStore.h"
#include "online/HTTPTransport.h"
#include "storage/SessionStore.h"
#include "support/FakeClock.h"

#include <QImage>
#include <QRect>
#include <QTemporaryDir>

#include <atomic>
#include <memory>

namespace Snapwell {
class GuestRootView;
}

namespace GuestTest {

// Preview frames come when the test pushes them; stills are flat pictures of `stillColor`.
class PushCamera : public Snapwell::CameraSource {
public:
    QColor stillColor{190, 120, 90};
    bool mirrored = true;
    // Set before the engine starts: the camera reports nothing until `finishStart`.
    bool holdStart = false;

    void start() override;
    void finishStart(bool ready) { emit startFinished(ready); }
    void stop() override {}
    QCoro::Task<Snapwell::CaptureResult> capture(double aspectRatio, std::optional<QString> to) override;
    bool previewMirrored() const override { return mirrored; }
    std::optional<QString> deviceName() const override { return QStringLiteral("Test camera"); }

    void push(const QImage& frame);
};

// A printer that takes every job and reports it done at once, from a worker as real back-ends do.
class TakingPrinter : public Snapwell::PhotoPrinter {
public:
    std::atomic<int> copies{0};
    bool hasPrinter(const std::optional<QString>&) override { return true; }
    void print(const QString& file, const Options& options, qint64 copies, const std::optional<QString>& name,
               Completion completion) override;
};

// A gallery that claims an address on the local network without listening anywhere.
class LanGallery : public Snapwell::GalleryServer {
public:
    void start(Snapwell::EventStore* events) override { m_events = events; }
    std::optional<QString> lanAddress() const override { return QStringLiteral("192.168.7.20"); }
};

// The e-mail provider's road: no request leaves the machine; each one fails as a network failure, so
// what was queued stays in the outbox.
class OfflineTransport : public Snapwell::HTTPTransport {
public:
    std::atomic<int> requests{0};
    QCoro::Task<Snapwell::HTTPResponse> data(Snapwell::HTTPRequest request) override;
    QCoro::Task<Snapwell::HTTPResponse> upload(Snapwell::HTTPRequest request, QString file) override;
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
    // Holds its sleeps from the start, so a countdown stays on its first number until released.
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
    // Set before `start`: a printer that prints, and a configured e-mail service.
    std::shared_ptr<TakingPrinter> printer;
    std::optional<QString> emailKey;
    std::shared_ptr<OfflineTransport> mailTransport = std::make_shared<OfflineTransport>();
    std::unique_ptr<Snapwell::AppState> engine;

    QString dataDir() const;
    // The live event's identifier.
    QString eventID() const { return m_event.id; }
    // The demo camera (an animated test picture; stills are its frames) in place of the pushed one.
    void useDemoCamera();
    void configureEmail(const QString& fromAddress, const QString& key);

    // Changes the live event and saves it; call `engine->reloadActiveEvent()` afterwards when running.
    void editEvent(const std::function<void(Omberly::Event&)>& change);
    // Gives the live event this logo, stored as the booth stores one (null: no logo); likewise call
    // `engine->reloadActiveEvent()` afterwards when running.
    void setLogo(const QImage& logo);
    // A layout "<id>.json" with one slot per rectangle.
    void addLayout(const QString& id, const QList<QRect>& areas, QSize page = QSize(1800, 1200),
                   const std::optional<QString>& foreground = {});
    // Builds the engine, loads the event and the layouts and starts the camera (and, unless the camera
    // holds its start, waits until it runs).
    Snapwell::AppState& start();

private:
    Omberly::Event m_event;
};

// Lays out and paints a root of this size until every picture is prepared.
QImage render(Snapwell::GuestRootView& root, QSize size);
// Share of the pixels of an area that are near a colour.
double shareNear(const QImage& image, const QRect& area, const QColor& color, int tolerance = 24);
// Screenshots for a person to look at, only when asked for (LUMABO_GUEST_SHOTS names a folder).
void keep(const QImage& image, const QString& name);
// The screens every guest screen is looked at on, down to the smallest window the booth allows.
inline const QList<QSize> kScreens{QSize(1920, 1080), QSize(1280, 800), QSize(1024, 640)};
QString sizeName(QSize size);

// A picture that looks like a camera frame: a warm gradient with a figure-like shape.
QImage cameraFrame(QSize size = QSize(1280, 720));
// Waits (bounded) until `done`, running the event loop.
bool settle(const std::function<bool()>& done, int boundMs = 20000);

} // namespace GuestTest
