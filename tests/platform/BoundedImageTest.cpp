#include "Platform/BoundedImage.h"

#include "support/TestImages.h"

#include <gtest/gtest.h>

#include <QColor>

using namespace Platform;
using namespace TestImages;

namespace {

// Whether the pixel is close to the colour (JPEG blurs edges and shifts colours a little).
bool near(const QImage& image, int x, int y, QColor expected) {
    const QColor c = image.pixelColor(x, y);
    return std::abs(c.red() - expected.red()) < 40 && std::abs(c.green() - expected.green()) < 40 &&
           std::abs(c.blue() - expected.blue()) < 40;
}

} // namespace

TEST(DecodeBounded, BoundsHoldForCompletePNGs) {
    // PNG has no reduced decoding: a picture within the bounds is decoded whole, then reduced.
    const auto wide = decodeBounded(blackPNG(12'000, 10), 1024);
    ASSERT_TRUE(wide);
    EXPECT_EQ(wide->size(), QSize(1024, 1));
    EXPECT_FALSE(decodeBounded(blackPNG(12'001, 10), 1024));
    EXPECT_FALSE(decodeBounded(blackPNG(10'001, 10'000), 1024)); // 100,010,000 pixels
}

TEST(DecodeBounded, RefusesHugePicturesFromTheHeaderAlone) {
    // No pixel data follows these headers. Within the bounds the decoder goes on and makes a grey
    // picture of the missing data; beyond them it must stop at the header.
    struct Case {
        quint16 width;
        quint16 height;
        std::optional<QSize> decoded;
    };
    for (const Case c : {Case{12'000, 8'000, QSize(1024, 683)}, Case{10, 12'000, QSize(1, 1024)},
                         Case{10'000, 10'000, QSize(1024, 1024)}, Case{10'001, 10'000, {}},
                         Case{12'001, 10, {}}, Case{10, 12'001, {}}, Case{60'000, 60'000, {}}}) {
        const auto image = decodeBounded(headerOnlyJPEG(c.width, c.height), 1024);
        EXPECT_EQ(image.has_value(), c.decoded.has_value()) << c.width << " x " << c.height;
        if (image && c.decoded) {
            EXPECT_EQ(image->size(), *c.decoded);
        }
    }
}

TEST(DecodeBounded, NothingForBytesThatAreNoPicture) {
    EXPECT_FALSE(decodeBounded({}, 1024));
    EXPECT_FALSE(decodeBounded("not a picture at all", 1024));
    // A real JPEG cut off after its first bytes.
    EXPECT_FALSE(decodeBounded(encoded(marked(64, 64), "JPEG").left(20), 1024));
}

TEST(DecodeBounded, RefusesMoreBytesThanTheBound) {
    QByteArray png = encoded(marked(8, 8), "PNG");
    // Bytes after the end of a PNG are ignored by decoders, so only the length matters here.
    png.append(maxImageFileBytes - png.size(), '\0');
    EXPECT_TRUE(decodeBounded(png, 1024));
    png.append('\0');
    EXPECT_FALSE(decodeBounded(png, 1024));
}

TEST(DecodeBounded, KeepsSmallPicturesAndReducesLargeOnes) {
    const auto small = decodeBounded(encoded(marked(800, 600), "PNG"), 1024);
    ASSERT_TRUE(small);
    EXPECT_EQ(small->size(), QSize(800, 600));
    EXPECT_EQ(small->format(), QImage::Format_ARGB32_Premultiplied);
    EXPECT_EQ(small->pixelColor(0, 0), QColor(Qt::blue));
    EXPECT_EQ(small->pixelColor(799, 599), QColor(Qt::red));

    const auto large = decodeBounded(encoded(marked(2000, 1500), "JPEG"), 1024);
    ASSERT_TRUE(large);
    EXPECT_EQ(large->size(), QSize(1024, 768));
    EXPECT_EQ(large->format(), QImage::Format_ARGB32_Premultiplied);
    EXPECT_TRUE(near(*large, 10, 10, Qt::blue));
    EXPECT_TRUE(near(*large, 1000, 700, Qt::red));

    EXPECT_FALSE(decodeBounded(encoded(marked(80, 60), "PNG"), 0));
}

TEST(DecodeBounded, DecodesLargePicturesAtFullSize) {
    // 6,000 × 6,000 at four bytes a pixel is beyond Qt's own default allocation limit.
    QImage grey(6000, 6000, QImage::Format_Grayscale8);
    grey.fill(128);
    const auto image = decodeBounded(encoded(grey, "JPEG", 50), 6000);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->size(), QSize(6000, 6000));
}

struct OrientationCase {
    const char* name;
    qint64 maxPixel;
    QSize expected;
    ImageOrientation orientation = ImageOrientation::upright;
};

class DecodeBoundedOrientation : public ::testing::TestWithParam<OrientationCase> {};

TEST_P(DecodeBoundedOrientation, TurnsThePictureUpright) {
    const OrientationCase c = GetParam();
    // Stored 400 × 200 with its blue corner top-left; orientation 6 means "turn a quarter clockwise to
    // view", which puts the corner top-right.
    const QByteArray jpeg = withOrientation(encoded(marked(400, 200), "JPEG", 95), 6);
    const auto image = decodeBounded(jpeg, c.maxPixel, c.orientation);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->size(), c.expected);
    if (c.orientation == ImageOrientation::asStored) {
        EXPECT_TRUE(near(*image, image->width() / 40, image->height() / 10, Qt::blue));
        EXPECT_TRUE(near(*image, image->width() - 1 - image->width() / 40, image->height() / 10, Qt::red));
        return;
    }
    const int w = image->width();
    const int h = image->height();
    EXPECT_TRUE(near(*image, w - 1 - w / 10, h / 40, Qt::blue))
        << image->pixelColor(w - 1 - w / 10, h / 40).name().toStdString();
    EXPECT_TRUE(near(*image, w / 10, h / 40, Qt::red));
    EXPECT_TRUE(near(*image, w / 2, h - 1 - h / 40, Qt::red));
}

INSTANTIATE_TEST_SUITE_P(Sizes, DecodeBoundedOrientation,
                         ::testing::Values(OrientationCase{"FullSize", 1024, QSize(200, 400)},
                                           OrientationCase{"Reduced", 100, QSize(50, 100)},
                                           OrientationCase{"AsStored", 1024, QSize(400, 200),
                                                           ImageOrientation::asStored}),
                         [](const auto& test) { return std::string(test.param.name); });
