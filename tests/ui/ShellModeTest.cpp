/*
 * Tests how the stored mode decides what the shell runs, and how a change of mode travels from
 * menu to restart. A menu action sets a proposal on MacShell, ShellRootView asks about it in an
 * alert, and a confirmed switch stores the mode, launches the program again and then quits. The
 * fixture gives each test its own settings folder and replaces the launch and quit steps with
 * recorders. Quits and dialogs may arrive through the event loop, so the tests wait for them
 * instead of checking at once.
 */
#include "Platform/UserDefaults.h"
#include "companion/CompanionFindView.h"
#include "companion/CompanionRootView.h"
#include "companion/LinkClient.h"
#include "shell/MacMode.h"
#include "shell/MacShell.h"
#include "shell/ModeCommands.h"
#include "shell/ShellRootView.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QCoreApplication>
#include <QFile>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

using namespace Snapwell;
using Platform::UserDefaults;

namespace {

// Tests write and read the settings under this key directly, so it has to match the one the shell
// uses.
const QString kModeKey = QStringLiteral("macMode");

// A shell on settings of its own whose restart is recorded instead of started.
struct ShellFixture {
    // The mode is written before the shell is made, so the shell finds it as it would at program
    // start. Without an argument the key stays absent, which is different from storing an empty
    // string.
    explicit ShellFixture(std::optional<QJsonValue> storedMode = std::nullopt) {
        defaults = UserDefaults::at(dir.path(), QStringLiteral("Lumabo"));
        if (storedMode) {
            defaults->set(kModeKey, *storedMode);
        }
        shell = std::make_unique<MacShell>(defaults);
        // The launcher reports failure by returning a reason and success by returning nothing. It
        // reads launchError when it is called, so a test can still set the error after the fixture
        // is built. Both lambdas hold this, so the fixture must outlive their use.
        shell->setLauncher([this](const QString& program) -> std::optional<QString> {
            launched << program;
            return launchError;
        });
        shell->setQuit([this] { ++quits; });
    }

    // Declared first so that the folder exists before the settings are opened in it and is removed
    // only after the shell and the fixture's hold on the settings are gone.
    QTemporaryDir dir;
    std::shared_ptr<UserDefaults> defaults;
    std::unique_ptr<MacShell> shell;
    QStringList launched;
    std::optional<QString> launchError;
    int quits = 0;
};

// Polls because the box may be neither created nor visible yet, and runs the event loop meanwhile.
// It gives null after 60 seconds, so callers assert on the result before using it.
QMessageBox* openBox(const QWidget& parent, const QString& name) {
    QMessageBox* box = nullptr;
    const bool shown = QTest::qWaitFor(
        [&] {
            box = parent.findChild<QMessageBox*>(name);
            return box != nullptr && box->isVisible();
        },
        60000);
    return shown ? box : nullptr;
}

// The title has to match exactly; null means that no button has it.
QPushButton* buttonTitled(QMessageBox& box, const QString& title) {
    for (QAbstractButton* button : box.buttons()) {
        if (button->text() == title) {
            return qobject_cast<QPushButton*>(button);
        }
    }
    return nullptr;
}

} // namespace

// Case, spacing, spelling and JSON type all count: "Companion", " companion" and the boolean true
// each end in booth mode, as does a missing key. A damaged setting therefore starts the booth.
TEST(MacMode, OnlyTheExactWordCompanionSelectsCompanionMode) {
    struct Case {
        std::optional<QJsonValue> stored;
        MacMode expected;
    };
    const Case cases[] = {
        {std::nullopt, MacMode::booth},
        {QJsonValue(QStringLiteral("companion")), MacMode::companion},
        {QJsonValue(QStringLiteral("booth")), MacMode::booth},
        {QJsonValue(QStringLiteral("")), MacMode::booth},
        {QJsonValue(QStringLiteral("Companion")), MacMode::booth},
        {QJsonValue(QStringLiteral("companoin")), MacMode::booth},
        {QJsonValue(QStringLiteral(" companion")), MacMode::booth},
        {QJsonValue(true), MacMode::booth},
    };
    for (const Case& c : cases) {
        ShellFixture f(c.stored);
        // The stored value is printed on failure because the rows share one assertion.
        EXPECT_EQ(f.shell->mode(), c.expected)
            << (c.stored ? c.stored->toVariant().toString().toStdString() : std::string("(none)"));
    }
}

TEST(MacMode, MenuOrderAndTitles) {
    ASSERT_EQ(MacModes::allCases(), (QList<MacMode>{MacMode::booth, MacMode::companion}));
    EXPECT_EQ(MacModes::title(MacMode::booth), QStringLiteral("Run the booth on this computer"));
    EXPECT_EQ(MacModes::title(MacMode::companion), QStringLiteral("Companion for a booth"));
    EXPECT_EQ(MacModes::toRaw(MacMode::companion), QStringLiteral("companion"));
    EXPECT_EQ(MacModes::fromRaw(QStringLiteral("booth")), MacMode::booth);
    // fromRaw gives no value for an unknown word; falling back to booth is a separate step, seen
    // in the test of stored values above.
    EXPECT_FALSE(MacModes::fromRaw(QStringLiteral("Booth")).has_value());
}

TEST(MacShell, IsTheCurrentShellOfTheProcess) {
    ShellFixture f;
    EXPECT_EQ(MacShell::current(), f.shell.get());
}

TEST(MacShell, CompanionModeBuildsNoBooth) {
    ShellFixture f(QJsonValue(QStringLiteral("companion")));
    f.shell->start();
    // Lets work queued by start() run first, so a booth built late would still be caught.
    QCoreApplication::processEvents();
    EXPECT_EQ(f.shell->booth(), nullptr);
}

TEST(MacShell, CompanionModeMakesOneConsoleLinkClientForTheWholeRun) {
    ShellFixture f(QJsonValue(QStringLiteral("companion")));
    int published = 0;
    // Connected before the first start() so that its signal is counted.
    QObject::connect(f.shell.get(), &MacShell::companionChanged, [&] { ++published; });
    EXPECT_EQ(f.shell->companion(), nullptr);
    f.shell->start();
    LinkClient* const client = f.shell->companion();
    ASSERT_NE(client, nullptr);
    // A second start() must neither replace the client nor announce it again, so published stays
    // at 1.
    f.shell->start();
    EXPECT_EQ(f.shell->companion(), client);
    EXPECT_EQ(published, 1);
    EXPECT_EQ(client->role(), Omberly::LinkRole::console);
    EXPECT_FALSE(client->deviceName().isEmpty());
    EXPECT_EQ(client->phase(), LinkClient::Phase::browsing());
    // Its identifier on the link is kept with the program's settings.
    EXPECT_EQ(f.defaults->string(LinkClient::deviceIDKey), client->deviceID());
}

TEST(MacShell, SwitchingStoresTheModeStartsThisProgramAgainAndQuits) {
    ShellFixture f;
    f.shell->switchMode(MacMode::companion);
    EXPECT_EQ(f.defaults->string(kModeKey), QStringLiteral("companion"));
    EXPECT_EQ(f.launched, QStringList{QCoreApplication::applicationFilePath()});
    // The quit is handed to the event loop, not run inside the caller.
    EXPECT_EQ(f.quits, 0);
    // The count goes from 0 right after switchMode() to 1 once events run, which proves the quit
    // was queued.
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.quits == 1; }, 60000));
    // What the next instance reads.
    EXPECT_EQ(MacModes::saved(*UserDefaults::at(f.dir.path(), QStringLiteral("Lumabo"))), MacMode::companion);
}

TEST(MacShell, AFailedRestartKeepsThisInstanceRunningAndSaysWhy) {
    ShellFixture f;
    f.launchError = QStringLiteral("No such file or directory");
    QStringList reasons;
    QList<bool> stored;
    // The second argument tells whether the mode reached the settings before the failure. It is
    // true here, and false in the next test, where storing itself fails.
    QObject::connect(f.shell.get(), &MacShell::relaunchFailed, [&](const QString& reason, bool modeStored) {
        reasons << reason;
        stored << modeStored;
    });
    f.shell->switchMode(MacMode::companion);
    // A quit would come through the event loop, so a count of zero means something only after
    // events have had time to run.
    QTest::qWait(50);
    EXPECT_EQ(f.quits, 0);
    EXPECT_EQ(reasons, QStringList{QStringLiteral("No such file or directory")});
    EXPECT_EQ(stored, QList<bool>{true});
    // The stored mode stands: it applies at the next start.
    EXPECT_EQ(f.defaults->string(kModeKey), QStringLiteral("companion"));
}

TEST(MacShell, AModeThatCannotBeStoredIsNotSwitchedTo) {
    ShellFixture f;
    // The settings folder is a file, so nothing can be written under it.
    const QString blocked = f.dir.filePath(QStringLiteral("blocked"));
    QFile file(blocked);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    // A separate shell is needed because the fixture's own settings can be written; the fixture
    // only lends its temporary folder here.
    MacShell shell(UserDefaults::at(blocked, QStringLiteral("Lumabo")));
    QStringList launched;
    int quits = 0;
    shell.setLauncher([&](const QString& program) -> std::optional<QString> {
        launched << program;
        return std::nullopt;
    });
    shell.setQuit([&] { ++quits; });
    QList<bool> stored;
    QObject::connect(&shell, &MacShell::relaunchFailed,
                     [&](const QString&, bool modeStored) { stored << modeStored; });
    shell.switchMode(MacMode::companion);
    QTest::qWait(50);
    // Storing comes before launching, so a failed store ends the switch: nothing is launched,
    // nothing quits and the signal carries false.
    EXPECT_TRUE(launched.isEmpty());
    EXPECT_EQ(quits, 0);
    EXPECT_EQ(stored, QList<bool>{false});
}

TEST(ModeCommands, OnlyTheOtherModeIsProposedAndTheTickStaysOnTheRunningMode) {
    ShellFixture f;
    QMenu appMenu;
    ModeCommands commands(*f.shell, &appMenu);
    ASSERT_EQ(commands.menu()->actions().size(), 2);
    EXPECT_EQ(commands.menu()->title(), QStringLiteral("Mode"));
    EXPECT_EQ(commands.menu()->actions().at(0)->text(), QStringLiteral("Run the booth on this computer"));
    EXPECT_TRUE(commands.action(MacMode::booth)->isChecked());

    // Choosing the mode that already runs must not open a pointless restart question.
    commands.action(MacMode::booth)->trigger();
    EXPECT_FALSE(f.shell->proposed().has_value());

    commands.action(MacMode::companion)->trigger();
    EXPECT_EQ(f.shell->proposed(), MacMode::companion);
    // Triggering a checkable action normally changes its tick in Qt. The tick has to end up on the
    // running mode again, since a proposal changes nothing until the restart.
    EXPECT_TRUE(commands.action(MacMode::booth)->isChecked());
    EXPECT_FALSE(commands.action(MacMode::companion)->isChecked());
}

TEST(ShellRootView, CancellingTheAlertClearsTheProposalAndSwitchesNothing) {
    ShellFixture f;
    ShellRootView view(*f.shell);
    // Setting the proposal is enough to open the alert. The view itself is not shown, but a
    // message box is a window of its own and can still become visible.
    f.shell->setProposed(MacMode::companion);
    QMessageBox* alert = openBox(view, QStringLiteral("modeAlert"));
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->text(), QStringLiteral("Companion for a booth?"));
    EXPECT_EQ(alert->informativeText(),
              QStringLiteral(
                  "A booth elsewhere runs on its own; this computer watches it and manages its events and "
                  "settings. No camera, printer or gallery runs here. Lumabo restarts to switch."));
    QStringList titles;
    for (QAbstractButton* button : alert->buttons()) {
        titles << button->text();
    }
    EXPECT_TRUE(titles.contains(QStringLiteral("Cancel")));
    EXPECT_TRUE(titles.contains(QStringLiteral("Restart Lumabo")));

    QTest::mouseClick(buttonTitled(*alert, QStringLiteral("Cancel")), Qt::LeftButton);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !f.shell->proposed().has_value(); }, 60000));
    // Gives a wrongly queued restart time to show itself before the checks below.
    QTest::qWait(50);
    EXPECT_TRUE(f.launched.isEmpty());
    // The fixture stored no mode, so the key's mere presence would reveal a write.
    EXPECT_FALSE(f.defaults->contains(kModeKey));
}

TEST(ShellRootView, ClosingTheAlertAnyOtherWayAlsoClearsTheProposal) {
    ShellFixture f;
    ShellRootView view(*f.shell);
    f.shell->setProposed(MacMode::companion);
    QMessageBox* alert = openBox(view, QStringLiteral("modeAlert"));
    ASSERT_NE(alert, nullptr);
    // Closes the box without a click on any button, so the proposal cannot be left to the Cancel
    // button's handler alone. A proposal left behind would stay pending with no alert on screen.
    alert->reject();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !f.shell->proposed().has_value(); }, 60000));
    EXPECT_TRUE(f.launched.isEmpty());
}

TEST(ShellRootView, RestartSwitchesToTheProposedMode) {
    // Starts in companion mode to cover the switch back, so the stored word must change from
    // "companion" to "booth".
    ShellFixture f(QJsonValue(QStringLiteral("companion")));
    ShellRootView view(*f.shell);
    f.shell->setProposed(MacMode::booth);
    QMessageBox* alert = openBox(view, QStringLiteral("modeAlert"));
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->text(), QStringLiteral("Run the booth on this computer?"));
    EXPECT_EQ(alert->informativeText(),
              QStringLiteral(
                  "This computer runs the camera, printer and guest screens (or a guest screen on a tablet "
                  "or phone). Lumabo restarts to switch."));
    QTest::mouseClick(buttonTitled(*alert, QStringLiteral("Restart Lumabo")), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.quits == 1; }, 60000));
    EXPECT_EQ(f.defaults->string(kModeKey), QStringLiteral("booth"));
    EXPECT_EQ(f.launched.size(), 1);
    // The proposal is used up by the switch.
    EXPECT_FALSE(f.shell->proposed().has_value());
}

TEST(ShellRootView, AFailedRestartIsShownToTheOperator) {
    ShellFixture f;
    f.launchError = QStringLiteral("Permission denied");
    ShellRootView view(*f.shell);
    f.shell->setProposed(MacMode::companion);
    QMessageBox* alert = openBox(view, QStringLiteral("modeAlert"));
    ASSERT_NE(alert, nullptr);
    QTest::mouseClick(buttonTitled(*alert, QStringLiteral("Restart Lumabo")), Qt::LeftButton);
    // The failure travels from the launcher's reason through the shell to this second box, which
    // is found by its own object name.
    QMessageBox* notice = openBox(view, QStringLiteral("relaunchFailed"));
    ASSERT_NE(notice, nullptr);
    EXPECT_EQ(notice->text(), QStringLiteral("Lumabo couldn't restart."));
    // The launcher's reason opens the text, and the assurance that the program goes on follows it.
    EXPECT_TRUE(notice->informativeText().startsWith(QStringLiteral("Permission denied")));
    EXPECT_TRUE(notice->informativeText().contains(QStringLiteral("keeps running")));
    EXPECT_EQ(f.quits, 0);
}

TEST(ShellRootView, CompanionModeShowsTheCompanionWindowOverTheShellsLinkClient) {
    ShellFixture f(QJsonValue(QStringLiteral("companion")));
    ShellRootView view(*f.shell);
    view.resize(1280, 800);
    view.show();
    // The test never calls start() itself, so the client's presence shows that the view has
    // started the shell by now.
    ASSERT_NE(f.shell->companion(), nullptr);
    EXPECT_EQ(f.shell->companion()->role(), Omberly::LinkRole::console);
    auto* companion = view.findChild<CompanionRootView*>();
    ASSERT_NE(companion, nullptr);
    EXPECT_NE(companion->findView(), nullptr);
    // The booth's root view must not be built beside the companion window.
    EXPECT_EQ(view.rootView(), nullptr);
    // Showing the window again keeps the one client and the one companion window.
    LinkClient* client = f.shell->companion();
    // A second show event must not start the shell or build its content anew.
    view.hide();
    view.show();
    EXPECT_EQ(f.shell->companion(), client);
    EXPECT_EQ(view.findChildren<CompanionRootView*>().size(), 1);
}
