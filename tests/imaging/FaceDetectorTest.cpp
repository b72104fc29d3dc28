/*
 * Runs face detection on a known portrait at its own size and enlarged four times, then on images
 * without a face, and at last with a cascade file that does not exist. The tests that need a
 * loaded cascade assert first that the shared detector is ready; the last one builds a detector of
 * its own, so the shared one is not touched.
 */
#include "imaging/FaceDetector.h"

#include "imaging/ImagingTestData.h"

#include <gtest/gtest.h>

using Snapwell::FaceDetector;

namespace {

// A failed ASSERT returns from this helper alone: the calling test goes on and reports its own
// failures after this message.
void requireCascade() {
    ASSERT_TRUE(FaceDetector::shared().isReady()) << "the face cascade is missing (Debian's opencv-data): "
                                                  << FaceDetector::shared().loadError().toStdString();
}

} // namespace

TEST(FaceDetector, FindsTheOneFaceInAPortrait) {
    requireCascade();
    const QList<QRect> faces = FaceDetector::shared().detect(ImagingTestData::astronaut());
    ASSERT_EQ(faces.size(), 1);
    EXPECT_TRUE(faces.first().contains(ImagingTestData::astronautFaceCentre()));
    // A face, not the whole head and shoulders.
    EXPECT_GT(faces.first().width(), 60);
    EXPECT_LT(faces.first().width(), 160);
}

TEST(FaceDetector, FacesAreInTheImagesOwnPixelsAtAnySize) {
    requireCascade();
    const QImage photo = ImagingTestData::astronaut();
    const QImage large = photo.scaled(photo.size() * 4, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    const QList<QRect> small = FaceDetector::shared().detect(photo);
    const QList<QRect> big = FaceDetector::shared().detect(large);
    ASSERT_EQ(small.size(), 1);
    ASSERT_EQ(big.size(), 1);
    EXPECT_TRUE(big.first().contains(ImagingTestData::astronautFaceCentre() * 4));
    // The tolerance is 15 % of the enlarged width: a face 100 wide must come back between 340 and
    // 460 wide.
    EXPECT_NEAR(big.first().width(), small.first().width() * 4, small.first().width() * 4 * 0.15);
}

TEST(FaceDetector, AFacelessImageHasNoFaces) {
    requireCascade();
    QImage plain(640, 480, QImage::Format_RGB32);
    plain.fill(QColor(200, 190, 170));
    EXPECT_TRUE(FaceDetector::shared().detect(plain).isEmpty());
    EXPECT_TRUE(FaceDetector::shared().detect(QImage()).isEmpty());
}

TEST(FaceDetector, AMissingCascadeFindsNothingAndSaysWhy) {
    const FaceDetector detector(QStringLiteral("/nonexistent/lumabo/cascade.xml"));
    EXPECT_FALSE(detector.isReady());
    EXPECT_TRUE(detector.loadError().contains(QStringLiteral("/nonexistent/lumabo/cascade.xml")));
    EXPECT_TRUE(detector.detect(ImagingTestData::astronaut()).isEmpty());
}
