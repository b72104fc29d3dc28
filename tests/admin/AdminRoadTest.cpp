// The operator's whole road on the real window, built by the real composition root: the admin gear
// of the welcome screen, the gate with the installation's password, a password of their own, a
// setting changed in General, and Done back to the guests.

#include "AdminTestSupport.h"
#include "Platform/UserDefaults.h"
#include "admin/AdminForm.h"
#include "admin/AdminPasswordFields.h"
#include "admin/AdminView.h"
#include "admin/PasswordGateView.h"
#include "admin/SettingsPane.h"
#include "booth/engine/AppState.h"
#include "booth/views/LinkAwareContent.h"
#include "booth/views/RootView.h"
#include "guest/GuestRootView.h"
#include "guest/GuestScreen.h"
#include "shell/MacShell.h"
#include "shell/MainWindow.h"
#include "shell/RuzOveza.h"
#include "shell/ShellRootView.h"
#include "storage/AppSettings.h"
#include "support/ScopedEnvironment.h"
#include "uikit/Components.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <QToolButton>

using namespace Snapwell;
using namespace AdminTest;
using namespace Qt::Literals::StringLiterals;

TEST(AdminRoad, GearGateUnlockChangeASettingAndBackToTheGuests) {
    QTemporaryDir dir;
    ScopedEnvironment demo("SNAPWELL_DEMO_CAMERA", "1");
    ScopedEnvironment data("LUMABO_DATA_DIR", QFile::encodeName(dir.filePath(u"data"_s)));
    auto secrets = std::make_shared<MemorySecrets>();
    SecretStore::setBackend(secrets);
    AdminPassword::resetAttemptState();
    {
        const auto defaults = Platform::UserDefaults::at(dir.filePath(u"config"_s), u"Lumabo"_s);
        MacShell shell(defaults);
        shell.setQuit([] {});
        MainWindow window;
        auto* view = new ShellRootView(shell, &window);
        window.setCentralWidget(view);
        window.resize(1280, 800);
        window.show();

        // The welcome screen with its gear.
        GuestRootView* guests = nullptr;
        ASSERT_TRUE(waitFor([&] {
            guests = view->rootView() ? view->rootView()->findChild<GuestRootView*>() : nullptr;
            return guests != nullptr && guests->adminGear()->isVisible();
        }));
        RootView* root = view->rootView();
        AppState& state = shell.booth()->state();
        QTest::mouseClick(guests->adminGear(), Qt::LeftButton, {}, guests->adminGear()->rect().center());

        // The gate, unlocked with the installation's password, asks for one of the operator's own.
        PasswordGateView* gate = nullptr;
        ASSERT_TRUE(waitFor([&] {
            gate = qobject_cast<PasswordGateView*>(root->gateSheet());
            return gate != nullptr && gate->isVisible();
        }));
        QTest::keyClicks(gate->passwordField(), initialPassword());
        QTest::keyClick(gate->passwordField(), Qt::Key_Return);
        ASSERT_TRUE(waitFor([&] { return gate->mustSetPassword(); }));
        NewAdminPasswordFields& fields = gate->newPasswordFields();
        QTest::keyClicks(fields.newField(), u"sunflower-9"_s);
        QTest::keyClicks(fields.confirmField(), u"sunflower-9"_s);
        click(fields.saveButton());

        // The admin window, at Events; General changes the countdown.
        AdminView* admin = nullptr;
        ASSERT_TRUE(waitFor([&] {
            admin = qobject_cast<AdminView*>(root->adminSheet());
            return admin != nullptr && admin->isVisible();
        }));
        EXPECT_EQ(secrets->stored(SecretStore::adminPasswordAccount), u"sunflower-9"_s);
        EXPECT_EQ(admin->section(), AdminView::AdminSection::events);
        QListWidget* list = admin->sidebarList();
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(1)).center());
        auto* pane = qobject_cast<SettingsPane*>(admin->pane());
        ASSERT_NE(pane, nullptr);
        ASSERT_TRUE(built(*pane));
        click(pane->countdownStepper()->increaseButton());
        EXPECT_EQ(defaults->integer(AppSettings::Keys::countdown), 4);

        // Done: the booth is back on its welcome screen, with the new countdown in force.
        click(admin->doneButton());
        ASSERT_TRUE(waitFor([&] { return root->adminSheet() == nullptr && !state.presentingAdmin(); }));
        EXPECT_FALSE(state.presentingGate());
        EXPECT_EQ(state.screen(), Omberly::BoothScreen::attract);
        EXPECT_TRUE(guests->isVisible());
        EXPECT_EQ(state.liveSettings().countdown, 4);
        shell.shutDown();
    }
    SecretStore::setBackend(nullptr);
    AdminPassword::resetAttemptState();
}
