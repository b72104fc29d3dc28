/*
 * Pins down what a guest sees of the shared drawing code: colours read from an event, text set in
 * the right fonts, animation curves, and pictures prepared to their shown size. Text is judged by
 * the fonts and measures of a laid-out TextBox and pictures by sampled pixels, because a wrong
 * font or crop still paints something and raises no error. Work asked of PreparedImage or
 * prepareTableBackground may run on the pool behind guestWorkers(), so those cases wait for it
 * before they look, or hold it with a BusyPool to see the state in between.
 */
#include "Omberly/Event.h"
#include "support/BusyPool.h"
#include "uikit/Components.h"
#include "uikit/Motion.h"
#include "uikit/PreparedImage.h"
#include "uikit/PrintVisuals.h"
#include "uikit/Symbols.h"
#include "uikit/Theme.h"

#include <gtest/gtest.h>

#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGlyphRun>
#include <QPainter>
#include <QRawFont>
#include <QSignalSpy>
#include <QTest>
#include <QTextLayout>
#include <QThreadPool>

#include <numeric>
#include <optional>
#include <set>
#include <string>
#include <thread>

using namespace Snapwell;

namespace {

// Sets just the two colours and leaves the rest of the event at its defaults; std::nullopt stands
// for a colour the event doesn't give.
Omberly::Event eventWithColors(std::optional<QString> accent, std::optional<QString> background) {
    Omberly::Event event;
    event.branding.accentHex = std::move(accent);
    event.branding.backgroundHex = std::move(background);
    return event;
}

// Counts the pixels that are more than half opaque, so the faint edges of smoothing alone don't
// pass for a drawn symbol.
int opaquePixels(const QImage& image) {
    int count = 0;
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < argb.height(); ++y) {
        for (int x = 0; x < argb.width(); ++x) {
            count += qAlpha(argb.pixel(x, y)) > 128 ? 1 : 0;
        }
    }
    return count;
}

} // namespace

// Blanks around the text, a missing "#" and either letter case are accepted: " ff5a3c" with a tab
// gives 0xFF, 0x5A, 0x3C, which is 255, 90, 60. Three digits, eight digits and colour names must
// fall back, although QColor's own parser would take them, so handing the text straight to QColor
// would break these cases.
TEST(GuestTheme, EventAccentReadsSixHexDigitsOrFallsBack) {
    const struct {
        std::optional<QString> text;
        QColor expected;
    } cases[] = {
        {QStringLiteral("#FF5A3C"), QColor(255, 90, 60)},
        {QStringLiteral(" ff5a3c\t"), QColor(255, 90, 60)},
        {QStringLiteral("#00c8A0"), QColor(0, 200, 160)},
        {QStringLiteral("#abc"), Theme::accent},
        {QStringLiteral("#12345678"), Theme::accent},
        {QStringLiteral("red"), Theme::accent},
        {std::nullopt, Theme::accent},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(accentColor(eventWithColors(c.text, std::nullopt)), c.expected)
            << c.text.value_or(QStringLiteral("none")).toStdString();
    }
}

// The defaults are written out as numbers here, so a changed Theme constant shows up instead of
// being compared with itself. In "#102030" the pairs are hexadecimal: 16, 32, 48.
TEST(GuestTheme, EventWithoutColoursIsAccentOnInk) {
    const Omberly::Event plain;
    EXPECT_EQ(accentColor(plain), QColor(0xFF, 0x5A, 0x3C));
    EXPECT_EQ(backgroundColor(plain), QColor(0x0E, 0x0D, 0x0C));
    EXPECT_EQ(backgroundColor(eventWithColors(std::nullopt, QStringLiteral("#102030"))), QColor(16, 32, 48));
    EXPECT_EQ(backgroundColor(eventWithColors(std::nullopt, QStringLiteral("navy"))), Theme::background);
}

TEST(GuestTheme, EmphasisedHeadingsAreTwoToneWithoutALeadingSpace) {
    const QColor accent(1, 2, 3);
    const Theme::StyledText alone = Theme::emphasised(QString(), QStringLiteral("wrong."), accent);
    // Stops here on a wrong count, since indexing an empty list below would be out of range. An
    // empty plain part must add no run of its own, or the heading would start with the joining
    // space.
    ASSERT_EQ(alone.size(), 1);
    EXPECT_EQ(alone[0], (Theme::TextRun{QStringLiteral("wrong."), true, accent}));

    const Theme::StyledText both =
        Theme::emphasised(QStringLiteral("Something went"), QStringLiteral("wrong."), accent);
    ASSERT_EQ(both.size(), 2);
    // The joining space belongs to the plain run, so the emphasised run starts right at its first
    // letter.
    EXPECT_EQ(both[0], (Theme::TextRun{QStringLiteral("Something went "), false, std::nullopt}));
    EXPECT_EQ(both[1], (Theme::TextRun{QStringLiteral("wrong."), true, accent}));
}

TEST(GuestTheme, EveryFontFamilyResolvesToARealFont) {
    // A missing family falls back silently to another and still paints, so ask the font system.
    const QStringList families = QFontDatabase::families();
    for (const QString& family :
         {Theme::Fonts::system, Theme::Fonts::serif, Theme::Fonts::rounded, Theme::Fonts::monospaced}) {
        EXPECT_TRUE(families.contains(family)) << family.toStdString() << " is not installed";
        const QFont font(family, 20);
        // QFont repeats the family it was asked for; QFontInfo tells which one was really matched,
        // so the comparison has to go through it.
        EXPECT_EQ(QFontInfo(font).family(), family);
        const QFontMetrics metrics(font);
        // A family can be installed and still lack a glyph, which would then come from another
        // font. The sample takes in an accented letter, the middle dot and the "…" that marks a
        // cut text.
        for (char32_t c : {U'L', U'u', U'&', U'é', U'7', U'·', U'…'}) {
            EXPECT_TRUE(metrics.inFontUcs4(c))
                << family.toStdString() << " lacks U+" << std::hex << unsigned(c);
        }
    }
    EXPECT_TRUE(QFontInfo(Theme::serifFont(40, QFont::Light, true)).italic());
}

TEST(GuestTheme, TheSerifComesInTheDesignedWeights) {
    // Without the font files of a weight the nearest one stands in unnoticed: the light headings would
    // render regular.
    const struct {
        QFont::Weight weight;
        bool italic;
        const char* style;
    } cases[] = {
        {QFont::Light, false, "Light"},
        {QFont::Light, true, "Light Italic"},
        {QFont::Medium, false, "Medium"},
        {QFont::Normal, false, "Regular"},
    };
    for (const auto& c : cases) {
        // The style name is compared as well as the family and weight, because it tells the light
        // italic file from the light upright one.
        const QFontInfo info(Theme::serifFont(40, c.weight, c.italic));
        EXPECT_EQ(info.family(), Theme::Fonts::serif);
        EXPECT_EQ(info.styleName(), QString::fromLatin1(c.style)) << c.style;
        EXPECT_EQ(info.weight(), c.weight) << c.style;
    }
}

TEST(GuestTheme, EverySymbolOfTheTableDraws) {
    for (const QString& name : Symbols::names()) {
        const QPixmap symbol = Symbols::pixmap(name, 22, QFont::Normal, Theme::paper, 1.0);
        ASSERT_FALSE(symbol.isNull()) << name.toStdString();
        // A pixmap of the right size can still be blank, so some visible pixels are asked for too.
        EXPECT_GT(opaquePixels(symbol.toImage()), 10) << name.toStdString();
    }
    // An unknown name gives a null pixmap, not a placeholder, so callers can tell that nothing was
    // found.
    EXPECT_TRUE(
        Symbols::pixmap(QStringLiteral("no.such.symbol"), 22, QFont::Normal, Theme::paper, 1.0).isNull());
    // The loop above passes for whatever names the table holds, even for none. These names are
    // looked up one by one so that dropping one of them fails.
    for (const char* needed : {"gearshape", "arrow.right", "arrow.left", "arrow.clockwise", "checkmark",
                               "printer", "rectangle.3.group"}) {
        EXPECT_FALSE(Symbols::resourcePath(QString::fromLatin1(needed)).isEmpty()) << needed;
    }
}

TEST(GuestTheme, StepCounterPadsToTwoDigitsAndKeepsLongNumbers) {
    EXPECT_EQ(stepText(2), QStringLiteral("02"));
    EXPECT_EQ(stepTotalText(3), QStringLiteral(" / 03"));
    // Two digits are a minimum width: 2 becomes "02", while 100 keeps its three digits.
    EXPECT_EQ(stepText(100), QStringLiteral("100"));
    EXPECT_EQ(stepTotalText(123), QStringLiteral(" / 123"));
}

TEST(GuestTheme, LabelsAreUpperCaseAndShrinkBeforeTheyAreCut) {
    const TextBox label = labelText(GuestEnvironment{}, QStringLiteral("Look at the camera"));
    EXPECT_FALSE(label.truncated());
    EXPECT_EQ(label.scale(), 1.0);
    // At 120 wide the label doesn't fit even at the smallest scale allowed, 0.8, so it has to be
    // both shrunk to that scale and cut. The checks below give the width and the scale a little
    // room for rounding.
    const TextBox narrow =
        labelText(GuestEnvironment{}, QStringLiteral("Look at the camera"), 1.0, Theme::paper, 120, 0.8);
    EXPECT_LE(narrow.size().width(), 120.5);
    EXPECT_TRUE(narrow.truncated());
    EXPECT_NEAR(narrow.scale(), 0.8, 0.011);
}

TEST(GuestTheme, ATextSetAgainIsTheSameWhereverItIsSet) {
    // The GUI thread keeps what it laid out; a worker lays out afresh. All agree, and a box of another
    // room, style or text is laid out for itself.
    const auto make = [](double width, const QColor& color) {
        // The line limit of 0 doesn't hold the text to a line: at 300 wide it still wraps to two.
        // The last argument lets the text shrink to 0.6 of its size.
        return TextBox(Theme::emphasised(QStringLiteral("That's a"), QStringLiteral("keeper."), color),
                       heroStyle(76), width, 0, 0.6);
    };
    const TextBox first = make(300, Theme::accent);
    const TextBox again = make(300, Theme::accent);
    // A thread of its own: waiting on a pool's job can run it on the waiting thread instead.
    std::optional<TextBox> madeOnWorker;
    std::thread worker([&] { madeOnWorker = make(300, Theme::accent); });
    // The join comes before madeOnWorker is read, so the two threads never touch it at the same
    // time.
    worker.join();
    const TextBox onWorker = *madeOnWorker;
    for (const TextBox* box : {&again, &onWorker}) {
        EXPECT_EQ(box->size(), first.size());
        EXPECT_EQ(box->scale(), first.scale());
        EXPECT_EQ(box->lineCount(), first.lineCount());
        EXPECT_EQ(box->font(), first.font());
    }
    EXPECT_EQ(first.lineCount(), 2);
    const TextBox wide = make(900, Theme::accent);
    EXPECT_EQ(wide.lineCount(), 1);
    EXPECT_GT(wide.size().width(), first.size().width());
    // The same words in the label's style must not get the measures kept for the heading: the
    // style is part of what tells one text from another.
    EXPECT_NE(labelText(GuestEnvironment{}, QStringLiteral("That's a keeper.")).size(), first.size());
}

TEST(GuestMotion, CurvesRunFromZeroToOneAndSpringsSettle) {
    EXPECT_DOUBLE_EQ(Motion::easeInOut(0), 0);
    EXPECT_NEAR(Motion::easeInOut(0.5), 0.5, 1e-4);
    EXPECT_NEAR(Motion::easeInOut(1), 1, 1e-9);
    // At a quarter of the time, easing in and out is still behind a straight line, while easing
    // out is already ahead of it. Swapped curves would fail here though both run from 0 to 1.
    EXPECT_LT(Motion::easeInOut(0.25), 0.25);
    EXPECT_GT(Motion::easeOut(0.25), 0.25);
    EXPECT_NEAR(Motion::spring(3.0, 0.32, 0.78), 1.0, 1e-3);
    EXPECT_TRUE(Motion::springSettled(3.0, 0.32, 0.78));
    // Early on the spring must not count as settled, or an animation that stops on this answer
    // would freeze before it arrives.
    EXPECT_FALSE(Motion::springSettled(0.05, 0.32, 0.78));

    // The value depends on the time since start, so a default time point serves and no real clock
    // is read.
    const Motion::TimePoint start{};
    const auto period = std::chrono::milliseconds(2400);
    EXPECT_DOUBLE_EQ(Motion::pingPong(start, period, Motion::Curve::linear, start), 0);
    EXPECT_NEAR(
        Motion::pingPong(start, period, Motion::Curve::linear, start + std::chrono::milliseconds(1200)), 0.5,
        1e-9);
    // The period covers one way, not the round trip: 3600 ms is 2400 out plus 1200 back, halfway
    // home at 0.5, and 4800 ms is back at 0.
    EXPECT_NEAR(
        Motion::pingPong(start, period, Motion::Curve::linear, start + std::chrono::milliseconds(3600)), 0.5,
        1e-9);
    EXPECT_NEAR(
        Motion::pingPong(start, period, Motion::Curve::linear, start + std::chrono::milliseconds(4800)), 0,
        1e-9);
}

// The 400 x 200 picture goes into 100 x 100 in three ways. Filling scales by 0.5 to 200 x 100 and
// cuts the sides, fitting scales by 0.25 to 100 x 50 and adds no margins, and stretching gives up
// the proportions.
TEST(GuestPictures, PreparedPicturesHaveTheirShownSize) {
    QImage wide(400, 200, QImage::Format_ARGB32_Premultiplied);
    wide.fill(Qt::red);
    const struct {
        PrepSpec::Mode mode;
        QSize expected;
    } cases[] = {
        {PrepSpec::Mode::fill, QSize(100, 100)},
        {PrepSpec::Mode::fit, QSize(100, 50)},
        {PrepSpec::Mode::stretch, QSize(100, 100)},
    };
    for (const auto& c : cases) {
        PrepSpec spec;
        spec.size = QSize(100, 100);
        spec.mode = c.mode;
        EXPECT_EQ(prepareImage(wide, spec).size(), c.expected);
    }
    PrepSpec blurred{QSize(120, 80), 2.0, PrepSpec::Mode::fill, true, 30};
    const QImage out = prepareImage(wide, blurred);
    // The size asked for is in logical pixels and the result in device pixels: 120 x 80 at a ratio
    // of 2 makes 240 x 160. The ratio is set on the image so that it is painted at its logical
    // size.
    EXPECT_EQ(out.size(), QSize(240, 160));
    EXPECT_EQ(out.devicePixelRatio(), 2.0);
    // A blur keeps an opaque picture opaque to its edges.
    EXPECT_EQ(qAlpha(out.pixel(0, 0)), 255);
    // A null picture stays null even when a size and a blur are asked for, so callers can pass on
    // an absent picture.
    EXPECT_TRUE(prepareImage(QImage(), blurred).isNull());
}

TEST(GuestPictures, PreparedFramesShowTheirCentreTheRightWayRound) {
    // Red left, blue right, a green band along the top: where each lands tells the crop and the flip.
    QImage frame(400, 200, QImage::Format_RGB32);
    frame.fill(Qt::blue);
    QPainter painter(&frame);
    // The order matters: the red half covers the full height, so the green band has to be painted
    // last to run across the whole top.
    painter.fillRect(0, 0, 200, 200, Qt::red);
    painter.fillRect(0, 0, 400, 40, Qt::green);
    painter.end();
    // Scaling blends neighbouring colours and rounds, so each channel may be off by up to 15.
    const auto near = [](QRgb pixel, QColor colour) {
        return std::abs(qRed(pixel) - colour.red()) < 16 && std::abs(qGreen(pixel) - colour.green()) < 16 &&
               std::abs(qBlue(pixel) - colour.blue()) < 16;
    };
    const struct {
        PrepSpec::Mode mode;
        QSize size;
        bool mirrored;
        QSize shown;
        QColor left, right;
    } cases[] = {
        // Enlarged (drawn on the worker) and reduced by more than half (Qt's averaging).
        {PrepSpec::Mode::fill, QSize(300, 300), false, QSize(300, 300), Qt::red, Qt::blue},
        {PrepSpec::Mode::fill, QSize(300, 300), true, QSize(300, 300), Qt::blue, Qt::red},
        {PrepSpec::Mode::fill, QSize(60, 60), true, QSize(60, 60), Qt::blue, Qt::red},
        {PrepSpec::Mode::fit, QSize(600, 600), true, QSize(600, 300), Qt::blue, Qt::red},
        {PrepSpec::Mode::stretch, QSize(500, 100), false, QSize(500, 100), Qt::red, Qt::blue},
        {PrepSpec::Mode::stretch, QSize(80, 30), false, QSize(80, 30), Qt::red, Qt::blue},
    };
    for (const auto& c : cases) {
        PrepSpec spec;
        spec.size = c.size;
        spec.mode = c.mode;
        spec.mirrored = c.mirrored;
        const QImage out = prepareImage(frame, spec);
        ASSERT_EQ(out.size(), c.shown) << c.size.width();
        const int w = out.width();
        const int h = out.height();
        // The side samples lie an eighth in from each edge and three quarters down, away from the
        // red and blue border and below the band. Filling 300 x 300 scales the frame to 600 x 300
        // and cuts 150 from each side, which leaves the border at 150 and the samples at 37 and
        // 262.
        EXPECT_TRUE(near(out.pixel(w / 8, h * 3 / 4), c.left)) << c.size.width() << " " << c.mirrored;
        EXPECT_TRUE(near(out.pixel(w * 7 / 8, h * 3 / 4), c.right)) << c.size.width() << " " << c.mirrored;
        // The band is the top fifth of the picture and the sample sits at a twentieth of the
        // height. At 80 x 30 that is row 1 of a band 6 rows high, and a picture turned upside down
        // would show red or blue there.
        EXPECT_TRUE(near(out.pixel(w / 2, h / 20), Qt::green)) << c.size.width();
        // Opposite corners are checked because smoothing at the edges could blend an opaque frame
        // with an empty background.
        EXPECT_EQ(qAlpha(out.pixel(0, h - 1)), 255);
        EXPECT_EQ(qAlpha(out.pixel(w - 1, 0)), 255);
    }
}

TEST(GuestPictures, ACameraFrameIsPreparedWithoutTheSharedPool) {
    QImage frame(1280, 720, QImage::Format_ARGB32_Premultiplied);
    frame.fill(QColor(120, 90, 60));
    PrepSpec spec;
    // Taller than the frame, so the picture really has to be enlarged: 1024 / 720 is about 1.42,
    // which makes it some 1820 wide before the sides are cut to 1280.
    spec.size = QSize(1280, 1024);
    spec.mirrored = true;
    QImage out;
    BusyPool busy;
    ASSERT_TRUE(busy.isHoldingEveryThread());
    EXPECT_TRUE(busy.finishesAlone([&] { out = prepareImage(frame, spec); }));
    // The image starts out null, so its size also shows that the work ran to its end.
    EXPECT_EQ(out.size(), QSize(1280, 1024));
}

// An animation frame carries its print's sheen, so the turned print needs no gradient at every frame;
// a frame of the shown size gets its own pixels for it, never drawn over the camera's.
TEST(GuestPictures, ASheenIsLaidOverACopyOfTheFrame) {
    QImage frame(200, 100, QImage::Format_ARGB32_Premultiplied);
    frame.fill(QColor(128, 128, 128));
    PrepSpec spec;
    spec.size = QSize(200, 100);
    // The sheet reaches 20 pixels beyond the picture on every side, as a print's border does.
    spec.sheen = QRectF(-20, -20, 240, 140);
    const QImage out = prepareImage(frame, spec);
    ASSERT_EQ(out.size(), frame.size());
    // QImage copies share their pixels until one is written to, so this catches a sheen painted
    // straight into the shared data.
    EXPECT_EQ(frame.pixelColor(0, 0), QColor(128, 128, 128));
    // The sheen lightens the top left and darkens the bottom right of the even grey. The sheet
    // runs from -20 to 220 across and from -20 to 120 down, which puts its middle at (100, 50),
    // where the grey should come through unchanged.
    EXPECT_GT(out.pixelColor(0, 0).red(), 128);
    EXPECT_LT(out.pixelColor(199, 99).red(), 128);
    // The middle of the sheet is where the sheen fades out.
    EXPECT_NEAR(out.pixelColor(100, 50).red(), 128, 2);
}

// Screen layers are kept up to a limit; past it the ones asked for longest ago go, and the layers of
// the screens in use stay made (emptying them all would have each drawn small and enlarged again).
TEST(GuestPictures, ScreenLayersPastTheLimitLoseTheOldestOnly) {
    const QSizeF area(64, 40);
    // Each number gives a centre of its own, from 0.01 to 0.30 across, so thirty different layers
    // are asked for.
    const auto center = [](int i) {
        return QPointF(0.01 * (i + 1), 0.5);
    };
    for (int i = 0; i < 30; ++i) {
        prepareTableBackground(area, 1.0, center(i));
        // The screen up now asks for its own layer again and again.
        prepareTableBackground(area, 1.0, center(0));
        // Each layer is finished before the next is asked for, so the order in which they are made
        // and used is the same in every run.
        ASSERT_TRUE(guestWorkers().waitForDone(60000));
    }
    EXPECT_TRUE(isTableBackgroundMade(area, 1.0, center(0)));
    EXPECT_TRUE(isTableBackgroundMade(area, 1.0, center(29)));
    // Layer 1 was asked for once, near the start, so it is the oldest when the limit is passed.
    // Layer 0 is older but was asked for again in each round, which is what keeps it.
    EXPECT_FALSE(isTableBackgroundMade(area, 1.0, center(1)));
}

TEST(GuestPictures, AFrameThatAlreadyFitsIsShownWithoutAWorkerOrACopy) {
    // Red left, blue right: the centre cut of a frame drawn just wider than the area.
    QImage frame(1138, 640, QImage::Format_ARGB32_Premultiplied);
    frame.fill(Qt::blue);
    QPainter painter(&frame);
    painter.fillRect(0, 0, 569, 640, Qt::red);
    painter.end();
    PrepSpec spec;
    // The heights match, so filling needs a scale of exactly 1 and the only work left is to cut
    // 1138 - 1024 = 114 columns.
    spec.size = QSize(1024, 640);
    PreparedImage prepared;
    // The spy is connected before the request because the signal comes from within that call;
    // connected later, it would count nothing.
    QSignalSpy ready(&prepared, &PreparedImage::ready);
    prepared.request(frame, spec);
    // Ready at once, without the event loop: no worker took part.
    EXPECT_EQ(ready.count(), 1);
    ASSERT_TRUE(prepared.isReady());
    const QImage& shown = prepared.image();
    ASSERT_EQ(shown.size(), QSize(1024, 640));
    // Half of the 114 spare columns, 57, go on each side at 4 bytes a pixel. Equal addresses show
    // that the picture points into the frame's own pixels and nothing was copied.
    EXPECT_EQ(shown.constBits(), frame.constScanLine(0) + 57 * 4);
    // Red ends at column 569 of the frame, which is column 512 after the cut: 511 is the last red
    // one and 512 the first blue.
    EXPECT_EQ(shown.pixelColor(511, 320), QColor(Qt::red));
    EXPECT_EQ(shown.pixelColor(512, 320), QColor(Qt::blue));

    // Anything more than a cut still goes to a worker, and looks the same as before.
    const struct {
        QSize size;
        bool mirrored;
        double ratio;
    } cases[] = {
        {QSize(1024, 600), false, 1.0}, // smaller both ways: scaled
        {QSize(1024, 640), true, 1.0},  // mirrored
        {QSize(512, 320), false, 2.0},  // a cut in device pixels
        {QSize(1200, 640), false, 1.0}, // larger one way
    };
    for (const auto& c : cases) {
        PrepSpec other;
        other.size = c.size;
        other.mirrored = c.mirrored;
        other.devicePixelRatio = c.ratio;
        PreparedImage again;
        again.request(frame, other);
        // 512 x 320 at a ratio of 2 is 1024 x 640 device pixels, the same plain cut as above, so
        // this case alone is ready at once.
        const bool cut = c.ratio == 2.0;
        EXPECT_EQ(again.isReady(), cut) << c.size.width();
        // Waiting this way keeps the event loop turning, which a result from a worker needs to
        // reach this thread.
        ASSERT_TRUE(QTest::qWaitFor([&] { return again.isReady(); }, 60000));
        EXPECT_EQ(again.image().size(), (QSizeF(c.size) * c.ratio).toSize()) << c.size.width();
        const QImage out = again.image();
        const int w = out.width();
        EXPECT_EQ(out.pixelColor(w / 8, out.height() / 2), c.mirrored ? QColor(Qt::blue) : QColor(Qt::red));
    }
}

TEST(GuestPictures, AStreamFasterThanItsWorkerIsReadyOnceAFrameIsShownAtTheWantedSize) {
    const auto frame = [](QColor colour) {
        QImage made(640, 480, QImage::Format_RGB32);
        made.fill(colour);
        return made;
    };
    PrepSpec spec;
    spec.size = QSize(200, 150);
    PreparedImage prepared;
    // Held in an optional so the workers can be freed with reset() and held again with emplace().
    // It is declared after the prepared image and so destroyed first: a failed ASSERT frees the
    // workers before that image goes.
    std::optional<BusyPool> busy(&guestWorkers());
    prepared.request(frame(Qt::red), spec);
    // Nothing shown yet: neither kind of ready.
    EXPECT_FALSE(prepared.isStreamReady());
    busy.reset();
    ASSERT_TRUE(QTest::qWaitFor([&] { return prepared.isReady(); }, 60000));
    EXPECT_TRUE(prepared.isStreamReady());

    // Frames keep coming while the worker is held: the red one stays shown at the wanted size.
    busy.emplace(&guestWorkers());
    prepared.request(frame(Qt::green), spec);
    prepared.request(frame(Qt::blue), spec);
    // isReady() asks for the newest frame, which is still waiting; isStreamReady() is content with
    // an earlier frame at the wanted size. A live view that waited for the first would never count
    // as ready while frames outrun the worker.
    EXPECT_FALSE(prepared.isReady());
    EXPECT_TRUE(prepared.isStreamReady());
    EXPECT_EQ(prepared.image().pixelColor(100, 75), QColor(Qt::red));

    // Another size asked for: not ready in either sense until a frame of that size is shown.
    PrepSpec larger = spec;
    larger.size = QSize(400, 300);
    prepared.request(frame(Qt::blue), larger);
    EXPECT_FALSE(prepared.isStreamReady());
    busy.reset();
    ASSERT_TRUE(QTest::qWaitFor([&] { return prepared.isReady(); }, 60000));
    EXPECT_TRUE(prepared.isStreamReady());
    EXPECT_EQ(prepared.image().size(), QSize(400, 300));
    EXPECT_EQ(prepared.image().pixelColor(200, 150), QColor(Qt::blue));

    // No picture wanted: ready at once.
    prepared.request(QImage(), larger);
    EXPECT_TRUE(prepared.isStreamReady());
}

TEST(GuestTheme, EmphasisedWordsAreReallySetInItalics) {
    const auto draw = [](bool italic) {
        TextStyle style = heroStyle(80);
        const TextBox box(Theme::StyledText{{QStringLiteral("ready&"), italic, std::nullopt}}, style, 0);
        QImage image(400, 140, QImage::Format_ARGB32_Premultiplied);
        // A new QImage has undefined pixels. Without the fill the two pictures could differ by
        // leftover memory, and the comparison below would pass without any italics.
        image.fill(Qt::black);
        QPainter painter(&image);
        box.paint(painter, QPointF(10, 10));
        return image;
    };
    EXPECT_NE(draw(true), draw(false));
}

namespace {

// The fonts (family and style) that draw `runs`.
std::set<std::string> fontsOf(const QList<QGlyphRun>& runs) {
    // A set, because Qt may split one text into several glyph runs of the same font. The style is
    // part of the entry, so upright and italic count as different fonts.
    std::set<std::string> fonts;
    for (const QGlyphRun& run : runs) {
        fonts.insert(QString(run.rawFont().familyName() + u'/' + run.rawFont().styleName()).toStdString());
    }
    return fonts;
}

std::set<std::string> familiesOf(const QList<QGlyphRun>& runs) {
    // Compares the family alone, for text where the style that was picked doesn't matter.
    std::set<std::string> families;
    for (const QGlyphRun& run : runs) {
        families.insert(run.rawFont().familyName().toStdString());
    }
    return families;
}

const std::set<std::string> kEmojiOnly{Theme::Fonts::emoji.toStdString()};

// The fonts that draw `text` in `font` alone, as Qt picks them.
std::set<std::string> plainFontsOf(const QString& text, const QFont& font) {
    QTextLayout layout(text, font);
    layout.beginLayout();
    // glyphRuns() gives nothing until a line has been made, and lines can be made only between
    // beginLayout() and endLayout().
    layout.createLine();
    layout.endLayout();
    return fontsOf(layout.glyphRuns());
}

} // namespace

TEST(GuestTheme, EmojiAreDrawnInTheEmojiFontAndSymbolsKeepTheirLook) {
    // Without the font nothing could be drawn in it, so the case is skipped on such a machine
    // instead of failing.
    if (!QFontDatabase::hasFamily(Theme::Fonts::emoji)) {
        GTEST_SKIP() << Theme::Fonts::emoji.toStdString() << " is not installed";
    }
    struct Case {
        const char* name;
        QString text;
        bool emoji;
    };
    // A character alone doesn't settle the look. U+FE0F after it asks for a picture and U+FE0E for
    // text: the watch is a picture by default but is text here, and "#" is a plain sign until the
    // selector and keycap follow it.
    const Case cases[] = {
        {"face", QStringLiteral("\U0001F600"), true},
        {"flag", QStringLiteral("\U0001F1EB\U0001F1F7"), true},
        {"thumb with a skin tone", QStringLiteral("\U0001F44D\U0001F3FD"), true},
        {"joined family", QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467"), true},
        {"heart asking for a picture", QStringLiteral("\u2764\uFE0F"), true},
        {"keycap", QStringLiteral("#\uFE0F\u20E3"), true},
        {"check mark", QStringLiteral("\u2713"), false},
        {"smiling face without a selector", QStringLiteral("\u263A"), false},
        {"watch asking for text", QStringLiteral("\u231A\uFE0E"), false},
        {"letters", QStringLiteral("Luis"), false},
        {"digits", QStringLiteral("2026"), false},
        {"number sign", QStringLiteral("#"), false},
    };
    const QString before = QStringLiteral("Ana ");
    const QString after = QStringLiteral(" 12");
    for (const Case& c : cases) {
        // Between plain words, in a plain run and emphasised (italic, in the accent).
        for (const bool emphasised : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (emphasised ? ", emphasised" : ""));
            const TextStyle style = heroStyle(82);
            const TextBox box(Theme::StyledText{{before, false, std::nullopt},
                                                {c.text, emphasised, Theme::accent},
                                                {after, false, std::nullopt}},
                              style, 0);
            // Positions count UTF-16 units, not visible characters: "Ana " takes 4, so the tested
            // text starts at 4, and the joined family is 8 units long.
            const int from = static_cast<int>(before.size());
            const int length = static_cast<int>(c.text.size());
            QFont shown = box.font();
            shown.setItalic(emphasised);
            if (c.emoji) {
                // One picture, whatever it is made of.
                const QList<QGlyphRun> runs = box.glyphRuns(from, length);
                EXPECT_EQ(familiesOf(runs), kEmojiOnly);
                // The right font isn't enough: a flag or a family drawn as separate parts would
                // use it too. The glyphs of all runs are added up and must come to one.
                EXPECT_EQ(std::accumulate(runs.cbegin(), runs.cend(), qsizetype(0),
                                          [](qsizetype sum, const QGlyphRun& run) {
                                              return sum + run.glyphIndexes().size();
                                          }),
                          1);
            } else {
                // Anything that isn't an emoji must get the font Qt would pick for it by itself,
                // at the box's own font and slant.
                EXPECT_EQ(fontsOf(box.glyphRuns(from, length)), plainFontsOf(c.text, shown));
            }
            // The words on both sides must not be drawn into the emoji font. The digits after it
            // are a fair trial, since a digit can also begin a keycap emoji.
            EXPECT_EQ(fontsOf(box.glyphRuns(0, from)), plainFontsOf(before, box.font()));
            EXPECT_EQ(fontsOf(box.glyphRuns(from + length, static_cast<int>(after.size()))),
                      plainFontsOf(after, box.font()));
        }
    }
}

TEST(GuestTheme, ATitleOfEmojiTooLongIsCutWithItsEmojiInTheEmojiFont) {
    if (!QFontDatabase::hasFamily(Theme::Fonts::emoji)) {
        GTEST_SKIP() << Theme::Fonts::emoji.toStdString() << " is not installed";
    }
    QString title;
    // Sixty pairs make 120 pictures. Over two lines each would have 10 of the 600 pixels, far less
    // than the smallest size allowed, half of 82, so the title has to be cut.
    for (int i = 0; i < 60; ++i) {
        title += QStringLiteral("\u2764\uFE0F\U0001F600");
    }
    constexpr double width = 600;
    const TextBox box(title, heroStyle(82), width, 2, 0.5);
    ASSERT_TRUE(box.truncated());
    EXPECT_EQ(box.lineCount(), 2);
    // Emoji and the "…", which the title's font draws.
    const QList<QGlyphRun> runs = box.glyphRuns();
    EXPECT_EQ(familiesOf(runs),
              (std::set<std::string>{Theme::Fonts::emoji.toStdString(), Theme::Fonts::serif.toStdString()}));
    for (const QGlyphRun& run : runs) {
        if (run.rawFont().familyName() == Theme::Fonts::serif) {
            // The "…" is one glyph; more in a run of the title's font would mean that a part of an
            // emoji was drawn there as well.
            EXPECT_EQ(run.glyphIndexes().size(), 1);
        }
    }
    for (const QGlyphRun& run : runs) {
        // The cut line has to end inside the width with its "…" included; one pixel is left for
        // rounding of the glyph bounds.
        EXPECT_LE(run.boundingRect().right(), width + 1);
    }
}
