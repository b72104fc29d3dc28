#include "EngineFixture.h"

#include "storage/AppSettings.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

using namespace EngineTest;
using Omberly::BoothScreen;
using Omberly::CaptureMode;
using Snapwell::AppState;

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
