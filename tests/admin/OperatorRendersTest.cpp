// Renders of the operator's screens as a person at the booth sees them: the booth window filling the
// screen, the admin window over it and each sheet, menu and confirmation over that, composed as the
// screen shows them. Not run by default: run it on the screen size to look at, for example
//   Xvfb :7 -screen 0 1280x800x24 & DISPLAY=:7 QT_QPA_PLATFORM=xcb LUMABO_SHOTS_DIR=/tmp/renders
//     build/tests/admin_tests --gtest_also_run_disabled_tests --gtest_filter='OperatorRenders.*'
// (on the offscreen platform the windows are composed from their own pictures, at 1280 × 800).

#include "AdminTestSupport.h"
#include "OnlineSheetsFixture.h"
#include "admin/AdminView.h"
#include "admin/DefaultableRows.h"
#include "admin/EventEditView.h"
#include "admin/EventEditorView.h"
#include "admin/EventReportView.h"
#include "admin/EventsPane.h"
#include "admin/OnlineSection.h"
#include "admin/PreflightView.h"
#include "admin/SettingsPane.h"
#include "admin/WelcomePreview.h"
#include "booth/engine/AppState.h"
#include "booth/views/PairingBanner.h"
#include "booth/views/RootView.h"
#include "guest/AttractView.h"
#include "guest/GuestModel.h"
#include "storage/EventStore.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QGuiApplication>
#include <QListWidget>
#include <QMenu>
#include <QPainter>
#include <QScreen>
#include <QScrollBar>
#include <QToolButton>

using namespace Snapwell;
using namespace AdminTest;
using namespace Qt::Literals::StringLiterals;

namespace {

// An unset variable and an empty one both come back as an empty string, so either way the pictures
// go to `lumabo-renders` under the temporary folder.
QString folder() {
    const QString named = qEnvironmentVariable("LUMABO_SHOTS_DIR");
    return named.isEmpty() ? QDir::temp().filePath(u"lumabo-renders"_s) : named;
}

// The booth window, the composed picture and the file names all take their size from here, so they
// agree whichever platform runs the test.
QSize screenSize() {
    const QSize size = QGuiApplication::primaryScreen()->size();
    return QGuiApplication::platformName() == u"offscreen"_s ? QSize(1280, 800) : size;
}

// Counts every parent widget on the way up, not just windows: the booth window is 0, and a sheet
// opened from a widget inside the admin window comes out deeper than the admin window itself.
int depth(const QWidget* window) {
    int steps = 0;
    for (const QWidget* up = window->parentWidget(); up != nullptr; up = up->parentWidget()) {
        ++steps;
    }
    return steps;
}

// What the screen shows: on X the screen itself; elsewhere every visible window's picture at its place,
// parents first and pop-ups last.
QImage screen() {
    EngineTest::spin(5);
    // Window 0 is the whole desktop, so on X the picture holds whatever else the display shows as
    // well.
    if (QGuiApplication::platformName() == u"xcb"_s) {
        return QGuiApplication::primaryScreen()->grabWindow(0).toImage();
    }
    QList<QWidget*> windows;
    for (QWidget* each : QApplication::topLevelWidgets()) {
        if (each->isVisible()) {
            windows.append(each);
        }
    }
    // Pop-ups sort after everything else whatever their depth, so a menu is painted over a deeper
    // sheet. Windows of equal rank keep the order Qt lists them in, because the sort is stable.
    std::stable_sort(windows.begin(), windows.end(), [](const QWidget* a, const QWidget* b) {
        const bool popupA = a->windowType() == Qt::Popup;
        const bool popupB = b->windowType() == Qt::Popup;
        return popupA != popupB ? popupB : depth(a) < depth(b);
    });
    QImage out(screenSize(), QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds uninitialised pixels; the fill makes any place no window covers plain
    // black.
    out.fill(Qt::black);
    QPainter painter(&out);
    for (QWidget* each : windows) {
        painter.drawImage(each->geometry().topLeft(), each->grab().toImage());
    }
    return out;
}

// The size goes into the name, so runs at different sizes can share a folder: `01-events` at 1280
// by 800 is saved as `01-events-1280x800.png`.
void shot(const QString& name) {
    QDir().mkpath(folder());
    const QSize size = screenSize();
    screen().save(QDir(folder()).filePath(u"%1-%2x%3.png"_s.arg(name).arg(size.width()).arg(size.height())));
}

} // namespace

// One continuous walk through a single booth. Since every visible window gets into the picture,
// each menu, sheet or question is closed before the next one opens.
TEST(OperatorRenders, DISABLED_AdminWindowSheetsAndMenusOnThisScreen) {
    SheetsFixture f(true, true);
    // The fixture's own host window would otherwise be a visible top-level window and appear in
    // the pictures.
    f.host.hide();
    f.admin.engine.addStandardLayouts();
    EngineTest::reloadLayouts(f.admin.state());
    // With these two, the wait further down expects three cards, so the fixture must already hold
    // one event.
    f.admin.state().events().create(u"Maya & Leo's wedding"_s, QDateTime::currentDateTimeUtc().addDays(12));
    f.admin.state().events().create(u"Company summer party"_s, QDateTime::currentDateTimeUtc().addDays(40));
    // Declared before `root`, which is handed a reference to it, so it is destroyed after it.
    auto guest = GuestModel::local(f.admin.state());
    guest->bind(f.admin.state());
    RecordingHooks recorder;
    RootView root(f.admin.state(), f.admin.link, *guest);
    root.setGeometry(QRect(QPoint(0, 0), screenSize()));
    // Set before presenting is switched on, because the admin window is expected under `root` from
    // then on.
    root.setAdminSheets(AdminView::sheets(f.admin.state(), f.admin.link, recorder.hooks()));
    root.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&root));
    f.admin.state().setPresentingAdmin(true);
    ASSERT_TRUE(waitFor([&] { return root.findChild<AdminView*>() != nullptr; }));
    AdminView* admin = root.findChild<AdminView*>();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(admin));
    auto* events = qobject_cast<EventsPane*>(admin->pane());
    ASSERT_NE(events, nullptr);
    ASSERT_TRUE(waitFor([&] { return events->cards().size() == 3 && events->counted(); }));
    shot(u"01-events"_s);

    // The card's menu.
    EventCard* card = events->cards().front();
    QTest::mouseClick(card->menuButton(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([] { return QApplication::activePopupWidget() != nullptr; }));
    shot(u"02-event-menu"_s);
    QApplication::activePopupWidget()->close();

    // The editor, tab by tab, and a list of its pickers.
    events->edit(card->event());
    EventEditorView* editor = events->editor();
    ASSERT_NE(editor, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(editor));
    // Waits for the layouts to be listed, so that their tab isn't pictured half filled.
    ASSERT_TRUE(waitFor([&] { return editor->form()->layoutsSection()->listed(); }));
    for (const EventEditView::Tab tab : EventEditView::tabs()) {
        editor->form()->setTab(tab);
        EngineTest::spin(5);
        // Only the first word of the tab's title is used, in lower case; two tabs sharing a first
        // word would write to the same file.
        shot(u"03-editor-"_s + EventEditView::tabTitle(tab).section(u' ', 0, 0).toLower());
    }
    editor->form()->setTab(EventEditView::Tab::settings);
    QComboBox* picker = editor->form()->settingsSection()->findChild<QComboBox*>();
    ASSERT_NE(picker, nullptr);
    picker->showPopup();
    EngineTest::spin(5);
    shot(u"04-editor-picker"_s);
    picker->hidePopup();
    editor->form()->cancel();
    // The next sheet is opened only once the pane has let go of its editor.
    ASSERT_TRUE(waitFor([&] { return events->editor() == nullptr; }));

    events->showReport(card->event());
    ASSERT_NE(events->reportView(), nullptr);
    ASSERT_TRUE(waitFor([&] { return events->reportView()->csvPath().has_value(); }));
    shot(u"05-report"_s);
    events->reportSheet()->close();
    EngineTest::spin(5);

    events->showPhotos(card->event());
    EngineTest::spin(10);
    shot(u"06-photos"_s);
    events->photosSheet()->close();
    EngineTest::spin(5);

    events->askToDelete(card->event());
    ASSERT_NE(events->deleteDialog(), nullptr);
    shot(u"07-delete"_s);
    events->deleteDialog()->close();
    EngineTest::spin(5);

    // General, page by page, then its online gallery sheet.
    admin->sidebarList()->setCurrentRow(1);
    auto* general = qobject_cast<SettingsPane*>(admin->pane());
    ASSERT_NE(general, nullptr);
    ASSERT_TRUE(built(*general));
    EngineTest::spin(10);
    QScrollBar* bar = general->verticalScrollBar();
    int page = 0;
    // Each step is 60 pixels short of a full view, so neighbouring pages overlap. With a 700 pixel
    // view and a maximum of 1500, the bar stops at 0, 640, 1280 and 1500, giving four pictures. A
    // page that doesn't scroll gives one, and the page count ends the loop after 21 at the latest.
    for (int offset = 0;; offset += general->viewport()->height() - 60) {
        bar->setValue(std::min(offset, bar->maximum()));
        shot(u"08-general-"_s + QString::number(++page));
        if (bar->value() >= bar->maximum() || page > 20) {
            break;
        }
    }
    OnlineSheet* gallery = general->online().openGallerySheet();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(gallery));
    shot(u"09-online-gallery"_s);
    gallery->close();
    OnlineSheet* drive = general->online().openDriveSheet();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(drive));
    shot(u"10-drive"_s);
    drive->close();

    // A device pairing while the admin window is open.
    f.admin.link.fakePairing().startPairing(u"Lobby iPad"_s, u"042917"_s);
    // Being visible isn't enough: the picture waits until the banner has settled in its place.
    ASSERT_TRUE(
        waitFor([&] { return root.pairingBanner().isVisible() && root.pairingBanner().isSettled(); }));
    shot(u"11-pairing-banner"_s);

    admin->sidebarList()->setCurrentRow(2);
    EngineTest::spin(10);
    shot(u"12-layouts"_s);
    admin->sidebarList()->setCurrentRow(3);
    EngineTest::spin(10);
    shot(u"13-ready"_s);
    // Takes the admin window down while the booth window and the fixture's state still exist, then
    // lets the resulting events run.
    f.admin.state().setPresentingAdmin(false);
    EngineTest::spin(5);
}
