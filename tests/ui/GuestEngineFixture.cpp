#include "GuestEngineFixture.h"

#include "camera/DemoCameraSource.h"
#include "delivery/EmailConfig.h"
#include "delivery/Mailer.h"
#include "delivery/PhotoPrinter.h"
#include "guest/GuestRootView.h"
#include "imaging/ImageIOUtil.h"
#include "storage/EventStore.h"
#include "storage/SecretStore.h"
#include "uikit/PreparedImage.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QCoroTimer>
#include <QDir>
#include <QPainter>
#include <QRadialGradient>
#include <QThreadPool>
#include <QTimer>
#include <QtTest/QTest>
#include <gtest/gtest.h>

namespace GuestTest {

using namespace std::chrono_literals;

QCoro::Task<Snapwell::HTTPResponse> OfflineTransport::data(Snapwell::HTTPRequest) {
    ++requests;
    throw Snapwell::TransportError(Snapwell::TransportError::Code::network, QNetworkReply::HostNotFoundError,
                                   QStringLiteral("Tests are offline."));
    // Never reached, but it makes this function a coroutine: the exception is kept in the task and
    // thrown where the caller awaits it, not at the call itself.
    co_return Snapwell::HTTPResponse{};
}

// Goes through data(), so an upload also counts as one request and fails the same way; the file is
// never opened.
QCoro::Task<Snapwell::HTTPResponse> OfflineTransport::upload(Snapwell::HTTPRequest request, QString) {
    co_return co_await data(std::move(request));
}

void PushCamera::start() {
    if (!holdStart) {
        // The signal waits for the next turn of the event loop, so start() returns before anyone
        // hears of it. With this as context, the timer is dropped if the camera is destroyed
        // first.
        QTimer::singleShot(0, this, [this] { emit startFinished(true); });
    }
}

void PushCamera::push(const QImage& frame) {
    emit previewFrame(frame);
}

QCoro::Task<Snapwell::CaptureResult> PushCamera::capture(double aspectRatio, std::optional<QString> to) {
    // Suspends once even with no delay, so the caller gets its still through the event loop, never
    // within the call.
    co_await QCoro::sleepFor(0ms);
    QImage frame(1200, 900, QImage::Format_ARGB32_Premultiplied);
    frame.fill(stillColor);
    const QImage still = Snapwell::ImageIOUtil::centerCrop(frame, aspectRatio);
    // Without a path nothing is written and the still is only returned. A failed write gives an
    // empty result, so the caller sees a capture that failed.
    if (to && !Snapwell::ImageIOUtil::writeJPEG(still, *to, 0.9)) {
        co_return Snapwell::CaptureResult{};
    }
    co_return Snapwell::CaptureResult{still, std::nullopt};
}

void TakingPrinter::print(const QString&, const Options&, qint64 jobCopies, const std::optional<QString>&,
                          Completion completion) {
    // The member counter, raised before the job is queued: by the time the completion runs, the
    // total includes this job. The completion runs on a pool thread, not on the caller's.
    copies += static_cast<int>(jobCopies);
    QThreadPool::globalInstance()->start([completion = std::move(completion)] { completion(true); });
}

GuestEngine::GuestEngine() {
    clock->holdSleeps();
    defaults = Platform::UserDefaults::at(root.filePath(QStringLiteral("config")), QStringLiteral("booth"));
    const QString data = root.filePath(QStringLiteral("Snapwell"));
    session = std::make_unique<Snapwell::SessionStore>(data);
    const QString noSeed = root.filePath(QStringLiteral("no-seed"));
    QDir().mkpath(noSeed);
    templates = std::make_unique<Snapwell::TemplateStore>(root.filePath(QStringLiteral("layouts")), noSeed);
    camera = std::make_unique<Snapwell::CameraManager>(source, QStringLiteral("Camera"));
    Snapwell::EventStore events(data, defaults);
    const auto created = events.create(QStringLiteral("Summer Party"), QDateTime::currentDateTimeUtc());
    // If the event cannot be created, m_event stays empty and no active event is set.
    if (created) {
        m_event = *created;
        defaults->set(QStringLiteral("activeEventID"), created->id);
    }
}

QString GuestEngine::dataDir() const {
    return root.filePath(QStringLiteral("Snapwell"));
}

// Call before start(), which passes the engine a plain pointer to the camera manager replaced
// here. Frames pushed into source no longer reach the booth afterwards.
void GuestEngine::useDemoCamera() {
    camera = std::make_unique<Snapwell::CameraManager>(std::make_shared<Snapwell::DemoCameraSource>(),
                                                       QStringLiteral("Demo camera"));
}

// Call before start(): it installs a mailer only if a key is set by then.
void GuestEngine::configureEmail(const QString& fromAddress, const QString& key) {
    Snapwell::EmailConfig config;
    config.fromAddress = fromAddress;
    config.save(*defaults);
    emailKey = key;
}

void GuestEngine::editEvent(const std::function<void(Omberly::Event&)>& change) {
    // The change stays in m_event even when saving fails; on success the stored version replaces
    // it, with whatever the store adjusted.
    change(m_event);
    Snapwell::EventStore events(root.filePath(QStringLiteral("Snapwell")), defaults);
    if (const auto saved = events.save(m_event)) {
        m_event = *saved;
    }
}

void GuestEngine::setLogo(const QImage& logo) {
    if (logo.isNull()) {
        editEvent([](Omberly::Event& event) { event.branding.logoFile.reset(); });
        return;
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    logo.save(&buffer, "PNG");
    Snapwell::EventStore events(dataDir(), defaults);
    // The store gets the picture as PNG bytes and returns the event with its logo. On failure the
    // test is marked failed and m_event stays as it was.
    const auto saved = events.setLogo(bytes, m_event);
    EXPECT_TRUE(saved.has_value());
    if (saved) {
        m_event = *saved;
    }
}

// Held sleeps are released first, so that nothing still waits on the clock when the engine goes.
// The pools are waited for last, while the members their jobs may use still exist.
GuestEngine::~GuestEngine() {
    clock->releaseSleeps();
    engine.reset();
    // Handling one event can post another or schedule a deletion, hence several rounds. Deferred
    // deletions are sent explicitly because processEvents() alone does not deliver them outside a
    // running event loop.
    for (int i = 0; i < 10; ++i) {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    QThreadPool::globalInstance()->waitForDone(60000);
    Snapwell::guestWorkers().waitForDone(60000);
    // The mailer's key reader reads this fixture; a read its last run queued must not outlive it.
    Snapwell::SecretStore::pool().waitForDone(60000);
}

void GuestEngine::addLayout(const QString& id, const QList<QRect>& areas, QSize page,
                            const std::optional<QString>& foreground) {
    Omberly::Template layout;
    layout.name = id;
    layout.page = {page.width(), page.height()};
    layout.foreground = foreground;
    for (const QRect& area : areas) {
        layout.photos.append(Omberly::Template::Slot(area.x(), area.y(), area.width(), area.height()));
    }
    templates->save(layout, QDir(templates->dir()).filePath(id + QStringLiteral(".json")));
}

Snapwell::AppState& GuestEngine::start() {
    Snapwell::AppState::Services services;
    services.camera = camera.get();
    services.session = session.get();
    services.templates = templates.get();
    // The cast gives both branches a common type; pointers to the two printer classes do not
    // convert to each other.
    services.printer = printer ? std::static_pointer_cast<Snapwell::PhotoPrinter>(printer)
                               : std::make_shared<Snapwell::NoPrinter>();
    services.defaults = defaults;
    services.clock = clock;
    services.gallery = std::make_shared<LanGallery>();
    if (emailKey) {
        services.makeMailer = [this] {
            // The settings are loaded each time a mailer is made, and the key is read each time it
            // is asked for, so later changes to either are picked up.
            return std::make_unique<Snapwell::Mailer>(
                dataDir(), Snapwell::EmailConfig::load(*defaults), [this] { return emailKey; },
                mailTransport);
        };
    }
    engine = std::make_unique<Snapwell::AppState>(std::move(services));
    engine->reloadActiveEvent();
    engine->reloadTemplates();
    engine->startCamera();
    // Waiting for a held camera would only run into the time limit. If the camera is not ready
    // within the limit, start() returns all the same.
    if (!source->holdStart) {
        settle([this] { return engine->cameraReady(); });
    }
    return *engine;
}

QImage cameraFrame(QSize size) {
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QLinearGradient wall(0, 0, size.width(), size.height());
    wall.setColorAt(0, QColor(86, 70, 58));
    wall.setColorAt(1, QColor(38, 32, 30));
    painter.fillRect(image.rect(), wall);
    QRadialGradient lamp(size.width() * 0.7, size.height() * 0.2, size.width() * 0.5);
    lamp.setColorAt(0, QColor(255, 214, 160, 120));
    lamp.setColorAt(1, QColor(255, 214, 160, 0));
    painter.fillRect(image.rect(), lamp);
    // Two guests: heads and shoulders.
    for (const auto& [x, tone] :
         {std::pair{0.38, QColor(196, 150, 120)}, std::pair{0.6, QColor(150, 104, 80)}}) {
        // Sizes are shares of the picture, so the figures scale with it. At 1280x720 the first
        // centre is x = 486.4 and head is 100.8: the head spans y 216 to 417.6, and the shoulders
        // start at 446.4 and run off the bottom edge.
        const double cx = size.width() * x;
        const double head = size.height() * 0.14;
        painter.setPen(Qt::NoPen);
        painter.setBrush(tone.darker(160));
        painter.drawEllipse(QRectF(cx - head * 1.6, size.height() * 0.62, head * 3.2, size.height() * 0.6));
        painter.setBrush(tone);
        painter.drawEllipse(QRectF(cx - head / 2 * 1.6, size.height() * 0.3, head * 1.6, head * 2.0));
    }
    return image;
}

bool settle(const std::function<bool()>& done, int boundMs) {
    return QTest::qWaitFor(done, boundMs);
}

QImage render(Snapwell::GuestRootView& root, QSize size) {
    root.resize(size);
    root.show();
    // A screen that does not settle in time marks the test failed but is still painted and
    // returned.
    EXPECT_TRUE(settle([&] { return root.isSettled(); }));
    return root.grab().toImage();
}

double shareNear(const QImage& image, const QRect& area, const QColor& color, int tolerance) {
    int near = 0;
    int all = 0;
    // Samples every second pixel both ways: a 10x10 area gives 25 samples, and 20 near ones return
    // 0.8. QRect's bottom and right lie inside the area, hence the inclusive bounds.
    for (int y = area.top(); y <= area.bottom(); y += 2) {
        for (int x = area.left(); x <= area.right(); x += 2) {
            const QColor c = image.pixelColor(x, y);
            ++all;
            if (std::abs(c.red() - color.red()) <= tolerance &&
                std::abs(c.green() - color.green()) <= tolerance &&
                std::abs(c.blue() - color.blue()) <= tolerance) {
                ++near;
            }
        }
    }
    // An empty area has no samples and counts as 0 instead of dividing by zero.
    return all == 0 ? 0 : double(near) / all;
}

void keep(const QImage& image, const QString& name) {
    const QString folder = qEnvironmentVariable("LUMABO_GUEST_SHOTS");
    if (folder.isEmpty()) {
        return;
    }
    QDir().mkpath(folder);
    image.save(QDir(folder).filePath(name + QStringLiteral(".png")));
}

QString sizeName(QSize size) {
    return QStringLiteral("%1x%2").arg(size.width()).arg(size.height());
}

} // namespace GuestTest
