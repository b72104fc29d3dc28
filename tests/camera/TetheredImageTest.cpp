/*
 * Checks how pictures from a tethered camera become upright, bounded images, and how the
 * placeholder card is drawn. Orientation is tested with a picture whose top left corner has its
 * own colour: after decoding or rotating, the centre of that corner shows which way the picture
 * was turned. The decoder's own EXIF handling serves as the reference for rotate, while
 * jpegOrientation is tried on tagged, untagged and damaged bytes. Size limits and refusals come
 * from tables of cases, where an empty optional stands for a refusal or a missing tag.
 */
#include "camera/TetheredImage.h"

#include "camera/CameraFiles.h"
#include "support/TestImages.h"

#include <gtest/gtest.h>

#include <QFont>
#include <QFontInfo>
#include <QPointF>

#include <optional>

using namespace Snapwell;
using namespace TestImages;

namespace {

// The centre of the pixels that are clearly blue (the marked corner); (-1, -1) when none are.
QPointF blueCentre(const QImage& image) {
    // Thresholds replace an exact colour match because lossy coding shifts colours and blends the
    // border between red and blue. With no match the result lies outside the picture, so a
    // comparison with a real corner fails.
    double sumX = 0;
    double sumY = 0;
    qint64 count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.blue() > 160 && c.red() < 100) {
                sumX += x;
                sumY += y;
                ++count;
            }
        }
    }
    return count ? QPointF(sumX / count, sumY / count) : QPointF(-1, -1);
}

// The centre of the bright pixels (the lit corner of a grey DNG).
QPointF brightCentre(const QImage& image) {
    double sumX = 0;
    double sumY = 0;
    qint64 count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (qGray(image.pixel(x, y)) > 160) {
                sumX += x;
                sumY += y;
                ++count;
            }
        }
    }
    return count ? QPointF(sumX / count, sumY / count) : QPointF(-1, -1);
}

void expectNear(QPointF actual, QPointF expected, const char* what) {
    // The 1.5 px allowance absorbs border pixels lost or gained by lossy coding, yet is far
    // smaller than the 28 px between two corners along the short side of the 60 × 40 picture.
    EXPECT_NEAR(actual.x(), expected.x(), 1.5) << what;
    EXPECT_NEAR(actual.y(), expected.y(), 1.5) << what;
}

const QByteArray& markedJPEG() {
    // Encoded at the first call and then shared. The sides differ so that a quarter turn shows in
    // the size as well.
    static const QByteArray jpeg = encoded(marked(60, 40, Qt::red, Qt::blue, 12), "JPEG", 95);
    return jpeg;
}

} // namespace

// --- placeholder -------------------------------------------------------------------------------

TEST(TetheredImagePlaceholder, DrawsTheCardWithTheCameraNameAsTitle) {
    const auto card = TetheredImage::placeholder(QStringLiteral("Nikon Z 6"));
    ASSERT_TRUE(card);
    EXPECT_EQ(card->size(), QSize(1280, 853));
    EXPECT_EQ(card->format(), QImage::Format_ARGB32_Premultiplied);
    // Background, and the outer ring's right edge (centre 640, 386.5 from the top; radius 120).
    EXPECT_EQ(card->pixel(5, 5), qRgb(14, 13, 12));
    EXPECT_GT(qGray(card->pixel(760, 386)), 180);
    EXPECT_LT(qGray(card->pixel(640, 386)), 40); // the centre stays dark

    // No name draws the same title as the name "Camera"; another name draws another title.
    EXPECT_EQ(TetheredImage::placeholder(std::nullopt), TetheredImage::placeholder(QStringLiteral("Camera")));
    EXPECT_NE(*card, *TetheredImage::placeholder(std::nullopt));
}

TEST(TetheredImagePlaceholder, TitleIsCentredAndDrawnWithARealFont) {
    QFont font(QStringLiteral("NewYork-Regular"));
    font.setStyleHint(QFont::Serif);
    EXPECT_FALSE(QFontInfo(font).family().isEmpty());

    const auto card = TetheredImage::placeholder(QStringLiteral("A rather long camera name"));
    ASSERT_TRUE(card);
    // Ink of the title line (baseline 596.5 from the top) spans a band centred on the card.
    int left = card->width();
    // With no ink, left stays at the card's width and right at -1, so the check after the loop
    // fails.
    int right = -1;
    for (int y = 560; y < 600; ++y) {
        for (int x = 0; x < card->width(); ++x) {
            if (qGray(card->pixel(x, y)) > 120) {
                left = std::min(left, x);
                right = std::max(right, x);
            }
        }
    }
    ASSERT_GT(right, left);
    EXPECT_GT(right - left, 300);
    EXPECT_NEAR((left + right) / 2.0, 640.0, 4.0);
}

// --- decodeWithImageIO -------------------------------------------------------------------------

TEST(TetheredImageDecode, BoundsTheLongestSideAndRefusesHugePictures) {
    struct Case {
        QByteArray bytes;
        std::optional<QSize> size;
        const char* what;
    };
    // The longest side is brought down to 6000 with the proportions kept: 8000 × 5000 gives 5000 ×
    // 6000 / 8000 = 3750. Refusal starts just past each limit: 12,001 px a side, or 10,001 ×
    // 10,000 = 100,010,000 px, where both sides are still allowed and the area alone decides.
    const Case cases[] = {
        {headerOnlyJPEG(4000, 6000), QSize(4000, 6000), "4000 × 6000 stays whole"},
        {headerOnlyJPEG(8000, 5000), QSize(6000, 3750), "8000 × 5000 is reduced"},
        {blackPNG(12'000, 10), QSize(6000, 5), "12,000 px a side is still decoded"},
        {blackPNG(10, 12'001), std::nullopt, "a side beyond 12,000 px"},
        {headerOnlyJPEG(12'001, 100), std::nullopt, "a JPEG side beyond 12,000 px"},
        {blackPNG(10'001, 10'000), std::nullopt, "more than 100,000,000 px"},
        {QByteArray("not a picture"), std::nullopt, "garbage"},
        {QByteArray(), std::nullopt, "no bytes"},
    };
    for (const Case& c : cases) {
        const auto image = TetheredImage::decodeWithImageIO(c.bytes);
        ASSERT_EQ(image.has_value(), c.size.has_value()) << c.what;
        if (image) {
            EXPECT_EQ(image->size(), *c.size) << c.what;
            EXPECT_EQ(image->format(), QImage::Format_ARGB32_Premultiplied) << c.what;
        }
    }
}

TEST(TetheredImageDecode, AppliesTheBodysOrientationOnlyWhenTheFileCarriesNone) {
    struct Case {
        QByteArray bytes;
        std::optional<int> reported;
        QSize size;
        QPointF corner;
        const char* what;
    };
    // The blue square is 12 px wide, so its centre is 5.5 px from both edges. A clockwise quarter
    // turn of 60 × 40 gives 40 × 60 with the square at top right: pixels 28 to 39 across, centre
    // 33.5. A half turn puts it at 48 to 59 across and 28 to 39 down.
    const QPointF topLeft(5.5, 5.5);
    const Case cases[] = {
        {markedJPEG(), std::nullopt, QSize(60, 40), topLeft, "no orientation at all"},
        {markedJPEG(), 1, QSize(60, 40), topLeft, "reported upright"},
        {markedJPEG(), 6, QSize(40, 60), QPointF(33.5, 5.5), "reported 6: a quarter turn clockwise"},
        {markedJPEG(), 3, QSize(60, 40), QPointF(53.5, 33.5), "reported 3: a half turn"},
        {withOrientation(markedJPEG(), 6), std::nullopt, QSize(40, 60), QPointF(33.5, 5.5),
         "the file's own 6"},
        {withOrientation(markedJPEG(), 6), 3, QSize(40, 60), QPointF(33.5, 5.5), "the file's own wins"},
        {withOrientation(markedJPEG(), 1), 6, QSize(60, 40), topLeft, "the file says upright"},
    };
    for (const Case& c : cases) {
        const auto image = TetheredImage::decodeWithImageIO(c.bytes, c.reported);
        ASSERT_TRUE(image) << c.what;
        EXPECT_EQ(image->size(), c.size) << c.what;
        expectNear(blueCentre(*image), c.corner, c.what);
    }
}

TEST(TetheredImageDecode, DecodesHEIFWithoutTurningItAgain) {
    const QByteArray heif = CameraFiles::heif(marked(64, 48, Qt::red, Qt::blue, 16));
    ASSERT_FALSE(heif.isEmpty()) << "no HEVC encoder";
    // The reported 6 must have no effect here: a turn would give 48 × 64 and move the corner away
    // from the top left.
    const auto image = TetheredImage::decodeWithImageIO(heif, 6);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->size(), QSize(64, 48));
    EXPECT_EQ(image->format(), QImage::Format_ARGB32_Premultiplied);
    expectNear(blueCentre(*image), QPointF(7.5, 7.5), "HEIF");

    EXPECT_FALSE(TetheredImage::decodeWithImageIO(heif.left(heif.size() / 2)));
}

TEST(TetheredImageDecode, RawFilesGoThroughTheRawDecoderOnly) {
    // The division works both ways: a DNG gets no picture from the general decoder and a JPEG none
    // from the raw one. Garbage and a DNG cut to 200 bytes fail there too.
    const QByteArray dng = CameraFiles::linearDNG(90, 60, 20);
    EXPECT_FALSE(TetheredImage::decodeWithImageIO(dng));
    EXPECT_FALSE(TetheredImage::decodeRAW(markedJPEG()));
    EXPECT_FALSE(TetheredImage::decodeRAW(QByteArray("garbage, not a camera file")));
    EXPECT_FALSE(TetheredImage::decodeRAW(dng.left(200)));
}

TEST(TetheredImageDecode, DevelopsRawFilesUpright) {
    struct Case {
        quint16 orientation;
        QSize size;
        QPointF corner;
    };
    // The lit square is 20 px wide, centre 9.5. Orientation 6 moves it to pixels 40 to 59 of the
    // new 60 px width, centre 49.5; orientation 3 to 70 to 89 across and 40 to 59 down.
    const Case cases[] = {
        {1, QSize(90, 60), QPointF(9.5, 9.5)},
        {6, QSize(60, 90), QPointF(49.5, 9.5)},
        {3, QSize(90, 60), QPointF(79.5, 49.5)},
    };
    for (const Case& c : cases) {
        const auto image = TetheredImage::decodeRAW(CameraFiles::linearDNG(90, 60, 20, c.orientation));
        ASSERT_TRUE(image) << c.orientation;
        EXPECT_EQ(image->size(), c.size) << c.orientation;
        EXPECT_EQ(image->format(), QImage::Format_ARGB32_Premultiplied);
        const QPointF centre = brightCentre(*image);
        EXPECT_NEAR(centre.x(), c.corner.x(), 3.0) << c.orientation;
        EXPECT_NEAR(centre.y(), c.corner.y(), 3.0) << c.orientation;
    }
}

// --- rotate and orientation tags ---------------------------------------------------------------

TEST(TetheredImageRotate, MatchesTheDecodersOwnExifTransform) {
    const auto upright = TetheredImage::decodeWithImageIO(markedJPEG());
    ASSERT_TRUE(upright);
    // Four corner positions times two sizes give eight outcomes, one for each EXIF value, so size
    // and corner together identify the turn, mirrored variants included. Value 1 is left out as it
    // changes nothing.
    for (int exif = 2; exif <= 8; ++exif) {
        // The decoder turns a file carrying the tag; rotate must turn the plain picture the same way.
        const auto byDecoder = TetheredImage::decodeWithImageIO(withOrientation(markedJPEG(), quint16(exif)));
        ASSERT_TRUE(byDecoder) << exif;
        const QImage turned = TetheredImage::rotate(*upright, exif);
        EXPECT_EQ(turned.size(), byDecoder->size()) << exif;
        expectNear(blueCentre(turned), blueCentre(*byDecoder), "rotate");
    }
}

TEST(TetheredImageRotate, OtherValuesKeepThePicture) {
    const QImage image = marked(6, 4);
    for (int exif : {-1, 0, 1, 9, 255}) {
        // Equal cache keys mean that both images share the same data, so the picture was neither
        // turned nor copied.
        EXPECT_EQ(TetheredImage::rotate(image, exif).cacheKey(), image.cacheKey()) << exif;
    }
    EXPECT_TRUE(TetheredImage::rotate(QImage(), 6).isNull());
}

TEST(TetheredImageOrientationTag, FindsTheTagAndSurvivesBrokenFiles) {
    const QByteArray jpeg = markedJPEG();
    const QByteArray tagged = withOrientation(jpeg, 8);
    struct Case {
        QByteArray bytes;
        std::optional<int> orientation;
        const char* what;
    };
    // Byte counts are passed explicitly because the literals contain zero bytes, at which
    // QByteArray would otherwise stop. A JPEG segment length includes its own two bytes, hence 1
    // is impossible. The damaged cases fail at different depths: the segment, the directory
    // offset, the entry count.
    const Case cases[] = {
        {tagged, 8, "tagged"},
        {withOrientation(jpeg, 1), 1, "tagged upright"},
        {jpeg, std::nullopt, "no EXIF"},
        {tagged.left(20), std::nullopt, "cut inside the EXIF block"},
        {tagged.left(2), std::nullopt, "only the start marker"},
        {QByteArray("\xFF\xD8\xFF\xE1\x00\x01", 6), std::nullopt, "a length below 2"},
        {QByteArray("\xFF\xD8\xFF\xE1\xFF\xFF", 6), std::nullopt, "a length past the end"},
        {QByteArray("\xFF\xD8\xFF\xE1\x00\x10"
                    "Exif\0\0MM\0\x2A\xFF\xFF\xFF\xF0",
                    20),
         std::nullopt, "a directory offset past the end"},
        {QByteArray("\xFF\xD8\xFF\xE1\x00\x12"
                    "Exif\0\0MM\0\x2A\0\0\0\x08\xFF\xFF",
                    22),
         std::nullopt, "more entries than bytes"},
        {encoded(marked(4, 4), "PNG"), std::nullopt, "not a JPEG"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TetheredImage::jpegOrientation(c.bytes), c.orientation) << c.what;
    }
}
