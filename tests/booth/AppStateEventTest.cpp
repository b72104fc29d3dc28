/*
 * Checks how the engine takes up the active event: the stamp it publishes for the event's assets,
 * the pictures it decodes, the print count it reads and the layouts it offers. The tests put files
 * in the event's folder and edit its record, then make the engine or call reloadActiveEvent, so
 * files and record must be in place before that call. Pictures and layouts pass through worker
 * pools and arrive in later turns of the event loop, hence the settle, drain and layoutsRead
 * waits; values read within the call itself are checked straight away.
 */
#include "support/EngineFixture.h"

#include "imaging/ImageWorkers.h"
#include "storage/EventStore.h"
#include "support/BusyPool.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QFile>

#include <functional>
#include <optional>

using namespace Qt::StringLiterals;

using namespace EngineTest;
using Omberly::BoothScreen;
using Snapwell::AppState;

namespace {

// Gives the encoded bytes instead of saving them, so a test also knows the exact length of the
// file it writes; that length is part of the stamp.
QByteArray png(QSize size, QColor color) {
    QImage image(size, QImage::Format_ARGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// QFile does not create missing folders, so they are made first. Truncating keeps the tail of a
// longer earlier file from surviving a rewrite. The file closes when it goes out of scope, so a
// reader after the return finds all the bytes.
bool writeEventFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// Follows the fixture's own event; the test with a second event spells out that one's path from
// its id.
QString eventFolder(EngineFixture& f) {
    return f.dataDir() + u"/events/"_s + f.event().id;
}

// Splitting keeps empty parts, so positions are fixed: 0 is the event id, 1 the logo, and layouts
// begin at 3.
QStringList stampLines(const AppState& engine) {
    return engine.assetsStamp().split(u'\n');
}

} // namespace

TEST(AppStateEvent, TheStampNamesEventPicturesAndLayouts) {
    EngineFixture f;
    f.addLayout(u"card"_s, {QRect(10, 20, 300, 400), QRect(400, 20, 300, 400)});
    AppState& engine = f.makeEngine();
    QStringList lines = stampLines(engine);
    // Three lines come before the layouts and there is one layout: 3 + 1. An assertion, because
    // the indexing below needs all four.
    ASSERT_EQ(lines.size(), 4);
    EXPECT_EQ(lines[0], f.event().id);
    EXPECT_EQ(lines[1], u"-"_s);
    EXPECT_EQ(lines[2], u"-"_s);
    const QString rectangle = uR"({"kind":"rectangle"})"_s;
    // A layout's line is name, page size, foreground and slots, with bars between them. Each slot
    // gives x, y, width, height and its shape, and a semicolon parts one slot from the next. The
    // dash stands where a layout has no foreground.
    EXPECT_EQ(lines[3], u"card|1800x1200|-|10,20,300,400,"_s + rectangle + u";400,20,300,400,"_s + rectangle);
    EXPECT_FALSE(engine.eventLogo());

    const QByteArray logo = png(QSize(40, 30), Qt::red);
    ASSERT_TRUE(writeEventFile(eventFolder(f) + u"/logo.png"_s, logo));
    // The record holds a bare file name; the picture is looked up in the event's folder, where it
    // was written just before.
    f.editEvent([](Omberly::Event& event) { event.branding.logoFile = u"logo.png"_s; });
    {
        // Decoded on a picture worker: with every one of them busy, the reload still returns, and the
        // picture follows once they are free.
        BusyPool busy(&Snapwell::imageWorkers());
        engine.reloadActiveEvent();
        // No worker is free, so a logo here would mean that the reload decoded it on the calling
        // thread.
        EXPECT_FALSE(engine.eventLogo());
    }
    ASSERT_TRUE(settle([&] { return engine.eventLogo().has_value(); }));
    EXPECT_EQ(engine.eventLogo()->size(), QSize(40, 30));
    const QFileInfo info(eventFolder(f) + u"/logo.png"_s);
    // The stamp is remade when the layouts read on a worker come back, apart from the decode: either
    // may come first.
    ASSERT_TRUE(settle([&] { return stampLines(engine).value(1) != u"-"_s; }));
    lines = stampLines(engine);
    // The line joins the name, the modification time in milliseconds and the bytes on disk:
    // logo.size() is the length of the PNG, not its 40 by 30 pixels.
    EXPECT_EQ(lines[1],
              QStringLiteral("logo.png:%1:%2").arg(info.lastModified().toMSecsSinceEpoch()).arg(logo.size()));
}

TEST(AppStateEvent, EventPicturesAreDecodedNoLargerThanTheBoothUsesThem) {
    // Pictures put in the folder by hand, larger than the booth ever shows them; each kept for the whole
    // run at the size it is used at, its shape as it was.
    struct Case {
        const char* what;
        QString file;
        QSize stored;
        // One factor applies to both sides: 0.5 for the big logo, 0.6 for the welcome picture
        // (3000 to 1800, 4000 to 2400) and 0.625 for the backdrop. The 600 by 200 logo keeps its
        // size.
        QSize decoded;
        // A pointer to the member, so one loop can set a different branding field for each case.
        std::optional<QString> Omberly::EventBranding::*field;
        // The logo and the welcome picture have getters on the engine; the backdrop is read out of
        // its state through Access.
        std::function<std::optional<QImage>(const AppState&)> picture;
    };
    const Case cases[] = {
        {"the logo", u"logo.png"_s, QSize(2048, 1024), QSize(1024, 512), &Omberly::EventBranding::logoFile,
         [](const AppState& engine) {
             return engine.eventLogo();
         }},
        {"the welcome picture", u"start.jpg"_s, QSize(3000, 4000), QSize(1800, 2400),
         &Omberly::EventBranding::startImageFile,
         [](const AppState& engine) {
             return engine.eventStartImage();
         }},
        {"the backdrop", u"backdrop.jpg"_s, QSize(4800, 3200), QSize(3000, 2000),
         &Omberly::EventBranding::backdropFile,
         [](const AppState& engine) {
             return Access::state(engine).booth.backdropImage;
         }},
        {"a logo within the bound", u"logo.png"_s, QSize(600, 200), QSize(600, 200),
         &Omberly::EventBranding::logoFile,
         [](const AppState& engine) {
             return engine.eventLogo();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Both logo cases use the same file name and field. With a shared engine, the first one's
        // picture would satisfy the second one's wait.
        EngineFixture f;
        QImage image(c.stored, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        const QString path = eventFolder(f) + u'/' + c.file;
        ASSERT_TRUE(QDir().mkpath(eventFolder(f)));
        ASSERT_TRUE(image.save(path, c.file.endsWith(u".png"_s) ? "PNG" : "JPEG"));
        f.editEvent([&c](Omberly::Event& event) { event.branding.*c.field = c.file; });
        AppState& engine = f.makeEngine();
        ASSERT_TRUE(settle([&] { return c.picture(engine).has_value(); }));
        EXPECT_EQ(c.picture(engine)->size(), c.decoded);
    }
}

TEST(AppStateEvent, TheStampChangesOnlyWhenSomethingChanged) {
    EngineFixture f;
    f.addStandardLayouts();
    ASSERT_TRUE(writeEventFile(eventFolder(f) + u"/logo.png"_s, png(QSize(40, 30), Qt::red)));
    f.editEvent([](Omberly::Event& event) { event.branding.logoFile = u"logo.png"_s; });
    AppState& engine = f.makeEngine();
    // The start's own work (the logo decoded, the sessions counted) has announced itself first.
    ASSERT_TRUE(drain(engine));
    // A finished pool job may still have its result queued for this thread. Waiting and then
    // spinning delivers it before the counter is connected, so it is not counted.
    waitForPools();
    spin();
    int announced = 0;
    QObject::connect(&engine, &AppState::changed, [&] { ++announced; });

    const QString before = engine.assetsStamp();
    Access::refreshAssetsStamp(engine);
    // Gives a notice that was merely queued the chance to arrive before the count is expected to
    // be 0.
    spin();
    EXPECT_EQ(engine.assetsStamp(), before);
    EXPECT_EQ(announced, 0);

    // The same name with a new time and size.
    ASSERT_TRUE(writeEventFile(eventFolder(f) + u"/logo.png"_s, png(QSize(80, 60), Qt::blue)));
    QFile(eventFolder(f) + u"/logo.png"_s)
        .setFileTime(QDateTime::currentDateTimeUtc().addSecs(60), QFileDevice::FileModificationTime);
    // No wait follows, so the call itself has to look at the file again and remake the stamp
    // before it returns.
    Access::refreshAssetsStamp(engine);
    EXPECT_NE(engine.assetsStamp(), before);
}

TEST(AppStateEvent, ArtStampsOfInlineAndFileForegrounds) {
    EngineFixture f;
    Omberly::Template inline_;
    inline_.name = u"inline"_s;
    inline_.page = {100, 100};
    // Five characters of prefix and 1229 of filler make 1234, the number the stamp has to show.
    inline_.foreground = u"data:"_s + QString(1229, u'A');
    ASSERT_EQ(inline_.foreground->size(), 1234);
    f.templates->save(inline_, f.layoutDir() + u"/inline.json"_s);
    AppState& engine = f.makeEngine();
    const QStringList lines = stampLines(engine);
    ASSERT_EQ(lines.size(), 4);
    // Inline art is stamped by its length, not by its content. The layout has no slots, so nothing
    // follows the last bar.
    EXPECT_EQ(lines[3], u"inline|100x100|data1234|"_s);
}

TEST(AppStateEvent, ReloadReadsTheLiveEventAfresh) {
    EngineFixture f;
    f.addStandardLayouts();
    f.configureEmail(u"booth@example.com"_s, u"re_key"_s);
    f.editEvent([](Omberly::Event& event) { event.settings.emailEnabled = true; });
    AppState& engine = f.makeEngine();
    ASSERT_TRUE(settle([&] { return Access::state(engine).booth.emailEnabled; }));
    // The start may have probed a printer already; only probes beyond this count belong to the
    // reload.
    const int probesBefore = f.printer->probeCount();

    // A second store over the same folder and defaults: the engine can learn of the new event only
    // from what is saved there.
    Snapwell::EventStore store(f.dataDir(), f.defaults);
    auto other = store.create(u"Winter Ball"_s, QDateTime::currentDateTimeUtc());
    ASSERT_TRUE(other);
    other->settings.printerName = u"Hall_Printer"_s;
    other->settings.emailEnabled = false;
    other->layoutIDs = {u"strip"_s};
    ASSERT_TRUE(store.save(*other));
    ASSERT_TRUE(
        writeEventFile(f.dataDir() + u"/events/"_s + other->id + u"/stats.json"_s, R"({"prints": 12})"));
    ASSERT_TRUE(writeEventFile(f.dataDir() + u"/events/"_s + other->id + u"/start.png"_s,
                               png(QSize(64, 48), Qt::green)));
    ASSERT_TRUE(writeEventFile(f.dataDir() + u"/events/"_s + other->id + u"/backdrop.png"_s,
                               png(QSize(32, 24), Qt::gray)));
    other->branding.startImageFile = u"start.png"_s;
    other->branding.backdropFile = u"backdrop.png"_s;
    // Saved again because the picture names were set after the first save, and the reload goes by
    // the saved record.
    ASSERT_TRUE(store.save(*other));
    f.defaults->set(u"activeEventID"_s, other->id);

    engine.reloadActiveEvent();
    // The id, the prints and the e-mail switch must be right when the call returns; the layouts,
    // pictures and printer probe below may come later.
    EXPECT_EQ(engine.activeEvent().id, other->id);
    EXPECT_EQ(engine.eventPrints(), 12);
    EXPECT_FALSE(Access::state(engine).booth.emailEnabled);
    ASSERT_TRUE(layoutsRead(engine));
    EXPECT_EQ(Access::state(engine).booth.formatIDs, QStringList{u"strip"_s});
    ASSERT_TRUE(
        settle([&] { return engine.eventStartImage() && Access::state(engine).booth.backdropImage; }));
    EXPECT_EQ(engine.eventStartImage()->size(), QSize(64, 48));
    ASSERT_TRUE(Access::state(engine).booth.backdropImage);
    EXPECT_EQ(stampLines(engine)[0], other->id);
    ASSERT_TRUE(settle([&] { return f.printer->probeCount() > probesBefore; }));
    EXPECT_EQ(f.printer->probedNames().last(), u"Hall_Printer"_s);
}

TEST(AppStateEvent, ASessionStartedBeforeTheBackdropWasDecodedTakesItBeforeItsFirstShot) {
    EngineFixture f;
    f.addStandardLayouts();
    AppState& engine = f.makeEngine();
    spin();
    ASSERT_TRUE(writeEventFile(eventFolder(f) + u"/backdrop.png"_s, png(QSize(32, 24), Qt::gray)));
    f.editEvent([](Omberly::Event& event) { event.branding.backdropFile = u"backdrop.png"_s; });
    {
        // Holds the decode back while the session starts, so the session begins without its
        // backdrop.
        BusyPool busy(&Snapwell::imageWorkers());
        engine.reloadActiveEvent();
        f.showScreen(BoothScreen::selectFormat);
        engine.handle(Omberly::BoothIntent::SelectLayout{0});
        ASSERT_EQ(engine.screen(), BoothScreen::countdown);
        EXPECT_FALSE(Access::state(engine).session.sessionBackdrop);
    }
    // Nothing calls the engine again once the workers are free: the finished decode itself has to
    // reach the session already under way.
    ASSERT_TRUE(settle([&] { return Access::state(engine).session.sessionBackdrop.has_value(); }));
    EXPECT_EQ(Access::state(engine).session.sessionBackdrop->size(), QSize(32, 24));
}

TEST(AppStateEvent, ALiveEventWithoutStatsHasNoPrints) {
    EngineFixture f;
    // A file that cannot be parsed counts as no prints and does not stop the engine from starting.
    ASSERT_TRUE(writeEventFile(eventFolder(f) + u"/stats.json"_s, "{garbage"));
    AppState& engine = f.makeEngine();
    EXPECT_EQ(engine.eventPrints(), 0);
    ASSERT_TRUE(writeEventFile(eventFolder(f) + u"/stats.json"_s, R"({"prints": 5})"));
    engine.reloadActiveEvent();
    // The count has to be 5 first; otherwise the 0 after the file is removed could be a value that
    // was never set.
    ASSERT_EQ(engine.eventPrints(), 5);
    QFile::remove(eventFolder(f) + u"/stats.json"_s);
    engine.reloadActiveEvent();
    EXPECT_EQ(engine.eventPrints(), 0);
}

TEST(AppStateEvent, ARunningSessionKeepsItsLayoutsUntilItEnds) {
    EngineFixture f;
    f.addStandardLayouts();
    AppState& engine = f.makeEngine();
    f.showScreen(BoothScreen::result);
    f.editEvent([](Omberly::Event& event) { event.layoutIDs = {u"postcard"_s}; });
    const QString stampBefore = engine.assetsStamp();
    engine.reloadActiveEvent();
    // The record now names one layout, yet the result screen still belongs to a session, so both
    // standard layouts stay on offer.
    EXPECT_EQ(Access::state(engine).booth.formatIDs.size(), 2);
    EXPECT_EQ(engine.assetsStamp(), stampBefore);
    // Ending the session lets the held-back change in. The layouts are read on a worker, hence the
    // wait before they are compared.
    engine.startOver();
    ASSERT_TRUE(layoutsRead(engine));
    EXPECT_EQ(Access::state(engine).booth.formatIDs, QStringList{u"postcard"_s});
    EXPECT_NE(engine.assetsStamp(), stampBefore);
}
