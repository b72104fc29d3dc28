#include "GuestEngineFixture.h"

#include "delivery/PhotoPrinter.h"
#include "imaging/ImageIOUtil.h"
#include "storage/EventStore.h"

#include <QCoreApplication>
#include <QCoroTimer>
#include <QDir>
#include <QPainter>
#include <QRadialGradient>
#include <QThreadPool>
#include <QTimer>
#include <QtTest/QTest>

namespace GuestTest {

using namespace std::chrono_literals;

void PushCamera::start() {
    QTimer::singleShot(0, this, [this] { emit startFinished(true); });
}

void PushCamera::push(const QImage& frame) {
    emit previewFrame(frame);
}

QCoro::Task<std::optional<QImage>> PushCamera::capture(double aspectRatio, std::optional<QString> to) {
    co_await QCoro::sleepFor(0ms);
    QImage frame(1200, 900, QImage::Format_ARGB32_Premultiplied);
    frame.fill(stillColor);
    const QImage still = Snapwell::ImageIOUtil::centerCrop(frame, aspectRatio);
    if (to && !Snapwell::ImageIOUtil::writeJPEG(still, *to, 0.9)) {
        co_return std::nullopt;
    }
    co_return still;
}

QCoro::Task<> HeldClock::sleep(std::chrono::milliseconds) {
    do {
        co_await QCoro::sleepFor(1ms);
    } while (hold);
}

GuestEngine::GuestEngine() {
    defaults = Platform::UserDefaults::at(root.filePath(QStringLiteral("config")), QStringLiteral("booth"));
    const QString data = root.filePath(QStringLiteral("Snapwell"));
    session = std::make_unique<Snapwell::SessionStore>(data);
    const QString noSeed = root.filePath(QStringLiteral("no-seed"));
    QDir().mkpath(noSeed);
    templates = std::make_unique<Snapwell::TemplateStore>(root.filePath(QStringLiteral("layouts")), noSeed);
    camera = std::make_unique<Snapwell::CameraManager>(source, QStringLiteral("Camera"));
    Snapwell::EventStore events(data, defaults);
    const auto created = events.create(QStringLiteral("Summer Party"), QDateTime::currentDateTimeUtc());
    if (created) {
        m_event = *created;
        defaults->set(QStringLiteral("activeEventID"), created->id);
    }
}

void GuestEngine::editEvent(const std::function<void(Omberly::Event&)>& change) {
    change(m_event);
    Snapwell::EventStore events(root.filePath(QStringLiteral("Snapwell")), defaults);
    if (const auto saved = events.save(m_event)) {
        m_event = *saved;
    }
}

GuestEngine::~GuestEngine() {
    clock->hold = false;
    engine.reset();
    for (int i = 0; i < 10; ++i) {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    QThreadPool::globalInstance()->waitForDone(60000);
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
    services.printer = std::make_shared<Snapwell::NoPrinter>();
    services.defaults = defaults;
    services.clock = clock;
    engine = std::make_unique<Snapwell::AppState>(std::move(services));
    engine->reloadActiveEvent();
    engine->reloadTemplates();
    engine->startCamera();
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

} // namespace GuestTest
