// The console of a live link: its sections behind the admin unlock, the unlock screen itself, and the
// live view's tiles, pictures and end of session.

#include "CompanionTestSupport.h"
#include "admin/AdminForm.h"
#include "admin/EventsAdminView.h"
#include "companion/CompanionConsoleView.h"
#include "companion/CompanionLiveView.h"
#include "companion/CompanionSettingsPane.h"
#include "companion/CompanionUnlockView.h"
#include "guest/GuestModel.h"
#include "support/AwaitTask.h"
#include "uikit/Theme.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoroFuture>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPromise>

using namespace Snapwell;
using namespace CompanionTest;
using namespace Qt::Literals::StringLiterals;
using A = Omberly::AdminResponse;
using Omberly::BoothScreen;
using Omberly::BoothState;

namespace {

// An unlock action that keeps each attempt waiting until the test answers it.
struct HeldUnlock {
    // Notes the password at once, then suspends until answer() finishes the promise. The list and
    // this frame share the promise, so it stays alive even after answer() has taken it off the
    // list.
    QCoro::Task<A> operator()(QString password) {
        passwords << password;
        auto promise = std::make_shared<QPromise<A>>();
        promise->start();
        waiting.append(promise);
        auto future = promise->future();
        co_return co_await future;
    }
    // Answers the oldest waiting attempt. One must be waiting, as takeFirst() may not be called on
    // an empty list. The view hears of it through the event loop, so tests wait for isWorking() to
    // end before they look.
    void answer(const A& response) {
        auto promise = waiting.takeFirst();
        promise->addResult(response);
        promise->finish();
    }
    QStringList passwords;
    // Shared pointers, because a QPromise can be moved but not copied, and the coroutine needs it
    // as well.
    QList<std::shared_ptr<QPromise<A>>> waiting;
};

TEST(CompanionUnlockView, SendsThePasswordOnceAndShowsTheFailureInRed) {
    auto held = std::make_shared<HeldUnlock>();
    // The lambda holds its own reference to the shared action, so the view can call it for as long
    // as it lives.
    CompanionUnlockView view(u"Booth A"_s, [held](QString password) { return (*held)(std::move(password)); });
    auto host = hostAt(&view, QSize(1024, 640));
    EXPECT_TRUE(showsText(
        view, u"Enter the admin password of \u201cBooth A\u201d to manage its events and settings."_s));

    // Nothing typed: Unlock is disabled and Return sends nothing.
    EXPECT_FALSE(view.unlockButton()->isEnabled());
    QTest::keyClick(view.passwordField(), Qt::Key_Return);
    EXPECT_TRUE(held->passwords.isEmpty());

    QTest::keyClicks(view.passwordField(), u"2468"_s);
    EXPECT_TRUE(view.unlockButton()->isEnabled());
    QTest::keyClick(view.passwordField(), Qt::Key_Return);
    // While the answer is awaited nothing more is sent; what is typed meanwhile goes with the field.
    EXPECT_TRUE(view.isWorking());
    EXPECT_FALSE(view.unlockButton()->isEnabled());
    QTest::keyClicks(view.passwordField(), u"9"_s);
    QTest::keyClick(view.passwordField(), Qt::Key_Return);
    // The "9" and the second Return came during the wait: one attempt was sent, with the password
    // as it stood at the first Return.
    EXPECT_EQ(held->passwords, QStringList{u"2468"_s});

    held->answer(A::failed(u"That password isn't right."_s));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view.isWorking(); }, kHangBoundMs));
    // The failure empties the whole field, including the "9" typed during the wait, so the next
    // attempt starts clean.
    EXPECT_TRUE(view.passwordField()->text().isEmpty());
    EXPECT_EQ(view.problem(), u"That password isn't right."_s);
    EXPECT_EQ(view.problemLine()->color(), Theme::cancel);
    EXPECT_TRUE(view.problemLine()->isVisibleTo(&view));
    // Typing keeps the failure; the next answer replaces it.
    QTest::keyClicks(view.passwordField(), u"1357"_s);
    EXPECT_TRUE(view.problem().has_value());
    // The second attempt goes through the button instead of Return, so both ways of sending are
    // covered.
    QTest::mouseClick(view.unlockButton(), Qt::LeftButton);
    held->answer(A(Omberly::AdminResponseCases::Unlocked{}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view.isWorking(); }, kHangBoundMs));
    EXPECT_FALSE(view.problem().has_value());
    EXPECT_TRUE(view.passwordField()->text().isEmpty());
    // isVisibleTo() asks whether the line would show if the view did, so the result doesn't depend
    // on the window itself being on screen.
    EXPECT_FALSE(view.problemLine()->isVisibleTo(&view));
}

// Follows one console from locked to unlocked and back to locked. The content widget changes with
// the section and with the lock, so the test fetches content() again after each change instead of
// keeping an old pointer.
TEST(CompanionConsoleView, EventsAndSettingsWaitForTheUnlockOfThisConnection) {
    ClientFixture f;
    // Grants only the unlock. What the events and settings sections ask for later is refused,
    // which doesn't matter here, since only the kind of view is checked.
    f.answer = [](const Omberly::AdminRequest& request) {
        if (request.as<Omberly::AdminRequestCases::Unlock>()) {
            return A(Omberly::AdminResponseCases::Unlocked{});
        }
        return A::failed(u"Not now."_s);
    };
    f.publish(Phase::live(u"Booth A"_s));
    CompanionConsoleView console(*f.client, u"Booth A"_s, {});
    auto host = hostAt(&console, QSize(1280, 800));
    EXPECT_EQ(console.section(), CompanionConsoleView::Section::live);
    EXPECT_EQ(console.sidebarList()->count(), 3);

    // Locked: the live view's control leads to Settings, where the unlock screen waits.
    auto* live = qobject_cast<CompanionLiveView*>(console.content());
    ASSERT_NE(live, nullptr);
    EXPECT_EQ(live->sessionButton()->text(), u"Unlock\u2026"_s);
    QTest::mouseClick(live->sessionButton(), Qt::LeftButton);
    EXPECT_EQ(console.section(), CompanionConsoleView::Section::settings);
    EXPECT_EQ(console.titleLabel()->text(), u"Settings"_s);
    auto* unlock = qobject_cast<CompanionUnlockView*>(console.content());
    ASSERT_NE(unlock, nullptr);
    // The lock covers both admin sections, so moving from settings to events must again end at an
    // unlock screen.
    console.select(CompanionConsoleView::Section::events);
    EXPECT_NE(qobject_cast<CompanionUnlockView*>(console.content()), nullptr);

    // The unlock goes through the client (which sends a proof, never the password).
    unlock = qobject_cast<CompanionUnlockView*>(console.content());
    QTest::keyClicks(unlock->passwordField(), u"2468"_s);
    ASSERT_TRUE(finishes(unlock->enter()));
    // One attempt makes one request. The sections behind the lock must not have asked for anything
    // before it.
    ASSERT_EQ(f.sent.size(), 1);
    EXPECT_EQ(f.sent[0].caseName(), u"unlock"_s);

    // Once the client reports admin unlocked, the sections show their content.
    f.publish(Phase::live(u"Booth A"_s), true);
    EXPECT_NE(qobject_cast<EventsAdminView*>(console.content()), nullptr);
    console.select(CompanionConsoleView::Section::settings);
    EXPECT_NE(qobject_cast<CompanionSettingsPane*>(console.content()), nullptr);
    console.select(CompanionConsoleView::Section::live);
    live = qobject_cast<CompanionLiveView*>(console.content());
    ASSERT_NE(live, nullptr);
    EXPECT_EQ(live->sessionButton()->text(), u"Start over\u2026"_s);

    // A new connection locks admin again.
    f.publish(Phase::live(u"Booth A"_s), false);
    console.select(CompanionConsoleView::Section::settings);
    unlock = qobject_cast<CompanionUnlockView*>(console.content());
    ASSERT_NE(unlock, nullptr);
    EXPECT_TRUE(unlock->passwordField()->text().isEmpty());
    EXPECT_FALSE(unlock->problem().has_value());
}

TEST(CompanionConsoleView, TheUnlockScreenTakesTheKeysAsItOpens) {
    ClientFixture f;
    f.publish(Phase::live(u"Booth A"_s));
    CompanionConsoleView console(*f.client, u"Booth A"_s, {});
    auto host = hostAt(&console, QSize(1280, 800));
    // A widget has focus only in an active window, so without this and the wait below hasFocus()
    // would be false whatever the console did.
    QApplication::setActiveWindow(&host->widget());
    ASSERT_TRUE(QTest::qWaitForWindowActive(&host->widget()));
    for (const auto section :
         {CompanionConsoleView::Section::events, CompanionConsoleView::Section::settings}) {
        // Goes back to the live section first, so each select() really opens the unlock screen and
        // isn't just a step from one locked section to the other.
        console.select(CompanionConsoleView::Section::live);
        console.select(section);
        auto* unlock = qobject_cast<CompanionUnlockView*>(console.content());
        ASSERT_NE(unlock, nullptr);
        EXPECT_TRUE(unlock->passwordField()->hasFocus()) << static_cast<int>(section);
    }
    // Typed at once, the password goes into its field.
    QTest::keyClicks(QApplication::focusWidget(), u"2468"_s);
    EXPECT_EQ(qobject_cast<CompanionUnlockView*>(console.content())->passwordField()->text(), u"2468"_s);
}

// The companion runs on a computer with a mouse as often as on a tablet.
TEST(CompanionConsoleView, TheEventListSaysClickToAMouseAndTapOnATouchScreen) {
    ClientFixture f;
    // An empty event list is enough, as the footer under the list is all this test reads.
    f.answer = [](const Omberly::AdminRequest& request) {
        if (request.as<Omberly::AdminRequestCases::ListEvents>()) {
            return A(Omberly::AdminResponseCases::Events{Omberly::AdminEventList{}});
        }
        return A(Omberly::AdminResponseCases::Done{});
    };
    f.publish(Phase::live(u"Booth A"_s), true);
    CompanionConsoleView console(*f.client, u"Booth A"_s, {});
    auto host = hostAt(&console, QSize(1280, 800));
    // Leaves the events section and enters it again, so the wording is taken from a view opened
    // after any change of devices. The footer appears only after the list was answered, hence the
    // wait; if it never comes, the empty text fails the comparison.
    const auto footer = [&console]() -> QString {
        console.select(CompanionConsoleView::Section::live);
        console.select(CompanionConsoleView::Section::events);
        auto* events = qobject_cast<EventsAdminView*>(console.content());
        if (events == nullptr ||
            !QTest::qWaitFor([events] { return events->listFooter() != nullptr; }, kHangBoundMs)) {
            return {};
        }
        return events->listFooter()->text();
    };
    // The mouse wording can only be checked while there is no touch screen, so this must hold
    // first.
    ASSERT_FALSE(EventsAdminView::hasTouchScreen()) << "the offscreen platform has no touch screen";
    EXPECT_EQ(footer(), u"The live event is what guests see. Click an event to edit it. Duplicate (under …) "
                        u"starts a new event from that one's setup."_s);
    // Comes after the mouse check because the device stays registered: from here on a touch screen
    // is present.
    QTest::createTouchDevice();
    EXPECT_EQ(footer(), u"The live event is what guests see. Tap an event to edit it. Duplicate (under …) "
                        u"starts a new event from that one's setup."_s);
}

// Changes only the screen and leaves the rest as in the placeholder, so the expected labels below
// also depend on its defaults, such as having no layouts.
BoothState stateOn(BoothScreen screen) {
    BoothState state = GuestModel::placeholderState();
    state.screen = screen;
    return state;
}

// Each case pairs a state with the text of two tiles. Variants are copies of a state with one
// thing changed, which shows which field moves the label.
TEST(CompanionLiveView, TilesTellWhatTheGuestScreenIsDoing) {
    struct Case {
        BoothState state;
        QString screen;
        QString session;
    };
    BoothState counting = stateOn(BoothScreen::countdown);
    // The index counts from zero and the label from one, so index 0 of 4 reads "Shot 1 of 4".
    counting.shotIndex = 0;
    counting.shotsRequired = 4;
    counting.countdown = 3;
    BoothState countingWithout = counting;
    // Without a countdown the label drops both the number and the dot in front of it.
    countingWithout.countdown.reset();
    BoothState choosing = stateOn(BoothScreen::selectFormat);
    BoothState oneLayout = choosing;
    // A single layout must read "1 layout", not "1 layouts"; none and three take the plural.
    oneLayout.layouts = {Omberly::LayoutSummary{}};
    BoothState threeLayouts = choosing;
    threeLayouts.layouts = {Omberly::LayoutSummary{}, Omberly::LayoutSummary{}, Omberly::LayoutSummary{}};
    BoothState failed = stateOn(BoothScreen::error);
    failed.errorMessage = u"The camera stopped."_s;
    BoothState result = stateOn(BoothScreen::result);
    BoothState resultWithNote = result;
    // A contact note takes the place of "Photo ready" in the session tile, while the screen tile
    // stays "Result".
    resultWithNote.contactNote = u"Sent to ana@example.com"_s;
    const QList<Case> cases{
        {stateOn(BoothScreen::attract), u"Welcome screen"_s, u"Waiting for guests"_s},
        {counting, u"Countdown"_s, u"Shot 1 of 4 \u00b7 3"_s},
        {countingWithout, u"Countdown"_s, u"Shot 1 of 4"_s},
        {choosing, u"Choosing a layout"_s, u"0 layouts"_s},
        {oneLayout, u"Choosing a layout"_s, u"1 layout"_s},
        {threeLayouts, u"Choosing a layout"_s, u"3 layouts"_s},
        {stateOn(BoothScreen::processing), u"Making the photo"_s, u"Building the photo"_s},
        {result, u"Result"_s, u"Photo ready"_s},
        {resultWithNote, u"Result"_s, u"Sent to ana@example.com"_s},
        {failed, u"Error \u00b7 The camera stopped."_s, u"Stopped"_s},
        {stateOn(BoothScreen::error), u"Error"_s, u"Stopped"_s},
    };
    for (const Case& each : cases) {
        EXPECT_EQ(CompanionLiveView::screenLabel(each.state), each.screen);
        EXPECT_EQ(CompanionLiveView::sessionLabel(each.state), each.session);
    }
}

TEST(CompanionLiveView, ThePrintingTileTakesTheFirstRuleThatApplies) {
    // Starts from a fresh result state each time, so a field set for one check can't carry over to
    // the next.
    const auto with = [](const std::function<void(BoothState&)>& edit) {
        BoothState state = stateOn(BoothScreen::result);
        edit(state);
        return CompanionLiveView::printingLabel(state);
    };
    // Where two fields are set, the check proves which one wins: an error beats printing in
    // progress, and a count of prints sent beats being ready to print. With nothing set the tile
    // says there is no printer.
    EXPECT_EQ(with([](BoothState& s) {
                  s.printError = u"Out of paper"_s;
                  s.printing = true;
              }),
              u"Out of paper"_s);
    EXPECT_EQ(with([](BoothState& s) { s.printing = true; }), u"Printing\u2026"_s);
    EXPECT_EQ(with([](BoothState& s) {
                  s.printCount = 2;
                  s.canPrint = true;
              }),
              u"2 sent this session"_s);
    EXPECT_EQ(with([](BoothState& s) { s.canPrint = true; }), u"Ready"_s);
    EXPECT_EQ(with([](BoothState& s) { s.printLimitNote = u"Print limit reached"_s; }),
              u"Print limit reached"_s);
    EXPECT_EQ(with([](BoothState&) {}), u"No printer"_s);
}

TEST(CompanionLiveView, TheLastResultShowsAReviewOnlyDuringTheReview) {
    // The panels follow the model's signals, so the test only changes the model and reads the
    // panels straight after.
    GuestModel model(stateOn(BoothScreen::review), {});
    CompanionLiveView view(model, true, {}, {});
    auto host = hostAt(&view, QSize(1024, 640));
    EXPECT_FALSE(view.cameraPanel()->showsPicture());
    EXPECT_TRUE(view.cameraPanel()->placeholder()->isVisibleTo(view.cameraPanel()));
    QImage shot(64, 48, QImage::Format_RGB32);
    shot.fill(Qt::red);
    model.setReviewImage(shot);
    EXPECT_TRUE(view.resultPanel()->showsPicture());
    // The review picture is still in the model, but the guest screen has moved on, so the result
    // panel must drop it.
    model.setState(stateOn(BoothScreen::processing));
    EXPECT_FALSE(view.resultPanel()->showsPicture());
    QImage collage(64, 48, QImage::Format_RGB32);
    collage.fill(Qt::blue);
    model.setCollageImage(collage);
    // Unlike a review, a finished collage stays in the result panel after the booth is back on its
    // welcome screen.
    model.setState(stateOn(BoothScreen::attract));
    EXPECT_TRUE(view.resultPanel()->showsPicture());
    // The camera panel depends on the preview alone; until now it showed its placeholder, whatever
    // the result panel did.
    model.setPreview(shot);
    EXPECT_TRUE(view.cameraPanel()->showsPicture());
    EXPECT_EQ(view.tileValues()[1], model.state().event.name);
}

TEST(CompanionLiveView, StartOverAsksFirstAndShowsARefusal) {
    GuestModel model(stateOn(BoothScreen::attract), {});
    int asked = 0;
    // Read each time the action runs, so changing it later changes the answer to the next request.
    // It and the counter are declared before the view, because the action refers to them.
    A next = A::failed(u"The booth is finishing a photo."_s);
    CompanionLiveView view(model, true,
                           [&]() -> QCoro::Task<A> {
                               ++asked;
                               co_return next;
                           },
                           {});
    auto host = hostAt(&view, QSize(1280, 800));
    // On the welcome screen there is no guest session to end, so the button stays disabled until
    // the countdown begins.
    EXPECT_FALSE(view.sessionButton()->isEnabled());
    model.setState(stateOn(BoothScreen::countdown));
    EXPECT_TRUE(view.sessionButton()->isEnabled());

    QTest::mouseClick(view.sessionButton(), Qt::LeftButton);
    ASSERT_NE(view.confirmation(), nullptr);
    EXPECT_EQ(view.confirmation()->text(), u"End this guest's session?"_s);
    // Turning the question down must not reach the booth, so the counter stays at zero.
    view.confirmation()->reject();
    EXPECT_EQ(asked, 0);

    QTest::mouseClick(view.sessionButton(), Qt::LeftButton);
    // Fetched again, because the second click asks anew after the first question was rejected.
    QMessageBox* dialog = view.confirmation();
    ASSERT_NE(dialog, nullptr);
    QAbstractButton* confirm = buttonTitled(*dialog, u"Start over"_s);
    ASSERT_NE(confirm, nullptr);
    QTest::mouseClick(confirm, Qt::LeftButton);
    // The refusal arrives after the coroutine has run, so the test waits for the text before it
    // counts the requests.
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.problem().has_value(); }, kHangBoundMs));
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(*view.problem(), u"The booth is finishing a photo."_s);
    EXPECT_TRUE(view.problemLine()->isVisibleTo(&view));
    next = A(Omberly::AdminResponseCases::Done{});
    // Called directly, which skips the question. A success must clear the refusal left by the
    // earlier attempt.
    ASSERT_TRUE(finishes(view.startOver()));
    EXPECT_FALSE(view.problem().has_value());
}

} // namespace
