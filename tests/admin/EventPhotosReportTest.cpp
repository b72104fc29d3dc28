// The event photos view and the event report view, through a fake event administration backend.

#include "AdminTestSupport.h"
#include "FakeEventAdminBackend.h"
#include "admin/AdminForm.h"
#include "admin/EventPhotosView.h"
#include "admin/EventReportView.h"
#include "support/TestImages.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>

using namespace Snapwell;
using namespace AdminTest;
using namespace Qt::Literals::StringLiterals;
using Omberly::Event;
using Omberly::SessionSummary;
using R = Omberly::AdminRequest;
using A = Omberly::AdminResponse;

namespace {

// An event with a fixed id, name and date, so titles, file names and request ids can be compared
// with literal texts.
Event gala() {
    const QDateTime date = QDateTime::fromSecsSinceEpoch(1781280000, Qt::UTC);
    return Event(u"gala"_s, u"Summer gala"_s, date, {}, {}, {}, date);
}

// Makes one entry of the booth's list. With a thumbnail the entry carries a real JPEG, so the view
// has something to decode; without one, the cell has to manage with no picture.
SessionSummary session(const QString& name, bool hidden, bool animated, bool thumbnail = true) {
    SessionSummary made;
    made.name = name;
    made.hidden = hidden;
    made.animated = animated;
    if (thumbnail) {
        made.thumbnail = TestImages::encoded(TestImages::marked(160, 120), "jpeg");
    }
    return made;
}

} // namespace

// ---- Photos -------------------------------------------------------------------------------------------

TEST(EventPhotosView, ShowsWhatTheBoothAnswers) {
    // Pairs an answer from the booth with the state and error the view must end in. An empty list
    // is a state of its own and not an error. The last case answers with a kind that doesn't fit
    // the question, which must end in the general "unsupported" text instead of endless loading.
    struct Case {
        A answer;
        QString state;
        std::optional<QString> error;
    };
    const QList<Case> cases{
        {A::Sessions{{}}, u"empty"_s, std::nullopt},
        {A::Sessions{{session(u"s1"_s, false, false)}}, u"grid"_s, std::nullopt},
        {A::failed(u"That event no longer exists."_s), u"failed"_s, u"That event no longer exists."_s},
        {A(Omberly::AdminResponseCases::Done{}), u"failed"_s, EventPhotosView::unsupported},
    };
    for (const Case& c : cases) {
        auto backend = std::make_shared<FakeEventAdminBackend>();
        backend->answer = [&](const R&) {
            return c.answer;
        };
        EventPhotosView view(backend, gala());
        EXPECT_EQ(view.title(), u"Photos \u00b7 Summer gala"_s);
        // The view is in its loading state before load() is called. The request count further down
        // shows that building the view asks nothing by itself.
        EXPECT_EQ(view.shownState(), u"loading"_s);
        view.load();
        // The list arrives first and its thumbnails are decoded afterwards, so both have to be
        // finished before the check.
        ASSERT_TRUE(waitFor([&] { return view.shownState() != u"loading"_s && !view.decoding(); }));
        EXPECT_EQ(view.shownState(), c.state);
        EXPECT_EQ(view.error(), c.error);
        ASSERT_EQ(backend->requests.size(), 1);
        EXPECT_EQ(backend->requests[0].as<R::Sessions>()->eventID, u"gala"_s);
    }
}

TEST(EventPhotosView, AClickAsksForTheOppositeAndTheAnswerDecidesTheLook) {
    auto backend = std::make_shared<FakeEventAdminBackend>();
    QList<SessionSummary> sessions{session(u"s1"_s, false, true), session(u"s2"_s, true, false, false)};
    // Plays a booth that keeps state: a hide request changes the matching entry, and the reply to
    // either kind of request is the full list. The view can therefore redraw from the reply
    // without asking again.
    backend->answer = [&](const R& request) -> A {
        if (const auto* hide = request.as<R::SetSessionHidden>()) {
            for (SessionSummary& each : sessions) {
                if (each.name == hide->session) {
                    each.hidden = hide->hidden;
                }
            }
        }
        return A::Sessions{sessions};
    };
    EventPhotosView view(backend, gala());
    view.resize(800, 600);
    view.load();
    ASSERT_TRUE(waitFor([&] { return view.cells().size() == 2 && !view.decoding(); }));
    // The first entry is visible and animated, so it has the play badge and full opacity. The
    // second is hidden, and its spoken name offers the opposite action.
    SessionCell* animated = view.cells()[0];
    EXPECT_EQ(animated->badgeSymbol(), u"play.circle.fill"_s);
    EXPECT_EQ(animated->pictureOpacity(), 1.0);
    EXPECT_EQ(animated->accessibleName(), u"Photo. Tap to hide from gallery"_s);
    EXPECT_EQ(view.cells()[1]->accessibleName(), u"Hidden photo. Tap to show in gallery"_s);

    click(animated);
    // Request 0 was the list, so the click must have added exactly one more.
    ASSERT_TRUE(waitFor([&] { return backend->requests.size() == 2 && !view.decoding(); }));
    const auto* sent = backend->requests[1].as<R::SetSessionHidden>();
    ASSERT_NE(sent, nullptr);
    EXPECT_EQ(sent->eventID, u"gala"_s);
    EXPECT_EQ(sent->session, u"s1"_s);
    EXPECT_TRUE(sent->hidden);
    // The cell is fetched from the view again, because the look has to come from the booth's reply
    // and not from the click.
    ASSERT_TRUE(waitFor([&] { return view.cells().size() == 2 && view.cells()[0]->session().hidden; }));
    // The hidden mark takes the place of the play badge, although the session is still animated.
    EXPECT_EQ(view.cells()[0]->badgeSymbol(), u"eye.slash.fill"_s);
    EXPECT_EQ(view.cells()[0]->pictureOpacity(), 0.3);

    click(view.cells()[1]);
    ASSERT_TRUE(waitFor([&] { return backend->requests.size() == 3; }));
    const auto* shown = backend->requests[2].as<R::SetSessionHidden>();
    ASSERT_NE(shown, nullptr);
    // The second session was hidden from the start, so the same click now asks for false.
    EXPECT_FALSE(shown->hidden);
}

TEST(EventPhotosView, AFailedHideIsShownAboveTheUnchangedGrid) {
    auto backend = std::make_shared<FakeEventAdminBackend>();
    const QList<SessionSummary> sessions{session(u"s1"_s, false, false)};
    backend->answer = [&](const R&) {
        return A::Sessions{sessions};
    };
    EventPhotosView view(backend, gala());
    view.load();
    ASSERT_TRUE(waitFor([&] { return view.cells().size() == 1 && !view.decoding(); }));
    EXPECT_TRUE(view.failureLine()->isHidden());

    // From here on the booth refuses everything, while the grid from the first answer is still on
    // screen.
    backend->answer = [](const R&) {
        return A::failed(u"Lost the connection to the booth."_s);
    };
    view.toggle(sessions[0]);
    ASSERT_TRUE(waitFor([&] { return view.error().has_value(); }));
    // A failure on the first load gives the "failed" state. Here there is a grid to keep, so the
    // state stays "grid" and the error gets a line of its own.
    EXPECT_EQ(view.shownState(), u"grid"_s);
    EXPECT_FALSE(view.failureLine()->isHidden());
    EXPECT_EQ(view.failureLine()->text(), u"Lost the connection to the booth."_s);
    EXPECT_FALSE(view.cells()[0]->session().hidden);

    // The next list clears it.
    backend->answer = [&](const R&) {
        return A::Sessions{sessions};
    };
    // A new list that arrives is what removes the message. The refused change itself is not sent
    // again.
    view.load();
    ASSERT_TRUE(waitFor([&] { return !view.error().has_value() && !view.decoding(); }));
    EXPECT_TRUE(view.failureLine()->isHidden());
}

// ---- Report -------------------------------------------------------------------------------------------

namespace {

// Builds a report with fixed totals. A peak from 0 to 23 puts 7 into that hour, while a negative
// one leaves every hour as it was, which stands for an event with no activity.
Omberly::EventReport report(std::optional<qint64> uploads, std::map<QString, qint64> layouts, qint64 peak) {
    Omberly::EventReport made;
    made.sessions = 25;
    made.prints = 30;
    made.cloudUploads = uploads;
    made.layouts = std::move(layouts);
    if (peak >= 0) {
        made.hours[peak] = 7;
    }
    return made;
}

} // namespace

TEST(EventReportView, TilesLayoutsAndTheBusiestHour) {
    // Six tiles are always there. Uploads that are unknown and uploads that are zero both add
    // nothing; any real number adds a seventh tile at the end.
    EXPECT_EQ(EventReportView::tiles(report(std::nullopt, {}, -1)).size(), 6);
    EXPECT_EQ(EventReportView::tiles(report(0, {}, -1)).size(), 6);
    const auto seven = EventReportView::tiles(report(3, {}, -1));
    ASSERT_EQ(seven.size(), 7);
    EXPECT_EQ(seven.last().label, u"Online uploads"_s);
    EXPECT_EQ(seven.last().value, 3);

    // Rows are sorted by count, highest first, and each bar is a share of the highest: with 5, 10
    // and 10 the first two rows are full and A comes last with 5/10 = 0.5. The order of the two
    // equal rows is left open.
    const auto rows =
        EventReportView::layoutRows(report(std::nullopt, {{u"A"_s, 5}, {u"B"_s, 10}, {u"C"_s, 10}}, -1));
    ASSERT_EQ(rows.size(), 3);
    EXPECT_EQ(rows[0].fraction, 1.0);
    EXPECT_EQ(rows[1].fraction, 1.0);
    EXPECT_EQ(rows[2].name, u"A"_s);
    EXPECT_EQ(rows[2].fraction, 0.5);

    // The hour after 23 is 00, not 24. With no activity in any hour the text is empty.
    EXPECT_EQ(EventReportView::busiestText(report(std::nullopt, {}, 23)), u"Busiest: 23:00\u201300:00"_s);
    EXPECT_EQ(EventReportView::busiestText(report(std::nullopt, {}, 9)), u"Busiest: 09:00\u201310:00"_s);
    EXPECT_EQ(EventReportView::busiestText(report(std::nullopt, {}, -1)), QString());

    // A time span needs both ends, so a report with only a first time gives an empty text.
    Omberly::EventReport half = report(std::nullopt, {}, -1);
    half.first = QDateTime::currentDateTimeUtc();
    EXPECT_EQ(EventReportView::spanText(half), QString());
    half.last = half.first->addSecs(3600);
    // Only the dash is checked, because the times come from the real clock and differ from run to
    // run.
    EXPECT_TRUE(EventReportView::spanText(half).contains(u" \u2013 "_s));

    // The name is put in lower case and its space becomes a hyphen. A name with nothing usable in
    // a file name, such as one made only of symbols, falls back to "event".
    EXPECT_EQ(EventReportView::csvFileName(u"Summer gala"_s), u"summer-gala-report.csv"_s);
    EXPECT_EQ(EventReportView::csvFileName(u"\u2728\u2728"_s), u"event-report.csv"_s);
}

TEST(EventReportView, EachExportGoesIntoAPrivateFolderOfItsOwn) {
    QTemporaryDir root;
    const auto first = EventReportView::writeCSV(root.path(), u"gala-report.csv"_s, u"metric,value\n"_s);
    // Same root, same name and same content as before, so only a new folder for each export can
    // keep the two paths apart.
    const auto second = EventReportView::writeCSV(root.path(), u"gala-report.csv"_s, u"metric,value\n"_s);
    ASSERT_TRUE(first && second);
    EXPECT_NE(*first, *second);
    for (const QString& path : {*first, *second}) {
        const QFileInfo file(path);
        EXPECT_EQ(file.fileName(), u"gala-report.csv"_s);
        // Guests' figures are for the booth's own user: neither the group nor others may read or
        // write the file, and the mask below asks the same of its folder.
        EXPECT_EQ(file.permissions() &
                      (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther),
                  QFile::Permissions());
        const QFileInfo folder(file.absolutePath());
        // The folder must be a new one below the root, not the root itself.
        EXPECT_NE(QDir(folder.absoluteFilePath()), QDir(root.path()));
        EXPECT_EQ(folder.permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::ExeGroup |
                                          QFile::ExeOther | QFile::WriteGroup | QFile::WriteOther),
                  QFile::Permissions());
    }
    // A root that cannot take a folder: no file, no crash.
    EXPECT_FALSE(
        EventReportView::writeCSV(root.filePath(u"missing/deeper"_s), u"x.csv"_s, u"x"_s).has_value());
}

TEST(EventReportView, LoadsDrawsAndExports) {
    QTemporaryDir temp;
    auto backend = std::make_shared<FakeEventAdminBackend>();
    backend->answer = [](const R&) {
        return A::Report{report(3, {{u"Strip"_s, 4}, {u"Postcard"_s, 2}}, 20)};
    };
    EventReportView view(backend, gala());
    // Set before load(), because the CSV is written as part of loading and should land in this
    // test's own folder.
    view.tempRoot = temp.path();
    const QString target = temp.filePath(u"saved.csv"_s);
    // Takes the place of the file dialog: it checks the suggested name and answers with the target
    // path.
    view.chooseExportPath = [&](const QString& suggested) {
        EXPECT_EQ(suggested, u"summer-gala-report.csv"_s);
        return std::optional<QString>(target);
    };
    EXPECT_EQ(view.title(), u"Report \u00b7 Summer gala"_s);
    EXPECT_NE(view.countingRow(), nullptr);
    view.load();
    // The CSV path is awaited as the sign that loading is complete. The widgets checked next
    // depend on the same answer.
    ASSERT_TRUE(waitFor([&] { return view.csvPath().has_value(); }));
    EXPECT_EQ(backend->requests[0].as<R::Report>()->eventID, u"gala"_s);
    // Three uploads are more than zero, so the seventh tile is there.
    EXPECT_EQ(view.tileWidgets().size(), 7);
    ASSERT_EQ(view.bars().size(), 2);
    ASSERT_NE(view.hoursSection(), nullptr);
    EXPECT_EQ(view.hoursSection()->footer(), u"Busiest: 20:00\u201321:00"_s);
    ASSERT_NE(view.exportButton(), nullptr);
    view.exportButton()->click();
    ASSERT_TRUE(waitFor([&] { return QFile::exists(target); }));
    QFile saved(target);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    // The saved file must equal the CSV made directly from an identical report, so nothing is lost
    // between the temporary copy and the chosen target.
    EXPECT_EQ(QString::fromUtf8(saved.readAll()),
              report(3, {{u"Strip"_s, 4}, {u"Postcard"_s, 2}}, 20).csv(u"Summer gala"_s));
}

TEST(EventReportView, FailuresAreShownInPlaceOfTheReport) {
    // One answer is a refusal with its own text, the other a reply of the wrong kind that gets the
    // fixed "unsupported" text.
    const QList<std::pair<A, QString>> cases{
        {A::failed(u"Not connected to the booth."_s), u"Not connected to the booth."_s},
        {A(Omberly::AdminResponseCases::Done{}), EventReportView::unsupported},
    };
    for (const auto& c : cases) {
        const A& answer = c.first;
        const QString& text = c.second;
        auto backend = std::make_shared<FakeEventAdminBackend>();
        backend->answer = [&](const R&) {
            return answer;
        };
        EventReportView view(backend, gala());
        view.load();
        ASSERT_TRUE(waitFor([&] { return view.error().has_value(); }));
        EXPECT_EQ(view.error(), std::optional<QString>(text));
        // The failure row takes the place of the counting row. With no report there are no tiles,
        // and nothing to export is offered.
        EXPECT_EQ(view.countingRow(), nullptr);
        EXPECT_NE(view.failureRow(), nullptr);
        EXPECT_TRUE(view.tileWidgets().isEmpty());
        EXPECT_EQ(view.exportSection(), nullptr);
    }
}
