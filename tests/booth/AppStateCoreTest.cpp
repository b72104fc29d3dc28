/*
 * These tests build an AppState through EngineFixture, act on it, and compare its getters and its
 * inner state, reached through Access, with what is expected. Settings, event records and planted
 * files go in before makeEngine(), because construction reads them; an event edited later takes
 * effect in the tests after reloadActiveEvent(). Layout reads, printer probes, camera starts and
 * file clean-up finish after the call that began them, so the tests wait with helpers such as
 * settle(), layoutsRead() or finishes() before they assert. Table-driven tests make a new fixture
 * per case, so no files or counters carry over.
 */
#include "SessionDriver.h"
#include "support/EngineFixture.h"

#include "Omberly/BoothJSON.h"
#include "delivery/GalleryServer.h"
#include "storage/AppSettings.h"
#include "storage/EventStore.h"
#include "support/AwaitTask.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QThread>

#include <mutex>

using namespace Qt::StringLiterals;

using namespace EngineTest;
using Omberly::BoothScreen;
using Omberly::CaptureMode;
using Omberly::PrintMode;
using Snapwell::AppState;

namespace {

// Makes the parent folder first, so a test can plant a file where no folder exists yet. An
// existing file is replaced. A folder that could not be made shows up as a failed open, and a
// short write also gives false.
bool writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// The id is pasted between two JSON fragments without escaping, so it must hold no quote or
// backslash. Two items built here differ in their id alone.
QByteArray outboxItem(const char* id) {
    return QByteArray(R"({"id":")") + id +
           R"(","to":"guest@example.com","attachmentPath":"/tmp/c.jpg","eventName":"E","attempts":0,"nextAttempt":1})";
}

} // namespace

// Besides the loaded values, this pins what construction leaves undone: with e-mail off and
// nothing queued, neither a mailer nor an online service is built.
TEST(AppStateCore, ConstructionLoadsTheLiveEventLayoutsAndIdleTimeout) {
    EngineFixture f;
    f.addStandardLayouts();
    AppState& engine = f.makeEngine();
    EXPECT_EQ(engine.activeEvent().id, f.event().id);
    EXPECT_EQ(engine.screen(), BoothScreen::attract);
    EXPECT_EQ(Access::state(engine).booth.formatIDs, (QStringList{u"postcard"_s, u"strip"_s}));
    ASSERT_EQ(engine.formats().size(), 2);
    // formats() runs in step with formatIDs, so index 1 is the strip, with its four photo areas.
    EXPECT_EQ(engine.formats()[1].photos.size(), 4);
    EXPECT_EQ(Access::state(engine).booth.idleTimeout, std::chrono::milliseconds(90000));
    // Exact equality is possible because the engine takes the time from the fixture's clock; with
    // the system clock the two readings would differ.
    EXPECT_EQ(Access::state(engine).booth.lastActivity, f.clock->now());
    EXPECT_EQ(engine.eventPrints(), 0);
    EXPECT_FALSE(Access::state(engine).booth.emailEnabled);
    EXPECT_EQ(engine.photosAccess(), Snapwell::PhotoLibraryAccess::notDetermined);
    EXPECT_EQ(f.mailersBuilt, 0);
    EXPECT_EQ(f.onlinesBuilt, 0);
}

// An idle timeout stored as 0 means no timeout at all: the optional ends up empty, not holding
// zero milliseconds, which would count as a value and fail the first check.
TEST(AppStateCore, ConstructionReadsPrintsPhotosPermissionAndAZeroIdleTimeout) {
    EngineFixture f;
    f.setDefault(Snapwell::AppSettings::Keys::idleTimeout, 0);
    f.editEvent([](Omberly::Event& event) { event.settings.saveToPhotos = true; });
    // The print count is kept in the event's own folder and read at construction, so the file has
    // to be there before makeEngine().
    ASSERT_TRUE(writeFile(f.dataDir() + u"/events/"_s + f.event().id + u"/stats.json"_s, R"({"prints": 7})"));
    f.photos->status = Snapwell::PhotoLibraryAccess::limited;
    AppState& engine = f.makeEngine();
    EXPECT_FALSE(Access::state(engine).booth.idleTimeout);
    EXPECT_EQ(engine.eventPrints(), 7);
    EXPECT_EQ(engine.photosAccess(), Snapwell::PhotoLibraryAccess::limited);
}

// The event's layout ids act as a filter on the library and not as an ordering. Ids the library
// lacks are dropped, and if none is left, as with an empty list, all layouts are offered so that
// guests have something to choose.
TEST(AppStateCore, OffersTheEventsLayoutsInLibraryOrderOrEveryLayout) {
    struct Case {
        QStringList layoutIDs;
        QStringList offered;
    };
    // For example, {strip, a-card} comes out as {a-card, strip}, in library order; {gone, strip}
    // shrinks to {strip}; {gone} alone matches nothing and so gives all three.
    const Case cases[] = {
        {{}, {u"a-card"_s, u"postcard"_s, u"strip"_s}},
        {{u"strip"_s, u"a-card"_s}, {u"a-card"_s, u"strip"_s}},
        {{u"gone"_s, u"strip"_s}, {u"strip"_s}},
        {{u"gone"_s}, {u"a-card"_s, u"postcard"_s, u"strip"_s}},
    };
    for (const Case& c : cases) {
        EngineFixture f;
        f.addStandardLayouts();
        // Added last but sorting first, which tells the library's order apart from the order in
        // which layouts were added.
        f.addLayout(u"a-card"_s, {QRect(0, 0, 100, 100)});
        f.editEvent([&](Omberly::Event& event) { event.layoutIDs = c.layoutIDs; });
        AppState& engine = f.makeEngine();
        EXPECT_EQ(Access::state(engine).booth.formatIDs, c.offered) << c.layoutIDs.join(u',').toStdString();
        EXPECT_EQ(engine.formats().size(), c.offered.size());
    }
}

namespace {

// The threads the layout library logged its refusals on.
QList<QThread*> g_refusalThreads;
// A Qt message handler is a plain function that cannot capture, hence the globals. It runs on
// whichever thread logs, so the append and the final read take this lock; the clear happens before
// the handler is installed.
std::mutex g_refusalMutex;

// Qt calls the handler on the thread that logged the message, so the current thread here is the
// one that read the layout. The match is on the message's opening words: if that wording changes,
// nothing is recorded and the test fails on the list's size.
void noteRefusal(QtMsgType, const QMessageLogContext&, const QString& message) {
    if (message.startsWith(u"TemplateStore: skipped"_s)) {
        const std::lock_guard lock(g_refusalMutex);
        g_refusalThreads.append(QThread::currentThread());
    }
}

} // namespace

// The thread that reads layouts is not visible from outside, so the test adds one file that must
// be refused and notes where the refusal is logged. A valid layout added beside it shows that the
// same read still takes in good files.
TEST(AppStateCore, LayoutsAreReadOffTheGUIThread) {
    EngineFixture f;
    f.addStandardLayouts();
    AppState& engine = f.makeEngine();
    const QStringList before = Access::state(engine).booth.formatIDs;
    ASSERT_FALSE(before.isEmpty());
    f.addLayout(u"zebra"_s, {QRect(0, 0, 10, 10)});
    // A file of more areas than a layout may have: refused, and logged by whichever thread reads it.
    QString photos;
    // The <= is deliberate: it yields maxPhotos + 1 areas, one more than allowed. The comma goes
    // before each area except the first, which keeps the JSON valid, so the count is the reason
    // for the refusal.
    for (int i = 0; i <= Omberly::Template::maxPhotos; ++i) {
        photos += (i ? u","_s : QString()) + uR"({"x": 0, "y": 0, "width": 40, "height": 40})"_s;
    }
    QFile crowded(QDir(f.layoutDir()).filePath(u"crowded.json"_s));
    ASSERT_TRUE(crowded.open(QIODevice::WriteOnly));
    crowded.write(
        (uR"({"name": "Crowded", "page": {"width": 1800, "height": 1200}, "photos": [)"_s + photos + u"]}"_s)
            .toUtf8());
    // Closing flushes the buffered text to disk; otherwise the reading thread could find a partial
    // file, which is not the refusal this test is about.
    crowded.close();
    g_refusalThreads.clear();
    // Installed after the engine's first read, so that only the reload below is observed. The
    // earlier handler is kept in order to be put back once the read is in.
    const QtMessageHandler previous = qInstallMessageHandler(noteRefusal);

    engine.reloadTemplates();
    // Nothing was read on the GUI thread: the guests' layouts are those of before until the read is in.
    EXPECT_EQ(Access::state(engine).booth.formatIDs, before);
    ASSERT_TRUE(layoutsRead(engine));
    qInstallMessageHandler(previous);
    EXPECT_TRUE(Access::state(engine).booth.formatIDs.contains(u"zebra"_s));
    EXPECT_FALSE(Access::state(engine).booth.formatIDs.contains(u"crowded"_s));
    const std::lock_guard lock(g_refusalMutex);
    // Exactly one refusal: the crowded file was read once, and neither the zebra nor the standard
    // layouts were turned down.
    ASSERT_EQ(g_refusalThreads.size(), 1);
    EXPECT_NE(g_refusalThreads.first(), QCoreApplication::instance()->thread());
}

// A reload asked for during a session only sets templatesStale, so the layouts do not change under
// a guest. Going back to the attract screen clears the flag and starts the read, whose result
// arrives later.
TEST(AppStateCore, ReloadDuringASessionWaitsForTheSessionToEnd) {
    EngineFixture f;
    f.addStandardLayouts();
    AppState& engine = f.makeEngine();
    // Index 1 is the strip. The zebra added next sorts after it, so the same index still means the
    // strip once the new list is in.
    f.chooseAndLeave(1);
    f.addLayout(u"zebra"_s, {QRect(0, 0, 10, 10)});
    for (const BoothScreen screen :
         {BoothScreen::countdown, BoothScreen::review, BoothScreen::processing, BoothScreen::result}) {
        f.showScreen(screen);
        engine.reloadTemplates();
        EXPECT_EQ(Access::state(engine).booth.formatIDs.size(), 2);
        EXPECT_TRUE(Access::state(engine).booth.templatesStale);
    }
    f.showScreen(BoothScreen::attract);
    // The flag falls when the read is started, not when it is finished, so it is checked before
    // waiting for the layouts.
    EXPECT_FALSE(Access::state(engine).booth.templatesStale);
    ASSERT_TRUE(layoutsRead(engine));
    EXPECT_EQ(Access::state(engine).booth.formatIDs, (QStringList{u"postcard"_s, u"strip"_s, u"zebra"_s}));
    EXPECT_EQ(Access::state(engine).booth.selectedFormat, 1);

    // Fewer layouts than the selection reaches: back to the first.
    f.chooseAndLeave(2);
    // Index 2 is the zebra in a list of three. The edit below leaves a list of one, where index 2
    // does not exist, so the selection has to fall back to 0.
    ASSERT_EQ(Access::state(engine).booth.selectedFormat, 2);
    f.editEvent([](Omberly::Event& event) { event.layoutIDs = {u"zebra"_s}; });
    engine.reloadActiveEvent();
    ASSERT_TRUE(layoutsRead(engine));
    EXPECT_EQ(Access::state(engine).booth.formatIDs, QStringList{u"zebra"_s});
    EXPECT_EQ(Access::state(engine).booth.selectedFormat, 0);
}

// Takes away one condition for printing at a time: no printer, an animation instead of a photo,
// and print mode off. The copies follow the smaller of the two settings: 3 wanted with a session
// limit of 2 gives 2.
TEST(AppStateCore, PrintingNeedsAPrinterAPhotoAndAPrintMode) {
    EngineFixture f;
    f.editEvent([](Omberly::Event& event) {
        event.settings.gifEnabled = true;
        event.settings.printLimitPerSession = 2;
        event.settings.copies = 3;
    });
    AppState& engine = f.makeEngine();
    EXPECT_FALSE(engine.canPrintNow()); // no printer answered yet
    EXPECT_FALSE(engine.printLimitNote());
    f.findPrinter();
    EXPECT_TRUE(engine.canPrintNow());
    // The live settings' copies, within what the session limit leaves.
    EXPECT_EQ(engine.maxPrintCopies(), 2);
    EXPECT_EQ(engine.printCopies(), 2);

    // An animation is never printed.
    f.showScreen(BoothScreen::selectFormat);
    // This fixture was given no layouts, so the extra modes begin at index 0 and the GIF is the
    // first choice.
    engine.handle(Omberly::BoothIntent::SelectLayout{0});
    ASSERT_EQ(Access::state(engine).session.selectedMode, CaptureMode::gif);
    EXPECT_FALSE(engine.canPrintNow());
    // Starting over drops the GIF mode, which was the one thing that stood in the way of printing.
    engine.startOver();
    EXPECT_TRUE(engine.canPrintNow());

    f.editEvent([](Omberly::Event& event) { event.settings.printMode = PrintMode::off; });
    // The edit alone does not reach the running engine; its live settings change when the event is
    // reloaded.
    engine.reloadActiveEvent();
    EXPECT_FALSE(engine.canPrintNow());
}

// The capture mode decides first, then the session's own layout, then the selected one. A layout
// without slots and an index past the end both count as one shot, so the result does not drop to
// zero.
TEST(AppStateCore, ShotsRequiredAndExtraModes) {
    EngineFixture f;
    f.addStandardLayouts();
    // Sorts before the other two, so it becomes index 0, the selection the engine starts with.
    f.addLayout(u"empty"_s, {});
    f.editEvent([](Omberly::Event& event) {
        event.settings.gifEnabled = true;
        event.settings.boomerangEnabled = true;
    });
    AppState& engine = f.makeEngine();
    EXPECT_EQ(engine.extraModes(), (QList<CaptureMode>{CaptureMode::gif, CaptureMode::boomerang}));
    ASSERT_EQ(Access::state(engine).booth.formatIDs, (QStringList{u"empty"_s, u"postcard"_s, u"strip"_s}));
    EXPECT_EQ(engine.shotsRequired(), 1); // the first layout has no slot, which counts as one
    f.chooseAndLeave(2);
    EXPECT_EQ(engine.shotsRequired(), 4);

    // A state put together by hand reaches combinations that are awkward to drive through the
    // screens, such as a session layout that differs from the selected one.
    Snapwell::EngineState state;
    state.booth.formats = engine.formats();
    state.booth.selectedFormat = 2;
    // The session holds the postcard with one area while the selection points at the strip with
    // four, so a result of 1 shows which of them was used.
    state.session.sessionTemplate = engine.formats()[1];
    EXPECT_EQ(AppState::shotsRequired(state), 1); // the session's own layout wins
    // The postcard is still set as the session's layout here, so the 4 comes from the mode.
    state.session.selectedMode = CaptureMode::gif;
    EXPECT_EQ(AppState::shotsRequired(state), 4);
    state.session.selectedMode = CaptureMode::boomerang;
    EXPECT_EQ(AppState::shotsRequired(state), 1);
    state.session.selectedMode = CaptureMode::photo;
    state.session.sessionTemplate.reset();
    state.booth.selectedFormat = 7; // no such layout
    EXPECT_EQ(AppState::shotsRequired(state), 1);

    f.editEvent([](Omberly::Event& event) { event.settings.gifEnabled = false; });
    engine.reloadActiveEvent();
    EXPECT_EQ(engine.extraModes(), QList<CaptureMode>{CaptureMode::boomerang});
}

// The extra modes are described in the same form as layouts, with one slot per shot: four for the
// GIF and one for the boomerang. A plain photo has no slots and a page of 1 by 1, which still
// leaves its width-to-height ratio defined.
TEST(AppStateCore, SummariesOfTheModes) {
    const auto gif = AppState::summary(CaptureMode::gif);
    EXPECT_EQ(gif.id, u"__gif"_s);
    EXPECT_EQ(gif.name, u"GIF"_s);
    EXPECT_EQ(gif.description, u"4 quick shots, looped"_s);
    EXPECT_EQ(gif.pageWidth, 1080);
    EXPECT_EQ(gif.slotRects.size(), 4);
    EXPECT_EQ(gif.slotRects[3], Omberly::SlotRect(0, 0, 1080, 1080));
    EXPECT_EQ(gif.kind, CaptureMode::gif);
    const auto boomerang = AppState::summary(CaptureMode::boomerang);
    EXPECT_EQ(boomerang.id, u"__boomerang"_s);
    EXPECT_EQ(boomerang.description, u"A burst that plays back and forth"_s);
    EXPECT_EQ(boomerang.slotRects.size(), 1);
    const auto photo = AppState::summary(CaptureMode::photo);
    EXPECT_EQ(photo.id, u"__photo"_s);
    EXPECT_EQ(photo.name, u"Photo"_s);
    EXPECT_EQ(photo.pageWidth, 1);
    EXPECT_EQ(photo.pageHeight, 1);
    EXPECT_TRUE(photo.slotRects.isEmpty());
}

// The live event counts down from 7 and the other from 2, so the number tells whose settings came
// back. A record that cannot be parsed, an id with a path in it and an unknown id all fall back to
// the live settings.
TEST(AppStateCore, ResolvedSettingsOfAnotherEventOrTheLiveOnes) {
    EngineFixture f;
    f.editEvent([](Omberly::Event& event) { event.settings.countdown = 7; });
    Snapwell::EventStore store(f.dataDir(), f.defaults);
    auto other = store.create(u"Other"_s, QDateTime::currentDateTimeUtc());
    ASSERT_TRUE(other);
    other->settings.countdown = 2;
    // The new countdown is only in memory until it is saved; the engine reads the record from
    // disk.
    ASSERT_TRUE(store.save(*other));
    auto broken = store.create(u"Broken"_s, QDateTime::currentDateTimeUtc());
    ASSERT_TRUE(broken);
    // The event keeps its folder but its record is no longer JSON, which is a different path from
    // an id that does not exist.
    ASSERT_TRUE(writeFile(store.dir() + u"/"_s + broken->id + u"/event.json"_s, "{not json"));
    AppState& engine = f.makeEngine();
    EXPECT_EQ(engine.resolvedSettings(f.event().id).countdown, 7);
    EXPECT_EQ(engine.resolvedSettings(other->id).countdown, 2);
    EXPECT_EQ(engine.resolvedSettings(broken->id).countdown, 7);
    EXPECT_EQ(engine.resolvedSettings(u"../"_s + other->id).countdown, 7);
    EXPECT_EQ(engine.resolvedSettings(u"no-such-event"_s).countdown, 7);
}

// One reason is enough: a queued job, an upload setting of the booth or the event, or an online
// service that already exists. An empty queue is no reason, while [{}] is, since one entry counts
// whatever it holds. Asking must not build the service, hence the hasOnline() check.
TEST(AppStateCore, UsesOnlineRules) {
    struct Case {
        const char* name;
        std::function<void(EngineFixture&)> setUp;
        bool uses;
    };
    const Case cases[] = {
        {"nothing", [](EngineFixture&) {}, false},
        {"empty cloud queue", [](EngineFixture& f) { writeFile(f.dataDir() + u"/cloud-queue.json"_s, "[]"); },
         false},
        {"cloud queue with a job",
         [](EngineFixture& f) { writeFile(f.dataDir() + u"/cloud-queue.json"_s, "[{}]"); }, true},
        {"drive queue with a job",
         [](EngineFixture& f) { writeFile(f.dataDir() + u"/drive-queue.json"_s, "[{}]"); }, true},
        {"booth cloud upload", [](EngineFixture& f) { f.setDefault(u"cloudUpload"_s, true); }, true},
        {"booth drive upload", [](EngineFixture& f) { f.setDefault(u"driveUpload"_s, true); }, true},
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
    // The same bare fixture as the "nothing" case, which answered false, so the true below comes
    // from online() having been called.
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
    // Entries are stored in whole seconds, so one can seem older than the moment before it was
    // written. An upload at 5.7 s is stored as 5.0 s; set against 4.7 s instead of 5.7 s, the
    // comparison below still holds.
    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-1);
    // The signal is emitted directly and the log read on the next line without a wait, so the
    // engine has to record the upload within the signal's own call.
    emit f.online->cloudUploadFinished(f.event().id, u"20250614_101500_abc"_s);
    const auto entries = engine.events().activity(f.event().id);
    ASSERT_EQ(entries.size(), 1);
    EXPECT_EQ(entries[0].kind, Omberly::ActivityEntry::Kind::cloudUpload);
    EXPECT_EQ(entries[0].session, u"20250614_101500_abc"_s);
    EXPECT_FALSE(entries[0].layout);
    EXPECT_FALSE(entries[0].count);
    EXPECT_EQ(entries[0].time.time().msec(), 0);
    EXPECT_GE(entries[0].time, before);
}

TEST(AppStateCore, TheLastPrinterProbeStartedWins) {
    EngineFixture f;
    f.editEvent([](Omberly::Event& event) { event.settings.printerName = u"Photo_Printer"_s; });
    AppState& engine = f.makeEngine();
    f.printer->setPresent(false);
    f.printer->holdNextProbes(1);
    engine.refreshPrinter();
    // Waits until the first probe is under way and has taken the hold. Without this, the second
    // probe could be the one held back.
    ASSERT_TRUE(settle([&] { return f.printer->probeCount() == 1; }));
    f.printer->setPresent(true);
    engine.refreshPrinter();
    ASSERT_TRUE(settle([&] { return engine.hasPrinter(); }));
    // The first probe answers last, and too late to count.
    f.printer->releaseProbes();
    // The late answer needs time to finish on the pool and then an event loop turn to be
    // delivered. Checking sooner would pass simply because the answer had not come yet.
    spin(50);
    QThreadPool::globalInstance()->waitForDone(kHangBoundMs);
    spin(50);
    EXPECT_TRUE(engine.hasPrinter());
    // Both probes ran and asked for the event's printer, so the second request was neither merged
    // into the first nor skipped.
    EXPECT_EQ(f.printer->probedNames(),
              (QList<std::optional<QString>>{u"Photo_Printer"_s, u"Photo_Printer"_s}));
}

// The event's wish decides whether a mailer is built; the sender address and key then decide
// whether e-mail is offered. A missing key or an address without an @ therefore still counts one
// mailer built, but no offer.
TEST(AppStateCore, EmailIsOfferedOnlyWhenTheEventWantsItAndTheMailerIsConfigured) {
    struct Case {
        bool eventWants;
        QString from;
        std::optional<QString> key;
        bool offered;
        int mailersBuilt;
    };
    const Case cases[] = {
        {false, u"booth@example.com"_s, u"re_key"_s, false, 0},
        {true, u"booth@example.com"_s, u"re_key"_s, true, 1},
        {true, u"booth@example.com"_s, std::nullopt, false, 1},
        {true, u"booth.example.com"_s, u"re_key"_s, false, 1},
    };
    for (const Case& c : cases) {
        EngineFixture f;
        f.configureEmail(c.from, c.key);
        f.editEvent([&](Omberly::Event& event) { event.settings.emailEnabled = c.eventWants; });
        AppState& engine = f.makeEngine();
        // The key is read on the secret store's thread; the answer follows once it is in.
        if (c.mailersBuilt > 0) {
            // Awaited only where a mailer is expected to exist; the first case has to get by
            // without one.
            ASSERT_TRUE(finishes(engine.mailer().reloadKey()));
        }
        EXPECT_EQ(Access::state(engine).booth.emailEnabled, c.offered) << c.from.toStdString();
        EXPECT_EQ(f.mailersBuilt, c.mailersBuilt);
        engine.refreshEmailAvailability();
        EXPECT_EQ(f.mailersBuilt, c.mailersBuilt); // built once at most
    }
}

// The result is true when queued e-mails made the engine build a mailer. No file, an empty list
// and unreadable JSON all count as nothing to resume, and no mailer is built for them.
TEST(AppStateCore, ALeftOverOutboxResumesTheMailer) {
    {
        EngineFixture f;
        ASSERT_TRUE(writeFile(f.dataDir() + u"/outbox.json"_s,
                              "[" + outboxItem("0B8E5C1A-3F55-4C1E-9D52-6A7F0E4B2C11") + "," +
                                  outboxItem("1B8E5C1A-3F55-4C1E-9D52-6A7F0E4B2C11") + "]"));
        AppState& engine = f.makeEngine();
        // Capturing starts after construction, so the one line expected belongs to the resume
        // call.
        LogCapture log;
        EXPECT_TRUE(engine.resumePendingOutbox());
        EXPECT_EQ(log.linesStartingWith(u"AppState: "_s),
                  QStringList{u"AppState: 2 queued email(s) from before; resuming the outbox"_s});
        EXPECT_EQ(f.mailersBuilt, 1);
        EXPECT_EQ(engine.mailer().outbox().size(), 2);
    }
    for (const QByteArray& outbox : {QByteArray(), QByteArray("[]"), QByteArray("{broken")}) {
        EngineFixture f;
        if (!outbox.isEmpty()) {
            ASSERT_TRUE(writeFile(f.dataDir() + u"/outbox.json"_s, outbox));
        }
        AppState& engine = f.makeEngine();
        EXPECT_FALSE(engine.resumePendingOutbox()) << outbox.toStdString();
        EXPECT_EQ(f.mailersBuilt, 0);
    }
    // With e-mail on, the mailer was built at start already.
    EngineFixture f;
    ASSERT_TRUE(writeFile(f.dataDir() + u"/outbox.json"_s,
                          "[" + outboxItem("0B8E5C1A-3F55-4C1E-9D52-6A7F0E4B2C11") + "]"));
    f.editEvent([](Omberly::Event& event) { event.settings.emailEnabled = true; });
    AppState& engine = f.makeEngine();
    // One e-mail is queued, yet the answer is false: the mailer made at construction already has
    // charge of the outbox, and a second one must not be built.
    EXPECT_FALSE(engine.resumePendingOutbox());
    EXPECT_EQ(f.mailersBuilt, 1);
}

// A leftover is recognised by its full name: a file the booth writes in that folder, then
// .lumabo-tmp- and exactly six letters or digits. The seven characters of h4Jd8s7 and an
// event.json one folder too deep both miss the form. These files go even though they were written
// a moment ago, and are gone when the constructor returns.
TEST(AppStateCore, AtStartTheCopiesOfKilledWritesGoAndNothingElse) {
    EngineFixture f;
    const QString event = f.dataDir() + u"/events/"_s + f.event().id;
    // What writes killed half-way left beside the records, guests' addresses included, and beside the
    // frames a design import was writing.
    const QStringList leftovers{f.dataDir() + u"/outbox.json.lumabo-tmp-Xa81bQ"_s,
                                f.dataDir() + u"/cloud-queue.json.lumabo-tmp-00aZ9z"_s,
                                f.dataDir() + u"/tmp/capture-0.jpg.lumabo-tmp-Rr4Rr4"_s,
                                event + u"/event.json.lumabo-tmp-kP3mW0"_s,
                                event + u"/contacts.csv.lumabo-tmp-h4Jd8s"_s,
                                event + u"/logo.jpeg.lumabo-tmp-Tt5Tt5"_s,
                                f.layoutDir() + u"/party-frame-k2m9xq.png.lumabo-tmp-Zq1Lm2"_s,
                                f.layoutDir() + u"/party.json.lumabo-tmp-bbbbbb"_s};
    for (const QString& path : leftovers) {
        ASSERT_TRUE(writeFile(path, "time,session,type,value\n1,s,email,guest@example.com\n"));
    }
    // Files of the operator's, copies kept aside on purpose, and what earlier writes named their
    // temporary files (six letters after a file's name are as often a word of a person's): they stay.
    const QStringList others{f.dataDir() + u"/outbox.json.bad"_s,
                             f.dataDir() + u"/outbox.json.Xa81bQ"_s,
                             event + u"/event.json.backup"_s,
                             event + u"/contacts.csv.bak"_s,
                             event + u"/event.json.bad.2"_s,
                             event + u"/photos/s1/event.json.lumabo-tmp-kP3mW0"_s,
                             event + u"/contacts.csv.lumabo-tmp-h4Jd8s7"_s,
                             f.layoutDir() + u"/party-frame-k2m9xq.png.Zq1Lm2"_s};
    for (const QString& path : others) {
        ASSERT_TRUE(writeFile(path, "the operator's"));
    }

    f.makeEngine();
    for (const QString& path : leftovers) {
        EXPECT_FALSE(QFileInfo::exists(path)) << path.toStdString();
    }
    for (const QString& path : others) {
        EXPECT_TRUE(QFileInfo::exists(path)) << path.toStdString();
    }
    EXPECT_TRUE(QFileInfo::exists(event + u"/event.json"_s));
}

// In contrast to the files beside the records, age counts for the settings file here: a copy from
// a minute ago goes, while one just written stays. The work is also not finished when the
// constructor returns.
TEST(AppStateCore, AtStartTheSettingsAndSavedSessionsLoseTheCopiesOfKilledWritesAndNothingElse) {
    EngineFixture f;
    const QString settings = f.defaults->filePath();
    const QString sessions = f.dataDir() + u"/events/"_s + f.event().id + u"/photos"_s;
    const QDateTime killed = QDateTime::currentDateTimeUtc().addSecs(-60);
    // A failed ASSERT inside a lambda leaves the lambda and not the test, so a file that could not
    // be planted is reported while the loop goes on.
    const auto plant = [&](const QString& path, const QDateTime& changed) {
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
        ASSERT_TRUE(writeFile(path, "bytes"));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        // Set after the content is written, since a write would renew the time. The file is
        // reopened without truncating because Qt needs it open to change its times.
        ASSERT_TRUE(file.setFileTime(changed, QFileDevice::FileModificationTime));
    };
    // Writes killed a minute ago: the settings file's, and a saved session's GIF, thumbnail and marker.
    const QStringList leftovers{settings + u".lumabo-tmp-Xa81bQ"_s, settings + u".lumabo-tmp-00aZ9z"_s,
                                sessions + u"/s1/poses.gif.lumabo-tmp-kP3mW0"_s,
                                sessions + u"/s1/thumb.jpg.lumabo-tmp-h4Jd8s"_s,
                                sessions + u"/s2/hidden.lumabo-tmp-Tt5Tt5"_s};
    // The operator's files, names near the form, what the booth never writes in a session, and a write
    // of the settings that may still be under way (another booth quitting as this one starts).
    const QStringList others{settings + u".backup"_s,
                             settings + u".lumabo-tmp-Xa81b"_s,
                             sessions + u"/s1/poses.gif.bak"_s,
                             sessions + u"/s1/poses-copy.gif.lumabo-tmp-kP3mW0"_s,
                             sessions + u"/s1/thumb.jpg.lumabo-tmp-h4Jd8s7"_s,
                             sessions + u"/s1/notes.txt.lumabo-tmp-kP3mW0"_s,
                             sessions + u"/s1/kept/poses.gif.lumabo-tmp-kP3mW0"_s};
    // Both lists get the same age, so the names alone decide: Xa81b is one character short,
    // h4Jd8s7 one too long, and the kept folder lies one level below the session.
    for (const QString& path : leftovers + others) {
        plant(path, killed);
    }
    const QString underWay = settings + u".lumabo-tmp-n0wN0w"_s;
    plant(underWay, QDateTime::currentDateTimeUtc());

    AppState& engine = f.makeEngine();
    // The files that must stay would pass the check trivially if the clean-up had not run yet, so
    // it is awaited before either list is looked at.
    ASSERT_TRUE(finishes(engine.drainFileWork()));
    for (const QString& path : leftovers) {
        EXPECT_FALSE(QFileInfo::exists(path)) << path.toStdString();
    }
    for (const QString& path : others + QStringList{underWay}) {
        EXPECT_TRUE(QFileInfo::exists(path)) << path.toStdString();
    }
}

// Both failures end on the error screen; whether access was denied chooses between the two
// messages, since the guest's host has to do something different for each.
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
         u"Lumabo needs camera access. Allow it in Settings, then come back."_s},
        {false, false, BoothScreen::error, u"No camera found. Connect a camera, then try again."_s},
    };
    for (const Case& c : cases) {
        EngineFixture f;
        f.source->readyOutcome = c.ready;
        f.source->denied = c.denied;
        AppState& engine = f.makeEngine();
        engine.startCamera();
        // Either outcome ends the wait, so a wrong one fails quickly in the checks below and not
        // by running into the time limit.
        ASSERT_TRUE(settle([&] {
            return f.source->startCount == 1 &&
                   (engine.cameraReady() || engine.screen() == BoothScreen::error);
        }));
        spin();
        EXPECT_EQ(engine.cameraReady(), c.ready);
        EXPECT_EQ(engine.screen(), c.screen);
        if (c.message) {
            EXPECT_EQ(Access::state(engine).booth.errorMessage, *c.message);
        }
        EXPECT_EQ(Access::state(engine).booth.cameraAccessDenied, c.denied);
    }
}

// The error screen goes away by itself once the source reports ready; no second startCamera() and
// no touch on the screen is needed.
TEST(AppStateCore, ACameraThatComesUpLaterLeavesTheErrorScreen) {
    EngineFixture f;
    f.source->readyOutcome = false;
    AppState& engine = f.makeEngine();
    engine.startCamera();
    ASSERT_TRUE(settle([&] { return engine.screen() == BoothScreen::error; }));
    f.source->reportReady(true);
    ASSERT_TRUE(settle([&] { return engine.screen() == BoothScreen::attract; }));
    EXPECT_TRUE(engine.cameraReady());
    EXPECT_FALSE(Access::state(engine).booth.cameraAccessDenied);
}

TEST(AppStateCore, TheCamerasAvailabilityIsFollowed) {
    EngineFixture f;
    AppState& engine = f.makeEngine();
    engine.startCamera();
    ASSERT_TRUE(settle([&] { return engine.cameraReady(); }));
    // Losing the device is checked without waiting, so readiness has to change within the report
    // itself, in both directions.
    f.source->reportDevice(std::nullopt);
    EXPECT_FALSE(engine.cameraReady());
    f.source->reportDevice(QStringLiteral("Fake camera"));
    EXPECT_TRUE(engine.cameraReady());
}

// There is no path before a session. Afterwards the archive's path is given even if no file is
// there, until a GIF in the working folder exists and takes precedence.
TEST(AppStateCore, AnimationFileIsTheWorkingGIFOrTheArchivedOne) {
    SessionBooth b;
    AppState& engine = b.start();
    EXPECT_FALSE(engine.animationFileURL());
    b.choose(Index::postcard);
    ASSERT_TRUE(b.keepUntil(BoothScreen::result));
    // Beside the archived result, whether or not the session made one.
    EXPECT_EQ(engine.animationFileURL(), b.archivedFolder() + u"/collage.gif"_s);
    // These six bytes are just the start of a GIF, which is enough because the choice depends on
    // the file being there, not on its pictures.
    ASSERT_TRUE(writeFile(b.f.session->tmpDir() + u"/collage.gif"_s, "GIF89a"));
    EXPECT_EQ(engine.animationFileURL(), b.f.session->tmpDir() + u"/collage.gif"_s);
}

// Several changes in one event loop turn are gathered into a single signal, sent when the loop
// runs again: 0 right after two calls, then 1. Activity on its own announces nothing, so the count
// stays at 1.
TEST(AppStateCore, ChangesAreAnnouncedOncePerTurn) {
    EngineFixture f;
    f.addStandardLayouts();
    AppState& engine = f.makeEngine();
    engine.cameraStarted(true);
    // The start's own work (the sessions counted, the event's pictures) has announced itself first.
    ASSERT_TRUE(drain(engine));
    // An announcement still pending from the start would be counted as one of the test's own, so
    // the pools and the event loop are emptied before connecting.
    waitForPools();
    spin();
    int announced = 0;
    QObject::connect(&engine, &AppState::changed, [&] { ++announced; });
    engine.handle(Omberly::BoothIntent(Omberly::BoothIntent::Start{}));
    engine.setPresentingGate(true);
    EXPECT_EQ(announced, 0);
    spin();
    EXPECT_EQ(announced, 1);
    engine.handle(Omberly::BoothIntent(Omberly::BoothIntent::Activity{}));
    spin();
    EXPECT_EQ(announced, 1);
}

// The hook gives back nothing when there is nothing to change, either because smoothing is off or
// because an image of one even colour has no face to find.
TEST(AppStateCore, TheSkinSmootherLeavesPhotosWithoutFacesAlone) {
    const AppState::SkinSmootherHook smoother = AppState::defaultSkinSmoother();
    QImage flat(640, 480, QImage::Format_ARGB32_Premultiplied);
    flat.fill(QColor(180, 140, 120));
    EXPECT_FALSE(smoother(flat, Omberly::SkinSmoothing::off));
    EXPECT_FALSE(smoother(flat, Omberly::SkinSmoothing::strong));
}

TEST(AppStateCore, TheGalleryEndsBeforeTheEventStoreItServesGoes) {
    EngineFixture f;
    auto gallery = std::make_shared<Snapwell::GalleryServer>(Snapwell::GalleryServer::Listen{true, 0});
    const std::weak_ptr<Snapwell::GalleryServer> watched = gallery;
    AppState::Services services = f.services();
    // Moves away the test's only strong reference. Had it kept one, the gallery would outlive the
    // engine and the weak pointer could not expire.
    services.gallery = std::move(gallery);
    f.engine = std::make_unique<AppState>(std::move(services));
    f.engine->gallery().start(&f.engine->events());
    ASSERT_TRUE(f.engine->gallery().isRunning());

    // The gallery's serving threads read the store: they must have ended when it goes.
    std::optional<bool> galleryGone;
    QObject::connect(&f.engine->events(), &QObject::destroyed, [&] { galleryGone = watched.expired(); });
    f.engine.reset();
    ASSERT_TRUE(galleryGone.has_value());
    EXPECT_TRUE(*galleryGone);
}
