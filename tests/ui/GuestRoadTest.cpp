// What would spoil a party on the guest road, driven through the real window: taps during a screen
// change, a start without a camera, the shot's crop, the hand-over to the result, a sheet too tall for
// its screen, the pointer on a touch kiosk, the names a screen reader reads and type that reads from a
// step back.

#include "GuestEngineFixture.h"

#include "guest/AttractView.h"
#include "guest/BoothKeyboard.h"
#include "guest/ContactEntryView.h"
#include "guest/CountdownView.h"
#include "guest/ErrorView.h"
#include "guest/GuestModel.h"
#include "guest/GuestRootView.h"
#include "guest/ProcessingView.h"
#include "guest/ResultView.h"
#include "guest/ReviewView.h"
#include "guest/SelectFormatView.h"
#include "uikit/Components.h"
#include "uikit/Motion.h"
#include "uikit/PrintVisuals.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QPainter>
#include <QScopeGuard>
#include <QScrollArea>
#include <QScrollBar>
#include <QWheelEvent>
#include <QtTest/QTest>

using namespace Qt::StringLiterals;
using namespace Snapwell;
using GuestTest::keep;
using GuestTest::render;
using GuestTest::settle;
using GuestTest::sizeName;
using Omberly::BoothIntent;
using Omberly::BoothScreen;
using Omberly::BoothState;
using Omberly::CaptureMode;
using Omberly::LayoutSummary;
using Omberly::SlotRect;

namespace {

struct Sink {
    QList<BoothIntent> sent;
    GuestModel::Send send() {
        return [this](const BoothIntent& intent) {
            sent.append(intent);
        };
    }
};

// A tap where a finger would land: the window finds what is there.
void tapAt(GuestRootView& root, QPoint at) {
    QTest::mouseClick(root.windowHandle(), Qt::LeftButton, {}, at);
}

QList<LayoutSummary> portraitLayouts() {
    return {LayoutSummary(u"portrait"_s, u"Portrait four"_s, QString(), 1200, 1800,
                          {SlotRect(60, 60, 520, 780), SlotRect(620, 60, 520, 780),
                           SlotRect(60, 900, 520, 780), SlotRect(620, 900, 520, 780)},
                          CaptureMode::photo),
            LayoutSummary(u"__gif"_s, u"GIF"_s, QString(), 1080, 1080, {SlotRect(0, 0, 1080, 1080)},
                          CaptureMode::gif)};
}

class GuestRoad : public ::testing::Test {
protected:
    void start() {
        booth.addLayout(u"postcard"_s, {QRect(90, 60, 1620, 1080)});
        booth.addLayout(u"strip"_s,
                        {QRect(40, 40, 560, 420), QRect(640, 40, 560, 420), QRect(40, 500, 560, 420),
                         QRect(640, 500, 560, 420)},
                        QSize(1240, 960));
        engine = &booth.start();
        model = GuestModel::local(*engine);
        model->bind(*engine);
        root = std::make_unique<GuestRootView>(*model);
        root->resize(1920, 1080);
        root->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(root.get()));
        booth.source->push(GuestTest::cameraFrame());
    }

    bool on(const char* view) {
        return settle(
            [&] { return root->currentScreen()->objectName() == QLatin1String(view) && root->isSettled(); });
    }

    GuestTest::GuestEngine booth;
    AppState* engine = nullptr;
    std::unique_ptr<GuestModel> model;
    std::unique_ptr<GuestRootView> root;
};

} // namespace

TEST_F(GuestRoad, ATapDuringAScreenChangeIsDropped) {
    start();
    ASSERT_TRUE(on("AttractView"));
    auto* cover = root->findChild<FadeCover*>(QString(), Qt::FindDirectChildrenOnly);
    ASSERT_NE(cover, nullptr);
    // The change runs on the screens' clock, held here from before it starts and then set halfway
    // through: on a busy machine the wall clock could run past its end before the second tap. (The
    // root's being unsettled proves nothing here: the new screen's pictures may come long after.)
    const Motion::TimePoint before = Motion::now();
    Motion::setNowForTesting(before);
    const auto release = qScopeGuard([] { Motion::setNowForTesting(std::nullopt); });
    // A double tap on the welcome screen: the second tap lands while the layout choice comes in.
    tapAt(*root, QPoint(700, 600));
    ASSERT_TRUE(settle([&] { return root->currentScreen()->objectName() == u"SelectFormatView"_s; }));
    Motion::setNowForTesting(before + Theme::Durations::screenChange / 2);
    ASSERT_TRUE(cover->isFading()) << "the change should still be under way";
    auto* choice = qobject_cast<SelectFormatView*>(root->currentScreen());
    ASSERT_NE(choice, nullptr);
    ASSERT_EQ(choice->cards().size(), 2);
    LayoutChoice* card = choice->cards()[1];
    const QPoint onCard = card->mapTo(root.get(), card->cell().center().toPoint());
    tapAt(*root, onCard);
    EXPECT_FALSE(choice->chosen().has_value()) << "a card the guest never saw was chosen";
    Motion::setNowForTesting(std::nullopt);

    // Once the screen is in, the same tap chooses.
    ASSERT_TRUE(on("SelectFormatView"));
    EXPECT_FALSE(choice->chosen().has_value());
    tapAt(*root, onCard);
    EXPECT_EQ(choice->chosen(), 1);
    ASSERT_TRUE(on("CountdownView"));
    EXPECT_EQ(engine->boothState().shotsRequired, 4);
}

TEST_F(GuestRoad, WithoutARunningCameraTheWelcomeScreenSaysSoAndDoesNotStart) {
    booth.source->holdStart = true;
    start();
    ASSERT_TRUE(on("AttractView"));
    EXPECT_FALSE(engine->cameraReady());
    EXPECT_FALSE(model->cameraReady());
    const QImage waiting = root->grab().toImage();
    keep(waiting, u"road-welcome-no-camera"_s);
    // The note stands above the start button, in the warning colour.
    EXPECT_GT(GuestTest::shareNear(waiting, QRect(1100, 800, 748, 100), Theme::warning, 30), 0.005);
    tapAt(*root, QPoint(700, 600));
    QTest::qWait(100);
    EXPECT_EQ(engine->boothState().screen, BoothScreen::attract);
    EXPECT_EQ(root->currentScreen()->objectName(), u"AttractView"_s);

    booth.source->finishStart(true);
    ASSERT_TRUE(settle([&] { return model->cameraReady() && root->isSettled(); }));
    const QImage ready = root->grab().toImage();
    EXPECT_LT(GuestTest::shareNear(ready, QRect(1100, 800, 748, 100), Theme::warning, 30), 0.002);
    tapAt(*root, QPoint(700, 600));
    EXPECT_EQ(engine->boothState().screen, BoothScreen::selectFormat);
}

TEST(CountdownView, TheShotsCropFollowsTheChosenLayout) {
    BoothState state = GuestModel::placeholderState();
    state.layouts = portraitLayouts();
    state.selectedLayout = 0;
    EXPECT_NEAR(CountdownView::shotAspect(state), 520.0 / 780.0, 1e-9);
    state.captureMode = CaptureMode::gif;
    state.selectedLayout = 1;
    EXPECT_EQ(CountdownView::shotAspect(state), 1.0);
    state.captureMode = CaptureMode::photo;
    state.selectedLayout = 7; // out of range: nothing to cut by
    EXPECT_EQ(CountdownView::shotAspect(state), 1.0);

    const struct {
        QSizeF screen;
        QSizeF frame;
        double aspect;
        QRectF kept;
    } cases[] = {
        // A portrait slot keeps the middle of a wide frame.
        {QSizeF(1920, 1080), QSizeF(1280, 720), 2.0 / 3.0, QRectF(960 - 360, 0, 720, 1080)},
        // A square from a frame that overflows the screen at its sides.
        {QSizeF(1280, 800), QSizeF(1280, 720), 1.0, QRectF(240, 0, 800, 800)},
        // Wider than the frame: the top and bottom go.
        {QSizeF(1920, 1080), QSizeF(1920, 1080), 3.0, QRectF(0, 220, 1920, 640)},
        // The frame's own shape keeps everything.
        {QSizeF(1920, 1080), QSizeF(1920, 1080), 16.0 / 9.0, QRectF(0, 0, 1920, 1080)},
    };
    for (const auto& c : cases) {
        const QRectF kept = CountdownView::keptArea(c.screen, c.frame, c.aspect);
        EXPECT_NEAR(kept.left(), c.kept.left(), 0.5);
        EXPECT_NEAR(kept.top(), c.kept.top(), 0.5);
        EXPECT_NEAR(kept.width(), c.kept.width(), 0.5);
        EXPECT_NEAR(kept.height(), c.kept.height(), 0.5);
    }
}

TEST(CountdownView, WhatTheShotLeavesOutIsDimmed) {
    BoothState state = GuestModel::placeholderState();
    state.screen = BoothScreen::countdown;
    state.layouts = portraitLayouts();
    state.selectedLayout = 0;
    state.shotsRequired = 4;
    state.countdown = 3;
    GuestModel model(state, {});
    QImage white(1280, 720, QImage::Format_ARGB32_Premultiplied);
    white.fill(Qt::white);
    model.setPreview(white);
    GuestRootView root(model);
    const QImage shown = render(root, QSize(1920, 1080));
    keep(shown, u"road-countdown-crop"_s);
    // Above the number and clear of the scrims: inside the kept middle the frame shows as it is.
    const QColor inside = shown.pixelColor(700, 310);
    const QColor outside = shown.pixelColor(200, 310);
    EXPECT_GT(inside.lightness(), 230);
    EXPECT_LT(outside.lightness(), 140);
}

TEST(CountdownView, ItsNumbersAreMadeWhileTheGuestChooses) {
    BoothState state = GuestModel::placeholderState();
    state.screen = BoothScreen::selectFormat;
    state.layouts = portraitLayouts();
    state.countdownTotal = 3;
    // An accent of its own: no other countdown has made these glyphs.
    state.event.branding.accentHex = u"#12AB34"_s;
    GuestModel model(state, {});
    GuestRootView root(model);
    root.setReduceMotion(true);
    render(root, QSize(1920, 1080));
    const GuestEnvironment env = root.environment();
    ASSERT_TRUE(
        settle([&] { return CountdownView::isPreparedAhead(env, root.size(), root.devicePixelRatioF()); }));
    // The choice is made: the countdown has its numbers from its first frame.
    state.screen = BoothScreen::countdown;
    state.selectedLayout = 0;
    state.countdown = 3;
    model.setState(state);
    auto* countdown = qobject_cast<CountdownView*>(root.currentScreen());
    ASSERT_NE(countdown, nullptr);
    EXPECT_TRUE(countdown->glyphsReady());
    // Another size is made for itself.
    EXPECT_FALSE(CountdownView::isPreparedAhead(env, QSize(2560, 1440), root.devicePixelRatioF()));
}

TEST(ProcessingView, AnAnimationShowsItsFirstFrameOnASquarePrint) {
    BoothState state = GuestModel::placeholderState();
    state.screen = BoothScreen::processing;
    state.layouts = portraitLayouts();
    state.selectedLayout = 1;
    state.captureMode = CaptureMode::gif;
    GuestModel model(state, {});
    QImage frame(1280, 720, QImage::Format_ARGB32_Premultiplied);
    frame.fill(QColor(40, 170, 220));
    model.setReviewImage(frame);
    GuestRootView root(model);
    root.setReduceMotion(true);
    const QImage shown = render(root, QSize(1920, 1080));
    keep(shown, u"road-processing-gif"_s);
    auto* view = qobject_cast<ProcessingView*>(root.currentScreen());
    ASSERT_NE(view, nullptr);
    const ProcessingView::Layout l =
        ProcessingView::layout(QSizeF(1920, 1080), view->environment(), CaptureMode::gif, 1.0);
    // Square, as the animation is cut, and showing the frame (faint while it develops), not an empty
    // grey print.
    EXPECT_NEAR(l.print.width(), l.print.height(), 1);
    const QRect middle = l.print.adjusted(40, 40, -40, -40).toAlignedRect();
    const QColor faint(14 + (40 - 14) * 7 / 10, 13 + (170 - 13) * 7 / 10, 12 + (220 - 12) * 7 / 10);
    EXPECT_GT(GuestTest::shareNear(shown, middle, faint, 30), 0.6);
}

TEST(GuestRootView, ProcessingIsSeenOnItsOwnBeforeTheResult) {
    Sink sink;
    BoothState state = GuestModel::placeholderState();
    state.screen = BoothScreen::review;
    GuestModel model(state, sink.send());
    GuestRootView root(model);
    root.resize(1280, 800);
    root.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&root));
    ASSERT_TRUE(settle([&] { return root.isSettled(); }));

    // The screens' clock moves only when the test moves it: on a busy machine the wall clock runs on
    // between any two lines here, and the screens time themselves by this clock.
    const Motion::TimePoint start = Motion::now();
    Motion::setNowForTesting(start);
    const auto unpin = qScopeGuard([] { Motion::setNowForTesting(std::nullopt); });
    state.screen = BoothScreen::processing;
    model.setState(state);
    ASSERT_EQ(root.currentScreen()->objectName(), u"ProcessingView"_s);
    // The result is ready at once; the processing screen still comes in whole and stays a moment.
    state.screen = BoothScreen::result;
    model.setState(state);
    EXPECT_EQ(root.currentScreen()->objectName(), u"ProcessingView"_s);
    EXPECT_FALSE(root.isSettled());

    // Just short of a second in, the change into it is over, and it stays.
    auto* cover = root.findChild<FadeCover*>();
    ASSERT_NE(cover, nullptr);
    // Heard after the root itself has heard it and looked at its screen again.
    bool changeEnded = false;
    QObject::connect(cover, &FadeCover::finished, &root, [&] { changeEnded = true; });
    Motion::setNowForTesting(start + std::chrono::milliseconds(999));
    ASSERT_TRUE(settle([&] { return changeEnded; }));
    EXPECT_EQ(root.currentScreen()->objectName(), u"ProcessingView"_s);

    // Two seconds in, the result has come; its own entrance then plays on the real clock.
    Motion::setNowForTesting(start + std::chrono::seconds(2));
    ASSERT_TRUE(settle([&] { return root.currentScreen()->objectName() == u"ResultView"_s; }));
    Motion::setNowForTesting(std::nullopt);
    ASSERT_TRUE(settle([&] { return root.isSettled(); }));
}

TEST(ContactEntryView, ASheetTooTallScrollsByMouseDragAndWheel) {
    ContactEntryView sheet(ContactKind::email, u"I agree that the host may keep my address."_s,
                           u"Tell me about offers."_s);
    sheet.resize(1024, 640);
    sheet.setEnvironment({Theme::accent, false, false});
    sheet.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
    ASSERT_TRUE(sheet.isScrolling());
    QScrollBar* bar = sheet.scrollArea()->verticalScrollBar();
    ASSERT_EQ(bar->value(), 0);

    // A drag that starts on a key scrolls and types nothing.
    QWidget* key = sheet.keyboard()->keyButton(u"g"_s);
    const QPoint from = key->rect().center();
    QTest::mousePress(key, Qt::LeftButton, {}, from);
    for (int step = 1; step <= 6; ++step) {
        QTest::mouseMove(key, from - QPoint(0, 20 * step));
    }
    QTest::mouseRelease(key, Qt::LeftButton, {}, from - QPoint(0, 120));
    EXPECT_GT(bar->value(), 60);
    EXPECT_TRUE(sheet.text().isEmpty());
    // A plain tap still types.
    QTest::mouseClick(key, Qt::LeftButton, {}, key->rect().center());
    EXPECT_EQ(sheet.text(), u"g"_s);

    // The wheel, with the scroll bars hidden.
    bar->setValue(0);
    const QPointF at(200, 200);
    QWheelEvent wheel(at, sheet.scrollArea()->viewport()->mapToGlobal(at), QPoint(), QPoint(0, -240),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(sheet.scrollArea()->viewport(), &wheel);
    EXPECT_GT(bar->value(), 0);
}

// A typed character repaints the field, not the keyboard under it: forty keys drawn again at every tap
// would cost a frame.
TEST(ContactEntryView, TypingRepaintsTheFieldAndNotTheOtherKeys) {
    ContactEntryView sheet(ContactKind::email, std::nullopt, std::nullopt);
    sheet.resize(1920, 1080);
    sheet.setEnvironment({Theme::accent, false, false});
    sheet.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
    QWidget* other = sheet.keyboard()->keyButton(u"q"_s);
    QWidget* typed = sheet.keyboard()->keyButton(u"g"_s);
    ASSERT_TRUE(other && typed);
    struct PaintCount : QObject {
        int count = 0;
        bool eventFilter(QObject*, QEvent* event) override {
            count += event->type() == QEvent::Paint ? 1 : 0;
            return false;
        }
    } paints;
    other->installEventFilter(&paints);
    QCoreApplication::processEvents();
    paints.count = 0;
    QTest::mouseClick(typed, Qt::LeftButton, {}, typed->rect().center());
    ASSERT_EQ(sheet.text(), u"g"_s);
    // Let the press feedback play out.
    QTest::qWait(400);
    EXPECT_EQ(paints.count, 0);
    other->removeEventFilter(&paints);
}

TEST(ContactEntryView, ContentCutByAnEdgeFadesOutThere) {
    ContactEntryView sheet(ContactKind::email, u"I agree that the host may keep my address."_s,
                           u"Tell me about offers."_s);
    sheet.resize(1024, 640);
    sheet.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
    ASSERT_TRUE(sheet.isScrolling());
    QScrollBar* bar = sheet.scrollArea()->verticalScrollBar();
    const QRect room(sheet.scrollArea()->geometry());
    // At the top: more below only, faded along the bottom edge.
    EXPECT_FALSE(sheet.topFade()->isVisible());
    ASSERT_TRUE(sheet.bottomFade()->isVisible());
    EXPECT_EQ(sheet.bottomFade()->geometry().bottom(), room.bottom());
    EXPECT_EQ(sheet.bottomFade()->geometry().width(), room.width());

    // The ticked consent box, cut by the bottom edge, is dimmed there; the strip takes no taps.
    ConsentToggle* consent = sheet.consentToggle();
    const QRect strip = sheet.bottomFade()->geometry();
    // Inside the box (28 points square, at the left of its row), a little above the edge.
    const QPoint box(consent->mapTo(&sheet, QPoint(14, 0)).x(), strip.bottom() - 8);
    ASSERT_LT(std::abs(box.y() - consent->mapTo(&sheet, QPoint(0, consent->height() / 2)).y()), 14);
    EXPECT_NE(sheet.childAt(box), sheet.bottomFade());
    QTest::mouseClick(consent, Qt::LeftButton, {}, consent->rect().center());
    ASSERT_TRUE(sheet.agreed());
    const int faded = sheet.grab().toImage().pixelColor(box).lightness();
    sheet.bottomFade()->hide();
    const int clear = sheet.grab().toImage().pixelColor(box).lightness();
    EXPECT_LT(faded, clear - 40) << faded << " " << clear;

    // Scrolled to the end: more above only; half way: both.
    bar->setValue(bar->maximum());
    EXPECT_TRUE(sheet.topFade()->isVisible());
    EXPECT_FALSE(sheet.bottomFade()->isVisible());
    bar->setValue(bar->maximum() / 2);
    EXPECT_TRUE(sheet.topFade()->isVisible());
    EXPECT_TRUE(sheet.bottomFade()->isVisible());
    // A sheet that fits has none.
    sheet.resize(1920, 1080);
    EXPECT_FALSE(sheet.isScrolling());
    EXPECT_FALSE(sheet.topFade()->isVisible());
    EXPECT_FALSE(sheet.bottomFade()->isVisible());
}

TEST(GuestRootView, ThePointerHidesUntilTheMouseMoves) {
    Sink sink;
    GuestModel model(GuestModel::placeholderState(), sink.send());
    GuestRootView root(model);
    root.resize(1280, 800);
    root.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&root));
    QWidget* welcome = root.currentScreen();
    EXPECT_FALSE(root.isPointerShown());
    EXPECT_EQ(welcome->cursor().shape(), Qt::BlankCursor);
    EXPECT_EQ(root.cursor().shape(), Qt::BlankCursor);

    // A tap on a touch screen moves the synthesized mouse: still no pointer.
    QPointingDevice* touch = QTest::createTouchDevice();
    QTest::touchEvent(root.windowHandle(), touch).press(0, QPoint(300, 300));
    QTest::touchEvent(root.windowHandle(), touch).release(0, QPoint(300, 300));
    EXPECT_FALSE(root.isPointerShown());

    QTest::qWait(700);
    QTest::mouseMove(root.windowHandle(), QPoint(400, 400));
    QTest::mouseMove(root.windowHandle(), QPoint(420, 410));
    EXPECT_TRUE(root.isPointerShown());
    EXPECT_EQ(welcome->cursor().shape(), Qt::PointingHandCursor);
    // It goes again once the mouse rests.
    ASSERT_TRUE(settle([&] { return !root.isPointerShown(); }));
    EXPECT_EQ(welcome->cursor().shape(), Qt::BlankCursor);
}

// The booth makes each kind of screen once, unseen, while the welcome screen waits; never while a
// guest is at it, and never as a screen of the root's that anything could find or tap.
TEST(GuestRootView, ScreensAreMadeAheadOnlyWhileTheWelcomeScreenWaits) {
    Sink sink;
    Omberly::BoothState choosing = GuestModel::placeholderState();
    choosing.screen = BoothScreen::selectFormat;
    GuestModel busy(choosing, sink.send());
    GuestRootView guest(busy);
    guest.resize(1280, 800);
    guest.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&guest));
    guest.prepareScreensAhead();
    QTest::qWait(1500);
    EXPECT_FALSE(guest.screensPrepared());

    GuestModel model(GuestModel::placeholderState(), sink.send());
    GuestRootView root(model);
    root.resize(1280, 800);
    root.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&root));
    root.prepareScreensAhead();
    bool onlyItsOwn = true;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            onlyItsOwn = onlyItsOwn && root.findChildren<GuestScreen*>().size() == 1;
            return root.screensPrepared();
        },
        60000));
    EXPECT_TRUE(onlyItsOwn);
    EXPECT_EQ(root.currentScreen()->objectName(), u"AttractView"_s);
    EXPECT_TRUE(sink.sent.isEmpty());
}

TEST(GuestScreens, PaintedPicturesHaveTheirScreenReaderNames) {
    const auto named = [](QWidget& within, const QString& name) -> QAccessibleInterface* {
        for (QWidget* widget : within.findChildren<QWidget*>()) {
            if (widget->isVisible() && widget->accessibleName() == name) {
                return QAccessible::queryAccessibleInterface(widget);
            }
        }
        return nullptr;
    };

    // The welcome screen's logo.
    {
        GuestModel model(GuestModel::placeholderState(), {});
        QImage logo(400, 120, QImage::Format_ARGB32_Premultiplied);
        logo.fill(QColor(200, 60, 60));
        model.setLogo(logo);
        GuestRootView root(model);
        render(root, QSize(1280, 800));
        QAccessibleInterface* mark = named(root, u"Event logo"_s);
        ASSERT_NE(mark, nullptr);
        EXPECT_EQ(mark->role(), QAccessible::Graphic);
        EXPECT_EQ(mark->text(QAccessible::Name), u"Event logo"_s);
    }

    // The result's print and its QR code.
    {
        BoothState state = GuestModel::placeholderState();
        state.screen = BoothScreen::result;
        state.shareEnabled = true;
        state.shareURL = u"http://192.168.7.20:8080/e/party/session-1"_s;
        GuestModel model(state, {});
        QImage collage(1200, 1800, QImage::Format_ARGB32_Premultiplied);
        collage.fill(QColor(120, 100, 90));
        model.setCollageImage(collage);
        GuestRootView root(model);
        root.setReduceMotion(true);
        render(root, QSize(1920, 1080));
        for (const QString& name : {u"Your print"_s, u"QR code to save your photos"_s}) {
            QAccessibleInterface* mark = named(root, name);
            ASSERT_NE(mark, nullptr) << name.toStdString();
            EXPECT_EQ(mark->role(), QAccessible::Graphic);
        }
    }

    // The contact sheet's field: empty, then the typed text.
    for (const ContactKind kind : {ContactKind::email, ContactKind::phone}) {
        ContactEntryView sheet(kind, std::nullopt, std::nullopt);
        sheet.resize(1920, 1080);
        sheet.show();
        const QString empty =
            kind == ContactKind::email ? u"Email address, empty"_s : u"Phone number, empty"_s;
        QAccessibleInterface* field = named(sheet, empty);
        ASSERT_NE(field, nullptr) << empty.toStdString();
        EXPECT_EQ(field->role(), QAccessible::StaticText);
        QTest::mouseClick(sheet.keyboard()->keyButton(u"1"_s), Qt::LeftButton);
        EXPECT_EQ(field->text(QAccessible::Name), u"1"_s);
    }
}

namespace {

// How tall the letters drawn in `area` of a dark screen stand: from the top of the highest light
// pixel to the bottom of the lowest.
int inkHeight(const QImage& shot, const QRect& area) {
    int top = -1;
    int bottom = -1;
    const QRect inside = area.intersected(shot.rect());
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        for (int x = inside.left(); x <= inside.right(); ++x) {
            if (qGray(shot.pixel(x, y)) > 128) {
                top = top < 0 ? y : top;
                bottom = y;
                break;
            }
        }
    }
    return top < 0 ? 0 : bottom - top + 1;
}

// A rectangle in points, in pixels at `scale`.
QRectF scaled(const QRectF& rect, double scale) {
    return QRectF(rect.topLeft() * scale, rect.size() * scale);
}

} // namespace

TEST(GuestScreens, TheScreensScaleWithTheWindow) {
    // Windows up to the regular design's 900 points high are laid out in points as they are; a
    // larger one shows the regular design enlarged to its height, never wider than the window holds
    // the design's 1024 points.
    const struct {
        QSize window;
        double scale;
        bool compact;
    } cases[] = {
        {QSize(1024, 640), 1.0, true},
        {QSize(1280, 800), 1.0, true},
        {QSize(1920, 899), 1.0, true},
        {QSize(1440, 900), 1.0, false},
        {QSize(1600, 900), 1.0, false},
        {QSize(1920, 1080), 1.2, false},
        {QSize(1920, 1200), 4.0 / 3, false},
        {QSize(2560, 1440), 1.6, false},
        {QSize(3840, 2160), 2.4, false},
        {QSize(1280, 1024), 1024.0 / 900, false},
        {QSize(1080, 1920), 1080.0 / 1024, false}, // upright: as wide as the window allows
    };
    for (const auto& c : cases) {
        EXPECT_NEAR(Theme::scaleFor(c.window), c.scale, 1e-9) << sizeName(c.window).toStdString();
        EXPECT_EQ(GuestRootView::isCompact(c.window), c.compact) << sizeName(c.window).toStdString();
    }

    // The root hands its scale to the screen on show and on every resize.
    GuestModel model(GuestModel::placeholderState(), {});
    GuestRootView root(model);
    for (const QSize window : {QSize(1920, 1080), QSize(1280, 800), QSize(2560, 1440)}) {
        render(root, window);
        EXPECT_EQ(root.environment().scale, Theme::scaleFor(window)) << sizeName(window).toStdString();
        EXPECT_EQ(root.currentScreen()->environment(), root.environment());
    }
}

TEST(GuestScreens, AtFullHDEveryScreenIsTheRegularDesignEnlarged) {
    // Every length of a screen at 1920 × 1080 is its length at 1600 × 900 (the regular design, in
    // points) times 1.2. Text is measured at whole pixel sizes, so a few pixels may part.
    const QSizeF full(1920, 1080);
    const QSizeF design(1600, 900);
    GuestEnvironment big;
    big.scale = Theme::scaleFor(full);
    ASSERT_EQ(big.scale, 1.2);
    const GuestEnvironment regular;
    constexpr double kTolerance = 4;
    const auto same = [&](const QRectF& atFull, const QRectF& atDesign, const char* what) {
        const QRectF expected = scaled(atDesign, big.scale);
        EXPECT_NEAR(atFull.left(), expected.left(), kTolerance) << what;
        EXPECT_NEAR(atFull.top(), expected.top(), kTolerance) << what;
        EXPECT_NEAR(atFull.width(), expected.width(), kTolerance) << what;
        EXPECT_NEAR(atFull.height(), expected.height(), kTolerance) << what;
    };

    BoothState state = GuestModel::placeholderState();
    state.event.name = u"Anna & Ben"_s;
    {
        const AttractView::Layout a = AttractView::layout(full, big, state.event, QSize());
        const AttractView::Layout b = AttractView::layout(design, regular, state.event, QSize());
        same(a.topBar, b.topBar, "welcome: top bar");
        same(a.face, b.face, "welcome: start button");
        same(a.halo, b.halo, "welcome: halo");
        same(a.title, b.title, "welcome: title");
        same(a.subtitle, b.subtitle, "welcome: subtitle");
        same(a.rule, b.rule, "welcome: rule");
    }
    for (const qint64 choices : {1, 3, 4}) {
        const SelectFormatView::Layout a = SelectFormatView::layout(full, big, choices);
        const SelectFormatView::Layout b = SelectFormatView::layout(design, regular, choices);
        same(a.back, b.back, "layouts: back");
        same(a.heading, b.heading, "layouts: heading");
        same(a.grid, b.grid, "layouts: grid");
        ASSERT_EQ(a.cards.size(), b.cards.size());
        EXPECT_EQ(a.picker.cols, b.picker.cols);
        for (qsizetype i = 0; i < a.cards.size(); ++i) {
            same(a.cards[i], b.cards[i], "layouts: card");
        }
    }
    {
        BoothState review = state;
        review.screen = BoothScreen::review;
        review.filtersEnabled = true;
        // "Keep these?": "Keep this one?" only just fills the column, where a pixel of the font's size
        // decides whether it breaks.
        review.reviewsAllShots = true;
        const ReviewView::Layout a = ReviewView::layout(full, big, review, 1.5);
        const ReviewView::Layout b = ReviewView::layout(design, regular, review, 1.5);
        same(a.print, b.print, "review: print");
        same(a.controls, b.controls, "review: controls");
        same(a.keep, b.keep, "review: keep");
        ASSERT_EQ(a.thumbs.size(), b.thumbs.size());
        for (qsizetype i = 0; i < a.thumbs.size(); ++i) {
            same(a.thumbs[i], b.thumbs[i], "review: filter");
        }
    }
    {
        const ProcessingView::Layout a = ProcessingView::layout(full, big, CaptureMode::photo, 1.5);
        const ProcessingView::Layout b = ProcessingView::layout(design, regular, CaptureMode::photo, 1.5);
        same(a.print, b.print, "processing: print");
        same(a.heading, b.heading, "processing: heading");
        same(a.label, b.label, "processing: label");
    }
    {
        const ResultView::Layout a = ResultView::layout(full, big, 1.5, u"Printed 1 copy"_s);
        const ResultView::Layout b = ResultView::layout(design, regular, 1.5, u"Printed 1 copy"_s);
        same(a.print, b.print, "result: print");
        same(a.panel, b.panel, "result: panel");
        BoothState result = state;
        result.canPrint = true;
        result.maxPrintCopies = 4;
        result.emailEnabled = true;
        const ResultView::PanelLayout pa = ResultView::panelLayout(result, true, a.panel.size(), big);
        const ResultView::PanelLayout pb = ResultView::panelLayout(result, true, b.panel.size(), regular);
        ASSERT_TRUE(pa.qrTile && pb.qrTile);
        same(*pa.qrTile, *pb.qrTile, "result: QR code");
        same(pa.heading, pb.heading, "result: heading");
        same(pa.bottomRow, pb.bottomRow, "result: bottom row");
    }
    {
        BoothState error = state;
        error.screen = BoothScreen::error;
        error.errorMessage = u"The camera was disconnected."_s;
        const ErrorView::Texts texts = ErrorView::texts(error);
        const auto buttons = [&](const GuestEnvironment& env) {
            return std::pair{
                CapsuleButton::naturalSize(CapsuleButton::Look::primary, env, u"Try again"_s, QString()),
                CapsuleButton::naturalSize(CapsuleButton::Look::secondary, env, u"Start over"_s, QString())};
        };
        const auto [firstFull, secondFull] = buttons(big);
        const auto [firstDesign, secondDesign] = buttons(regular);
        const ErrorView::Layout a = ErrorView::layout(full, big, texts, firstFull, secondFull);
        const ErrorView::Layout b = ErrorView::layout(design, regular, texts, firstDesign, secondDesign);
        same(a.heading, b.heading, "error: heading");
        same(a.body, b.body, "error: body");
        same(a.firstButton, b.firstButton, "error: first button");
        same(a.secondButton, b.secondButton, "error: second button");
    }
    for (const ContactKind kind : {ContactKind::email, ContactKind::phone}) {
        const auto a = ContactEntryView::contentLayout(kind, big, full.width(), u"I agree."_s, u"Offers."_s);
        const auto b =
            ContactEntryView::contentLayout(kind, regular, design.width(), u"I agree."_s, u"Offers."_s);
        same(a.field, b.field, "sheet: field");
        same(a.keyboard, b.keyboard, "sheet: keyboard");
        ASSERT_TRUE(a.consent && b.consent);
        same(*a.consent, *b.consent, "sheet: consent");
        EXPECT_NEAR(a.height, b.height * big.scale, kTolerance);
        const QList<BoothKeyboard::KeyPlace> keysA =
            BoothKeyboard::layout(kind, false, full.width(), big.scale);
        const QList<BoothKeyboard::KeyPlace> keysB = BoothKeyboard::layout(kind, false, design.width());
        ASSERT_EQ(keysA.size(), keysB.size());
        for (qsizetype i = 0; i < keysA.size(); ++i) {
            same(keysA[i].rect, keysB[i].rect, "sheet: key");
        }
    }
}

TEST(GuestScreens, LabelsStandAtLeastOnePercentOfTheScreenHigh) {
    // Measured on the screens as drawn: the upper-case labels a guest reads from a step back.
    BoothState countdown = GuestModel::placeholderState();
    countdown.screen = BoothScreen::countdown;
    countdown.countdown = 3;
    countdown.countdownTotal = 3;
    countdown.shotsRequired = 4;
    countdown.shotIndex = 0;
    BoothState result = GuestModel::placeholderState();
    result.screen = BoothScreen::result;
    result.shareEnabled = true;
    result.shareURL = u"http://192.168.7.20:8080/e/party/session-1"_s;
    QImage collage(1200, 1800, QImage::Format_ARGB32_Premultiplied);
    collage.fill(QColor(120, 100, 90));

    for (const QSize window :
         QList<QSize>{QSize(1920, 1080), QSize(1280, 800), QSize(1024, 640), QSize(2560, 1440)}) {
        const double least = 0.01 * window.height();
        const std::string name = sizeName(window).toStdString();
        {
            GuestModel model(countdown, {});
            GuestRootView root(model);
            root.setReduceMotion(true);
            const QImage shot = render(root, window).convertToFormat(QImage::Format_RGB32);
            keep(shot, u"label-countdown-"_s + sizeName(window));
            const GuestEnvironment env = root.environment();
            const double margin = env.pick(48, 72);
            // "PHOTO 1 OF 4" at the top left, in its bar.
            const TextBox shotLabel = labelText(env, CountdownView::shotText(0, 4), 0.9);
            const QRectF bar(margin, env.pick(24, 40), shotLabel.size().width(), env.px(kTopBarHeight));
            EXPECT_EQ(CountdownView::shotText(0, 4), u"Photo 1 of 4"_s);
            EXPECT_GE(inkHeight(shot, bar.toAlignedRect()), least) << name;
            // "LOOK AT THE CAMERA" at the bottom right, on the heading's baseline.
            const TextBox caption = labelText(env, CountdownView::caption(countdown), 0.8);
            EXPECT_EQ(CountdownView::caption(countdown), u"Look at the camera"_s);
            const double baseline = window.height() - env.pick(48, 64);
            const QRectF below(window.width() - margin - caption.size().width(),
                               baseline - caption.size().height(), caption.size().width(),
                               caption.size().height());
            EXPECT_GE(inkHeight(shot, below.toAlignedRect()), least) << name;
        }
        {
            GuestModel model(result, {});
            model.setCollageImage(collage);
            GuestRootView root(model);
            root.setReduceMotion(true);
            const QImage shot = render(root, window).convertToFormat(QImage::Format_RGB32);
            auto* view = qobject_cast<ResultView*>(root.currentScreen());
            ASSERT_NE(view, nullptr);
            ASSERT_TRUE(view->panel().qrText);
            // "SCAN TO SAVE" above the QR code's words.
            const TextBox scan = labelText(view->panel().environment, u"Scan to save"_s);
            const QPoint panel = view->copiesPicker()->parentWidget()->mapTo(&root, QPoint(0, 0));
            const QRectF words(view->panel().qrText->topLeft() + QPointF(panel), scan.size());
            EXPECT_GE(inkHeight(shot, words.toAlignedRect()), least) << name;
        }
    }
}
