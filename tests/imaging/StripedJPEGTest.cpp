/*
 * Compares StripedJPEG with Qt's own JPEG reader and writer on generated pictures. One suite hands
 * a picture to encode() in memory, the other saves it as a shot file for reencode(); in both, the
 * header segments apart from the restart interval and the decoded pixels must equal Qt's. Cases
 * marked whole must match Qt's file byte for byte. The two plain tests cover input for which
 * encode() or reencode() must return no value.
 */
#include "imaging/StripedJPEG.h"

#include "imaging/ImageIOUtil.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QColorSpace>
#include <QFile>
#include <QImageReader>
#include <QImageWriter>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <functional>

namespace StripedJPEG = Snapwell::StripedJPEG;

namespace {

// Both encoders must be given the same quality, because it sets the quantisation tables, which are
// among the header segments compared.
constexpr int kQuality = 90;

// Detail everywhere (gradients, hard edges, noise), as a camera's picture has.
QImage detailed(int width, int height, QImage::Format format = QImage::Format_RGB32) {
    QImage image(width, height, QImage::Format_ARGB32);
    // A fixed seed gives the same noise on every run, so a mismatch can be reproduced.
    QRandomGenerator random(7);
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const int n = int(random.bounded(30));
            // Other formats get alpha from 255 down to 255 - 199 = 56, so no pixel is fully
            // transparent.
            const int alpha = format == QImage::Format_RGB32 ? 255 : 255 - (x + y) % 200;
            // The gradients stop at 219 and the noise at 29, so a channel reaches 248 at most and
            // does not wrap in its 8 bits.
            line[x] =
                qRgba(x * 220 / width + n, y * 220 / height + n, ((x / 37 + y / 23) % 2) * 200 + n, alpha);
        }
    }
    return image.convertToFormat(format);
}

QByteArray qtEncoded(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(kQuality);
    EXPECT_TRUE(writer.write(image));
    return bytes;
}

QImage decoded(const QByteArray& bytes) {
    QImage image;
    image.loadFromData(bytes, "JPEG");
    return image;
}

// The segments before the entropy-coded data, each with its marker, leaving out the restart interval.
QList<QByteArray> headerSegments(const QByteArray& file) {
    QList<QByteArray> segments;
    // Skips the two-byte start-of-image marker, which has no length field.
    qsizetype at = 2;
    while (at + 4 <= file.size() && uchar(file[at]) == 0xFF) {
        const auto marker = uchar(file[at + 1]);
        // The length is big-endian and counts its own two bytes but not the marker, so a segment
        // with length 67 takes up 69 bytes.
        const qsizetype length = (qsizetype(uchar(file[at + 2])) << 8) | uchar(file[at + 3]);
        if (marker != 0xDD) {
            segments.append(file.mid(at, 2 + length));
        }
        at += 2 + length;
        // Entropy-coded data follows the start-of-scan segment and has no length to step over, so
        // the walk has to end here.
        if (marker == 0xDA) {
            break;
        }
    }
    return segments;
}

qsizetype restartMarkers(const QByteArray& file) {
    qsizetype count = 0;
    for (qsizetype i = 0; i + 1 < file.size(); ++i) {
        // Restart markers run from 0xFFD0 to 0xFFD7. Inside entropy-coded data a literal 0xFF is
        // followed by a stuffed zero, so this pair cannot be picture data there.
        if (uchar(file[i]) == 0xFF && uchar(file[i + 1]) >= 0xD0 && uchar(file[i + 1]) <= 0xD7) {
            ++count;
        }
    }
    return count;
}

struct Case {
    const char* name;
    int width;
    int height;
    QImage::Format format;
    // Goes into the header as the density: 2835 is about 72 dots per inch, 11811 about 300, and
    // 10000 exactly 100 per centimetre.
    int dotsPerMeter;
    // Pictures of up to a megapixel are one strip: the file Qt writes, byte for byte.
    bool whole;
};

class StripedJPEGCase : public testing::TestWithParam<Case> {};

TEST_P(StripedJPEGCase, DecodesToTheSamePictureAsQtsFileWithItsHeader) {
    const Case& c = GetParam();
    QImage image = detailed(c.width, c.height, c.format);
    image.setDotsPerMeterX(c.dotsPerMeter);
    image.setDotsPerMeterY(c.dotsPerMeter);
    const std::optional<QByteArray> striped = StripedJPEG::encode(image, kQuality);
    ASSERT_TRUE(striped);
    const QByteArray qt = qtEncoded(image);

    EXPECT_EQ(headerSegments(*striped), headerSegments(qt));
    EXPECT_TRUE(striped->endsWith("\xFF\xD9"));
    if (c.whole) {
        EXPECT_EQ(*striped, qt);
    } else {
        // Restart markers show that the picture really was split, which equal pixels alone would
        // not.
        EXPECT_GT(restartMarkers(*striped), 0);
    }
    const QImage ours = decoded(*striped);
    const QImage theirs = decoded(qt);
    // Two null images compare equal, so without this check a decoding failure on both sides would
    // pass.
    ASSERT_FALSE(ours.isNull());
    EXPECT_EQ(ours.size(), image.size());
    EXPECT_EQ(ours, theirs);
}

// Sizes such as 2003 by 1501 leave partial blocks at the right and bottom edges (2003 = 125 * 16 +
// 3). The panorama is only 200 rows high but has 3.2 million pixels, so it must be split all the
// same.
INSTANTIATE_TEST_SUITE_P(
    Pictures, StripedJPEGCase,
    testing::Values(Case{"Pixel", 1, 1, QImage::Format_RGB32, 2835, true},
                    Case{"Small", 37, 23, QImage::Format_RGB32, 2835, true},
                    Case{"Megapixel", 1000, 1000, QImage::Format_RGB32, 11811, true},
                    Case{"RaggedEdges", 2003, 1501, QImage::Format_RGB32, 2835, false},
                    Case{"PerCentimetre", 2401, 1203, QImage::Format_ARGB32, 10000, false},
                    Case{"Translucent", 1500, 1400, QImage::Format_ARGB32_Premultiplied, 2835, false},
                    Case{"Panorama", 16000, 200, QImage::Format_RGB32, 2835, false}),
    [](const testing::TestParamInfo<Case>& test) { return std::string(test.param.name); });

TEST(StripedJPEG, LeavesToQtWhatItsWriterWouldAddOrConvert) {
    // The small RGB32 case above encodes, so here it is the text, the colour space or the pixel
    // format alone that brings the refusal.
    QImage text = detailed(64, 48);
    text.setText(QStringLiteral("Description"), QStringLiteral("a booth"));
    QImage profiled = detailed(64, 48);
    profiled.setColorSpace(QColorSpace::DisplayP3);
    EXPECT_FALSE(StripedJPEG::encode(QImage(), kQuality));
    EXPECT_FALSE(StripedJPEG::encode(text, kQuality));
    EXPECT_FALSE(StripedJPEG::encode(profiled, kQuality));
    EXPECT_FALSE(StripedJPEG::encode(detailed(64, 48).convertToFormat(QImage::Format_RGB888), kQuality));
    EXPECT_FALSE(StripedJPEG::encode(detailed(64, 48).convertToFormat(QImage::Format_Grayscale8), kQuality));
}

// The file as written with an Exif block after its start holding `orientation`.
QByteArray withOrientation(const QByteArray& file, quint16 orientation) {
    QByteArray exif("Exif\0\0II*\0\x08\0\0\0\x01\0\x12\x01\x03\0\x01\0\0\0", 24);
    // The value goes low byte first, as the "II" byte order demands. Of the six zeros, two pad the
    // value to four bytes and four say that no further directory follows.
    exif.append(char(orientation & 0xFF)).append(char(orientation >> 8)).append(QByteArray(6, '\0'));
    // Segment lengths include their own two bytes: 24 + 2 + 6 bytes of data give 34. Unlike the
    // Exif data, the length is written high byte first.
    const auto length = quint16(exif.size() + 2);
    QByteArray segment("\xFF\xE1");
    segment.append(char(length >> 8)).append(char(length & 0xFF)).append(exif);
    return file.left(2) + segment + file.mid(2);
}

// The file as written with a comment after its start.
QByteArray withComment(const QByteArray& file) {
    // The length 7 is its own two bytes plus the five letters of the text, so the two must change
    // together.
    QByteArray comment("\xFF\xFE\0\x07", 4);
    comment.append("booth");
    return file.left(2) + comment + file.mid(2);
}

// The file as written with its density only an aspect ratio.
QByteArray withoutDensityUnit(QByteArray file) {
    // SOI, the APP0 marker and length, "JFIF\0" and the version come before the unit.
    constexpr qsizetype kUnitAt = 2 + 4 + 5 + 2;
    // The offset, 13, holds only while the JFIF segment comes first, so this edit cannot follow
    // one that inserts a segment after the start.
    file[kUnitAt] = 0;
    return file;
}

struct ShotCase {
    const char* name;
    int width;
    int height;
    int dotsPerMeter;
    bool progressive;
    // An empty function leaves the file as Qt wrote it.
    std::function<QByteArray(const QByteArray&)> edit;
    // Set also for some shots above a megapixel, such as the progressive one of 1601 by 1203:
    // there the result must still be Qt's exact bytes.
    bool whole;
};

class StripedJPEGShot : public testing::TestWithParam<ShotCase> {};

// What the first-frame picture was before: the shot decoded by Qt, written by Qt.
TEST_P(StripedJPEGShot, ReencodesAShotAsQtsReaderAndWriterDo) {
    const ShotCase& c = GetParam();
    QImage image = detailed(c.width, c.height);
    image.setDotsPerMeterX(c.dotsPerMeter);
    image.setDotsPerMeterY(c.dotsPerMeter);
    QByteArray file;
    QBuffer buffer(&file);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(kQuality);
    writer.setProgressiveScanWrite(c.progressive);
    ASSERT_TRUE(writer.write(image));
    QTemporaryDir dir;
    const QString shot = dir.filePath(QStringLiteral("shot.jpg"));
    QFile out(shot);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(c.edit ? c.edit(file) : file);
    // Closing flushes the bytes to disk before reencode() opens the shot by its path.
    out.close();

    const std::optional<QByteArray> reencoded = StripedJPEG::reencode(shot, kQuality);
    ASSERT_TRUE(reencoded);
    // The shot has already lost detail to JPEG once, so the expected file is made from the decoded
    // shot and not from the original picture.
    const std::optional<QImage> read = Snapwell::ImageIOUtil::decodeFile(shot, Platform::maxImageSide);
    ASSERT_TRUE(read);
    const QByteArray qt = qtEncoded(*read);
    EXPECT_EQ(headerSegments(*reencoded), headerSegments(qt));
    if (c.whole) {
        EXPECT_EQ(*reencoded, qt);
    }
    const QImage ours = decoded(*reencoded);
    ASSERT_EQ(ours.size(), image.size());
    EXPECT_EQ(ours, decoded(qt));
}

INSTANTIATE_TEST_SUITE_P(
    Shots, StripedJPEGShot,
    testing::Values(ShotCase{"Small", 640, 480, 2835, false, {}, true},
                    ShotCase{"RaggedEdges", 2003, 1501, 11811, false, {}, false},
                    ShotCase{"PerCentimetre", 2401, 1203, 10000, false, {}, false},
                    ShotCase{"Progressive", 1601, 1203, 2835, true, {}, true},
                    ShotCase{"AspectOnly", 1601, 1203, 2835, false, withoutDensityUnit, true},
                    ShotCase{"Upright", 1601, 1203, 2835, false,
                             [](const QByteArray& file) { return withOrientation(file, 1); }, true},
                    ShotCase{"TwelveMegapixels", 4000, 3000, 2835, false, {}, false}),
    [](const testing::TestParamInfo<ShotCase>& test) { return std::string(test.param.name); });

TEST(StripedJPEG, LeavesToQtTheShotsItsReaderWouldTurnOrAnnotate) {
    QImage image = detailed(96, 64);
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(image.save(&buffer, "JPEG", kQuality));
    QByteArray png;
    QBuffer pngBuffer(&png);
    pngBuffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(image.save(&pngBuffer, "PNG"));
    QByteArray grey;
    QBuffer greyBuffer(&grey);
    greyBuffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(image.convertToFormat(QImage::Format_Grayscale8).save(&greyBuffer, "JPEG", kQuality));

    // Each entry departs from an acceptable colour JPEG in one way. Orientation 6 asks for a
    // quarter turn, whereas orientation 1 in the Upright case changes nothing and is accepted. The
    // 40-byte file breaks off before any picture data.
    const struct {
        const char* name;
        QByteArray bytes;
    } refused[] = {
        {"turned", withOrientation(jpeg, 6)}, {"commented", withComment(jpeg)}, {"PNG", png}, {"grey", grey},
        {"header only", jpeg.left(40)},       {"empty", QByteArray()},
    };
    QTemporaryDir dir;
    for (const auto& file : refused) {
        SCOPED_TRACE(file.name);
        const QString path = dir.filePath(QString::fromLatin1(file.name));
        QFile out(path);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(file.bytes);
        out.close();
        // The files have no suffix, so the refusal has to come from their contents.
        EXPECT_FALSE(StripedJPEG::reencode(path, kQuality));
    }
    EXPECT_FALSE(StripedJPEG::reencode(dir.filePath(QStringLiteral("missing.jpg")), kQuality));
}

} // namespace
