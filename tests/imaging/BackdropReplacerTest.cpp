/*
 * Checks that the background of a photo is replaced while the person stays as photographed, and
 * that a failure gives no picture. Whole-photo tests run the real segmentation model and call
 * requireModel first; they probe points known to be wall or face. The failure tests capture the
 * log to see that one message names the cause. The AspectFill and blur tests need no model: they
 * use painted bands and plain numbers, so a wrong scale or an uneven cut shows up as a wrong
 * colour.
 */
#include "imaging/BackdropReplacer.h"
#include "imaging/PersonSegmenter.h"

#include "imaging/ImagingTestData.h"

#include <QPainter>

#include <gtest/gtest.h>

using namespace Snapwell;
using ImagingTestData::LogCapture;

namespace {

// The reason follows this text. It begins with the same "BackdropReplacer:" that the tests give to
// LogCapture.
const QString kFailurePrefix = QStringLiteral("BackdropReplacer: segmentation failed: ");

QImage filled(QSize size, QColor colour) {
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(colour);
    return image;
}

// Bands of colour across the image, left to right (or top to bottom), each `lengths[i]` pixels long.
QImage bands(QSize size, Qt::Orientation direction, const QList<std::pair<int, QColor>>& lengths) {
    // The new picture's pixels are not initialised, so the lengths must add up to the full width
    // or height, as 100 + 200 + 100 does for a width of 400.
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&image);
    int at = 0;
    for (const auto& [length, colour] : lengths) {
        const QRect band = direction == Qt::Horizontal ? QRect(at, 0, length, size.height())
                                                       : QRect(0, at, size.width(), length);
        painter.fillRect(band, colour);
        at += length;
    }
    return image;
}

// The small tolerance absorbs rounding from smooth scaling and blending; unlike a colour-only
// check it covers alpha as well.
bool nearPixel(QRgb a, QRgb b, int tolerance = 2) {
    return std::abs(qRed(a) - qRed(b)) <= tolerance && std::abs(qGreen(a) - qGreen(b)) <= tolerance &&
           std::abs(qBlue(a) - qBlue(b)) <= tolerance && std::abs(qAlpha(a) - qAlpha(b)) <= tolerance;
}

// A missing model counts as a failure and not as a skipped test, so a setup without it cannot look
// like a pass. The message carries the load error.
void requireModel() {
    ASSERT_TRUE(PersonSegmenter::shared().isReady())
        << "the segmentation model is missing (scripts/fetch-models.sh installs it): "
        << PersonSegmenter::shared().loadError().toStdString();
}

} // namespace

TEST(BackdropReplacer, KeepsThePersonAndReplacesTheBackground) {
    requireModel();
    const QImage photo = ImagingTestData::astronaut();
    const QColor green(0, 160, 80);
    const std::optional<QImage> result = BackdropReplacer::replace(photo, filled({300, 200}, green));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->size(), photo.size());
    EXPECT_EQ(result->format(), QImage::Format_ARGB32_Premultiplied);
    const QPoint face = ImagingTestData::astronautFaceCentre();
    // Exact equality is meant: well inside the person the mask must be full, so no backdrop is
    // mixed in. The two top corners below must likewise be pure backdrop.
    EXPECT_EQ(result->pixel(face), photo.pixel(face));
    EXPECT_EQ(result->pixel(508, 3), green.rgb());
    EXPECT_EQ(result->pixel(3, 3), green.rgb());
}

TEST(BackdropReplacer, StretchesTheMaskToAPhotoOfAnotherAspect) {
    requireModel();
    // Ignoring the aspect stretches the two axes by different factors, so a mask scaled evenly
    // would no longer fit the person.
    const QImage photo =
        ImagingTestData::astronaut().scaled(900, 500, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    const QColor blue(20, 40, 200);
    const std::optional<QImage> result = BackdropReplacer::replace(photo, filled({64, 64}, blue));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->size(), QSize(900, 500));
    // The known face position in the 512-pixel picture is scaled on each axis by itself: 223
    // becomes 391 and 113 becomes 110.
    const QPoint face(223 * 900 / 512, 113 * 500 / 512);
    EXPECT_EQ(result->pixel(face), photo.pixel(face));
    EXPECT_EQ(result->pixel(895, 3), blue.rgb());
}

TEST(BackdropReplacer, BackdropIsAspectFilledAndCentredBehindThePerson) {
    requireModel();
    // A 2:1 backdrop behind a square photo is cut on the left and right: its middle half shows, red on
    // the left of the centre line and blue on the right.
    const QImage backdrop = bands({400, 200}, Qt::Horizontal,
                                  {{100, Qt::black}, {100, Qt::red}, {100, Qt::blue}, {100, Qt::black}});
    const std::optional<QImage> result = BackdropReplacer::replace(ImagingTestData::astronaut(), backdrop);
    ASSERT_TRUE(result);
    // Scaled to 1024 × 512 the backdrop loses 256 columns on each side, exactly its black bands.
    // Column 3 then shows source column 101, just inside the red, so a cut only a few pixels off
    // would bring black into one of the corners.
    EXPECT_EQ(result->pixel(3, 3), QColor(Qt::red).rgb());
    EXPECT_EQ(result->pixel(508, 3), QColor(Qt::blue).rgb());
}

TEST(BackdropReplacer, MaskEdgeIsSoftNotCut) {
    requireModel();
    const QImage photo = ImagingTestData::astronaut();
    const QColor green(0, 255, 0);
    const std::optional<QImage> result = BackdropReplacer::replace(photo, filled({10, 10}, green));
    ASSERT_TRUE(result);
    // Walking from the wall to the face along the row through the face centre, the picture passes
    // through mixed pixels (neither the backdrop nor the photo) before reaching the person.
    const int y = ImagingTestData::astronautFaceCentre().y();
    int mixed = 0;
    for (int x = 508; x > ImagingTestData::astronautFaceCentre().x(); --x) {
        const QRgb r = result->pixel(x, y);
        // A pixel counts as mixed when it is more than 2 levels away from both sources in some
        // channel. A hard-edged mask would give none, since each pixel would then equal one source
        // or the other.
        if (!nearPixel(r, green.rgb()) && !nearPixel(r, photo.pixel(x, y))) {
            ++mixed;
        }
    }
    EXPECT_GE(mixed, 2);
}

TEST(BackdropReplacer, NoModelGivesNothingAndLogsTheReason) {
    // This segmenter is passed in explicitly, so the test needs no installed model and leaves the
    // shared one as it is.
    const PersonSegmenter missing(QStringLiteral("/nonexistent/lumabo/selfie_segmentation.tflite"),
                                  PersonSegmenter::modelSha256());
    EXPECT_FALSE(missing.isReady());
    LogCapture log(QStringLiteral("BackdropReplacer:"));
    EXPECT_FALSE(BackdropReplacer::replace(ImagingTestData::astronaut(), filled({8, 8}, Qt::green), missing));
    ASSERT_EQ(log.captured().size(), 1);
    EXPECT_TRUE(log.captured().first().startsWith(kFailurePrefix)) << log.captured().first().toStdString();
    EXPECT_TRUE(log.captured().first().contains(QStringLiteral("/nonexistent/lumabo")));
}

TEST(BackdropReplacer, NoPersonGivesNothingAndLogsTheReason) {
    requireModel();
    // An empty landscape: sky over grass.
    const QImage scenery =
        bands({640, 480}, Qt::Vertical, {{300, QColor(120, 170, 230)}, {180, QColor(60, 140, 50)}});
    LogCapture log(QStringLiteral("BackdropReplacer:"));
    EXPECT_FALSE(BackdropReplacer::replace(scenery, filled({8, 8}, Qt::red)));
    ASSERT_EQ(log.captured().size(), 1);
    // The whole message is compared here because the reason is a fixed text; the load failure
    // above includes a path and is checked in parts.
    EXPECT_EQ(log.captured().first(), kFailurePrefix + QStringLiteral("no person found"));
}

TEST(BackdropReplacer, EmptyInputsGiveNothing) {
    requireModel();
    LogCapture log(QStringLiteral("BackdropReplacer:"));
    // A null photo is reported as a segmentation failure, unlike the null backdrop below.
    EXPECT_FALSE(BackdropReplacer::replace(QImage(), filled({8, 8}, Qt::red)));
    ASSERT_EQ(log.captured().size(), 1);
    EXPECT_TRUE(log.captured().first().startsWith(kFailurePrefix));
    // A missing backdrop is not a segmentation failure: nothing, and nothing logged about it.
    EXPECT_FALSE(BackdropReplacer::replace(ImagingTestData::astronaut(), QImage()));
    // The capture keeps the earlier message, so a count still at 1 means that the second call
    // added none.
    EXPECT_EQ(log.captured().size(), 1);
}

TEST(BackdropReplacer, MaskBlurGrowsWithWidthAboveAFloor) {
    // Above the floor sigma is the width divided by 1500. At 1500 the two rules meet at 1.0; 1200
    // would give 0.8 and is raised to 1.0.
    EXPECT_DOUBLE_EQ(BackdropReplacer::maskBlurSigma(6000), 4.0);
    EXPECT_DOUBLE_EQ(BackdropReplacer::maskBlurSigma(3000), 2.0);
    EXPECT_DOUBLE_EQ(BackdropReplacer::maskBlurSigma(1500), 1.0);
    EXPECT_DOUBLE_EQ(BackdropReplacer::maskBlurSigma(1200), 1.0);
    EXPECT_DOUBLE_EQ(BackdropReplacer::maskBlurSigma(1), 1.0);
}

TEST(AspectFill, ScalesDownAWideImageAndCutsBothSidesEqually) {
    // Scale 0.5 makes it 200 × 50; 50 pixels go on each side, leaving exactly the green middle.
    const QImage image =
        bands({400, 100}, Qt::Horizontal, {{100, Qt::red}, {200, Qt::green}, {100, Qt::blue}});
    // The larger of 100 / 400 and 50 / 100 is taken so that the rectangle is filled. The 50 pixels
    // cut on each side are 100 source columns, just the red and blue bands.
    const QImage filledRect = BackdropReplacer::aspectFill(image, QRect(0, 0, 100, 50));
    ASSERT_EQ(filledRect.size(), QSize(100, 50));
    for (const QPoint p : {QPoint(0, 0), QPoint(99, 0), QPoint(0, 49), QPoint(99, 49), QPoint(50, 25)}) {
        EXPECT_TRUE(nearPixel(filledRect.pixel(p), QColor(Qt::green).rgb())) << p.x() << "," << p.y();
    }
}

TEST(AspectFill, ScalesUpATallImageAndCutsTopAndBottomEqually) {
    // Scale 4 makes it 200 × 400; 100 rows go at the top and at the bottom, leaving the green middle.
    const QImage image = bands({50, 100}, Qt::Vertical, {{25, Qt::red}, {50, Qt::green}, {25, Qt::blue}});
    const QImage filledRect = BackdropReplacer::aspectFill(image, QRect(0, 0, 200, 200));
    ASSERT_EQ(filledRect.size(), QSize(200, 200));
    // The probes stay 4 rows from the top and bottom. One source row becomes 4 rows here, and
    // smooth enlarging may blend the cut-off colours into the outermost ones.
    for (const QPoint p :
         {QPoint(0, 4), QPoint(199, 4), QPoint(100, 100), QPoint(0, 195), QPoint(199, 195)}) {
        EXPECT_TRUE(nearPixel(filledRect.pixel(p), QColor(Qt::green).rgb())) << p.x() << "," << p.y();
    }
}

TEST(AspectFill, SameAspectScalesWithoutCutting) {
    const QImage image = bands({100, 50}, Qt::Horizontal, {{50, Qt::red}, {50, Qt::blue}});
    const QImage filledRect = BackdropReplacer::aspectFill(image, QRect(0, 0, 300, 150));
    ASSERT_EQ(filledRect.size(), QSize(300, 150));
    EXPECT_TRUE(nearPixel(filledRect.pixel(2, 75), QColor(Qt::red).rgb()));
    // The factor is 3 on both axes, so the border between the bands falls at column 150. Probes at
    // 147 and 152 fix it to within a few pixels while keeping clear of the blended columns.
    EXPECT_TRUE(nearPixel(filledRect.pixel(147, 75), QColor(Qt::red).rgb()));
    EXPECT_TRUE(nearPixel(filledRect.pixel(152, 75), QColor(Qt::blue).rgb()));
    EXPECT_TRUE(nearPixel(filledRect.pixel(297, 75), QColor(Qt::blue).rgb()));
}

TEST(AspectFill, ResultTakesTheRectanglesSizeWhereverItLies) {
    const QImage image = filled({40, 40}, Qt::yellow);
    EXPECT_EQ(BackdropReplacer::aspectFill(image, QRect(10, 20, 30, 70)).size(), QSize(30, 70));
    EXPECT_TRUE(BackdropReplacer::aspectFill(QImage(), QRect(0, 0, 10, 10)).isNull());
    // An empty rectangle gives a null picture, as a null source does, so callers have one result
    // to check for.
    EXPECT_TRUE(BackdropReplacer::aspectFill(image, QRect(0, 0, 0, 10)).isNull());
}
