// The live view's mirror of the booth's guest screen: drawn at the shape of a Linux booth's screen and
// laid out as that screen, so that every guest screen shows whole in it, however small.

#include "CompanionTestSupport.h"
#include "companion/CompanionLiveView.h"
#include "guest/AttractView.h"
#include "guest/ErrorView.h"
#include "guest/GuestModel.h"
#include "guest/GuestRootView.h"
#include "guest/GuestText.h"
#include "guest/ResultView.h"
#include "guest/ReviewView.h"
#include "guest/SelectFormatView.h"
#include "uikit/Components.h"

#include <gtest/gtest.h>

#include <QPainter>
#include <QScreen>

using namespace Snapwell;
using namespace CompanionTest;
using namespace Qt::Literals::StringLiterals;
using Omberly::BoothScreen;
using Omberly::BoothState;

namespace {

const QList<QSize> kWindows{QSize(1024, 640), QSize(1280, 800), QSize(1920, 1080)};

BoothState mirrorStateOn(BoothScreen screen) {
    BoothState state = GuestModel::placeholderState();
    state.screen = screen;
    state.event.name = u"Ana & Luis wedding"_s;
    state.event.branding.subtitle = u"Saturday, 14 June \u00b7 The Old Mill"_s;
    state.shotsRequired = 1;
    return state;
}

Omberly::LayoutSummary layoutNamed(const QString& id) {
    return Omberly::LayoutSummary(id, id, QString(), 1800, 1200, {Omberly::SlotRect(90, 60, 1620, 1080)},
                                  Omberly::CaptureMode::photo);
}

// Every part of `part` lies in `whole` (half a pixel of rounding allowed) and has a size.
::testing::AssertionResult within(const QRectF& part, const QRectF& whole, const char* what) {
    if (part.isEmpty()) {
        return ::testing::AssertionFailure() << what << " has no size";
    }
    if (!whole.adjusted(-0.5, -0.5, 0.5, 0.5).contains(part)) {
        return ::testing::AssertionFailure()
               << what << " (" << part.x() << ", " << part.y() << ", " << part.width() << " × "
               << part.height() << ") is cut by (" << whole.width() << " × " << whole.height() << ")";
    }
    return ::testing::AssertionSuccess();
}

TEST(CompanionMirror, TheMirrorTakesTheLargestSixteenByNineAreaInItsFrame) {
    EXPECT_EQ(CompanionLiveView::mirroredScreen(), QSize(1920, 1080));
    const struct {
        QSize frame;
        QRect area;
    } cases[] = {
        // Wide frames: as high as the hairline lets it, centred across.
        {QSize(1002, 362), QRect(181, 1, 640, 360)},
        {QSize(1642, 362), QRect(501, 1, 640, 360)},
        // A narrow frame: as wide as it is, centred down.
        {QSize(322, 362), QRect(1, 91, 320, 180)},
        {QSize(1, 1), QRect()},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CompanionLiveView::mirrorArea(c.frame), c.area)
            << c.frame.width() << " × " << c.frame.height();
    }
}

TEST(CompanionMirror, TheFrameIsAsLargeAsTheViewLetsIt) {
    const struct {
        int width;
        int room;
        int height;
    } cases[] = {
        {758, 365, 365},   // a small window: as high as the room under the tiles
        {1000, 2000, 564}, // room to spare: the mirror as wide as the content
        {3000, 2000, 722}, // no larger than a 1280 × 720 screen
        {400, 100, 330},   // never smaller than the camera's panel
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CompanionLiveView::guestFrameHeight(c.width, c.room), c.height)
            << c.width << ", " << c.room;
    }
}

TEST(CompanionMirror, EveryGuestScreenLaysOutWholeInTheMirror) {
    for (const QSize& window : kWindows) {
        SCOPED_TRACE(window.width());
        GuestModel model(mirrorStateOn(BoothScreen::attract), {});
        CompanionLiveView view(model, false, {}, {});
        auto host = hostAt(&view, window);
        GuestRootView* root = view.guestScreen();
        // A late layout request (the tiles' texts) queues another fit of the frame: the checks below are of
        // what stands once it ran and the screen settled at that size.
        const auto inView = [&] {
            return view.viewport()->rect().contains(
                QRect(root->mapTo(view.viewport(), QPoint(0, 0)), root->size()));
        };
        ASSERT_TRUE(QTest::qWaitFor([&] { return root->isSettled(); }, kHangBoundMs));
        EXPECT_TRUE(QTest::qWaitFor([&] { return inView() && root->isSettled(); }, kHangBoundMs));

        // The shape of the booth's screen, laid out as that screen and drawn smaller.
        const QSize drawn = root->size();
        EXPECT_EQ(root->laidOutAs(), CompanionLiveView::mirroredScreen());
        EXPECT_NEAR(double(drawn.width()) / drawn.height(), 16.0 / 9.0, 0.01);
        const GuestEnvironment& env = root->environment();
        EXPECT_FALSE(env.compact);
        EXPECT_NEAR(env.scale, Theme::scaleFor(QSizeF(1920, 1080)) * drawn.width() / 1920.0, 1e-9);
        const QRectF screen(QPointF(0, 0), QSizeF(drawn));
        // All of it in view, under the tiles.
        EXPECT_TRUE(inView());
        const auto shoot = [&](const QString& screenName) {
            saveShot(host->grab(),
                     u"mirror-%1-%2x%3"_s.arg(screenName).arg(window.width()).arg(window.height()));
        };
        shoot(u"welcome"_s);

        // Welcome: the start button clear of the title and subtitle.
        const AttractView::Layout welcome = AttractView::layout(drawn, env, model.state().event, QSize());
        EXPECT_TRUE(within(welcome.title, screen, "the title"));
        EXPECT_TRUE(within(welcome.subtitle, screen, "the subtitle"));
        EXPECT_TRUE(within(welcome.face, screen, "the start button"));
        EXPECT_FALSE(welcome.subtitle.intersects(welcome.face));
        EXPECT_FALSE(welcome.title.intersects(welcome.face));
        ASSERT_TRUE(welcome.titleText && welcome.subtitleText);
        EXPECT_FALSE(welcome.titleText->truncated());
        EXPECT_FALSE(welcome.subtitleText->truncated());

        // The layout choice: every card there.
        BoothState choosing = mirrorStateOn(BoothScreen::selectFormat);
        choosing.layouts = {layoutNamed(u"a"_s), layoutNamed(u"b"_s), layoutNamed(u"c"_s)};
        model.setState(choosing);
        ASSERT_TRUE(QTest::qWaitFor([&] { return root->isSettled(); }, kHangBoundMs));
        auto* choice = qobject_cast<SelectFormatView*>(root->currentScreen());
        ASSERT_NE(choice, nullptr);
        ASSERT_EQ(choice->cards().size(), 3);
        for (const auto* card : choice->cards()) {
            EXPECT_TRUE(card->isVisible());
            EXPECT_TRUE(within(card->cell().translated(card->pos()), screen, "a card"));
        }
        const SelectFormatView::Layout picker = SelectFormatView::layout(drawn, env, 3);
        EXPECT_TRUE(within(picker.heading, screen, "the choice's heading"));
        shoot(u"choose"_s);

        // The review: its heading and buttons.
        BoothState reviewing = mirrorStateOn(BoothScreen::review);
        model.setState(reviewing);
        ASSERT_TRUE(QTest::qWaitFor([&] { return root->isSettled(); }, kHangBoundMs));
        ASSERT_NE(qobject_cast<ReviewView*>(root->currentScreen()), nullptr);
        const ReviewView::Layout review = ReviewView::layout(drawn, env, reviewing, 1.5);
        EXPECT_TRUE(within(review.heading, screen, "the review's heading"));
        EXPECT_TRUE(within(review.keep, screen, "Keep"));
        EXPECT_TRUE(within(review.retake, screen, "Retake"));
        shoot(u"review"_s);

        // The result: its panel at the booth's own sizes, its heading whole, nothing to scroll.
        BoothState result = mirrorStateOn(BoothScreen::result);
        result.canPrint = true;
        model.setState(result);
        ASSERT_TRUE(QTest::qWaitFor([&] { return root->isSettled(); }, kHangBoundMs));
        auto* done = qobject_cast<ResultView*>(root->currentScreen());
        ASSERT_NE(done, nullptr);
        // The print as large as on the booth, beside the panel.
        const ResultView::Layout shown = ResultView::layout(drawn, env, 1.5, QString());
        EXPECT_TRUE(within(shown.print, screen, "the print"));
        EXPECT_GE(shown.print.height(), screen.height() / 3);
        EXPECT_FALSE(shown.print.intersects(shown.panel));
        EXPECT_EQ(done->panel().candidate, 1);
        EXPECT_FALSE(done->panel().scrolling);
        ASSERT_TRUE(done->panel().headingText.has_value());
        EXPECT_FALSE(done->panel().headingText->truncated());
        shoot(u"result"_s);
    }
}

TEST(CompanionMirror, ABoothsHugeTitleAndErrorShowCutAndClearOfTheButtons) {
    BoothState welcome = mirrorStateOn(BoothScreen::attract);
    QString title;
    while (title.size() < 2'000'000) {
        title += u"Ana & Luis wedding "_s;
    }
    welcome.event.branding.title = title;
    BoothState failed = welcome;
    failed.screen = BoothScreen::error;
    failed.errorMessage = QString(400'000, u'e');

    for (const QSize& window : kWindows) {
        SCOPED_TRACE(window.width());
        GuestModel model(welcome, {});
        CompanionLiveView view(model, false, {}, {});
        auto host = hostAt(&view, window);
        GuestRootView* root = view.guestScreen();
        ASSERT_TRUE(QTest::qWaitFor([&] { return root->isSettled(); }, kHangBoundMs));
        saveShot(host->grab(), u"mirror-huge-welcome-%1x%2"_s.arg(window.width()).arg(window.height()));
        const QRectF screen(QPointF(0, 0), QSizeF(root->size()));
        const AttractView::Layout shown =
            AttractView::layout(root->size(), root->environment(), welcome.event, QSize());
        EXPECT_TRUE(within(shown.title, screen, "the title"));
        EXPECT_FALSE(shown.title.intersects(shown.face));
        EXPECT_FALSE(shown.subtitle.intersects(shown.face));
        ASSERT_TRUE(shown.titleText);
        EXPECT_TRUE(shown.titleText->truncated());

        model.setState(failed);
        ASSERT_TRUE(QTest::qWaitFor([&] { return root->isSettled(); }, kHangBoundMs));
        saveShot(host->grab(), u"mirror-huge-error-%1x%2"_s.arg(window.width()).arg(window.height()));
        auto* error = qobject_cast<ErrorView*>(root->currentScreen());
        ASSERT_NE(error, nullptr);
        const ErrorView::Layout laid =
            ErrorView::layout(root->size(), root->environment(), ErrorView::texts(failed),
                              error->firstButton()->sizeHint(), error->startOverButton()->sizeHint());
        ASSERT_TRUE(laid.bodyText);
        EXPECT_TRUE(laid.bodyText->truncated());
        // One word of 400,000 letters too: cut at the block's edge, not carried past it.
        EXPECT_LE(laid.bodyText->size().width(), laid.body.width() + 0.5);
        EXPECT_LT(laid.body.bottom(), laid.firstButton.top());
        EXPECT_TRUE(within(laid.firstButton, screen, "Try again"));
        EXPECT_TRUE(within(laid.secondButton, screen, "Start over"));
    }
}

TEST(CompanionMirror, TheResultsNotesKeepToSixLinesSoThePrintErrorBelowThemShows) {
    // Two notes as long as a booth's texts get, in words, then the print error.
    QString words;
    while (words.size() < GuestText::message * 2) {
        words += u"Ask at the desk for more prints "_s;
    }
    BoothState result = mirrorStateOn(BoothScreen::result);
    result.canPrint = true;
    result.contactNote = words;
    result.printLimitNote = words;
    result.printError = u"The printer is out of paper."_s;
    result = GuestText::bounded(result);
    BoothState oneLine = result;
    oneLine.contactNote = u"Sent."_s;
    oneLine.printLimitNote = u"One print each."_s;

    for (const QSize& window : kWindows) {
        SCOPED_TRACE(window.width());
        GuestModel model(oneLine, {});
        CompanionLiveView view(model, false, {}, {});
        auto host = hostAt(&view, window);
        GuestRootView* root = view.guestScreen();
        ASSERT_TRUE(QTest::qWaitFor([&] { return root->isSettled(); }, kHangBoundMs));
        auto* done = qobject_cast<ResultView*>(root->currentScreen());
        ASSERT_NE(done, nullptr);
        ASSERT_EQ(done->panel().statuses.size(), 3);
        const double lineHeight = done->panel().statuses[0].second.height();

        model.setState(result);
        ASSERT_TRUE(QTest::qWaitFor([&] { return root->isSettled(); }, kHangBoundMs));
        saveShot(host->grab(), u"mirror-result-notes-%1x%2"_s.arg(window.width()).arg(window.height()));
        ASSERT_EQ(done, qobject_cast<ResultView*>(root->currentScreen()));
        const ResultView::PanelLayout& panel = done->panel();
        ASSERT_EQ(panel.statuses.size(), 3);
        for (qsizetype i = 0; i < 2; ++i) {
            EXPECT_GT(panel.statuses[i].second.height(), 2 * lineHeight);
            EXPECT_LE(panel.statuses[i].second.height(), GuestText::messageLines * lineHeight + 1);
        }
        // The error's line in sight without scrolling.
        const auto& [error, where] = panel.statuses[2];
        EXPECT_EQ(error.text, *result.printError);
        EXPECT_LE(where.bottom(), panel.scrollArea.height() + 0.5);
    }
}

} // namespace

// The mirror of a review of all shots: the print made for the picture before reached over the filters and
// stayed there, over the first letters of their names, once the sheet of all shots came.
TEST(CompanionMirror, AReviewOfAllShotsLeavesNothingOfAnEarlierPrintOverTheFilters) {
    QImage shot(720, 1080, QImage::Format_RGB32);
    shot.fill(QColor(90, 70, 60));
    QImage sheet(1454, 2174, QImage::Format_RGB32);
    sheet.fill(QColor(250, 246, 236));
    {
        QPainter painter(&sheet);
        painter.drawImage(QPoint(0, 0), shot);
        painter.drawImage(QPoint(734, 0), shot);
        painter.drawImage(QPoint(367, 1094), shot);
    }
    QImage last(1800, 1200, QImage::Format_RGB32);
    last.fill(QColor(70, 90, 120));
    for (const QSize& window : kWindows) {
        SCOPED_TRACE(window.width());
        BoothState reviewing = mirrorStateOn(BoothScreen::review);
        reviewing.shotsRequired = 3;
        reviewing.shotIndex = 2;
        reviewing.reviewsAllShots = true;
        reviewing.filtersEnabled = true;
        GuestModel model(reviewing, {});
        model.setReviewImage(last);
        CompanionLiveView view(model, false, {}, {});
        auto host = hostAt(&view, window);
        GuestRootView* root = view.guestScreen();
        ASSERT_TRUE(QTest::qWaitFor([&] { return root->isSettled(); }, kHangBoundMs));
        QTest::qWait(50);

        model.setReviewImage(sheet);
        root->repaint();
        ASSERT_TRUE(QTest::qWaitFor([&] { return root->isSettled(); }, kHangBoundMs));
        QTest::qWait(100);
        QWidget* top = root->window();
        const QRect mirror(root->mapTo(top, QPoint(0, 0)), root->size());
        const QImage onScreen = top->screen()
                                    ->grabWindow(top->winId())
                                    .toImage()
                                    .copy(mirror)
                                    .convertToFormat(QImage::Format_RGB32);
        const QImage drawnAnew = root->grab().toImage().convertToFormat(QImage::Format_RGB32);
        saveShot(onScreen, u"mirror-review-all-%1x%2"_s.arg(window.width()).arg(window.height()));
        ASSERT_EQ(onScreen.size(), drawnAnew.size());
        int differing = 0;
        for (int y = 0; y < onScreen.height(); ++y) {
            for (int x = 0; x < onScreen.width(); ++x) {
                const QRgb a = onScreen.pixel(x, y);
                const QRgb b = drawnAnew.pixel(x, y);
                if (std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) +
                        std::abs(qBlue(a) - qBlue(b)) >
                    24) {
                    ++differing;
                }
            }
        }
        EXPECT_LT(differing, onScreen.width() * onScreen.height() / 500)
            << "pixels on the screen that a fresh drawing does not have";
    }
}
