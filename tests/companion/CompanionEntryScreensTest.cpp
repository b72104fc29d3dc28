// The screens before the console: the booths found, the code entry, the status cards, and the window
// switching between them (and to the console) as the link client's phase moves.

#include "CompanionTestSupport.h"
#include "admin/AdminForm.h"
#include "admin/AdminLook.h"
#include "companion/CompanionConsoleView.h"
#include "companion/CompanionFindView.h"
#include "companion/CompanionPairingView.h"
#include "companion/CompanionRootView.h"
#include "support/PlatformWords.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QListWidget>

using namespace Snapwell;
using namespace CompanionTest;
using namespace Qt::Literals::StringLiterals;

namespace {

using Problem = LinkClient::BrowseProblem;

// The view gets a problem together with two booths, so the absence of the waiting label below
// shows that a filled list outranks the problem, not that there was none to tell.
TEST(CompanionFindView, ListsTheBoothsInOrderAndConnectsToTheOneChosen) {
    QStringList connected;
    CompanionFindView view({u"Booth A"_s, u"Booth B"_s}, Problem::unavailable,
                           [&](const QString& name) { connected << name; }, {});
    auto host = hostAt(&view, QSize(1024, 640));
    // Stops the test here if the count is wrong, because the lines below index the list directly
    // and would read past its end.
    ASSERT_EQ(view.connectButtons().size(), 2);
    EXPECT_EQ(view.connectButtons()[0]->accessibleName(), u"Connect to Booth A"_s);
    // A problem is not shown while booths are listed.
    EXPECT_EQ(view.waitingLabel(), nullptr);
    // The second booth is clicked, not the first, so a view that reported the first name for each
    // button would fail.
    QTest::mouseClick(view.connectButtons()[1], Qt::LeftButton);
    EXPECT_EQ(connected, QStringList{u"Booth B"_s});
    // The way back to running the booth here is always at the foot.
    EXPECT_EQ(view.modeSwitch()->accessibleName(), u"Run the booth on this computer instead\u2026"_s);
}

TEST(CompanionFindView, TheFindAndPairScreensSpeakOfABoothAndThisComputer) {
    QStringList texts;
    // The booth list is empty in all three rounds, so that the waiting text for no problem and for
    // both problems is among the texts collected.
    for (const std::optional<Problem>& problem :
         {std::optional<Problem>(), std::optional<Problem>(Problem::unavailable),
          std::optional<Problem>(Problem::localNetworkDenied)}) {
        CompanionFindView view({}, problem, {}, {});
        texts << PlatformWords::textsOf(view);
    }
    CompanionPairingView pairing(u"Studio"_s, std::nullopt, {}, {});
    texts << PlatformWords::textsOf(pairing);
    // Guards the check below, which an empty list of texts would pass without having looked at a
    // single word.
    EXPECT_GT(texts.size(), 8);
    EXPECT_EQ(PlatformWords::offending(texts), QStringList());
}

TEST(CompanionFindView, WithoutBoothsSaysWhyWithTheActivityIndicator) {
    // `start` is only the beginning of the expected text. `orange` says whether the label's style
    // sheet must hold the warning colour.
    struct Case {
        std::optional<Problem> problem;
        QString start;
        bool orange;
    };
    const QList<Case> cases{
        {std::nullopt, u"Looking for booths on this network\u2026"_s, false},
        {Problem::localNetworkDenied, u"Lumabo isn't allowed on the local network."_s, true},
        // Without the Avahi daemon: what finding booths needs, and the way around it.
        {Problem::unavailable, u"Finding booths needs the Avahi daemon, which isn't answering."_s, true},
    };
    for (const Case& each : cases) {
        CompanionFindView view({}, each.problem, {}, {});
        // The label is dereferenced from here on, so a missing one has to end the test and not
        // just be noted.
        ASSERT_NE(view.waitingLabel(), nullptr);
        EXPECT_TRUE(view.waitingLabel()->text().startsWith(each.start))
            << view.waitingLabel()->text().toStdString();
        // Compared as two booleans, so the case fails both when a problem lacks the orange and
        // when plain searching wrongly has it.
        EXPECT_EQ(view.waitingLabel()->styleSheet().contains(AdminLook::css(AdminLook::orange)), each.orange);
        // The indicator is found by its object name among the descendants of the label's parent,
        // so renaming it or moving it out of that parent breaks this check. It is expected beside
        // a problem too, not only while searching.
        EXPECT_NE(view.waitingLabel()->parentWidget()->findChild<QWidget*>(u"activity"_s), nullptr);
        EXPECT_TRUE(view.connectButtons().isEmpty());
    }
    // `waitingText` is static and returns a pair whose first part is the text, so the wording can
    // be checked without building a view.
    const QString unavailable = CompanionFindView::waitingText(Problem::unavailable).first;
    EXPECT_TRUE(unavailable.contains(u"sudo systemctl enable --now avahi-daemon"_s));
    EXPECT_TRUE(unavailable.contains(u"type the booth's address"_s));
    EXPECT_FALSE(unavailable.contains(u"Wi-Fi"_s));
    // What keeps a program off the network here is the firewall, and the address can still be typed.
    const QString denied = CompanionFindView::waitingText(Problem::localNetworkDenied).first;
    EXPECT_TRUE(denied.contains(u"firewall"_s));
    EXPECT_TRUE(denied.contains(u"type the booth's address"_s));
}

TEST(CompanionPairingView, KeepsOnlyTheFirstSixAsciiDigits) {
    // In the first case the letter and the space drop out of "12a34 5678", leaving 12345678, of
    // which the first six digits stay. Input with fewer digits is kept as it is, neither padded
    // nor refused.
    const QList<std::pair<QString, QString>> cases{
        {u"12a34 5678"_s, u"123456"_s},
        {u"12-34-56"_s, u"123456"_s},
        {u"1234567"_s, u"123456"_s},
        {u"12345"_s, u"12345"_s},
        // Digits of other scripts and other numeric symbols never match the booth's code.
        {u"\u0661\u0662\u0663\u0664\u0665\u0666"_s, QString()},
        {u"\uff11\uff12\uff13\uff14\uff15\uff16"_s, QString()},
        {u"\u00bd\u2162123456"_s, u"123456"_s},
    };
    for (const auto& [typed, kept] : cases) {
        EXPECT_EQ(CompanionPairingView::filteredCode(typed), kept) << typed.toStdString();
    }
}

// Enter, the button and Escape are all driven through one view, with the callbacks recording what
// reached the outside. The field's content carries over from one step to the next, so the order of
// the steps matters.
TEST(CompanionPairingView, TypingPairsOnlyWithSixDigits) {
    QStringList submitted;
    int cancels = 0;
    CompanionPairingView view(
        u"Booth A"_s, std::nullopt, [&](const QString& code) { submitted << code; }, [&] { ++cancels; });
    auto host = hostAt(&view, QSize(1024, 640));
    EXPECT_EQ(view.titleLabel()->text(), u"Pair with \u201cBooth A\u201d"_s);

    QTest::keyClicks(view.codeField(), u"12a34"_s);
    // The letter is dropped while typing, so five key presses leave four digits and the button
    // stays disabled.
    EXPECT_EQ(view.code(), u"1234"_s);
    EXPECT_FALSE(view.pairButton()->isEnabled());
    // This makes 12345, one digit short. Return must then do nothing, since the key does not pass
    // through the disabled button and needs the same check of its own.
    QTest::keyClick(view.codeField(), Qt::Key_5);
    QTest::keyClick(view.codeField(), Qt::Key_Return);
    EXPECT_TRUE(submitted.isEmpty());

    // A paste longer than a code keeps its first six digits.
    view.codeField()->setText(u"56 78 90 12"_s);
    // Without its spaces the text is 56789012, and the first six digits of that are 567890.
    EXPECT_EQ(view.code(), u"567890"_s);
    EXPECT_TRUE(view.pairButton()->isEnabled());
    // Return and the button each submit once, hence the two equal entries below. It also means
    // that submitting leaves the code in the field, otherwise the click would have nothing to
    // send.
    QTest::keyClick(view.codeField(), Qt::Key_Return);
    QTest::mouseClick(view.pairButton(), Qt::LeftButton);
    EXPECT_EQ(submitted, (QStringList{u"567890"_s, u"567890"_s}));

    // Pressed in the code field, where the focus is while typing, and it must reach the cancel
    // callback exactly once.
    QTest::keyClick(view.codeField(), Qt::Key_Escape);
    EXPECT_EQ(cancels, 1);
}

TEST(CompanionPairingView, ANewMessageShowsInOrangeAndEmptiesTheCode) {
    CompanionPairingView view(u"Booth A"_s, std::nullopt, {}, {});
    auto host = hostAt(&view, QSize(1024, 640));
    view.codeField()->setText(u"123456"_s);
    // The view began without a message, so this changes nothing and must leave a half-finished or
    // complete code alone.
    view.setMessage(std::nullopt);
    EXPECT_EQ(view.code(), u"123456"_s);
    view.setMessage(u"That code didn't match."_s);
    EXPECT_TRUE(view.code().isEmpty());
    // `isVisibleTo` asks about the line relative to the view, so the result does not hang on
    // whether the window itself is on the screen.
    EXPECT_TRUE(view.messageLine()->isVisibleTo(&view));
    EXPECT_EQ(view.messageLine()->color(), AdminLook::orange);
    EXPECT_EQ(view.messageLine()->symbolName(), u"exclamationmark.circle.fill"_s);
    // The operator types the new code under the message; only a new message empties it again.
    view.codeField()->setText(u"654321"_s);
    // The same text given a second time does not count as new. Were the code emptied on each call,
    // a repeated state from the client would wipe what the operator is typing.
    view.setMessage(u"That code didn't match."_s);
    EXPECT_EQ(view.code(), u"654321"_s);
}

// One root view is led through the phases in the order a real connection takes them. The fixture's
// `published` values are filled in first and go out with the next `publish`, so a field set after
// that call would not be seen by the checks.
TEST(CompanionRootView, FollowsThePhaseOfTheClient) {
    ClientFixture f;
    CompanionRootView root(*f.client, {});
    auto host = hostAt(&root, QSize(1280, 800));
    // The find view is there before anything has been published.
    ASSERT_NE(root.findView(), nullptr);

    f.published.booths = {u"Booth A"_s};
    f.publish(Phase::browsing());
    ASSERT_NE(root.findView(), nullptr);
    EXPECT_EQ(root.findView()->connectButtons().size(), 1);

    f.publish(Phase::connecting(u"Booth A"_s));
    ASSERT_NE(root.statusView(), nullptr);
    EXPECT_EQ(root.statusView()->titleLabel()->text(), u"Connecting to \u201cBooth A\u201d\u2026"_s);
    EXPECT_NE(root.statusView()->activity(), nullptr);
    // Exactly one action is expected, and the size is asserted first because the next line takes
    // element 0.
    ASSERT_EQ(root.statusView()->actions().size(), 1);
    EXPECT_EQ(root.statusView()->actions()[0]->text(), u"Cancel"_s);

    f.publish(Phase::pairing(u"Booth A"_s));
    ASSERT_NE(root.pairingView(), nullptr);
    // A full code is put in so that its disappearance after the refusal can be seen.
    root.pairingView()->codeField()->setText(u"123456"_s);
    f.published.pairingMessage =
        u"That code didn't match. The booth is showing a new code \u2014 try again."_s;
    f.publish(Phase::pairing(u"Booth A"_s));
    // The phase is the same as before and only the message differs, so the root must pass on the
    // message even when it has no screen to switch. The view is asked for again, not held in a
    // pointer, since the test does not require it to be the same object.
    ASSERT_NE(root.pairingView(), nullptr);
    EXPECT_TRUE(root.pairingView()->code().isEmpty());
    EXPECT_EQ(root.pairingView()->messageLine()->text(), *f.published.pairingMessage);
    // Values in `published` stay until changed, and without this the old message would go out
    // again with the live phase.
    f.published.pairingMessage.reset();

    f.publish(Phase::live(u"Booth A"_s));
    // Kept as a pointer on purpose: the comparisons below are of identity, and a console built
    // anew would fail them even if it looked the same.
    CompanionConsoleView* console = root.consoleView();
    ASSERT_NE(console, nullptr);
    console->select(CompanionConsoleView::Section::events);
    // Reconnecting keeps the console and its section; only the status line changes.
    f.publish(Phase::reconnecting(u"Booth A"_s));
    EXPECT_EQ(root.consoleView(), console);
    EXPECT_EQ(console->section(), CompanionConsoleView::Section::events);
    EXPECT_EQ(console->statusLine()->text(), u"Reconnecting\u2026"_s);
    f.publish(Phase::live(u"Booth A"_s));
    EXPECT_EQ(root.consoleView(), console);
    EXPECT_EQ(console->statusLine()->text(), u"Connected"_s);
}

// Both rounds publish the same phase and reason, so the certificate flag alone can account for the
// different first button. Each round has its own fixture, which keeps one flag from leaking into
// the other.
TEST(CompanionRootView, TheFailedCardOffersPairAgainOnlyAfterACertificateMismatch) {
    for (const bool mismatch : {false, true}) {
        ClientFixture f;
        CompanionRootView root(*f.client, {});
        auto host = hostAt(&root, QSize(1024, 640));
        f.published.certificateMismatch = mismatch;
        f.publish(Phase::failed(u"Booth A"_s, u"The reason, unchanged."_s));
        ASSERT_NE(root.statusView(), nullptr);
        EXPECT_EQ(root.statusView()->titleLabel()->text(), u"Not connected"_s);
        EXPECT_EQ(root.statusView()->subtitleLabel()->text(), u"The reason, unchanged."_s);
        // Nothing is under way once a connection has failed, so the card has no activity
        // indicator, unlike the connecting card.
        EXPECT_EQ(root.statusView()->activity(), nullptr);
        QStringList titles;
        for (const QPushButton* button : root.statusView()->actions()) {
            titles << button->text();
        }
        const QStringList expected = mismatch ? QStringList{u"Pair again"_s, u"Choose another booth"_s}
                                              : QStringList{u"Try again"_s, u"Choose another booth"_s};
        // Comparing whole lists fixes the order as well as the titles; other tests here click the
        // first action by its index.
        EXPECT_EQ(titles, expected);
    }
}

// A pairing tried before the booth offers one is refused; once it is open the same booth is tried again.
TEST(CompanionRootView, AFailureOffersToTryTheSameBoothAgain) {
    ClientFixture f;
    // Nothing listens there: a connection is refused, whatever the test is doing by then.
    f.client->setResolver([](const QString&) { return LinkEndpoint{u"127.0.0.1"_s, 1}; });
    CompanionRootView root(*f.client, {});
    auto host = hostAt(&root, QSize(1280, 800));
    f.publish(Phase::failed(u"Booth A"_s,
                            u"This device isn't paired with \u201cBooth A\u201d. On the booth, open "
                            u"Admin \u2192 General and choose \u201cPair a tablet or phone\u201d."_s));
    ASSERT_NE(root.statusView(), nullptr);
    QAbstractButton* again = buttonTitled(*root.statusView(), u"Try again"_s);
    ASSERT_NE(again, nullptr);
    QTest::mouseClick(again, Qt::LeftButton);
    // The test never connects to this booth itself. The name is only in the published failure, so
    // the button has to carry it from there to the client.
    EXPECT_EQ(f.client->booth(), u"Booth A"_s);
    EXPECT_EQ(f.client->phase(), Phase::connecting(u"Booth A"_s));
}

TEST(CompanionRootView, ItsButtonsAreTheClientsOperations) {
    ClientFixture f;
    // Nothing listens there: a connection is refused, whatever the test is doing by then.
    f.client->setResolver([](const QString&) { return LinkEndpoint{u"127.0.0.1"_s, 1}; });
    CompanionRootView root(*f.client, {});
    auto host = hostAt(&root, QSize(1280, 800));

    // A typed address is offered only when it reads as one.
    ASSERT_NE(root.findView(), nullptr);
    // The text has a colon followed by a word, so a check that merely looked for a colon would
    // wrongly let it through.
    root.findView()->addressField()->setText(u"not an address:port"_s);
    EXPECT_FALSE(root.findView()->addressButton()->isEnabled());
    root.findView()->addressField()->setText(u"127.0.0.1:8765"_s);
    EXPECT_TRUE(root.findView()->addressButton()->isEnabled());

    f.published.booths = {u"Booth A"_s};
    f.publish(Phase::browsing());
    ASSERT_NE(root.findView(), nullptr);
    // The typed address has to outlive a fresh list of booths, which can arrive while the operator
    // is still typing.
    EXPECT_EQ(root.findView()->addressField()->text(), u"127.0.0.1:8765"_s);
    QTest::mouseClick(root.findView()->connectButtons()[0], Qt::LeftButton);
    EXPECT_EQ(f.client->booth(), u"Booth A"_s);
    EXPECT_EQ(f.client->phase().kind, Phase::Kind::connecting);

    // Cancel forgets the booth: the list comes back and does not connect again by itself.
    ASSERT_NE(root.statusView(), nullptr);
    // Cancel is the connecting card's only action, so index 0 is that button.
    QTest::mouseClick(root.statusView()->actions()[0], Qt::LeftButton);
    EXPECT_EQ(f.client->phase().kind, Phase::Kind::browsing);
    // An empty booth is what keeps the client from going back to it; the phase alone would not
    // show that it was forgotten.
    EXPECT_FALSE(f.client->booth().has_value());
    ASSERT_NE(root.findView(), nullptr);

    // Disconnect in the console does the same.
    f.publish(Phase::live(u"Booth A"_s));
    ASSERT_NE(root.consoleView(), nullptr);
    QTest::mouseClick(root.consoleView()->disconnectButton(), Qt::LeftButton);
    EXPECT_EQ(f.client->phase().kind, Phase::Kind::browsing);
    EXPECT_NE(root.findView(), nullptr);

    // "Pair again" deletes the booth's pairing before connecting afresh.
    f.vault->setPairing(BoothPairing{u"token"_s, u"ab"_s}, u"Booth A"_s).waitForFinished();
    // Set before publishing, because this flag makes the card's first action "Pair again" in place
    // of "Try again".
    f.published.certificateMismatch = true;
    f.publish(Phase::failed(u"Booth A"_s, u"Another certificate."_s));
    ASSERT_NE(root.statusView(), nullptr);
    QTest::mouseClick(root.statusView()->actions()[0], Qt::LeftButton);
    // The pairing is removed asynchronously, so the test waits for it to go from the vault, up to
    // the bound, before looking at the client.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !f.vault->stored(u"Booth A"_s).has_value(); }, kHangBoundMs));
    EXPECT_EQ(f.client->booth(), u"Booth A"_s);
    // Only browsing is ruled out. The wait above ran the event loop, so the refused connection may
    // already have moved the client on from connecting.
    EXPECT_NE(f.client->phase().kind, Phase::Kind::browsing);
}

// The match is exact and case-sensitive: "Settings" names a section while "settings" gives no
// value, as does a title that is none of the three.
TEST(CompanionConsoleView, SectionsAreNamedByTheirTitles) {
    EXPECT_EQ(CompanionConsoleView::fromRaw(u"Live"_s), CompanionConsoleView::Section::live);
    EXPECT_EQ(CompanionConsoleView::fromRaw(u"Events"_s), CompanionConsoleView::Section::events);
    EXPECT_EQ(CompanionConsoleView::fromRaw(u"Settings"_s), CompanionConsoleView::Section::settings);
    EXPECT_FALSE(CompanionConsoleView::fromRaw(u"settings"_s).has_value());
    EXPECT_FALSE(CompanionConsoleView::fromRaw(u"General"_s).has_value());
}

} // namespace
