/*
 * Runs the landmark finder on a known portrait and checks where the outlines lie, that plain and
 * null images give an empty list, and that faces are still found when the model file is missing.
 * Most expectations compare the centres of outlines, so they hold whatever the order of points
 * within one outline. The last test calls the shared instance from several threads and compares
 * the results with those of a single call.
 */
#include "imaging/FaceLandmarks.h"

#include "imaging/ImagingTestData.h"

#include <QtConcurrent>

#include <gtest/gtest.h>

using Snapwell::FaceLandmarks;

namespace {

void requireLandmarkModel() {
    ASSERT_TRUE(FaceLandmarks::shared().hasLandmarks())
        << "the landmark model is missing (Debian's libdlib-data): "
        << FaceLandmarks::shared().loadError().toStdString();
}

// The mean of the outline's corner points, not the centroid of its area. The outline must not be
// empty, since the sum is divided by its size.
QPointF centre(const QPolygonF& outline) {
    QPointF sum;
    for (const QPointF& p : outline) {
        sum += p;
    }
    return sum / double(outline.size());
}

} // namespace

TEST(FaceLandmarks, FindsTheFaceWithItsEyesBrowsAndLips) {
    requireLandmarkModel();
    const std::optional<QList<FaceLandmarks::Face>> faces =
        FaceLandmarks::shared().detect(ImagingTestData::astronaut());
    ASSERT_TRUE(faces);
    ASSERT_EQ(faces->size(), 1);
    const FaceLandmarks::Face& face = faces->first();
    EXPECT_TRUE(face.box.contains(ImagingTestData::astronautFaceCentre()));
    // The positions in features are fixed: left eye, right eye, left brow, right brow, lips. The
    // size is asserted first because the indexing below would otherwise run past the end.
    ASSERT_EQ(face.features.size(), 5);
    const QPointF leftEye = centre(face.features[0]);
    const QPointF rightEye = centre(face.features[1]);
    const QPointF leftBrow = centre(face.features[2]);
    const QPointF rightBrow = centre(face.features[3]);
    const QPointF lips = centre(face.features[4]);
    EXPECT_EQ(face.features[0].size(), 6);
    EXPECT_EQ(face.features[4].size(), 12);
    // Left and right as seen in the picture; brows above eyes above the mouth (y grows downwards).
    EXPECT_LT(leftEye.x(), rightEye.x());
    EXPECT_LT(leftBrow.x(), rightBrow.x());
    EXPECT_LT(leftBrow.y(), leftEye.y());
    EXPECT_LT(rightBrow.y(), rightEye.y());
    // In a box 100 high, the lips' centre must lie more than 25 pixels below that of the left eye.
    EXPECT_GT(lips.y(), leftEye.y() + 0.25 * face.box.height());
    EXPECT_GT(lips.x(), leftEye.x());
    EXPECT_LT(lips.x(), rightEye.x());
    // The eyes of the portrait, measured by hand.
    EXPECT_NEAR(leftEye.x(), 204, 4);
    EXPECT_NEAR(leftEye.y(), 102, 4);
    EXPECT_NEAR(rightEye.x(), 247, 4);
}

TEST(FaceLandmarks, BadgesAndPlainImagesAreNoFaces) {
    // The portrait's name badge and mission patch look a little like faces to the detector.
    const std::optional<QList<FaceLandmarks::Face>> faces =
        FaceLandmarks::shared().detect(ImagingTestData::astronaut().scaled(960, 960));
    ASSERT_TRUE(faces);
    EXPECT_EQ(faces->size(), 1);

    QImage plain(640, 480, QImage::Format_ARGB32_Premultiplied);
    plain.fill(QColor(200, 190, 170));
    const std::optional<QList<FaceLandmarks::Face>> none = FaceLandmarks::shared().detect(plain);
    ASSERT_TRUE(none);
    // Finding no face is a result, an empty list inside a filled optional, and a null image counts
    // the same.
    EXPECT_TRUE(none->isEmpty());
    const std::optional<QList<FaceLandmarks::Face>> nothing = FaceLandmarks::shared().detect(QImage());
    ASSERT_TRUE(nothing);
    EXPECT_TRUE(nothing->isEmpty());
}

TEST(FaceLandmarks, WithoutTheModelFacesComeWithoutOutlines) {
    const FaceLandmarks landmarks(QStringLiteral("/nonexistent/lumabo/landmarks.dat"));
    EXPECT_FALSE(landmarks.hasLandmarks());
    EXPECT_TRUE(landmarks.loadError().contains(QStringLiteral("/nonexistent/lumabo/landmarks.dat")));
    const std::optional<QList<FaceLandmarks::Face>> faces = landmarks.detect(ImagingTestData::astronaut());
    ASSERT_TRUE(faces);
    ASSERT_EQ(faces->size(), 1);
    // The box does not depend on the model; its absence costs just the outlines.
    EXPECT_TRUE(faces->first().features.isEmpty());
}

TEST(FaceLandmarks, ThreadsShareOneInstance) {
    requireLandmarkModel();
    const QImage photo = ImagingTestData::astronaut();
    const QList<FaceLandmarks::Face> alone = FaceLandmarks::shared().detect(photo).value();
    ASSERT_EQ(alone.size(), 1);
    const QList<int> runs{0, 1, 2, 3};
    // The mapped numbers merely set how many calls are made. blockingMapped returns after the last
    // call is done, so photo outlives the lambda's reference to it.
    const QList<QList<FaceLandmarks::Face>> together = QtConcurrent::blockingMapped(
        runs, [&photo](int) { return FaceLandmarks::shared().detect(photo).value(); });
    for (const QList<FaceLandmarks::Face>& faces : together) {
        ASSERT_EQ(faces.size(), 1);
        EXPECT_EQ(faces.first().box, alone.first().box);
        EXPECT_EQ(faces.first().features, alone.first().features);
    }
}
