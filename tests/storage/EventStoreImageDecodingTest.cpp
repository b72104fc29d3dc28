/*
 * Checks the thumbnail maker with picture files written to a temporary folder, and judges its
 * answer by decoding the returned bytes again. Sizes are compared exactly and colours with a
 * tolerance. The refusals cover a missing path, a folder, plain text, too wide a picture and a
 * file past the byte bound.
 */
#include "storage/EventStore.h"

#include "Platform/BoundedImage.h"
#include "support/TestImages.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using namespace Qt::StringLiterals;

using Snapwell::EventStore;
using namespace TestImages;

namespace {

bool writeImageFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    // Comparing the byte count makes a short write fail the caller's ASSERT_TRUE instead of
    // leaving a truncated picture to test with.
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QImage decodedJPEG(const QByteArray& jpeg) {
    return QImage::fromData(jpeg, "JPEG");
}

// Whether the pixel is close to the colour (JPEG blurs edges and shifts colours a little).
bool near(const QImage& image, int x, int y, QColor expected) {
    const QColor c = image.pixelColor(x, y);
    return std::abs(c.red() - expected.red()) < 40 && std::abs(c.green() - expected.green()) < 40 &&
           std::abs(c.blue() - expected.blue()) < 40;
}

} // namespace

class ThumbnailJPEG : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString path(const QString& name) const { return dir.filePath(name); }
};

TEST_F(ThumbnailJPEG, MakesAReducedUprightJPEG) {
    ASSERT_TRUE(writeImageFile(path(u"collage.jpg"_s), encoded(marked(1200, 900), "JPEG")));
    const auto bytes = EventStore::thumbnailJPEG(path(u"collage.jpg"_s), 240);
    ASSERT_TRUE(bytes);
    EXPECT_TRUE(bytes->startsWith("\xFF\xD8"));
    const QImage thumb = decodedJPEG(*bytes);
    // The longer side becomes 240, so the height is 900 * 240 / 1200 = 180.
    EXPECT_EQ(thumb.size(), QSize(240, 180));
    EXPECT_TRUE(near(thumb, 5, 5, Qt::blue));

    ASSERT_TRUE(
        writeImageFile(path(u"turned.jpg"_s), withOrientation(encoded(marked(400, 200), "JPEG", 95), 6)));
    // Orientation 6 is a quarter turn: the stored 400 by 200 stands as 200 by 400 and shrinks to
    // 120 by 240. A missing result becomes empty bytes, which fail the size check below.
    const QImage turned = decodedJPEG(EventStore::thumbnailJPEG(path(u"turned.jpg"_s), 240).value_or(""));
    EXPECT_EQ(turned.size(), QSize(120, 240));
    // The turn carries the mark from the top left corner to the top right.
    EXPECT_TRUE(near(turned, 110, 3, Qt::blue));
}

TEST_F(ThumbnailJPEG, NeverEnlarges) {
    ASSERT_TRUE(writeImageFile(path(u"small.png"_s), encoded(marked(100, 50), "PNG")));
    const QImage thumb = decodedJPEG(EventStore::thumbnailJPEG(path(u"small.png"_s), 240).value_or(""));
    EXPECT_EQ(thumb.size(), QSize(100, 50));
}

TEST_F(ThumbnailJPEG, NothingForMissingUnreadableOrOversizedFiles) {
    EXPECT_FALSE(EventStore::thumbnailJPEG(path(u"missing.jpg"_s), 240));
    EXPECT_FALSE(EventStore::thumbnailJPEG(dir.path(), 240));

    ASSERT_TRUE(writeImageFile(path(u"text.jpg"_s), "no picture here"));
    EXPECT_FALSE(EventStore::thumbnailJPEG(path(u"text.jpg"_s), 240));

    // With 120,010 pixels it is far smaller than the accepted collage of 1,080,000, so the long
    // side is what gets it refused.
    ASSERT_TRUE(writeImageFile(path(u"huge.png"_s), blackPNG(12'001, 10)));
    EXPECT_FALSE(EventStore::thumbnailJPEG(path(u"huge.png"_s), 240));

    // A valid picture followed by enough bytes to pass the file bound (sparse, so it costs no disk).
    ASSERT_TRUE(writeImageFile(path(u"long.png"_s), encoded(marked(8, 8), "PNG")));
    QFile padded(path(u"long.png"_s));
    ASSERT_TRUE(padded.resize(Platform::maxImageFileBytes));
    EXPECT_TRUE(EventStore::thumbnailJPEG(path(u"long.png"_s), 240));
    // The bound is inclusive: one byte more and the same picture is refused.
    ASSERT_TRUE(padded.resize(Platform::maxImageFileBytes + 1));
    EXPECT_FALSE(EventStore::thumbnailJPEG(path(u"long.png"_s), 240));
}
