// The booth's own events pane, its editor sheet with the welcome screen preview, and the hourly chart.

#include "admin/EventsPane.h"
#include "AdminTestSupport.h"
#include "admin/AdminForm.h"
#include "admin/AdminWork.h"
#include "admin/DefaultableRows.h"
#include "admin/EventBadge.h"
#include "admin/EventEditorView.h"
#include "admin/EventReportView.h"
#include "admin/EventsAdminView.h"
#include "admin/GuestExtrasSection.h"
#include "admin/OnlineEventSection.h"
#include "admin/WelcomePreview.h"
#include "booth/engine/AppState.h"
#include "delivery/GalleryServer.h"
#include "guest/AttractView.h"
#include "guest/GuestModel.h"
#include "storage/AppSettings.h"
#include "storage/EventStore.h"
#include "support/BusyPool.h"
#include "support/TestImages.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>

using namespace Snapwell;
using namespace AdminTest;
using namespace Qt::Literals::StringLiterals;
using Omberly::Event;

namespace {

const QDateTime kDay = QDateTime::fromSecsSinceEpoch(1781280000, Qt::UTC);

Event eventNamed(const QString& name, QList<QString> layouts = {}) {
    return Event(u"id"_s, name, kDay, std::move(layouts), {}, {}, kDay);
}

void writePaneFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// A booth with its live event and two more, and the pane over it, read once.
struct PaneFixture : AdminFixture {
    PaneFixture() {
        engine.addStandardLayouts();
        EngineTest::reloadLayouts(state());
        EventStore& store = state().events();
        gala = *store.create(u"Summer gala"_s, kDay.addDays(10));
        ball = *store.create(u"Winter ball"_s, kDay.addDays(20));
        pane = std::make_unique<EventsPane>(state());
        pane->openURL = [this](const QUrl& url) {
            opened.append(url);
        };
        pane->resize(800, 600);
        pane->show();
        EXPECT_TRUE(waitFor([&] { return pane->counted(); }));
    }
    ~PaneFixture() {
        // The pane's workers end before the engine does.
        waitFor([&] { return pane->counted(); });
        pane.reset();
        EngineTest::spin(5);
    }
    EventCard* card(const QString& id) const {
        for (EventCard* each : pane->cards()) {
            if (each->event().id == id) {
                return each;
            }
        }
        return nullptr;
    }
    QStringList liveCards() const {
        QStringList live;
        for (EventCard* each : pane->cards()) {
            if (each->isLive()) {
                live.append(each->event().id);
            }
        }
        return live;
    }
    QString storedActive() { return engine.defaults->string(u"activeEventID"_s).value_or(QString()); }

    Event gala;
    Event ball;
    QList<QUrl> opened;
    std::unique_ptr<EventsPane> pane;
};

// Waits for the editor's picture work and returns it.
EventEditorView* settledEditor(EventsPane& pane) {
    EventEditorView* editor = pane.editor();
    if (editor != nullptr) {
        EventEditView* form = editor->form();
        EXPECT_TRUE(waitFor([&] {
            return form->logoRow()->pending() == 0 && form->startRow()->pending() == 0 &&
                   form->backdropRow()->pending() == 0 && form->layoutsSection()->listed();
        }));
    }
    return editor;
}

} // namespace

// ---- Pure parts ---------------------------------------------------------------------------------------

TEST(EventsPane, CountSummaryAndTrashTexts) {
    EXPECT_EQ(EventsPane::countText(0), u"0 events"_s);
    EXPECT_EQ(EventsPane::countText(1), u"1 event"_s);
    EXPECT_EQ(EventsPane::countText(12), u"12 events"_s);

    const QString date = QLocale().toString(kDay.toLocalTime().date(), QLocale::ShortFormat);
    const struct {
        QList<QString> layouts;
        std::optional<qint64> sessions;
        QString tail;
    } cases[] = {
        {{}, 0, u" · 0 sessions · all layouts"_s},
        {{u"strip"_s}, 1, u" · 1 session · 1 layout"_s},
        {{u"strip"_s, u"postcard"_s}, 3, u" · 3 sessions · 2 layouts"_s},
        // While the sessions are being counted the summary leaves them out.
        {{}, std::nullopt, u" · all layouts"_s},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(EventsPane::summary(eventNamed(u"x"_s, c.layouts), c.sessions), date + c.tail);
    }
    EXPECT_EQ(EventsPane::deleteTitle(eventNamed(u"Gala"_s)), u"Move “Gala” to the Trash?"_s);
}

TEST(EventsPane, MenuItemsInOrderWithDriveOnlyWhenThereIsAFolder) {
    const auto titles = [](bool drive) {
        QStringList all;
        for (const EventsPane::MenuItem& item : EventsPane::menuItems(drive)) {
            all.append((item.dividerBefore ? u"| "_s : QString()) + item.title);
        }
        return all;
    };
    EXPECT_EQ(titles(false), (QStringList{u"Duplicate"_s, u"Report…"_s, u"Photos…"_s,
                                          u"| Show photos in Files"_s, u"| Move to Trash…"_s}));
    EXPECT_EQ(titles(true),
              (QStringList{u"Duplicate"_s, u"Report…"_s, u"Photos…"_s, u"| Show photos in Files"_s,
                           u"Open Google Drive folder"_s, u"| Move to Trash…"_s}));
}

TEST(EventsPane, DriveFolderAddressesAreSecureWebPagesOnly) {
    const struct {
        QString address;
        bool opened;
    } cases[] = {
        {u"https://drive.google.com/drive/folders/abc"_s, true},
        {u"http://drive.google.com/drive/folders/abc"_s, false},
        {u"file:///etc/passwd"_s, false},
        {u"javascript:alert(1)"_s, false},
        {u"ftp://drive.google.com/x"_s, false},
        {u"https://user:secret@drive.google.com/x"_s, false},
        {u"https:///no-host"_s, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(EventsPane::driveFolderAddress(QUrl(c.address)).has_value(), c.opened)
            << c.address.toStdString();
    }
    EXPECT_FALSE(EventsPane::driveFolderAddress(std::nullopt).has_value());
}

TEST(EventsPane, ABlankEventHasEveryChoiceAtTheBoothDefault) {
    const QDateTime now = QDateTime::fromMSecsSinceEpoch(1781280000123, Qt::UTC);
    const Event blank = EventsPane::blankEvent(now);
    EXPECT_TRUE(blank.name.isEmpty());
    EXPECT_TRUE(blank.id.startsWith(Event::makeID(u"event"_s, now).left(6)));
    EXPECT_EQ(blank.date, QDateTime::fromSecsSinceEpoch(1781280000, Qt::UTC));
    EXPECT_TRUE(blank.layoutIDs.isEmpty());
    EXPECT_EQ(blank.settings, Omberly::EventSettings());
    EXPECT_EQ(blank.branding, Omberly::EventBranding());
}

// ---- The list -----------------------------------------------------------------------------------------

TEST(EventsPane, ListsTheStoreWithOneLiveCardAndItsCount) {
    PaneFixture f;
    ASSERT_EQ(f.pane->cards().size(), 3);
    EXPECT_EQ(f.pane->countLabel()->text(), u"3 events"_s);
    EXPECT_EQ(f.liveCards(), QStringList{f.state().activeEvent().id});
    for (EventCard* card : f.pane->cards()) {
        // The live card shows its mark instead of "Make live".
        EXPECT_EQ(card->makeLiveButton() == nullptr, card->isLive());
        EXPECT_EQ(card->liveLabel() != nullptr, card->isLive());
        EXPECT_TRUE(card->summaryLabel()->text().contains(u"0 sessions"_s));
    }
    EXPECT_TRUE(unnamedControls(*f.pane).isEmpty()) << unnamedControls(*f.pane).join(u", "_s).toStdString();
}

TEST(EventsPane, MakeLiveStoresTheChoiceAndMovesTheMarkAtOnce) {
    PaneFixture f;
    EventCard* ball = f.card(f.ball.id);
    ASSERT_NE(ball, nullptr);
    ASSERT_NE(ball->makeLiveButton(), nullptr);
    click(ball->makeLiveButton());
    EXPECT_EQ(f.storedActive(), f.ball.id);
    EXPECT_EQ(f.state().activeEvent().id, f.ball.id);
    EXPECT_EQ(f.liveCards(), QStringList{f.ball.id});
}

TEST(EventsPane, TheLiveEventIsReloadedBeforeTheListIsRead) {
    PaneFixture f;
    // Every event goes behind the pane's back; the engine makes "My Event" when it reloads. Read in
    // that order, the list shows the event guests now see, marked live.
    EventStore& store = f.state().events();
    for (const Event& each : store.list()) {
        store.deleteEvent(each.id);
    }
    f.pane->reload();
    ASSERT_EQ(f.pane->cards().size(), 1);
    EXPECT_EQ(f.pane->cards().front()->event().name, u"My Event"_s);
    EXPECT_EQ(f.liveCards(), QStringList{f.state().activeEvent().id});
}

TEST(EventsPane, TheTrashConfirmationSaysWhatHappensAndMovesTheEvent) {
    PaneFixture f;
    writePaneFile(f.engine.dataDir() + u"/events/"_s + f.gala.id +
                      u"/photos/20260613_180000_s1/collage.jpg"_s,
                  TestImages::encoded(TestImages::marked(60, 40), "jpeg"));
    f.pane->askToDelete(f.gala);
    QMessageBox* box = f.pane->deleteDialog();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), u"Move “Summer gala” to the Trash?"_s);
    EXPECT_EQ(box->informativeText(),
              u"Its 1 photo session goes too; everything can be restored from the Trash."_s);
    EXPECT_FALSE(box->informativeText().contains(u"undone"_s));
    EXPECT_EQ(f.pane->deleting()->id, f.gala.id);
    QAbstractButton* move = nullptr;
    for (QAbstractButton* button : box->buttons()) {
        if (button->text() == u"Move to Trash"_s) {
            move = button;
        }
    }
    ASSERT_NE(move, nullptr);
    click(move);
    EXPECT_FALSE(f.pane->deleting().has_value());
    EXPECT_FALSE(f.state().events().event(f.gala.id).has_value());
    EXPECT_EQ(f.pane->cards().size(), 2);
    EXPECT_EQ(f.card(f.gala.id), nullptr);

    // The live event's warning comes first.
    const Event live = f.state().activeEvent();
    f.pane->askToDelete(live);
    ASSERT_NE(f.pane->deleteDialog(), nullptr);
    EXPECT_TRUE(f.pane->deleteDialog()->informativeText().startsWith(
        u"This is the live event: the booth switches to your most recent other event. It has no photos yet."_s));
    f.pane->deleteDialog()->reject();
    EXPECT_FALSE(f.pane->deleting().has_value());
    EXPECT_TRUE(f.state().events().event(live.id).has_value());
}

TEST(EventsPane, ReturnOrEscapeInTheTrashQuestionKeepsTheEvent) {
    PaneFixture f;
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape}) {
        f.pane->askToDelete(f.gala);
        QMessageBox* box = f.pane->deleteDialog();
        ASSERT_NE(box, nullptr);
        ASSERT_TRUE(waitFor([box] { return box->isVisible(); }));
        QTest::keyClick(box, key);
        ASSERT_TRUE(waitFor([&] { return !f.pane->deleting().has_value(); })) << key;
        EXPECT_TRUE(f.state().events().event(f.gala.id).has_value()) << key;
        EXPECT_NE(f.card(f.gala.id), nullptr) << key;
    }
}

TEST(EventsPane, AFailedMoveToTheTrashIsShownUnderTheBarAndTheListIsReadAgain) {
    PaneFixture f;
    // Its folder is gone already: the store cannot move it.
    const Event gone = f.gala;
    ASSERT_TRUE(QDir(f.engine.dataDir() + u"/events/"_s + gone.id).removeRecursively());
    f.pane->deleteEvent(gone);
    ASSERT_TRUE(f.pane->errorMessage().has_value());
    EXPECT_TRUE(f.pane->errorMessage()->startsWith(u"Couldn't move “Summer gala” to the Trash: "_s));
    ASSERT_NE(f.pane->errorRow(), nullptr);
    EXPECT_EQ(f.pane->cards().size(), 2);
    // New event, Edit and Make live leave the sentence; the next Trash outcome replaces it.
    f.pane->makeLive(f.ball);
    EXPECT_TRUE(f.pane->errorMessage().has_value());
}

TEST(EventsPane, DuplicateOpensTheEditorOnTheStoredCopy) {
    PaneFixture f;
    f.pane->duplicate(f.gala);
    EXPECT_FALSE(f.pane->errorMessage().has_value());
    ASSERT_EQ(f.pane->cards().size(), 4);
    ASSERT_TRUE(f.pane->editing().has_value());
    EXPECT_FALSE(f.pane->editing()->isNew);
    EXPECT_EQ(f.pane->editing()->event.name, u"Summer gala copy"_s);
    EXPECT_NE(f.card(f.pane->editing()->event.id), nullptr);
    EventEditorView* editor = settledEditor(*f.pane);
    ASSERT_NE(editor, nullptr);
    editor->form()->cancel();
    EXPECT_FALSE(f.pane->editing().has_value());

    // A duplicate of an event that is gone says so and opens nothing.
    f.state().events().deleteEvent(f.ball.id);
    f.pane->duplicate(f.ball);
    EXPECT_EQ(f.pane->errorMessage(), std::optional<QString>(u"That event no longer exists."_s));
    EXPECT_FALSE(f.pane->editing().has_value());
}

TEST(EventsPane, ShowPhotosOpensTheEventsFolderAndReportAndPhotosOpenTheirSheets) {
    PaneFixture f;
    f.pane->showFolder(f.gala);
    ASSERT_EQ(f.opened.size(), 1);
    EXPECT_TRUE(f.opened.front().isLocalFile());
    EXPECT_TRUE(QFileInfo(f.opened.front().toLocalFile()).isDir());
    // No Drive set up for this build: nothing to open, and the menu leaves the item out.
    f.pane->openDriveFolder(f.gala);
    EXPECT_EQ(f.opened.size(), 1);

    f.pane->showReport(f.gala);
    QDialog* reportSheet = f.pane->reportSheet();
    ASSERT_NE(reportSheet, nullptr);
    EXPECT_EQ(f.pane->reporting()->id, f.gala.id);
    EXPECT_GE(reportSheet->width(), 560);
    EventReportView* report = f.pane->reportView();
    ASSERT_NE(report, nullptr);
    click(report->doneButton());
    EXPECT_FALSE(f.pane->reporting().has_value());

    f.pane->showPhotos(f.gala);
    QDialog* photosSheet = f.pane->photosSheet();
    ASSERT_NE(photosSheet, nullptr);
    EXPECT_GE(photosSheet->width(), 640);
    photosSheet->reject();
    EXPECT_FALSE(f.pane->photos().has_value());
}

TEST(EventsPane, BadgeLogosAreReadFromTheirFilesOffTheGuiThread) {
    PaneFixture f;
    EventStore& store = f.state().events();
    ASSERT_TRUE(store.setLogo(TestImages::encoded(TestImages::marked(400, 200), "png"), f.gala).has_value());
    // A logo file that is no picture keeps the initials.
    const std::optional<Event> ball =
        store.setLogo(TestImages::encoded(TestImages::marked(40, 40), "png"), f.ball);
    ASSERT_TRUE(ball.has_value());
    writePaneFile(*store.logoURL(*ball), "not a picture");
    f.pane->reload();
    for (EventCard* card : f.pane->cards()) {
        ASSERT_TRUE(waitFor([&] { return card->badge()->settled(); }));
    }
    ASSERT_NE(f.card(f.gala.id), nullptr);
    EXPECT_TRUE(f.card(f.gala.id)->badge()->showsLogo());
    ASSERT_NE(f.card(f.ball.id), nullptr);
    EXPECT_FALSE(f.card(f.ball.id)->badge()->showsLogo());
    EXPECT_EQ(f.card(f.ball.id)->badge()->shownInitials(), u"WB"_s);
}

// ---- The editor sheet ---------------------------------------------------------------------------------

TEST(EventsPane, NewEventOpensABlankEditorThatSavesTheTrimmedNameAndMakesItLive) {
    PaneFixture f;
    click(f.pane->newEventButton());
    ASSERT_TRUE(f.pane->editing().has_value());
    EXPECT_TRUE(f.pane->editing()->isNew);
    const QString placeholder = f.pane->editing()->event.id;
    EventEditorView* editor = settledEditor(*f.pane);
    ASSERT_NE(editor, nullptr);
    EventEditView* form = editor->form();
    EXPECT_EQ(form->tab(), std::optional<EventEditView::Tab>(EventEditView::Tab::event));
    // Its window here is shorter than the design's sheet: the sheet keeps inside it.
    EXPECT_LE(editor->height(), f.pane->height());
    EXPECT_FALSE(form->saveButton()->isEnabled());
    QTest::keyClicks(form->nameField(), u" \t "_s);
    EXPECT_FALSE(form->saveButton()->isEnabled());
    form->nameField()->clear();
    QTest::keyClicks(form->nameField(), u"  Spring fair  "_s);
    EXPECT_TRUE(form->saveButton()->isEnabled());
    EXPECT_EQ(form->saveButton()->text(), u"Save"_s);
    ASSERT_NE(form->liveRow()->makeLiveSwitch(), nullptr);
    form->liveRow()->makeLiveSwitch()->click();
    EXPECT_EQ(form->saveButton()->text(), u"Save and make live"_s);
    click(form->saveButton());
    ASSERT_TRUE(waitFor([&] { return f.pane->editor() == nullptr; }));

    const Event live = f.state().activeEvent();
    EXPECT_EQ(live.name, u"Spring fair"_s);
    EXPECT_NE(live.id, placeholder);
    // Made from the trimmed name and the event's day.
    EXPECT_TRUE(live.id.startsWith(live.date.toLocalTime().date().toString(Qt::ISODate) + u"-spring-fair-"_s))
        << live.id.toStdString();
    EXPECT_EQ(f.storedActive(), live.id);
    EXPECT_EQ(f.pane->cards().size(), 4);
    EXPECT_EQ(f.liveCards(), QStringList{live.id});
}

TEST(EventsPane, CancelLeavesTheStoreAndTheListAsTheyWere) {
    PaneFixture f;
    f.pane->edit(f.gala);
    EventEditorView* editor = settledEditor(*f.pane);
    ASSERT_NE(editor, nullptr);
    QTest::keyClicks(editor->form()->nameField(), u" changed"_s);
    click(editor->form()->cancelButton());
    EXPECT_FALSE(f.pane->editing().has_value());
    EXPECT_EQ(f.state().events().event(f.gala.id)->name, u"Summer gala"_s);
}

TEST(EventsPane, SavingAnEventMovedToTheTrashMeanwhileDoesNotBringItBack) {
    PaneFixture f;
    f.pane->edit(f.gala);
    EventEditorView* editor = settledEditor(*f.pane);
    ASSERT_NE(editor, nullptr);
    QTest::keyClicks(editor->form()->nameField(), u" 2026"_s);
    f.state().events().deleteEvent(f.gala.id);
    click(editor->form()->saveButton());
    ASSERT_TRUE(waitFor([&] { return !editor->form()->saving(); }));
    EXPECT_EQ(editor->form()->errorMessage(), std::optional<QString>(EventsPane::movedToTrash));
    EXPECT_FALSE(f.state().events().event(f.gala.id).has_value());
    EXPECT_EQ(f.pane->editor(), editor);
    EXPECT_EQ(f.card(f.gala.id), nullptr);
}

TEST(EventsPane, APictureTheStoreRefusesIsAWarningAfterTheEventIsSaved) {
    PaneFixture f;
    f.pane->edit(f.gala);
    EventEditorView* editor = settledEditor(*f.pane);
    ASSERT_NE(editor, nullptr);
    EventEditView* form = editor->form();
    // A picked logo whose bytes the store cannot use.
    form->logoRow()->prepare = [](const QString&, EventPicture) -> std::optional<PreparedPicture> {
        return PreparedPicture{TestImages::marked(20, 20), QByteArray("no picture")};
    };
    form->logoRow()->pick(u"/anywhere/logo.png"_s);
    ASSERT_TRUE(waitFor([&] { return form->logoRow()->pending() == 0; }));
    form->nameField()->clear();
    QTest::keyClicks(form->nameField(), u"Summer gala 2026"_s);
    click(form->saveButton());
    ASSERT_TRUE(waitFor([&] { return !form->saving(); }));

    ASSERT_TRUE(form->errorMessage().has_value());
    EXPECT_EQ(*form->errorMessage(), EventsPane::savedButNot(u"That image couldn't be used as a logo."_s));
    EXPECT_EQ(f.pane->editor(), editor);
    const std::optional<Event> stored = f.state().events().event(f.gala.id);
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->name, u"Summer gala 2026"_s);
    EXPECT_FALSE(stored->branding.logoFile.has_value());
    // The list shows what was stored.
    ASSERT_NE(f.card(f.gala.id), nullptr);
}

TEST(EventsPane, TheEditorOpensAtOnceAndListsTheLayoutsAWorkerRead) {
    PaneFixture f;
    {
        // Every worker of the admin window is held: no layout file can be read yet.
        BusyPool held(&adminWorkers());
        f.pane->edit(f.gala);
        EventEditorView* editor = f.pane->editor();
        ASSERT_NE(editor, nullptr);
        EXPECT_TRUE(editor->isVisible());
        EventLayoutsSection* section = editor->form()->layoutsSection();
        EXPECT_FALSE(section->listed());
        EXPECT_TRUE(section->layouts().isEmpty());
        // No choice is taken against a list not yet read.
        EXPECT_FALSE(section->everySwitch()->isEnabled());
        EXPECT_EQ(section->footer(), u"Reading the booth\u2019s layouts\u2026"_s);
    }
    EventLayoutsSection* section = f.pane->editor()->form()->layoutsSection();
    ASSERT_TRUE(waitFor([&] { return section->listed(); }));
    QStringList ids;
    for (const Omberly::LayoutSummary& layout : section->layouts()) {
        ids.append(layout.id);
    }
    EXPECT_EQ(ids, (QStringList{u"postcard"_s, u"strip"_s}));
    EXPECT_TRUE(section->everySwitch()->isEnabled());
    EXPECT_TRUE(section->footer().startsWith(u"Guests choose from all 2 layouts"_s));
}

TEST(EventsPane, TheEditorsTabsHoldTheirSections) {
    PaneFixture f;
    f.pane->edit(f.gala);
    EventEditorView* editor = settledEditor(*f.pane);
    ASSERT_NE(editor, nullptr);
    EventEditView* form = editor->form();
    const struct {
        QWidget* widget;
        EventEditView::Tab tab;
    } cases[] = {
        {form->nameField(), EventEditView::Tab::event},
        {form->layoutsSection(), EventEditView::Tab::event},
        {form->titleField(), EventEditView::Tab::look},
        {form->backgroundRow(), EventEditView::Tab::look},
        {form->backdropRow(), EventEditView::Tab::look},
        {form->settingsSection(), EventEditView::Tab::settings},
        {form->printerRow(), EventEditView::Tab::settings},
        {form->slideshowSwitch(), EventEditView::Tab::settings},
        {form->guestExtras(), EventEditView::Tab::guests},
        {form->onlineSection(), EventEditView::Tab::guests},
    };
    for (const auto& c : cases) {
        for (const EventEditView::Tab tab : EventEditView::tabs()) {
            EXPECT_EQ(form->onTab(c.widget, tab), tab == c.tab) << EventEditView::tabTitle(tab).toStdString();
        }
    }
    click(form->tabButton(EventEditView::Tab::guests));
    EXPECT_EQ(form->tab(), std::optional<EventEditView::Tab>(EventEditView::Tab::guests));
    EXPECT_TRUE(form->onlineSection()->isVisibleTo(editor));
    EXPECT_FALSE(form->nameField()->isVisibleTo(editor));
    EXPECT_EQ(form->tabButton(EventEditView::Tab::guests)->accessibleName(), u"Guests & sharing"_s);
}

TEST(EventsPane, StoredPicturesArePreviewedAndRemovedAtSave) {
    PaneFixture f;
    EventStore& store = f.state().events();
    std::optional<Event> gala =
        store.setStartImage(TestImages::encoded(TestImages::marked(800, 600), "jpeg"), f.gala);
    ASSERT_TRUE(gala.has_value());
    gala = store.setLogo(TestImages::encoded(TestImages::marked(200, 200), "png"), *gala);
    ASSERT_TRUE(gala.has_value());
    f.pane->reload();
    f.pane->edit(*gala);
    EventEditorView* editor = settledEditor(*f.pane);
    ASSERT_NE(editor, nullptr);
    EventEditView* form = editor->form();
    EXPECT_TRUE(form->logoRow()->preview().has_value());
    ASSERT_TRUE(form->startRow()->preview().has_value());
    EXPECT_FALSE(editor->previewModel().startImage().isNull());
    EXPECT_FALSE(editor->previewModel().logo().isNull());

    click(form->startRow()->removeButton());
    // The preview falls back to the camera's picture of this moment.
    EXPECT_TRUE(editor->previewModel().startImage().isNull());
    click(form->saveButton());
    ASSERT_TRUE(waitFor([&] { return f.pane->editor() == nullptr; }));
    const std::optional<Event> stored = store.event(f.gala.id);
    ASSERT_TRUE(stored.has_value());
    EXPECT_FALSE(stored->branding.startImageFile.has_value());
    EXPECT_FALSE(store.startImageURL(*stored).has_value());
    EXPECT_TRUE(store.logoURL(*stored).has_value());
}

TEST(EventsPane, PicturesDroppedOnARowAreTakenLikeChosenOnes) {
    QTemporaryDir folder;
    const QString picture = folder.filePath(u"welcome.JPG"_s);
    writePaneFile(picture, TestImages::encoded(TestImages::marked(300, 200), "jpeg"));
    const struct {
        QList<QUrl> urls;
        std::optional<QString> taken;
    } cases[] = {
        {{QUrl::fromLocalFile(picture)}, picture},
        {{QUrl::fromLocalFile(folder.filePath(u"notes.txt"_s)), QUrl::fromLocalFile(picture)}, picture},
        {{QUrl(u"https://example.com/welcome.jpg"_s)}, std::nullopt},
        {{QUrl::fromLocalFile(folder.filePath(u"notes.txt"_s))}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const auto& c : cases) {
        QMimeData data;
        data.setUrls(c.urls);
        EXPECT_EQ(PictureRow::droppedPicture(&data), c.taken);
    }

    PictureRow row(EventPicture::start, false);
    EXPECT_TRUE(row.acceptDrops());
    QMimeData text;
    text.setText(u"welcome.jpg"_s);
    EXPECT_FALSE(row.takeDrop(&text));
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(picture)});
    EXPECT_TRUE(row.takeDrop(&data));
    ASSERT_TRUE(waitFor([&] { return row.pending() == 0; }));
    EXPECT_EQ(row.change().kind, LogoChange::Kind::set);
    EXPECT_TRUE(row.preview().has_value());
}

// ---- The welcome screen preview -----------------------------------------------------------------------

TEST(WelcomePreview, FollowsTheUnsavedEditsOnTheWelcomeScreen) {
    PaneFixture f;
    // A guest session is on: the preview still shows the welcome screen.
    f.engine.showScreen(Omberly::BoothScreen::countdown);
    f.pane->edit(f.gala);
    EventEditorView* editor = settledEditor(*f.pane);
    ASSERT_NE(editor, nullptr);
    EventEditView* form = editor->form();
    GuestModel& model = editor->previewModel();
    EXPECT_EQ(model.state().screen, Omberly::BoothScreen::attract);
    EXPECT_EQ(model.state().event.name, u"Summer gala"_s);

    form->setTab(EventEditView::Tab::look);
    QTest::keyClicks(form->titleField(), u"Welcome, friends"_s);
    EXPECT_EQ(model.state().event.branding.title, std::optional<QString>(u"Welcome, friends"_s));
    form->accentRow()->pick(QColor(10, 200, 30));
    EXPECT_EQ(editor->preview()->screen()->environment().accent, QColor(10, 200, 30));

    // The backdrop is not on the welcome screen.
    QSignalSpy states(&model, &GuestModel::stateChanged);
    QTemporaryDir folder;
    const QString backdrop = folder.filePath(u"backdrop.jpg"_s);
    writePaneFile(backdrop, TestImages::encoded(TestImages::marked(600, 400), "jpeg"));
    form->backdropRow()->pick(backdrop);
    ASSERT_TRUE(waitFor([&] { return form->backdropRow()->pending() == 0; }));
    EXPECT_EQ(states.count(), 0);

    // Clicks on the preview reach nothing.
    QTest::mouseClick(editor->preview(), Qt::LeftButton, {}, editor->preview()->rect().center());
    EXPECT_EQ(f.state().screen(), Omberly::BoothScreen::countdown);
    EXPECT_TRUE(editor->preview()->screen()->testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_EQ(editor->preview()->accessibleName(), u"Welcome screen preview"_s);
    editor->form()->cancel();
}

TEST(WelcomePreview, LaysTheScreenOutAtTheBoothsSizeScaledToItsWidth) {
    Event event = eventNamed(u"Gala"_s);
    const GuestEnvironment plain = WelcomePreview::environmentFor(event, QSizeF(1366, 1024), 320);
    EXPECT_FALSE(plain.compact);
    EXPECT_DOUBLE_EQ(plain.scale, Theme::scaleFor(QSizeF(1366, 1024)) * 320 / 1366);
    EXPECT_EQ(plain.accent, Theme::accent);
    // An accent that reads as no colour keeps the default.
    event.branding.accentHex = u"#zz12"_s;
    EXPECT_EQ(WelcomePreview::environmentFor(event, QSizeF(1366, 1024), 320).accent, Theme::accent);
    event.branding.accentHex = u"#102030"_s;
    EXPECT_EQ(WelcomePreview::environmentFor(event, QSizeF(1366, 1024), 320).accent,
              QColor(0x10, 0x20, 0x30));

    GuestModel model(GuestModel::placeholderState(), [](const Omberly::BoothIntent&) {});
    WelcomePreview preview(model, QSizeF(1366, 1024), 320);
    EXPECT_EQ(preview.size(), QSize(320, 240));
    EXPECT_EQ(preview.screen()->size(), QSize(320, 240));
}

// ---- The hourly chart ---------------------------------------------------------------------------------

TEST(HourChart, ShowsTheBusyPartOfTheDayWithOneQuietHourEachSide) {
    const auto day = [](std::initializer_list<std::pair<int, qint64>> counts) {
        QList<qint64> hours(24, 0);
        for (const auto& [hour, count] : counts) {
            hours[hour] = count;
        }
        return hours;
    };
    const auto shown = [](const QList<qint64>& hours) {
        QList<std::pair<int, double>> columns;
        for (const HourChart::Column& column : HourChart::columns(hours)) {
            columns.append({column.hour, column.height});
        }
        return columns;
    };
    using Columns = QList<std::pair<int, double>>;
    EXPECT_EQ(shown(day({{14, 5}})), (Columns{{13, 2}, {14, 90}, {15, 2}}));
    EXPECT_EQ(shown(day({{9, 2}, {11, 4}})), (Columns{{8, 2}, {9, 45}, {10, 2}, {11, 90}, {12, 2}}));
    const QList<HourChart::Column> ends = HourChart::columns(day({{0, 1}, {23, 1}}));
    ASSERT_EQ(ends.size(), 24);
    EXPECT_EQ(ends.front().height, 90);
    EXPECT_EQ(ends[12].height, 2);
    const QList<HourChart::Column> quiet = HourChart::columns(day({}));
    ASSERT_EQ(quiet.size(), 24);
    EXPECT_EQ(quiet.front().hour, 0);
    EXPECT_EQ(quiet.back().hour, 23);
    for (const HourChart::Column& column : quiet) {
        EXPECT_EQ(column.height, 2);
    }
    // A list of another length reads no hour beyond it and ignores extra ones.
    EXPECT_EQ(shown({0, 0, 3}), (Columns{{1, 2}, {2, 90}, {3, 2}}));
    QList<qint64> long_(30, 0);
    long_[5] = 1;
    long_[28] = 9;
    EXPECT_EQ(shown(long_), (Columns{{4, 2}, {5, 90}, {6, 2}}));
}

TEST(HourChart, EachColumnIsReadOutWithItsHourAndCount) {
    EXPECT_EQ(HourChart::columnLabel(9, 2), u"9:00, 2 sessions"_s);
    EXPECT_EQ(HourChart::columnLabel(9, 1), u"9:00, 1 sessions"_s);
    QList<qint64> hours(24, 0);
    hours[14] = 5;
    HourChart chart(hours);
    QStringList names;
    for (QWidget* child : chart.findChildren<QWidget*>()) {
        names.append(child->accessibleName());
    }
    EXPECT_EQ(names, (QStringList{u"13:00, 0 sessions"_s, u"14:00, 5 sessions"_s, u"15:00, 0 sessions"_s}));
}

// ---- The printer row ----------------------------------------------------------------------------------

TEST(DefaultablePrinterRow, NamesTheBoothsPrinterAndKeepsAnEventsMissingQueue) {
    using Queue = DefaultablePrinterRow::Queue;
    const QList<Queue> queues{{u"Photo_4x6"_s, u"Photo printer 4x6"_s}, {u"Office"_s, QString()}};
    const struct {
        std::optional<QString> booth;
        QString named;
    } booths[] = {
        {std::nullopt, u"system default"_s},      {QString(), u"system default"_s},
        {u"Photo_4x6"_s, u"Photo printer 4x6"_s}, {u"Office"_s, u"Office"_s},
        {u"Gone_queue"_s, u"Gone_queue"_s},
    };
    for (const auto& c : booths) {
        EXPECT_EQ(DefaultablePrinterRow::boothPrinterName(c.booth, queues), c.named);
    }

    const auto texts = [](const QList<DefaultablePicker::Entry>& entries) {
        QStringList all;
        for (const auto& [text, key] : entries) {
            all.append(text + u'=' + key);
        }
        return all;
    };
    EXPECT_EQ(texts(DefaultablePrinterRow::entries(std::nullopt, queues)),
              (QStringList{u"Photo printer 4x6=Photo_4x6"_s, u"Office=Office"_s}));
    EXPECT_EQ(texts(DefaultablePrinterRow::entries(u"Office"_s, queues)),
              (QStringList{u"Photo printer 4x6=Photo_4x6"_s, u"Office=Office"_s}));
    EXPECT_EQ(texts(DefaultablePrinterRow::entries(u"Old"_s, queues)),
              (QStringList{u"Photo printer 4x6=Photo_4x6"_s, u"Office=Office"_s, u"Old (not found)=Old"_s}));
    // Before any list there is nothing to miss it from.
    EXPECT_EQ(texts(DefaultablePrinterRow::entries(u"Old"_s, {})), (QStringList{u"Old=Old"_s}));

    std::optional<QString> chosen = u"Old"_s;
    DefaultablePrinterRow row(chosen, std::nullopt, queues);
    EXPECT_EQ(row.texts().front(), u"Booth default (system default)"_s);
    EXPECT_EQ(row.selectedKey(), u"Old"_s);
    row.choose(u"Photo_4x6"_s);
    EXPECT_EQ(chosen, std::optional<QString>(u"Photo_4x6"_s));
    row.choose(QString());
    EXPECT_FALSE(chosen.has_value());
}

// The system's default queue carries its mark in the list; in the default entry's brackets it would
// read as a second "default".
TEST(EventsPane, TheEditorsPrinterDefaultNamesTheBoothsPrinterOnce) {
    PaneFixture f;
    ASSERT_TRUE(waitFor([&] { return !f.state().printQueues().isEmpty(); }));
    const struct {
        std::optional<QString> boothPrinter;
        QString defaultEntry;
    } cases[] = {
        {u"Photo_4x6"_s, u"Booth default (Photo printer 4x6)"_s},
        {u"Office"_s, u"Booth default (Office)"_s},
        {std::nullopt, u"Booth default (system default)"_s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.defaultEntry.toStdString());
        if (c.boothPrinter) {
            f.engine.defaults->set(AppSettings::Keys::printerName, *c.boothPrinter);
        } else {
            f.engine.defaults->remove(AppSettings::Keys::printerName);
        }
        f.pane->edit(f.gala);
        EventEditorView* editor = settledEditor(*f.pane);
        ASSERT_NE(editor, nullptr);
        DefaultablePrinterRow* row = editor->form()->printerRow();
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->texts().value(0), c.defaultEntry);
        // The list itself still tells which queue is the system's default.
        EXPECT_TRUE(row->texts().contains(u"Photo printer 4x6 (default)"_s))
            << row->texts().join(u" | "_s).toStdString();
        editor->form()->cancel();
        ASSERT_TRUE(waitFor([&] { return f.pane->editor() == nullptr; }));
    }
}

// A gallery kept on this computer is why the slideshow has no address, whatever the network.
TEST(EventsPane, TheEditorSaysTheSlideshowIsOutOfReachOfAGalleryKeptOnThisComputer) {
    PaneFixture f;
    GalleryServer& gallery = f.state().gallery();
    gallery.start(&f.state().events());
    ASSERT_TRUE(gallery.isRunning());
    ASSERT_TRUE(gallery.listening().loopbackOnly) << "the test programs keep the gallery on loopback";
    f.pane->edit(f.gala);
    EventEditorView* editor = settledEditor(*f.pane);
    ASSERT_NE(editor, nullptr);
    if (!editor->form()->slideshowSwitch()->isChecked()) {
        editor->form()->slideshowSwitch()->click();
    }
    EXPECT_EQ(editor->form()->slideshowText(),
              u"The booth's gallery listens only on 127.0.0.1 (LUMABO_GALLERY_LOOPBACK is set), so a TV "
              u"can't reach the slideshow. Start the booth without that setting."_s);
    editor->form()->cancel();
    ASSERT_TRUE(waitFor([&] { return f.pane->editor() == nullptr; }));
}

// The booth's own editor speaks its own words where the generic event form has others.
TEST(EventsPane, TheEditorUsesItsOwnWords) {
    PaneFixture f;
    const auto sectionsOn = [](EventEditView* form, EventEditView::Tab tab) {
        QStringList found;
        for (FormSection* section : form->findChildren<FormSection*>()) {
            if (form->onTab(section, tab) && !section->header().isEmpty()) {
                found << section->header() + u" | "_s + section->footer();
            }
        }
        return found;
    };
    const struct {
        bool isNew;
        QString title;
        QString slideshow;
    } cases[] = {
        {true, u"New Event"_s, u"Save the event to get the slideshow's address."_s},
        // This booth has no network address in the tests.
        {false, u"Edit Event"_s,
         u"Connect this computer to the venue Wi-Fi to get the slideshow's address."_s},
    };
    QTemporaryDir pictures;
    const QString picture = pictures.filePath(u"start.png"_s);
    writePaneFile(picture, TestImages::encoded(TestImages::marked(400, 300), "png"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title.toStdString());
        if (c.isNew) {
            f.pane->newEvent();
        } else {
            f.pane->edit(f.gala);
        }
        EventEditorView* editor = settledEditor(*f.pane);
        ASSERT_NE(editor, nullptr);
        EventEditView* form = editor->form();
        EXPECT_EQ(form->title(), c.title);
        EXPECT_EQ(editor->windowTitle(), c.title);

        EXPECT_EQ(
            sectionsOn(form, EventEditView::Tab::look),
            (QStringList{u"Branding | "_s,
                         u"Welcome screen | Without a picture the welcome screen shows the live camera. A "
                         u"picture fills the screen behind the title."_s,
                         u"Virtual backdrop | Guests are cut out on this computer and placed over the "
                         u"picture in every photo."_s}));
        EXPECT_EQ(form->titleField()->accessibleName(), u"Welcome title"_s);
        EXPECT_EQ(form->titleField()->placeholderText(), u"the event name"_s);
        for (PictureRow* row : {form->logoRow(), form->startRow(), form->backdropRow()}) {
            row->pick(picture);
        }
        ASSERT_TRUE(waitFor([&] {
            return form->logoRow()->pending() == 0 && form->startRow()->pending() == 0 &&
                   form->backdropRow()->pending() == 0;
        }));
        EXPECT_EQ(form->logoRow()->chooseButton()->text(), u"Choose logo…"_s);
        EXPECT_EQ(form->startRow()->chooseButton()->text(), u"Replace…"_s);
        EXPECT_EQ(form->backdropRow()->chooseButton()->text(), u"Replace…"_s);
        EXPECT_TRUE(form->logoRow()->removeButton()->isVisibleTo(form->logoRow()));

        // One "Settings" section holds the slideshow too, with the way to the booth's own settings.
        EXPECT_EQ(
            sectionsOn(form, EventEditView::Tab::settings),
            QStringList{u"Settings | \u201cBooth default\u201d follows the booth's own settings, now and "
                        u"when they change; the value in brackets is what the booth uses today. Change "
                        u"the booth's settings in General. Saving to the Lumabo Albums folder adds each "
                        u"session to an album named after the event in that folder (in the booth's "
                        u"Pictures folder); the booth checks that it may write there when you turn it "
                        u"on."_s});
        EXPECT_TRUE(form->settingsSection()->isAncestorOf(form->slideshowSwitch()));
        EXPECT_TRUE(
            form->slideshowSwitch()->toolTip().startsWith(u"The slideshow shows the event's photos"_s));
        if (!form->slideshowSwitch()->isChecked()) {
            form->slideshowSwitch()->click();
        }
        EXPECT_EQ(form->slideshowText(), c.slideshow);
        form->cancel();
        ASSERT_TRUE(waitFor([&] { return f.pane->editor() == nullptr; }));
    }
}
