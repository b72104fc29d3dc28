/*
 * Exercises the guest side of a photo booth: first the pure functions that choose texts, sizes and
 * grids, then live views, and last whole sessions on a real engine. A GuestModel holds the state,
 * a GuestRootView shows the screen that state names, and taps come back as BoothIntent values,
 * which the tests collect in a Sink or let the engine answer. Animations read a clock that tests
 * can pin and must release again, since it is shared by the whole process. Drawing runs partly on
 * worker pools, so tests hold a pool busy to prove what needs it, and wait for pictures before
 * reading pixels.
 */
#include "GuestEngineFixture.h"

#include "guest/AttractView.h"
#include "guest/CountdownView.h"
#include "guest/ErrorView.h"
#include "guest/GuestModel.h"
#include "guest/GuestRootView.h"
#include "guest/ResultView.h"
#include "guest/ReviewView.h"
#include "guest/SelectFormatView.h"
#include "imaging/ImageWorkers.h"
#include "support/BusyPool.h"
#include "uikit/Components.h"
#include "uikit/Motion.h"
#include "uikit/PreparedImage.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QScopeGuard>
#include <QtTest/QTest>

using namespace Qt::StringLiterals;
using namespace Snapwell;
using Omberly::BoothIntent;
using Omberly::BoothScreen;
using Omberly::BoothState;
using Omberly::CaptureMode;
using Omberly::LayoutSummary;
using Omberly::SlotRect;

namespace {

// Records what the screens send.
struct Sink {
    QList<BoothIntent> sent;
    // The returned function keeps a pointer to this Sink, so the Sink must outlive the model that
    // sends through it and must not be moved or copied in between. Tests therefore declare it
    // before the model.
    GuestModel::Send send() {
        return [this](const BoothIntent& intent) {
            sent.append(intent);
        };
    }
};

// The default page is 1800 × 1200, a 3:2 landscape. The areas are in page pixels, so a caller that
// gives another page size has to scale them to match.
LayoutSummary photoLayout(const QString& id, const QString& name, QList<SlotRect> areas, qint64 w = 1800,
                          qint64 h = 1200) {
    return LayoutSummary(id, name, QString(), w, h, std::move(areas), CaptureMode::photo);
}

// The order matters to the tests: index 2 is the GIF with four areas, which the count line test
// reads, and the click fixture expects exactly three cards.
QList<LayoutSummary> someLayouts() {
    return {
        photoLayout(QStringLiteral("postcard"), QStringLiteral("Postcard"), {SlotRect(90, 60, 1620, 1080)}),
        photoLayout(QStringLiteral("strip"), QStringLiteral("Photo strip"),
                    {SlotRect(60, 60, 480, 360), SlotRect(60, 460, 480, 360), SlotRect(60, 860, 480, 360),
                     SlotRect(60, 1260, 480, 360)},
                    600, 1800),
        LayoutSummary(QStringLiteral("__gif"), QStringLiteral("GIF"), QString(), 1080, 1080,
                      {SlotRect(0, 0, 1080, 1080), SlotRect(0, 0, 1080, 1080), SlotRect(0, 0, 1080, 1080),
                       SlotRect(0, 0, 1080, 1080)},
                      CaptureMode::gif)};
}

// Replaces the screen alone. Everything else keeps its placeholder value, so a test sets just the
// fields it is about.
BoothState stateOn(BoothScreen screen) {
    BoothState state = GuestModel::placeholderState();
    state.screen = screen;
    return state;
}

using GuestTest::keep;
using GuestTest::kScreens;
using GuestTest::render;
using GuestTest::shareNear;
using GuestTest::sizeName;

} // namespace

// ---- Pure decisions --------------------------------------------------------------------------------

TEST(PickerGrid, ColumnsRowsAndBoxFollowTheSpace) {
    // Expected values stand in the order columns, rows, box, column width, column gap, row gap,
    // label height. The numbers fit a box that is the least of 0.88 of the column width, the row
    // height less the label, and 340. Four in 1184 × 400 compact: (1184 − 3 × 20) / 4 = 281 wide,
    // times 0.88 is 247.28, while the row leaves 400 − 84 = 316.
    const struct {
        qint64 count;
        double width, height;
        bool compact;
        PickerGrid expected;
    } cases[] = {
        // One layout in 1000 × 500: the box hits the cap, the cell keeps the whole width.
        {1, 1000, 500, false, {1, 1, 340, 1000, 24, 44, 104}},
        // Three in a wide space: one row of three.
        {3, 1776, 700, false, {3, 1, 340, 576, 24, 44, 104}},
        // Two in a tall space: one column and two rows tie with two columns, and fewer columns win.
        {2, 800, 1000, false, {1, 2, 340, 800, 24, 44, 104}},
        // Four in a low compact space: one row; one column does not fit at all.
        {4, 1184, 400, true, {4, 1, 247.28, 281, 20, 28, 84}},
        // Nothing to show still makes one cell.
        {0, 600, 600, false, {1, 1, 340, 600, 24, 44, 104}},
        // A single choice narrower than its box: the cell is the box.
        {1, 300, 900, false, {1, 1, 264, 300, 24, 44, 104}},
    };
    for (const auto& c : cases) {
        // The tie in the case of two choices comes from the cap: one column leaves (1000 − 44) / 2
        // − 104 = 374 of height, two columns give 0.88 × 388 = 341.44 of width, and both are cut
        // to 340. A change to the cap or the gaps can therefore change the number of columns too.
        const PickerGrid grid = PickerGrid::compute(c.count, c.width, c.height, c.compact);
        EXPECT_EQ(grid.cols, c.expected.cols) << c.count << " in " << c.width << "x" << c.height;
        EXPECT_EQ(grid.rows, c.expected.rows) << c.count << " in " << c.width << "x" << c.height;
        EXPECT_NEAR(grid.box, c.expected.box, 0.01) << c.count << " in " << c.width << "x" << c.height;
        EXPECT_NEAR(grid.colWidth, c.expected.colWidth, 0.01)
            << c.count << " in " << c.width << "x" << c.height;
        // Gaps and label height are picked from fixed compact or regular values and not divided
        // out of the space, so they are compared exactly, unlike the box and the column width.
        EXPECT_EQ(grid.colGap, c.expected.colGap);
        EXPECT_EQ(grid.rowGap, c.expected.rowGap);
        EXPECT_EQ(grid.labelHeight, c.expected.labelHeight);
    }
}

TEST(PickerGrid, SevenChoicesTryAtMostSixColumnsAndKeepABoxOfForty) {
    // Seven boxes would easily fit side by side in this width, so the column limit is what decides
    // here, not the space.
    const PickerGrid wide = PickerGrid::compute(7, 100000, 10000, false);
    EXPECT_LE(wide.cols, 6);
    // One row of this height leaves 90 − 84 = 6 for the picture, far below 40. The lower bound
    // wins over fitting the space, so a box keeps a drawable size even where the grid then
    // overflows.
    const PickerGrid tiny = PickerGrid::compute(7, 120, 90, true);
    EXPECT_EQ(tiny.box, 40);
    EXPECT_LE(tiny.cols, 6);
}

TEST(LayoutChoice, CountLinesAndTilts) {
    // The count comes from the number of photo areas and has a lower bound of one, as the GIF
    // without areas shows. A boomerang states its length instead, whatever its areas.
    const struct {
        LayoutSummary layout;
        QString expected;
    } cases[] = {
        {photoLayout(u"a"_s, u"A"_s, {SlotRect(0, 0, 1, 1)}), QStringLiteral("1 photo")},
        {photoLayout(
             u"a"_s, u"A"_s,
             {SlotRect(0, 0, 1, 1), SlotRect(0, 0, 1, 1), SlotRect(0, 0, 1, 1), SlotRect(0, 0, 1, 1)}),
         QStringLiteral("4 photos")},
        {LayoutSummary(u"g"_s, u"GIF"_s, u""_s, 1, 1, {}, CaptureMode::gif),
         QStringLiteral("1 shots · loops")},
        {someLayouts()[2], QStringLiteral("4 shots · loops")},
        {LayoutSummary(u"b"_s, u"Boomerang"_s, u""_s, 1, 1, {SlotRect(0, 0, 1, 1)}, CaptureMode::boomerang),
         QStringLiteral("1.5 seconds")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(countLine(c.layout), c.expected);
    }
    // The tilt depends on the card's index alone, so a card leans the same way each time it is
    // drawn. Index 12 gives the tilt of index 0 again: the series repeats and takes indexes past
    // its own length.
    EXPECT_EQ(cardTilt(0), -1.6);
    EXPECT_EQ(cardTilt(5), 0.6);
    EXPECT_EQ(cardTilt(12), -1.6);
    // A side of 0 page pixels counts as 1.
    EXPECT_EQ(layoutPrintSize(LayoutSummary(u"z"_s, u"Z"_s, u""_s, 0, 0, {}, CaptureMode::photo), 100),
              QSizeF(100, 100));
    // The longer side is fitted to the given length and the other follows the page's shape: 1800 ×
    // 1200 in 300 has a factor of 1/6, which gives 300 × 200.
    EXPECT_EQ(layoutPrintSize(photoLayout(u"p"_s, u"P"_s, {}, 1800, 1200), 300), QSizeF(300, 200));
}

TEST(LayoutChoice, ThePreviewOfALayoutFitsAndShowsItsAreasInTheAccent) {
    // A portrait page in a landscape space: centred, as tall as the space.
    const LayoutSummary layout = photoLayout(u"p"_s, u"P"_s, {SlotRect(100, 100, 400, 1000)}, 600, 1200);
    // The canvas starts black so that a pixel the preview leaves alone can be told from the page.
    // The point at x 20 lies left of the page and must stay black.
    QImage canvas(400, 300, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::black);
    {
        // The inner block ends the painter before the pixels are read, so nothing is still
        // painting on the canvas.
        QPainter painter(&canvas);
        paintLayoutPreview(painter, QRectF(0, 0, 400, 300), layout, QImage(), QImage(), Theme::accent);
    }
    // Page 150 × 300 at x 125: its photo area is the accent at 0.22 on paper stock.
    const QColor area = canvas.pixelColor(200, 150);
    EXPECT_NEAR(area.red(), 251, 8);
    EXPECT_NEAR(area.green(), 212, 8);
    EXPECT_NEAR(area.blue(), 197, 8);
    EXPECT_EQ(canvas.pixelColor(20, 150), QColor(Qt::black));
    EXPECT_NEAR(canvas.pixelColor(130, 10).red(), Theme::stock.red(), 8); // the page's margin
}

TEST(AttractView, TitleRulesAndTexts) {
    // A title left out stays an empty optional, which is a different case from a title that is
    // present but blank. The table covers both.
    const auto event = [](QString name, std::optional<QString> title = {}) {
        Omberly::Event e;
        e.name = std::move(name);
        e.branding.title = std::move(title);
        return e;
    };
    // The branding title comes first, then the event's name, then "Welcome". Each is trimmed, and
    // a blank one falls through to the next. The two stock names count as no name, but with their
    // exact capitals: "my event" is kept as a guest's own title.
    const struct {
        Omberly::Event event;
        QString title;
    } cases[] = {
        {event(u"My Event"_s), QStringLiteral("Welcome")},
        {event(u"Default event"_s), QStringLiteral("Welcome")},
        {event(u"my event"_s), QStringLiteral("my event")},
        {event(u"  Anna & Ben\t"_s), QStringLiteral("Anna & Ben")},
        {event(u"Summer Party"_s, QStringLiteral(" \t ")), QStringLiteral("Summer Party")},
        {event(u"Summer Party"_s, QStringLiteral("Midsummer")), QStringLiteral("Midsummer")},
        {event(u""_s), QStringLiteral("Welcome")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(AttractView::texts(c.event).title, c.title) << c.event.name.toStdString();
    }

    Omberly::Event branded;
    // The text is cut to 28 characters, here from 40, so a long one cannot outgrow the start
    // button.
    branded.branding.startButtonText = QString(40, u'x');
    EXPECT_EQ(AttractView::texts(branded).startText, QString(28, u'x'));
    branded.branding.startButtonText = QStringLiteral("   ");
    EXPECT_EQ(AttractView::texts(branded).startText, QStringLiteral("Tap to start"));
    // A missing subtitle stays absent and gets no default, unlike the title and the start text, so
    // the layout can leave its line out.
    EXPECT_FALSE(AttractView::texts(branded).subtitle.has_value());
    branded.branding.subtitle = QStringLiteral(" Say cheese ");
    EXPECT_EQ(AttractView::texts(branded).subtitle, QStringLiteral("Say cheese"));
}

TEST(AttractView, TitleSizeAndTheFirstAmpersand) {
    // The three sizes fit the least of 0.108 of the width, 0.15 of the height and a cap of 148.
    // 1000 × 700 gives 108 against 105, so the height decides; 2000 × 1200 gives 216 and 180, so
    // the cap does; 900 × 1000 gives 97.2 against 150, so the width does.
    EXPECT_NEAR(AttractView::titleSize(QSizeF(1000, 700)), 105, 1e-9);
    EXPECT_NEAR(AttractView::titleSize(QSizeF(2000, 1200)), 148, 1e-9);
    EXPECT_NEAR(AttractView::titleSize(QSizeF(900, 1000)), 97.2, 1e-9);

    const QColor accent(1, 2, 3);
    const Theme::StyledText runs = AttractView::titleRuns(QStringLiteral("Anna & Ben & Co"), accent);
    // The runs are indexed right below, so a wrong count has to end the test here and not read
    // past the end.
    ASSERT_EQ(runs.size(), 3);
    EXPECT_EQ(runs[0].text, QStringLiteral("Anna "));
    // The first ampersand becomes a run of its own, italic and in the accent. The spaces around it
    // stay with the neighbouring runs, so joining the three texts gives back the title unchanged,
    // with the second ampersand still plain.
    EXPECT_EQ(runs[1], (Theme::TextRun{QStringLiteral("&"), true, accent}));
    EXPECT_EQ(runs[2].text, QStringLiteral(" Ben & Co"));
    EXPECT_FALSE(runs[2].italic);
    EXPECT_EQ(AttractView::titleRuns(QStringLiteral("Party"), accent).size(), 1);
}

TEST(ErrorView, TextsOfBothVariants) {
    BoothState state = stateOn(BoothScreen::error);
    // No message is set at this point, which is the one case that brings the stock sentence.
    EXPECT_EQ(ErrorView::texts(state).body, QStringLiteral("Please try again."));
    state.errorMessage = QString();
    EXPECT_EQ(ErrorView::texts(state).body, QString()); // present but empty stays empty
    state.errorMessage = QStringLiteral("The camera is busy. Try again.");
    const ErrorView::Texts plain = ErrorView::texts(state);
    EXPECT_EQ(plain.label, QStringLiteral("Hold on"));
    EXPECT_EQ(plain.plain + u' ' + plain.emphasised, QStringLiteral("Something went wrong."));
    EXPECT_EQ(plain.body, QStringLiteral("The camera is busy. Try again."));
    EXPECT_EQ(plain.firstButton, QStringLiteral("Try again"));

    // The earlier message is left in the state on purpose: a denied camera has to win over it, so
    // the body may not mention "busy" any more.
    state.cameraAccessDenied = true;
    const ErrorView::Texts denied = ErrorView::texts(state);
    EXPECT_EQ(denied.label, QStringLiteral("Camera access"));
    EXPECT_EQ(denied.plain + u' ' + denied.emphasised, QStringLiteral("Lumabo needs camera access."));
    EXPECT_FALSE(denied.body.contains(QStringLiteral("busy")));
    EXPECT_EQ(denied.firstButton, QStringLiteral("Open Settings"));
    EXPECT_EQ(denied.firstSymbol, QStringLiteral("gearshape"));
}

TEST(CountdownView, HeadingsAndShotCounter) {
    BoothState state = stateOn(BoothScreen::countdown);
    // A QString, not a builder over the locals that die with the lambda.
    const auto heading = [&]() -> QString {
        // The heading comes in two parts because the second is drawn with emphasis. The bar in the
        // joined text shows which part a word belongs to, and an empty first part leaves the bar
        // in front.
        const auto [plain, emphasised] = CountdownView::heading(state);
        return plain + u'|' + emphasised;
    };
    EXPECT_EQ(heading(), QStringLiteral("Get|ready."));
    state.countdown = 0;
    EXPECT_EQ(heading(), QStringLiteral("|Smile!"));
    // Zero is the moment of the picture, so it has a heading but no numeral. A negative count is
    // treated like none at all.
    EXPECT_FALSE(CountdownView::number(state).has_value());
    state.countdown = -1;
    EXPECT_EQ(heading(), QStringLiteral("Get|ready."));
    EXPECT_FALSE(CountdownView::number(state).has_value());
    state.countdown = 3;
    state.captureMode = CaptureMode::boomerang;
    EXPECT_EQ(heading(), QStringLiteral("Boomerang|in…"));
    EXPECT_EQ(CountdownView::number(state), 3);
    // The countdown still stands at 3 here, so this shows that recording is looked at before the
    // number and the mode.
    state.recording = true;
    EXPECT_EQ(heading(), QStringLiteral("Keep|moving."));
    // The index counts from zero, so 1 reads as the second photo. A total below one is raised to
    // one and the index is then held within it, which turns 5 of 0 into "Photo 1 of 1".
    EXPECT_EQ(CountdownView::shotText(1, 3), QStringLiteral("Photo 2 of 3"));
    EXPECT_EQ(CountdownView::shotText(5, 0), QStringLiteral("Photo 1 of 1"));
}

// ---- The root view ---------------------------------------------------------------------------------

TEST(GuestRootView, EachScreenHasItsViewAndTheGearOnlyWhereOffered) {
    Sink sink;
    GuestModel model(GuestModel::placeholderState(), sink.send());
    // The root is not shown in this test. isVisible would then be false for every child, which is
    // why the gear is asked with isVisibleTo: it tells whether the gear would show if the root
    // did.
    GuestRootView root(model);
    root.resize(1280, 800);
    const BoothScreen screens[] = {BoothScreen::attract, BoothScreen::selectFormat, BoothScreen::countdown,
                                   BoothScreen::review,  BoothScreen::processing,   BoothScreen::result,
                                   BoothScreen::error};
    // Runs parallel to the array of screens: a name and its screen share an index, so an entry
    // added to one needs its partner in the other, and the loop's bound of 7 has to follow.
    const QStringList names{u"AttractView"_s,    u"SelectFormatView"_s, u"CountdownView"_s, u"ReviewView"_s,
                            u"ProcessingView"_s, u"ResultView"_s,       u"ErrorView"_s};
    int admins = 0;
    QObject::connect(&model, &GuestModel::adminRequested, [&admins] { ++admins; });
    // The same root and model go through both rounds, so a gear left over from the screen before,
    // or from the round before, would be noticed.
    for (int withAdmin = 0; withAdmin < 2; ++withAdmin) {
        admins = 0;
        model.setAdminOffered(withAdmin != 0);
        for (int i = 0; i < 7; ++i) {
            model.setState(stateOn(screens[i]));
            ASSERT_NE(root.currentScreen(), nullptr);
            EXPECT_EQ(root.currentScreen()->objectName(), names[i]);
            const bool gear =
                withAdmin && (screens[i] == BoothScreen::attract || screens[i] == BoothScreen::error);
            EXPECT_EQ(root.adminGear()->isVisibleTo(&root), gear) << names[i].toStdString();
            if (gear) {
                // The gear reports through the model's signal and not as a BoothIntent, because
                // admin is a matter for the host, not for the booth's session. The empty sink at
                // the end depends on that.
                QTest::mouseClick(root.adminGear(), Qt::LeftButton, {}, root.adminGear()->rect().center());
                EXPECT_EQ(admins, 1);
                admins = 0;
            }
        }
    }
    EXPECT_TRUE(sink.sent.isEmpty());
}

TEST(GuestRootView, CompactBelowNineHundredPointsAndTheEventsColours) {
    EXPECT_TRUE(GuestRootView::isCompact(QSize(1600, 899)));
    // 900 itself is already regular, so the limit belongs to the larger design. Only the height
    // changes between these two checks.
    EXPECT_FALSE(GuestRootView::isCompact(QSize(1600, 900)));
    // 1920 × 1080 shows the regular design at 1.2 pixels a point; a compact window is not scaled.
    EXPECT_EQ(GuestRootView::gearRect(QSize(1920, 1080)), QRect(1920 - 62 - 77, 48, 77, 77));
    EXPECT_EQ(GuestRootView::gearRect(QSize(1280, 800)), QRect(1280 - 28 - 64, 24, 64, 64));

    BoothState state = GuestModel::placeholderState();
    state.event.branding.accentHex = QStringLiteral("not a colour");
    state.event.branding.backgroundHex = QStringLiteral("#203040");
    GuestModel model(state, {});
    GuestRootView root(model);
    root.resize(1280, 899);
    // A hidden widget gets its resize event only when it is shown. Showing it here makes the later
    // resize take effect at once, so the environment can be read straight after it.
    root.show();
    EXPECT_TRUE(root.environment().compact);
    // A colour that cannot be parsed falls back to the theme's accent, and both the root and the
    // screen inside it have to agree on that.
    EXPECT_EQ(root.environment().accent, Theme::accent);
    EXPECT_EQ(root.currentScreen()->environment().accent, Theme::accent);
    root.resize(1280, 900);
    EXPECT_FALSE(root.currentScreen()->environment().compact);
    state.event.branding.accentHex = QStringLiteral("#3366FF");
    // The same screen stays up, so the new accent has to reach the existing view and not just a
    // newly made one.
    model.setState(state);
    EXPECT_EQ(root.currentScreen()->environment().accent, QColor(0x33, 0x66, 0xFF));
}

// ---- Buttons -----------------------------------------------------------------------------------------

TEST(GuestButtons, HeldButtonsDimAndReleasedOnesReturn) {
    PrimaryButton button(QStringLiteral("Keep"), QStringLiteral("arrow.right"), true);
    button.resize(440, 72);
    button.show();
    const Motion::TimePoint start = Motion::now();
    // Pins the clock, so the opacities below depend on the chosen moments and not on how fast the
    // test runs. The press takes its start time from this value.
    Motion::setNowForTesting(start);
    QTest::mousePress(&button, Qt::LeftButton, {}, QPoint(220, 36));
    Motion::setNowForTesting(start + std::chrono::milliseconds(200));
    // 200 ms after the press the dimming is complete, at 0.62. The release below happens at this
    // same pinned moment.
    EXPECT_NEAR(button.contentOpacity(), 0.62, 1e-9);
    QTest::mouseRelease(&button, Qt::LeftButton, {}, QPoint(220, 36));
    Motion::setNowForTesting(start + std::chrono::milliseconds(260));
    // 60 ms after the release the opacity is on its way back, so only a lower bound is checked. At
    // 200 ms after it, the button is fully opaque again.
    EXPECT_GT(button.contentOpacity(), 0.62);
    Motion::setNowForTesting(start + std::chrono::milliseconds(400));
    EXPECT_NEAR(button.contentOpacity(), 1.0, 1e-9);
    // Without this the clock would stay pinned for later tests in the same process. The checks
    // above are EXPECT ones, which do not leave the test early, so this line is reached even when
    // one fails.
    Motion::setNowForTesting(std::nullopt);
}

TEST(GuestButtons, AGearOverTheCameraRepaintsWithoutTheSharedPool) {
    IconButton gear(QStringLiteral("gearshape"), 64, QStringLiteral("Admin"), false, true);
    // The first grab comes before the pool is taken, so there is a reference that was drawn with
    // nothing held back.
    const QImage first = gear.grab().toImage();
    QImage again;
    BusyPool busy;
    ASSERT_TRUE(busy.isHoldingEveryThread());
    // A paint that hands work to the shared pool and waits for it would get stuck here while other
    // work keeps the threads. This button lies over the live camera and is repainted with it, so
    // such a wait would stall the picture.
    EXPECT_TRUE(busy.finishesAlone([&] { again = gear.grab().toImage(); }));
    // Compared pixel by pixel: finishing quickly with a missing or simpler drawing must not pass.
    EXPECT_EQ(again, first);
    // Its dark disc: darker near the middle than at the corners.
    EXPECT_LT(qGray(again.pixel(12, 32)) + 40, qGray(again.pixel(1, 1)));
}

TEST(GuestButtons, OnlyTheirShapeTakesTapsAndDisabledOnesNone) {
    int clicks = 0;
    PrimaryButton capsule(QStringLiteral("Print"));
    capsule.resize(300, 72);
    QObject::connect(&capsule, &QAbstractButton::clicked, [&] { ++clicks; });
    // The ends are half circles of radius 36 around (36, 36). The point (2, 2) is 34 away in both
    // directions, about 48 in all, so it lies in the widget's rectangle but outside the capsule.
    QTest::mouseClick(&capsule, Qt::LeftButton, {}, QPoint(2, 2)); // outside the rounded end
    EXPECT_EQ(clicks, 0);
    QTest::mouseClick(&capsule, Qt::LeftButton, {}, QPoint(150, 36));
    EXPECT_EQ(clicks, 1);
    capsule.setEnabled(false);
    QTest::mouseClick(&capsule, Qt::LeftButton, {}, QPoint(150, 36));
    EXPECT_EQ(clicks, 1);

    IconButton gear(QStringLiteral("gearshape"), 64, QStringLiteral("Admin"), false, true);
    EXPECT_EQ(gear.size(), QSize(64, 64));
    EXPECT_EQ(gear.toolTip(), QStringLiteral("Admin"));
    QObject::connect(&gear, &QAbstractButton::clicked, [&] { ++clicks; });
    // From the centre (32, 32) this is 29 in both directions, about 41, against a radius of 32.
    // The counter goes on from the capsule's one click, so it must still be 1 here and 2 after the
    // hit.
    QTest::mouseClick(&gear, Qt::LeftButton, {}, QPoint(3, 3)); // a corner, outside the circle
    EXPECT_EQ(clicks, 1);
    QTest::mouseClick(&gear, Qt::LeftButton, {}, QPoint(32, 32));
    EXPECT_EQ(clicks, 2);

    // Sizes follow the compact flag.
    PrimaryButton primary(QStringLiteral("Try again"), QStringLiteral("arrow.clockwise"));
    SecondaryButton secondary(QStringLiteral("Start over"));
    EXPECT_EQ(primary.sizeHint().height(), 72);
    EXPECT_EQ(secondary.sizeHint().height(), 64);
    // The second value is the compact flag. Primary and secondary buttons differ in height in the
    // regular design, 72 and 64, but share 60 in the compact one.
    primary.setEnvironment({Theme::accent, true, false});
    secondary.setEnvironment({Theme::accent, true, false});
    EXPECT_EQ(primary.sizeHint().height(), 60);
    EXPECT_EQ(secondary.sizeHint().height(), 60);
    BackButton back(QStringLiteral("Back"));
    // Only a lower bound, since the width also follows the label and its font. The minimum keeps a
    // short word such as "Back" easy to hit.
    EXPECT_GE(back.sizeHint().width(), 120);
    EXPECT_EQ(back.sizeHint().height(), 64);
}

// ---- What the buttons send -------------------------------------------------------------------------

TEST(AttractView, ATapAnywhereStarts) {
    Sink sink;
    GuestModel model(GuestModel::placeholderState(), sink.send());
    GuestRootView root(model);
    root.resize(1280, 800);
    root.show();
    QWidget* screen = root.currentScreen();
    // Both points are away from the start button's middle, to show that the whole screen takes the
    // tap. The sink changes no state, so the welcome screen stays up and the second tap sends a
    // Start of its own.
    QTest::mouseClick(screen, Qt::LeftButton, {}, QPoint(40, 700));
    QTest::mouseClick(screen, Qt::LeftButton, {}, QPoint(1100, 720));
    ASSERT_EQ(sink.sent.size(), 2);
    EXPECT_TRUE(sink.sent[0].is<BoothIntent::Start>());
    EXPECT_TRUE(sink.sent[1].is<BoothIntent::Start>());
}

TEST(AttractView, TheHaloBreathesUnlessMotionIsReduced) {
    GuestModel model(GuestModel::placeholderState(), {});
    GuestRootView root(model);
    root.resize(1280, 800);
    root.show();
    auto* attract = qobject_cast<AttractView*>(root.currentScreen());
    ASSERT_NE(attract, nullptr);
    EXPECT_TRUE(attract->isBreathing());

    // A second root on the same model: reduced motion is a setting of the root and its screens,
    // not of the model, so the two can differ while they show the same state.
    GuestRootView still(model);
    still.setReduceMotion(true);
    still.resize(1280, 800);
    still.show();
    auto* calm = qobject_cast<AttractView*>(still.currentScreen());
    ASSERT_NE(calm, nullptr);
    EXPECT_FALSE(calm->isBreathing());
    // With motion reduced the halo rests at one fixed pair of values, whatever the clock says, so
    // pictures taken of it can be compared.
    EXPECT_EQ(calm->halo(), std::make_pair(0.30, 1.0));
}

namespace {

// Counts the paint events a widget receives.
class PaintCounter : public QObject {
public:
    int paints = 0;

protected:
    // Returns false so that the paint goes on to the widget as usual; true would swallow it and
    // leave the widget undrawn. The counter is declared after the widget it watches, so it is
    // destroyed first, and Qt drops a destroyed filter by itself.
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            ++paints;
        }
        return false;
    }
};

} // namespace

TEST(AttractView, TheHaloRepaintsOnlyWhenItLooksDifferent) {
    const Motion::TimePoint start = Motion::now();
    Motion::setNowForTesting(start);
    // A guard and not a plain call at the end, because the ASSERT lines below return from the test
    // at once and would leave the clock pinned for the tests that follow.
    const auto unpin = qScopeGuard([] { Motion::setNowForTesting(std::nullopt); });
    GuestModel model(GuestModel::placeholderState(), {});
    GuestRootView root(model);
    render(root, QSize(1280, 800));
    auto* attract = qobject_cast<AttractView*>(root.currentScreen());
    ASSERT_NE(attract, nullptr);
    ASSERT_TRUE(attract->isBreathing());
    PaintCounter attractPaints;
    attract->installEventFilter(&attractPaints);

    // A widget repainted on every display frame counts the frames that pass.
    QWidget clock;
    clock.resize(20, 20);
    clock.show();
    // Answering true keeps the ticker going, so the small widget is painted frame after frame even
    // though the animation clock stands still. It measures real display frames, which a plain wait
    // could not promise on a slow machine.
    Motion::FrameTicker ticker(&clock, [] { return true; });
    ticker.wake();
    PaintCounter frames;
    clock.installEventFilter(&frames);
    // With the clock held, the halo looks the same on every frame (once what was pending is shown).
    EXPECT_TRUE(GuestTest::settle([&] { return frames.paints >= 12; }, 60000));
    attractPaints.paints = 0;
    EXPECT_TRUE(GuestTest::settle([&] { return frames.paints >= 24; }, 60000));
    EXPECT_EQ(attractPaints.paints, 0);

    Motion::setNowForTesting(start + std::chrono::milliseconds(600));
    // The new time gives the halo another look without any other change to the screen, so a paint
    // here can only come from the animation noticing it.
    EXPECT_TRUE(GuestTest::settle([&] { return attractPaints.paints > 0; }, 60000));
}

// While camera frames keep coming, each repaints the whole screen with the halo as it is then: the
// halo gets no paint of its own between two frames, and gets them again once frames stop.
TEST(AttractView, WhileCameraFramesComeTheHaloWaitsForTheNextFrame) {
    const Motion::TimePoint start = Motion::now();
    Motion::setNowForTesting(start);
    const auto unpin = qScopeGuard([] { Motion::setNowForTesting(std::nullopt); });
    GuestModel model(GuestModel::placeholderState(), {});
    model.setPreview(GuestTest::cameraFrame());
    GuestRootView root(model);
    render(root, QSize(1280, 800));
    auto* attract = qobject_cast<AttractView*>(root.currentScreen());
    ASSERT_NE(attract, nullptr);
    ASSERT_TRUE(attract->isBreathing());

    // A frame shown halfway through a breath, where the halo changes fastest.
    const Motion::TimePoint shown = start + std::chrono::milliseconds(1200);
    // The clock moves before the frame is handed over, so that the frame counts as having arrived
    // at this moment. The 90 and 400 ms below are measured from it.
    Motion::setNowForTesting(shown);
    QImage next = GuestTest::cameraFrame();
    next.fill(QColor(30, 160, 70));
    model.setPreview(next);
    // The new frame has to be prepared before counting starts, or its own repaint would be taken
    // for one of the halo's.
    ASSERT_TRUE(GuestTest::settle([&] { return attract->picturesReady(); }, 60000));
    PaintCounter attractPaints;
    attract->installEventFilter(&attractPaints);

    QWidget clock;
    clock.resize(20, 20);
    clock.show();
    Motion::FrameTicker ticker(&clock, [] { return true; });
    ticker.wake();
    PaintCounter frames;
    clock.installEventFilter(&frames);
    EXPECT_TRUE(GuestTest::settle([&] { return frames.paints >= 12; }, 60000));
    // The halo looks different 90 ms on, before the next frame of a 15 frames a second camera is late.
    Motion::setNowForTesting(shown + std::chrono::milliseconds(90));
    attractPaints.paints = 0;
    EXPECT_TRUE(GuestTest::settle([&] { return frames.paints >= 24; }, 60000));
    EXPECT_EQ(attractPaints.paints, 0);

    // No frame for longer than that: the halo repaints by itself again.
    Motion::setNowForTesting(shown + std::chrono::milliseconds(400));
    EXPECT_TRUE(GuestTest::settle([&] { return attractPaints.paints > 0; }, 60000));
}

TEST(AttractView, ANewCameraFrameIsPreparedAndShownWithoutTheSharedPool) {
    GuestModel model(GuestModel::placeholderState(), {});
    GuestRootView root(model);
    // Keeps the halo still, so that a change in the grabbed picture comes from the camera frame.
    root.setReduceMotion(true);
    model.setPreview(GuestTest::cameraFrame());
    render(root, QSize(1280, 800));
    auto* attract = qobject_cast<AttractView*>(root.currentScreen());
    ASSERT_NE(attract, nullptr);
    // The scrim is made once, on a worker, for the screen's size.
    ASSERT_TRUE(guestWorkers().waitForDone(60000));
    // This grab takes up the finished scrim before the shared pool is held. The part below then
    // measures the camera frame alone and not the one-time work for a new size.
    attract->grab();

    QImage next = GuestTest::cameraFrame();
    next.fill(QColor(30, 160, 70));
    QImage shown;
    bool ready = false;
    BusyPool busy;
    ASSERT_TRUE(busy.isHoldingEveryThread());
    EXPECT_TRUE(busy.finishesAlone([&] {
        // The frame is handed over, awaited and painted while the shared pool has no free thread.
        // The result is kept in variables outside, so the checks on it run after the block.
        model.setPreview(next);
        ready = GuestTest::settle([&] { return attract->picturesReady(); });
        shown = attract->grab().toImage();
    }));
    EXPECT_TRUE(ready);
    // The new green frame shows under the dark scrim, where no text is.
    const QColor middle = shown.pixelColor(560, 260);
    // The scrim darkens every channel, so the test asks for green to lead the others by 30 levels
    // and not for the exact colour that was sent.
    EXPECT_GT(middle.green(), middle.red() + 30) << middle.name().toStdString();
    EXPECT_GT(middle.green(), middle.blue() + 30) << middle.name().toStdString();
}

namespace {

// Two grabs of one screen: the background's gradient may round a level apart from one drawing to the
// next, which no one sees; anything drawn differently is further apart than that.
bool looksTheSame(const QImage& a, const QImage& b) {
    // Compared first, because the loops below take their bounds from the left picture and would
    // read past the end of a smaller right one.
    if (a.size() != b.size()) {
        return false;
    }
    // Both go to one 32-bit format, so that a row can be read as QRgb values and equal colours
    // have equal numbers, whatever format each grab came in.
    const QImage left = a.convertToFormat(QImage::Format_ARGB32);
    const QImage right = b.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < left.height(); ++y) {
        const auto* l = reinterpret_cast<const QRgb*>(left.constScanLine(y));
        const auto* r = reinterpret_cast<const QRgb*>(right.constScanLine(y));
        for (int x = 0; x < left.width(); ++x) {
            // A channel may differ by up to 2 levels; 3 counts as different. Alpha is not
            // compared, and the first pixel that is too far off ends the search.
            if (std::abs(qRed(l[x]) - qRed(r[x])) > 2 || std::abs(qGreen(l[x]) - qGreen(r[x])) > 2 ||
                std::abs(qBlue(l[x]) - qBlue(r[x])) > 2) {
                return false;
            }
        }
    }
    return true;
}

} // namespace

TEST(AttractView, ItsOverlayIsDrawnOnAWorkerAndKeptForTheNextWelcomeScreen) {
    BoothState state = GuestModel::placeholderState();
    // The title is part of the look the overlay is kept under, so this test uses names of its own
    // and the second screen can only find what the first one drew.
    state.event.branding.title = QStringLiteral("Ada & Grace");
    GuestModel model(state, {});
    GuestRootView root(model);
    root.setReduceMotion(true);
    render(root, QSize(1280, 800));
    auto* first = qobject_cast<AttractView*>(root.currentScreen());
    ASSERT_NE(first, nullptr);
    // The screen is settled before its overlay is: the reference is the screen with it drawn.
    ASSERT_TRUE(GuestTest::settle([&] { return first->picturesReady(); }, 60000));
    const QImage drawn = first->grab().toImage();

    // This holds the guest workers, the pool that draws the overlay, and not the shared pool of
    // the tests above. It is taken once the first overlay is finished; earlier, that overlay could
    // not have been drawn.
    BusyPool held(&guestWorkers());
    ASSERT_TRUE(held.isHoldingEveryThread());
    EXPECT_TRUE(held.finishesAlone([&] {
        // A welcome screen of the same look is whole at once, with no worker free.
        GuestRootView again(model);
        again.setReduceMotion(true);
        again.resize(1280, 800);
        again.show();
        auto* attract = qobject_cast<AttractView*>(again.currentScreen());
        // Inside the lambda a failed ASSERT leaves the lambda and not the test, so it protects the
        // uses of the pointer below it and nothing further.
        ASSERT_NE(attract, nullptr);
        EXPECT_TRUE(attract->picturesReady());
        EXPECT_TRUE(looksTheSame(attract->grab().toImage(), drawn));

        // A new title waits for a worker; meanwhile the screen keeps what it shows.
        state.event.branding.title = QStringLiteral("Lin & Rosa");
        // Both roots share the model, so both now want an overlay for the new title. With no
        // worker free, neither can have it yet.
        model.setState(state);
        EXPECT_FALSE(attract->picturesReady());
        EXPECT_TRUE(looksTheSame(attract->grab().toImage(), drawn));
        // Frees the workers from inside the block, since the wait on the next line depends on
        // them.
        held.release();
        EXPECT_TRUE(GuestTest::settle([&] { return attract->picturesReady(); }, 60000));
        // Proves that the comparison can fail at all: if the new title did not show, or the
        // tolerance were too wide, the two pictures would still match.
        EXPECT_FALSE(looksTheSame(attract->grab().toImage(), drawn));
    }));
}

TEST(ErrorView, ButtonsSendRetryOrStartOverAndSettingsSendNothing) {
    Sink sink;
    BoothState state = stateOn(BoothScreen::error);
    GuestModel model(state, sink.send());
    GuestRootView root(model);
    root.resize(1920, 1080);
    root.show();
    auto* error = qobject_cast<ErrorView*>(root.currentScreen());
    ASSERT_NE(error, nullptr);
    QTest::mouseClick(error->firstButton(), Qt::LeftButton, {}, error->firstButton()->rect().center());
    // The state is not touched by the intents, so the error screen stays up and the same view
    // takes both taps.
    QTest::mouseClick(error->startOverButton(), Qt::LeftButton, {},
                      error->startOverButton()->rect().center());
    ASSERT_EQ(sink.sent.size(), 2);
    EXPECT_TRUE(sink.sent[0].is<BoothIntent::Retry>());
    EXPECT_TRUE(sink.sent[1].is<BoothIntent::StartOver>());

    sink.sent.clear();
    state.cameraAccessDenied = true;
    // The state changes but the screen does not, so the view is updated in place. The pointer
    // taken above is still used below and relies on that.
    model.setState(state);
    QList<QUrl> opened;
    // Stands in for the call that would open the system's settings, so the test can see the
    // address without leaving the process. It has to be set before the button is tapped.
    error->openURL = [&](const QUrl& url) {
        opened.append(url);
    };
    EXPECT_EQ(error->firstButton()->text(), QStringLiteral("Open Settings"));
    QTest::mouseClick(error->firstButton(), Qt::LeftButton, {}, error->firstButton()->rect().center());
    // Opening the settings is handled on this screen alone: the engine hears nothing of it, while
    // Start over works as in the plain variant.
    EXPECT_TRUE(sink.sent.isEmpty());
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened[0], ErrorView::cameraSettingsURL());
    QTest::mouseClick(error->startOverButton(), Qt::LeftButton, {},
                      error->startOverButton()->rect().center());
    ASSERT_EQ(sink.sent.size(), 1);
    EXPECT_TRUE(sink.sent[0].is<BoothIntent::StartOver>());
}

// Builds a shown format screen with three cards and a sink behind it. Taps go to the real card
// widgets, and since no engine answers, the screen changes only when a test sets a new state.
class SelectFormatClicks : public ::testing::Test {
protected:
    void SetUp() override {
        BoothState state = stateOn(BoothScreen::selectFormat);
        state.layouts = someLayouts();
        model = std::make_unique<GuestModel>(state, sink.send());
        root = std::make_unique<GuestRootView>(*model);
        root->resize(1920, 1080);
        root->show();
        view = qobject_cast<SelectFormatView*>(root->currentScreen());
        // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests can use the
        // view and its three cards without checking again.
        ASSERT_NE(view, nullptr);
        ASSERT_EQ(view->cards().size(), 3);
    }

    void tap(QAbstractButton* button) {
        const QPoint inside = button->rect().center();
        QTest::mouseClick(button, Qt::LeftButton, {}, inside);
    }

    // Counts the choices alone, so that a StartOver sent in between does not disturb a test that
    // waits for one.
    qsizetype selections() const {
        return std::count_if(sink.sent.begin(), sink.sent.end(),
                             [](const BoothIntent& i) { return i.is<BoothIntent::SelectLayout>(); });
    }

    // The order of these members matters: they are destroyed from the last to the first, so the
    // root goes before the model it shows, and the model before the sink it sends to. The view is
    // a plain pointer into the root, which owns it.
    Sink sink;
    std::unique_ptr<GuestModel> model;
    std::unique_ptr<GuestRootView> root;
    SelectFormatView* view = nullptr;
};

TEST_F(SelectFormatClicks, ACardSendsItsIndexOnceAfterItsLift) {
    tap(view->cards()[2]);
    EXPECT_EQ(view->chosen(), 2);
    // The choice shows on the cards at once, although nothing is sent yet. The guest sees that the
    // tap was taken while the lift runs.
    EXPECT_TRUE(view->cards()[2]->isChosen());
    EXPECT_TRUE(view->cards()[0]->isDimmed());
    EXPECT_TRUE(sink.sent.isEmpty()); // not yet: the card lifts first
    // Second taps, on the chosen card and on another, are ignored.
    tap(view->cards()[2]);
    tap(view->cards()[0]);
    ASSERT_TRUE(GuestTest::settle([&] { return !sink.sent.isEmpty(); }));
    // Exactly one intent after three taps, and the index below is the first card's: neither the
    // repeated tap nor the other card has queued or replaced anything.
    ASSERT_EQ(sink.sent.size(), 1);
    ASSERT_TRUE(sink.sent[0].is<BoothIntent::SelectLayout>());
    EXPECT_EQ(sink.sent[0].as<BoothIntent::SelectLayout>()->index, 2);
    // The grid takes taps again once the choice has had its time.
    ASSERT_TRUE(GuestTest::settle([&] { return !view->chosen().has_value(); }));
    tap(view->cards()[1]);
    ASSERT_TRUE(GuestTest::settle([&] { return selections() == 2; }));
    EXPECT_EQ(sink.sent[1].as<BoothIntent::SelectLayout>()->index, 1);
}

TEST_F(SelectFormatClicks, BackRightAfterAChoiceDoesNotCancelIt) {
    tap(view->cards()[1]);
    tap(view->backButton());
    // Back is sent immediately while the lift is still running, so the StartOver comes first and
    // the choice ends up at index 1.
    ASSERT_EQ(sink.sent.size(), 1);
    EXPECT_TRUE(sink.sent[0].is<BoothIntent::StartOver>());
    // The engine takes the guest back to the welcome screen; the choice still goes out.
    model->setState(stateOn(BoothScreen::attract));
    ASSERT_TRUE(GuestTest::settle([&] { return selections() == 1; }));
    EXPECT_EQ(sink.sent[1].as<BoothIntent::SelectLayout>()->index, 1);
}

TEST_F(SelectFormatClicks, WithReducedMotionEveryTapSendsAtOnce) {
    // Without a lift there is nothing to wait for: each tap sends in the same call, which is why
    // this test has no settle, and no choice is held that would block the next card.
    root->setReduceMotion(true);
    tap(view->cards()[0]);
    tap(view->cards()[2]);
    ASSERT_EQ(sink.sent.size(), 2);
    EXPECT_EQ(sink.sent[0].as<BoothIntent::SelectLayout>()->index, 0);
    EXPECT_EQ(sink.sent[1].as<BoothIntent::SelectLayout>()->index, 2);
    EXPECT_FALSE(view->chosen().has_value());
    EXPECT_FALSE(view->cards()[0]->isDimmed());
}

TEST_F(SelectFormatClicks, TapsBetweenCardsSelectNothing) {
    const QRect first = view->cards()[0]->geometry();
    // Just left of the second card's cell: inside its widget's margin, outside its cell.
    QWidget* second = view->cards()[1];
    // The card widget is wider than its cell, which leaves room around it for drawing. The mouse
    // event does reach the widget, so the card itself has to turn it away.
    QTest::mouseClick(second, Qt::LeftButton, {}, QPoint(5, second->height() / 2));
    EXPECT_FALSE(view->chosen().has_value());
    EXPECT_FALSE(first.isEmpty());
}

// ---- Rendered screens ------------------------------------------------------------------------------

TEST(GuestScreensRendered, WelcomeWithAndWithoutPictures) {
    for (const QSize size : kScreens) {
        // Variant 0 has no pictures, 1 has the camera and the offer of admin, and 2 has a start
        // image and a logo. The three share the checks on the button and the title, so these must
        // hold over any of the backgrounds.
        for (int variant = 0; variant < 3; ++variant) {
            BoothState state = GuestModel::placeholderState();
            state.event.name = QStringLiteral("Anna & Ben");
            state.event.branding.subtitle = QStringLiteral("Saturday, 14 June · The Old Mill");
            GuestModel model(state, {});
            if (variant == 1) {
                model.setPreview(GuestTest::cameraFrame());
                model.setAdminOffered(true);
            }
            if (variant == 2) {
                QImage picture = GuestTest::cameraFrame(QSize(2400, 1600));
                model.setStartImage(picture);
                QImage logo(400, 100, QImage::Format_ARGB32_Premultiplied);
                logo.fill(Qt::transparent);
                QPainter p(&logo);
                p.setBrush(Theme::paper);
                p.setPen(Qt::NoPen);
                p.drawRoundedRect(QRectF(0, 20, 400, 60), 30, 30);
                // The painter has to let go of the image before it is handed to the model.
                p.end();
                model.setLogo(logo);
            }
            GuestRootView root(model);
            const QImage shot = render(root, size);
            const QString names[] = {u"placeholder"_s, u"camera"_s, u"picture-logo"_s};
            keep(shot, QStringLiteral("welcome-%1-%2").arg(names[variant], sizeName(size)));

            const GuestEnvironment env = root.environment();
            // The layout is computed again here from the same inputs as the screen's own, so the
            // picture can be checked at the places it names. The logo's size matters by its shape:
            // 200 × 50 has the same 4:1 as the picture above.
            const AttractView::Layout l =
                AttractView::layout(size, env, state.event, variant == 2 ? QSize(200, 50) : QSize());
            // The start button: 320 × 72 points (280 × 64 compact), its face lined up with the margins.
            EXPECT_EQ(l.face.size(), env.px(env.compact ? QSizeF(280, 64) : QSizeF(320, 72)));
            // pick takes the compact value first and the regular one second, here for the margin
            // on the right.
            EXPECT_EQ(l.face.right(), size.width() - env.pick(48, 72));
            // The inset leaves out the rounded ends. The share is well below one because the label
            // and its symbol are drawn over the paper colour.
            EXPECT_GT(shareNear(shot, l.face.adjusted(40, 10, -40, -10).toRect(), Theme::paper, 12), 0.6);
            // The title at its size, on the left margin, above the button.
            EXPECT_NEAR(l.titleText->font().pixelSize(),
                        env.px(AttractView::titleSize(QSizeF(size) / env.scale)) * l.titleText->scale(), 1.0);
            EXPECT_LT(l.title.bottom(), l.face.top());
            if (variant == 2) {
                EXPECT_LE(l.leading.width(), env.px(200));
                EXPECT_LE(l.leading.height(), env.px(56));
            }
            // The operator's gear, top right, only where the host offers admin.
            EXPECT_EQ(root.adminGear()->isVisible(), variant == 1);
            EXPECT_EQ(root.adminGear()->geometry(), GuestRootView::gearRect(size));
        }
    }
}

TEST(GuestScreensRendered, TheLiveEventsLogoShowsOnTheWelcomeScreenAtEverySize) {
    const QColor red(214, 40, 52);
    QImage logo(480, 120, QImage::Format_ARGB32_Premultiplied);
    logo.fill(red);
    GuestTest::GuestEngine booth;
    booth.setLogo(logo);
    // The booth's own start: the guest model is bound while the logo is still being decoded. The picture
    // workers are held until then, so the decode cannot finish first.
    BusyPool pictureWorkers(&imageWorkers());
    ASSERT_TRUE(pictureWorkers.isHoldingEveryThread());
    booth.source->holdStart = true;
    AppState& engine = booth.start();
    auto model = GuestModel::local(engine);
    model->bind(engine);
    GuestRootView root(*model);
    // Confirms the starting point: without it the test could pass even if the model read the
    // engine just once, when it was bound.
    ASSERT_FALSE(engine.eventLogo().has_value());
    // The model reads the engine again once the decoded logo is there.
    pictureWorkers.release();
    ASSERT_TRUE(GuestTest::settle([&] { return !model->logo().isNull(); }, 60'000));
    EXPECT_TRUE(engine.eventLogo().has_value());
    for (const QSize size : kScreens) {
        const QImage shot = render(root, size);
        keep(shot, u"welcome-live-logo-"_s + sizeName(size));
        const AttractView::Layout l =
            AttractView::layout(size, root.environment(), model->state().event, logo.size());
        // A logo takes the place of the text label in the leading spot, so the layout must not
        // carry both.
        ASSERT_FALSE(l.leadingLabel.has_value());
        // Two pixels are left out on each side, where scaling blends the logo's edge with the
        // background.
        const QRect box = l.leading.toRect().adjusted(2, 2, -2, -2);
        EXPECT_GT(shareNear(shot, box, red, 16), 0.9) << sizeName(size).toStdString();
    }
}

TEST(GuestScreensRendered, TheWelcomeScreenShowsWholeFromItsFirstFrame) {
    BoothState state = GuestModel::placeholderState();
    // A title of its own: no welcome screen drawn before this one has its look.
    static int runs = 0;
    state.event.branding.title = u"First Frame Gala "_s + QString::number(++runs);
    GuestModel model(state, {});
    const QSize size(1280, 800);
    // A camera frame at the screen's size is shown without a worker's help.
    model.setPreview(GuestTest::cameraFrame(size));
    const QColor background = backgroundColor(state.event);
    QImage first;
    {
        // No guest worker free: the texts and the button cannot be drawn yet.
        BusyPool held(&guestWorkers());
        ASSERT_TRUE(held.isHoldingEveryThread());
        // The root is made while the workers are held and lives in this inner block, so its first
        // grab is certain to come before any overlay can be finished.
        GuestRootView root(model);
        root.setReduceMotion(true);
        root.resize(size);
        root.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&root));
        first = root.grab().toImage();
        held.release();
        // Waits for the overlay, now that workers are free. The two checks that follow show that
        // the same screen does become whole, so a plain first frame is not simply a screen that
        // stays empty.
        ASSERT_TRUE(GuestTest::settle([&] { return root.isSettled(); }, 60000));
        const QImage whole = root.grab().toImage();
        // Then the camera under the texts and the button.
        const AttractView::Layout l = AttractView::layout(size, root.environment(), state.event, QSize());
        EXPECT_GT(shareNear(whole, l.face.adjusted(40, 10, -40, -10).toRect(), Theme::paper, 12), 0.6);
        // The camera now covers the plain background. Little of the picture may still have its
        // colour, against more than 0.99 in the first frame.
        EXPECT_LT(shareNear(whole, whole.rect(), background, 4), 0.9);
    }
    // Not the camera's bare picture: the screen's background alone until the whole screen is ready.
    EXPECT_GT(shareNear(first, first.rect(), background, 4), 0.99);
}

TEST(GuestScreensRendered, LayoutChoiceWithOneThreeAndFourLayouts) {
    const QList<LayoutSummary> all{
        photoLayout(QStringLiteral("postcard"), QStringLiteral("Postcard"), {SlotRect(90, 60, 1620, 1080)}),
        photoLayout(QStringLiteral("strip"), QStringLiteral("Photo strip"),
                    {SlotRect(60, 60, 480, 360), SlotRect(60, 460, 480, 360), SlotRect(60, 860, 480, 360),
                     SlotRect(60, 1260, 480, 360)},
                    600, 1800),
        photoLayout(QStringLiteral("hearts"), QStringLiteral("Sweethearts"),
                    {SlotRect(120, 150, 740, 700, Omberly::SlotShape::heart()),
                     SlotRect(940, 150, 740, 700, Omberly::SlotShape::heart())}),
        photoLayout(QStringLiteral("grid"), QStringLiteral("Grid of four"),
                    {SlotRect(60, 60, 810, 520, Omberly::SlotShape::rounded(0.1)),
                     SlotRect(930, 60, 810, 520, Omberly::SlotShape::rounded(0.1)),
                     SlotRect(60, 620, 810, 520, Omberly::SlotShape::rounded(0.1)),
                     SlotRect(930, 620, 810, 520, Omberly::SlotShape::rounded(0.1))}),
    };
    const LayoutSummary gif = someLayouts()[2];
    const LayoutSummary boomerang(QStringLiteral("__boomerang"), QStringLiteral("Boomerang"), QString(), 1080,
                                  1080, {SlotRect(0, 0, 1080, 1080)}, CaptureMode::boomerang);
    // Variant 3 mixes photo layouts with both moving kinds and is the one in which a card is
    // chosen below. Its position is used as an index, so new variants belong at the end.
    const QList<QList<LayoutSummary>> variants{
        {all[0]},
        {all[0], all[1], all[2]},
        {all[0], all[1], all[2], all[3]},
        {all[0], all[1], gif, boomerang},
        {all[0], all[1], all[2], all[3], gif, boomerang},
    };
    for (const QSize size : kScreens) {
        for (qsizetype v = 0; v < variants.size(); ++v) {
            BoothState state = stateOn(BoothScreen::selectFormat);
            state.layouts = variants[v];
            state.previewMirrored = true;
            GuestModel model(state, {});
            model.setPreview(GuestTest::cameraFrame());
            // A frame over the first layout's page, with a hole where its photo goes.
            QImage art(900, 600, QImage::Format_ARGB32_Premultiplied);
            art.fill(QColor(250, 246, 236));
            {
                QPainter p(&art);
                // Painting transparent in the normal mode would change nothing. Clear mode really
                // empties the pixels, so the camera can show through the hole, and the mode is set
                // back before the caption is drawn.
                p.setCompositionMode(QPainter::CompositionMode_Clear);
                // The art is half the page's size, so the photo area's corner (90, 60) becomes
                // (45, 30). The hole stops at y 500, which leaves the strip below it for the
                // caption.
                p.fillRect(QRect(45, 30, 810, 470), Qt::transparent);
                p.setCompositionMode(QPainter::CompositionMode_SourceOver);
                p.setPen(QColor(120, 90, 70));
                p.setFont(Theme::serifFont(36, QFont::Normal, true));
                p.drawText(QRect(0, 505, 900, 90), Qt::AlignCenter, QStringLiteral("Anna & Ben"));
            }
            // The key is the layout's index. The other cards have no art and must render without
            // it.
            model.setLayoutArt({{0, art}});
            GuestRootView root(model);
            const QImage shot = render(root, size);
            keep(shot, QStringLiteral("choose-%1-%2").arg(v).arg(sizeName(size)));

            auto* view = qobject_cast<SelectFormatView*>(root.currentScreen());
            ASSERT_NE(view, nullptr);
            ASSERT_EQ(view->cards().size(), variants[v].size());
            const SelectFormatView::Layout l =
                SelectFormatView::layout(size, root.environment(), variants[v].size());
            // The grid is given its own space and the window's scale, so the result is already in
            // pixels and needs no further scaling. Comparing with a direct call shows that the
            // layout passes on what it really has.
            const PickerGrid expected =
                PickerGrid::compute(variants[v].size(), l.grid.width(), l.grid.height(),
                                    root.environment().compact, root.environment().scale);
            EXPECT_EQ(l.picker, expected);
            for (qsizetype i = 0; i < view->cards().size(); ++i) {
                LayoutChoice* card = view->cards()[i];
                EXPECT_EQ(card->pictureArea().size(), QSizeF(expected.box, expected.box));
                // Every card inside the grid's space.
                const QRectF cell = card->cell().translated(card->pos());
                EXPECT_GE(cell.top(), l.grid.top() - 0.5);
                EXPECT_LE(cell.bottom(), l.grid.bottom() + 0.5);
                EXPECT_LE(cell.right(), l.grid.right() + 0.5);
            }
            EXPECT_EQ(view->backButton()->geometry().height(), qRound(root.environment().px(64)));
            EXPECT_GE(view->backButton()->geometry().width(), root.environment().px(120));

            if (v == 3) {
                // A chosen card once its lift has settled: raised, with its accent rule; the others dim.
                view->choose(1);
                // The picture is awaited on the running clock first. Only then is the clock moved
                // a second ahead, past the end of the lift, so that the grab shows the raised card
                // at rest.
                ASSERT_TRUE(QTest::qWaitFor([&] { return view->cards()[1]->isPictureReady(); }, 60000));
                Motion::setNowForTesting(Motion::now() + std::chrono::seconds(1));
                const QImage chosen = root.grab().toImage();
                // The clock is released right after the grab, before the checks, so no ASSERT in
                // between can leave it pinned for the next size.
                Motion::setNowForTesting(std::nullopt);
                keep(chosen, QStringLiteral("choose-chosen-%1").arg(sizeName(size)));
                LayoutChoice* card = view->cards()[1];
                // The rule starts 16 to the left of this point's offset and is short, so the test
                // looks at a box of 24 × 2 around the point: 12 to either side and one pixel up
                // and down.
                const QPointF rule = card->pos() + QPointF(card->cell().left() + 16,
                                                           card->pictureArea().bottom() +
                                                               root.environment().pick(20, 28) + 1.5);
                EXPECT_GT(
                    shareNear(chosen, QRect(rule.toPoint() - QPoint(12, 1), QSize(24, 2)), Theme::accent),
                    0.8);
            }
        }
    }
}

TEST(GuestScreensRendered, ErrorAndTheInterimScreens) {
    // The two flags default to false, so a case that names just a state gets neither a shot nor a
    // result picture.
    struct Case {
        QString name;
        BoothState state;
        bool withShot = false;
        bool withResult = false;
    };
    BoothState error = stateOn(BoothScreen::error);
    error.errorMessage = QStringLiteral("The camera is busy. Try again.");
    // Copied from the plain error with its message still in it, so both variants are drawn from
    // states that differ in the camera flag alone.
    BoothState denied = error;
    denied.cameraAccessDenied = true;
    BoothState countdown = stateOn(BoothScreen::countdown);
    countdown.countdown = 3;
    countdown.shotsRequired = 4;
    countdown.shotIndex = 1;
    countdown.previewMirrored = true;
    BoothState smile = countdown;
    smile.countdown = 0;
    BoothState review = stateOn(BoothScreen::review);
    review.shotsRequired = 1;
    BoothState processing = stateOn(BoothScreen::processing);
    BoothState result = stateOn(BoothScreen::result);
    result.canPrint = true;
    result.event.name = QStringLiteral("Anna & Ben");
    const QList<Case> cases{
        {QStringLiteral("error"), error},
        {QStringLiteral("error-camera"), denied},
        {QStringLiteral("countdown"), countdown},
        {QStringLiteral("countdown-smile"), smile},
        {QStringLiteral("review"), review, true},
        {QStringLiteral("processing"), processing, true},
        {QStringLiteral("result"), result, true, true},
    };
    for (const QSize size : kScreens) {
        for (const Case& c : cases) {
            GuestModel model(c.state, {});
            model.setPreview(GuestTest::cameraFrame());
            if (c.withShot) {
                model.setReviewImage(GuestTest::cameraFrame(QSize(1800, 1200)));
            }
            if (c.withResult) {
                model.setCollageImage(GuestTest::cameraFrame(QSize(1200, 1800)));
            }
            GuestRootView root(model);
            const QImage shot = render(root, size);
            keep(shot, QStringLiteral("%1-%2").arg(c.name, sizeName(size)));
            EXPECT_EQ(shot.size(), size);
            const GuestEnvironment env = root.environment();
            if (c.state.screen == BoothScreen::error) {
                auto* view = qobject_cast<ErrorView*>(root.currentScreen());
                ASSERT_NE(view, nullptr);
                EXPECT_EQ(view->firstButton()->height(), env.pick(60, 72));
                EXPECT_EQ(view->startOverButton()->geometry().height(), qRound(env.pick(60, 64)));
                // The buttons' size hints go into the layout because their width follows their
                // labels, which differ between the two variants. The view is asked for them, so
                // the numbers are those it used itself.
                const ErrorView::Layout l =
                    ErrorView::layout(size, env, ErrorView::texts(c.state), view->firstButton()->sizeHint(),
                                      view->startOverButton()->sizeHint());
                // Font sizes are whole pixels, so the scaled size is rounded by adding a half and
                // cutting off the rest, and the same is done here to compare exactly.
                EXPECT_EQ(l.headingText->font().pixelSize(),
                          int(env.pick(60, 76) * l.headingText->scale() + 0.5));
                EXPECT_LE(l.body.width(), env.px(760));
                // The free height: one part above the block, two below.
                const double above = l.heading.top() - l.topBar.bottom();
                // The lower of the two buttons marks the end of the block, whichever way the
                // buttons are arranged. With 300 pixels free in all, 100 would be above the block
                // and 200 below; the allowance of 2 covers rounding.
                const double below =
                    size.height() - std::max(l.firstButton.bottom(), l.secondButton.bottom());
                EXPECT_NEAR(below, 2 * above, 2.0);
                EXPECT_GT(
                    shareNear(shot, l.firstButton.adjusted(30, 12, -30, -12).toRect(), Theme::paper, 12),
                    0.5);
            }
        }
    }
}

// ---- A session walked through on a real engine --------------------------------------------------

TEST(GuestWalkThrough, TheWelcomeScreenAsksTheCameraForFramesOfItsSizeWhileItShows) {
    // Declared first so that it is destroyed last: the engine reference, the model and the root
    // below all depend on it.
    GuestTest::GuestEngine booth;
    booth.addLayout(QStringLiteral("postcard"), {QRect(90, 60, 1620, 1080)});
    booth.useDemoCamera();
    AppState& engine = booth.start();
    auto model = GuestModel::local(engine);
    model->bind(engine);
    GuestRootView root(*model);
    root.setReduceMotion(true);
    root.resize(1024, 640);
    root.show();
    ASSERT_TRUE(GuestTest::settle(
        [&] { return root.currentScreen()->objectName() == QLatin1String("AttractView"); }));
    // The sizes in this test are in device pixels and match the window's size only at a ratio of
    // one, so on another display the test stops here with a clear reason.
    ASSERT_EQ(root.devicePixelRatioF(), 1.0);
    EXPECT_EQ(booth.camera->previewSize(), QSize(1024, 640));
    // The demo camera draws its frames to cover the screen, and the screen shows them as they come.
    ASSERT_TRUE(GuestTest::settle([&] { return model->preview().size() == QSize(1137, 640); }));
    ASSERT_TRUE(GuestTest::settle([&] { return root.isSettled(); }));
    const QImage shown = root.grab().toImage();
    // The gradient's blue-violet under the scrim, not the placeholder's table.
    const QColor middle = shown.pixelColor(shown.width() / 2, shown.height() / 3);
    EXPECT_GT(middle.blue(), middle.green()) << middle.name().toStdString();

    // Other screens get whole frames again.
    QTest::mouseClick(root.currentScreen(), Qt::LeftButton, {}, QPoint(500, 400));
    ASSERT_TRUE(GuestTest::settle(
        [&] { return root.currentScreen()->objectName() == QLatin1String("SelectFormatView"); }));
    // An empty size takes the request back. The camera returns to its full 1280 × 720, which the
    // wait below sees arriving at the model.
    EXPECT_EQ(booth.camera->previewSize(), QSize());
    ASSERT_TRUE(GuestTest::settle([&] { return model->preview().size() == QSize(1280, 720); }));
}

TEST(GuestWalkThrough, AWholeSessionFromWelcomeToResultAndBack) {
    GuestTest::GuestEngine booth;
    booth.addLayout(QStringLiteral("postcard"), {QRect(90, 60, 1620, 1080)});
    booth.addLayout(QStringLiteral("strip"),
                    {QRect(40, 40, 560, 420), QRect(640, 40, 560, 420), QRect(40, 500, 560, 420),
                     QRect(640, 500, 560, 420)},
                    QSize(1240, 960));
    AppState& engine = booth.start();
    auto model = GuestModel::local(engine);
    model->bind(engine);
    GuestRootView root(*model);
    root.resize(1920, 1080);
    root.show();
    // Waits for the named view first and pushes a camera frame after that, so the new screen has a
    // live picture, then waits until all of it is drawn. A wrong screen ends in false, which stops
    // the test at the step where the session went astray.
    const auto on = [&](const char* view) {
        if (!GuestTest::settle([&] { return root.currentScreen()->objectName() == QLatin1String(view); })) {
            return false;
        }
        booth.source->push(GuestTest::cameraFrame());
        return GuestTest::settle([&] { return root.isSettled(); });
    };
    const auto click = [](QWidget* widget, QPoint at) {
        QTest::mouseClick(widget, Qt::LeftButton, {}, at);
    };
    ASSERT_TRUE(on("AttractView"));
    keep(root.grab().toImage(), QStringLiteral("walk-1-welcome"));

    click(root.currentScreen(), QPoint(600, 500));
    ASSERT_TRUE(on("SelectFormatView"));
    auto* choose = qobject_cast<SelectFormatView*>(root.currentScreen());
    ASSERT_EQ(choose->cards().size(), 2);
    keep(root.grab().toImage(), QStringLiteral("walk-2-choose"));

    // The card's widget is larger than its cell, so the tap is aimed at the middle of the cell.
    // Card 1 is the layout with four areas, hence the four shots expected below.
    click(choose->cards()[1], choose->cards()[1]->cell().center().toPoint());
    ASSERT_TRUE(on("CountdownView"));
    EXPECT_EQ(engine.boothState().shotsRequired, 4);
    keep(root.grab().toImage(), QStringLiteral("walk-3-countdown"));

    // The countdowns run out and the four shots are taken.
    booth.clock->releaseSleeps();
    ASSERT_TRUE(on("ReviewView"));
    keep(root.grab().toImage(), QStringLiteral("walk-4-review"));
    auto* review = qobject_cast<ReviewView*>(root.currentScreen());
    ASSERT_NE(review, nullptr);
    EXPECT_EQ(review->keepButton()->text(), QStringLiteral("Finish"));
    click(review->keepButton(), review->keepButton()->rect().center());

    ASSERT_TRUE(on("ResultView"));
    // The result screen can appear before its collage is ready, so the picture in the model is
    // awaited as well before the screen is kept.
    ASSERT_TRUE(GuestTest::settle([&] { return !model->collageImage().isNull() && root.isSettled(); }));
    keep(root.grab().toImage(), QStringLiteral("walk-5-result"));
    auto* result = qobject_cast<ResultView*>(root.currentScreen());
    ASSERT_NE(result, nullptr);
    EXPECT_FALSE(result->printButton()->isVisibleTo(result)); // no printer on this booth
    click(result->doneButton(), result->doneButton()->rect().center());
    // Done leads back to the start, and the same root shows the welcome screen again, with a new
    // camera frame on it.
    ASSERT_TRUE(on("AttractView"));
}
