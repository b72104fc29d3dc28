#include "EngineFixture.h"

#include "Omberly/BoothJSON.h"
#include "storage/AppSettings.h"
#include "storage/EventStore.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>

using namespace EngineTest;
using Omberly::BoothScreen;
using Omberly::CaptureMode;
using Omberly::PrintMode;
using Snapwell::AppState;

namespace {

bool writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

QByteArray outboxItem(const char* id) {
    return QByteArray(R"({"id":")") + id +
           R"(","to":"guest@example.com","attachmentPath":"/tmp/c.jpg","eventName":"E","attempts":0,"nextAttempt":1})";
}

} // namespace

TEST(AppStateCore, ConstructionLoadsTheLiveEventLayoutsAndIdleTimeout) {
    EngineFixture f;
    f.addStandardLayouts();
    AppState& engine = f.makeEngine();
    EXPECT_EQ(engine.activeEvent.id, f.event().id);
    EXPECT_EQ(engine.screen(), BoothScreen::attract);
    EXPECT_EQ(engine.formatIDs, (QStringList{"postcard", "strip"}));
    ASSERT_EQ(engine.formats.size(), 2);
    EXPECT_EQ(engine.formats[1].photos.size(), 4);
    EXPECT_EQ(engine.idleTimeout, std::chrono::milliseconds(90000));
    EXPECT_EQ(engine.lastActivity, f.clock->now());
    EXPECT_EQ(engine.eventPrints, 0);
    EXPECT_FALSE(engine.emailEnabled);
    EXPECT_EQ(engine.photosAccess, Snapwell::PhotoLibraryAccess::notDetermined);
    EXPECT_EQ(f.mailersBuilt, 0);
    EXPECT_EQ(f.onlinesBuilt, 0);
}

TEST(AppStateCore, ConstructionReadsPrintsPhotosPermissionAndAZeroIdleTimeout) {
    EngineFixture f;
    f.setDefault(Snapwell::AppSettings::Keys::idleTimeout, 0);
    f.editEvent([](Omberly::Event& event) { event.settings.saveToPhotos = true; });
    ASSERT_TRUE(writeFile(f.dataDir() + "/events/" + f.event().id + "/stats.json", R"({"prints": 7})"));
    f.photos->status = Snapwell::PhotoLibraryAccess::limited;
    AppState& engine = f.makeEngine();
    EXPECT_FALSE(engine.idleTimeout);
    EXPECT_EQ(engine.eventPrints, 7);
    EXPECT_EQ(engine.photosAccess, Snapwell::PhotoLibraryAccess::limited);
}

TEST(AppStateCore, OffersTheEventsLayoutsInLibraryOrderOrEveryLayout) {
    struct Case {
        QStringList layoutIDs;
        QStringList offered;
    };
    const Case cases[] = {
        {{}, {"a-card", "postcard", "strip"}},
        {{"strip", "a-card"}, {"a-card", "strip"}},
        {{"gone", "strip"}, {"strip"}},
        {{"gone"}, {"a-card", "postcard", "strip"}},
    };
    for (const Case& c : cases) {
        EngineFixture f;
        f.addStandardLayouts();
        f.addLayout("a-card", {QRect(0, 0, 100, 100)});
        f.editEvent([&](Omberly::Event& event) { event.layoutIDs = c.layoutIDs; });
        AppState& engine = f.makeEngine();
        EXPECT_EQ(engine.formatIDs, c.offered) << c.layoutIDs.join(',').toStdString();
        EXPECT_EQ(engine.formats.size(), c.offered.size());
    }
}

TEST(AppStateCore, ReloadDuringASessionWaitsForTheSessionToEnd) {
    EngineFixture f;
    f.addStandardLayouts();
    AppState& engine = f.makeEngine();
    engine.selectedFormat = 1;
    f.addLayout("zebra", {QRect(0, 0, 10, 10)});
    for (const BoothScreen screen :
         {BoothScreen::countdown, BoothScreen::review, BoothScreen::processing, BoothScreen::result}) {
        f.showScreen(screen);
        engine.reloadTemplates();
        EXPECT_EQ(engine.formatIDs.size(), 2);
        EXPECT_TRUE(engine.templatesStale);
    }
    f.showScreen(BoothScreen::attract);
    EXPECT_FALSE(engine.templatesStale);
    EXPECT_EQ(engine.formatIDs, (QStringList{"postcard", "strip", "zebra"}));
    EXPECT_EQ(engine.selectedFormat, 1);

    // Fewer layouts than the selection reaches: back to the first.
    engine.selectedFormat = 2;
    f.editEvent([](Omberly::Event& event) { event.layoutIDs = {"zebra"}; });
    engine.reloadActiveEvent();
    EXPECT_EQ(engine.formatIDs, QStringList{"zebra"});
    EXPECT_EQ(engine.selectedFormat, 0);
}

TEST(AppStateCore, PrintLimitsCopiesAndNotes) {
    struct Case {
        const char* name;
        std::optional<qint64> eventLimit;
        std::optional<qint64> sessionLimit;
        qint64 eventPrints, inFlightEvent, sessionCopies, inFlightSession;
        std::optional<qint64> chosen;
        std::optional<QString> note;
        qint64 maxCopies;
        qint64 copies;
    };
    const Case cases[] = {
        {"event limit reached with a copy in flight", 5, std::nullopt, 4, 1, 0, 0, std::nullopt,
         "All of this event's prints have been used.", 0, 1},
        {"one per session, one in flight", std::nullopt, 1, 0, 0, 0, 1, std::nullopt,
         "One print per session.", 0, 1},
        {"three per session, all counted", std::nullopt, 3, 0, 0, 3, 0, std::nullopt,
         "That's the 3 prints for this session.", 0, 1},
        {"two per session before printing", std::nullopt, 2, 0, 0, 0, 0, std::nullopt, std::nullopt, 2, 2},
        {"two per session after two", std::nullopt, 2, 0, 0, 2, 0, 5, "That's the 2 prints for this session.",
         0, 1},
        {"no limits, 25 chosen", std::nullopt, std::nullopt, 40, 3, 9, 1, 25, std::nullopt, 10, 10},
        {"event limit tested first", 2, 1, 2, 0, 1, 0, std::nullopt,
         "All of this event's prints have been used.", 0, 1},
        {"event limit leaves three", 10, std::nullopt, 6, 1, 0, 0, 8, std::nullopt, 3, 3},
        {"chosen zero", std::nullopt, std::nullopt, 0, 0, 0, 0, 0, std::nullopt, 10, 1},
    };
    for (const Case& c : cases) {
        EngineFixture f;
        f.editEvent([&](Omberly::Event& event) {
            event.settings.printLimitPerEvent = c.eventLimit;
            event.settings.printLimitPerSession = c.sessionLimit;
            event.settings.copies = 2;
        });
        AppState& engine = f.makeEngine();
        engine.hasPrinter = true;
        engine.eventPrints = c.eventPrints;
        engine.inFlightEventCopies = c.inFlightEvent;
        engine.sessionCopies = c.sessionCopies;
        engine.inFlightSessionCopies = c.inFlightSession;
        engine.chosenCopies = c.chosen;
        EXPECT_EQ(engine.printLimitNote(), c.note) << c.name;
        EXPECT_EQ(engine.canPrintNow(), !c.note) << c.name;
        EXPECT_EQ(engine.maxPrintCopies(), c.maxCopies) << c.name;
        EXPECT_EQ(engine.printCopies(), c.copies) << c.name;
    }
}

TEST(AppStateCore, PrintingNeedsAPrinterAPhotoAndAPrintMode) {
    EngineFixture f;
    f.editEvent([](Omberly::Event& event) { event.settings.printLimitPerSession = 1; });
    AppState& engine = f.makeEngine();
    engine.sessionCopies = 1;
    EXPECT_FALSE(engine.printLimitNote()); // no printer: no note either
    EXPECT_FALSE(engine.canPrintNow());
    engine.hasPrinter = true;
    engine.selectedMode = CaptureMode::gif;
    EXPECT_FALSE(engine.printLimitNote());
    EXPECT_FALSE(engine.canPrintNow());
    engine.selectedMode = CaptureMode::photo;
    engine.sessionCopies = 0;
    EXPECT_TRUE(engine.canPrintNow());
    f.editEvent([](Omberly::Event& event) { event.settings.printMode = PrintMode::off; });
    engine.reloadActiveEvent();
    EXPECT_FALSE(engine.canPrintNow());
}

TEST(AppStateCore, ShotsRequiredAndExtraModes) {
    EngineFixture f;
    f.addStandardLayouts();
    f.addLayout("empty", {});
    f.editEvent([](Omberly::Event& event) {
        event.settings.gifEnabled = true;
        event.settings.boomerangEnabled = true;
    });
    AppState& engine = f.makeEngine();
    EXPECT_EQ(engine.extraModes(), (QList<CaptureMode>{CaptureMode::gif, CaptureMode::boomerang}));
    ASSERT_EQ(engine.formatIDs, (QStringList{"empty", "postcard", "strip"}));
    engine.selectedFormat = 0;
    EXPECT_EQ(engine.shotsRequired(), 1); // no slot counts as one
    engine.selectedFormat = 2;
    EXPECT_EQ(engine.shotsRequired(), 4);
    engine.sessionTemplate = engine.formats[1];
    EXPECT_EQ(engine.shotsRequired(), 1); // the session's own layout wins
    engine.selectedMode = CaptureMode::gif;
    EXPECT_EQ(engine.shotsRequired(), 4);
    engine.selectedMode = CaptureMode::boomerang;
    EXPECT_EQ(engine.shotsRequired(), 1);

    f.editEvent([](Omberly::Event& event) { event.settings.gifEnabled = false; });
    engine.reloadActiveEvent();
    EXPECT_EQ(engine.extraModes(), QList<CaptureMode>{CaptureMode::boomerang});
}

TEST(AppStateCore, SummariesOfTheModes) {
    const auto gif = AppState::summary(CaptureMode::gif);
    EXPECT_EQ(gif.id, "__gif");
    EXPECT_EQ(gif.name, "GIF");
    EXPECT_EQ(gif.description, "4 quick shots, looped");
    EXPECT_EQ(gif.pageWidth, 1080);
    EXPECT_EQ(gif.slotRects.size(), 4);
    EXPECT_EQ(gif.slotRects[3], Omberly::SlotRect(0, 0, 1080, 1080));
    EXPECT_EQ(gif.kind, CaptureMode::gif);
    const auto boomerang = AppState::summary(CaptureMode::boomerang);
    EXPECT_EQ(boomerang.id, "__boomerang");
    EXPECT_EQ(boomerang.description, "A burst that plays back and forth");
    EXPECT_EQ(boomerang.slotRects.size(), 1);
    const auto photo = AppState::summary(CaptureMode::photo);
    EXPECT_EQ(photo.id, "__photo");
    EXPECT_EQ(photo.name, "Photo");
    EXPECT_EQ(photo.pageWidth, 1);
    EXPECT_EQ(photo.pageHeight, 1);
    EXPECT_TRUE(photo.slotRects.isEmpty());
}

TEST(AppStateCore, ResolvedSettingsOfAnotherEventOrTheLiveOnes) {
    EngineFixture f;
    f.editEvent([](Omberly::Event& event) { event.settings.countdown = 7; });
    Snapwell::EventStore store(f.dataDir(), f.defaults);
    auto other = store.create("Other", QDateTime::currentDateTimeUtc());
    ASSERT_TRUE(other);
    other->settings.countdown = 2;
    ASSERT_TRUE(store.save(*other));
    auto broken = store.create("Broken", QDateTime::currentDateTimeUtc());
    ASSERT_TRUE(broken);
    ASSERT_TRUE(writeFile(store.dir() + "/" + broken->id + "/event.json", "{not json"));
    AppState& engine = f.makeEngine();
    EXPECT_EQ(engine.resolvedSettings(f.event().id).countdown, 7);
    EXPECT_EQ(engine.resolvedSettings(other->id).countdown, 2);
    EXPECT_EQ(engine.resolvedSettings(broken->id).countdown, 7);
    EXPECT_EQ(engine.resolvedSettings("../" + other->id).countdown, 7);
    EXPECT_EQ(engine.resolvedSettings("no-such-event").countdown, 7);
}

TEST(AppStateCore, UsesOnlineRules) {
    struct Case {
        const char* name;
        std::function<void(EngineFixture&)> setUp;
        bool uses;
    };
    const Case cases[] = {
        {"nothing", [](EngineFixture&) {}, false},
        {"empty cloud queue", [](EngineFixture& f) { writeFile(f.dataDir() + "/cloud-queue.json", "[]"); },
         false},
        {"cloud queue with a job",
         [](EngineFixture& f) { writeFile(f.dataDir() + "/cloud-queue.json", "[{}]"); }, true},
        {"drive queue with a job",
         [](EngineFixture& f) { writeFile(f.dataDir() + "/drive-queue.json", "[{}]"); }, true},
        {"booth cloud upload", [](EngineFixture& f) { f.setDefault("cloudUpload", true); }, true},
        {"booth drive upload", [](EngineFixture& f) { f.setDefault("driveUpload", true); }, true},
        {"event drive upload",
         [](EngineFixture& f) { f.editEvent([](Omberly::Event& e) { e.settings.driveUpload = true; }); },
         true},
    };
    for (const Case& c : cases) {
        EngineFixture f;
        c.setUp(f);
        AppState& engine = f.makeEngine();
        EXPECT_EQ(engine.usesOnline(), c.uses) << c.name;
        EXPECT_FALSE(engine.hasOnline()) << c.name;
    }
    EngineFixture f;
    AppState& engine = f.makeEngine();
    engine.online();
    EXPECT_TRUE(engine.usesOnline());
}

TEST(AppStateCore, CloudUploadsAreLoggedAsActivity) {
    EngineFixture f;
    AppState& engine = f.makeEngine();
    engine.online();
    ASSERT_TRUE(f.online);
    ASSERT_TRUE(f.online->onCloudUpload);
    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-1);
    f.online->onCloudUpload(f.event().id, "20250614_101500_abc");
    const auto entries = engine.events().activity(f.event().id);
    ASSERT_EQ(entries.size(), 1);
    EXPECT_EQ(entries[0].kind, Omberly::ActivityEntry::Kind::cloudUpload);
    EXPECT_EQ(entries[0].session, "20250614_101500_abc");
    EXPECT_FALSE(entries[0].layout);
    EXPECT_FALSE(entries[0].count);
    EXPECT_EQ(entries[0].time.time().msec(), 0);
    EXPECT_GE(entries[0].time, before);
}

TEST(AppStateCore, TheLastPrinterProbeStartedWins) {
    EngineFixture f;
    f.editEvent([](Omberly::Event& event) { event.settings.printerName = "Photo_Printer"; });
    AppState& engine = f.makeEngine();
    f.printer->setPresent(false);
    f.printer->holdNextProbes(1);
    engine.refreshPrinter();
    ASSERT_TRUE(settle([&] { return f.printer->probeCount() == 1; }));
    f.printer->setPresent(true);
    engine.refreshPrinter();
    ASSERT_TRUE(settle([&] { return engine.hasPrinter; }));
    // The first probe answers last, and too late to count.
    f.printer->releaseProbes();
    spin(50);
    QThreadPool::globalInstance()->waitForDone(kHangBoundMs);
    spin(50);
    EXPECT_TRUE(engine.hasPrinter);
    EXPECT_EQ(f.printer->probedNames(), (QList<std::optional<QString>>{"Photo_Printer", "Photo_Printer"}));
}

TEST(AppStateCore, EmailIsOfferedOnlyWhenTheEventWantsItAndTheMailerIsConfigured) {
    struct Case {
        bool eventWants;
        QString from;
        std::optional<QString> key;
        bool offered;
        int mailersBuilt;
    };
    const Case cases[] = {
        {false, "booth@example.com", "re_key", false, 0},
        {true, "booth@example.com", "re_key", true, 1},
        {true, "booth@example.com", std::nullopt, false, 1},
        {true, "booth.example.com", "re_key", false, 1},
    };
    for (const Case& c : cases) {
        EngineFixture f;
        f.configureEmail(c.from, c.key);
        f.editEvent([&](Omberly::Event& event) { event.settings.emailEnabled = c.eventWants; });
        AppState& engine = f.makeEngine();
        EXPECT_EQ(engine.emailEnabled, c.offered) << c.from.toStdString();
        EXPECT_EQ(f.mailersBuilt, c.mailersBuilt);
        engine.refreshEmailAvailability();
        EXPECT_EQ(f.mailersBuilt, c.mailersBuilt); // built once at most
    }
}

TEST(AppStateCore, ALeftOverOutboxResumesTheMailer) {
    {
        EngineFixture f;
        ASSERT_TRUE(writeFile(f.dataDir() + "/outbox.json",
                              "[" + outboxItem("0B8E5C1A-3F55-4C1E-9D52-6A7F0E4B2C11") + "," +
                                  outboxItem("1B8E5C1A-3F55-4C1E-9D52-6A7F0E4B2C11") + "]"));
        AppState& engine = f.makeEngine();
        LogCapture log;
        EXPECT_TRUE(engine.resumePendingOutbox());
        EXPECT_EQ(log.linesStartingWith("AppState: "),
                  QStringList{"AppState: 2 queued email(s) from before; resuming the outbox"});
        EXPECT_EQ(f.mailersBuilt, 1);
        EXPECT_EQ(engine.mailer().outbox().size(), 2);
    }
    for (const QByteArray& outbox : {QByteArray(), QByteArray("[]"), QByteArray("{broken")}) {
        EngineFixture f;
        if (!outbox.isEmpty()) {
            ASSERT_TRUE(writeFile(f.dataDir() + "/outbox.json", outbox));
        }
        AppState& engine = f.makeEngine();
        EXPECT_FALSE(engine.resumePendingOutbox()) << outbox.toStdString();
        EXPECT_EQ(f.mailersBuilt, 0);
    }
    // With e-mail on, the mailer was built at start already.
    EngineFixture f;
    ASSERT_TRUE(writeFile(f.dataDir() + "/outbox.json",
                          "[" + outboxItem("0B8E5C1A-3F55-4C1E-9D52-6A7F0E4B2C11") + "]"));
    f.editEvent([](Omberly::Event& event) { event.settings.emailEnabled = true; });
    AppState& engine = f.makeEngine();
    EXPECT_FALSE(engine.resumePendingOutbox());
    EXPECT_EQ(f.mailersBuilt, 1);
}

TEST(AppStateCore, CameraStartOutcomes) {
    struct Case {
        bool ready;
        bool denied;
        BoothScreen screen;
        std::optional<QString> message;
    };
    const Case cases[] = {
        {true, false, BoothScreen::attract, std::nullopt},
        {false, true, BoothScreen::error,
         "Lumabo needs camera access. Allow it in Settings, then come back."},
        {false, false, BoothScreen::error, "No camera found. Connect a camera, then try again."},
    };
    for (const Case& c : cases) {
        EngineFixture f;
        f.source->readyOutcome = c.ready;
        f.source->denied = c.denied;
        AppState& engine = f.makeEngine();
        engine.startCamera();
        ASSERT_TRUE(settle([&] {
            return f.source->startCount == 1 && (engine.cameraReady || engine.screen() == BoothScreen::error);
        }));
        spin();
        EXPECT_EQ(engine.cameraReady, c.ready);
        EXPECT_EQ(engine.screen(), c.screen);
        if (c.message) {
            EXPECT_EQ(engine.errorMessage, *c.message);
        }
        EXPECT_EQ(engine.cameraAccessDenied, c.denied);
    }
}

TEST(AppStateCore, ACameraThatComesUpLaterLeavesTheErrorScreen) {
    EngineFixture f;
    f.source->readyOutcome = false;
    AppState& engine = f.makeEngine();
    engine.startCamera();
    ASSERT_TRUE(settle([&] { return engine.screen() == BoothScreen::error; }));
    f.source->reportReady(true);
    ASSERT_TRUE(settle([&] { return engine.screen() == BoothScreen::attract; }));
    EXPECT_TRUE(engine.cameraReady);
    EXPECT_FALSE(engine.cameraAccessDenied);
}

TEST(AppStateCore, AnimationFileIsTheWorkingGIFOrTheArchivedOne) {
    EngineFixture f;
    AppState& engine = f.makeEngine();
    EXPECT_FALSE(engine.animationFileURL());
    engine.savedCollageURL = f.dataDir() + "/events/x/photos/s1/collage.jpg";
    EXPECT_EQ(engine.animationFileURL(), f.dataDir() + "/events/x/photos/s1/collage.gif");
    ASSERT_TRUE(writeFile(f.session->tmpDir() + "/collage.gif", "GIF89a"));
    EXPECT_EQ(engine.animationFileURL(), f.session->tmpDir() + "/collage.gif");
}

TEST(AppStateCore, ChangesAreAnnouncedOncePerTurn) {
    EngineFixture f;
    f.addStandardLayouts();
    AppState& engine = f.makeEngine();
    spin();
    int announced = 0;
    QObject::connect(&engine, &AppState::changed, [&] { ++announced; });
    engine.handle(Omberly::BoothIntent(Omberly::BoothIntent::Start{}));
    engine.reloadTemplates();
    EXPECT_EQ(announced, 0);
    spin();
    EXPECT_EQ(announced, 1);
    engine.handle(Omberly::BoothIntent(Omberly::BoothIntent::Activity{}));
    spin();
    EXPECT_EQ(announced, 1);
}

TEST(AppStateCore, TheSkinSmootherLeavesPhotosWithoutFacesAlone) {
    EngineFixture f;
    AppState& engine = f.makeEngine();
    QImage flat(640, 480, QImage::Format_ARGB32_Premultiplied);
    flat.fill(QColor(180, 140, 120));
    EXPECT_FALSE(engine.skinSmoother(flat, Omberly::SkinSmoothing::off));
    EXPECT_FALSE(engine.skinSmoother(flat, Omberly::SkinSmoothing::strong));
}
