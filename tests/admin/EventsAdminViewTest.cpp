// The events list, its edit form and the save pipeline, through a fake event administration backend.

#include "admin/EventsAdminView.h"
#include "AdminTestSupport.h"
#include "FakeEventAdminBackend.h"
#include "admin/DefaultableRows.h"
#include "admin/EventBadge.h"
#include "admin/EventEditView.h"
#include "admin/EventSavePipeline.h"
#include "admin/GuestExtrasSection.h"
#include "admin/OnlineEventSection.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QCoroTask>
#include <QCoroTimer>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QSignalSpy>
#include <QToolButton>

using namespace Snapwell;
using namespace AdminTest;
using namespace Qt::Literals::StringLiterals;
using Omberly::AdminEventList;
using Omberly::Event;
using R = Omberly::AdminRequest;
using A = Omberly::AdminResponse;

namespace {

// A fixed UTC instant instead of the current time keeps the events identical from run to run, so
// tests can compare whole lists and dates.
Event event(const QString& id, const QString& name) {
    const QDateTime date = QDateTime::fromSecsSinceEpoch(1781280000, Qt::UTC);
    return Event(id, name, date, {}, {}, {}, date);
}

// `live` is the identifier of the live event, not a position in the list. `counts` maps event
// identifiers to session counts; an identifier may be absent from it, and the row tests rely on
// that.
AdminEventList listOf(const QList<Event>& events, const QString& live,
                      std::map<QString, qint64> counts = {}) {
    return AdminEventList(events, live, std::move(counts), {}, {});
}

A eventsAnswer(const AdminEventList& list) {
    return A::Events{list};
}

// Coroutines of their own (not lambdas, whose captures end with the statement) that keep a task's
// outcome.
template <class T>
QCoro::Task<> keep(QCoro::Task<T> task, std::optional<T>* out) {
    *out = co_await task;
}

// The overload for tasks without a result, which have no value to store, so a flag marks the end.
// The task is taken by value and so lives in this coroutine's own frame; `done` stays a plain
// pointer and must outlive the wait.
QCoro::Task<> keep(QCoro::Task<> task, bool* done) {
    co_await task;
    *done = true;
}

// Runs a task to its end on the event loop.
template <class T>
T finish(QCoro::Task<T> task) {
    // Stays empty until the task has delivered, which separates "not finished" from a finished
    // task whose own result is an empty optional, as `run` gives on success.
    std::optional<T> result;
    // The returned task can be dropped: a QCoro task starts at once, and the coroutine carries on
    // without its handle.
    keep(std::move(task), &result);
    // EXPECT and not ASSERT, because the ASSERT macros return without a value and this function
    // has one. After a timeout the test is marked failed and gets a default-constructed T instead
    // of reading an empty optional.
    EXPECT_TRUE(waitFor([&] { return result.has_value(); }));
    return result.value_or(T());
}

// Same wait for a task that only ends, such as `load()` or `duplicate()`.
void finish(QCoro::Task<> task) {
    bool done = false;
    keep(std::move(task), &done);
    EXPECT_TRUE(waitFor([&] { return done; }));
}

// Two events, with "a" live: one session for "a", three for "b". Every request except the settings
// one is answered with the current `booth`, so deletes and saves succeed without changing the list
// unless a test changes it.
struct ListFixture {
    ListFixture() {
        // Captures `this` and reads `booth` when a request arrives. A test can therefore edit
        // `booth` before loading and have the edit served, but the fixture must stay where it was
        // built while the backend is in use.
        backend->answer = [this](const R& request) -> A {
            if (request.is<R::Settings>()) {
                return A::failed(u"no settings"_s);
            }
            return eventsAnswer(booth);
        };
    }
    std::shared_ptr<FakeEventAdminBackend> backend = std::make_shared<FakeEventAdminBackend>();
    AdminEventList booth = listOf({event(u"a"_s, u"Summer gala"_s), event(u"b"_s, u"Winter ball"_s)}, u"a"_s,
                                  {{u"a"_s, 1}, {u"b"_s, 3}});
};

} // namespace

// Two passes: with defaults already on the backend only the list is requested; without them a
// settings request follows the list. The fixture fails that second request, which must neither
// block the list nor show an error.
TEST(EventsAdminView, LoadsTheListThenAsksForDefaultsOnlyWhenTheBackendHasNone) {
    for (const bool known : {true, false}) {
        ListFixture f;
        if (known) {
            // Only the presence of a value matters here, so a default-constructed one will do.
            f.backend->defaults = Omberly::ResolvedSettings{};
        }
        EventsAdminView view(f.backend);
        // Until a list has arrived no event can be created; the same button is checked again after
        // the load.
        EXPECT_FALSE(view.newEventButton()->isEnabled());
        finish(view.load());
        EXPECT_EQ(f.backend->sent(),
                  known ? QStringList{u"listEvents"_s} : (QStringList{u"listEvents"_s, u"settings"_s}));
        ASSERT_TRUE(view.list().has_value());
        EXPECT_TRUE(view.newEventButton()->isEnabled());
        EXPECT_EQ(view.rows().size(), 2);
        // A failed settings answer is silent.
        EXPECT_FALSE(view.errorMessage().has_value());
    }
}

// Follows a settings answer into the view's resolved defaults, for fields the booth sets and for
// fields it leaves out.
TEST(EventsAdminView, DefaultsFromTheBoothSettingsAnswer) {
    ListFixture f;
    Omberly::BoothSettings booth;
    booth.countdown = 5;
    booth.copies = 2;
    booth.printMode = Omberly::PrintMode::off;
    booth.shareEnabled = true;
    f.backend->answer = [&](const R& request) -> A {
        if (request.is<R::Settings>()) {
            return A::Settings{booth};
        }
        return eventsAnswer(f.booth);
    };
    EventsAdminView view(f.backend);
    finish(view.load());
    ASSERT_TRUE(view.defaults().has_value());
    EXPECT_EQ(view.defaults()->countdown, 5);
    EXPECT_EQ(view.defaults()->copies, 2);
    EXPECT_EQ(view.defaults()->printMode, Omberly::PrintMode::off);
    EXPECT_TRUE(view.defaults()->shareEnabled);
    // The remaining three were not set on `booth` above, so they check what an untouched setting
    // resolves to: false, off, and no limit at all.
    EXPECT_FALSE(view.defaults()->retakeEachPhoto);
    EXPECT_EQ(view.defaults()->skinSmoothing, Omberly::SkinSmoothing::off);
    EXPECT_FALSE(view.defaults()->printLimitPerEvent.has_value());
}

// Two requests are in flight together and answered in reverse order. The view has to go by the
// order of asking, not of arrival, or the late first answer would bring back "Old name" and drop
// event "c".
TEST(EventsAdminView, AStaleListAnswerNeverReplacesANewerOne) {
    ListFixture f;
    // While holding, the backend parks requests in `waiting` instead of answering, and the test
    // resolves them by index: 0 is the first refresh, 1 the second.
    f.backend->holding = true;
    EventsAdminView view(f.backend);
    view.refresh();
    view.refresh();
    ASSERT_EQ(f.backend->waiting.size(), 2);
    const AdminEventList older = listOf({event(u"a"_s, u"Old name"_s)}, u"a"_s);
    const AdminEventList newer = listOf({event(u"a"_s, u"New name"_s), event(u"c"_s, u"Added"_s)}, u"c"_s);
    f.backend->resolve(1, eventsAnswer(newer));
    ASSERT_TRUE(waitFor([&] { return view.list().has_value(); }));
    f.backend->resolve(0, eventsAnswer(older));
    // The expected outcome is that nothing changes, so there is no condition to wait for; a few
    // turns of the event loop give the stale answer its chance to do damage.
    EngineTest::spin(5);
    EXPECT_EQ(view.list(), newer);
    EXPECT_EQ(view.rows().size(), 2);
}

// `run` reports a failure twice: as its return value for the caller and as the error row in the
// view. The next request that succeeds returns nullopt and removes the row.
TEST(EventsAdminView, AFailedRequestKeepsTheListAndShowsTheSentenceUntilOneSucceeds) {
    ListFixture f;
    EventsAdminView view(f.backend);
    finish(view.load());
    f.backend->answer = [](const R&) {
        return A::failed(u"A guest is using this event."_s);
    };
    EXPECT_EQ(finish(view.run(R::DeleteEvent{u"a"_s})),
              std::optional<QString>(u"A guest is using this event."_s));
    // The failed delete leaves the earlier list in place, events and counts included.
    EXPECT_EQ(view.list(), f.booth);
    ASSERT_NE(view.errorRow(), nullptr);
    EXPECT_EQ(qobject_cast<NoticeLine*>(view.errorRow())->text(), u"A guest is using this event."_s);
    f.backend->answer = [&](const R&) {
        return eventsAnswer(f.booth);
    };
    EXPECT_EQ(finish(view.run(R::ListEvents{})), std::nullopt);
    EXPECT_EQ(view.errorRow(), nullptr);
}

// With no earlier list to fall back on, the loading label must give way to the error, there are no
// rows, and New event stays disabled because no list ever arrived.
TEST(EventsAdminView, AFailedFirstLoadShowsOnlyTheError) {
    ListFixture f;
    f.backend->answer = [](const R&) {
        return A::failed(u"Not connected to the booth."_s);
    };
    // The booth label exists because a booth name is passed; the views built without one have a
    // null label.
    EventsAdminView view(f.backend, u"Booth iPad"_s);
    finish(view.load());
    EXPECT_EQ(view.loadingLabel(), nullptr);
    EXPECT_NE(view.errorRow(), nullptr);
    EXPECT_FALSE(view.newEventButton()->isEnabled());
    EXPECT_TRUE(view.rows().isEmpty());
    ASSERT_NE(view.boothLabel(), nullptr);
}

TEST(EventsAdminView, RowsShowLiveStateSessionsAndTheirActions) {
    ListFixture f;
    // Removes the count rather than setting it to 0, to cover an event the counts do not mention.
    f.booth.sessionCounts.erase(u"b"_s);
    EventsAdminView view(f.backend);
    finish(view.load());
    const QList<EventRow*> rows = view.rows();
    ASSERT_EQ(rows.size(), 2);
    // Finds the rows by identifier, so the test does not depend on the order in which the view
    // sorts them.
    EventRow* live = rows[0]->event().id == u"a"_s ? rows[0] : rows[1];
    EventRow* other = live == rows[0] ? rows[1] : rows[0];
    EXPECT_TRUE(live->isLive());
    EXPECT_NE(live->liveLabel(), nullptr);
    EXPECT_EQ(live->makeLiveButton(), nullptr);
    // Only the end of the caption is compared, which leaves the part before the separator free. A
    // count of 1 takes the singular.
    EXPECT_TRUE(live->captionLabel()->text().endsWith(u" \u00b7 1 session"_s));
    EXPECT_NE(other->makeLiveButton(), nullptr);
    // No entry counts as 0, in the plural.
    EXPECT_TRUE(other->captionLabel()->text().endsWith(u" \u00b7 0 sessions"_s));
    EXPECT_EQ(other->menuButton()->accessibleName(), u"Actions for Winter ball"_s);
    EXPECT_EQ(view.boothLabel(), nullptr);

    QStringList liveTitles;
    // The live event's menu has no "Make live" entry, matching the missing button on its row; for
    // other events that entry comes first.
    for (const auto& action : EventsAdminView::actions(true)) {
        liveTitles << action.title;
    }
    EXPECT_EQ(liveTitles, (QStringList{u"Edit"_s, u"Duplicate"_s, u"Report"_s, u"Photos"_s, u"Delete"_s}));
    EXPECT_EQ(EventsAdminView::actions(false).front().title, u"Make live"_s);

    // Forgets the requests of the load, so that index 0 below is the one the click sends.
    f.backend->requests.clear();
    AdminTest::click(other->makeLiveButton());
    ASSERT_TRUE(waitFor([&] { return !f.backend->requests.isEmpty(); }));
    ASSERT_TRUE(f.backend->requests[0].is<R::ActivateEvent>());
    EXPECT_EQ(f.backend->requests[0].as<R::ActivateEvent>()->id, u"b"_s);
}

// An empty list is still an answer: unlike after a failed first load, New event is enabled, since
// the list is known to be empty rather than unknown.
TEST(EventsAdminView, AnEmptyBoothShowsTheFooterAloneWithNewEventEnabled) {
    ListFixture f;
    f.booth = listOf({}, QString());
    EventsAdminView view(f.backend);
    finish(view.load());
    ASSERT_NE(view.listFooter(), nullptr);
    EXPECT_FALSE(view.listFooter()->isHidden());
    EXPECT_TRUE(view.rows().isEmpty());
    EXPECT_TRUE(view.newEventButton()->isEnabled());
}

// The warning is built from up to two parts. Without sessions it says there are no photos;
// otherwise it counts them, "1 photo session goes" against "2 photo sessions go". For the live
// event the sentence about the booth switching comes first, as in the case with 1 session.
TEST(EventsAdminView, TrashWarning) {
    const QString trash = u"the booth's Trash"_s;
    struct Case {
        qint64 sessions;
        bool live;
        QString text;
    };
    const QList<Case> cases{
        {0, false, u"It has no photos yet."_s},
        {1, true,
         u"This is the live event: the booth switches to your most recent other event. Its 1 photo session "
         u"goes too; "
         u"everything can be restored from the booth's Trash."_s},
        {2, false, u"Its 2 photo sessions go too; everything can be restored from the booth's Trash."_s},
    };
    for (const Case& c : cases) {
        // The session count differs in each case, so printing it tells which one failed.
        EXPECT_EQ(EventsAdminView::deleteWarning(c.sessions, c.live, trash), c.text) << c.sessions;
    }
}

// Asking only opens the question and remembers the event in `deleting()`; the request leaves on
// confirmation. Dismissing clears the remembered event, so the second half has to ask again before
// it can confirm.
TEST(EventsAdminView, DeleteAsksFirstAndDismissingSendsNothing) {
    ListFixture f;
    EventsAdminView view(f.backend);
    finish(view.load());
    f.backend->requests.clear();
    view.askToDelete(f.booth.events[1]);
    ASSERT_NE(view.deleteDialog(), nullptr);
    EXPECT_EQ(view.deleteDialog()->text(), u"Move \u201cWinter ball\u201d to the Trash?"_s);
    // The 3 is the fixture's count for "b", which shows that the dialog looks up the sessions of
    // the event it was given.
    EXPECT_EQ(view.deleteDialog()->informativeText(),
              EventsAdminView::deleteWarning(3, false, u"the booth's Trash"_s));
    view.dismissDelete();
    // Gives a wrongly sent request time to show up before the list of requests is checked for
    // being empty.
    EngineTest::spin(3);
    EXPECT_FALSE(view.deleting().has_value());
    EXPECT_TRUE(f.backend->requests.isEmpty());

    view.askToDelete(f.booth.events[1]);
    view.confirmDelete();
    ASSERT_TRUE(waitFor([&] { return !f.backend->requests.isEmpty(); }));
    EXPECT_EQ(f.backend->requests[0].as<R::DeleteEvent>()->id, u"b"_s);
}

// Opening a second question closes the first, whose rejection would normally count as a dismissal.
// That late signal must not clear the event now being asked about, or confirming would delete
// nothing.
TEST(EventsAdminView, ASecondDeleteQuestionTakesOverFromTheFirst) {
    ListFixture f;
    EventsAdminView view(f.backend);
    finish(view.load());
    f.backend->requests.clear();
    view.askToDelete(f.booth.events[0]);
    QMessageBox* first = view.deleteDialog();
    ASSERT_NE(first, nullptr);
    QSignalSpy firstClosed(first, &QDialog::rejected);
    // Closing the first question must not forget the event the second one asks about.
    view.askToDelete(f.booth.events[1]);
    // Lets the closing signals of the first dialog run before the state is checked.
    EngineTest::spin(3);
    EXPECT_EQ(firstClosed.size(), 1);
    ASSERT_TRUE(view.deleting().has_value());
    EXPECT_EQ(view.deleting()->id, u"b"_s);
    view.confirmDelete();
    ASSERT_TRUE(waitFor([&] { return !f.backend->requests.isEmpty(); }));
    // Exactly one request: the event of the replaced question must not be deleted as well.
    ASSERT_EQ(f.backend->requests.size(), 1);
    EXPECT_EQ(f.backend->requests[0].as<R::DeleteEvent>()->id, u"b"_s);
}

// The copy is recognised by comparing identifiers before and after the answer. Known are "a" and
// "b", the answer adds "d", so "d" opens. It opens as an existing event, because the backend
// already holds it.
TEST(EventsAdminView, DuplicateOpensTheFirstNewEventOnly) {
    ListFixture f;
    EventsAdminView view(f.backend);
    finish(view.load());
    AdminEventList grown = f.booth;
    grown.events.append(event(u"d"_s, u"Winter ball copy"_s));
    f.backend->answer = [&](const R&) {
        return eventsAnswer(grown);
    };
    finish(view.duplicate(f.booth.events[1]));
    ASSERT_TRUE(view.editing().has_value());
    EXPECT_EQ(view.editing()->event.id, u"d"_s);
    EXPECT_FALSE(view.editing()->isNew);
    ASSERT_NE(view.editView(), nullptr);
    EXPECT_EQ(view.editView()->title(), u"Edit event"_s);
    // Closed first, so that an empty `editing()` below can only mean that the second duplicate
    // opened nothing.
    view.closeSheet();

    // Every identifier known already: the list changes, nothing opens.
    finish(view.duplicate(f.booth.events[1]));
    EXPECT_FALSE(view.editing().has_value());
    EXPECT_EQ(view.list(), grown);

    f.backend->answer = [](const R&) {
        return A::failed(u"Couldn't save the copy."_s);
    };
    finish(view.duplicate(f.booth.events[1]));
    EXPECT_EQ(view.errorMessage(), std::optional<QString>(u"Couldn't save the copy."_s));
    EXPECT_FALSE(view.editing().has_value());
}

// Calls the backend's `duplicate` directly, without a view. The copy is an ordinary save request
// with a fresh identifier and a new date; title and layouts come along, the logo and backdrop
// files do not.
TEST(EventsAdminView, TheDefaultDuplicateSendsAPlainCopy) {
    auto backend = std::make_shared<FakeEventAdminBackend>();
    Event source = event(u"a"_s, u"Summer gala"_s);
    source.branding.logoFile = u"logo.png"_s;
    source.branding.backdropFile = u"backdrop.jpg"_s;
    source.branding.title = u"Welcome"_s;
    source.layoutIDs = {u"strip"_s};
    // One second of slack, because the copy's date has no milliseconds. A copy made at
    // 12:00:00.700 is dated 12:00:00.000; compared with an unshifted start of 12:00:00.700 it
    // would seem to come from the past, while 11:59:59.700 passes.
    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-1);
    finish(backend->duplicate(source));
    ASSERT_EQ(backend->requests.size(), 1);
    const Event copy = backend->requests[0].as<R::SaveEvent>()->event;
    EXPECT_EQ(copy.name, u"Summer gala copy"_s);
    EXPECT_NE(copy.id, source.id);
    EXPECT_FALSE(copy.branding.logoFile.has_value());
    EXPECT_FALSE(copy.branding.backdropFile.has_value());
    EXPECT_EQ(copy.branding.title, source.branding.title);
    EXPECT_EQ(copy.layoutIDs, source.layoutIDs);
    EXPECT_GE(copy.date, before);
    EXPECT_EQ(copy.date.time().msec(), 0);
}

// ---- The save pipeline --------------------------------------------------------------------------------

TEST(EventSavePipeline, SendsTheEventThenEachChangedPictureThenTheLiveSwitch) {
    // For each picture, `keep` sends no request, `set` uploads and `remove` deletes. The order is
    // fixed: event, logo, backdrop, start image, live switch. In the last case the logo is
    // removed, the backdrop skipped and the start image set, which makes four requests with the
    // switch at the end.
    struct Case {
        LogoChange logo, backdrop, start;
        bool live;
        QStringList sent;
    };
    const QByteArray bytes("picture");
    const QList<Case> cases{
        {LogoChange::keep(), LogoChange::keep(), LogoChange::keep(), false, {u"saveEvent"_s}},
        {LogoChange::set(bytes),
         LogoChange::keep(),
         LogoChange::keep(),
         false,
         {u"saveEvent"_s, u"setLogo"_s}},
        {LogoChange::keep(),
         LogoChange::set(bytes),
         LogoChange::remove(),
         false,
         {u"saveEvent"_s, u"setBackdrop"_s, u"removeStartImage"_s}},
        {LogoChange::remove(),
         LogoChange::keep(),
         LogoChange::set(bytes),
         true,
         {u"saveEvent"_s, u"removeLogo"_s, u"setStartImage"_s, u"activateEvent"_s}},
    };
    for (const Case& c : cases) {
        QList<R> sent;
        // Stands in for the view's `run`: nullopt means success and lets the pipeline go on to its
        // next step. The body does not suspend, so the captured list is used while the closure is
        // alive.
        AdminRun run = [&sent](R request) -> QCoro::Task<std::optional<QString>> {
            sent.append(request);
            co_return std::nullopt;
        };
        EXPECT_EQ(finish(saveEventEdit(run, event(u"e"_s, u"E"_s), c.logo, c.backdrop, c.start, c.live)),
                  std::nullopt);
        QStringList names;
        for (const R& request : sent) {
            names << request.caseName();
        }
        EXPECT_EQ(names, c.sent);
        for (const R& request : sent) {
            // `as` gives null for other kinds of request, so this looks only at uploaded logos,
            // which must carry the saved event's identifier and the unchanged bytes.
            if (const auto* logo = request.as<R::SetLogo>()) {
                EXPECT_EQ(logo->eventID, u"e"_s);
                EXPECT_EQ(logo->image, bytes);
            }
        }
    }
}

// All five steps are requested and the second fails. The two removals and the live switch must not
// be sent, and the failing step's sentence comes back unchanged as the result.
TEST(EventSavePipeline, StopsAtTheFirstFailure) {
    QStringList sent;
    AdminRun run = [&sent](R request) -> QCoro::Task<std::optional<QString>> {
        sent << request.caseName();
        if (request.is<R::SetLogo>()) {
            co_return u"That image couldn't be used as a logo."_s;
        }
        co_return std::nullopt;
    };
    const auto failed = finish(saveEventEdit(run, event(u"e"_s, u"E"_s), LogoChange::set("x"),
                                             LogoChange::remove(), LogoChange::remove(), true));
    EXPECT_EQ(failed, std::optional<QString>(u"That image couldn't be used as a logo."_s));
    EXPECT_EQ(sent, (QStringList{u"saveEvent"_s, u"setLogo"_s}));
}

// ---- The edit form ------------------------------------------------------------------------------------

namespace {

// Builds a form whose save callback records what it is given. The callback holds `this`, so the
// fixture must outlive a running save, even when the form does not.
struct FormFixture {
    explicit FormFixture(bool isNew, bool isLive = false) {
        EventEditView::Inputs inputs;
        Event edited = event(u"e"_s, u"Summer gala"_s);
        if (isNew) {
            edited.name.clear();
        }
        inputs.draft = {edited, isNew, std::nullopt};
        inputs.isLive = isLive;
        view = std::make_unique<EventEditView>(
            std::move(inputs),
            [this](Event e, LogoChange logo, LogoChange backdrop, LogoChange start, bool live) {
                return onSave(std::move(e), std::move(logo), std::move(backdrop), std::move(start), live);
            });
    }
    // Notes the event and the live flag on entry, before a possible pause, and counts `answered`
    // only on the way out. A test can thus tell a save that has started from one that has ended.
    QCoro::Task<std::optional<QString>> onSave(Event e, LogoChange, LogoChange, LogoChange, bool live) {
        saved.append(e);
        liveFlags.append(live);
        if (hold) {
            while (hold) {
                // Awaiting a short timer hands control back to the event loop, so the test can act
                // and clear `hold` while the save is pending.
                auto pause = QCoro::sleepFor(std::chrono::milliseconds(5));
                co_await pause;
            }
        }
        ++answered;
        // Each save uses up one queued failure; with none left it succeeds. One entry therefore
        // means that the first attempt fails and the retry goes through.
        co_return failures.isEmpty() ? std::nullopt : std::optional<QString>(failures.takeFirst());
    }
    // Replaces the old text with real key presses, so the form sees the same edits as from a user.
    void typeName(const QString& text) {
        view->nameField()->clear();
        QTest::keyClicks(view->nameField(), text);
    }
    QList<Event> saved;
    QList<bool> liveFlags;
    QStringList failures;
    int answered = 0;
    bool hold = false;
    // Declared last and so destroyed first: the form goes while the members its callback uses
    // still exist.
    std::unique_ptr<EventEditView> view;
};

} // namespace

// The pipeline may fail after the event itself was stored, for instance at the logo. A retry under
// a new identifier would then leave two events, so the first attempt's identifier is kept even
// when the name changes in between.
TEST(EventEditView, ANewEventKeepsTheIdentifierOfItsFirstAttempt) {
    FormFixture f(true);
    EXPECT_EQ(f.view->title(), u"New event"_s);
    // Spaces alone do not count as a name, and the name is trimmed before it is saved.
    f.typeName(u"   "_s);
    EXPECT_FALSE(f.view->saveButton()->isEnabled());
    f.typeName(u"  Summer gala  "_s);
    EXPECT_TRUE(f.view->saveButton()->isEnabled());
    f.failures = {u"Couldn't save the event."_s};
    QSignalSpy closed(f.view.get(), &EventEditView::closeRequested);
    finish(f.view->save());
    ASSERT_EQ(f.saved.size(), 1);
    EXPECT_EQ(f.saved[0].name, u"Summer gala"_s);
    // Made from the trimmed name and the date, not from the placeholder.
    EXPECT_TRUE(f.saved[0].id.startsWith(f.saved[0].date.toString(u"yyyy-MM-dd"_s) + u"-summer-gala-"_s))
        << f.saved[0].id.toStdString();
    EXPECT_EQ(f.view->errorMessage(), std::optional<QString>(u"Couldn't save the event."_s));
    EXPECT_FALSE(f.view->errorLine()->isHidden());
    // A failed save leaves the form open for another try; only the successful one below asks to
    // close.
    EXPECT_EQ(closed.count(), 0);

    f.typeName(u"Winter ball"_s);
    finish(f.view->save());
    ASSERT_EQ(f.saved.size(), 2);
    EXPECT_EQ(f.saved[1].name, u"Winter ball"_s);
    EXPECT_EQ(f.saved[1].id, f.saved[0].id);
    EXPECT_EQ(closed.count(), 1);
}

// An existing event is saved under its own identifier whatever its new name. The first save fails
// to bring up an error, the second is held so that the form can be examined while it runs.
TEST(EventEditView, AnExistingEventKeepsItsIdentifierAndTheErrorStaysWhileSaving) {
    FormFixture f(false);
    EXPECT_EQ(f.view->title(), u"Edit event"_s);
    f.typeName(u"Renamed"_s);
    f.failures = {u"Not connected to the booth."_s};
    finish(f.view->save());
    ASSERT_EQ(f.saved.size(), 1);
    EXPECT_EQ(f.saved[0].id, u"e"_s);
    f.hold = true;
    QSignalSpy closed(f.view.get(), &EventEditView::closeRequested);
    // Not wrapped in `finish`, which would wait for a save that is being held. The call runs up to
    // the first pause before returning, so `saving()` is already true on the next line.
    f.view->save();
    EXPECT_TRUE(f.view->saving());
    EXPECT_TRUE(f.view->saveButton()->isHidden());
    EXPECT_FALSE(f.view->errorLine()->isHidden());
    f.hold = false;
    ASSERT_TRUE(waitFor([&] { return closed.count() == 1; }));
}

// Cancel closes the form but does not withdraw a save already handed to the callback.
TEST(EventEditView, CancelWhileSavingClosesAtOnce) {
    FormFixture f(false);
    f.hold = true;
    QSignalSpy closed(f.view.get(), &EventEditView::closeRequested);
    f.view->save();
    AdminTest::click(f.view->cancelButton());
    EXPECT_EQ(closed.count(), 1);
    // The form is destroyed while the callback is paused, and only then is the callback released,
    // so its end meets a form that no longer exists.
    f.view.reset();
    f.hold = false;
    // The save handed over runs to its end without the form.
    ASSERT_TRUE(waitFor([&] { return f.answered == 1; }));
    EXPECT_EQ(f.saved.size(), 1);
}

// A live event's form has no switch and passes false; otherwise the clicked switch passes true.
// Hence the expected flag is the opposite of `isLive`.
TEST(EventEditView, MakeLiveIsPassedOnlyForAnEventThatIsNotLive) {
    for (const bool isLive : {false, true}) {
        FormFixture f(false, isLive);
        if (!isLive) {
            f.view->liveRow()->makeLiveSwitch()->click();
        } else {
            EXPECT_EQ(f.view->liveRow()->makeLiveSwitch(), nullptr);
        }
        finish(f.view->save());
        ASSERT_EQ(f.liveFlags.size(), 1);
        EXPECT_EQ(f.liveFlags[0], !isLive);
    }
}

// Switching off stores no value rather than false, so the event returns to having no choice of its
// own. Texts become absent only when truly empty: a single space is kept, unlike in the name,
// which is trimmed on saving.
TEST(EventEditView, SwitchesStoreTrueOrAbsentAndTextsAbsentWhenEmptied) {
    FormFixture f(false);
    f.view->publicGallerySwitch()->click();
    EXPECT_EQ(f.view->event().settings.publicGallery, std::optional<bool>(true));
    f.view->publicGallerySwitch()->click();
    EXPECT_FALSE(f.view->event().settings.publicGallery.has_value());

    QTest::keyClicks(f.view->titleField(), u" "_s);
    EXPECT_EQ(f.view->event().branding.title, std::optional<QString>(u" "_s));
    QTest::keyClick(f.view->titleField(), Qt::Key_Backspace);
    EXPECT_FALSE(f.view->event().branding.title.has_value());
}

// The per-event online choices go with the saved event; "Default" writes nothing.
TEST(EventEditView, TheOnlineChoicesAreSavedWithTheEvent) {
    FormFixture f(false);
    OnlineEventSection* online = f.view->onlineSection();
    ASSERT_NE(online, nullptr);
    // Setting the index from code does not emit `activated`, which Qt reserves for a user's
    // choice, so the signal is emitted by hand. Index 2 stores false.
    online->galleryPicker()->combo()->setCurrentIndex(2);
    emit online->galleryPicker()->combo()->activated(2);
    finish(f.view->save());
    ASSERT_EQ(f.saved.size(), 1);
    EXPECT_EQ(f.saved[0].settings.cloudUpload, std::optional<bool>(false));
    // The form only asks to be closed after a save and nothing here acts on it, so the same
    // section can be used again. Going back to index 0 must remove the stored false.
    online->galleryPicker()->combo()->setCurrentIndex(0);
    emit online->galleryPicker()->combo()->activated(0);
    finish(f.view->save());
    ASSERT_EQ(f.saved.size(), 2);
    EXPECT_FALSE(f.saved[1].settings.cloudUpload.has_value());
}

// The text appears only while the slideshow switch is on. A new event is told to save first, a
// saved one without a link gets an explanation with a sample address, and a given link is shown as
// it is.
TEST(EventEditView, SlideshowAddressRow) {
    struct Case {
        bool isNew;
        std::optional<QUrl> link;
        QString text;
    };
    const QList<Case> cases{
        {true, std::nullopt, u"Save the event to get the address."_s},
        {false, std::nullopt,
         u"The address appears here on the booth itself once it is on Wi-Fi: http://<booth address>/e/e/live"_s},
        {false, QUrl(u"http://192.168.1.20:8080/e/e/live"_s), u"http://192.168.1.20:8080/e/e/live"_s},
    };
    for (const Case& c : cases) {
        EventEditView::Inputs inputs;
        inputs.draft = {event(u"e"_s, u"Gala"_s), c.isNew, std::nullopt};
        inputs.slideshowLink = c.link;
        // The save callback is left empty, since this test does not save.
        EventEditView view(std::move(inputs), {});
        EXPECT_EQ(view.slideshowText(), QString());
        view.slideshowSwitch()->click();
        EXPECT_EQ(view.event().settings.liveSlideshow, std::optional<bool>(true));
        EXPECT_EQ(view.slideshowText(), c.text);
        view.slideshowSwitch()->click();
        EXPECT_FALSE(view.event().settings.liveSlideshow.has_value());
        EXPECT_EQ(view.slideshowText(), QString());
    }
}

// Joins list, form and pipeline. No picture was changed and the live switch was not touched, so
// the whole save comes down to one request.
TEST(EventEditView, TheListSavesThroughThePipelineAndClosesTheForm) {
    ListFixture f;
    EventsAdminView view(f.backend);
    finish(view.load());
    view.newEvent();
    ASSERT_NE(view.editView(), nullptr);
    EXPECT_TRUE(view.editing()->isNew);
    QTest::keyClicks(view.editView()->nameField(), u"Spring fair"_s);
    f.backend->requests.clear();
    finish(view.editView()->save());
    EXPECT_EQ(f.backend->sent(), QStringList{u"saveEvent"_s});
    // The form may be taken down only after its save task has ended, so its removal is waited for
    // instead of checked at once.
    ASSERT_TRUE(waitFor([&] { return view.editView() == nullptr; }));
    EXPECT_FALSE(view.editing().has_value());
}

// In a QDialog, a Return that a line edit lets through presses the default button. The form has to
// keep the key to itself, or finishing a field would trigger Done.
TEST(EventEditView, ReturnInAFieldDoesNotReachTheWindowsDefaultButton) {
    QDialog window;
    auto* done = new QPushButton(u"Done"_s, &window);
    done->setDefault(true);
    QSignalSpy pressed(done, &QPushButton::clicked);
    EventEditView::Inputs inputs;
    inputs.draft = {event(u"e"_s, u"Gala"_s), false, std::nullopt};
    // The window owns the form and deletes it at the end of the test.
    auto* view = new EventEditView(std::move(inputs), {}, &window);
    window.show();
    // Covers both the main Return key and the keypad's Enter, which Qt reports as different keys,
    // each in a different field.
    QTest::keyClick(view->nameField(), Qt::Key_Return);
    QTest::keyClick(view->titleField(), Qt::Key_Enter);
    EXPECT_EQ(pressed.count(), 0);
    EXPECT_TRUE(window.isVisible());
}
