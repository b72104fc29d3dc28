/*
 * Drives the admin window through its own widgets and the booth's state, over the fixture's fake
 * engine, link server and secret store. The window tests build an AdminView directly, change the
 * sidebar row or press Done, then read back the pane, the labels and the presenting flags. The
 * sheet tests go through RootView instead, where raising a flag opens a dialog and closing that
 * dialog lowers the flag. Effects that may need turns of the event loop are polled with a bound,
 * the others are checked at once.
 */
#include "admin/AdminView.h"
#include "AdminTestSupport.h"
#include "admin/PasswordGateView.h"
#include "admin/PreflightView.h"
#include "admin/SettingsPane.h"
#include "booth/engine/AppState.h"
#include "booth/views/OperatorSymbols.h"
#include "booth/views/RootView.h"
#include "guest/GuestModel.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QListWidget>
#include <QPushButton>

using namespace Snapwell;
using namespace AdminTest;
using namespace Qt::Literals::StringLiterals;
using Section = AdminView::AdminSection;

namespace {

// The window's hooks point into `recorder`, so a view must go before its fixture: declare the
// fixture first in each test.
struct ViewFixture : AdminFixture {
    std::unique_ptr<AdminView> make() {
        // The hooks copy the recorder's device list at this moment; devices added to the recorder
        // later do not reach this window.
        auto view = std::make_unique<AdminView>(state(), link, recorder.hooks());
        view->show();
        return view;
    }
    RecordingHooks recorder;
};

} // namespace

TEST(AdminView, TheSidebarsSections) {
    QStringList titles;
    for (const AdminView::SectionInfo& info : AdminView::sections()) {
        titles << info.title;
        EXPECT_TRUE(OperatorSymbols::knows(info.symbol)) << info.symbol.toStdString();
        // Titles must map back to the section they came from, so two sections cannot share one.
        EXPECT_EQ(AdminView::fromTitle(info.title), info.section);
    }
    EXPECT_EQ(titles, (QStringList{u"Events"_s, u"General"_s, u"Layouts"_s, u"Ready check"_s}));
    EXPECT_EQ(AdminView::info(Section::general).subtitle,
              u"Booth-wide defaults. Events can override these."_s);
    EXPECT_EQ(AdminView::fromTitle(u"Printing"_s), std::nullopt);
    // The three sizes cover the free range, the cap and the floor. 1280x800 gives about 82% of the
    // width and 86% of the height; the same shares of 1920x1080 would be about 1574x928, but the
    // result stops at 1240x880; 800x600 still gets 920x640, more than the size passed in.
    EXPECT_EQ(AdminView::sizeFor(QSize(1280, 800)), QSize(1049, 688));
    EXPECT_EQ(AdminView::sizeFor(QSize(1920, 1080)), QSize(1240, 880));
    EXPECT_EQ(AdminView::sizeFor(QSize(800, 600)), QSize(920, 640));
}

TEST(AdminView, EveryOpeningStartsAtEventsAndDoneClosesIt) {
    ViewFixture f;
    f.state().setPresentingAdmin(true);
    {
        // This window is destroyed at the end of the block while the state lives on, so the second
        // one shows that the chosen section is not remembered.
        auto view = f.make();
        EXPECT_EQ(view->section(), Section::events);
        EXPECT_EQ(view->titleLabel()->text(), u"Events"_s);
        // Rows follow the order of the sections: 0 Events, 1 General, 2 Layouts, 3 Ready check.
        view->sidebarList()->setCurrentRow(1);
        EXPECT_EQ(view->section(), Section::general);
        EXPECT_NE(qobject_cast<SettingsPane*>(view->pane()), nullptr);
        EXPECT_TRUE(view->doneButton()->isDefault());
    }
    auto view = f.make();
    EXPECT_EQ(view->section(), Section::events);
    view->sidebarList()->setCurrentRow(3);
    EXPECT_NE(qobject_cast<PreflightView*>(view->pane()), nullptr);
    click(view->doneButton());
    EXPECT_FALSE(f.state().presentingAdmin());
}

TEST(AdminView, ClosingAfterAnErrorLeavesTheGuestsOnTheWelcomeScreen) {
    ViewFixture f;
    f.engine.showScreen(Omberly::BoothScreen::error);
    f.state().setPresentingAdmin(true);
    auto view = f.make();
    click(view->doneButton());
    EXPECT_FALSE(f.state().presentingAdmin());
    // No RootView holds this window, so the test ends the dialog itself before waiting for the
    // welcome screen.
    view->done(QDialog::Accepted);
    EXPECT_TRUE(waitFor([&] { return f.state().screen() == Omberly::BoothScreen::attract; }));
}

TEST(AdminView, TheSidebarFollowsTheLiveEventAndTheCamera) {
    ViewFixture f;
    auto view = f.make();
    EXPECT_EQ(view->eventLine()->text(), f.state().activeEvent().name);
    EXPECT_EQ(view->cameraLine()->text(), u"Camera: Camera"_s);
    f.engine.editEvent([](Omberly::Event& event) { event.name = u"Winter gala"_s; });
    f.state().reloadActiveEvent();
    EXPECT_TRUE(waitFor([&] { return view->eventLine()->text() == u"Winter gala"_s; }));
}

TEST(AdminView, AScreenReaderNamesEveryControl) {
    ViewFixture f;
    auto view = f.make();
    // The bound is the number of sections; a fifth one would go unchecked until it is raised.
    for (int row = 0; row < 4; ++row) {
        view->sidebarList()->setCurrentRow(row);
        // Panes may add controls over several turns of the event loop, and a control not yet built
        // cannot be found unnamed.
        EngineTest::spin(10);
        EXPECT_TRUE(unnamedControls(*view).isEmpty())
            << row << ": " << unnamedControls(*view).join(u", "_s).toStdString();
    }
}

TEST(AdminSymbols, EverySymbolTheWindowUsesIsDrawn) {
    const QStringList used{u"lock.fill"_s,
                           u"exclamationmark.circle.fill"_s,
                           u"exclamationmark.circle"_s,
                           u"exclamationmark.triangle.fill"_s,
                           u"checkmark.circle.fill"_s,
                           u"info.circle"_s,
                           u"xmark.octagon.fill"_s,
                           u"calendar"_s,
                           u"slider.horizontal.3"_s,
                           u"rectangle.3.group"_s,
                           u"checklist"_s,
                           u"dot.radiowaves.left.and.right"_s,
                           u"square.and.arrow.up"_s,
                           u"arrow.up.right"_s,
                           u"chevron.right"_s,
                           u"chevron.down"_s,
                           u"plus"_s,
                           u"minus"_s};
    for (const QString& name : used) {
        const QPixmap pixmap = OperatorSymbols::pixmap(name, 20, QFont::Normal, Qt::red, 1);
        ASSERT_FALSE(pixmap.isNull()) << name.toStdString();
        const QImage image = pixmap.toImage();
        int ink = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                // Only pixels more than half opaque count, so a pixmap that is not null but blank
                // or very faint still fails the check below.
                ink += qAlpha(image.pixel(x, y)) > 128 ? 1 : 0;
            }
        }
        EXPECT_GT(ink, 8) << name.toStdString();
    }
    // A filled symbol shows its glyph as a hole: its centre is see-through.
    const QImage check =
        OperatorSymbols::pixmap(u"checkmark.circle.fill"_s, 40, QFont::Normal, Qt::green, 1).toImage();
    const QImage disc =
        OperatorSymbols::pixmap(u"exclamationmark.circle.fill"_s, 40, QFont::Normal, Qt::green, 1).toImage();
    EXPECT_LT(qAlpha(disc.pixel(disc.width() / 2, disc.height() / 2)), 64);
    // The disc itself is sampled beside the glyph, a sixth of the way in at half height: x is 10
    // in an image 60 pixels wide.
    EXPECT_GT(qAlpha(check.pixel(check.width() / 6, check.height() / 2)), 200);
}

TEST(RootViewSheets, TheGateGivesWayToTheAdminWindowAndClosingLowersTheFlags) {
    ViewFixture f;
    auto guest = GuestModel::local(f.state());
    guest->bind(f.state());
    RootView root(f.state(), f.link, *guest);
    root.resize(1280, 800);
    root.show();
    root.setAdminSheets(AdminView::sheets(f.state(), f.link, f.recorder.hooks()));

    f.state().setPresentingGate(true);
    // The sheet pointer can be null until the flag has been handled, so both existence and
    // visibility are polled.
    ASSERT_TRUE(waitFor([&] {
        QDialog* sheet = root.gateSheet();
        return sheet != nullptr && sheet->isVisible();
    }));
    EXPECT_NE(qobject_cast<PasswordGateView*>(root.gateSheet()), nullptr);
    // Raising the flag again does not stack a second gate.
    f.state().setPresentingGate(true);
    // That nothing more opens cannot be waited for, so the loop gets a short time in which a
    // second gate would appear.
    EngineTest::spin(5);
    EXPECT_EQ(root.findChildren<PasswordGateView*>().size(), 1);

    // The gate's success: gate down, admin up, in one pass.
    f.state().setPresentingGate(false);
    // No event loop turn runs between the two flags, so the window must cope with one sheet
    // leaving while the next arrives.
    f.state().setPresentingAdmin(true);
    // A fatal check, because the key press below needs a sheet to go to.
    ASSERT_TRUE(waitFor([&] {
        QDialog* sheet = root.adminSheet();
        return sheet != nullptr && sheet->isVisible();
    }));
    EXPECT_TRUE(waitFor([&] { return root.gateSheet() == nullptr; }));

    // Escape closes the sheet, and its flag goes down with it.
    QTest::keyClick(root.adminSheet(), Qt::Key_Escape);
    // Flag and sheet are awaited separately, so the test does not depend on which goes first.
    EXPECT_TRUE(waitFor([&] { return !f.state().presentingAdmin(); }));
    EXPECT_TRUE(waitFor([&] { return root.adminSheet() == nullptr; }));
}

TEST(RootViewSheets, WithoutAdminScreensTheFlagGoesDownAgain) {
    ViewFixture f;
    auto guest = GuestModel::local(f.state());
    guest->bind(f.state());
    RootView root(f.state(), f.link, *guest);
    root.show();
    // No admin sheets were set on this root, so no dialog exists whose closing could lower the
    // flag; the root has to do it itself.
    f.state().setPresentingGate(true);
    EXPECT_TRUE(waitFor([&] { return !f.state().presentingGate(); }));
    EXPECT_EQ(root.gateSheet(), nullptr);
}
