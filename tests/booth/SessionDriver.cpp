/*
 * Plays the guest and the camera for session tests. `start` builds an engine on the fixture with
 * the scripted camera and the fake gallery, `choose` sends the opening intents, and `reach` and
 * `keepUntil` run the event loop until a screen appears. Captures asked for by the engine
 * meanwhile end in `ScriptedCamera::capture`, which follows the test's plan. The remaining
 * functions read back files and folders for comparison.
 */
#include "SessionDriver.h"

#include "imaging/ImageIOUtil.h"
#include "storage/EventStore.h"

#include <QCoroTimer>
#include <QDir>
#include <QFileInfo>
#include <QImageReader>

namespace EngineTest {

using Omberly::BoothIntent;
using Omberly::BoothScreen;

QCoro::Task<Snapwell::CaptureResult> ScriptedCamera::capture(double aspectRatio, std::optional<QString> to) {
    ++captureCount;
    aspectRatios.append(aspectRatio);
    if (to) {
        targets.append(*to);
    }
    // The plan is taken before any holding, so changing the script during a held shot affects
    // later captures.
    const Shot shot = script.isEmpty() ? standard : script.takeFirst();
    if (holdsShots) {
        m_holding = true;
        // A release given before the capture began is forgotten here, so a test must wait for
        // `isHolding` before it calls `releaseCapture`.
        m_release = false;
        while (!m_release) {
            // A real timer and not the fixture's clock, so held clock sleeps do not block this
            // loop.
            co_await QCoro::sleepFor(std::chrono::milliseconds(1));
        }
        m_holding = false;
    }
    if (!shot.image) {
        co_return Snapwell::CaptureResult{std::nullopt, shot.error};
    }
    QImage frame(shot.size, QImage::Format_ARGB32_Premultiplied);
    frame.fill(shot.color);
    const QImage still = Snapwell::ImageIOUtil::centerCrop(frame, aspectRatio);
    // Written after the hold, so a released shot still leaves a file when its session is already
    // over.
    if (to && shot.writesFile) {
        Snapwell::ImageIOUtil::writeJPEG(still, *to, 0.9);
    }
    co_return Snapwell::CaptureResult{still, std::nullopt};
}

std::optional<QString> FakeGallery::shareURL(const QString& eventID, const QString& session) const {
    if (!address) {
        return std::nullopt;
    }
    return QStringLiteral("http://%1:8080/e/%2/%3").arg(*address, eventID, session);
}

SessionBooth::SessionBooth() {
    f.source = camera;
    f.camera = std::make_unique<Snapwell::CameraManager>(f.source, QStringLiteral("Camera"));
    f.addStandardLayouts();
}

Snapwell::AppState& SessionBooth::start() {
    // The services are collected here, so a test must change the event, clock or smoother before
    // calling `start`.
    Snapwell::AppState::Services services = f.services();
    services.gallery = gallery;
    f.engine = std::make_unique<Snapwell::AppState>(services);
    layoutsRead(*f.engine);
    f.engine->startCamera();
    settle([this] { return f.engine->cameraReady(); });
    return *f.engine;
}

void SessionBooth::choose(qint64 index) {
    engine().handle(BoothIntent::Start{});
    engine().handle(BoothIntent::SelectLayout{index});
}

bool SessionBooth::reach(BoothScreen screen) {
    return settle([this, screen] { return engine().screen() == screen; });
}

bool SessionBooth::keepUntil(BoothScreen screen, const QString& filter) {
    // Ten rounds are enough for a keep after each of four shots, and the limit stops a session
    // that returns to review forever.
    for (int i = 0; i < 10 && engine().screen() != screen; ++i) {
        if (!settle([this, screen] {
                return engine().screen() == BoothScreen::review || engine().screen() == screen ||
                       engine().screen() == BoothScreen::error;
            })) {
            return false;
        }
        if (engine().screen() == BoothScreen::review) {
            engine().handle(BoothIntent::Keep{filter});
        }
        if (engine().screen() == BoothScreen::error) {
            return false;
        }
    }
    return reach(screen);
}

QString SessionBooth::archivedFolder() {
    if (!EngineTest::Access::state(engine()).archive.savedSessionName ||
        !EngineTest::Access::state(engine()).archive.savedSessionEventID) {
        return {};
    }
    return f.dataDir() + QStringLiteral("/events/") +
           *EngineTest::Access::state(engine()).archive.savedSessionEventID + QStringLiteral("/photos/") +
           *EngineTest::Access::state(engine()).archive.savedSessionName;
}

QStringList SessionBooth::tmpEntries() const {
    return QDir(f.session->tmpDir())
        .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

QStringList SessionBooth::buildFolders() const {
    // `Hidden` is needed because names with a leading dot are hidden on Unix.
    return QDir(f.dataDir()).entryList({QStringLiteral(".build-*")}, QDir::AllEntries | QDir::Hidden);
}

QColor centreColour(const QString& file) {
    QImageReader reader(file);
    const QImage image = reader.read();
    if (image.isNull()) {
        // An invalid colour has 0 in its channels, so an unreadable file does not match the tests'
        // bright colours.
        return {};
    }
    return image.pixelColor(image.width() / 2, image.height() / 2);
}

QSize imageSize(const QString& file) {
    // Asks the reader for the size without decoding the picture; an unreadable file gives an
    // invalid size.
    return QImageReader(file).size();
}

bool nearly(const QColor& a, const QColor& b, int tolerance) {
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

} // namespace EngineTest
