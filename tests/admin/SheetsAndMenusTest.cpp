// The admin window as it is really shown, over the booth window at the booth's screen sizes: its sheets,
// questions and the pairing banner lie inside it and over it, nothing of the event editor's tabs is cut
// at their edge, and every menu, list and context menu is drawn in the dark operator look.

#include "AdminTestSupport.h"
#include "OnlineSheetsFixture.h"
#include "admin/AdminLook.h"
#include "admin/AdminView.h"
#include "admin/EventEditView.h"
#include "admin/EventEditorView.h"
#include "admin/EventReportView.h"
#include "admin/EventsPane.h"
#include "admin/OnlineSection.h"
#include "admin/SettingsPane.h"
#include "booth/engine/AppState.h"
#include "booth/views/OperatorSheet.h"
#include "booth/views/PairingBanner.h"
#include "booth/views/RootView.h"
#include "guest/GuestModel.h"
#include "storage/EventStore.h"

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QScrollArea>
#include <QToolButton>

#include <stdexcept>

using namespace Snapwell;
using namespace AdminTest;
using namespace Qt::Literals::StringLiterals;

namespace {

const QList<QSize> kScreens{QSize(1024, 640), QSize(1280, 800), QSize(1920, 1080)};

// Names the size in a failure's trace, such as "1280x800", since the tests repeat the same steps
// for each screen.
std::string named(QSize size) {
    return QStringLiteral("%1x%2").arg(size.width()).arg(size.height()).toStdString();
}

// The booth window filling a screen of `size`, the admin window opened over it as the gate does.
struct BoothWindow {
    // Layouts and the event are made before any window, so the panes find them when they are
    // built. The constructor can only use EXPECT, as ASSERT cannot return from a constructor; a
    // failed set-up may thus leave `events` null, and each test asserts on it before it calls
    // pane().
    explicit BoothWindow(QSize size) {
        f.host.hide();
        f.admin.engine.addStandardLayouts();
        EngineTest::reloadLayouts(f.admin.state());
        f.admin.state().events().create(u"Maya & Leo's wedding"_s,
                                        QDateTime::currentDateTimeUtc().addDays(12));
        guest = GuestModel::local(f.admin.state());
        guest->bind(f.admin.state());
        root = std::make_unique<RootView>(f.admin.state(), f.admin.link, *guest);
        root->setGeometry(QRect(QPoint(0, 0), size));
        // Hands over the means to build the admin window, and has to come before
        // setPresentingAdmin(true), which makes the booth window open it.
        root->setAdminSheets(AdminView::sheets(f.admin.state(), f.admin.link, recorder.hooks()));
        root->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(root.get()));
        f.admin.state().setPresentingAdmin(true);
        EXPECT_TRUE(waitFor([&] { return root->findChild<AdminView*>() != nullptr; }));
        admin = root->findChild<AdminView*>();
        EXPECT_TRUE(admin != nullptr && QTest::qWaitForWindowExposed(admin));
        events = admin ? qobject_cast<EventsPane*>(admin->pane()) : nullptr;
        // Two cards are expected though one event is created here: the booth already had another.
        // Waiting for counted() as well lets the pane finish its counting before a test opens
        // sheets over it. The null check comes first because pane() throws without a pane.
        EXPECT_TRUE(events != nullptr &&
                    waitFor([&] { return pane().cards().size() == 2 && pane().counted(); }));
    }
    // Takes things down in the order they depend on each other: first the admin window is
    // dismissed, then any counting the events pane still has under way may finish, and then the
    // booth window goes. The last spin lets deferred deletions run while the state, link and guest
    // model are still there.
    ~BoothWindow() {
        f.admin.state().setPresentingAdmin(false);
        EngineTest::spin(5);
        if (events != nullptr) {
            // The pointer is read anew on each turn, because the pane may be deleted while the
            // loop runs; its being gone ends the wait just as a finished count does.
            waitFor([&] {
                EventsPane* const live = events.data();
                return live == nullptr || live->counted();
            });
        }
        root.reset();
        EngineTest::spin(5);
    }

    // Declared first and so destroyed last: the members below are built on its state and link. The
    // same order keeps `guest` alive longer than `root`, which refers to it.
    SheetsFixture f{true, true};
    RecordingHooks recorder;
    std::unique_ptr<GuestModel> guest;
    std::unique_ptr<RootView> root;
    AdminView* admin = nullptr;
    // A QPointer, which turns null by itself when the pane is deleted, as can happen when the
    // admin window closes or shows another section.
    QPointer<EventsPane> events;

    // The events pane, which a test has checked is there; its going away meanwhile fails the test.
    EventsPane& pane() const {
        // A reference cannot be null, and ASSERT does not work in a function that returns a value,
        // so an exception is what ends the test here; GoogleTest reports it as a failure.
        EventsPane* const live = events.data();
        if (live == nullptr) {
            throw std::logic_error("the events pane has gone");
        }
        return *live;
    }
};

// Whether `sheet` is drawn as a sheet of `window`: inside it, framed, and the window dimmed behind.
::testing::AssertionResult sheetOf(QWidget* sheet, QWidget* window) {
    if (sheet == nullptr || !sheet->isVisible()) {
        return ::testing::AssertionFailure() << "no sheet shows";
    }
    // Both are top-level windows, so the two geometries are in screen coordinates and can be
    // compared directly. Edges may touch: a sheet exactly as large as its window still counts as
    // inside.
    if (!window->geometry().contains(sheet->geometry())) {
        return ::testing::AssertionFailure()
               << sheet->metaObject()->className() << " at " << sheet->geometry().x() << ","
               << sheet->geometry().y() << " " << sheet->width() << "x" << sheet->height()
               << " is not inside its window at " << window->geometry().x() << "," << window->geometry().y()
               << " " << window->width() << "x" << window->height();
    }
    if (OperatorSheet::dimming(window) == nullptr) {
        return ::testing::AssertionFailure() << "the window behind is not dimmed";
    }
    if (sheet->findChild<QWidget*>(u"sheetEdge"_s) == nullptr) {
        return ::testing::AssertionFailure() << "the sheet has no edge";
    }
    return ::testing::AssertionSuccess();
}

// Weighted brightness from 0 for black to 1 for white, with green counting most. A grey of 30, 30,
// 30 gives about 0.12, which counts as dark below; 200, 200, 200 gives about 0.78, which counts as
// light.
double luminance(QRgb pixel) {
    return (0.2126 * qRed(pixel) + 0.7152 * qGreen(pixel) + 0.0722 * qBlue(pixel)) / 255.0;
}

// A pop-up in the dark look: most of it dark, its texts light.
::testing::AssertionResult darkWithLightText(QWidget* popup) {
    if (popup == nullptr) {
        return ::testing::AssertionFailure() << "no pop-up";
    }
    const QImage image = popup->grab().toImage();
    int dark = 0;
    int light = 0;
    int all = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const double value = luminance(image.pixel(x, y));
            dark += value < 0.3 ? 1 : 0;
            light += value > 0.7 ? 1 : 0;
            ++all;
        }
    }
    // At least seven tenths must be dark, reckoned in whole numbers: of 100 pixels 70 pass (700
    // against 700) and 69 fail. Text covers little of a menu, so a single light pixel is enough. A
    // pop-up without any pixels fails as well.
    if (all == 0 || dark * 10 < all * 7 || light == 0) {
        return ::testing::AssertionFailure() << popup->metaObject()->className() << ": " << dark
                                             << " dark and " << light << " light pixels of " << all;
    }
    return ::testing::AssertionSuccess();
}

// Keeps a picture for a person to look at when LUMABO_OPERATOR_SHOTS names a folder.
void keepBanner(const QImage& image, const QString& name) {
    const QString folder = qEnvironmentVariable("LUMABO_OPERATOR_SHOTS");
    if (folder.isEmpty()) {
        return;
    }
    QDir().mkpath(folder);
    image.save(QDir(folder).filePath(name + u".png"_s));
}

// Waits for whichever pop-up Qt has active, then gives it a few turns to lay itself out and paint
// before it is grabbed. Gives null if none opens in time, which the cast and darkWithLightText()
// both take as a failure.
QWidget* openPopup() {
    EXPECT_TRUE(waitFor([] { return QApplication::activePopupWidget() != nullptr; }));
    EngineTest::spin(3);
    return QApplication::activePopupWidget();
}

// Every widget of each tab of `form` lies inside the tab's column, and every choice is shown whole.
void expectNothingCut(EventEditView* form) {
    for (const EventEditView::Tab tab : EventEditView::tabs()) {
        SCOPED_TRACE(EventEditView::tabTitle(tab).toStdString());
        form->setTab(tab);
        EngineTest::spin(3);
        // The viewport is the part of the scroll area that can be seen, so positions are measured
        // in it and not in the form, which may be wider.
        QWidget* viewport = form->scrollArea()->viewport();
        for (QWidget* each : form->scrollArea()->widget()->findChildren<QWidget*>()) {
            // Widgets hidden on this tab, or with no width, cannot be seen to be cut.
            // isVisibleTo() asks only about the widgets up to the viewport, so it does not depend
            // on the window itself.
            if (!each->isVisibleTo(viewport) || each->width() == 0) {
                continue;
            }
            // QRect::right() is the last column inside the rectangle: a widget 300 wide at 0 ends
            // at 299, and just fits a viewport of 300. Only the right edge is compared, since the
            // form may scroll up and down.
            const QRect shown(each->mapTo(viewport, QPoint(0, 0)), each->size());
            EXPECT_LE(shown.right(), viewport->width() - 1)
                << each->metaObject()->className() << " " << each->objectName().toStdString() << " "
                << each->accessibleName().toStdString();
        }
        for (QComboBox* combo : form->scrollArea()->widget()->findChildren<QComboBox*>()) {
            if (combo->isVisibleTo(viewport)) {
                // The size hint is the width the box asks for to show its text; a narrower box
                // could lie inside the column and still cut the choice short, which the loop above
                // would not notice.
                EXPECT_GE(combo->width(), combo->sizeHint().width())
                    << combo->accessibleName().toStdString() << ": " << combo->currentText().toStdString();
            }
        }
    }
}

} // namespace

TEST(OperatorSheets, EverySheetAndQuestionLiesInsideTheAdminWindowAtEachSize) {
    for (const QSize size : kScreens) {
        SCOPED_TRACE(named(size));
        BoothWindow booth(size);
        ASSERT_NE(booth.events, nullptr);
        EXPECT_TRUE(sheetOf(booth.admin, booth.root.get()));
        // A copy, not a reference to the card's event, so it stays valid if the pane rebuilds its
        // cards while the sheets below open and close.
        const Omberly::Event event = booth.pane().cards().front()->event();

        booth.pane().edit(event);
        EventEditorView* editor = booth.pane().editor();
        ASSERT_NE(editor, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(editor));
        EXPECT_TRUE(sheetOf(editor, booth.admin));
        // The design's size wherever the admin window has room for it.
        if (booth.admin->width() >= EventEditorView::sheetSize.width() + 2 * OperatorSheet::margin &&
            booth.admin->height() >= EventEditorView::sheetSize.height() + 2 * OperatorSheet::margin) {
            EXPECT_EQ(editor->size(), EventEditorView::sheetSize);
        }
        editor->form()->cancel();
        ASSERT_TRUE(waitFor([&] { return booth.pane().editor() == nullptr; }));
        // sheetOf() takes a dimmed window as a sign of a sheet, so dimming left behind by the
        // editor would let the next sheets pass without their own.
        EXPECT_EQ(OperatorSheet::dimming(booth.admin), nullptr);

        booth.pane().showReport(event);
        ASSERT_NE(booth.pane().reportSheet(), nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(booth.pane().reportSheet()));
        EXPECT_TRUE(sheetOf(booth.pane().reportSheet(), booth.admin));
        booth.pane().reportSheet()->close();
        EngineTest::spin(3);

        booth.pane().showPhotos(event);
        ASSERT_NE(booth.pane().photosSheet(), nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(booth.pane().photosSheet()));
        EXPECT_TRUE(sheetOf(booth.pane().photosSheet(), booth.admin));
        // The event has no photos: the sheet says so in full.
        auto* empty = booth.pane().photosSheet()->findChild<QLabel*>(u"emptyText"_s);
        ASSERT_NE(empty, nullptr);
        ASSERT_TRUE(waitFor([&] { return empty->isVisible(); }));
        // For a label that wraps, heightForWidth() gives the height its text needs at the width it
        // has; anything less would hide the last lines.
        EXPECT_GE(empty->height(), empty->heightForWidth(empty->width()));
        // The label needs its hinted width, or the sheet's width less 80 where the hint is larger.
        // In a sheet 900 wide a hint of 500 asks for 500, and a hint of 1000 for 820.
        EXPECT_GE(empty->width(),
                  std::min(empty->sizeHint().width(), booth.pane().photosSheet()->width() - 80));
        booth.pane().photosSheet()->close();
        EngineTest::spin(3);

        booth.pane().askToDelete(event);
        ASSERT_NE(booth.pane().deleteDialog(), nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(booth.pane().deleteDialog()));
        EXPECT_TRUE(sheetOf(booth.pane().deleteDialog(), booth.admin));
        booth.pane().deleteDialog()->close();
        EngineTest::spin(3);

        // pane() is not called from here on: the events pane may go when another section is
        // chosen, and pane() would then throw.
        booth.admin->select(AdminView::AdminSection::general);
        auto* general = qobject_cast<SettingsPane*>(booth.admin->pane());
        ASSERT_NE(general, nullptr);
        ASSERT_TRUE(built(*general));
        OnlineSheet* gallery = general->online().openGallerySheet();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(gallery));
        EXPECT_TRUE(sheetOf(gallery, booth.admin));
        gallery->close();
        EngineTest::spin(3);
    }
}

TEST(OperatorSheets, ThePairingBannerShowsOverTheTopmostSheet) {
    BoothWindow booth(QSize(1280, 800));
    ASSERT_NE(booth.events, nullptr);
    PairingBanner& banner = booth.root->pairingBanner();
    booth.f.admin.link.fakePairing().startPairing(u"Lobby iPad"_s, u"042917"_s);
    ASSERT_TRUE(waitFor([&] { return banner.isVisible() && banner.isSettled(); }));
    // There is one banner, which moves between windows, so the reference taken from the booth
    // window stays good throughout. window() gives the top-level window it currently lies in.
    EXPECT_EQ(banner.window(), booth.admin);

    booth.pane().edit(booth.pane().cards().front()->event());
    EventEditorView* editor = booth.pane().editor();
    ASSERT_NE(editor, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(editor));
    // Checked without a further wait: by the time the editor is on screen the banner must already
    // have moved to it, or it would be left behind on the dimmed window.
    EXPECT_EQ(banner.window(), editor);
    EXPECT_TRUE(banner.isVisible());
    editor->form()->cancel();
    ASSERT_TRUE(waitFor([&] { return booth.pane().editor() == nullptr; }));
    EngineTest::spin(3);
    EXPECT_EQ(banner.window(), booth.admin);
    EXPECT_TRUE(banner.isVisible());

    // The banner's button works where it shows.
    click(banner.cancelButton());
    EXPECT_FALSE(booth.f.admin.link.pairing().pending().has_value());
    booth.f.admin.state().setPresentingAdmin(false);
    ASSERT_TRUE(waitFor([&] { return booth.root->findChild<AdminView*>() == nullptr; }));
    // The pairing is over by now, yet the banner must still go back to the booth window: left in
    // the admin window, it would be deleted together with its parent.
    EXPECT_EQ(banner.window(), booth.root.get());
}

// Over a sheet the banner lies along its bottom edge with its words whole: it takes neither the sheet's
// heading nor a button of its bar, and wraps its words where one row would cut them.
TEST(OperatorSheets, ThePairingBannerKeepsItsWordsWholeAndTheSheetsBarFreeAtEachSize) {
    // Finds a heading by the words it shows. It gives null when none is visible, which `check`
    // reports as a failure instead of passing over it. The return type is written out because the
    // two returns differ in type.
    const auto labelSaying = [](QWidget* window, const QString& text) -> QWidget* {
        for (QLabel* label : window->findChildren<QLabel*>()) {
            if (label->text() == text && label->isVisible()) {
                return label;
            }
        }
        return nullptr;
    };
    for (const QSize size : kScreens) {
        SCOPED_TRACE(named(size));
        BoothWindow booth(size);
        ASSERT_NE(booth.events, nullptr);
        PairingBanner& banner = booth.root->pairingBanner();
        booth.f.admin.link.fakePairing().startPairing(u"Front desk tablet by the east entrance"_s,
                                                      u"042917"_s);
        // Waits until the banner has reached `window` and come to rest, then checks its words, its
        // place and the widgets it must not cover. An ASSERT that fails in here leaves only this
        // lambda, so the test goes on to the next sheet.
        const auto check = [&](const char* sheet, QWidget* window, const QList<QWidget*>& keepFree) {
            SCOPED_TRACE(sheet);
            ASSERT_TRUE(waitFor([&] { return banner.window() == window && banner.isSettled(); }));
            EngineTest::spin(3);
            const std::optional<PairingBanner::Layout>& layout = banner.currentLayout();
            ASSERT_TRUE(layout.has_value());
            EXPECT_FALSE(layout->label->truncated());
            EXPECT_FALSE(layout->sentence->truncated());
            // Text that is not truncated could still be drawn past the banner's end, so where each
            // text starts plus its width must fit as well.
            EXPECT_LE(layout->labelAt.x() + layout->label->size().width(), banner.width());
            EXPECT_LE(layout->sentenceAt.x() + layout->sentence->size().width(), banner.width());
            EXPECT_TRUE(window->rect().contains(banner.geometry()));
            for (QWidget* each : keepFree) {
                ASSERT_NE(each, nullptr);
                // Brought into the window's coordinates, since a button's own geometry is relative
                // to its parent and could not be compared with the banner's.
                const QRect place(each->mapTo(window, QPoint(0, 0)), each->size());
                EXPECT_FALSE(place.intersects(banner.geometry()))
                    << each->metaObject()->className() << " \""
                    << each->property("text").toString().toStdString() << "\" at " << place.x() << ","
                    << place.y() << " under the banner at " << banner.x() << "," << banner.y() << " "
                    << banner.width() << "x" << banner.height();
            }
            // Grabs the window with the banner in it. The file name tells sheet and size apart,
            // such as "pairing-over-editor-1280x800.png"; nothing is written unless the folder is
            // set.
            const QImage shown = window->grab().toImage();
            keepBanner(shown, u"pairing-over-%1-%2x%3"_s.arg(QString::fromLatin1(sheet))
                                  .arg(size.width())
                                  .arg(size.height()));
        };

        check("admin", booth.admin, {booth.admin->doneButton(), booth.admin->titleLabel()});

        booth.pane().edit(booth.pane().cards().front()->event());
        EventEditorView* editor = booth.pane().editor();
        ASSERT_NE(editor, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(editor));
        EventEditView* form = editor->form();
        // The heading, both buttons and each tab's button must stay free: with any of them
        // covered, a person could not leave the editor or change tabs while a pairing waits.
        QList<QWidget*> editorBar{form->cancelButton(), form->saveButton(),
                                  labelSaying(editor, form->title())};
        for (const EventEditView::Tab tab : EventEditView::tabs()) {
            editorBar.append(form->tabButton(tab));
        }
        check("editor", editor, editorBar);
        form->cancel();
        ASSERT_TRUE(waitFor([&] { return booth.pane().editor() == nullptr; }));

        booth.pane().showReport(booth.pane().cards().front()->event());
        QDialog* report = booth.pane().reportSheet();
        ASSERT_NE(report, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(report));
        check("report", report,
              {booth.pane().reportView()->doneButton(),
               labelSaying(report, booth.pane().reportView()->title())});
        report->close();
        EngineTest::spin(3);

        booth.admin->select(AdminView::AdminSection::general);
        auto* general = qobject_cast<SettingsPane*>(booth.admin->pane());
        ASSERT_NE(general, nullptr);
        ASSERT_TRUE(built(*general));
        // The admin window is checked a second time because its pane has changed: the banner has
        // to keep clear of the bar over the general settings too.
        check("general", booth.admin, {booth.admin->doneButton(), booth.admin->titleLabel()});
        OnlineSheet* gallery = general->online().openGallerySheet();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(gallery));
        check("gallery", gallery, {gallery->doneButton(), gallery->findChild<QLabel*>(u"sheetTitle"_s)});
        gallery->close();
        EngineTest::spin(3);

        // Back on the booth window, at its top.
        booth.f.admin.state().setPresentingAdmin(false);
        ASSERT_TRUE(waitFor([&] { return booth.root->findChild<AdminView*>() == nullptr; }));
        // No widget has to be kept free here; what counts is that the banner is whole, inside the
        // window and, by the next line, back at 24 pixels from the top instead of along the bottom
        // edge.
        check("welcome", booth.root.get(), {});
        EXPECT_EQ(banner.geometry().top(), 24);
    }
}

TEST(OperatorSheets, NothingOfTheEditorsTabsIsCutAtTheirEdgeAtEachSize) {
    for (const QSize size : kScreens) {
        SCOPED_TRACE(named(size));
        BoothWindow booth(size);
        ASSERT_NE(booth.events, nullptr);
        booth.pane().edit(booth.pane().cards().front()->event());
        EventEditorView* editor = booth.pane().editor();
        ASSERT_NE(editor, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(editor));
        EventEditView* form = editor->form();
        expectNothingCut(form);
        form->cancel();
        ASSERT_TRUE(waitFor([&] { return booth.pane().editor() == nullptr; }));
    }
}

// A booth on the network shows the slideshow's address; a long one does not widen the column.
TEST(OperatorSheets, TheSlideshowAddressKeepsToTheEditorsColumn) {
    AdminFixture f;
    // The long id goes into the address, which has no spaces to wrap at and would widen a column
    // that simply made room for it.
    Omberly::Event event(u"2026-12-16-company-summer-party-ab12"_s, u"Company summer party"_s,
                         QDateTime::currentDateTimeUtc(), {}, {}, {}, QDateTime::currentDateTimeUtc());
    event.settings.liveSlideshow = true;
    EventEditView::Inputs inputs;
    inputs.draft = EventEditDraft{event, false, std::nullopt};
    inputs.tabbed = EventEditView::Tab::settings;
    const QString address = u"http://192.168.100.200:8080/e/"_s + event.id + u"/live"_s;
    inputs.slideshowLink = QUrl(address);
    EventEditView form(std::move(inputs), {});
    // The form stands alone here, without an admin window around it, so the look is put on by
    // hand, and before the form is shown, as fonts and padding change the widths that are
    // measured.
    AdminLook::apply(&form);
    form.resize(EventEditorView::sheetSize);
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    // The address must be there in full, so shortening it is no way to make it fit; the call below
    // then shows that it keeps inside the column all the same.
    EXPECT_EQ(form.slideshowText(), address);
    expectNothingCut(&form);
}

TEST(OperatorMenus, TheCardMenuPickerListsAndContextMenusAreDark) {
    BoothWindow booth(QSize(1280, 800));
    ASSERT_NE(booth.events, nullptr);
    // The click returns only if the menu opens without a nested event loop of its own; otherwise
    // the test would hang here until someone closed the menu.
    QTest::mouseClick(booth.pane().cards().front()->menuButton(), Qt::LeftButton);
    QWidget* menu = openPopup();
    EXPECT_NE(qobject_cast<QMenu*>(menu), nullptr);
    EXPECT_TRUE(darkWithLightText(menu));
    menu->close();
    EngineTest::spin(3);

    booth.pane().edit(booth.pane().cards().front()->event());
    EventEditorView* editor = booth.pane().editor();
    ASSERT_NE(editor, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(editor));
    editor->form()->setTab(EventEditView::Tab::settings);
    QComboBox* picker = editor->form()->settingsSection()->findChild<QComboBox*>();
    ASSERT_NE(picker, nullptr);
    picker->showPopup();
    EngineTest::spin(5);
    // The list lies in a pop-up window of its own, so its window() is grabbed, which takes in the
    // frame around the choices as well as the list.
    EXPECT_TRUE(darkWithLightText(picker->view()->window()));
    picker->hidePopup();
    EngineTest::spin(3);

    editor->form()->setTab(EventEditView::Tab::event);
    QLineEdit* name = editor->form()->nameField();
    // Carries the place twice: within the field, and on the screen, where the menu opens.
    // sendEvent() delivers it before it returns and does not take ownership, so the event may live
    // on the stack.
    QContextMenuEvent request(QContextMenuEvent::Mouse, name->rect().center(),
                              name->mapToGlobal(name->rect().center()));
    QApplication::sendEvent(name, &request);
    QWidget* context = openPopup();
    EXPECT_NE(qobject_cast<QMenu*>(context), nullptr);
    EXPECT_TRUE(darkWithLightText(context));
    context->close();
    editor->form()->cancel();
    ASSERT_TRUE(waitFor([&] { return booth.pane().editor() == nullptr; }));
}
