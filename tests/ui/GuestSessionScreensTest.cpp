// The screens of a session after the layout choice: countdown, review, processing, result, the contact
// sheet and the booth keyboard. Their pure decisions in tables, their buttons by taps, their looks in
// screenshots at both screen sizes.

#include "GuestEngineFixture.h"

#include "booth/engine/GuestNotes.h"
#include "guest/BoothKeyboard.h"
#include "guest/ContactEntryView.h"
#include "guest/CountdownView.h"
#include "guest/GuestModel.h"
#include "guest/GuestRootView.h"
#include "guest/ProcessingView.h"
#include "guest/ResultView.h"
#include "guest/ReviewView.h"
#include "uikit/Components.h"
#include "uikit/Motion.h"

#include <gtest/gtest.h>

#include <QPainter>
#include <QPromise>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QtTest/QTest>

using namespace Qt::StringLiterals;
using namespace Snapwell;
using GuestTest::keep;
using GuestTest::kScreens;
using GuestTest::render;
using GuestTest::shareNear;
using GuestTest::sizeName;
using Omberly::BoothIntent;
using Omberly::BoothScreen;
using Omberly::BoothState;
using Omberly::CaptureMode;
using Omberly::LayoutSummary;
using Omberly::SlotRect;

namespace {

// Records what the screens send, so a test can check intents by order, kind and content. The
// lambdas it hands out keep a pointer to this object, so it has to outlive the model that holds
// them; the tests declare it before the model for that reason.
struct SessionSink {
    QList<BoothIntent> sent;
    // The booth's answers to the addresses and numbers sent, each open until the test gives it.
    QList<std::shared_ptr<QPromise<void>>> answers;
    GuestModel::Send send() {
        return [this](const BoothIntent& intent) {
            sent.append(intent);
        };
    }
    // Contact intents land in the same `sent` list as the others, but each also opens a promise in
    // `answers`. An index into `answers` therefore counts contact sends alone and is not an index
    // into `sent`.
    GuestModel::SendContact sendContact() {
        return [this](const BoothIntent& intent) {
            sent.append(intent);
            // A QPromise can be moved but not copied, so the list holds shared pointers to them.
            // The promise has to stay alive while its answer is pending: destroying an unfinished
            // one cancels the future the model was given.
            answers.append(std::make_shared<QPromise<void>>());
            answers.last()->start();
            return answers.last()->future();
        };
    }
    // The booth tells the guest `note` and so answers the last send.
    void answerWith(GuestModel& model, const std::optional<QString>& note) {
        // Starts from a copy of the model's present state, so the note is the one thing that
        // changes and copies, layouts and counts set earlier in the test stay as they were.
        BoothState told = model.state();
        told.contactNote = note;
        // The note goes into the model before the future finishes. Whoever continues on the future
        // reads the note to tell success from refusal, and with the order reversed would find the
        // old one.
        model.setState(told);
        // Finishes the newest send, so at least one contact must have been sent before. An older
        // answer is given through `answers` directly.
        answers.last()->finish();
    }
    qsizetype count(const QString& caseName) const {
        return std::count_if(sent.begin(), sent.end(),
                             [&](const BoothIntent& i) { return i.caseName() == caseName; });
    }
};

// Returns once everything posted to the event loop before the call has been delivered.
void deliverPosted() {
    // A queued call lines up behind what is already posted, so once it has run, the earlier events
    // have been delivered. Tests use this before checking that nothing happened; without it such a
    // check would pass simply because the handler had not run yet.
    bool reached = false;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [&reached] { reached = true; }, Qt::QueuedConnection);
    EXPECT_TRUE(GuestTest::settle([&] { return reached; }));
}

void tap(QWidget* widget) {
    // An ASSERT leaves only this function, not the test that called it. After a failed tap the
    // test is marked as failed but goes on with its next line.
    ASSERT_NE(widget, nullptr);
    ASSERT_TRUE(widget->isVisible()) << widget->metaObject()->className();
    // The click goes to the middle of the widget in the widget's own coordinates, so it follows
    // the layout at either screen size and needs no fixed positions.
    QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
}

BoothState sessionStateOn(BoothScreen screen) {
    // Changes the screen alone; every other field keeps its value from the placeholder state. A
    // test that depends on another field sets it itself.
    BoothState state = GuestModel::placeholderState();
    state.screen = screen;
    return state;
}

QList<LayoutSummary> sessionLayouts() {
    // The order matters, because `selectedLayout` is an index into this list: 0 is the photo
    // strip, 1 the GIF, 2 the boomerang. The strip's four slots lie 40 from the edges and from
    // each other: 40 + 560 + 40 = 640 for the second column, 40 + 420 + 40 = 500 for the second
    // row.
    return {LayoutSummary(QStringLiteral("strip"), QStringLiteral("Photo strip"), QString(), 1240, 960,
                          {SlotRect(40, 40, 560, 420), SlotRect(640, 40, 560, 420),
                           SlotRect(40, 500, 560, 420), SlotRect(640, 500, 560, 420)},
                          CaptureMode::photo),
            LayoutSummary(QStringLiteral("__gif"), QStringLiteral("GIF"), QString(), 1080, 1080,
                          {SlotRect(0, 0, 1080, 1080)}, CaptureMode::gif),
            LayoutSummary(QStringLiteral("__boomerang"), QStringLiteral("Boomerang"), QString(), 1080, 1080,
                          {SlotRect(0, 0, 1080, 1080)}, CaptureMode::boomerang)};
}

// A result state of a booth that prints, shares and takes contacts.
BoothState resultState() {
    BoothState state = sessionStateOn(BoothScreen::result);
    state.event.name = QStringLiteral("Anna & Ben");
    // The date is given in UTC while the screen shows local time, so a test that compares the date
    // text has to convert it the same way.
    state.event.date = QDateTime(QDate(2025, 6, 14), QTime(18, 0), Qt::UTC);
    state.layouts = sessionLayouts();
    state.selectedLayout = 0;
    state.canPrint = true;
    state.printCopies = 1;
    // More than one copy allowed is what brings up the copies picker beside Print; tests for the
    // plain button lower this to 1.
    state.maxPrintCopies = 10;
    state.shareEnabled = true;
    state.emailEnabled = true;
    state.phoneCollectionEnabled = true;
    // With a consent text present, Send stays disabled until the consent box is ticked. Tests that
    // send a contact from this state must tick it first.
    state.consentText = QStringLiteral("I agree that the host may keep my address to send me my photos.");
    state.optInText = QStringLiteral("Tell me about the photographer's offers.");
    return state;
}

// Four shots side by side, as the engine's contact sheet shows them.
QImage contactSheet() {
    // Room for two columns and two rows: 720 + 14 + 720 = 1454 wide and 540 + 24 + 540 = 1104
    // high. The offsets 734 and 564 below follow from the same gaps, so they have to change
    // together with the shot size.
    QImage sheet(1454, 1104, QImage::Format_ARGB32_Premultiplied);
    sheet.fill(QColor(250, 246, 236));
    QPainter painter(&sheet);
    for (int i = 0; i < 4; ++i) {
        const QImage shot = GuestTest::cameraFrame(QSize(720, 540));
        // The parity of i picks the column and i < 2 the upper row, so i = 2 lands at (0, 564) and
        // i = 3 at (734, 564). Shots in the right column are mirrored, which makes neighbours tell
        // apart in the screenshots.
        painter.drawImage(QPoint(i % 2 == 0 ? 0 : 734, i < 2 ? 0 : 564), shot.mirrored(i % 2 == 1, false));
    }
    return sheet;
}

// A printed strip collage.
QImage collage() {
    QImage page(1240, 960, QImage::Format_ARGB32_Premultiplied);
    page.fill(QColor(250, 246, 236));
    QPainter painter(&page);
    // The same four rectangles as the slots of the strip layout in `sessionLayouts`, so the
    // picture matches the layout that `resultState` selects. Change both together.
    const QList<QRect> areas{QRect(40, 40, 560, 420), QRect(640, 40, 560, 420), QRect(40, 500, 560, 420),
                             QRect(640, 500, 560, 420)};
    for (const QRect& area : areas) {
        painter.drawImage(area, GuestTest::cameraFrame(area.size()));
    }
    return page;
}

// Three upright shots on the engine's contact sheet: two above, one centred under them.
QImage uprightSheet() {
    // Taller than wide on purpose: 720 + 14 + 720 = 1454 across and 1080 + 14 + 1080 = 2174 down.
    // A print of it is narrower than one of a landscape photo, which the test for leftovers of an
    // old print relies on.
    QImage sheet(1454, 2174, QImage::Format_ARGB32_Premultiplied);
    sheet.fill(QColor(250, 246, 236));
    QPainter painter(&sheet);
    const QImage shot = GuestTest::cameraFrame(QSize(720, 1080));
    painter.drawImage(QPoint(0, 0), shot);
    painter.drawImage(QPoint(734, 0), shot.mirrored(true, false));
    // Centred under the pair: (1454 - 720) / 2 = 367, and 1080 + 14 = 1094 puts it below the upper
    // row.
    painter.drawImage(QPoint(367, 1094), shot);
    return sheet;
}

QList<QImage> animationFrames(int count) {
    QList<QImage> frames;
    for (int i = 0; i < count; ++i) {
        QImage frame = GuestTest::cameraFrame(QSize(900, 900));
        QPainter painter(&frame);
        painter.setBrush(QColor(255, 220, 160, 140));
        painter.setPen(Qt::NoPen);
        // The disc moves 120 to the right per frame, with centres at 200, 320, 440 and 560 for
        // four frames, so the frames differ visibly. Its right edge stays inside the 900 wide
        // frame up to i = 5, where it reaches 860; a longer animation would let it run out.
        painter.drawEllipse(QPointF(200 + i * 120, 300), 60, 60);
        frames << frame;
    }
    return frames;
}

} // namespace

// ---- Pure decisions ------------------------------------------------------------------------------

TEST(ResultPanel, TheFirstCandidateThatFitsIsShown) {
    BoothState state = resultState();
    // The second value of the environment is compactness. `regular` and `compact` differ in
    // nothing else, so a difference between their layouts comes from that flag.
    const GuestEnvironment regular{Theme::accent, false, false};
    const GuestEnvironment compact{Theme::accent, true, false};
    // What each candidate needs: its list, the spacer of 16 and the row with "Done".
    const auto need = [&](const ResultView::PanelLayout& l) {
        return l.actionsHeight + 16 + l.bottomRow.height();
    };
    // The thresholds are measured, not written down, so the test holds whatever the fonts of the
    // machine make of the text heights. With 100000 of height the first candidate fits, so its
    // list height is what the given environment asks for.
    const double regularNeed = need(ResultView::panelLayout(state, true, QSizeF(510, 100000), regular));
    const double compactNeed = need(ResultView::panelLayout(state, true, QSizeF(510, 100000), compact));
    // A height of 10 fits no candidate, so the last one is taken. Its list keeps its full height
    // inside the scroll area, which makes this the height the tight sizes need to do without
    // scrolling.
    const double tightNeed = need(ResultView::panelLayout(state, true, QSizeF(510, 10), regular));
    // The table steps just below one threshold and expects the very next candidate. That works
    // only while the three needs really fall from regular to compact to tight; equal ones would
    // skip a candidate.
    ASSERT_GT(regularNeed, compactNeed);
    ASSERT_GT(compactNeed, tightNeed);

    // Candidate 1 keeps the given environment, 2 is compact, 3 is tight as well and 4 scrolls the
    // tight list. A height exactly equal to the need still fits; one less moves on. From a compact
    // environment the step below goes straight to 3, since candidate 2 would be the same size
    // again.
    const struct {
        GuestEnvironment env;
        double height;
        int candidate;
        bool compact;
        bool tight;
        bool scrolling;
    } cases[] = {
        {regular, regularNeed, 1, false, false, false},   {regular, regularNeed - 1, 2, true, false, false},
        {compact, compactNeed, 1, true, false, false},    {regular, compactNeed - 1, 3, true, true, false},
        {compact, compactNeed - 1, 3, true, true, false}, {regular, tightNeed, 3, true, true, false},
        {regular, tightNeed - 1, 4, true, true, true},    {compact, 200, 4, true, true, true},
    };
    for (const auto& c : cases) {
        // The width is the 510 used for measuring. Text may wrap differently at another width, and
        // the measured thresholds would no longer apply.
        const ResultView::PanelLayout l = ResultView::panelLayout(state, true, QSizeF(510, c.height), c.env);
        EXPECT_EQ(l.candidate, c.candidate) << c.height;
        // The chosen candidate carries its own environment, which can be compact although a
        // regular one was passed in: at `regularNeed - 1` a regular screen gets the compact panel.
        EXPECT_EQ(l.environment.compact, c.compact) << c.height;
        EXPECT_EQ(l.tight, c.tight) << c.height;
        EXPECT_EQ(l.scrolling, c.scrolling) << c.height;
        // "Done" always sits at the panel's bottom, below the list.
        EXPECT_NEAR(l.bottomRow.bottom(), c.height, 0.01);
        EXPECT_LE(l.scrollArea.bottom(), l.bottomRow.top() - 16 + 0.01);
        // A scrolling list is longer than its area by definition, so the fit is checked for the
        // other candidates alone.
        if (!c.scrolling) {
            EXPECT_LE(l.actionsHeight, l.scrollArea.height() + 0.01) << c.height;
        }
    }
    // The tight sizes are the third column of the design's size table.
    const ResultView::PanelSizes tight = ResultView::panelSizes(true, true);
    EXPECT_EQ(tight.heading, 44);
    EXPECT_EQ(tight.qrSide, 92);
    // The QR side shrinks in three steps, 160, 104 and 92, for regular, compact and tight. The
    // first argument of `panelSizes` is compact, the second tight.
    EXPECT_EQ(ResultView::panelSizes(false, false).qrSide, 160);
    EXPECT_EQ(ResultView::panelSizes(true, false).qrSide, 104);
}

TEST(ResultPanel, RowsBlocksAndStatusLinesFollowTheBoothState) {
    const GuestEnvironment env{Theme::accent, false, false};
    BoothState state = resultState();
    // The lambda reads `state` by reference, so each call sees the fields as the test has last set
    // them. Joining the titles makes one comparison cover which rows there are, their number and
    // their order.
    const auto actions = [&](bool hasQR) {
        QStringList titles;
        for (const auto action : ResultView::secondaryItems(state, hasQR)) {
            titles << ResultView::actionTitle(action);
        }
        return titles.join(u'|');
    };
    // The argument tells whether a QR code is already showing. The row that asks for one is
    // offered while it is not, so the same state gives three rows here and two below.
    EXPECT_EQ(actions(false), QStringLiteral("Get a QR code|Email it to me|Leave my number"));
    EXPECT_EQ(actions(true), QStringLiteral("Email it to me|Leave my number"));
    state.shareEnabled = false;
    state.emailEnabled = false;
    EXPECT_EQ(actions(false), QStringLiteral("Leave my number"));

    state = resultState();
    // With 2000 of height the first candidate wins, so the distances checked below are the regular
    // ones: 24 between picker and Print, and a QR tile of 160 with 16 of padding on both sides,
    // 192 in all.
    ResultView::PanelLayout l = ResultView::panelLayout(state, true, QSizeF(510, 2000), env);
    EXPECT_TRUE(l.qrTile.has_value());
    EXPECT_TRUE(l.picker.has_value());
    ASSERT_TRUE(l.printButton.has_value());
    EXPECT_NEAR(l.printButton->left(), l.picker->right() + 24, 0.01);
    EXPECT_NEAR(l.qrTile->width(), 160 + 2 * 16, 0.01);
    // One copy at most: the Print button alone, as wide as the panel.
    state.maxPrintCopies = 1;
    // A layout is a value computed from the state at the time of the call. It has to be computed
    // again after every change, or the checks would look at the former panel.
    l = ResultView::panelLayout(state, false, QSizeF(510, 2000), env);
    EXPECT_FALSE(l.picker.has_value());
    EXPECT_FALSE(l.qrTile.has_value());
    EXPECT_EQ(l.printButton->left(), 0);
    // No printer: no print block at all.
    state.canPrint = false;
    l = ResultView::panelLayout(state, false, QSizeF(510, 2000), env);
    EXPECT_FALSE(l.printButton.has_value());

    state = resultState();
    state.contactNote = QStringLiteral("Sending it to a…@example.com");
    state.printLimitNote = QStringLiteral("One print per session.");
    state.printError = QStringLiteral("The printer isn't responding — please ask the host.");
    state.printing = true;
    // Four fields are set but three lines are expected, in a fixed order: contact note, print
    // limit, error. Running printing adds no line here; it belongs to `printStatus`, the text
    // beside \"Done\".
    const QList<ResultView::Status> lines = ResultView::statusLines(state);
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines[0].symbol, QStringLiteral("checkmark"));
    EXPECT_EQ(lines[1].symbol, QStringLiteral("printer"));
    EXPECT_EQ(lines[1].color, Theme::secondary);
    EXPECT_EQ(lines[2].symbol, QStringLiteral("exclamationmark.triangle"));
    EXPECT_EQ(lines[2].color, Theme::warning);
    // An error while still printing: the warning line, and nothing beside "Done".
    EXPECT_FALSE(ResultView::printStatus(state).has_value());
    // With the error gone and `printing` still set, the text beside \"Done\" comes back. The error
    // merely hides it and does not end the printing.
    state.printError.reset();
    EXPECT_EQ(ResultView::printStatus(state)->text, QStringLiteral("Printing…"));
}

TEST(ResultPanel, PrintTitlesNotesCopiesAndCaptions) {
    BoothState state = resultState();
    // The title becomes \"Print again\" as soon as one sign of a print is there: a count above 0,
    // printing under way, or the automatic mode. The note needs more, a count above 0 and no
    // error, so 2 prints with an error give the new title but no note.
    const struct {
        qint64 printCount;
        std::optional<bool> printing;
        std::optional<Omberly::PrintMode> mode;
        std::optional<QString> error;
        QString title;
        std::optional<QString> note;
    } cases[] = {
        {0, std::nullopt, std::nullopt, std::nullopt, u"Print"_s, std::nullopt},
        {0, true, std::nullopt, std::nullopt, u"Print again"_s, std::nullopt},
        {0, std::nullopt, Omberly::PrintMode::automatic, std::nullopt, u"Print again"_s, std::nullopt},
        {1, std::nullopt, std::nullopt, std::nullopt, u"Print again"_s,
         QStringLiteral("Sent to the printer")},
        {3, std::nullopt, std::nullopt, std::nullopt, u"Print again"_s, QStringLiteral("3 prints sent")},
        {2, std::nullopt, std::nullopt, QStringLiteral("Jammed."), u"Print again"_s, std::nullopt},
    };
    for (const auto& c : cases) {
        // All four fields are written in every round, empty values included, so no case inherits
        // an error or a mode from the one before.
        state.printCount = c.printCount;
        state.printing = c.printing;
        state.printMode = c.mode;
        state.printError = c.error;
        EXPECT_EQ(ResultView::printTitle(state), c.title) << c.printCount;
        EXPECT_EQ(ResultView::sentNote(state), c.note) << c.printCount;
    }

    // Copies: the limits of the stepper, and what the Print button says.
    const struct {
        qint64 copies, max;
        bool fewer, more;
        QString label, print;
    } copies[] = {
        {1, 10, false, true, u"1 copy"_s, u"Print"_s},
        {2, 2, true, false, u"2 copies"_s, u"Print 2 copies"_s},
        {5, 10, true, true, u"5 copies"_s, u"Print 5 copies"_s},
        {10, 10, true, false, u"10 copies"_s, u"Print 10 copies"_s},
    };
    // Fewer is allowed above 1 and more is allowed below the maximum: 2 of 2 can go down but not
    // up, 1 of 10 up but not down. The Print button leaves the number out for a single copy.
    for (const auto& c : copies) {
        EXPECT_EQ(CopiesPicker::fewerAllowed(c.copies), c.fewer) << c.copies;
        EXPECT_EQ(CopiesPicker::moreAllowed(c.copies, c.max), c.more) << c.copies;
        EXPECT_EQ(CopiesPicker::copiesLabel(c.copies), c.label);
        EXPECT_EQ(ResultView::printAccessibleName(c.copies), c.print);
    }

    state = resultState();
    EXPECT_EQ(ResultView::caption(state, false), QStringLiteral("Photo strip"));
    // The count joins the caption only above 1 and only while the booth can print; further down
    // `printCopies` is still 2, yet the caption is the bare layout name once `canPrint` is false.
    state.printCopies = 2;
    EXPECT_EQ(ResultView::caption(state, false), QStringLiteral("Photo strip · 2 copies"));
    EXPECT_TRUE(ResultView::showsSecondCopy(state, false));
    // The second argument says that the animation is there. An animated result shows no second
    // sheet behind it, even with two copies chosen.
    EXPECT_FALSE(ResultView::showsSecondCopy(state, true));
    state.canPrint = false;
    EXPECT_EQ(ResultView::caption(state, false), QStringLiteral("Photo strip"));
    state.selectedLayout = 1;
    state.captureMode = CaptureMode::gif;
    // The animated caption takes its first part from the selected layout and its second from the
    // capture mode, so a test has to set both fields to match.
    EXPECT_EQ(ResultView::caption(state, true), QStringLiteral("GIF · Loops"));
    // Frames not there yet: the photo rule.
    EXPECT_EQ(ResultView::caption(state, false), QStringLiteral("GIF"));
    state.selectedLayout = 2;
    state.captureMode = CaptureMode::boomerang;
    EXPECT_EQ(ResultView::caption(state, true), QStringLiteral("Boomerang · Back and forth"));
    // There are three layouts, so index 7 points past the list. The name and its separator fall
    // away and the part from the capture mode remains, in place of a read beyond the end.
    state.selectedLayout = 7;
    EXPECT_EQ(ResultView::caption(state, true), QStringLiteral("Back and forth"));
}

TEST(ResultPanel, TheEventLineShowsTheDateAloneForABlankOrPlaceholderName) {
    BoothState state = resultState();
    // The expected text is built with the machine's own locale and time zone, so the test passes
    // anywhere. The zone can even change the day: 18:00 UTC on the 14th is already the 15th at
    // eight hours ahead.
    const QString date =
        QLocale().toString(state.event.date.toLocalTime().date(), QStringLiteral("d MMM yyyy"));
    // A title that is not empty wins over the event's name, and an empty or absent one falls back
    // to it. Only then is the result checked for being blank or a placeholder, which leaves the
    // date without the separating dot.
    const struct {
        QString name;
        std::optional<QString> title;
        QString expected;
    } cases[] = {
        {u"Anna & Ben"_s, std::nullopt, u"Anna & Ben · "_s + date},
        {u"Anna & Ben"_s, QStringLiteral("Midsummer"), u"Midsummer · "_s + date},
        {u"My Event"_s, QStringLiteral(""), date},
        {u"Default event"_s, std::nullopt, date},
        // A title of blanks is used as the title (it is not empty), so the date stands alone.
        {u"Anna & Ben"_s, QStringLiteral("  \t "), date},
        {u"  "_s, std::nullopt, date},
    };
    for (const auto& c : cases) {
        state.event.name = c.name;
        state.event.branding.title = c.title;
        EXPECT_EQ(ResultView::eventLine(state), c.expected) << c.name.toStdString();
    }
}

TEST(BoothKeyboard, PressesEditTheTextWithinItsCap) {
    // One below the cap and exactly at it. The length is checked before a key is added, so at 79 a
    // key still works whatever its length: an 11 character domain gives 79 + 11 = 90. From 80 on
    // keys change nothing and delete still does.
    const QString seventyNine(79, u'a');
    const QString eighty(80, u'a');
    // The keyboard edits and does not judge: a second \"@\" or a \"+\" in the middle is appended
    // like a letter. Whether the address is acceptable is decided after sending.
    const struct {
        QString text;
        QString key;
        QString expected;
    } cases[] = {
        {u""_s, BoothKeyboard::deleteKey, u""_s},
        {u"anna"_s, BoothKeyboard::deleteKey, u"ann"_s},
        {u"anna"_s, u"b"_s, u"annab"_s},
        {u"anna"_s, BoothKeyboard::firstDomain, u"anna@gmail.com"_s},
        {u"anna@x"_s, u"@"_s, u"anna@x@"_s},
        {seventyNine, u"b"_s, seventyNine + u"b"_s},
        {eighty, u"b"_s, eighty},
        {eighty, BoothKeyboard::deleteKey, seventyNine},
        // A domain key at 79 characters appends all of it; then only delete works.
        {seventyNine, BoothKeyboard::secondDomain, seventyNine + BoothKeyboard::secondDomain},
        {seventyNine + BoothKeyboard::secondDomain, u".com"_s, seventyNine + BoothKeyboard::secondDomain},
        {u"+1"_s, u"+"_s, u"+1+"_s},
        // A character as the guest sees it goes as one.
        {QStringLiteral("ab\u00E9"), BoothKeyboard::deleteKey, u"ab"_s},
        {QStringLiteral("abe\u0301"), BoothKeyboard::deleteKey, u"ab"_s},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(BoothKeyboard::pressed(c.text, c.key), c.expected)
            << c.text.toStdString() << " + " << c.key.toStdString();
    }
    EXPECT_EQ(BoothKeyboard::firstDomain.size(), 10);
    EXPECT_EQ(BoothKeyboard::secondDomain.size(), 11);
    // Counted in characters as the guest sees them, not in UTF-16 units. The last two deletions in
    // the table show the difference: an accented e made of two code points goes with one press.
    EXPECT_EQ(BoothKeyboard::characterCount(seventyNine + BoothKeyboard::secondDomain), 90);
}

TEST(BoothKeyboard, TheTwoLayoutsAndTheirSizes) {
    // Rows are lists of key names, and a name is also the text the key adds, apart from the delete
    // key. Joining a row therefore gives its characters in reading order.
    const QList<QStringList> email = BoothKeyboard::rows(ContactKind::email);
    ASSERT_EQ(email.size(), 5);
    EXPECT_EQ(email[0].join(QString()), QStringLiteral("1234567890"));
    EXPECT_EQ(email[3].join(QString()), QStringLiteral("zxcvbnm@._-"));
    EXPECT_EQ(email[4], (QStringList{BoothKeyboard::firstDomain, BoothKeyboard::secondDomain,
                                     QStringLiteral(".com"), BoothKeyboard::deleteKey}));
    const QList<QStringList> phone = BoothKeyboard::rows(ContactKind::phone);
    EXPECT_EQ(phone.last(), (QStringList{u"+"_s, u"0"_s, BoothKeyboard::deleteKey}));

    // Compact changes only the e-mail keys (62) and the row spacing (6).
    const struct {
        ContactKind kind;
        bool compact;
        QString key;
        double width;
        double rowGap;
    } cases[] = {
        {ContactKind::email, false, u"q"_s, 70, 8},
        {ContactKind::email, true, u"q"_s, 62, 6},
        {ContactKind::email, true, u".com"_s, 180, 6},
        {ContactKind::email, true, BoothKeyboard::deleteKey, 120, 6},
        {ContactKind::phone, true, u"5"_s, 128, 6},
        {ContactKind::phone, false, u"5"_s, 128, 8},
    };
    for (const auto& c : cases) {
        // The keys come back in reading order, so the last entry lies in the last row. That gives
        // the row distance: five e-mail rows put the last one at 4 × 68 = 272 in the regular size
        // and at 4 × 66 = 264 in the compact one.
        const auto places = BoothKeyboard::layout(c.kind, c.compact, 1000);
        const auto found =
            std::find_if(places.begin(), places.end(), [&](const auto& p) { return p.key == c.key; });
        // The search must have found the key before `found` is used below. ASSERT ends the test
        // here, where an EXPECT would go on and read past the end.
        ASSERT_NE(found, places.end());
        EXPECT_EQ(found->rect.width(), c.width) << c.key.toStdString();
        EXPECT_EQ(found->rect.height(), 60);
        // The last two keys share a row, whatever the layout and size.
        EXPECT_EQ(places[places.size() - 1].rect.top() - places[places.size() - 2].rect.top(), 0);
        // Rows are 60 high and the row gap apart.
        EXPECT_EQ(places.last().rect.top(), (BoothKeyboard::rows(c.kind).size() - 1) * (60 + c.rowGap));
    }
    // Phone keys are 12 apart in both sizes.
    const auto pad = BoothKeyboard::layout(ContactKind::phone, true, 1000);
    EXPECT_EQ(pad[1].rect.left() - pad[0].rect.right(), 12);
}

TEST(ContactEntryView, SendRulesAndHints) {
    const std::optional<QString> consent = QStringLiteral("I agree.");
    // Five characters are the least that can be sent: \"abcd\" is refused and \"abcde\" accepted.
    // Without a consent text the tick does not matter. When both are lacking the hint names the
    // text first, so the guest is told one thing at a time, and it is empty exactly when Send
    // works.
    const struct {
        QString text;
        std::optional<QString> consent;
        bool agreed;
        bool enabled;
        QString hint;
    } cases[] = {
        {u"abcd"_s, std::nullopt, false, false, u"Type your details first"_s},
        {u"abcde"_s, std::nullopt, false, true, u""_s},
        {u""_s, std::nullopt, false, false, u"Type your details first"_s},
        {u"abcdefghij"_s, consent, false, false, u"Tick the consent box first"_s},
        {u"abcdefghij"_s, consent, true, true, u""_s},
        {u"abcd"_s, consent, true, false, u"Type your details first"_s},
        {u"abcd"_s, consent, false, false, u"Type your details first"_s},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ContactEntryView::canSend(c.text, c.consent, c.agreed), c.enabled) << c.text.toStdString();
        EXPECT_EQ(ContactEntryView::sendHint(c.text, c.consent, c.agreed), c.hint) << c.text.toStdString();
    }
    EXPECT_EQ(ContactEntryView::consentWidth(ContactKind::email), 780);
    EXPECT_EQ(ContactEntryView::consentWidth(ContactKind::phone), 640);
    EXPECT_TRUE(ContactEntryView::placeholder(ContactKind::email).endsWith(QStringLiteral("@example.com")));
    EXPECT_EQ(ContactEntryView::placeholder(ContactKind::phone), QStringLiteral("+1 555 0100"));
}

TEST(CountdownView, ShotDashesAndCaptions) {
    using Dash = CountdownView::Dash;
    EXPECT_TRUE(CountdownView::dashes(0, 1).isEmpty());
    EXPECT_TRUE(CountdownView::dashes(0, 0).isEmpty());
    // The arguments are the zero-based shot and the number of shots, the pairs width and opacity.
    // For the second of three: the shot taken is short at 0.7, the current one long at full
    // strength, the one to come short and faint. A single shot needs no dashes.
    EXPECT_EQ(CountdownView::dashes(1, 3), (QList<Dash>{{14, 0.7}, {28, 1.0}, {14, 0.25}}));
    BoothState state = sessionStateOn(BoothScreen::countdown);
    EXPECT_EQ(CountdownView::caption(state), QStringLiteral("Look at the camera"));
    state.recording = true;
    EXPECT_EQ(CountdownView::caption(state), QStringLiteral("Plays back and forth"));
}

TEST(ProcessingView, HeadingsNameWhatIsMade) {
    // The full stop belongs to the returned word, because it ends the heading.
    EXPECT_EQ(ProcessingView::what(CaptureMode::photo), QStringLiteral("print."));
    EXPECT_EQ(ProcessingView::what(CaptureMode::gif), QStringLiteral("GIF."));
    EXPECT_EQ(ProcessingView::what(CaptureMode::boomerang), QStringLiteral("boomerang."));
}

// ---- Screens by taps -----------------------------------------------------------------------------

TEST(ReviewView, AChosenFilterGoesWithKeepAndANewPictureStartsUnfiltered) {
    // Declared before the model and the root, so it is destroyed after them. The model's send
    // function still points here, and the root in turn refers to the model.
    SessionSink sink;
    BoothState state = sessionStateOn(BoothScreen::review);
    state.shotsRequired = 4;
    // The index counts from 0, so 3 of 4 is the last shot. Together with `reviewsAllShots` this
    // makes the screen speak of the whole set: \"Your 4 photos\", \"Finish\" and \"Retake all\".
    state.shotIndex = 3;
    state.reviewsAllShots = true;
    state.filtersEnabled = true;
    state.reviewImageRevision = 1;
    GuestModel model(state, sink.send());
    model.setReviewImage(contactSheet());
    GuestRootView root(model);
    // Laying out and showing the root comes before the taps, because `tap` insists on a visible
    // widget.
    render(root, QSize(1920, 1080));
    // The cast gives null when another screen is up, so the assertion after it also checks that
    // the state led to the right screen.
    auto* review = qobject_cast<ReviewView*>(root.currentScreen());
    ASSERT_NE(review, nullptr);
    EXPECT_EQ(ReviewView::label(state), QStringLiteral("Your 4 photos"));
    EXPECT_EQ(review->keepButton()->text(), QStringLiteral("Finish"));
    EXPECT_EQ(review->retakeRow()->text(), QStringLiteral("Retake all"));
    ASSERT_EQ(review->filterThumbs().size(), 6);
    EXPECT_TRUE(review->thumb(FilterPreset::none)->isSelected());

    tap(review->thumb(FilterPreset::mono));
    EXPECT_EQ(review->filter(), FilterPreset::mono);
    EXPECT_TRUE(review->thumb(FilterPreset::mono)->isSelected());
    EXPECT_FALSE(review->thumb(FilterPreset::none)->isSelected());
    // The selection changes at once but the filtered picture takes time to appear. The grab below
    // has to wait for it, or it could still catch the coloured one.
    ASSERT_TRUE(GuestTest::settle([&] { return root.isSettled(); }));
    // The print now shows the black-and-white picture: its centre is grey.
    const QImage mono = root.grab().toImage();
    keep(mono, QStringLiteral("review-mono"));
    // A point well inside the print at this window size, taken relative to the review screen. In a
    // grey pixel red and blue are equal; 6 leaves room for the tint of drawing and scaling.
    const QColor middle = mono.pixelColor(review->geometry().topLeft() + QPoint(560, 540));
    EXPECT_NEAR(middle.red(), middle.blue(), 6);
    tap(review->keepButton());
    ASSERT_EQ(sink.sent.size(), 1);
    // The intent carries the filter's shown name, not the enum value. Renaming a filter on the
    // screen would therefore change what is sent.
    EXPECT_EQ(sink.sent[0].as<BoothIntent::Keep>()->filter, QStringLiteral("B&W"));

    // A second tap on the chosen one keeps it chosen; a new picture goes back to "Color".
    tap(review->thumb(FilterPreset::mono));
    EXPECT_TRUE(review->thumb(FilterPreset::mono)->isSelected());
    state.reviewImageRevision = 2;
    // The raised revision marks a new picture, though the image itself stays the same here. The
    // filter is reset within this call, since the check follows without a turn of the event loop.
    model.setState(state);
    EXPECT_EQ(review->filter(), FilterPreset::none);
    EXPECT_TRUE(review->thumb(FilterPreset::none)->isSelected());
    tap(review->retakeRow());
    EXPECT_TRUE(sink.sent.last().is<BoothIntent::Redo>());
}

TEST(ReviewView, WithoutFiltersThereIsNoGridAndKeepSendsColor) {
    SessionSink sink;
    BoothState state = sessionStateOn(BoothScreen::review);
    state.shotsRequired = 3;
    // Counted from 0, so the label says \"Photo 2 of 3\". With `reviewsAllShots` not set by this
    // test the texts are those for one shot, \"Keep\" and \"Retake\".
    state.shotIndex = 1;
    GuestModel model(state, sink.send());
    GuestRootView root(model);
    render(root, QSize(1280, 800));
    auto* review = qobject_cast<ReviewView*>(root.currentScreen());
    ASSERT_NE(review, nullptr);
    EXPECT_EQ(ReviewView::label(state), QStringLiteral("Photo 2 of 3"));
    EXPECT_EQ(review->keepButton()->text(), QStringLiteral("Keep"));
    EXPECT_EQ(review->retakeRow()->text(), QStringLiteral("Retake"));
    // The thumbs are checked for being hidden, not for being absent; the layout below confirms
    // that no room is set aside for them either.
    for (FilterThumb* thumb : review->filterThumbs()) {
        EXPECT_FALSE(thumb->isVisible());
    }
    const ReviewView::Layout l = ReviewView::layout(QSizeF(1280, 800), root.environment(), state, 1.5);
    EXPECT_TRUE(l.thumbs.isEmpty());
    EXPECT_EQ(l.rules.size(), 2);
    // Without a picture, choosing only changes the selection.
    review->choose(FilterPreset::sepia);
    // No picture was given to this model, so there is nothing to filter and nothing to wait for.
    // `choose` is called directly because hidden thumbs cannot be tapped.
    EXPECT_TRUE(review->picturesReady());
    review->choose(FilterPreset::none);
    tap(review->keepButton());
    ASSERT_EQ(sink.sent.size(), 1);
    // The intent names \"Color\" even without a filter grid, so its receiver gets a filter name in
    // both cases.
    EXPECT_EQ(sink.sent[0].as<BoothIntent::Keep>()->filter, QStringLiteral("Color"));
}

// Gives each test a result screen at 1920 by 1080 with its own sink. Contact sends go through
// `sendContact` and stay open until the test answers; other intents are simply recorded.
class ResultTaps : public ::testing::Test {
protected:
    void SetUp() override {
        model = std::make_unique<GuestModel>(resultState(), sink.send());
        model->setSendContact(sink.sendContact());
        model->setCollageImage(collage());
        root = std::make_unique<GuestRootView>(*model);
        // Set before the root is first drawn, so the print rests at once and the widgets stand
        // still when they are tapped.
        root->setReduceMotion(true);
        render(*root, QSize(1920, 1080));
        view = qobject_cast<ResultView*>(root->currentScreen());
        // A fatal failure in SetUp keeps the test body from running, so the tests can use `view`
        // without checking it again.
        ASSERT_NE(view, nullptr);
    }

    // Opens the sheet through its row as a guest would and waits until it is on the screen. It
    // returns null when none came, so callers check the result; ASSERT cannot be used in a
    // function that returns a value.
    ContactEntryView* openSheet(ResultView::Action action) {
        tap(view->actionRow(action));
        EXPECT_TRUE(
            GuestTest::settle([&] { return view->contactSheet() && view->contactSheet()->isVisible(); }));
        return view->contactSheet();
    }

    // The order of these members is their lifetime: the root goes first, then the model it refers
    // to, then the sink the model's functions point to. Moving `sink` below `model` would break
    // that.
    SessionSink sink;
    std::unique_ptr<GuestModel> model;
    std::unique_ptr<GuestRootView> root;
    ResultView* view = nullptr;
};

TEST_F(ResultTaps, CopiesPrintShareAndDone) {
    CopiesPicker* picker = view->copiesPicker();
    ASSERT_TRUE(picker->isVisible());
    EXPECT_FALSE(picker->minusButton()->isEnabled());
    tap(picker->plusButton());
    ASSERT_EQ(sink.sent.size(), 1);
    // The tap sends a wish for 2 copies and does not change the shown count. The picker follows
    // the state, which is why the test itself sets `printCopies` next.
    EXPECT_EQ(sink.sent[0].as<BoothIntent::SetPrintCopies>()->copies, 2);
    // The engine takes the count: the second copy and the caption follow, minus comes alive.
    BoothState state = model->state();
    state.printCopies = 2;
    state.maxPrintCopies = 2;
    model->setState(state);
    EXPECT_TRUE(picker->minusButton()->isEnabled());
    EXPECT_FALSE(picker->plusButton()->isEnabled());
    EXPECT_EQ(view->printButton()->accessibleName(), QStringLiteral("Print 2 copies"));
    // The model still says 2 after this tap, since nobody feeds the new count back. What is sent
    // is one less than the count in the state.
    tap(picker->minusButton());
    EXPECT_EQ(sink.sent.last().as<BoothIntent::SetPrintCopies>()->copies, 1);

    tap(view->printButton());
    EXPECT_TRUE(sink.sent.last().is<BoothIntent::Print>());
    tap(view->actionRow(ResultView::Action::qr));
    EXPECT_TRUE(sink.sent.last().is<BoothIntent::Share>());
    // Once the QR code shows, its row goes.
    state.shareURL = QStringLiteral("http://192.168.7.20:8080/e/party/session-1");
    model->setState(state);
    // A row that is not offered has no widget, so `actionRow` returns null and earlier pointers to
    // it must not be kept across a state change.
    EXPECT_EQ(view->actionRow(ResultView::Action::qr), nullptr);
    EXPECT_TRUE(view->panel().qrTile.has_value());
    tap(view->doneButton());
    EXPECT_TRUE(sink.sent.last().is<BoothIntent::StartOver>());
}

TEST_F(ResultTaps, TheContactSheetSendsWhatWasTypedWithTheTicks) {
    ContactEntryView* sheet = openSheet(ResultView::Action::email);
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(view->entering(), ContactKind::email);
    // Coming on screen counts as activity.
    EXPECT_EQ(sink.count(QStringLiteral("activity")), 1);
    EXPECT_FALSE(sheet->sendButton()->isEnabled());
    for (const QString& key : {u"a"_s, u"n"_s, u"n"_s, u"a"_s}) {
        tap(sheet->keyboard()->keyButton(key));
    }
    // A domain key adds ten characters with one press and counts as one activity: 1 for opening, 4
    // letters and this one make the 6 expected below.
    tap(sheet->keyboard()->keyButton(BoothKeyboard::firstDomain));
    EXPECT_EQ(sheet->text(), QStringLiteral("anna@gmail.com"));
    EXPECT_EQ(sink.count(QStringLiteral("activity")), 6);
    // Long enough, but the consent box is not ticked yet.
    EXPECT_FALSE(sheet->sendButton()->isEnabled());
    EXPECT_EQ(sheet->sendButton()->accessibleDescription(), QStringLiteral("Tick the consent box first"));
    tap(sheet->consentToggle());
    // Ticked and then unticked, so the opt-in ends as false and the sent consent is {true, false}.
    // Both taps count as activity, which with the consent box brings the number from 6 to 9.
    tap(sheet->optInToggle());
    tap(sheet->optInToggle());
    EXPECT_EQ(sink.count(QStringLiteral("activity")), 9);
    EXPECT_TRUE(sheet->sendButton()->isEnabled());
    tap(sheet->sendButton());
    const auto* email = sink.sent.last().as<BoothIntent::SendEmail>();
    ASSERT_NE(email, nullptr);
    EXPECT_EQ(email->address, QStringLiteral("anna@gmail.com"));
    EXPECT_EQ(email->consent, (Omberly::ContactConsent{true, false}));
    // The sheet waits for the booth's answer; a taken address closes it.
    EXPECT_TRUE(sheet->isWaiting());
    // Send is disabled while an answer is pending, so one address cannot be sent twice by
    // impatient taps.
    EXPECT_FALSE(sheet->sendButton()->isEnabled());
    sink.answerWith(*model, QStringLiteral("Sending it to a***@gmail.com"));
    // Closing takes some turns of the event loop. Waiting for the root to settle as well makes
    // sure that the next opening does not start in the middle of it.
    ASSERT_TRUE(GuestTest::settle([&] { return view->contactSheet() == nullptr && root->isSettled(); }));
    EXPECT_FALSE(view->entering().has_value());

    // The next opening starts empty; Cancel sends nothing but the opening's activity.
    const qsizetype before = sink.sent.size();
    sheet = openSheet(ResultView::Action::phone);
    EXPECT_TRUE(sheet->text().isEmpty());
    EXPECT_FALSE(sheet->consentToggle()->isChecked());
    tap(sheet->cancelButton());
    // One more than before: the opening's activity. The tap on Cancel itself adds none.
    EXPECT_EQ(sink.sent.size(), before + 1);
    EXPECT_TRUE(sink.sent.last().is<BoothIntent::Activity>());
    EXPECT_FALSE(view->entering().has_value());
}

TEST_F(ResultTaps, ARefusedAddressIsSaidSoAndWhatWasTypedStays) {
    ContactEntryView* sheet = openSheet(ResultView::Action::email);
    ASSERT_NE(sheet, nullptr);
    // \"anna@x\" has 6 characters, enough for the sheet's own rule of 5. The refusal thus comes
    // from the booth's answer and not from a disabled button.
    for (const QString& key : {u"a"_s, u"n"_s, u"n"_s, u"a"_s, u"@"_s, u"x"_s}) {
        tap(sheet->keyboard()->keyButton(key));
    }
    tap(sheet->consentToggle());
    tap(sheet->sendButton());
    ASSERT_TRUE(sink.sent.last().is<BoothIntent::SendEmail>());
    sink.answerWith(*model, GuestNotes::badEmail());
    // The wait is for the end of waiting, not for the sheet to go, because staying open is what
    // the test is about.
    ASSERT_TRUE(GuestTest::settle([&] { return !sheet->isWaiting(); }));
    // Not a success: the sheet stays with the text and says why, and Send can be tapped again.
    EXPECT_EQ(view->contactSheet(), sheet);
    EXPECT_EQ(view->entering(), ContactKind::email);
    EXPECT_EQ(sheet->text(), QStringLiteral("anna@x"));
    EXPECT_EQ(sheet->refusal(), GuestNotes::badEmail());
    EXPECT_FALSE(sheet->isWaiting());
    EXPECT_TRUE(sheet->sendButton()->isEnabled());
    // The panel behind shows the note as a warning, not with a check mark.
    const QList<ResultView::Status> lines = ResultView::statusLines(model->state());
    ASSERT_EQ(lines.size(), 1);
    // The same field showed a check mark for a note of success. The symbol and colour depend on
    // which note it is, so a new refusal has to be recognised as one there too.
    EXPECT_EQ(lines[0].symbol, QStringLiteral("exclamationmark.triangle"));
    EXPECT_EQ(lines[0].color, Theme::warning);
    // A correction clears the note; the same refusal again (an unchanged note) is still told.
    tap(sheet->keyboard()->keyButton(u"x"_s));
    EXPECT_FALSE(sheet->refusal().has_value());
    tap(sheet->sendButton());
    EXPECT_TRUE(sheet->isWaiting());
    // The note is the same as before, so the state does not really change. The sheet must learn of
    // the answer from the finished future; watching the note for a change would leave it waiting
    // forever.
    sink.answerWith(*model, GuestNotes::badEmail());
    ASSERT_TRUE(GuestTest::settle([&] { return sheet->refusal().has_value(); }));
    EXPECT_EQ(sheet->text(), QStringLiteral("anna@xx"));
    EXPECT_EQ(view->contactSheet(), sheet);
}

TEST_F(ResultTaps, OnlyTheAnswerToItsOwnSendClosesTheSheet) {
    ContactEntryView* sheet = openSheet(ResultView::Action::email);
    ASSERT_NE(sheet, nullptr);
    for (const QString& key : {u"a"_s, u"n"_s, u"n"_s, u"a"_s, BoothKeyboard::firstDomain}) {
        tap(sheet->keyboard()->keyButton(key));
    }
    tap(sheet->consentToggle());
    tap(sheet->sendButton());
    ASSERT_EQ(sink.answers.size(), 1);

    // Meanwhile the booth changes for other reasons: a print is counted, and the share link's own
    // note arrives (a refusal of its own). Neither is the answer to the address.
    BoothState other = model->state();
    other.printCount = 1;
    model->setState(other);
    // Even a note that reads as a refusal leaves the sheet alone here, because the promise of the
    // address is still open. Only the future ties an answer to its send.
    other.contactNote = GuestNotes::noNetwork();
    model->setState(other);
    // Gives queued handlers their chance to react before the checks that nothing changed.
    deliverPosted();
    EXPECT_EQ(view->contactSheet(), sheet);
    EXPECT_TRUE(sheet->isWaiting());
    EXPECT_FALSE(sheet->refusal().has_value());
    EXPECT_EQ(sheet->text(), QStringLiteral("anna@gmail.com"));

    // The guest gives up waiting and leaves a number instead; the address's late answer is not the
    // number's.
    tap(sheet->cancelButton());
    // The old sheet has to be gone first. `openSheet` waits for a visible sheet and would
    // otherwise be satisfied with the one that is still closing.
    ASSERT_TRUE(GuestTest::settle([&] { return view->contactSheet() == nullptr && root->isSettled(); }));
    sheet = openSheet(ResultView::Action::phone);
    ASSERT_NE(sheet, nullptr);
    for (const QString& key : {u"5"_s, u"5"_s, u"5"_s, u"0"_s, u"1"_s, u"0"_s}) {
        tap(sheet->keyboard()->keyButton(key));
    }
    tap(sheet->consentToggle());
    tap(sheet->sendButton());
    ASSERT_EQ(sink.answers.size(), 2);
    // The first promise belongs to the cancelled address. Finishing it now must not touch the new
    // sheet, although both sheets belong to the same view and model.
    sink.answers.first()->finish();
    deliverPosted();
    EXPECT_EQ(view->contactSheet(), sheet);
    EXPECT_TRUE(sheet->isWaiting());

    // `answerWith` finishes the newest promise, now the one of the number, so this time the sheet
    // closes.
    sink.answerWith(*model, QStringLiteral("Thanks! The host may text you your photo."));
    ASSERT_TRUE(GuestTest::settle([&] { return view->contactSheet() == nullptr && root->isSettled(); }));
}

TEST(ContactEntryView, CompactBelowNineHundredAndScrollingWhenStillTooTall) {
    const struct {
        QSize size;
        bool compact;
        bool scrolling;
        double scale;
    } cases[] = {
        {QSize(1920, 1080), false, false, 1.2},
        {QSize(1280, 899), true, false, 1.0},
        {QSize(1024, 640), true, true, 1.0},
    };
    for (const auto& c : cases) {
        // The sheet is built alone, without model or root, so its size is the one thing that
        // decides about compactness, scale and scrolling.
        ContactEntryView sheet(ContactKind::email,
                               QStringLiteral("I agree that the host may keep my address."),
                               QStringLiteral("Tell me about offers."));
        sheet.resize(c.size);
        // The environment handed in says not compact; the sheet corrects that from its own height,
        // as the 899 and 640 cases show.
        sheet.setEnvironment({Theme::accent, false, false});
        sheet.show();
        // Compactness and scale follow the sheet's own size, whatever the screen behind it has.
        EXPECT_EQ(sheet.environment().compact, c.compact) << c.size.height();
        EXPECT_EQ(sheet.environment().scale, c.scale) << c.size.height();
        EXPECT_EQ(sheet.isScrolling(), c.scrolling) << c.size.height();
        // Cancel and Send stay in the top bar, centred on it.
        const double barCenter = c.scale * (c.compact ? 24 + 32 : 40 + 32);
        // The centre is the top margin plus half the bar, times the scale: 1.2 × (40 + 32) = 86.4
        // on the large screen and 24 + 32 = 56 when compact. Widget geometry is in whole pixels,
        // hence the tolerance of 1.
        EXPECT_NEAR(QRectF(sheet.sendButton()->geometry()).center().y(), barCenter, 1);
        EXPECT_NEAR(QRectF(sheet.cancelButton()->geometry()).center().y(), barCenter, 1);
        const ContactEntryView::ContentLayout l =
            ContactEntryView::contentLayout(ContactKind::email, sheet.environment(), c.size.width(),
                                            QStringLiteral("x"), QStringLiteral("y"));
        // The width limit grows with the scale: 1.2 × 780 = 936 at the largest size, 780 at the
        // others.
        EXPECT_LE(l.consentBlock.width(), c.scale * 780);
        EXPECT_FALSE(l.hintText.has_value()); // a consent text replaces the hint
    }
    // Only an opt-in: the hint shows and sending never needs the box.
    const ContactEntryView::ContentLayout phone = ContactEntryView::contentLayout(
        ContactKind::phone, {Theme::accent, false, false}, 1920, std::nullopt, QStringLiteral("Offers"));
    EXPECT_TRUE(phone.hintText.has_value());
    EXPECT_FALSE(phone.consent.has_value());
    EXPECT_TRUE(phone.optIn.has_value());
    EXPECT_EQ(phone.consentBlock.width(), 640);
}

TEST(ResultView, WithReducedMotionThePrintRestsAtOnceOtherwiseItDrops) {
    // An empty send function is enough, since this test taps nothing.
    GuestModel model(resultState(), {});
    model.setCollageImage(collage());
    GuestRootView still(model);
    still.setReduceMotion(true);
    still.resize(1280, 800);
    still.show();
    auto* view = qobject_cast<ResultView*>(still.currentScreen());
    ASSERT_TRUE(GuestTest::settle([&] { return still.isSettled(); }));
    EXPECT_FALSE(view->isDropping());

    GuestRootView moving(model);
    moving.resize(1280, 800);
    moving.show();
    auto* dropping = qobject_cast<ResultView*>(moving.currentScreen());
    // The drop does not begin with `show` but once the print is ready, so the test waits for its
    // start first. Checking for the end alone could succeed before anything had moved.
    ASSERT_TRUE(GuestTest::settle([&] { return dropping->isDropping(); }));
    ASSERT_TRUE(GuestTest::settle([&] { return moving.isSettled(); }));
    EXPECT_FALSE(dropping->isDropping());
}

TEST(ResultView, AFallingPrintCastsNoHardShadowEdge) {
    GuestModel model(resultState(), {});
    model.setCollageImage(collage());
    // The fall starts at a pinned moment; the print is made while the clock stands after its end, then
    // the moment is set while the print is still turning.
    const Motion::TimePoint start = Motion::now();
    // From here the animation clock stands still, so the moment at which the fall begins is known
    // exactly and later moments can be given relative to it.
    Motion::setNowForTesting(start);
    GuestRootView root(model);
    root.resize(1280, 800);
    root.show();
    auto* view = qobject_cast<ResultView*>(root.currentScreen());
    ASSERT_TRUE(GuestTest::settle([&] { return view->isDropping(); }));
    // With a standing clock the fall would never end and the root never settle. Ten seconds on is
    // past its end, so the slow preparation of the print can finish.
    Motion::setNowForTesting(start + std::chrono::seconds(10));
    ASSERT_TRUE(GuestTest::settle([&] { return root.isSettled(); }));
    // Whether and how far the print falls is computed from the clock, so setting it back puts the
    // finished print into the air again at 350 milliseconds. The assertion after it confirms that
    // this moment is still within the fall.
    Motion::setNowForTesting(start + std::chrono::milliseconds(350));
    ASSERT_TRUE(view->isDropping());
    const QImage falling = root.grab().toImage();
    // Hands the clock back to real time. The setting is shared by the whole process, and later
    // tests with animations would stand still without this.
    Motion::setNowForTesting(std::nullopt);
    keep(falling, QStringLiteral("result-falling-1280x800"));

    // The table is a warm dark; only a hard shadow edge comes near black: the shadow where a print
    // touches the table, drawn under a print still in the air, or left untilted beside the turned sheet.
    qsizetype nearBlack = 0;
    for (int y = 0; y < falling.height(); ++y) {
        for (int x = 0; x < falling.width(); ++x) {
            const QColor c = falling.pixelColor(x, y);
            // The largest channel below 9 means that red, green and blue are all below it. A dark
            // but warm brown keeps its red above that and is not counted.
            nearBlack += std::max({c.red(), c.green(), c.blue()}) < 9 ? 1 : 0;
        }
    }
    // The picture has 1280 × 800 = 1,024,000 pixels, so about 0.15 percent may be this dark.
    EXPECT_LT(nearBlack, 1500);
}

TEST(CountdownView, TheRecordingDotPulsesUnlessMotionIsReduced) {
    BoothState state = sessionStateOn(BoothScreen::countdown);
    state.captureMode = CaptureMode::boomerang;
    state.recording = true;
    GuestModel model(state, {});
    GuestRootView root(model);
    root.setReduceMotion(true);
    root.resize(1280, 800);
    root.show();
    auto* countdown = qobject_cast<CountdownView*>(root.currentScreen());
    ASSERT_NE(countdown, nullptr);
    // With reduced motion the dot has full strength from the start, so no clock needs to be set
    // for this half.
    EXPECT_EQ(countdown->recordingDot(), 1.0);

    GuestRootView pulsing(model);
    pulsing.resize(1280, 800);
    pulsing.show();
    auto* live = qobject_cast<CountdownView*>(pulsing.currentScreen());
    const Motion::TimePoint start = Motion::now();
    // Two readings at pinned moments replace waiting: the dot's strength is computed from the
    // clock, so 300 milliseconds pass between them without any delay in the test.
    Motion::setNowForTesting(start);
    const double first = live->recordingDot();
    Motion::setNowForTesting(start + std::chrono::milliseconds(300));
    const double later = live->recordingDot();
    Motion::setNowForTesting(std::nullopt);
    EXPECT_NE(first, later);
    EXPECT_GE(std::min(first, later), 0.35);
}

TEST(ProcessingView, WithReducedMotionThePrintStaysFaintAndTheSegmentAtTheEnd) {
    GuestModel model(sessionStateOn(BoothScreen::processing), {});
    GuestRootView root(model);
    root.setReduceMotion(true);
    root.resize(1280, 800);
    root.show();
    auto* view = qobject_cast<ProcessingView*>(root.currentScreen());
    ASSERT_NE(view, nullptr);
    // Fixed values, equal at whatever moment they are read, so they can be compared exactly and
    // without waiting.
    EXPECT_EQ(view->develop(), 0.7);
    EXPECT_EQ(view->glide(), 0.7);
}

// ---- Screenshots ---------------------------------------------------------------------------------

TEST(GuestSessionScreensRendered, CountdownReviewProcessingAndResult) {
    // One screenshot: a state, what the model is fed before the root is built, and whether motion
    // is reduced. No case below changes the last, so the pictures show resting screens and can be
    // compared between runs.
    struct Case {
        QString name;
        BoothState state;
        std::function<void(GuestModel&)> feed;
        bool reduceMotion = true;
    };
    const auto withPreview = [](GuestModel& model) {
        model.setPreview(GuestTest::cameraFrame());
    };
    BoothState countdown = sessionStateOn(BoothScreen::countdown);
    countdown.countdown = 3;
    countdown.countdownTotal = 3;
    countdown.shotsRequired = 4;
    countdown.shotIndex = 1;
    countdown.previewMirrored = true;
    // The next three states are copies of `countdown` as it is at this point. A later change to
    // the original would not reach them.
    BoothState smile = countdown;
    smile.countdown = 0;
    BoothState recording = countdown;
    recording.captureMode = CaptureMode::boomerang;
    recording.recording = true;
    // No number at all, as opposed to the 0 of `smile`: while recording there is no count to show.
    recording.countdown.reset();
    recording.shotsRequired = 1;
    recording.shotIndex = 0;
    BoothState flash = countdown;
    flash.flash = true;

    BoothState review = sessionStateOn(BoothScreen::review);
    review.shotsRequired = 4;
    review.shotIndex = 3;
    review.reviewsAllShots = true;
    review.filtersEnabled = true;
    BoothState single = sessionStateOn(BoothScreen::review);
    single.shotsRequired = 1;

    BoothState processing = sessionStateOn(BoothScreen::processing);
    BoothState processingGIF = processing;
    processingGIF.captureMode = CaptureMode::gif;

    // The fullest panel: QR code, copies picker, a sent print and a contact note together. It is
    // the hardest case for the check that nothing scrolls.
    BoothState result = resultState();
    result.shareURL = QStringLiteral("http://192.168.7.20:8080/e/anna-ben/2025-06-14-180000");
    result.printCount = 1;
    result.contactNote = QStringLiteral("Sending it to a…@gmail.com");
    BoothState copies = resultState();
    copies.printCopies = 2;
    copies.printing = true;
    BoothState gif = resultState();
    gif.captureMode = CaptureMode::gif;
    gif.selectedLayout = 1;
    gif.canPrint = false;
    gif.maxPrintCopies = 0;
    gif.shareURL = result.shareURL;
    // Built from the placeholder state and not from `resultState`, so it brings none of the
    // printing, sharing and contact settings of the other results.
    BoothState noPrinter = sessionStateOn(BoothScreen::result);
    noPrinter.event.name = QStringLiteral("My Event");
    noPrinter.printError = QStringLiteral("The printer isn't responding — please ask the host.");
    noPrinter.printLimitNote = QStringLiteral("One print per session.");

    const QList<Case> cases{
        {QStringLiteral("countdown-3"), countdown, withPreview},
        {QStringLiteral("countdown-smile"), smile, withPreview},
        {QStringLiteral("countdown-recording"), recording, withPreview},
        {QStringLiteral("countdown-flash"), flash, withPreview},
        {QStringLiteral("review-all-filters"), review,
         [](GuestModel& model) {
             model.setReviewImage(contactSheet());
         }},
        {QStringLiteral("review-single"), single,
         [](GuestModel& model) {
             model.setReviewImage(GuestTest::cameraFrame(QSize(1800, 1200)));
         }},
        {QStringLiteral("processing"), processing,
         [](GuestModel& model) {
             model.setReviewImage(contactSheet());
         }},
        {QStringLiteral("processing-gif"), processingGIF,
         [](GuestModel&) {
         }},
        {QStringLiteral("result-qr-print"), result,
         [](GuestModel& model) {
             model.setCollageImage(collage());
         }},
        {QStringLiteral("result-copies"), copies,
         [](GuestModel& model) {
             model.setCollageImage(collage());
         }},
        {QStringLiteral("result-gif"), gif,
         [](GuestModel& model) {
             // At least one frame is needed, because the first serves as the still picture as
             // well.
             const QList<QImage> frames = animationFrames(4);
             model.setCollageImage(frames.first());
             model.setAnimation(frames, 0.5);
         }},
        {QStringLiteral("result-no-printer"), noPrinter,
         [](GuestModel& model) {
             model.setCollageImage(GuestTest::cameraFrame(QSize(1200, 1800)));
         }},
    };
    for (const QSize size : kScreens) {
        for (const Case& c : cases) {
            // A new model and root for each picture, so nothing chosen, cached or animated in one
            // case shows up in the next.
            GuestModel model(c.state, {});
            c.feed(model);
            GuestRootView root(model);
            root.setReduceMotion(c.reduceMotion);
            const QImage shot = render(root, size);
            keep(shot, QStringLiteral("%1-%2").arg(c.name, sizeName(size)));
            ASSERT_EQ(shot.size(), size);
            const GuestEnvironment env = root.environment();
            if (c.state.flash) {
                // The flash covers the whole window: over 99 percent of the pixels must lie within
                // 2 of pure white, including where the countdown would be.
                EXPECT_GT(shareNear(shot, QRect(QPoint(0, 0), size), Qt::white, 2), 0.99);
            }
            if (c.state.screen == BoothScreen::result) {
                auto* view = qobject_cast<ResultView*>(root.currentScreen());
                ASSERT_NE(view, nullptr);
                // The panel fits without scrolling on both screens, and "Done" sits at its bottom.
                EXPECT_FALSE(view->panel().scrolling) << c.name.toStdString();
                // QRect::bottom() is the last row inside the rectangle, one less than top plus
                // height, so 1 is added to get the edge. What remains below it is the panel's
                // margin.
                EXPECT_NEAR(view->doneButton()->geometry().bottom() + 1, size.height() - env.pick(24, 40), 1)
                    << c.name.toStdString();
                if (view->panel().qrTile) {
                    // The QR code's tile is paper.
                    const QRectF tile = view->panel().qrTile->translated(
                        view->copiesPicker()->parentWidget()->mapTo(&root, QPoint(0, 0)));
                    // The dark modules of the code take up much of the tile, so 40 percent of
                    // paper is enough. Two pixels are cut off on all sides to keep the blended
                    // edge out of the count.
                    EXPECT_GT(shareNear(shot, tile.adjusted(2, 2, -2, -2).toRect(), Theme::paper, 10), 0.4);
                }
            }
        }
    }
}

TEST(GuestSessionScreensRendered, TheContactSheets) {
    for (const QSize size : kScreens) {
        for (const ContactKind kind : {ContactKind::email, ContactKind::phone}) {
            BoothState state = resultState();
            // The phone sheet is drawn without the opt-in, so the pictures cover a sheet with both
            // boxes and one with the consent box alone.
            if (kind == ContactKind::phone) {
                state.optInText.reset();
            }
            GuestModel model(state, {});
            model.setCollageImage(collage());
            GuestRootView root(model);
            root.setReduceMotion(true);
            render(root, size);
            auto* view = qobject_cast<ResultView*>(root.currentScreen());
            ASSERT_NE(view, nullptr);
            tap(view->actionRow(kind == ContactKind::email ? ResultView::Action::email
                                                           : ResultView::Action::phone));
            // The sheet exists before it has come to rest, so the screenshot also waits for the
            // root to settle.
            ASSERT_TRUE(GuestTest::settle([&] { return view->contactSheet() && root.isSettled(); }));
            ContactEntryView* sheet = view->contactSheet();
            const QString name =
                kind == ContactKind::email ? QStringLiteral("email") : QStringLiteral("phone");
            keep(root.grab().toImage(), QStringLiteral("contact-%1-empty-%2").arg(name, sizeName(size)));
            const QStringList keys =
                kind == ContactKind::email
                    ? QStringList{u"a"_s, u"n"_s, u"n"_s, u"a"_s, u"."_s, u"b"_s, BoothKeyboard::secondDomain}
                    : QStringList{u"+"_s, u"4"_s, u"4"_s, u"7"_s, u"7"_s,
                                  u"0"_s, u"0"_s, u"9"_s, u"0"_s, u"0"_s};
            for (const QString& key : keys) {
                tap(sheet->keyboard()->keyButton(key));
            }
            // The consent text is set for both kinds, so Send would stay disabled without this
            // tick and the checks at the end of the loop would fail.
            tap(sheet->consentToggle());
            const QImage typed = root.grab().toImage();
            keep(typed, QStringLiteral("contact-%1-typed-%2").arg(name, sizeName(size)));
            // Every box shows, or the sheet scrolls down to it (by touch, drag or wheel); only the
            // smallest window the booth allows may be too short.
            QWidget* const lastBox = sheet->optInToggle() != nullptr
                                         ? static_cast<QWidget*>(sheet->optInToggle())
                                         : sheet->consentToggle();
            QWidget* const viewport = sheet->scrollArea()->viewport();
            // Both rectangles are brought into the sheet's coordinates when the lambda is called,
            // so it gives a new answer after scrolling. The box must lie wholly inside the
            // viewport; a visible part does not count.
            const auto boxShows = [&] {
                const QRect shown(viewport->mapTo(sheet, QPoint(0, 0)), viewport->size());
                return shown.contains(QRect(lastBox->mapTo(sheet, QPoint(0, 0)), lastBox->size()));
            };
            // Exactly one of the two has to hold. A sheet that scrolls although the last box shows
            // is wrong, and so is one that hides the box without offering to scroll.
            EXPECT_NE(sheet->isScrolling(), boxShows());
            if (size != QSize(1024, 640)) {
                EXPECT_FALSE(sheet->isScrolling());
            }
            if (sheet->isScrolling()) {
                QScrollBar* const bar = sheet->scrollArea()->verticalScrollBar();
                bar->setValue(bar->maximum());
                EXPECT_TRUE(boxShows());
                // Back to the top, so the checks that follow find the sheet as the guest first
                // sees it.
                bar->setValue(0);
            }
            EXPECT_TRUE(sheet->sendButton()->isEnabled());
            // The send button is a paper capsule now.
            const QRect send = sheet->sendButton()->geometry().adjusted(24, 16, -60, -16);
            // `typed` was taken after the tick, so it shows the enabled button. The inner part of
            // the capsule is mostly paper, with the text making up the rest.
            EXPECT_GT(shareNear(typed, send, Theme::paper, 12), 0.5);
        }
    }
}

// The print made for the picture before lay wider than the new one's space and was drawn there once; when
// the new print came only its space was drawn again, and the old print's paper stayed beside it, under
// "Keep" and the filters.
TEST(ReviewView, ANewPictureLeavesNothingOfTheOldPrintOnTheScreen) {
    BoothState state = sessionStateOn(BoothScreen::review);
    state.shotsRequired = 3;
    state.shotIndex = 2;
    state.reviewsAllShots = true;
    state.filtersEnabled = true;
    GuestModel model(state, {});
    // A landscape picture, 1.5 times as wide as high. The upright one that follows is about 0.67
    // (1454 / 2174), so its print leaves free a strip on both sides that the first had covered.
    model.setReviewImage(GuestTest::cameraFrame(QSize(1800, 1200)));
    GuestRootView root(model);
    root.setReduceMotion(true);
    root.resize(1920, 1080);
    root.show();
    // The test reads the real screen, so the window has to be exposed first; an unexposed one
    // would give a picture without its content.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&root));
    ASSERT_TRUE(GuestTest::settle([&] { return root.isSettled(); }));

    model.setReviewImage(uprightSheet());
    // The screen draws at once, before the new print is made.
    root.repaint();
    ASSERT_TRUE(GuestTest::settle([&] { return root.isSettled(); }));
    // Painting is done by now, but the window system may take a moment to bring it to the screen,
    // and that is what gets read next.
    QTest::qWait(100);
    // `grabWindow` reads what stands on the screen, while `root.grab()` has the widgets draw
    // everything anew. A leftover exists only in the first, so the difference between the two
    // reveals it. The common format makes the pixels comparable.
    const QImage onScreen =
        root.screen()->grabWindow(root.winId()).toImage().convertToFormat(QImage::Format_RGB32);
    const QImage drawnAnew = root.grab().toImage().convertToFormat(QImage::Format_RGB32);
    keep(onScreen, u"review-three-upright-1920x1080"_s);
    // The loop reads both pictures at the same coordinates, so equal sizes are a precondition and
    // not just another check.
    ASSERT_EQ(onScreen.size(), drawnAnew.size());
    int differing = 0;
    for (int y = 0; y < onScreen.height(); ++y) {
        for (int x = 0; x < onScreen.width(); ++x) {
            const QRgb a = onScreen.pixel(x, y);
            const QRgb b = drawnAnew.pixel(x, y);
            // The differences of the three channels are added up, and up to 24 counts as equal,
            // for example 8 in each. That tolerates slight colour deviations, while old paper on
            // the dark table is far above it.
            if (std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) +
                    std::abs(qBlue(a) - qBlue(b)) >
                24) {
                ++differing;
            }
        }
    }
    // 200 of 1920 × 1080 = 2,073,600 pixels may differ. A remaining strip of the old print would
    // be many times that.
    EXPECT_LT(differing, 200) << "pixels on the screen that a fresh drawing does not have";
}
