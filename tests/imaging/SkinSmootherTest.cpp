/*
 * Checks the smoothing of faces on a portrait and on drawn images whose correct numbers are known.
 * The path under test runs from a photo to a reduced raster, from there to detected faces, and for
 * each face to a work rectangle with a mask that says how strongly each pixel is smoothed. The
 * helpers measure the outcome as texture, colour difference and mask values. Two coordinate
 * systems meet here: faces and work rectangles have their origin bottom-left, while QImage pixels
 * and the rows of a mask start at the top, so positions go through `inPixels` or `inImage` before
 * a pixel is read.
 */
#include "imaging/SkinSmoother.h"

#include "imaging/ImagingTestData.h"

#include <QPainter>

#include <gtest/gtest.h>

#include <cmath>

using namespace Snapwell;
using Omberly::SkinSmoothing;
namespace SS = Snapwell::SkinSmoother;

namespace {

// Weighted brightness from 0 to 255; the weights add up to 1, so a grey pixel gives its own value.
double luma(QRgb p) {
    return 0.299 * qRed(p) + 0.587 * qGreen(p) + 0.114 * qBlue(p);
}

// Reads the raw 32-bit pixel with no bounds check or format conversion, so the image must have 32
// bits per pixel and the point must lie inside it. Colours of opaque pixels read the same whether
// or not the format is premultiplied.
QRgb at(const QImage& image, int x, int y) {
    return reinterpret_cast<const QRgb*>(image.constScanLine(y))[x];
}

// Fine texture: the luma variance in the 5 × 5 window around each pixel, averaged over `area`.
double localVariance(const QImage& image, const QRect& area) {
    // The window reaches two pixels past `area` on each side, so `area` must stay at least two
    // pixels away from the image's borders. A 13 × 13 area reads 17 × 17 pixels.
    double total = 0.0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            double sum = 0.0;
            double squares = 0.0;
            for (int dy = -2; dy <= 2; ++dy) {
                for (int dx = -2; dx <= 2; ++dx) {
                    const double v = luma(at(image, x + dx, y + dy));
                    sum += v;
                    squares += v * v;
                }
            }
            // Variance as the mean of the squares minus the square of the mean, over the 25 pixels
            // of the window. A flat window gives 0 whatever its brightness, so a mere shift in
            // brightness does not count as texture.
            total += squares / 25.0 - (sum / 25.0) * (sum / 25.0);
        }
    }
    return total / double(area.width() * area.height());
}

// The mean and the largest difference of any colour channel between two images over `area`.
std::pair<double, int> difference(const QImage& a, const QImage& b, const QRect& area) {
    double total = 0.0;
    int largest = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QRgb p = at(a, x, y);
            const QRgb q = at(b, x, y);
            // Alpha is left out: two pixels that differ in nothing else count as equal.
            for (const int d : {std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                                std::abs(qBlue(p) - qBlue(q))}) {
                total += d;
                largest = std::max(largest, d);
            }
        }
    }
    // Each pixel added three differences to the total, hence the 3. The largest value belongs to a
    // single channel of a single pixel, so 0 there proves that the colours are identical over the
    // area.
    return {total / (3.0 * area.width() * area.height()), largest};
}

// A point given 0…1 across the photo with the origin bottom-left, in QImage pixels.
QPointF inPixels(const QPointF& normalised, const QSize& size) {
    // The flip happens before scaling: in a photo 512 pixels high, a height of 0.75 becomes row
    // 128 from the top.
    return {normalised.x() * size.width(), (1.0 - normalised.y()) * size.height()};
}

// The average of the outline's corner points, not the centre of its surface, so closely spaced
// points pull it towards them. The outline must not be empty, since the sum is divided by its
// number of points.
QPointF outlineCentre(const QPolygonF& outline, const QSize& size) {
    QPointF sum;
    for (const QPointF& p : outline) {
        sum += inPixels(p, size);
    }
    return sum / double(outline.size());
}

// The box is widened to whole pixels and takes in the corners around a curved outline, so it also
// holds some skin next to the feature.
QRect outlineBox(const QPolygonF& outline, const QSize& size) {
    QPolygonF points;
    for (const QPointF& p : outline) {
        points.append(inPixels(p, size));
    }
    return points.boundingRect().toAlignedRect();
}

// A work rectangle (origin bottom-left) as QImage pixels.
QRect inImage(const QRect& rect, int photoHeight) {
    // `rect.y()` is the lower edge, so the height has to come off as well to reach the top one: y
    // 918 with height 764 in a photo 3000 pixels high starts at row 3000 - 918 - 764 = 1318.
    return {rect.x(), photoHeight - rect.y() - rect.height(), rect.width(), rect.height()};
}

// The portrait with its face found the way the engine finds it.
struct Portrait {
    // Full size; results are compared with this image.
    QImage photo;
    // The reduced copy that the faces are detected in and that the work for a face is made from.
    SS::Raster raster;
    // Bounds and outlines are fractions of the image, so what was found in the raster applies to
    // the full photo without conversion.
    QList<SS::Face> faces;
};

// Detection may find nothing, so the tests assert the number of faces before they take the first
// one.
Portrait portrait() {
    Portrait p;
    p.photo = ImagingTestData::astronaut();
    p.raster = SS::Raster::make(p.photo, SS::rasterMaxSide).value();
    p.faces = SS::detectFaces(p.raster.image);
    return p;
}

// The cheek on the picture's left: below the eye, level with the nose, freckled.
QRect cheek(const SS::Face& face, const QSize& size) {
    // Outlines are picked by position: 0 and 1 are the eyes, 2 and 3 the brows, 4 the lips. The
    // face must therefore come with all five.
    const QPointF eye = outlineCentre(face.features[0], size);
    const QPointF lips = outlineCentre(face.features[4], size);
    const QPoint middle(int(eye.x()), int((eye.y() + lips.y()) / 2));
    // Six pixels to each side of the middle one make 13.
    return {middle - QPoint(6, 6), QSize(13, 13)};
}

// `value()` throws for the level `off`, which has no parameters, so pass `light` or `strong`.
SS::Params params(SkinSmoothing level) {
    return SS::Params::forLevel(level).value();
}

QImage filled(QSize size, QColor colour) {
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(colour);
    return image;
}

// A face box in photo pixels (origin bottom-left) as a `Face` without features.
SS::Face faceAt(const QRectF& box, const QSize& size) {
    // There is no vertical flip because the box already has its origin bottom-left; it is just
    // divided by the photo's size. A box at 1000, 1000 of 500 × 500 in 4000 × 3000 pixels starts
    // at 0.25 across and is 0.125 wide.
    return {QRectF(box.x() / size.width(), box.y() / size.height(), box.width() / size.width(),
                   box.height() / size.height()),
            {}};
}

} // namespace

TEST(SkinSmoother, SoftensTheSkinAndLeavesEyesAndBackgroundAlone) {
    const Portrait p = portrait();
    ASSERT_EQ(p.faces.size(), 1);
    const SS::Face& face = p.faces.first();
    ASSERT_EQ(face.features.size(), 5);
    // `apply` gets the photo alone and finds the faces itself, unlike `smooth`, which is handed
    // the faces and the raster.
    const std::optional<QImage> result = SS::apply(p.photo, SkinSmoothing::light);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->size(), p.photo.size());
    EXPECT_EQ(result->format(), QImage::Format_ARGB32_Premultiplied);

    const QRect skin = cheek(face, p.photo.size());
    const double before = localVariance(p.photo, skin);
    const double after = localVariance(*result, skin);
    // The light level keeps over half of the finest texture, so the drop is moderate.
    EXPECT_LT(after, 0.85 * before) << before << " -> " << after;
    // Softer, not another colour.
    EXPECT_LT(difference(p.photo, *result, skin).first, 6.0);

    for (const int eye : {0, 1}) {
        const auto [mean, largest] =
            difference(p.photo, *result, outlineBox(face.features[eye], p.photo.size()));
        // The outline's box includes a rim of skin, so small changes are tolerated instead of
        // asking for identical pixels.
        EXPECT_LT(mean, 1.0) << "eye " << eye;
        EXPECT_LE(largest, 6) << "eye " << eye;
    }

    // Outside the work rectangle nothing changes at all; inside it, the wall beside the face neither.
    const std::optional<SS::FaceWork> work =
        SS::FaceWork::make(face, p.photo.rect(), p.raster, params(SkinSmoothing::light));
    ASSERT_TRUE(work);
    const QRect area = inImage(work->rect, p.photo.height());
    QImage outside = result->copy();
    QImage original = p.photo.copy();
    {
        // Blackening the same rectangle in both copies leaves the pixels outside it as the sole
        // possible difference. The inner block ends both painters before the images are compared.
        QPainter a(&outside);
        a.fillRect(area, Qt::black);
        QPainter b(&original);
        b.fillRect(area, Qt::black);
    }
    EXPECT_EQ(outside, original);
    // The top left corner of the work rectangle, far enough from the face that the mask must be
    // zero there: being inside the rectangle alone must not change a pixel.
    const QRect wall(area.topLeft(), QSize(6, 6));
    EXPECT_EQ(difference(p.photo, *result, wall).second, 0);
}

TEST(SkinSmoother, StrongSmoothsMoreThanLight) {
    const Portrait p = portrait();
    ASSERT_EQ(p.faces.size(), 1);
    // Both levels get the same faces and raster, so the level is the one thing that differs
    // between the two results.
    const std::optional<QImage> light = SS::smooth(p.photo, SkinSmoothing::light, p.faces, p.raster);
    const std::optional<QImage> strong = SS::smooth(p.photo, SkinSmoothing::strong, p.faces, p.raster);
    ASSERT_TRUE(light);
    ASSERT_TRUE(strong);
    const QRect skin = cheek(p.faces.first(), p.photo.size());
    const double original = localVariance(p.photo, skin);
    const double lightVariance = localVariance(*light, skin);
    const double strongVariance = localVariance(*strong, skin);
    EXPECT_LT(lightVariance, original);
    // Comparing with the light result, not with the original, is what shows that the levels are
    // really apart.
    EXPECT_LT(strongVariance, 0.8 * lightVariance)
        << original << " " << lightVariance << " " << strongVariance;
}

TEST(SkinSmoother, OffOrNoFaceGivesNothing) {
    const Portrait p = portrait();
    // Makes sure there is a face to smooth, so that the empty results for `off` below come from
    // the level and not from a failed detection.
    ASSERT_EQ(p.faces.size(), 1);
    EXPECT_FALSE(SS::apply(p.photo, SkinSmoothing::off));
    EXPECT_FALSE(SS::smooth(p.photo, SkinSmoothing::off, p.faces, p.raster));
    EXPECT_FALSE(SS::Params::forLevel(SkinSmoothing::off));
    EXPECT_FALSE(SS::smooth(p.photo, SkinSmoothing::strong, {}, p.raster));

    // A plain wall in a skin-like tone: colour without a face must not start any smoothing.
    const QImage wall = filled({800, 600}, QColor(205, 190, 180));
    EXPECT_FALSE(SS::apply(wall, SkinSmoothing::strong));
    EXPECT_FALSE(SS::apply(QImage(), SkinSmoothing::strong));
}

TEST(SkinSmoother, AVeryDarkFaceGetsAFiniteMask) {
    // Pitch black where the skin colour is learnt, a little light around it: the median brightness is
    // 0, which must not turn into infinities or NaN in the mask.
    QImage photo = filled({400, 400}, Qt::black);
    {
        QPainter painter(&photo);
        // The ring runs around the face box, which spans 120 to 280 in both directions, and does
        // not touch it, so every pixel inside the box is pure black.
        painter.setPen(QPen(QColor(90, 60, 50), 10));
        painter.drawEllipse(QRectF(90, 60, 220, 280));
    }
    const SS::Raster raster = SS::Raster::make(photo, SS::rasterMaxSide).value();
    const SS::Face face = faceAt(QRectF(120, 120, 160, 160), photo.size());
    for (const SkinSmoothing level : {SkinSmoothing::light, SkinSmoothing::strong}) {
        const std::optional<SS::FaceWork> work =
            SS::FaceWork::make(face, photo.rect(), raster, params(level));
        ASSERT_TRUE(work);
        // One mask value per photo pixel of the work rectangle, stored row by row from the top.
        ASSERT_EQ(work->mask.size(), std::size_t(work->rect.width() * work->rect.height()));
        for (const float m : work->mask) {
            ASSERT_TRUE(std::isfinite(m));
            ASSERT_GE(m, 0.0f);
            ASSERT_LE(m, 1.0f);
        }
        // Black is below any share of the median, so the black middle is no skin.
        const QRect area = inImage(work->rect, photo.height());
        // The mask starts at the rectangle's own corner, so a photo position must be made relative
        // to it before it is turned into an index.
        const QPoint middle = QPoint(200, 200) - area.topLeft();
        EXPECT_EQ(work->mask[std::size_t(middle.y() * area.width() + middle.x())], 0.0f);

        const std::optional<QImage> result = SS::smooth(photo, level, {face}, raster);
        ASSERT_TRUE(result);
        // A mask of exactly 0 must hand back the original pixel, with no rounding on the way.
        EXPECT_EQ(at(*result, 200, 200), at(photo, 200, 200));
    }
}

TEST(SkinSmoother, EyesBrowsAndLipsAreCutOutOfTheMask) {
    const Portrait p = portrait();
    ASSERT_EQ(p.faces.size(), 1);
    const SS::Face& face = p.faces.first();
    // Same bounds but no outlines, so any difference between the two masks comes from cutting out
    // the features.
    const SS::Face withoutFeatures{face.bounds, {}};
    const SS::Params light = params(SkinSmoothing::light);
    const std::optional<SS::FaceWork> cut = SS::FaceWork::make(face, p.photo.rect(), p.raster, light);
    const std::optional<SS::FaceWork> whole =
        SS::FaceWork::make(withoutFeatures, p.photo.rect(), p.raster, light);
    ASSERT_TRUE(cut);
    ASSERT_TRUE(whole);
    // `maskAt` uses the rectangle of `cut` to index both masks, which is valid only while the two
    // rectangles are equal.
    ASSERT_EQ(cut->rect, whole->rect);
    const QRect area = inImage(cut->rect, p.photo.height());
    const auto maskAt = [&area](const SS::FaceWork& work, QPointF point) {
        const QPoint local = point.toPoint() - area.topLeft();
        return work.mask[std::size_t(local.y() * area.width() + local.x())];
    };
    for (const int feature : {0, 1, 2, 3, 4}) {
        const QPointF centre = outlineCentre(face.features[feature], p.photo.size());
        EXPECT_LT(maskAt(*cut, centre), 0.05f) << "feature " << feature;
    }
    // Without outlines, only colour and brightness keep the mask off them, and brows and lips get through.
    for (const int feature : {2, 3, 4}) {
        EXPECT_GT(maskAt(*whole, outlineCentre(face.features[feature], p.photo.size())), 0.3f) << feature;
    }
    const QPointF skin = cheek(face, p.photo.size()).center();
    EXPECT_GT(maskAt(*cut, skin), 0.5f);
    // Cutting out the features must not spill over to the cheek, so both masks have to agree
    // there.
    EXPECT_NEAR(maskAt(*cut, skin), maskAt(*whole, skin), 0.05f);
}

TEST(SkinSmoother, WorkGeometryOfATwelveMegapixelShot) {
    const QImage photo = filled({4000, 3000}, QColor(200, 160, 140));
    const SS::Raster raster = SS::Raster::make(photo, SS::rasterMaxSide).value();
    EXPECT_EQ(raster.width, 1280);
    EXPECT_EQ(raster.height, 960);
    const SS::Face face = faceAt(QRectF(1000, 1000, 500, 500), photo.size());

    const SS::FaceWork::Layout light =
        SS::FaceWork::layout(face, photo.rect(), raster.width, params(SkinSmoothing::light)).value();
    // The longer side goes from 4000 to 1280 pixels, a factor of 0.32 that also turns 3000 into
    // 960.
    EXPECT_DOUBLE_EQ(light.rasterScale, 0.32);
    // The face box grows by 68 pixels on the left and right, 82 below and 182 above. As the origin
    // is at the bottom, the larger share lies towards the forehead.
    EXPECT_EQ(light.rect, QRect(932, 918, 636, 764));
    // The work rectangle at raster scale, rounded to the nearest cell: 636 × 0.32 = 203.52 gives
    // 204, and 764 × 0.32 = 244.48 gives 244.
    EXPECT_EQ(light.gridWidth, 204);
    EXPECT_EQ(light.gridHeight, 244);
    EXPECT_EQ(light.radius, 5);
    EXPECT_NEAR(light.maskSigma, 3.74, 0.01);
    EXPECT_DOUBLE_EQ(light.textureSigma, 1.25);
    EXPECT_NEAR(light.featureLineWidth, 7.2, 0.05);
    const SS::FaceWork::Layout strong =
        SS::FaceWork::layout(face, photo.rect(), raster.width, params(SkinSmoothing::strong)).value();
    // The strong level uses a wider window on the same face, 7 instead of 5.
    EXPECT_EQ(strong.radius, 7);

    const std::optional<SS::FaceWork> work =
        SS::FaceWork::make(face, photo.rect(), raster, params(SkinSmoothing::light));
    ASSERT_TRUE(work);
    EXPECT_EQ(work->rect, QRect(932, 918, 636, 764));
    // The grids keep the reduced size while the mask has the full resolution of the photo: 204 ×
    // 244 cells against 636 × 764 values.
    EXPECT_EQ(work->a.width, 204);
    EXPECT_EQ(work->b.height, 244);
    EXPECT_EQ(work->mask.size(), std::size_t(636 * 764));
    // In photo pixels, not in raster pixels, where the same face would be 160 wide.
    EXPECT_DOUBLE_EQ(work->faceWidth, 500.0);
}

TEST(SkinSmoother, FacesUnder24RasterPixelsAreIgnored) {
    const QSize size(1280, 960);
    EXPECT_FALSE(SS::faceFromDetection({QRect(100, 100, 20, 20), {}, 1.0}, size));
    // Both sides have to reach 24; a width of 40 does not make up for a height of 23.
    EXPECT_FALSE(SS::faceFromDetection({QRect(100, 100, 40, 23), {}, 1.0}, size));
    const std::optional<SS::Face> smallest = SS::faceFromDetection({QRect(100, 100, 24, 24), {}, 1.0}, size);
    ASSERT_TRUE(smallest);
    EXPECT_DOUBLE_EQ(smallest->bounds.width() * size.width(), 24.0);
    // A box over the image's edge is cut to the image first.
    EXPECT_TRUE(SS::faceFromDetection({QRect(-16, 300, 40, 40), {}, 1.0}, size));
    // The limit applies to what is left after cutting: from x = -16, 24 of the 40 columns remain
    // and the face counts, from x = -20 just 20 remain. The box at 1300 lies wholly outside the
    // 1280 columns.
    EXPECT_FALSE(SS::faceFromDetection({QRect(-20, 300, 40, 40), {}, 1.0}, size));
    EXPECT_FALSE(SS::faceFromDetection({QRect(1300, 300, 40, 40), {}, 1.0}, size));
}

TEST(SkinSmoother, DetectionsBecomeFacesWithTheOriginBottomLeft) {
    const QSize size(200, 100);
    const FaceLandmarks::Face found{QRect(20, 10, 50, 40),
                                    {QPolygonF({QPointF(30, 20), QPointF(40, 20), QPointF(35, 25)}),
                                     QPolygonF({QPointF(50, 20)}),
                                     QPolygonF({QPointF(100, 75), QPointF(60, 25)})},
                                    2.0};
    const SS::Face face = SS::faceFromDetection(found, size).value();
    // The lower edge of the box is at row 10 + 40 = 50 of 100, which gives a y of 1 - 0.5 = 0.5; x
    // is 20 / 200 = 0.1.
    EXPECT_EQ(face.bounds, QRectF(0.1, 0.5, 0.25, 0.4));
    ASSERT_EQ(face.features.size(), 2); // the one-point outline is left out
    EXPECT_EQ(face.features[0][0], QPointF(0.15, 0.8));
    // The outline that was third is now second, because dropping one closes the gap. Code that
    // picks features by position has to keep that in mind. The point 100, 75 becomes 0.5, 1 - 0.75
    // = 0.25.
    EXPECT_EQ(face.features[1][0], QPointF(0.5, 0.25));

    // Without a readable landmark file the face must still be found, just with no outlines.
    const FaceLandmarks bare(QStringLiteral("/nonexistent/lumabo/landmarks.dat"));
    const QList<SS::Face> faces = SS::detectFaces(ImagingTestData::astronaut(), bare);
    ASSERT_EQ(faces.size(), 1);
    EXPECT_TRUE(faces.first().features.isEmpty());
    // Pixel 223, 113 of the 512 × 512 portrait, counted from the top left, lies in the face.
    EXPECT_TRUE(faces.first().bounds.contains(QPointF(223.0 / 512, 1.0 - 113.0 / 512)));
}

TEST(SkinSmoother, TooFewSkinCellsLeaveTheFaceAlone) {
    // A face 10 photo pixels wide in a 4000-pixel shot: its grid is the smallest, 8 × 8 cells, with
    // too few of them in the middle of the face to learn its skin from.
    const QImage photo = filled({4000, 3000}, QColor(200, 160, 140));
    const SS::Raster raster = SS::Raster::make(photo, SS::rasterMaxSide).value();
    const SS::Face tiny = faceAt(QRectF(2000, 1500, 10, 10), photo.size());
    const SS::FaceWork::Layout layout =
        SS::FaceWork::layout(tiny, photo.rect(), raster.width, params(SkinSmoothing::light)).value();
    // At a scale of 0.32 the face is about 3 raster pixels wide, so the size of 8 comes from the
    // lower limit and not from the face.
    EXPECT_EQ(layout.gridWidth, 8);
    EXPECT_EQ(layout.gridHeight, 8);
    // A layout alone does not guarantee any work: learning the skin can still fail, and then
    // `smooth` has nothing to return for this single face.
    EXPECT_FALSE(SS::FaceWork::make(tiny, photo.rect(), raster, params(SkinSmoothing::light)));
    EXPECT_FALSE(SS::smooth(photo, SkinSmoothing::light, {tiny}, raster));
    // Under 8 photo pixels there is no work at all.
    EXPECT_FALSE(SS::FaceWork::layout(faceAt(QRectF(2000, 1500, 7, 30), photo.size()), photo.rect(),
                                      raster.width, params(SkinSmoothing::light)));
}

TEST(SkinSmoother, AFaceAtThePhotosEdgeIsCutToThePhoto) {
    // The portrait moved so that the face runs off the left edge.
    const QImage photo = ImagingTestData::astronaut().copy(200, 40, 312, 300);
    const SS::Raster raster = SS::Raster::make(photo, SS::rasterMaxSide).value();
    // Seen from the top, the box covers rows 44 to 131 of the 300; subtracting both numbers from
    // the height gives its lower edge.
    const SS::Face face = faceAt(QRectF(0, 300 - 44 - 88, 67, 88), photo.size());
    const std::optional<SS::FaceWork> work =
        SS::FaceWork::make(face, photo.rect(), raster, params(SkinSmoothing::strong));
    ASSERT_TRUE(work);
    EXPECT_EQ(work->rect.x(), 0);
    EXPECT_TRUE(photo.rect().contains(inImage(work->rect, photo.height())));
    const std::optional<QImage> result = SS::smooth(photo, SkinSmoothing::strong, {face}, raster);
    ASSERT_TRUE(result);
    // Starts at column 2 because `localVariance` reads two pixels further left, down to column 0.
    const QRect skin(2, 80, 8, 8); // the cheek at the edge
    EXPECT_LT(localVariance(*result, skin), localVariance(photo, skin));
    // The 40 columns directly right of the work rectangle, over the photo's full height, where
    // nothing may have changed.
    const QRect right(inImage(work->rect, photo.height()).right() + 1, 0, 40, photo.height());
    EXPECT_EQ(difference(photo, *result, right).second, 0);
}

// Where work rectangles overlap, a face whose mask is zero must not put original pixels back over
// what another face has smoothed.
TEST(SkinSmoother, OverlappingFacesKeepEachOthersSmoothing) {
    const Portrait p = portrait();
    ASSERT_EQ(p.faces.size(), 1);
    const SS::Face& first = p.faces.first();
    // A second face box below and to the right, so that its work rectangle reaches over the first
    // face's jaw while its own mask stays away from it.
    const SS::Face second = faceAt(QRectF(265, 512 - 170 - 88, 88, 88), p.photo.size());
    const SS::Params light = params(SkinSmoothing::light);
    const SS::FaceWork one = SS::FaceWork::make(first, p.photo.rect(), p.raster, light).value();
    const SS::FaceWork two = SS::FaceWork::make(second, p.photo.rect(), p.raster, light).value();
    const QRect areaOne = inImage(one.rect, p.photo.height());
    const QRect areaTwo = inImage(two.rect, p.photo.height());
    const QRect overlap = areaOne & areaTwo;
    ASSERT_FALSE(overlap.isEmpty());

    const QImage alone = SS::smooth(p.photo, SkinSmoothing::light, {first}, p.raster).value();
    const QImage both = SS::smooth(p.photo, SkinSmoothing::light, {first, second}, p.raster).value();
    int smoothedByTheFirstOnly = 0;
    int changed = 0;
    for (int y = overlap.top(); y <= overlap.bottom(); ++y) {
        for (int x = overlap.left(); x <= overlap.right(); ++x) {
            // Each mask is indexed relative to its own rectangle, so the same photo pixel has a
            // different position in each.
            const QPoint inOne = QPoint(x, y) - areaOne.topLeft();
            const QPoint inTwo = QPoint(x, y) - areaTwo.topLeft();
            if (one.mask[std::size_t(inOne.y() * areaOne.width() + inOne.x())] > 0.1f &&
                two.mask[std::size_t(inTwo.y() * areaTwo.width() + inTwo.x())] == 0.0f) {
                ++smoothedByTheFirstOnly;
                // Adding the second face must leave these pixels exactly as they are with the
                // first face alone.
                EXPECT_EQ(at(both, x, y), at(alone, x, y)) << x << "," << y;
                changed += at(alone, x, y) != at(p.photo, x, y) ? 1 : 0;
            }
        }
    }
    // Without this count the loop could pass with no pixel compared. The next check likewise
    // ensures that the first face really altered most of them, as equality would otherwise mean
    // little.
    EXPECT_GT(smoothedByTheFirstOnly, 50);
    EXPECT_GT(changed, smoothedByTheFirstOnly / 2);
}

TEST(SkinSmoother, RasterIsAReducedCopyInRedGreenBlueOrder) {
    const std::optional<SS::Raster> large = SS::Raster::make(filled({4000, 3000}, Qt::red), 1280);
    ASSERT_TRUE(large);
    EXPECT_EQ(large->image.size(), QSize(1280, 960));
    // Read byte by byte, so this checks the order in memory, which a comparison of `QRgb` values
    // would not show.
    const uchar* first = large->pixels();
    EXPECT_EQ(first[0], 255);
    EXPECT_EQ(first[1], 0);
    EXPECT_EQ(first[2], 0);
    // Four bytes per pixel and no padding at the end of a row, so `pixels()` can be indexed as one
    // continuous array.
    EXPECT_EQ(large->image.bytesPerLine(), 1280 * 4);

    const std::optional<SS::Raster> small = SS::Raster::make(filled({300, 200}, QColor(10, 20, 30)), 1280);
    ASSERT_TRUE(small);
    // An image already below the limit keeps its size and is not enlarged.
    EXPECT_EQ(small->width, 300);
    EXPECT_EQ(small->height, 200);
    // The blue byte of the last pixel in the first row: 299 pixels of 4 bytes, then the third
    // byte.
    EXPECT_EQ(small->pixels()[4 * 299 + 2], 30);

    const std::optional<SS::Raster> line = SS::Raster::make(filled({1000, 1}, Qt::white), 10);
    ASSERT_TRUE(line);
    EXPECT_EQ(line->width, 10);
    // Scaled by 10 / 1000 the height would come to 0.01 pixels; it is held at 1 so that the raster
    // is not empty.
    EXPECT_EQ(line->height, 1);
    EXPECT_FALSE(SS::Raster::make(QImage(), 1280));
}

TEST(SkinSmoother, BoxMeanCutsItsWindowAtTheBorders) {
    // The sum is divided by the number of cells really inside the window: the first is (1 + 2) / 2
    // = 1.5, the last (2 + 3) / 2 = 2.5. A fixed divisor of 3 would darken the borders.
    EXPECT_EQ(SS::boxMean({1, 2, 3}, 3, 1, 1), (std::vector<float>{1.5f, 2.0f, 2.5f}));
    EXPECT_EQ(SS::boxMean({1, 2, 3}, 3, 1, 0), (std::vector<float>{1, 2, 3}));
    // 3 × 3 values: a corner sees its 2 × 2 block, the middle all nine.
    const std::vector<float> grid{1, 2, 3, 4, 5, 6, 7, 8, 9};
    const std::vector<float> means = SS::boxMean(grid, 3, 3, 1);
    // (1 + 2 + 4 + 5) / 4 = 3, and at the opposite corner (5 + 6 + 8 + 9) / 4 = 7.
    EXPECT_FLOAT_EQ(means[0], 3.0f);
    EXPECT_FLOAT_EQ(means[4], 5.0f);
    EXPECT_FLOAT_EQ(means[8], 7.0f);
    // A window larger than the grid is the mean of everything.
    for (const float m : SS::boxMean(grid, 3, 3, 50)) {
        EXPECT_FLOAT_EQ(m, 5.0f);
    }
    // Nine values cannot fill 4 × 3 cells; a size that does not fit gives an empty list.
    EXPECT_TRUE(SS::boxMean(grid, 4, 3, 1).empty());
}

TEST(SkinSmoother, FloatImageNeedsThreeFittingLists) {
    const std::optional<SS::FloatImage> image = SS::floatImage({{1, 2}, {3, 4}, {5, 6}}, 2, 1);
    ASSERT_TRUE(image);
    // The three lists are interleaved pixel by pixel, and each pixel gets a 1 as its fourth value:
    // 1, 3, 5 come from the first entries of the lists.
    EXPECT_EQ(image->values, (std::vector<float>{1, 3, 5, 1, 2, 4, 6, 1}));
    EXPECT_FALSE(SS::floatImage({{1, 2}, {3, 4}}, 2, 1));
    EXPECT_FALSE(SS::floatImage({{1, 2}, {3, 4}, {5}}, 2, 1));
    // The empty lists do match a size of 0 × 0, yet an image without pixels is refused as well.
    EXPECT_FALSE(SS::floatImage({{}, {}, {}}, 0, 0));
}
