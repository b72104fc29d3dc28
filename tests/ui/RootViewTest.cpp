/*
 * Checks what the booth window shows as a display comes and goes, how the event's colours reach
 * it, and how the admin dialogs follow the engine's flags. The widgets are real and run on the
 * fixture's engine, while the link is a fake that the tests switch by hand. Link changes and
 * clicks are checked at once, so those updates must happen within the call. New colours and
 * dialogs are awaited by running the event loop until a condition holds.
 */
#include "booth/views/RootView.h"
#include "FakeLink.h"
#include "booth/views/LinkAwareContent.h"
#include "guest/GuestModel.h"
#include "guest/GuestRootView.h"
#include "link/LinkServer.h"
#include "support/EngineFixture.h"
#include "uikit/Theme.h"

#include <gtest/gtest.h>

#include <QDialog>
#include <QPushButton>
#include <QTest>

using namespace Snapwell;
using EngineTest::EngineFixture;

namespace {

using LinkTest::FakeConnection;
using LinkTest::FakeLinkStatus;

// The guest model is bound to the engine, so it is declared last and destroyed first. Tests create
// the fixture before the view, which takes references to all three members and so has to go before
// them.
struct WindowFixture {
    WindowFixture() {
        engine.makeEngine();
        guest = GuestModel::local(*engine.engine);
        guest->bind(*engine.engine);
    }
    EngineFixture engine;
    FakeLinkStatus link;
    std::unique_ptr<GuestModel> guest;
};

// isVisible() is also false while a parent is hidden, so a test has to show the content before
// asking.
bool guestScreensShown(const LinkAwareContent& content) {
    const auto* screens = content.findChild<GuestRootView*>();
    return screens != nullptr && screens->isVisible();
}

// Null stands for a missing button as well as a hidden one.
QAbstractButton* visibleButton(const QWidget& parent, const QString& name) {
    auto* button = parent.findChild<QAbstractButton*>(name);
    return button != nullptr && button->isVisible() ? button : nullptr;
}

} // namespace

TEST(LinkAwareContent, WhatFillsTheWindow) {
    using Shows = LinkAwareContent::Shows;
    struct Case {
        bool display;
        bool mirrorHere;
        Shows expected;
    };
    // All four combinations. Without a display the mirror flag changes nothing, so the first two
    // rows expect the same.
    const Case cases[] = {
        {false, false, Shows{.dashboard = false, .backButton = false}},
        {false, true, Shows{.dashboard = false, .backButton = false}},
        {true, false, Shows{.dashboard = true, .backButton = false}},
        {true, true, Shows{.dashboard = false, .backButton = true}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LinkAwareContent::shows(c.display, c.mirrorHere), c.expected)
            << "display " << c.display << ", mirror " << c.mirrorHere;
    }
}

TEST(LinkAwareContent, WithoutAnIPadTheGuestScreensShowWithoutTheBackButton) {
    WindowFixture f;
    LinkAwareContent content(*f.engine.engine, f.link, *f.guest);
    content.resize(1280, 800);
    content.show();
    EXPECT_TRUE(guestScreensShown(content));
    EXPECT_EQ(visibleButton(content, QStringLiteral("backToOperatorView")), nullptr);
    EXPECT_EQ(visibleButton(content, QStringLiteral("showGuestScreenHere")), nullptr);
}

TEST(LinkAwareContent, TheOperatorMovesBetweenDashboardAndGuestScreens) {
    WindowFixture f;
    LinkAwareContent content(*f.engine.engine, f.link, *f.guest);
    content.resize(1280, 800);
    content.show();

    f.link.connectDisplay(QStringLiteral("Lobby iPad"));
    EXPECT_FALSE(guestScreensShown(content));
    QAbstractButton* showHere = visibleButton(content, QStringLiteral("showGuestScreenHere"));
    ASSERT_NE(showHere, nullptr);

    QTest::mouseClick(showHere, Qt::LeftButton);
    EXPECT_TRUE(content.mirrorHere());
    EXPECT_TRUE(guestScreensShown(content));
    QAbstractButton* back = visibleButton(content, QStringLiteral("backToOperatorView"));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->text(), QStringLiteral("Back to operator view"));
    // Centred at the bottom, 24 points in, and only as wide as its title.
    EXPECT_EQ(back->geometry().bottom() + 1, content.height() - 24);
    // Whole-pixel rounding may shift the centre by one: at a width of 1280, 639 to 641 pass.
    EXPECT_LE(std::abs(back->geometry().center().x() - content.width() / 2), 1);
    EXPECT_LT(back->width(), content.width() / 2);

    QTest::mouseClick(back, Qt::LeftButton);
    EXPECT_FALSE(content.mirrorHere());
    EXPECT_FALSE(guestScreensShown(content));
    EXPECT_NE(visibleButton(content, QStringLiteral("showGuestScreenHere")), nullptr);
}

TEST(LinkAwareContent, ANewIPadStartsOnTheDashboardButASwapKeepsTheGuestScreens) {
    WindowFixture f;
    LinkAwareContent content(*f.engine.engine, f.link, *f.guest);
    content.resize(1280, 800);
    content.show();

    f.link.connectDisplay(QStringLiteral("iPad A"));
    QTest::mouseClick(visibleButton(content, QStringLiteral("showGuestScreenHere")), Qt::LeftButton);
    // The guest screen passes from one iPad to another.
    f.link.connectDisplay(QStringLiteral("iPad B"));
    // No disconnect came between the two iPads, so the operator's choice is kept.
    EXPECT_TRUE(content.mirrorHere());
    EXPECT_TRUE(guestScreensShown(content));
    EXPECT_NE(visibleButton(content, QStringLiteral("backToOperatorView")), nullptr);

    f.link.disconnectDisplay();
    // The disconnect clears the choice. The guest screens stay up for another reason now: there is
    // no display, so the back button goes.
    EXPECT_FALSE(content.mirrorHere());
    EXPECT_TRUE(guestScreensShown(content));
    EXPECT_EQ(visibleButton(content, QStringLiteral("backToOperatorView")), nullptr);

    f.link.connectDisplay(QStringLiteral("iPad C"));
    // Had the choice outlived the disconnect, this iPad would start on the guest screens.
    EXPECT_FALSE(guestScreensShown(content));
    EXPECT_NE(visibleButton(content, QStringLiteral("showGuestScreenHere")), nullptr);
}

TEST(LinkAwareContent, DisconnectClosesTheActiveConnectionOnly) {
    WindowFixture f;
    LinkAwareContent content(*f.engine.engine, f.link, *f.guest);
    content.resize(1280, 800);
    content.show();
    FakeConnection connection;
    f.link.connectDisplay(QStringLiteral("Lobby iPad"), &connection);
    QTest::mouseClick(visibleButton(content, QStringLiteral("disconnect")), Qt::LeftButton);
    EXPECT_EQ(connection.closes, 1);

    // A display without a live connection: nothing to close, and nothing breaks.
    f.link.connectDisplay(QStringLiteral("Lobby iPad"), nullptr);
    QTest::mouseClick(visibleButton(content, QStringLiteral("disconnect")), Qt::LeftButton);
    // Still one: the connection that was replaced must not be closed a second time.
    EXPECT_EQ(connection.closes, 1);
    EXPECT_FALSE(guestScreensShown(content));
}

TEST(RootView, TheLiveEventsColoursChangeTogether) {
    WindowFixture f;
    RootView root(*f.engine.engine, f.link, *f.guest);
    EXPECT_EQ(root.palette().color(QPalette::Window), Theme::background);
    EXPECT_EQ(root.content().palette().color(QPalette::Highlight), Theme::accent);

    f.engine.editEvent([](Omberly::Event& event) {
        event.branding.backgroundHex = QStringLiteral("#203040");
        event.branding.accentHex = QStringLiteral("#3CA0FF");
    });
    f.engine.engine->reloadActiveEvent();
    // Only the background is waited for. The accent is checked straight after, without a wait, so
    // a view that changed the two in separate steps could fail here. The long limit costs time
    // only on failure, as qWaitFor returns once the condition holds.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return root.palette().color(QPalette::Window) == QColor(0x20, 0x30, 0x40); }, 60000));
    EXPECT_EQ(root.content().palette().color(QPalette::Highlight), QColor(0x3C, 0xA0, 0xFF));
}

TEST(RootView, TheAdminSheetsComeAndGoWithTheFlags) {
    WindowFixture f;
    RootView root(*f.engine.engine, f.link, *f.guest);
    root.resize(1280, 800);
    root.show();
    AppState& engine = *f.engine.engine;
    int gates = 0;
    int admins = 0;
    // The first factory makes the gate, the second the admin window; the counters show how often
    // each is asked.
    root.setAdminSheets({[&](QWidget* parent) {
                             ++gates;
                             return new QDialog(parent);
                         },
                         [&](QWidget* parent) {
                             ++admins;
                             return new QDialog(parent);
                         }});

    engine.setPresentingGate(true);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            QDialog* sheet = root.gateSheet();
            return sheet != nullptr && sheet->isVisible();
        },
        60000));
    // Raising the flag again while the gate shows does not stack a second one.
    engine.setPresentingGate(true);
    // That nothing happens can't be polled for, so the event loop gets a moment in which a second
    // gate could appear.
    QTest::qWait(20);
    EXPECT_EQ(gates, 1);

    // The gate gives way to the admin window.
    engine.setPresentingGate(false);
    // Both flags change before the event loop runs again, so the wait asks for both outcomes:
    // admin window there, gate gone.
    engine.setPresentingAdmin(true);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return root.adminSheet() != nullptr && root.gateSheet() == nullptr; }, 60000));
    EXPECT_EQ(admins, 1);

    // However a sheet closes, its flag goes down.
    root.adminSheet()->reject();
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return !engine.presentingAdmin() && root.adminSheet() == nullptr; }, 60000));
    // Closing the admin window must not bring the gate back.
    EXPECT_FALSE(engine.presentingGate());
}

TEST(RootView, WithoutAdminScreensARaisedFlagGoesDownAgain) {
    WindowFixture f;
    RootView root(*f.engine.engine, f.link, *f.guest);
    root.show();
    // No factories were set, so no dialog exists whose closing could lower the flag; the view has
    // to do it itself.
    f.engine.engine->setPresentingAdmin(true);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !f.engine.engine->presentingAdmin(); }, 60000));
    EXPECT_EQ(root.adminSheet(), nullptr);
}
