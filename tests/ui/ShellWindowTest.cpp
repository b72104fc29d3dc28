// The window and the shell's own screens, rendered at the booth's two reference sizes. With
// LUMABO_SHOTS_DIR set, each rendering is also saved there as a PNG to look at.

#include "Platform/UserDefaults.h"
#include "admin/AdminHooks.h"
#include "admin/AdminView.h"
#include "admin/PasswordGateView.h"
#include "booth/views/LinkAwareContent.h"
#include "booth/views/RootView.h"
#include "guest/GuestModel.h"
#include "link/LinkServer.h"
#include "shell/MacShell.h"
#include "shell/MainWindow.h"
#include "shell/ModeCommands.h"
#include "shell/ShellRootView.h"
#include "support/EngineFixture.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

using namespace Snapwell;

namespace {

const QList<QSize> kSizes{QSize(1920, 1080), QSize(1280, 800)};

// Does nothing when the variable is unset or the folder cannot be made. The result of writing the
// picture is ignored, so a full disk does not fail a test.
void save(const QImage& image, const QString& name) {
    const QString folder = qEnvironmentVariable("LUMABO_SHOTS_DIR");
    if (!folder.isEmpty() && QDir().mkpath(folder)) {
        image.save(QDir(folder).filePath(name + QStringLiteral(".png")));
    }
}

// QSize(1280, 800) becomes "1280x800", which keeps the pictures of the two sizes apart by name.
QString sizeName(QSize size) {
    return QStringLiteral("%1x%2").arg(size.width()).arg(size.height());
}

// A guest screen on an iPad, with the operator's controls for it.
class OneIPadLink : public NoDeviceLinkServer {
public:
    // A fixed name and time, so nothing drawn from them differs between runs.
    std::optional<Display> display() const override {
        return Display{QStringLiteral("Lobby iPad"),
                       QDateTime::fromString(QStringLiteral("2024-06-01T18:05:00"), Qt::ISODate)};
    }
    std::optional<double> previewFPSShown() const override { return 12.0; }
    // A display is reported without a live connection behind it, so the operator's controls can be
    // shown with no device present.
    LinkConnection* active() const override { return nullptr; }
    PairingStore& pairing() const override { return *m_pairing; }

private:
    // One store for the life of the link: pairing() returns a reference to it, which must not be
    // used after the link is gone.
    PairingStore* m_pairing = new PairingStore(this);
};

// A widget's own geometry() is relative to its direct parent, which is wrong for nested widgets. A
// label at (10, 5) in a panel at (100, 200) of the ancestor gives the corner (110, 205). The
// ancestor must really be a parent of the widget, as mapTo() requires.
QRect geometryIn(const QWidget& widget, const QWidget& ancestor) {
    return QRect(widget.mapTo(&ancestor, QPoint(0, 0)), widget.size());
}

} // namespace

TEST(MainWindow, FullScreenHidesTheMenuBarAndF11OrEscapeBringsItBack) {
    MainWindow window;
    window.resize(1280, 800);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_TRUE(window.windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_TRUE(window.menuBar()->isVisible());

    QTest::keyClick(&window, Qt::Key_F11);
    // Window state changes may take effect later, so every change is waited for before the menu
    // bar or the tick is checked.
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.isFullScreen(); }, 60000));
    EXPECT_FALSE(window.menuBar()->isVisible());
    EXPECT_TRUE(window.fullScreenAction()->isChecked());

    QTest::keyClick(&window, Qt::Key_Escape);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window.isFullScreen(); }, 60000));
    EXPECT_TRUE(window.menuBar()->isVisible());

    // Enters by call and leaves by F11, which shows that the key toggles the state and that the
    // action's tick follows it whichever way it was changed.
    window.setFullScreen(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.isFullScreen(); }, 60000));
    QTest::keyClick(&window, Qt::Key_F11);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window.isFullScreen(); }, 60000));
    EXPECT_FALSE(window.fullScreenAction()->isChecked());
}

TEST(MainWindow, FullScreenAndMaximisedFillTheScreenAndNormalComesBack) {
    MainWindow window;
    window.setGeometry(QRect(40, 30, 1024, 640));
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // Read back after the window is exposed, since the system may adjust the requested geometry.
    // Both returns to normal are compared with this.
    const QRect normal = window.geometry();
    QScreen* screen = window.screen();
    // The window covers the area from its corner (it is never smaller than its minimum size).
    const auto covers = [&](const QRect& area) {
        // Asking for equal rectangles would fail on a screen smaller than the window's minimum: a
        // window of 1024x640 at (0, 0) still passes for an area of 800x600 at (0, 0).
        return window.geometry().topLeft() == area.topLeft() && window.geometry().contains(area);
    };

    window.setFullScreen(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return covers(screen->geometry()); }, 60000));
    EXPECT_TRUE(window.isFullScreen());
    window.setFullScreen(false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.geometry() == normal; }, 60000));

    window.setMaximised(true);
    // Maximised is measured against the available area, which leaves out space kept by the desktop
    // such as a task bar, while full screen takes the whole screen.
    ASSERT_TRUE(QTest::qWaitFor([&] { return covers(screen->availableGeometry()); }, 60000));
    EXPECT_TRUE(window.isMaximized());
    // A double click on the menu bar's empty part toggles it.
    QTest::mouseDClick(window.menuBar(), Qt::LeftButton, {}, QPoint(window.menuBar()->width() - 10, 5));
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.geometry() == normal; }, 60000));
    EXPECT_FALSE(window.isMaximized());
}

TEST(ShellScreens, CompanionWindowFitsEachSize) {
    QTemporaryDir dir;
    auto defaults = Platform::UserDefaults::at(dir.path(), QStringLiteral("Lumabo"));
    defaults->set(QStringLiteral("macMode"), QStringLiteral("companion"));
    // Made after the mode is stored, and shared by both rounds of the loop.
    MacShell shell(defaults);
    for (const QSize size : kSizes) {
        // A new window for each size, so no layout is carried over from the size before.
        MainWindow window;
        auto* view = new ShellRootView(shell, &window);
        window.setCentralWidget(view);
        new ModeCommands(shell, window.appMenu());
        window.resize(size);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        // Lets pending layout work finish before positions are read.
        QCoreApplication::processEvents();

        QList<QLabel*> shown;
        for (QLabel* label : view->findChildren<QLabel*>()) {
            // Labels on hidden pages have no meaningful place, and empty ones need no room.
            if (label->isVisibleTo(view) && !label->text().isEmpty()) {
                shown << label;
            }
        }
        // Without this the loop below would pass with nothing to check.
        ASSERT_FALSE(shown.isEmpty());
        // Every line of the companion's first screen is inside the window with the height its wrapped
        // text needs.
        for (const QLabel* label : shown) {
            EXPECT_TRUE(view->rect().contains(geometryIn(*label, *view))) << label->text().toStdString();
            if (label->wordWrap()) {
                // A label can lie inside the window and still be squeezed so that its last lines
                // are cut off. The height a wrapped text needs depends on the width it was given.
                EXPECT_GE(label->height(), label->heightForWidth(label->width()))
                    << label->text().toStdString();
            }
        }
        save(window.grab().toImage(), QStringLiteral("companion-") + sizeName(size));
    }
}

TEST(ShellScreens, OperatorViewsOverTheGuestScreens) {
    // The engine, guest model and link are declared before the loop because each RootView refers
    // to them. Each window, with the root view it owns, is destroyed at the end of its round,
    // before they are.
    EngineTest::EngineFixture engine;
    engine.makeEngine();
    auto guest = GuestModel::local(*engine.engine);
    guest->bind(*engine.engine);
    OneIPadLink link;
    for (const QSize size : kSizes) {
        MainWindow window;
        auto* root = new RootView(*engine.engine, link, *guest, &window);
        window.setCentralWidget(root);
        window.resize(size);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

        auto* showHere = root->findChild<QAbstractButton*>(QStringLiteral("showGuestScreenHere"));
        auto* disconnect = root->findChild<QAbstractButton*>(QStringLiteral("disconnect"));
        ASSERT_TRUE(showHere != nullptr && showHere->isVisible());
        ASSERT_TRUE(disconnect != nullptr && disconnect->isVisible());
        // Touch-sized rows of the dashboard's action list, one under the other, within the window.
        for (const QAbstractButton* button : {showHere, disconnect}) {
            EXPECT_GE(button->height(), 56);
            EXPECT_TRUE(root->rect().contains(geometryIn(*button, *root)));
        }
        EXPECT_EQ(geometryIn(*showHere, *root).left(), geometryIn(*disconnect, *root).left());
        // QRect::bottom() is the last row inside the rectangle, so a strict comparison means the
        // two buttons share no row of pixels.
        EXPECT_LT(geometryIn(*showHere, *root).bottom(), geometryIn(*disconnect, *root).top());
        save(window.grab().toImage(), QStringLiteral("dashboard-") + sizeName(size));

        QTest::mouseClick(showHere, Qt::LeftButton);
        // Looked up only after the click, when the guest screens have taken the place of the
        // dashboard.
        auto* back = root->findChild<QPushButton*>(QStringLiteral("backToOperatorView"));
        ASSERT_TRUE(back != nullptr && back->isVisible());
        const QRect backRect = geometryIn(*back, root->content());
        // Exactly 24 pixels stay free below the button. With content 800 high, bottom() is 775,
        // and 775 + 1 equals 800 - 24. The position is taken relative to content(), not to the
        // whole root view.
        EXPECT_EQ(backRect.bottom() + 1, root->content().height() - 24);
        EXPECT_GE(back->height(), 56);
        save(window.grab().toImage(), QStringLiteral("mirrored-") + sizeName(size));
    }
}

TEST(ShellScreens, DialogsOfTheShell) {
    QTemporaryDir dir;
    MacShell shell(Platform::UserDefaults::at(dir.path(), QStringLiteral("Lumabo")));
    // Every launch fails with this reason, so pressing the restart button leads on to the second
    // dialog.
    shell.setLauncher([](const QString&) -> std::optional<QString> {
        return QStringLiteral("The program file could not be found.");
    });
    shell.setQuit([] {});
    MainWindow window;
    auto* view = new ShellRootView(shell, &window);
    window.setCentralWidget(view);
    window.resize(1280, 800);

    shell.setProposed(MacMode::companion);
    // The box exists as soon as the proposal is set; only its becoming visible is waited for.
    auto* alert = view->findChild<QMessageBox*>(QStringLiteral("modeAlert"));
    ASSERT_NE(alert, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return alert->isVisible(); }, 60000));
    save(alert->grab().toImage(), QStringLiteral("mode-alert"));
    for (QAbstractButton* button : alert->buttons()) {
        if (button->text() == QStringLiteral("Restart Lumabo")) {
            QTest::mouseClick(button, Qt::LeftButton);
        }
    }
    // Declared outside the lambda because the box found by the last poll is used after the wait.
    QMessageBox* failed = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            failed = view->findChild<QMessageBox*>(QStringLiteral("relaunchFailed"));
            return failed != nullptr && failed->isVisible();
        },
        60000));
    save(failed->grab().toImage(), QStringLiteral("relaunch-failed"));
}

TEST(ShellScreens, AdminGateOverTheBooth) {
    EngineTest::EngineFixture engine;
    engine.makeEngine();
    auto guest = GuestModel::local(*engine.engine);
    guest->bind(*engine.engine);
    NoDeviceLinkServer link;
    MainWindow window;
    auto* root = new RootView(*engine.engine, link, *guest, &window);
    // The admin sheets come from outside the root view and are set before the gate is requested,
    // so the gate can be built when it is needed.
    root->setAdminSheets(AdminView::sheets(*engine.engine, link, AdminHooks{}));
    window.setCentralWidget(root);
    window.resize(1280, 800);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // The engine's flag drives the gate: setting it opens the sheet, and closing the sheet must
    // clear it again, as checked at the end.
    engine.engine->setPresentingGate(true);
    PasswordGateView* gate = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            // The cast gives null both when there is no sheet yet and when it is of another type,
            // so the wait goes on in either case.
            gate = qobject_cast<PasswordGateView*>(root->gateSheet());
            return gate != nullptr && gate->isVisible();
        },
        60000));
    save(gate->grab().toImage(), QStringLiteral("admin-gate"));
    save(window.grab().toImage(), QStringLiteral("booth-1280x800"));
    // Closes the gate without a password. A flag left set would make the engine believe the gate
    // was still open.
    gate->reject();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !engine.engine->presentingGate(); }, 60000));
}
