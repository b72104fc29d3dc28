#include "EngineFixture.h"

#include "storage/EventStore.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QFile>

using namespace EngineTest;
using Omberly::BoothScreen;
using Snapwell::AppState;

namespace {

QByteArray png(QSize size, QColor color) {
    QImage image(size, QImage::Format_ARGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

bool writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

QString eventFolder(EngineFixture& f) {
    return f.dataDir() + "/events/" + f.event().id;
}

QStringList stampLines(const AppState& engine) {
    return engine.assetsStamp().split('\n');
}

} // namespace

TEST(AppStateEvent, TheStampNamesEventPicturesAndLayouts) {
    EngineFixture f;
    f.addLayout("card", {QRect(10, 20, 300, 400), QRect(400, 20, 300, 400)});
    AppState& engine = f.makeEngine();
    QStringList lines = stampLines(engine);
    ASSERT_EQ(lines.size(), 4);
    EXPECT_EQ(lines[0], f.event().id);
    EXPECT_EQ(lines[1], "-");
    EXPECT_EQ(lines[2], "-");
    const QString rectangle = R"({"kind":"rectangle"})";
    EXPECT_EQ(lines[3], "card|1800x1200|-|10,20,300,400," + rectangle + ";400,20,300,400," + rectangle);
    EXPECT_FALSE(engine.eventLogo());

    const QByteArray logo = png(QSize(40, 30), Qt::red);
    ASSERT_TRUE(writeFile(eventFolder(f) + "/logo.png", logo));
    f.editEvent([](Omberly::Event& event) { event.branding.logoFile = "logo.png"; });
    engine.reloadActiveEvent();
    ASSERT_TRUE(engine.eventLogo());
    EXPECT_EQ(engine.eventLogo()->size(), QSize(40, 30));
    const QFileInfo info(eventFolder(f) + "/logo.png");
    lines = stampLines(engine);
    EXPECT_EQ(lines[1],
              QString("logo.png:%1:%2").arg(info.lastModified().toMSecsSinceEpoch()).arg(logo.size()));
}

TEST(AppStateEvent, TheStampChangesOnlyWhenSomethingChanged) {
    EngineFixture f;
    f.addStandardLayouts();
    ASSERT_TRUE(writeFile(eventFolder(f) + "/logo.png", png(QSize(40, 30), Qt::red)));
    f.editEvent([](Omberly::Event& event) { event.branding.logoFile = "logo.png"; });
    AppState& engine = f.makeEngine();
    spin();
    int announced = 0;
    QObject::connect(&engine, &AppState::changed, [&] { ++announced; });

    const QString before = engine.assetsStamp();
    Access::refreshAssetsStamp(engine);
    spin();
    EXPECT_EQ(engine.assetsStamp(), before);
    EXPECT_EQ(announced, 0);

    // The same name with a new time and size.
    ASSERT_TRUE(writeFile(eventFolder(f) + "/logo.png", png(QSize(80, 60), Qt::blue)));
    QFile(eventFolder(f) + "/logo.png")
        .setFileTime(QDateTime::currentDateTimeUtc().addSecs(60), QFileDevice::FileModificationTime);
    Access::refreshAssetsStamp(engine);
    EXPECT_NE(engine.assetsStamp(), before);
}

TEST(AppStateEvent, ArtStampsOfInlineAndFileForegrounds) {
    EngineFixture f;
    Omberly::Template inline_;
    inline_.name = "inline";
    inline_.page = {100, 100};
    inline_.foreground = "data:" + QString(1229, 'A');
    ASSERT_EQ(inline_.foreground->size(), 1234);
    f.templates->save(inline_, f.layoutDir() + "/inline.json");
    AppState& engine = f.makeEngine();
    const QStringList lines = stampLines(engine);
    ASSERT_EQ(lines.size(), 4);
    EXPECT_EQ(lines[3], "inline|100x100|data1234|");
}

TEST(AppStateEvent, ReloadReadsTheLiveEventAfresh) {
    EngineFixture f;
    f.addStandardLayouts();
    f.configureEmail("booth@example.com", "re_key");
    f.editEvent([](Omberly::Event& event) { event.settings.emailEnabled = true; });
    AppState& engine = f.makeEngine();
    ASSERT_TRUE(engine.emailEnabled());
    const int probesBefore = f.printer->probeCount();

    Snapwell::EventStore store(f.dataDir(), f.defaults);
    auto other = store.create("Winter Ball", QDateTime::currentDateTimeUtc());
    ASSERT_TRUE(other);
    other->settings.printerName = "Hall_Printer";
    other->settings.emailEnabled = false;
    other->layoutIDs = {"strip"};
    ASSERT_TRUE(store.save(*other));
    ASSERT_TRUE(writeFile(f.dataDir() + "/events/" + other->id + "/stats.json", R"({"prints": 12})"));
    ASSERT_TRUE(
        writeFile(f.dataDir() + "/events/" + other->id + "/start.png", png(QSize(64, 48), Qt::green)));
    ASSERT_TRUE(
        writeFile(f.dataDir() + "/events/" + other->id + "/backdrop.png", png(QSize(32, 24), Qt::gray)));
    other->branding.startImageFile = "start.png";
    other->branding.backdropFile = "backdrop.png";
    ASSERT_TRUE(store.save(*other));
    f.defaults->set("activeEventID", other->id);

    engine.reloadActiveEvent();
    EXPECT_EQ(engine.activeEvent().id, other->id);
    EXPECT_EQ(engine.eventPrints(), 12);
    EXPECT_FALSE(engine.emailEnabled());
    EXPECT_EQ(engine.formatIDs(), QStringList{"strip"});
    ASSERT_TRUE(engine.eventStartImage());
    EXPECT_EQ(engine.eventStartImage()->size(), QSize(64, 48));
    ASSERT_TRUE(engine.backdropImage());
    EXPECT_EQ(stampLines(engine)[0], other->id);
    ASSERT_TRUE(settle([&] { return f.printer->probeCount() > probesBefore; }));
    EXPECT_EQ(f.printer->probedNames().last(), "Hall_Printer");
}

TEST(AppStateEvent, ALiveEventWithoutStatsHasNoPrints) {
    EngineFixture f;
    ASSERT_TRUE(writeFile(eventFolder(f) + "/stats.json", "{garbage"));
    AppState& engine = f.makeEngine();
    EXPECT_EQ(engine.eventPrints(), 0);
    ASSERT_TRUE(writeFile(eventFolder(f) + "/stats.json", R"({"prints": 5})"));
    engine.reloadActiveEvent();
    ASSERT_EQ(engine.eventPrints(), 5);
    QFile::remove(eventFolder(f) + "/stats.json");
    engine.reloadActiveEvent();
    EXPECT_EQ(engine.eventPrints(), 0);
}

TEST(AppStateEvent, ARunningSessionKeepsItsLayoutsUntilItEnds) {
    EngineFixture f;
    f.addStandardLayouts();
    AppState& engine = f.makeEngine();
    f.showScreen(BoothScreen::result);
    f.editEvent([](Omberly::Event& event) { event.layoutIDs = {"postcard"}; });
    const QString stampBefore = engine.assetsStamp();
    engine.reloadActiveEvent();
    EXPECT_EQ(engine.formatIDs().size(), 2);
    EXPECT_EQ(engine.assetsStamp(), stampBefore);
    engine.startOver();
    EXPECT_EQ(engine.formatIDs(), QStringList{"postcard"});
    EXPECT_NE(engine.assetsStamp(), stampBefore);
}
