// The event screens in the admin window at the booth's reference sizes, over this booth's own events.
// With LUMABO_SHOTS_DIR set, each rendering is also saved there as a PNG to look at.

#include "AdminTestSupport.h"
#include "admin/AdminLook.h"
#include "admin/AdminView.h"
#include "admin/DefaultableRows.h"
#include "admin/EventBadge.h"
#include "admin/EventEditView.h"
#include "admin/EventEditorView.h"
#include "admin/EventPhotosView.h"
#include "admin/EventReportView.h"
#include "admin/EventsAdminView.h"
#include "admin/EventsPane.h"
#include "admin/GuestExtrasSection.h"
#include "admin/WelcomePreview.h"
#include "booth/admin/EventAdmin.h"
#include "booth/engine/AppState.h"
#include "guest/AttractView.h"
#include "storage/AppSettings.h"
#include "storage/EventStore.h"
#include "support/TestImages.h"

#include <gtest/gtest.h>

#include <QCalendarWidget>
#include <QDateEdit>
#include <QDir>
#include <QFile>
#include <QListWidget>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
#include <QTableView>
#include <QTemporaryDir>

#include <cmath>

using namespace Snapwell;
using namespace AdminTest;
using namespace Qt::Literals::StringLiterals;

namespace {

// Real event screens are run over a seeded booth, and each is brought to a settled state, checked
// lightly and rendered. The fixture fills the store before a window is built; the tests then open
// one sheet at a time and close it before the next. Badges, printer lists, photos and previews
// arrive later, so a rendering is taken only after waitFor() has seen them and a few turns of the
// event loop have passed. The renderings are not compared with stored pictures: the checks are
// counts of colours, contrast, text widths and the state of the store.
const QList<QSize> kSizes{QSize(1024, 640), QSize(1280, 800), QSize(1920, 1080)};

// Without the variable this does nothing. A folder that cannot be made or a file that cannot be
// written does not fail a test either, since the renderings are only for looking at.
void save(const QImage& image, const QString& name) {
    const QString folder = qEnvironmentVariable("LUMABO_SHOTS_DIR");
    if (!folder.isEmpty() && QDir().mkpath(folder)) {
        image.save(QDir(folder).filePath(name + u".png"_s));
    }
}

// A rough test that something was drawn: a blank or half-built window has only a few colours.
// Every third pixel in both directions is enough for that and reads about a ninth of the image.
int colours(const QImage& image) {
    QSet<QRgb> seen;
    for (int y = 0; y < image.height(); y += 3) {
        for (int x = 0; x < image.width(); x += 3) {
            seen.insert(image.pixel(x, y));
        }
    }
    return static_cast<int>(seen.size());
}

// Returns void because ASSERT_TRUE needs that. If the file cannot be opened, the failure is
// recorded and only this call ends; the caller goes on.
void writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// A booth with a few events: a logo on one, sessions with pictures and a day of activity on the live one.
struct ShotsFixture : AdminFixture {
    // Leaves four events in the store: the live one that the booth already had and three created
    // here. The tests wait for exactly four rows or cards, so an event added or dropped here
    // changes them too.
    ShotsFixture() {
        engine.addStandardLayouts();
        // The running state has its own list of layouts, so it must be told to read them again
        // after they have been added.
        EngineTest::reloadLayouts(state());
        EventStore& store = state().events();
        const QString live = state().activeEvent().id;
        // Seven sessions 40 minutes apart, starting six hours ago: the last falls four hours after
        // the start, so two hours before now, and no entry lies in the future.
        const QDateTime start = QDateTime::currentDateTimeUtc().addSecs(-6 * 3600);
        const QList<QColor> tints{QColor(220, 120, 90), QColor(90, 150, 210),  QColor(120, 190, 120),
                                  QColor(200, 180, 90), QColor(160, 110, 200), QColor(90, 190, 190),
                                  QColor(230, 140, 170)};
        for (qsizetype index = 0; index < tints.size(); ++index) {
            // The index makes each name unique and keeps the names in order: index 2 gives
            // 20260613_1814_s2. The date in the name is fixed, while the logged times move with
            // the clock.
            const QString session = u"20260613_18%1_s%2"_s.arg(index * 7 % 60, 2, 10, QChar(u'0')).arg(index);
            const QString folder = engine.dataDir() + u"/events/"_s + live + u"/photos/"_s + session;
            writeFile(folder + u"/collage.jpg"_s,
                      TestImages::encoded(TestImages::marked(600, 400, tints[index], Qt::white), "jpeg"));
            // One session also has an animation beside its picture. The file is only the six bytes
            // of a GIF header, so there are no frames in it to play.
            if (index == 2) {
                writeFile(folder + u"/collage.gif"_s, "GIF89a");
            }
            // One session gets an empty file named hidden; there is nothing in it to read, so only
            // its presence can matter. The session still counts among the seven cells the photos
            // test waits for.
            if (index == 4) {
                writeFile(folder + u"/hidden"_s, QByteArray());
            }
            const QDateTime at = start.addSecs(index * 2400);
            // Indexes 0, 3 and 6 are logged as Strip and the other four as Postcard, so the report
            // has two unequal groups to show.
            store.log(Omberly::ActivityEntry(at, Omberly::ActivityEntry::Kind::session, session,
                                             index % 3 == 0 ? u"Strip"_s : u"Postcard"_s),
                      live);
            store.log(
                Omberly::ActivityEntry(at, Omberly::ActivityEntry::Kind::print, session, std::nullopt, 2),
                live);
            store.log(Omberly::ActivityEntry(at, Omberly::ActivityEntry::Kind::qr, session), live);
        }
        const auto wedding =
            store.create(u"Maya & Leo's wedding"_s, QDateTime::currentDateTimeUtc().addDays(12));
        if (wedding) {
            Omberly::Event branded = *wedding;
            branded.branding.accentHex = u"#3D7BD9"_s;
            store.save(branded);
            QImage logo(300, 300, QImage::Format_ARGB32);
            logo.fill(Qt::transparent);
            QPainter painter(&logo);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setBrush(QColor(61, 123, 217));
            painter.setPen(Qt::NoPen);
            painter.drawEllipse(QRectF(30, 30, 240, 240));
            // The painter has to be finished with the image before it is encoded.
            painter.end();
            // The event is read from the store again because the accent was saved through a copy;
            // wedding itself still holds the state from before.
            store.setLogo(TestImages::encoded(logo, "png"), *store.event(wedding->id));
        }
        store.create(u"Q&A night"_s, QDateTime::currentDateTimeUtc().addDays(30));
        // Logo bytes that are no picture: the badge keeps its accent behind the initials.
        if (const auto broken =
                store.create(u"Company summer party"_s, QDateTime::currentDateTimeUtc().addDays(40))) {
            Omberly::Event odd = *broken;
            odd.branding.accentHex = u"#8E5BD0"_s;
            store.save(odd);
        }
    }
    // Lives in the fixture because the admin windows are given its hooks. The tests declare the
    // fixture first, so it is destroyed after the window.
    RecordingHooks recorder;
};

// Null when the window shows another pane, which callers check before going on. No test here
// chooses a pane first: they rely on the admin window opening with the events.
EventsPane* eventsPane(AdminView& admin) {
    return qobject_cast<EventsPane*>(admin.pane());
}

// The contrast ratio of the web's accessibility guidelines.
double calendarLuminance(const QColor& color) {
    // Undoes the screen's gamma curve, since the weights below apply to linear light: a channel of
    // 0.5 counts for about 0.21 only. Very dark values lie on the straight part of the curve.
    const auto linear = [](double channel) {
        return channel <= 0.03928 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(color.redF()) + 0.7152 * linear(color.greenF()) + 0.0722 * linear(color.blueF());
}

// How a cell's number stands out: its most common colour is the ground, and the pixel that differs most
// from it is the ink (the middle of a stroke takes the text's full colour).
double cellContrast(const QImage& picture) {
    // Without an alpha channel, equal colours give equal keys in the count.
    const QImage image = picture.convertToFormat(QImage::Format_RGB32);
    QHash<QRgb, int> counts;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            ++counts[image.pixel(x, y)];
        }
    }
    QRgb ground = 0;
    // Below any real count, so the first colour seen is taken whatever its number.
    int most = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        if (it.value() > most) {
            most = it.value();
            ground = it.key();
        }
    }
    const double lg = calendarLuminance(QColor(ground));
    // A ratio of 1 is the ground against itself. It stays the answer for a cell with nothing drawn
    // in it, which then fails the check instead of passing unnoticed.
    double best = 1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        const double li = calendarLuminance(QColor(it.key()));
        // The lighter of the two always goes on top, so dark text on light and light text on dark
        // are measured alike. Black on white gives 1.05 / 0.05, which is 21, the highest possible
        // value.
        best = std::max(best, (std::max(li, lg) + 0.05) / (std::min(li, lg) + 0.05));
    }
    return best;
}

} // namespace

// The generic events screen over this booth's own event administration, as a console shows it.
TEST(EventScreensShots, ListFormPhotosAndReportAtEachSize) {
    for (const QSize size : kSizes) {
        // A new booth for each size, so that nothing done to the events at one size shows in the
        // renderings of the next.
        ShotsFixture f;
        EventsAdminView standalone(std::make_shared<EventAdmin>(f.state()), std::nullopt, u"the Trash"_s);
        AdminLook::apply(&standalone);
        // boundedTo() keeps both sides within the reference size if sizeFor() should ask for more.
        standalone.resize(AdminView::sizeFor(size).boundedTo(size) - QSize(211, 80));
        standalone.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&standalone));
        QWidget& admin = standalone;
        EventsAdminView* events = &standalone;
        ASSERT_TRUE(waitFor([&] { return events->rows().size() == 4; }));
        // The rows exist before their logos are decoded. A rendering taken now could show initials
        // where a logo belongs.
        ASSERT_TRUE(waitFor([&] {
            for (EventRow* row : events->rows()) {
                if (!row->badge()->settled()) {
                    return false;
                }
            }
            return true;
        }));
        EngineTest::spin(5);
        const QString suffix = u"-"_s + QString::number(size.width()) + u'x' + QString::number(size.height());
        QImage shot = admin.grab().toImage();
        EXPECT_GT(colours(shot), 40);
        save(shot, u"console-events-list"_s + suffix);

        // The edit form of the live event, page by page.
        EventRow* live = nullptr;
        for (EventRow* row : events->rows()) {
            if (row->isLive()) {
                live = row;
            }
        }
        ASSERT_NE(live, nullptr);
        click(live->openButton());
        ASSERT_NE(events->editView(), nullptr);
        EngineTest::spin(5);
        QScrollBar* bar = events->editView()->scrollArea()->verticalScrollBar();
        int page = 0;
        // Each page starts one viewport further down, less 60 pixels, so neighbouring pages
        // overlap and no row is seen only in halves: with a viewport of 500 the offsets are 0,
        // 440, 880. The last one is cut to the end of the bar, and a form that fits gives one
        // page.
        for (int offset = 0;; offset += events->editView()->scrollArea()->viewport()->height() - 60) {
            bar->setValue(std::min(offset, bar->maximum()));
            EngineTest::spin(3);
            save(admin.grab().toImage(), u"console-events-edit-"_s + QString::number(++page) + suffix);
            // The count of pages is a second way out. It ends the loop after 13 pages even if the
            // bar never reaches its end, for instance because the form keeps growing.
            if (bar->value() >= bar->maximum() || page > 12) {
                break;
            }
        }
        events->editView()->cancel();

        events->newEvent();
        EngineTest::spin(3);
        save(admin.grab().toImage(), u"console-events-new"_s + suffix);
        events->closeSheet();

        events->showPhotos(live->event());
        EventPhotosView* photos = events->photosView();
        ASSERT_NE(photos, nullptr);
        // All seven sessions have to be listed and their pictures decoded; the cells alone are
        // there earlier and would render without pictures.
        ASSERT_TRUE(waitFor([&] { return photos->cells().size() == 7 && !photos->decoding(); }));
        EngineTest::spin(5);
        shot = admin.grab().toImage();
        EXPECT_GT(colours(shot), 40);
        save(shot, u"console-events-photos"_s + suffix);
        events->closeSheet();

        events->showReport(live->event());
        EventReportView* report = events->reportView();
        ASSERT_NE(report, nullptr);
        // The path is set some time after the sheet opens, so its arrival is taken as the sign
        // that the report is complete.
        ASSERT_TRUE(waitFor([&] { return report->csvPath().has_value(); }));
        EngineTest::spin(5);
        save(admin.grab().toImage(), u"console-events-report"_s + suffix);
        events->closeSheet();

        // The Trash confirmation over the list.
        events->askToDelete(live->event());
        EngineTest::spin(5);
        ASSERT_NE(events->deleteDialog(), nullptr);
        save(events->deleteDialog()->grab().toImage(), u"console-events-delete"_s + suffix);
        events->dismissDelete();
    }
}

TEST(EventsPane, ANewEventWithALogoIsSavedAndMadeLiveOnThisBooth) {
    ShotsFixture f;
    AdminView admin(f.state(), f.link, f.recorder.hooks());
    admin.show();
    EventsPane* events = eventsPane(admin);
    ASSERT_NE(events, nullptr);
    // The wait also fixes the starting count: the new event has to make it five further down.
    ASSERT_TRUE(waitFor([&] { return events->cards().size() == 4; }));

    QTemporaryDir folder;
    const QString logo = folder.filePath(u"logo.png"_s);
    // Large enough to be scaled down on the way in, so the whole path from file to stored logo is
    // used and not a plain copy.
    writeFile(logo, TestImages::encoded(TestImages::marked(2000, 1000), "png"));
    events->newEvent();
    EventEditorView* editor = events->editor();
    ASSERT_NE(editor, nullptr);
    EventEditView* form = editor->form();
    // The spaces around the name are typed on purpose; the live event checked below must be called
    // "Spring fair" without them.
    QTest::keyClicks(form->nameField(), u"  Spring fair "_s);
    form->logoRow()->pick(logo);
    // Saving comes after the logo is prepared, so that the form has its bytes to hand over.
    ASSERT_TRUE(waitFor([&] { return form->logoRow()->pending() == 0; }));
    form->liveRow()->makeLiveSwitch()->click();
    click(form->saveButton());
    // The pane drops its editor once the save has gone through, so a null pointer is the signal to
    // look at the results.
    ASSERT_TRUE(waitFor([&] { return events->editor() == nullptr; }));

    EXPECT_EQ(f.state().activeEvent().name, u"Spring fair"_s);
    // Read back from the store by id, so the check does not rest on what the form or the running
    // state remembers.
    const std::optional<Omberly::Event> stored = f.state().events().event(f.state().activeEvent().id);
    ASSERT_TRUE(stored.has_value());
    EXPECT_TRUE(f.state().events().logoURL(*stored).has_value());
    ASSERT_EQ(events->cards().size(), 5);
    // Counted over all cards, since making one event live has to take the mark from the one
    // before: two live cards would be as wrong as none.
    int live = 0;
    for (EventCard* card : events->cards()) {
        if (card->isLive()) {
            ++live;
            EXPECT_EQ(card->event().id, stored->id);
            ASSERT_TRUE(waitFor([&] { return card->badge()->settled(); }));
            EXPECT_TRUE(card->badge()->showsLogo());
        }
    }
    EXPECT_EQ(live, 1);
    EXPECT_FALSE(events->errorMessage().has_value());
}

// The booth's own events pane in the admin window, its editor sheet tab by tab, its report sheet and
// its Trash confirmation.
TEST(EventScreensShots, PaneEditorAndSheetsAtEachSize) {
    for (const QSize size : kSizes) {
        ShotsFixture f;
        // The booth prints on the system's default queue: the editor's printer entry names it.
        f.engine.defaults->set(AppSettings::Keys::printerName, u"Photo_4x6"_s);
        AdminView admin(f.state(), f.link, f.recorder.hooks());
        admin.resize(AdminView::sizeFor(size).boundedTo(size));
        admin.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&admin));
        // The printer queues arrive later than the window. Without this wait the editor could be
        // rendered before it is able to name the printer.
        ASSERT_TRUE(waitFor([&] { return !f.state().printQueues().isEmpty(); }));
        EventsPane* events = eventsPane(admin);
        ASSERT_NE(events, nullptr);
        ASSERT_TRUE(waitFor([&] {
            // The cards appear before their numbers do; counted() tells when those are in. Only
            // then are the badges looked at one by one.
            if (events->cards().size() != 4 || !events->counted()) {
                return false;
            }
            for (EventCard* card : events->cards()) {
                if (!card->badge()->settled()) {
                    return false;
                }
            }
            return true;
        }));
        EngineTest::spin(5);
        const QString suffix = u"-"_s + QString::number(size.width()) + u'x' + QString::number(size.height());
        QImage shot = admin.grab().toImage();
        EXPECT_GT(colours(shot), 40);
        save(shot, u"pane-list"_s + suffix);

        EventCard* live = nullptr;
        for (EventCard* card : events->cards()) {
            if (card->isLive()) {
                live = card;
            }
        }
        ASSERT_NE(live, nullptr);
        // A copy, because the report and the delete dialog are opened after two editors have come
        // and gone, and by then the card need not be the same one.
        const Omberly::Event liveEvent = live->event();
        click(live->editButton());
        EventEditorView* editor = events->editor();
        ASSERT_NE(editor, nullptr);
        // Three things load on their own here: the stored logo, the list of layouts and the
        // pictures in the welcome preview. The first rendering needs them all.
        ASSERT_TRUE(waitFor([&] {
            return editor->form()->logoRow()->pending() == 0 && editor->form()->layoutsSection()->listed() &&
                   editor->preview()->screen()->picturesReady();
        }));
        for (const EventEditView::Tab tab : EventEditView::tabs()) {
            editor->form()->setTab(tab);
            EngineTest::spin(5);
            // Asked again on every tab, since the preview stands beside the form in the same
            // rendering and may have been set to work once more by the switch.
            ASSERT_TRUE(waitFor([&] { return editor->preview()->screen()->picturesReady(); }));
            shot = editor->grab().toImage();
            // The bound is lower than for the whole window, because a single tab of the editor may
            // hold little more than text and plain fields.
            EXPECT_GT(colours(shot), 30);
            // Only the first word of the tab's title, in lower case, goes into the file name,
            // which keeps spaces out of it. Two tabs starting with the same word would write to
            // the same file.
            save(shot,
                 u"pane-editor-"_s + EventEditView::tabTitle(tab).section(u' ', 0, 0).toLower() + suffix);
        }
        editor->form()->cancel();
        ASSERT_TRUE(waitFor([&] { return events->editor() == nullptr; }));

        // A new event, with a welcome picture and a logo chosen and the title typed.
        QTemporaryDir pictures;
        const QString start = pictures.filePath(u"start.jpg"_s);
        writeFile(start, TestImages::encoded(TestImages::marked(1600, 1000, QColor(70, 110, 160), Qt::white),
                                             "jpeg"));
        events->newEvent();
        EventEditorView* fresh = events->editor();
        ASSERT_NE(fresh, nullptr);
        QTest::keyClicks(fresh->form()->nameField(), u"Garden party"_s);
        fresh->form()->setTab(EventEditView::Tab::look);
        fresh->form()->startRow()->pick(start);
        ASSERT_TRUE(waitFor([&] {
            return fresh->form()->startRow()->pending() == 0 && fresh->form()->layoutsSection()->listed();
        }));
        // Gives the chosen picture time to reach the preview. Asked at once, picturesReady() could
        // still be answering for the state before the pick.
        EngineTest::spin(5);
        ASSERT_TRUE(waitFor([&] { return fresh->preview()->screen()->picturesReady(); }));
        save(fresh->grab().toImage(), u"pane-editor-new"_s + suffix);
        fresh->form()->cancel();
        ASSERT_TRUE(waitFor([&] { return events->editor() == nullptr; }));

        events->showReport(liveEvent);
        ASSERT_NE(events->reportView(), nullptr);
        EventReportView* report = events->reportView();
        ASSERT_TRUE(waitFor([&] { return report->csvPath().has_value(); }));
        EngineTest::spin(5);
        // The sheet is grabbed itself and not through the admin window, so the rendering holds the
        // report alone.
        save(events->reportSheet()->grab().toImage(), u"pane-report"_s + suffix);
        events->reportSheet()->close();

        events->askToDelete(liveEvent);
        EngineTest::spin(5);
        ASSERT_NE(events->deleteDialog(), nullptr);
        save(events->deleteDialog()->grab().toImage(), u"pane-delete"_s + suffix);
        events->deleteDialog()->close();
    }
}

// Weekend days were the calendar's stock red, too dark to read on the popup's dark ground.
TEST(EventScreensShots, TheDatePopupsNumbersAreReadableOnItsDarkGround) {
    ShotsFixture f;
    AdminView admin(f.state(), f.link, f.recorder.hooks());
    admin.resize(AdminView::sizeFor(QSize(1280, 800)).boundedTo(QSize(1280, 800)));
    admin.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&admin));
    EventsPane* events = eventsPane(admin);
    ASSERT_NE(events, nullptr);
    events->newEvent();
    EventEditorView* editor = events->editor();
    ASSERT_NE(editor, nullptr);
    QDateEdit* date = editor->form()->dateField();
    // A Saturday: its month shows whole weeks of weekdays and weekends.
    date->setDate(QDate(2026, 6, 13));
    EngineTest::spin(5);
    // Twelve pixels in from the right edge at half height is where the field has its drop-down
    // button; a click on the digits would only place the cursor.
    QTest::mouseClick(date, Qt::LeftButton, {}, QPoint(date->width() - 12, date->height() / 2));
    QCalendarWidget* calendar = date->calendarWidget();
    ASSERT_NE(calendar, nullptr);
    ASSERT_TRUE(waitFor([&] { return calendar->isVisible(); }));
    // The object name Qt gives the table inside its calendar. The widget has no public way to that
    // table, so a null result here would mean that Qt has changed the name.
    auto* view = calendar->findChild<QTableView*>(u"qt_calendar_calendarview"_s);
    ASSERT_NE(view, nullptr);
    EngineTest::spin(5);
    save(calendar->window()->grab().toImage(), u"event-date-popup"_s);

    QAbstractItemModel* days = view->model();
    // The columns of the 13th (a Saturday), the 14th (a Sunday) and the 10th (a Wednesday).
    const auto columnOf = [days](int day) {
        // Row 0 holds the names of the weekdays. The search runs from the top, so June's own 10th
        // is met before a 10 from the days of July shown below it.
        for (int row = 1; row < days->rowCount(); ++row) {
            for (int column = 0; column < days->columnCount(); ++column) {
                if (days->index(row, column).data().toString() == QString::number(day)) {
                    return column;
                }
            }
        }
        // Day not found; the loop below refuses a negative column before using it.
        return -1;
    };
    // The viewport and not the whole table, because visualRect() gives its positions relative to
    // the viewport.
    const QImage shown = view->viewport()->grab().toImage();
    const struct {
        const char* what;
        int column;
    } columns[] = {{"Saturday", columnOf(13)}, {"Sunday", columnOf(14)}, {"Wednesday", columnOf(10)}};
    for (const auto& c : columns) {
        SCOPED_TRACE(c.what);
        ASSERT_GE(c.column, 0);
        // The middle weeks of the month, away from the chosen day's highlight.
        for (int row = 2; row <= 4; ++row) {
            const QModelIndex index = days->index(row, c.column);
            // The chosen day is drawn on its highlight, so its colours say nothing about ordinary
            // cells.
            if (index.data().toString() == u"13"_s) {
                continue;
            }
            const QRect cell = view->visualRect(index);
            // Cells are measured in logical pixels but the grab is in device pixels, so position
            // and size are both scaled: at a ratio of 2, a cell of 40 by 30 at (80, 60) is copied
            // as 80 by 60 from (160, 120).
            const double ratio = cellContrast(shown.copy(
                QRect(cell.topLeft() * shown.devicePixelRatio(), cell.size() * shown.devicePixelRatio())));
            // 4.5 to 1 is the least the accessibility guidelines accept for text of normal size.
            EXPECT_GE(ratio, 4.5) << "the " << index.data().toString().toStdString() << "th";
        }
    }
    // The popup is a window of its own and is closed before the editor beneath it.
    calendar->window()->close();
    editor->form()->cancel();
    ASSERT_TRUE(waitFor([&] { return events->editor() == nullptr; }));
}

// The consent field's placeholder wrapped and its second line was cut: at the editor's widths it reads on
// one line, in a field as high as that line.
TEST(EventScreensShots, TheConsentPlaceholderReadsOnOneLineAtEachSize) {
    for (const QSize size : kSizes) {
        SCOPED_TRACE(size.width());
        ShotsFixture f;
        AdminView admin(f.state(), f.link, f.recorder.hooks());
        admin.resize(AdminView::sizeFor(size).boundedTo(size));
        admin.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&admin));
        EventsPane* events = eventsPane(admin);
        ASSERT_NE(events, nullptr);
        events->newEvent();
        EventEditorView* editor = events->editor();
        ASSERT_NE(editor, nullptr);
        editor->form()->setTab(EventEditView::Tab::guests);
        GuestExtrasSection* extras = editor->form()->guestExtras();
        ASSERT_NE(extras, nullptr);
        // Collecting phone numbers is enough to bring up the consent field, so email needs no
        // setting up here.
        extras->phoneSwitch()->click();
        EngineTest::spin(5);
        GrowingTextField* consent = extras->consentField();
        // isVisible() is right here, because the window is on the screen: it also requires the tab
        // and every parent of the field to be shown, and the widths below mean nothing before
        // that.
        ASSERT_TRUE(waitFor([&] { return consent->isVisible(); }));
        EngineTest::spin(5);
        save(editor->grab().toImage(), u"editor-consent-"_s + QString::number(size.width()));
        const int margin = static_cast<int>(consent->document()->documentMargin());
        const int room = consent->viewport()->width() - 2 * margin;
        const QFontMetrics metrics(consent->font());
        // The advance is the width of the text set on a single line, without wrapping. If it fits
        // between the margins, the field has no reason to break it.
        EXPECT_LE(metrics.horizontalAdvance(consent->placeholderText()), room);
        // The bound leaves some slack but no room for a field of three lines: with a line spacing
        // of 20 and a margin of 4, one line needs 28 and at most 48 is allowed.
        EXPECT_LE(consent->viewport()->height(), 2 * metrics.lineSpacing() + 2 * margin);
        editor->form()->cancel();
        ASSERT_TRUE(waitFor([&] { return events->editor() == nullptr; }));
    }
}
