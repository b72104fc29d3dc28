#pragma once

// Whole guest sessions on the engine fixture: a camera whose shots the test scripts one by one, a
// gallery with a made-up local address, and the steps a guest takes.

#include "support/EngineFixture.h"

#include "Omberly/BoothIntent.h"
#include "delivery/GalleryServer.h"

#include <QColor>
#include <QImage>
#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace EngineTest {

// A camera whose shots follow a script: each capture takes the next planned shot (the default one when
// the script has run out). Unlike the plain fake it can ignore a cancel request, as cameras that cannot
// abandon a shot do, and can hand back a picture without having written its file.
class ScriptedCamera : public FakeCameraSource {
public:
    struct Shot {
        QColor color{200, 120, 80};
        QSize size{1200, 900};
        bool image = true;                 // false: no picture comes back
        bool writesFile = true;            // false: the picture comes back but its file was not written
        std::optional<QString> error = {}; // the camera's sentence when no picture comes back
    };

    QList<Shot> script;
    Shot standard;
    // Captures wait for `releaseCapture` and ignore `cancelCapture`.
    bool holdsShots = false;
    int cancelRequests = 0;
    // The files the engine asked the camera to write, in order.
    QStringList targets;

    QCoro::Task<Snapwell::CaptureResult> capture(double aspectRatio, std::optional<QString> to) override;
    void cancelCapture() override { ++cancelRequests; }

    bool isHolding() const { return m_holding; }
    void releaseCapture() { m_release = true; }

private:
    bool m_holding = false;
    bool m_release = false;
};

// A gallery that claims an address on the local network without listening anywhere.
class FakeGallery : public Snapwell::GalleryServer {
public:
    std::optional<QString> address = QStringLiteral("192.168.7.20");

    void start(Snapwell::EventStore* events) override { m_events = events; }
    std::optional<QString> lanAddress() const override { return address; }
    std::optional<QString> shareURL(const QString& eventID, const QString& session) const override;
};

// The fixture with the scripted camera and the fake gallery in place of its own camera.
struct SessionBooth {
    SessionBooth();

    EngineFixture f;
    std::shared_ptr<ScriptedCamera> camera = std::make_shared<ScriptedCamera>();
    std::shared_ptr<FakeGallery> gallery = std::make_shared<FakeGallery>();

    // Builds the engine, starts its camera and waits until the camera is ready.
    Snapwell::AppState& start();
    Snapwell::AppState& engine() { return *f.engine; }

    // From the welcome screen into a session with the layout or mode at `index`.
    void choose(qint64 index);
    bool reach(Omberly::BoothScreen screen);
    // Keeps what is reviewed until the session leaves review, then waits for `screen`.
    bool keepUntil(Omberly::BoothScreen screen, const QString& filter = QStringLiteral("Color"));

    // The archived session folder of the current result, or empty.
    QString archivedFolder();
    QStringList tmpEntries() const;
    // Folders a build left in the data folder.
    QStringList buildFolders() const;
};

// Which layouts `addStandardLayouts` offers at which index, and the animated modes after them.
namespace Index {
inline constexpr qint64 postcard = 0; // one photo area 1620 x 1080
inline constexpr qint64 strip = 1;    // four photo areas 560 x 420
inline constexpr qint64 gif = 2;
inline constexpr qint64 boomerang = 3;
} // namespace Index

// The colour in the middle of an image file.
QColor centreColour(const QString& file);
QSize imageSize(const QString& file);
bool nearly(const QColor& a, const QColor& b, int tolerance = 12);

} // namespace EngineTest
