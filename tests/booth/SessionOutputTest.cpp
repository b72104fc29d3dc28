// Review and building the result: filters on keep, the serial chain of file writes, the collage and the
// animation, and what a build does when its session is gone before it finishes.

#include "SessionDriver.h"

#include "imaging/ImageWorkers.h"
#include "storage/SessionStore.h"
#include "support/BusyPool.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QThread>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <stdexcept>

using namespace EngineTest;
using Omberly::BoothIntent;
using Omberly::BoothScreen;
using Snapwell::AppState;
using Snapwell::imageWorkers;
using Snapwell::SessionStore;

namespace {

const QColor kOutputRed(220, 30, 30);

QByteArray bytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool isGrey(const QColor& colour) {
    return std::abs(colour.red() - colour.green()) < 6 && std::abs(colour.green() - colour.blue()) < 6;
}

using Step = Snapwell::SessionOutput::BuildStep;

// Holds a build's thread at each step it reaches until the test lets that step go. A step never let go
// goes on after the hang bound, so a failed test cannot leave the build waiting for ever.
class HeldSteps {
public:
    void hold(Step step) {
        std::unique_lock lock(m_mutex);
        m_reached.insert(step);
        m_changed.wait_for(lock, std::chrono::minutes(1), [&] { return m_all || m_letGo.contains(step); });
    }
    bool reached(Step step) {
        const std::lock_guard lock(m_mutex);
        return m_reached.contains(step);
    }
    void letGo(Step step) {
        {
            const std::lock_guard lock(m_mutex);
            m_letGo.insert(step);
        }
        m_changed.notify_all();
    }
    void letGoAll() {
        {
            const std::lock_guard lock(m_mutex);
            m_all = true;
        }
        m_changed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::set<Step> m_reached;
    std::set<Step> m_letGo;
    bool m_all = false;
};

// Lets the engine's background steps run out: the shared pool, what it resumes, the file work queued
// meanwhile (a reset's purge), and builds still writing into their own folders.
void settleThePool(SessionBooth& b) {
    waitForPools();
    spin(50);
    EXPECT_TRUE(drain(*b.f.engine));
    EXPECT_TRUE(settle([&] { return b.buildFolders().isEmpty(); }));
    waitForPools();
    spin(50);
}

} // namespace

TEST(SessionOutput, KeepRewritesWhatWasKeptWithTheFilter) {
    struct Case {
        const char* filter;
        qint64 layout;
        bool rewritten;
    };
    for (const Case& c : {Case{"Color", Index::postcard, false}, Case{"Bogus", Index::postcard, false},
                          Case{"B&W", Index::postcard, true}, Case{"Color", Index::strip, false},
                          Case{"Noir", Index::strip, true}}) {
        SCOPED_TRACE(std::string(c.filter) + " on layout " + std::to_string(c.layout));
        SessionBooth b;
        AppState& engine = b.start();
        b.camera->standard.color = kOutputRed;
        b.choose(c.layout);
        ASSERT_TRUE(b.reach(BoothScreen::review));
        QList<QByteArray> taken;
        for (const QString& file : Access::state(engine).capture.capturedURLs) {
            taken.append(bytes(file));
        }
        ASSERT_TRUE(b.keepUntil(BoothScreen::result, QString::fromUtf8(c.filter)));
        const QStringList archived = SessionStore::shotFiles(b.archivedFolder());
        ASSERT_EQ(archived.size(), taken.size());
        for (qsizetype i = 0; i < archived.size(); ++i) {
            EXPECT_EQ(bytes(archived[i]) != taken[i], c.rewritten) << i;
            EXPECT_EQ(isGrey(centreColour(archived[i])), c.rewritten) << i;
        }
        // The collage is composed from the kept files, filtered or not.
        EXPECT_EQ(isGrey(engine.collageImage()->pixelColor(engine.collageImage()->width() / 4,
                                                           engine.collageImage()->height() / 4)),
                  c.rewritten);
    }
}

TEST(SessionOutput, ALayoutWithTwoCopiesPrintsItsSheetAndNoOldSheetOutlivesABuild) {
    for (const bool duplicate : {true, false}) {
        SCOPED_TRACE(duplicate);
        SessionBooth b;
        if (duplicate) {
            Omberly::Template layout;
            layout.name = QStringLiteral("apair");
            layout.page = {600, 1800};
            layout.photos = {Omberly::Template::Slot(50, 50, 500, 500)};
            layout.duplicateHorizontal = true;
            b.f.templates->save(layout, QDir(b.f.layoutDir()).filePath(QStringLiteral("apair.json")));
        }
        AppState& engine = b.start();
        b.choose(duplicate ? 0 : Index::postcard);
        ASSERT_TRUE(b.reach(BoothScreen::review));
        // A print sheet that an earlier guest's session left behind.
        const QString sheet = QDir(b.f.session->tmpDir()).filePath(QStringLiteral("collage_print.jpg"));
        QImage stale(40, 40, QImage::Format_RGB32);
        stale.fill(Qt::magenta);
        ASSERT_TRUE(stale.save(sheet, "JPEG"));
        const QByteArray staleBytes = bytes(sheet);

        ASSERT_TRUE(b.keepUntil(BoothScreen::result));
        EXPECT_EQ(QFileInfo::exists(sheet), duplicate);
        if (duplicate) {
            EXPECT_NE(bytes(sheet), staleBytes);
            EXPECT_EQ(imageSize(sheet), QSize(1200, 1800));
            EXPECT_EQ(engine.printFileURL(), sheet);
        } else {
            EXPECT_EQ(engine.printFileURL(), b.archivedFolder() + QStringLiteral("/collage.jpg"));
        }
        EXPECT_FALSE(QFileInfo::exists(b.archivedFolder() + QStringLiteral("/collage_print.jpg")));
    }
}

TEST(SessionOutput, ALayoutWhoseArtIsMissingStillComposes) {
    SessionBooth b;
    Omberly::Template layout;
    layout.name = QStringLiteral("aframed");
    layout.page = {1200, 800};
    layout.photos = {Omberly::Template::Slot(100, 100, 600, 400)};
    layout.foreground = QStringLiteral("frame-that-was-deleted.png");
    layout.background = QStringLiteral("data:image/png;base64,bm90IGFuIGltYWdl");
    b.f.templates->save(layout, QDir(b.f.layoutDir()).filePath(QStringLiteral("aframed.json")));
    AppState& engine = b.start();
    b.choose(0);
    ASSERT_TRUE(b.keepUntil(BoothScreen::result));
    EXPECT_EQ(engine.collageImage()->size(), QSize(1200, 800));
}

TEST(SessionOutput, ABuildWithoutAResultShowsTheError) {
    SessionBooth b;
    b.f.addLayout(QStringLiteral("aahuge"), {QRect(0, 0, 100, 100)}, QSize(20000, 100));
    AppState& engine = b.start();
    LogCapture log;
    b.choose(0);
    ASSERT_TRUE(b.reach(BoothScreen::review));
    engine.handle(BoothIntent::Keep{QStringLiteral("Color")});
    ASSERT_TRUE(b.reach(BoothScreen::error));
    EXPECT_EQ(Access::state(engine).booth.errorMessage, QStringLiteral("Could not build the collage."));
    EXPECT_FALSE(engine.collageImage());
    EXPECT_TRUE(b.buildFolders().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(QDir(b.f.session->tmpDir()).filePath(QStringLiteral("collage.jpg"))));

    // Without a layout there is nothing to compose; an empty animation is no animation.
    Access::startCollage(engine);
    ASSERT_TRUE(b.reach(BoothScreen::error));
    EXPECT_EQ(Access::state(engine).booth.errorMessage, QStringLiteral("Could not build the collage."));
    auto animation = Access::output(engine).buildAnimation({}, 0.5);
    ASSERT_TRUE(b.reach(BoothScreen::error));
    EXPECT_EQ(Access::state(engine).booth.errorMessage, QStringLiteral("Could not make the animation."));
}

TEST(SessionOutput, TheShotsOfAFailedBuildAreSetAsideByTryAgainAndStartOver) {
    struct Case {
        const char* what;
        bool animation;    // the animation fails rather than the collage
        BoothIntent leave; // what the guest taps on the error screen
    };
    const Case cases[] = {
        {"collage, Try again", false, BoothIntent::Retry{}},
        {"collage, Start over", false, BoothIntent::StartOver{}},
        {"animation, Start over", true, BoothIntent::StartOver{}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SessionBooth b;
        // A page too large to compose: the collage cannot be made, as on a full disk.
        b.f.addLayout(QStringLiteral("aahuge"), {QRect(0, 0, 100, 100)}, QSize(20000, 100));
        AppState& engine = b.start();
        b.choose(0);
        ASSERT_TRUE(b.reach(BoothScreen::review));
        if (c.animation) {
            // An animation without frames is no animation.
            auto animation = Access::output(engine).buildAnimation({}, 0.5);
        } else {
            engine.handle(BoothIntent::Keep{QStringLiteral("Color")});
        }
        ASSERT_TRUE(b.reach(BoothScreen::error));
        EXPECT_TRUE(drain(engine));
        const QStringList shots = SessionStore::shotFiles(b.f.session->tmpDir());
        ASSERT_EQ(shots.size(), 1);
        const QByteArray shot = bytes(shots.first());

        LogCapture log;
        engine.handle(c.leave);
        ASSERT_TRUE(b.reach(BoothScreen::attract));
        settleThePool(b);
        EXPECT_FALSE(Access::state(engine).booth.tmpHoldsUnsaved);
        EXPECT_TRUE(b.tmpEntries().isEmpty()) << b.tmpEntries().join(u' ').toStdString();
        const QDir unsaved(b.f.dataDir() + QStringLiteral("/unsaved"));
        const QStringList kept = unsaved.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        ASSERT_EQ(kept.size(), 1);
        const QStringList keptShots = SessionStore::shotFiles(unsaved.filePath(kept.first()));
        ASSERT_EQ(keptShots.size(), 1);
        EXPECT_EQ(bytes(keptShots.first()), shot);
        EXPECT_EQ(
            log.linesStartingWith(QStringLiteral("SessionStore: kept an unarchived session in unsaved/"))
                .size(),
            1);

        // The next session starts on an empty work folder, and its reset keeps nothing more aside.
        b.choose(0);
        ASSERT_TRUE(b.reach(BoothScreen::review));
        engine.handle(BoothIntent::StartOver{});
        settleThePool(b);
        EXPECT_EQ(unsaved.entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(), 1);
        EXPECT_TRUE(b.tmpEntries().isEmpty());
    }
}

TEST(SessionOutput, AnimationFramesAreReducedWhileThePosterKeepsItsSize) {
    struct Case {
        QSize frame;
        QSize reduced;
    };
    for (const Case& c : {Case{{1200, 800}, {900, 600}}, Case{{600, 400}, {600, 400}}}) {
        SessionBooth b;
        AppState& engine = b.start();
        QImage frame(c.frame, QImage::Format_ARGB32_Premultiplied);
        frame.fill(kOutputRed);
        auto building = Access::output(engine).buildAnimation({frame, frame, frame}, 0.25);
        ASSERT_TRUE(b.reach(BoothScreen::result));
        ASSERT_EQ(engine.animationFrames().size(), 3);
        EXPECT_EQ(engine.animationFrames().first().size(), c.reduced);
        EXPECT_EQ(engine.collageImage()->size(), c.reduced);
        EXPECT_EQ(engine.animationDelay(), 0.25);
        EXPECT_EQ(imageSize(b.archivedFolder() + QStringLiteral("/collage.jpg")), c.frame);
    }
}

TEST(SessionOutput, ACollageFinishedAfterAResetIsNeverTaken) {
    // Left on the welcome screen, and with the next session already building its own result.
    for (const bool nextSessionBuilding : {false, true}) {
        SCOPED_TRACE(nextSessionBuilding);
        SessionBooth b;
        AppState& engine = b.start();
        b.choose(Index::strip);
        ASSERT_TRUE(b.reach(BoothScreen::review));
        LogCapture log;
        {
            BusyPool blocker(&imageWorkers());
            engine.handle(BoothIntent::Keep{QStringLiteral("Color")});
            EXPECT_EQ(engine.screen(), BoothScreen::processing);
            engine.handle(BoothIntent::StartOver{});
            EXPECT_EQ(engine.screen(), BoothScreen::processing);
            engine.startOver();
            if (nextSessionBuilding) {
                b.f.showScreen(BoothScreen::processing);
            }
        }
        settleThePool(b);
        EXPECT_EQ(engine.screen(), nextSessionBuilding ? BoothScreen::processing : BoothScreen::attract);
        EXPECT_FALSE(engine.collageImage());
        EXPECT_EQ(Access::state(engine).output.collageRevision, 0);
        EXPECT_FALSE(Access::state(engine).archive.savedSessionName);
        EXPECT_TRUE(b.tmpEntries().isEmpty()) << b.tmpEntries().join(u' ').toStdString();
        EXPECT_TRUE(b.buildFolders().isEmpty());
        EXPECT_TRUE(engine.events().sessions(b.f.event().id).isEmpty());
        EXPECT_TRUE(log.linesStartingWith(QStringLiteral("AppState: couldn't")).isEmpty());
    }
}

TEST(SessionOutput, AnAnimationFinishedAfterAResetIsNeverTaken) {
    SessionBooth b;
    AppState& engine = b.start();
    QImage frame(640, 640, QImage::Format_ARGB32_Premultiplied);
    frame.fill(kOutputRed);
    {
        BusyPool blocker(&imageWorkers());
        auto building = Access::output(engine).buildAnimation({frame, frame}, 0.5);
        engine.startOver();
        b.f.showScreen(BoothScreen::processing);
    }
    // The build's folder goes when the build ends.
    ASSERT_TRUE(settle([&] { return b.buildFolders().isEmpty(); }));
    settleThePool(b);
    EXPECT_EQ(engine.screen(), BoothScreen::processing);
    EXPECT_TRUE(engine.animationFrames().isEmpty());
    EXPECT_EQ(Access::state(engine).output.animationRevision, 0);
    EXPECT_FALSE(engine.collageImage());
    EXPECT_TRUE(b.tmpEntries().isEmpty());
    EXPECT_TRUE(b.buildFolders().isEmpty());
}

TEST(SessionOutput, AGIFWhoseShotsAreDecodedAfterAResetIsDropped) {
    SessionBooth b;
    LogCapture log;
    b.f.editEvent([](Omberly::Event& e) { e.settings.gifEnabled = true; });
    AppState& engine = b.start();
    // The build is held before it hands its first frame over, so that the reset comes while the build's
    // coroutine waits for that frame, and before it writes, until that coroutine has let go of the build.
    const auto steps = std::make_shared<HeldSteps>();
    Access::output(engine).setBuildHook([steps](Step step) { steps->hold(step); });
    auto letGo = qScopeGuard([&] { steps->letGoAll(); });
    b.camera->holdsShots = true;
    b.choose(Index::gif);
    // With every picture worker held, the build's own thread decodes the shots after the first one once
    // the reset has come, and writes the first-frame picture after the second step.
    std::optional<BusyPool> blocker;
    for (int shot = 1; shot <= 4; ++shot) {
        ASSERT_TRUE(settle([&] { return b.camera->isHolding() && b.camera->captureCount == shot; }));
        if (shot == 4) {
            blocker.emplace(&imageWorkers());
        }
        b.camera->releaseCapture();
    }
    ASSERT_TRUE(b.reach(BoothScreen::processing));
    const std::weak_ptr<const Snapwell::Flow> assembly = engine.flowTask();
    ASSERT_FALSE(assembly.expired());
    ASSERT_TRUE(settle([&] { return steps->reached(Step::firstFrame); }));
    engine.startOver();
    steps->letGo(Step::firstFrame);
    // The coroutine holds the assembly's flow until it returns.
    ASSERT_TRUE(settle([&] { return steps->reached(Step::writing) && assembly.expired(); }));
    EXPECT_EQ(b.buildFolders().size(), 1) << "the build's folder went before the build wrote into it";
    steps->letGo(Step::writing);
    blocker.reset();
    settleThePool(b);
    EXPECT_EQ(engine.screen(), BoothScreen::attract);
    EXPECT_TRUE(engine.animationFrames().isEmpty());
    EXPECT_TRUE(b.tmpEntries().isEmpty());
    // The build went on after the reset in its own folder, which went only when the build ended.
    EXPECT_TRUE(b.buildFolders().isEmpty());
    EXPECT_TRUE(log.linesStartingWith(QStringLiteral("AppState: can't")).isEmpty())
        << log.linesStartingWith(QStringLiteral("AppState: can't")).join(u'\n').toStdString();
}

TEST(SessionOutput, EveryResultStartsWithEmptyPrintAndLinkState) {
    SessionBooth b;
    AppState& engine = b.start();
    b.choose(Index::postcard);
    ASSERT_TRUE(b.keepUntil(BoothScreen::result));
    // A result shown again within its session, which no guest step does.
    Access::arrange(engine, [](Snapwell::EngineState& s) {
        s.results.printCount = 2;
        s.results.sessionCopies = 3;
        s.results.inFlightSessionCopies = 1;
        s.results.chosenCopies = 4;
        s.results.printError = QStringLiteral("jammed");
        s.results.shareURL = QStringLiteral("http://old");
        s.results.qrImage = QImage(8, 8, QImage::Format_RGB32);
    });
    b.gallery->address.reset();
    Access::showResult(engine);
    EXPECT_EQ(engine.printCount(), 0);
    EXPECT_EQ(Access::state(engine).results.sessionCopies, 0);
    EXPECT_EQ(Access::state(engine).results.inFlightSessionCopies, 0);
    EXPECT_FALSE(Access::state(engine).results.chosenCopies);
    EXPECT_FALSE(Access::state(engine).results.printError);
    EXPECT_FALSE(Access::state(engine).results.shareURL);
    EXPECT_FALSE(Access::state(engine).results.qrImage);
}

TEST(SessionOutput, ResultsAreMadeWhileEveryPictureWorkerIsBusy) {
    // The threads that build a result share its work with the picture workers instead of waiting for
    // them: with every worker held, a filtered series and a GIF still reach their result.
    {
        SCOPED_TRACE("filtered series");
        SessionBooth b;
        AppState& engine = b.start();
        b.camera->standard.color = kOutputRed;
        b.choose(Index::strip);
        ASSERT_TRUE(b.reach(BoothScreen::review));
        BusyPool held(&imageWorkers());
        ASSERT_TRUE(b.keepUntil(BoothScreen::result, QStringLiteral("Noir")));
        EXPECT_TRUE(held.isHoldingEveryThread());
        const QStringList archived = SessionStore::shotFiles(b.archivedFolder());
        ASSERT_FALSE(archived.isEmpty());
        for (const QString& shot : archived) {
            EXPECT_TRUE(isGrey(centreColour(shot))) << shot.toStdString();
        }
        EXPECT_TRUE(isGrey(engine.collageImage()->pixelColor(engine.collageImage()->width() / 4,
                                                             engine.collageImage()->height() / 4)));
    }
    {
        SCOPED_TRACE("GIF");
        SessionBooth b;
        b.f.editEvent([](Omberly::Event& e) { e.settings.gifEnabled = true; });
        AppState& engine = b.start();
        b.camera->holdsShots = true;
        b.choose(Index::gif);
        std::optional<BusyPool> held;
        for (int shot = 1; shot <= 4; ++shot) {
            ASSERT_TRUE(settle([&] { return b.camera->isHolding() && b.camera->captureCount == shot; }));
            if (shot == 4) {
                held.emplace(&imageWorkers());
            }
            b.camera->releaseCapture();
        }
        ASSERT_TRUE(b.reach(BoothScreen::result));
        EXPECT_TRUE(held->isHoldingEveryThread());
        EXPECT_EQ(engine.animationFrames().size(), 4);
        EXPECT_TRUE(QFileInfo::exists(b.archivedFolder() + QStringLiteral("/collage.gif")));
        EXPECT_TRUE(QFileInfo::exists(b.archivedFolder() + QStringLiteral("/collage.jpg")));
    }
}
