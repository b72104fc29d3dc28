/*
 * Checks the part of the settings pane that pairs tablets and phones with the booth. The first
 * three tests call static functions that turn times and link state into text, so they need no
 * widgets. The others go through a fixture that builds a real pane on first use and hands it a
 * fake clock. They then change the pairing store, the link or the clock and read the widgets back.
 * The pane does not notice a moved clock at once, so a test either calls tick() or waits for the
 * pane's own timer.
 */
#include "admin/DisplayLinkSection.h"
#include "AdminTestSupport.h"
#include "admin/AdminForm.h"
#include "admin/SettingsPane.h"
#include "storage/AppSettings.h"
#include "support/FakeClock.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>

using namespace Snapwell;
using namespace AdminTest;
using namespace Qt::Literals::StringLiterals;
using Tone = DisplayLinkSection::Tone;

namespace {

// One fixed instant in UTC. Every expected text is an offset from it, so results don't depend on
// when or where the tests run.
const QDateTime kNow = QDateTime(QDate(2025, 6, 14), QTime(15, 0), Qt::UTC);

// Adds a fake clock and a lazily built settings pane to the shared admin fixture. Because the pane
// is built late, a test can put devices in the pairing store before the first call to section().
struct LinkFixture : AdminFixture {
    LinkFixture() { clock.setWallTime(kNow); }
    // The first call builds and shows the pane, and later calls return the same section. The fake
    // clock is put in only after the build, so texts drawn during the build did not use it. A test
    // that reads such a text calls tick() first.
    DisplayLinkSection& section() {
        if (!m_pane) {
            m_pane = std::make_unique<SettingsPane>(state(), link, recorder.hooks());
            m_pane->resize(1000, 800);
            m_pane->show();
            EXPECT_TRUE(built(*m_pane));
            m_pane->displayLink().now = clock.wallClock();
        }
        return m_pane->displayLink();
    }
    // Asks whether the widget would show if the section did, so the answer doesn't depend on the
    // window really being on screen.
    bool shown(QWidget* widget) { return widget->isVisibleTo(section().section()); }
    RecordingHooks recorder;
    FakeClock clock;
    // Declared last so that it is destroyed first, while the recorder, the clock and the base
    // fixture's link and state still exist.
    std::unique_ptr<SettingsPane> m_pane;
};

} // namespace

TEST(DisplayLinkSection, TimeLeftInThePairingWindow) {
    EXPECT_EQ(DisplayLinkSection::remaining(kNow.addSecs(600), kNow), u"10:00"_s);
    // Part seconds are dropped, not rounded: 59.9 seconds left reads 0:59, and 0.4 seconds reads
    // 0:00.
    EXPECT_EQ(DisplayLinkSection::remaining(kNow.addMSecs(59'900), kNow), u"0:59"_s);
    EXPECT_EQ(DisplayLinkSection::remaining(kNow.addMSecs(400), kNow), u"0:00"_s);
    // Minutes don't roll over into hours, so 3600 seconds reads 60:00.
    EXPECT_EQ(DisplayLinkSection::remaining(kNow.addSecs(3600), kNow), u"60:00"_s);
    // An end already past is held at zero and never shown as a negative time.
    EXPECT_EQ(DisplayLinkSection::remaining(kNow.addSecs(-5), kNow), u"0:00"_s);
}

TEST(DisplayLinkSection, StatusTexts) {
    using Status = DisplayLinkSection::Status;
    // The arguments are the connected guest screen, the number of remotes, whether the link runs,
    // a problem text, the booth's name and its port. With no guest screen, connected remotes give
    // the neutral tone.
    EXPECT_EQ(DisplayLinkSection::status(std::nullopt, 1, true, std::nullopt, u"Studio"_s, 8765),
              (Status{u"1 remote connected \u00b7 \u201cStudio\u201d, port 8765"_s, Tone::secondary, false}));
    EXPECT_EQ(DisplayLinkSection::status(std::nullopt, 2, true, std::nullopt, u"Studio"_s, 8765).text,
              u"2 remotes connected \u00b7 \u201cStudio\u201d, port 8765"_s);
    // With nobody connected the text says what the booth waits for, and a port not yet known is
    // drawn as a dash.
    EXPECT_EQ(DisplayLinkSection::status(std::nullopt, 0, true, std::nullopt, u"Studio"_s, std::nullopt).text,
              u"Waiting for a guest screen \u00b7 \u201cStudio\u201d, port \u2013"_s);
    // A connected guest screen takes over the line: name and port drop out, and the remotes follow
    // only when there are some. With zero remotes nothing is appended.
    EXPECT_EQ(DisplayLinkSection::status(u"Lobby iPad"_s, 1, true, std::nullopt, u"Studio"_s, 8765),
              (Status{u"Lobby iPad connected \u00b7 1 remote"_s, Tone::confirm, true}));
    EXPECT_EQ(DisplayLinkSection::status(u"Lobby iPad"_s, 0, true, std::nullopt, u"Studio"_s, 8765).text,
              u"Lobby iPad connected"_s);
    EXPECT_EQ(DisplayLinkSection::status(std::nullopt, 0, false, std::nullopt, u"Studio"_s, std::nullopt),
              (Status{u"Not running"_s, Tone::cancel, false}));
    // A known problem replaces the general "Not running".
    EXPECT_EQ(
        DisplayLinkSection::status(std::nullopt, 0, false, u"Port in use"_s, u"Studio"_s, std::nullopt).text,
        u"Port in use"_s);
}

TEST(DisplayLinkSection, RelativeDates) {
    // The largest fitting unit is used. Under a minute counts as "now", with 20 seconds below that
    // limit and 60 seconds already "1 minute ago". Exactly one day back is "yesterday", and three
    // days back is counted in days.
    EXPECT_EQ(DisplayLinkSection::relativeDate(kNow.addSecs(-2 * 3600), kNow), u"2 hours ago"_s);
    EXPECT_EQ(DisplayLinkSection::relativeDate(kNow.addDays(-1), kNow), u"yesterday"_s);
    EXPECT_EQ(DisplayLinkSection::relativeDate(kNow.addSecs(-20), kNow), u"now"_s);
    EXPECT_EQ(DisplayLinkSection::relativeDate(kNow.addSecs(-60), kNow), u"1 minute ago"_s);
    EXPECT_EQ(DisplayLinkSection::relativeDate(kNow.addDays(-3), kNow), u"3 days ago"_s);
}

TEST(DisplayLinkSection, PairingWindowCodeAndDevices) {
    LinkFixture f;
    DisplayLinkSection& section = f.section();
    EXPECT_TRUE(section.enabledSwitch()->isChecked());
    EXPECT_EQ(section.statusRow()->value(), u"Not running"_s);
    EXPECT_EQ(section.windowText()->text(), u"Nothing paired yet."_s);
    EXPECT_FALSE(f.shown(section.codeRow()));

    click(section.windowButton());
    PairingStore& pairing = f.link.pairing();
    ASSERT_TRUE(pairing.pairingOpenUntil().has_value());
    // The window is open for 600 seconds counted from the section's own clock, which is why the
    // end can be compared exactly.
    EXPECT_EQ(*pairing.pairingOpenUntil(), kNow.addSecs(600));
    EXPECT_EQ(section.windowText()->text(), u"Pairing is open for 10:00"_s);
    EXPECT_EQ(section.windowButton()->text(), u"Stop"_s);
    // At 599 of 600 seconds one second is left. Moving the fake clock redraws nothing, so tick()
    // is called by hand.
    f.clock.setWallTime(kNow.addSecs(599));
    section.tick();
    EXPECT_EQ(section.windowText()->text(), u"Pairing is open for 0:01"_s);
    // One second past the end, the button offers pairing again without anyone having pressed Stop.
    f.clock.setWallTime(kNow.addSecs(601));
    section.tick();
    EXPECT_EQ(section.windowButton()->text(), u"Pair a tablet or phone"_s);

    f.link.fakePairing().startPairing(u"Lobby iPad"_s, u"042917"_s);
    EXPECT_TRUE(f.shown(section.codeRow()));
    EXPECT_EQ(section.codeRow()->titleLabel()->text(), u"Code for \u201cLobby iPad\u201d"_s);
    // The code is text, not a number, so its leading zero has to reach the row.
    EXPECT_EQ(section.codeRow()->value(), u"042917"_s);
}

TEST(DisplayLinkSection, SwitchingOffStopsTheLinkAndClosesPairing) {
    LinkFixture f;
    DisplayLinkSection& section = f.section();
    click(section.windowButton());
    f.link.fakePairing().startPairing(u"Lobby iPad"_s, u"042917"_s);
    // The switch starts out on, so this click turns the link off.
    click(section.enabledSwitch());
    // Off is stored as an explicit false and not as a missing value.
    EXPECT_EQ(f.engine.defaults->object(AppSettings::Keys::displayLinkEnabled), QJsonValue(false));
    // Both the open window and the code waiting to be entered must go, or a device could still
    // pair with a link that is switched off.
    EXPECT_FALSE(f.link.pairing().pairingOpenUntil().has_value());
    EXPECT_FALSE(f.link.pairing().pending().has_value());
    EXPECT_FALSE(f.shown(section.statusRow()));
    EXPECT_FALSE(f.shown(section.windowButton()));
    EXPECT_FALSE(f.shown(section.codeRow()));
    EXPECT_EQ(f.recorder.linkStarts, 0);
    click(section.enabledSwitch());
    // Only switching on asks for a start, and exactly once. The count was still zero after
    // switching off.
    EXPECT_EQ(f.recorder.linkStarts, 1);
    EXPECT_TRUE(f.engine.defaults->boolean(AppSettings::Keys::displayLinkEnabled));
}

TEST(DisplayLinkSection, PairedDevicesWithForget) {
    LinkFixture f;
    PairingStore& pairing = f.link.pairing();
    // Registered before section() is first called, so the pane is built with both devices already
    // in the store.
    ASSERT_TRUE(
        pairing.registerDevice(u"d1"_s, u"Lobby iPad"_s, Omberly::LinkRole::display, kNow.addDays(-1)));
    ASSERT_TRUE(
        pairing.registerDevice(u"d2"_s, u"Ana's iPhone"_s, Omberly::LinkRole::console, kNow.addSecs(-7200)));
    DisplayLinkSection& section = f.section();
    // Redraws the "last seen" texts against the fake clock, which was put in after the build.
    section.tick();
    ASSERT_EQ(section.deviceRows().size(), 2);
    const QList<QLabel*> first = section.deviceRows()[0]->findChildren<QLabel*>();
    QStringList texts;
    for (QWidget* row : section.deviceRows()) {
        for (QLabel* label : row->findChildren<QLabel*>()) {
            texts << label->text();
        }
    }
    EXPECT_TRUE(texts.contains(u"Lobby iPad \u00b7 guest screen"_s));
    EXPECT_TRUE(texts.contains(u"Ana's iPhone \u00b7 remote"_s));
    EXPECT_TRUE(texts.contains(u"Last seen yesterday"_s));
    EXPECT_TRUE(texts.contains(u"Last seen 2 hours ago"_s));
    EXPECT_EQ(section.windowText()->text(), u"New devices can't pair until you allow it."_s);

    auto* forget = section.deviceRows()[0]->findChild<QPushButton*>(u"forgetDevice"_s);
    ASSERT_NE(forget, nullptr);
    // Row 0 belongs to d1, so d2 must be the one left. The store changes during the click, while
    // the rows may follow later and are waited for.
    click(forget);
    ASSERT_EQ(pairing.devices().size(), 1);
    EXPECT_EQ(pairing.devices().first().id, u"d2"_s);
    EXPECT_TRUE(waitFor([&] { return section.deviceRows().size() == 1; }));
}

// The code row shows a code only while it can still be entered, by the same rule as the booth's banner;
// at each end of the pairing it goes by itself, the ends by time alone included, with the clock moved on
// and nothing else happening.
TEST(DisplayLinkSection, TheCodeGoesAtEachEndOfThePairing) {
    // Each case is one event after a code was issued at kNow, and whether the row still shows
    // afterwards. The first two mark the limit of a code's life: at 299 seconds it shows, at 300
    // it is gone.
    const struct {
        const char* what;
        std::function<void(LinkFixture&)> happen;
        bool shows;
    } cases[] = {
        {"the code is live", [](LinkFixture& f) { f.clock.setWallTime(kNow.addSecs(299)); }, true},
        {"the code expired", [](LinkFixture& f) { f.clock.setWallTime(kNow.addSecs(300)); }, false},
        {"the window's end passed",
         [](LinkFixture& f) {
             // The window is cut to 120 seconds and the clock set to 121. The code itself would
             // last 300, so only the window's end can remove the row.
             f.link.pairing().setPairingOpenUntil(kNow.addSecs(120));
             f.clock.setWallTime(kNow.addSecs(121));
         },
         false},
        {"the window was closed", [](LinkFixture& f) { f.link.pairing().setPairingOpenUntil(std::nullopt); },
         false},
        {"the device left", [](LinkFixture& f) { f.link.deviceLeft(u"Lobby iPad"_s); }, false},
        {"pairing was cancelled", [](LinkFixture& f) { f.link.pairing().closePairing(); }, false},
        {"the link was switched off", [](LinkFixture& f) { click(f.section().enabledSwitch()); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LinkFixture f;
        DisplayLinkSection& section = f.section();
        // The start time is passed in so that the code's age is counted from the same instant as
        // the fake clock.
        f.link.fakePairing().startPairing(u"Lobby iPad"_s, u"042917"_s, kNow);
        ASSERT_TRUE(f.shown(section.codeRow()));

        c.happen(f);
        if (c.shows) {
            // Once the row has looked at the clock moved on.
            QSignalSpy looked(section.codeCheck(), &QTimer::timeout);
            // The row was visible before the clock moved, so seeing it now proves nothing until
            // its timer has fired once.
            ASSERT_TRUE(looked.wait(60'000));
            EXPECT_TRUE(f.shown(section.codeRow()));
            EXPECT_EQ(section.codeRow()->titleLabel()->text(), u"Code for \u201cLobby iPad\u201d"_s);
            EXPECT_EQ(section.codeRow()->value(), u"042917"_s);
        } else {
            EXPECT_TRUE(waitFor([&] { return !f.shown(section.codeRow()); }));
        }
    }
}

// A device back at its prompt while its code is still valid has the same code read out to it.
TEST(DisplayLinkSection, ADeviceBackAtItsPromptBringsItsCodeBack) {
    LinkFixture f;
    DisplayLinkSection& section = f.section();
    f.link.fakePairing().startPairing(u"Lobby iPad"_s, u"042917"_s, kNow);
    f.link.deviceLeft(u"Lobby iPad"_s);
    // Checked without waiting: the row must already have followed the device when deviceLeft()
    // returns, and likewise after deviceBack().
    EXPECT_FALSE(f.shown(section.codeRow()));
    f.link.deviceBack(u"Lobby iPad"_s);
    EXPECT_TRUE(f.shown(section.codeRow()));
    EXPECT_EQ(section.codeRow()->value(), u"042917"_s);
}
