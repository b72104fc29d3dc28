#include "support/EngineFixture.h"

#include "Platform/MemoryArenas.h"
#include "storage/AppSettings.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

using namespace EngineTest;
using Omberly::BoothIntent;
using Omberly::BoothScreen;
using Snapwell::AppState;

namespace {

// Enough turns of the event loop for the watch to look several times.
void letTheWatchLook() {
    spin(10);
}

} // namespace

TEST(AppStateIdle, AWatchedScreenReturnsToWelcomeAfterTheTimeout) {
    for (const BoothScreen screen :
         {BoothScreen::selectFormat, BoothScreen::review, BoothScreen::result, BoothScreen::error}) {
        EngineFixture f;
        AppState& engine = f.makeEngine();
        f.showScreen(screen);
        f.clock->advance(89999ms);
        letTheWatchLook();
        EXPECT_EQ(engine.screen(), screen);
        LogCapture log;
        f.clock->advance(1ms);
        ASSERT_TRUE(settle([&] { return engine.screen() == BoothScreen::attract; }));
        EXPECT_EQ(log.linesStartingWith(u"AppState: idle"_s),
                  QStringList{u"AppState: idle on "_s + Omberly::toRaw(screen) +
                              u" for 90.0 seconds; back to the welcome screen"_s});
        // The reset stamped the activity time: no second reset follows.
        f.clock->advance(200s);
        letTheWatchLook();
        EXPECT_EQ(log.linesStartingWith(u"AppState: idle"_s).size(), 1);
        EXPECT_EQ(Access::state(engine).session.sessionToken, 1);
    }
}

TEST(AppStateIdle, AZeroTimeoutNeverReturns) {
    EngineFixture f;
    f.setDefault(Snapwell::AppSettings::Keys::idleTimeout, 0);
    AppState& engine = f.makeEngine();
    f.showScreen(BoothScreen::result);
    f.clock->advance(std::chrono::hours(24));
    letTheWatchLook();
    EXPECT_EQ(engine.screen(), BoothScreen::result);
}

TEST(AppStateIdle, CountdownAndProcessingAreNeverInterrupted) {
    EngineFixture f;
    AppState& engine = f.makeEngine();
    for (const BoothScreen busy : {BoothScreen::countdown, BoothScreen::processing}) {
        f.showScreen(busy);
        f.clock->advance(1000s);
        letTheWatchLook();
        EXPECT_EQ(engine.screen(), busy);
    }
    // The clock starts again from the move to review.
    f.showScreen(BoothScreen::review);
    f.clock->advance(89s);
    letTheWatchLook();
    EXPECT_EQ(engine.screen(), BoothScreen::review);
    f.clock->advance(1s);
    ASSERT_TRUE(settle([&] { return engine.screen() == BoothScreen::attract; }));
}

TEST(AppStateIdle, GuestActivityKeepsTheScreen) {
    EngineFixture f;
    AppState& engine = f.makeEngine();
    f.showScreen(BoothScreen::result);
    for (int i = 0; i < 5; ++i) {
        f.clock->advance(89s);
        letTheWatchLook();
        engine.handle(BoothIntent::Activity{});
    }
    EXPECT_EQ(engine.screen(), BoothScreen::result);
}

TEST(AppStateIdle, ANewTimeoutCountsFromItsChange) {
    struct Case {
        const char* name;
        std::optional<qint64> setting;   // what the operator stores; none: the setting is left alone
        std::chrono::seconds untilReset; // after the change; 0: never
    };
    const Case cases[] = {
        {"lowered", 20, 20s},
        {"raised", 600, 600s},
        {"switched off", 0, 0s},
        // A reload that changes nothing else leaves the clock running from the screen change.
        {"unchanged", std::nullopt, 30s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EngineFixture f;
        AppState& engine = f.makeEngine();
        f.showScreen(BoothScreen::review);
        f.clock->advance(60s);
        // What the settings panes do: store the setting, then reload the live event.
        if (c.setting) {
            f.setDefault(Snapwell::AppSettings::Keys::idleTimeout, *c.setting);
        }
        engine.reloadActiveEvent();
        letTheWatchLook();
        EXPECT_EQ(engine.screen(), BoothScreen::review);
        if (c.untilReset == 0s) {
            EXPECT_FALSE(Access::state(engine).booth.idleTimeout);
            f.clock->advance(std::chrono::hours(24));
            letTheWatchLook();
            EXPECT_EQ(engine.screen(), BoothScreen::review);
            continue;
        }
        f.clock->advance(c.untilReset - 1ms);
        letTheWatchLook();
        EXPECT_EQ(engine.screen(), BoothScreen::review);
        f.clock->advance(1ms);
        ASSERT_TRUE(settle([&] { return engine.screen() == BoothScreen::attract; }));
    }
}

TEST(AppStateIdle, TheWatchEndsWithTheEngine) {
    EngineFixture f;
    f.makeEngine();
    const auto sleepsBefore = f.clock->sleeps().size();
    f.engine.reset();
    spin(10);
    const auto sleepsAfter = f.clock->sleeps().size();
    spin(10);
    EXPECT_EQ(f.clock->sleeps().size(), sleepsAfter);
    EXPECT_LE(sleepsAfter - sleepsBefore, 1);
}

TEST(AppStateIdle, TheSettingsScreensTimeoutCountsFromItsChange) {
    EngineFixture f;
    AppState& engine = f.makeEngine();
    f.showScreen(BoothScreen::review);
    f.clock->advance(60s);
    engine.setIdleTimeout(20s);
    EXPECT_EQ(Access::state(engine).booth.idleTimeout, 20s);
    EXPECT_EQ(Access::state(engine).booth.lastActivity, f.clock->now());
    f.clock->advance(19s);
    letTheWatchLook();
    EXPECT_EQ(engine.screen(), BoothScreen::review);
    f.clock->advance(1s);
    ASSERT_TRUE(settle([&] { return engine.screen() == BoothScreen::attract; }));

    engine.setIdleTimeout(std::nullopt);
    f.showScreen(BoothScreen::result);
    f.clock->advance(std::chrono::hours(24));
    letTheWatchLook();
    EXPECT_EQ(engine.screen(), BoothScreen::result);
}

// Guests who follow each other reuse what the last one's pictures took; only a welcome screen left
// standing gives it back to the system, once per stretch of sessions. Counted where it happens: the
// hand-back itself, run on a picture worker; a count that should stay put is read once the workers are
// done.
TEST(AppStateIdle, FreedMemoryGoesBackOnlyOnceTheWelcomeScreenHasStoodAMinute) {
    EngineFixture f;
    AppState& engine = f.makeEngine();
    waitForPools();
    const long before = Platform::handBacksRun();
    const auto handBacks = [before] {
        return Platform::handBacksRun() - before;
    };
    const auto handBacksSettled = [&] {
        waitForPools();
        return handBacks();
    };
    LogCapture log;
    // No session yet: nothing to give back.
    f.clock->advance(120s);
    letTheWatchLook();
    EXPECT_EQ(handBacksSettled(), 0);

    // Sessions following each other within the minute.
    for (int guest = 0; guest < 3; ++guest) {
        f.showScreen(BoothScreen::result);
        engine.startOver();
        ASSERT_EQ(engine.screen(), BoothScreen::attract);
        f.clock->advance(59s);
        letTheWatchLook();
    }
    EXPECT_EQ(handBacksSettled(), 0);

    f.clock->advance(1s);
    ASSERT_TRUE(settle([&] { return handBacks() == 1; }));
    f.clock->advance(600s);
    letTheWatchLook();
    EXPECT_EQ(handBacksSettled(), 1);

    // A screen other than the welcome one keeps it, however long it stands.
    f.showScreen(BoothScreen::result);
    engine.startOver();
    engine.setIdleTimeout(std::nullopt);
    f.showScreen(BoothScreen::selectFormat);
    f.clock->advance(600s);
    letTheWatchLook();
    EXPECT_EQ(handBacksSettled(), 1);
    f.showScreen(BoothScreen::attract);
    f.clock->advance(60s);
    ASSERT_TRUE(settle([&] { return handBacks() == 2; }));
    EXPECT_EQ(handBacksSettled(), 2);
    EXPECT_EQ(log.linesStartingWith(
                     u"AppState: handing freed memory back after 60.0 seconds on the welcome screen"_s)
                  .size(),
              2);
}
