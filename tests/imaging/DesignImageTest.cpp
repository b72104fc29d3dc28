// Designs read for the import: every format within the bounds, and the reason for a file that can't be used.

#include "imaging/DesignImage.h"
#include "imaging/HEIFImage.h"

#include "camera/CameraFiles.h"
#include "support/Needs.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QColor>
#include <QImage>
#include <QPainter>
#include <QRandomGenerator>
#include <QSet>
#include <QtEndian>

#include <functional>

using Snapwell::DesignImage::Refusal;
namespace DesignImage = Snapwell::DesignImage;

namespace {

QByteArray encoded(const QImage& image, const char* format) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format, 90);
    return bytes;
}

// A design with detail all over, so that a cut-short file loses real picture data.
QImage busyDesign(int width, int height) {
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    QRandomGenerator noise(7);
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            line[x] = qRgb(int(noise.bounded(256)), (x * 255) / width, (y * 255) / height);
        }
    }
    return image;
}

// A blue page with a transparent window and a red band.
QImage windowDesign(int width, int height) {
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor(30, 60, 200));
    QPainter painter(&image);
    painter.fillRect(QRect(0, 0, width, height / 4), QColor(220, 30, 40));
    painter.setCompositionMode(QPainter::CompositionMode_Clear);
    painter.fillRect(QRect(width / 2, height / 2, width / 4, height / 4), Qt::transparent);
    return image;
}

// The JPEG with the size in its frame header replaced (a header that lies about a huge picture).
QByteArray jpegClaiming(QSize size) {
    QByteArray bytes = encoded(busyDesign(64, 64), "JPEG");
    const qsizetype frame = bytes.indexOf(QByteArray("\xFF\xC0", 2));
    if (frame < 0) {
        return {};
    }
    qToBigEndian<quint16>(quint16(size.height()), bytes.data() + frame + 5);
    qToBigEndian<quint16>(quint16(size.width()), bytes.data() + frame + 7);
    return bytes;
}

// The HEIF with every picture size it states ("ispe") replaced.
QByteArray heifClaiming(QByteArray bytes, QSize size) {
    for (qsizetype at = bytes.indexOf("ispe"); at >= 0; at = bytes.indexOf("ispe", at + 4)) {
        // After the box type: version and flags, then width and height.
        qToBigEndian<quint32>(quint32(size.width()), bytes.data() + at + 8);
        qToBigEndian<quint32>(quint32(size.height()), bytes.data() + at + 12);
    }
    return bytes;
}

bool near(QRgb pixel, QColor expected, int tolerance) {
    return std::abs(qRed(pixel) - expected.red()) <= tolerance &&
           std::abs(qGreen(pixel) - expected.green()) <= tolerance &&
           std::abs(qBlue(pixel) - expected.blue()) <= tolerance &&
           std::abs(qAlpha(pixel) - expected.alpha()) <= tolerance;
}

} // namespace

TEST(DesignImage, FilesThatCantBeUsedAreToldApart) {
    const QByteArray jpeg = encoded(busyDesign(400, 300), "JPEG");
    const QByteArray png = encoded(busyDesign(400, 300), "PNG");
    struct Case {
        const char* name;
        QByteArray data;
        Refusal refusal;
    };
    const QList<Case> cases{
        {"text", QByteArray("These are the notes for the party, not a picture.\n").repeated(40),
         Refusal::notImage},
        {"zeros", QByteArray(5000, '\0'), Refusal::notImage},
        {"cut-short JPEG", jpeg.left(jpeg.size() * 6 / 10), Refusal::damaged},
        {"JPEG without its end", jpeg.chopped(2), Refusal::damaged},
        {"cut-short PNG", png.left(png.size() / 2), Refusal::damaged},
        {"JPEG claiming 13000 px", jpegClaiming({13000, 2000}), Refusal::tooLarge},
        {"JPEG claiming 11000 × 11000", jpegClaiming({11000, 11000}), Refusal::tooLarge},
    };
    for (const Case& c : cases) {
        ASSERT_FALSE(c.data.isEmpty()) << c.name;
        const DesignImage::Decoded decoded = DesignImage::decode(c.data, 3600);
        EXPECT_FALSE(decoded.image) << c.name;
        EXPECT_EQ(decoded.refusal, c.refusal) << c.name;
    }
    // Whole files of the same pictures are read.
    EXPECT_TRUE(DesignImage::decode(jpeg, 3600).image);
    EXPECT_TRUE(DesignImage::decode(png, 3600).image);
}

TEST(DesignImage, EachRefusalHasItsOwnSentence) {
    const QStringList sentences{DesignImage::sentence(Refusal::notImage),
                                DesignImage::sentence(Refusal::damaged),
                                DesignImage::sentence(Refusal::tooLarge)};
    EXPECT_TRUE(sentences[0].startsWith(QStringLiteral("That file isn't an image we can use")));
    EXPECT_TRUE(sentences[1].contains(QStringLiteral("damaged")));
    EXPECT_TRUE(sentences[2].contains(QStringLiteral("too large")));
    EXPECT_EQ(QSet<QString>(sentences.begin(), sentences.end()).size(), 3);
}

TEST(DesignImage, AHEIFIsReadInColourWithItsTransparencyAndReduced) {
    const QImage source = windowDesign(640, 400);
    const QByteArray heif = CameraFiles::heif(source);
    TEST_NEEDS(!heif.isEmpty(), "no HEVC encoder");
    const DesignImage::Decoded whole = DesignImage::decode(heif, 3600);
    ASSERT_TRUE(whole.image);
    ASSERT_EQ(whole.image->size(), QSize(640, 400));
    EXPECT_EQ(whole.image->format(), QImage::Format_ARGB32_Premultiplied);
    // Flat areas come back in their colours (the codec is lossy), the window stays open.
    EXPECT_TRUE(near(whole.image->pixel(100, 300), QColor(30, 60, 200), 12));
    EXPECT_TRUE(near(whole.image->pixel(100, 40), QColor(220, 30, 40), 12));
    EXPECT_TRUE(near(whole.image->pixel(400, 250), QColor(0, 0, 0, 0), 4));

    // A bound below its size reduces it while its planes become colour, keeping its proportions.
    const DesignImage::Decoded reduced = DesignImage::decode(heif, 320);
    ASSERT_TRUE(reduced.image);
    EXPECT_EQ(reduced.image->size(), QSize(320, 200));
    EXPECT_TRUE(near(reduced.image->pixel(50, 150), QColor(30, 60, 200), 12));
    EXPECT_TRUE(near(reduced.image->pixel(200, 125), QColor(0, 0, 0, 0), 4));
}

TEST(DesignImage, AHEIFTooLargeToDecodeWithinTheBoundIsRefusedFromItsHeader) {
    const QByteArray heif = CameraFiles::heif(windowDesign(64, 64));
    TEST_NEEDS(!heif.isEmpty(), "no HEVC encoder");
    // 12000 × 8300 is within the sides and pixels of every picture, but its whole decode is not within
    // the memory a PNG of that bound takes; the file's data (64 × 64) is never decoded.
    for (const QSize claimed : {QSize(12000, 8300), QSize(20000, 20000)}) {
        const DesignImage::Decoded decoded = DesignImage::decode(heifClaiming(heif, claimed), 3600);
        EXPECT_FALSE(decoded.image) << claimed.width();
        EXPECT_EQ(decoded.refusal, Refusal::tooLarge) << claimed.width();
    }
    // Cut short, it is damaged.
    const DesignImage::Decoded cut = DesignImage::decode(heif.left(heif.size() / 2), 3600);
    EXPECT_FALSE(cut.image);
    EXPECT_EQ(cut.refusal, Refusal::damaged);
}

TEST(HEIFImage, ACameraStillIsHeldOnlyToTheBoundsOnSidesAndPixels) {
    const QByteArray heif = CameraFiles::heif(windowDesign(64, 64));
    TEST_NEEDS(!heif.isEmpty(), "no HEVC encoder");
    using HEIFImage::Failure;
    using HEIFImage::MemoryBound;
    // 12000 × 8300, as a 100-megapixel camera may take: refused from its header for a file, decoded for
    // a still (and found damaged here only because its data is 64 × 64). Beyond the sides, both refuse.
    const QByteArray large = heifClaiming(heif, QSize(12000, 8300));
    EXPECT_EQ(HEIFImage::decode(large, 6000, MemoryBound::largestPicture).failure, Failure::tooLarge);
    EXPECT_EQ(HEIFImage::decode(large, 6000, MemoryBound::sidesAndPixels).failure, Failure::damaged);
    const QByteArray huge = heifClaiming(heif, QSize(20000, 20000));
    EXPECT_EQ(HEIFImage::decode(huge, 6000, MemoryBound::sidesAndPixels).failure, Failure::tooLarge);
    // The real data, as either.
    for (const MemoryBound bound : {MemoryBound::largestPicture, MemoryBound::sidesAndPixels}) {
        const HEIFImage::Decoded decoded = HEIFImage::decode(heif, 6000, bound);
        ASSERT_TRUE(decoded.image);
        EXPECT_EQ(decoded.image->size(), QSize(64, 64));
    }
}
