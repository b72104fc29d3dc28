/*
 * Exercises picture decoding, cropping, JPEG writing, downscaling and contact sheets on pictures
 * built in memory or in a temporary folder. Geometry is checked by size and by single coloured
 * pixels at edges and corners, where an error of one pixel shows. Where a function should hand
 * back its input, the tests compare cache keys, which match just while two images share the same
 * data. Refusals are checked as empty optionals or false, and for writing also by what is left in
 * the folder.
 */
#include "imaging/ImageIOUtil.h"

#include "support/TestImages.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <cmath>

using namespace Qt::StringLiterals;

using namespace Snapwell;
using namespace TestImages;

namespace {

// A short write counts as failure, so a test does not go on with a truncated file. The file is
// closed on return, which makes the bytes visible to the code that reads them next.
bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// A file that cannot be opened reads as empty, the same as an empty file.
QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QString dataURL(const QByteArray& bytes) {
    return QStringLiteral("data:image/png;base64,") + QString::fromLatin1(bytes.toBase64());
}

QImage filledImage(int width, int height, QColor colour) {
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(colour);
    return image;
}

// The background colour expected wherever a contact sheet has no picture: in the gaps and beside a
// short last row.
const QColor kSheet(250, 246, 236);

} // namespace

// --- decodeArt ----------------------------------------------------------------------------------

class DecodeArt : public ::testing::Test {
protected:
    // GoogleTest builds the fixture anew for each test, so each starts with an empty folder that
    // is deleted afterwards.
    QTemporaryDir dir;
    const QByteArray png = encoded(marked(30, 20), "PNG");
};

TEST_F(DecodeArt, DecodesADataURL) {
    const auto image = ImageIOUtil::decodeArt(dataURL(png));
    ASSERT_TRUE(image);
    EXPECT_EQ(image->size(), QSize(30, 20));
    EXPECT_EQ(image->format(), QImage::Format_ARGB32_Premultiplied);
    // marked() puts its blue mark at the top left, so this pixel also shows that the picture is
    // neither flipped nor turned.
    EXPECT_EQ(image->pixelColor(0, 0), QColor(Qt::blue));
}

TEST_F(DecodeArt, BadBase64FallsBackToAFileOfTheWholeName) {
    // Nothing in the Base64 text is skipped: a line break, a stray character or missing padding
    // makes the whole reference a file name.
    QByteArray bytes = png;
    // Base64 pads unless the length divides by three: 300 bytes end without '=', 301 end in two of
    // them.
    if (bytes.size() % 3 == 0) {
        bytes.append('\0'); // so that the Base64 text ends in padding; decoders ignore bytes after a PNG
    }
    const QString encodedText = QString::fromLatin1(bytes.toBase64());
    const QStringList references = {
        QStringLiteral("data:image/png;base64,") + encodedText.left(8) + u'\n' + encodedText.mid(8),
        QStringLiteral("data:image/png;base64,") + encodedText + u'!',
        QStringLiteral("data:image/png;base64,") + QString(encodedText).remove(u'='),
        QStringLiteral("data:image/png;base64"), // no comma
    };
    // Without padding in the text, the reference that strips it would equal the valid one and
    // prove nothing.
    ASSERT_TRUE(encodedText.endsWith(u'='));
    for (const QString& reference : references) {
        // At first no such file exists, so the fallback finds nothing. Once the file is written
        // below, the same reference must succeed, which shows that the text was taken as a path.
        EXPECT_FALSE(ImageIOUtil::decodeArt(reference, dir.path())) << reference.right(10).toStdString();

        // The same reference as a path below the base folder ("data:image" is a folder then).
        const QString path = dir.path() + u'/' + reference;
        // The slash in "image/png" makes a folder, and Base64 text may contain slashes of its own,
        // so the parent folders are created from the finished path.
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
        ASSERT_TRUE(writeFile(path, bytes));
        const auto image = ImageIOUtil::decodeArt(reference, dir.path());
        ASSERT_TRUE(image) << reference.right(10).toStdString();
        EXPECT_EQ(image->size(), QSize(30, 20));
        QFile::remove(path);
    }
}

TEST_F(DecodeArt, ValidBase64ThatIsNoPictureGivesNothing) {
    // The text is well formed, so decoding it succeeds and the reference fails as a picture, not
    // as Base64.
    EXPECT_FALSE(ImageIOUtil::decodeArt(QStringLiteral("data:image/png;base64,aGVsbG8=")));
    EXPECT_FALSE(ImageIOUtil::decodeArt(QStringLiteral("data:image/png;base64,")));
}

TEST_F(DecodeArt, ReadsFilesRelativeToTheBaseFolderOrAsTheyStand) {
    ASSERT_TRUE(writeFile(dir.filePath(u"art.png"_s), png));
    EXPECT_TRUE(ImageIOUtil::decodeArt(QStringLiteral("art.png"), dir.path()));
    EXPECT_TRUE(ImageIOUtil::decodeArt(dir.filePath(u"art.png"_s)));
    // The file does exist in dir, but a relative name is looked up below the base folder that was
    // passed and nowhere else.
    EXPECT_FALSE(ImageIOUtil::decodeArt(QStringLiteral("art.png"), dir.filePath(u"elsewhere"_s)));
    EXPECT_FALSE(ImageIOUtil::decodeArt(QString()));
    EXPECT_FALSE(ImageIOUtil::decodeArt(QString(), dir.path()));
    EXPECT_FALSE(ImageIOUtil::decodeArt(dir.path())); // a folder
}

TEST_F(DecodeArt, RefusesOversizedArt) {
    // Ten rows keep the number of pixels small, so it is the length of the side that is refused.
    // The JPEG pair below puts the bound between 12,000, which passes, and 12,001.
    ASSERT_TRUE(writeFile(dir.filePath(u"wide.png"_s), blackPNG(12'001, 10)));
    EXPECT_FALSE(ImageIOUtil::decodeArt(QStringLiteral("wide.png"), dir.path()));
    EXPECT_FALSE(ImageIOUtil::decodeArt(dataURL(headerOnlyJPEG(12'001, 10))));
    EXPECT_TRUE(ImageIOUtil::decodeArt(dataURL(headerOnlyJPEG(12'000, 10))));

    // A small picture in a file grown beyond the byte bound (sparse, so it costs no disk).
    ASSERT_TRUE(writeFile(dir.filePath(u"long.png"_s), png));
    QFile padded(dir.filePath(u"long.png"_s));
    // Growing the file leaves the PNG at its start intact, so the extra length is the one reason
    // for the refusal, here one byte over the bound.
    ASSERT_TRUE(padded.resize(ImageIOUtil::maxImageFileBytes + 1));
    EXPECT_FALSE(ImageIOUtil::decodeArt(QStringLiteral("long.png"), dir.path()));
}

// Whole art reads as decodeArt reads it; a JPEG cut short, which decodeArt fills grey, is none.
TEST_F(DecodeArt, WholeArtRefusesAJPEGThatDecodeArtFillsGrey) {
    ASSERT_TRUE(writeFile(dir.filePath(u"art.png"_s), png));
    const QByteArray turned = withOrientation(encoded(marked(40, 20), "JPEG", 90), 6);
    // Cutting from the end takes the end-of-image marker and the bytes before it but leaves the
    // header, so size and orientation can still be read.
    const QByteArray cut = turned.left(turned.size() - 40);
    // These two assertions set the premise: decodeArt accepts both pictures, so their refusal in
    // the table below is due to decodeWholeArt alone.
    ASSERT_TRUE(ImageIOUtil::decodeArt(dataURL(cut)));
    ASSERT_TRUE(ImageIOUtil::decodeArt(dataURL(headerOnlyJPEG(9000, 6000))));
    const struct {
        const char* what;
        QString reference;
        std::optional<QSize> size;
    } cases[] = {
        {"PNG", dataURL(png), QSize(30, 20)},
        {"JPEG turned a quarter", dataURL(turned), QSize(20, 40)},
        {"file", dir.filePath(u"art.png"_s), QSize(30, 20)},
        {"JPEG cut short", dataURL(cut), std::nullopt},
        {"JPEG header only", dataURL(headerOnlyJPEG(9000, 6000)), std::nullopt},
        {"no picture", QStringLiteral("data:image/png;base64,aGVsbG8="), std::nullopt},
        {"missing file", dir.filePath(u"gone.png"_s), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::optional<QImage> image = ImageIOUtil::decodeWholeArt(c.reference);
        // Comparing optionals checks presence and size at once, and an empty result is never
        // dereferenced.
        EXPECT_EQ(image ? std::optional<QSize>(image->size()) : std::nullopt, c.size);
    }
}

// --- centerCrop ---------------------------------------------------------------------------------

struct CropCase {
    // Used as the suffix of the generated test's name, so it has to be unique in the list and free
    // of spaces.
    const char* name; // the test case's name
    QSize source;
    // Width over height.
    double aspect;
    QRect expected; // in the source; empty when the image comes back unchanged
};

class CenterCrop : public ::testing::TestWithParam<CropCase> {};

TEST_P(CenterCrop, CutsTheLargestCentredRectangle) {
    const CropCase c = GetParam();
    QImage source(c.source, QImage::Format_ARGB32_Premultiplied);
    source.fill(Qt::white);
    if (!c.expected.isEmpty()) {
        // Marks the two opposite corners of the expected cut. For {50, 0, 300, 300} these are (50,
        // 0) and (349, 299), since QRect's bottomRight is the last pixel inside. A crop shifted by
        // one pixel would miss them.
        source.setPixelColor(c.expected.topLeft(), Qt::red);
        source.setPixelColor(c.expected.bottomRight(), Qt::green);
    }
    const QImage crop = ImageIOUtil::centerCrop(source, c.aspect);
    // An empty rectangle stands for an aspect that cannot be used; the image must then come back
    // sharing its data, not as an equal copy.
    if (c.expected.isEmpty()) {
        EXPECT_EQ(crop.cacheKey(), source.cacheKey());
        return;
    }
    ASSERT_EQ(crop.size(), c.expected.size());
    EXPECT_EQ(crop.pixelColor(0, 0), QColor(Qt::red));
    EXPECT_EQ(crop.pixelColor(crop.width() - 1, crop.height() - 1), QColor(Qt::green));
}

// At aspect 2, 400 wide allows 200 high, leaving 50 above and below. At 0.1, a height of 1000 asks
// for 100 wide, from 449.5 to 549.5; rounding outwards gives 449 to 550, so 101. 700 / 1.4 can
// land a hair off 500 in floating point, and that must not add a row.
INSTANTIATE_TEST_SUITE_P(
    Aspects, CenterCrop,
    ::testing::Values(CropCase{"TooWide", {400, 300}, 1.0, {50, 0, 300, 300}},
                      CropCase{"TooTall", {400, 300}, 2.0, {0, 50, 400, 200}},
                      CropCase{"AlreadyOfTheAspect", {400, 300}, 4.0 / 3.0, {0, 0, 400, 300}},
                      CropCase{"WidenedToWholePixels", {999, 1000}, 0.1, {449, 0, 101, 1000}},
                      CropCase{"FloatNoiseDoesNotWiden", {700, 600}, 1.4, {0, 50, 700, 500}},
                      CropCase{"ZeroAspect", {400, 300}, 0.0, {}},
                      CropCase{"NegativeAspect", {400, 300}, -1.0, {}},
                      CropCase{"NaNAspect", {400, 300}, std::nan(""), {}}),
    [](const auto& test) { return std::string(test.param.name); });

// --- writeJPEG ----------------------------------------------------------------------------------

class WriteJPEG : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString path() const { return dir.filePath(u"shot.jpg"_s); }
};

TEST_F(WriteJPEG, WritesAndReplacesAFile) {
    ASSERT_TRUE(writeFile(path(), "old"));
    ASSERT_TRUE(ImageIOUtil::writeJPEG(marked(64, 48), path(), 0.9));
    const QImage written(path(), "JPEG");
    EXPECT_EQ(written.size(), QSize(64, 48));
    // FF D8 is the marker that starts a JPEG, so the old content was replaced from the first byte.
    EXPECT_TRUE(readFile(path()).startsWith("\xFF\xD8"));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{u"shot.jpg"_s}); // no temporary left
}

TEST_F(WriteJPEG, ALinkInPlaceIsReplacedNeverWrittenThrough) {
    const QString target = dir.filePath(u"target.txt"_s);
    ASSERT_TRUE(writeFile(target, "keep"));
    // The link stands where the picture is to go. Opening that path for writing would follow it
    // and overwrite the target.
    ASSERT_TRUE(QFile::link(target, path()));
    ASSERT_TRUE(ImageIOUtil::writeJPEG(marked(16, 16), path(), 0.9));
    EXPECT_EQ(readFile(target), "keep");
    EXPECT_FALSE(QFileInfo(path()).isSymLink());
    EXPECT_EQ(QImage(path(), "JPEG").size(), QSize(16, 16));
}

TEST_F(WriteJPEG, QualityRunsFromZeroToOne) {
    QImage noise(200, 200, QImage::Format_RGB32);
    // The fixed seed gives the same noise on each run, so the two file sizes below are repeatable.
    QRandomGenerator random(7);
    for (int y = 0; y < noise.height(); ++y) {
        for (int x = 0; x < noise.width(); ++x) {
            // The random bits would set the alpha too; the mask makes each pixel opaque, as RGB32
            // expects.
            noise.setPixel(x, y, random.generate() | 0xFF000000u);
        }
    }
    ASSERT_TRUE(ImageIOUtil::writeJPEG(noise, dir.filePath(u"low.jpg"_s), 0.2));
    ASSERT_TRUE(ImageIOUtil::writeJPEG(noise, dir.filePath(u"high.jpg"_s), 0.95));
    // Noise compresses badly, so the file size follows the quality closely. Were the fractions
    // handed on unscaled to an encoder that counts from 0 to 100, both would end up at the bottom
    // and the files would be about equal.
    EXPECT_GT(QFileInfo(dir.filePath(u"high.jpg"_s)).size(),
              2 * QFileInfo(dir.filePath(u"low.jpg"_s)).size());
}

TEST_F(WriteJPEG, FailureIsReportedAndKeepsTheOldFile) {
    ASSERT_TRUE(writeFile(path(), "old"));
    // JPEG allows no side beyond 65,500 pixels: the encoder fails after the file was opened.
    EXPECT_FALSE(ImageIOUtil::writeJPEG(filledImage(65'501, 1, Qt::red), path(), 0.9));
    EXPECT_FALSE(ImageIOUtil::writeJPEG(QImage(), path(), 0.9));
    // Both failed calls must leave the earlier content in place, so a new file may take over the
    // name just when it is complete.
    EXPECT_EQ(readFile(path()), "old");
    // The folder listing shows that a failed write leaves no partial file behind either.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{u"shot.jpg"_s});

    EXPECT_FALSE(ImageIOUtil::writeJPEG(marked(8, 8), dir.filePath(u"missing/shot.jpg"_s), 0.9));
    // A missing folder is a failure; it is not created along the way.
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(u"missing"_s)));
}

// --- downscaled and thumbnail -------------------------------------------------------------------

struct ScaleCase {
    const char* name;
    QSize source;
    // The limit for the longer side, in pixels.
    qint64 size;
    std::optional<QSize> downscaled; // nothing: the image itself
    std::optional<QSize> thumbnail;  // nothing: no thumbnail
};

class Downscale : public ::testing::TestWithParam<ScaleCase> {};

TEST_P(Downscale, ReducesTheLongestSide) {
    const ScaleCase c = GetParam();
    QImage source(c.source, QImage::Format_RGB32);
    source.fill(Qt::red);

    const QImage down = ImageIOUtil::downscaled(source, c.size);
    if (c.downscaled) {
        EXPECT_EQ(down.size(), *c.downscaled);
        EXPECT_EQ(down.format(), QImage::Format_ARGB32_Premultiplied);
        EXPECT_EQ(down.pixelColor(0, 0), QColor(Qt::red));
    } else {
        // An image within the limit is handed back with its data shared, and in its own format:
        // the source is RGB32, and no conversion takes place.
        EXPECT_EQ(down.cacheKey(), source.cacheKey());
    }

    const auto thumb = ImageIOUtil::thumbnail(source, c.size);
    EXPECT_EQ(thumb.has_value(), c.thumbnail.has_value());
    // EXPECT does not stop the test, so both are checked before they are dereferenced.
    if (thumb && c.thumbnail) {
        EXPECT_EQ(thumb->size(), *c.thumbnail);
    }
}

// 333 by 1000 reduced to 100 gives 33.3, truncated to 33. 1000 by 1 reduced to 10 gives a short
// side of 0.01: downscaled keeps one pixel there, while thumbnail gives nothing. Limits equal to
// or above the longer side do not enlarge.
INSTANTIATE_TEST_SUITE_P(
    Sizes, Downscale,
    ::testing::Values(ScaleCase{"Larger", {3000, 2000}, 900, QSize(900, 600), QSize(900, 600)},
                      ScaleCase{"Truncated", {333, 1000}, 100, QSize(33, 100), QSize(33, 100)},
                      ScaleCase{"ShortSideZero", {1000, 1}, 10, QSize(10, 1), std::nullopt},
                      ScaleCase{"AlreadyWithin", {800, 600}, 800, std::nullopt, QSize(800, 600)},
                      ScaleCase{"FarWithin", {800, 600}, 5000, std::nullopt, QSize(800, 600)}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(Thumbnail, NothingForANullImage) {
    EXPECT_FALSE(ImageIOUtil::thumbnail(QImage(), 100));
    EXPECT_TRUE(ImageIOUtil::downscaled(QImage(), 100).isNull());
}

// --- decodeFile --------------------------------------------------------------------------------

TEST(DecodeFile, ComesOutUprightAtTheThumbnailsSize) {
    struct Case {
        QSize stored;
        quint16 orientation; // EXIF: 1 as stored, 6 turned a quarter clockwise
        qint64 maxPixel;
        // The size after turning: 1600 by 1200 with orientation 6 stands as 1200 by 1600, and
        // reducing the longer side to 900 gives 675 by 900.
        QSize expected;
    };
    const QList<Case> cases{
        {{2000, 1500}, 1, 900, {900, 675}}, {{1001, 333}, 1, 100, {100, 33}}, // sides truncate toward zero
        {{1600, 1200}, 6, 900, {675, 900}}, {{400, 300}, 1, 900, {400, 300}}, // already within
        {{1000, 1}, 1, 10, {1000, 1}}, // a reduced side would be 0: decoded whole
    };
    QTemporaryDir dir;
    for (const Case& c : cases) {
        const QString path = dir.filePath(QStringLiteral("shot.jpg"));
        const QImage stored = marked(c.stored.width(), c.stored.height());
        // Each case overwrites the same file, so a decoder that kept an earlier result by its path
        // would fail here.
        ASSERT_TRUE(writeFile(path, withOrientation(encoded(stored, "JPEG", 95), c.orientation)));
        const std::optional<QImage> image = ImageIOUtil::decodeFile(path, c.maxPixel);
        ASSERT_TRUE(image) << c.stored.width();
        EXPECT_EQ(image->size(), c.expected) << c.stored.width();
        EXPECT_EQ(image->format(), QImage::Format_ARGB32_Premultiplied);
        // The picture one pixel high has no second row for the corner check to read.
        if (c.stored.height() > 1) {
            // The marked corner is top left as stored, top right once turned.
            const QPoint corner = c.orientation == 6 ? QPoint(image->width() - 2, 1) : QPoint(1, 1);
            // JPEG changes colours slightly, so the channel is held to a threshold and not to the
            // exact blue. The centre below must still be red, which rules out a picture that is
            // blue all over.
            EXPECT_GT(image->pixelColor(corner).blue(), 200) << c.stored.width();
            EXPECT_GT(image->pixelColor(image->width() / 2, image->height() / 2).red(), 200);
        }
    }
}

TEST(DecodeFile, NothingForWhatCannotBeReadOrIsTooLarge) {
    QTemporaryDir dir;
    ASSERT_TRUE(writeFile(dir.filePath(QStringLiteral("text.jpg")), "not a picture"));
    // Both sides fit into a JPEG header, but at four bytes a pixel the picture would take 14.4 GB.
    // The file has no pixel data, so the size in the header has to be enough for the refusal.
    ASSERT_TRUE(writeFile(dir.filePath(QStringLiteral("huge.jpg")), headerOnlyJPEG(60000, 60000)));
    for (const QString& name :
         {QStringLiteral("missing.jpg"), QStringLiteral("text.jpg"), QStringLiteral("huge.jpg"), QString()}) {
        EXPECT_FALSE(ImageIOUtil::decodeFile(dir.filePath(name), 900)) << name.toStdString();
    }
}

// --- contactSheet -------------------------------------------------------------------------------

TEST(ContactSheet, CentresAShortLastRow) {
    const QList<QImage> images = {filledImage(720, 540, Qt::red), filledImage(720, 540, Qt::green),
                                  filledImage(720, 540, Qt::blue)};
    // Three pictures make two columns and two rows. The width is 2 * 720 + 14 = 1454 and the
    // height 2 * 540 + 14 = 1094; the lone picture of the second row starts at (1454 - 720) / 2 =
    // 367.
    const auto sheet = ImageIOUtil::contactSheet(images, 720, 14);
    ASSERT_TRUE(sheet);
    ASSERT_EQ(sheet->size(), QSize(1454, 1094));
    EXPECT_EQ(sheet->format(), QImage::Format_ARGB32_Premultiplied);

    EXPECT_EQ(sheet->pixelColor(0, 0), QColor(Qt::red));
    // The last pixel of the first cell, which with the one at the origin shows that the picture
    // covers its cell from corner to corner.
    EXPECT_EQ(sheet->pixelColor(719, 539), QColor(Qt::red));
    EXPECT_EQ(sheet->pixelColor(727, 100), kSheet); // the gap between columns
    EXPECT_EQ(sheet->pixelColor(734, 0), QColor(Qt::green));
    EXPECT_EQ(sheet->pixelColor(100, 547), kSheet); // the gap between rows
    // Second row: the only picture sits at x = 367.
    EXPECT_EQ(sheet->pixelColor(366, 554), kSheet);
    EXPECT_EQ(sheet->pixelColor(367, 554), QColor(Qt::blue));
    // 367 + 720 - 1 = 1086 is the picture's last column, and 1093 the sheet's last row.
    EXPECT_EQ(sheet->pixelColor(1086, 1093), QColor(Qt::blue));
    EXPECT_EQ(sheet->pixelColor(1087, 1093), kSheet);
}

struct GridCase {
    int count;
    QSize sheet;
};

class ContactSheetGrid : public ::testing::TestWithParam<GridCase> {};

// The table fits a column count of the square root rounded up, with as many rows as are then
// needed. Five pictures take three columns and two rows: 3 * 100 + 2 * 10 = 320 wide and 2 * 75 +
// 10 = 160 high.
TEST_P(ContactSheetGrid, ChoosesColumnsAndRows) {
    const GridCase c = GetParam();
    // The copies share one picture's data, so even sixteen of them cost next to nothing. Its 4:3
    // shape sets the cell height of 75.
    const QList<QImage> images(c.count, filledImage(40, 30, Qt::red));
    const auto sheet = ImageIOUtil::contactSheet(images, 100, 10);
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->size(), c.sheet);
}

// Cells are 100 × 75 with a gap of 10.
INSTANTIATE_TEST_SUITE_P(Counts, ContactSheetGrid,
                         ::testing::Values(GridCase{2, {210, 75}},   // one row of two
                                           GridCase{4, {210, 160}},  // two by two
                                           GridCase{5, {320, 160}},  // three columns
                                           GridCase{9, {320, 245}},  // three by three
                                           GridCase{10, {430, 245}}, // four columns, three rows
                                           GridCase{16, {430, 330}}),
                         [](const auto& test) { return "Of" + std::to_string(test.param.count); });

TEST(ContactSheet, EachPictureFillsItsCellCutAboutTheCentre) {
    // A square picture in a 4:3 cell: scaled to the cell's width, its top and bottom are cut off.
    QImage square(100, 100, QImage::Format_ARGB32_Premultiplied);
    square.fill(Qt::green);
    for (int y = 0; y < 100; ++y) {
        for (int x = 0; x < 100; ++x) {
            if (y < 12 || y >= 88) {
                square.setPixelColor(x, y, Qt::blue);
            }
        }
    }
    // The first picture gives the cells their shape, here 400 by 300, so the square has to come
    // second. With no gap, its cell begins right at x = 400.
    const auto sheet = ImageIOUtil::contactSheet({filledImage(400, 300, Qt::red), square}, 400, 0);
    ASSERT_TRUE(sheet);
    ASSERT_EQ(sheet->size(), QSize(800, 300));
    // The square becomes 400 × 400, centred: 50 pixels cut at top and bottom, so its blue bands
    // (48 pixels each once scaled) are gone.
    for (int y : {0, 150, 299}) {
        EXPECT_EQ(sheet->pixelColor(600, y), QColor(Qt::green)) << y;
        EXPECT_EQ(sheet->pixelColor(400, y), QColor(Qt::green)) << y;
        // The last column of the left picture: next to the green at x = 400, it shows that neither
        // picture bleeds across the seam.
        EXPECT_EQ(sheet->pixelColor(399, y), QColor(Qt::red)) << y;
    }
}

TEST(ContactSheet, CellHeightRoundsHalvesUp) {
    // 8 × 3 in a cell 4 wide: 1.5 rounds to 2.
    const auto sheet =
        ImageIOUtil::contactSheet({filledImage(8, 3, Qt::red), filledImage(8, 3, Qt::red)}, 4, 0);
    ASSERT_TRUE(sheet);
    // Two cells of 4 side by side without a gap make the width of 8. Truncating 1.5 would have
    // left a height of 1.
    EXPECT_EQ(sheet->size(), QSize(8, 2));
}

TEST(ContactSheet, NoneOneOrImpossibleSheets) {
    EXPECT_FALSE(ImageIOUtil::contactSheet({}, 720, 14));

    const QImage only = filledImage(30, 20, Qt::red);
    const auto single = ImageIOUtil::contactSheet({only}, 720, 14);
    ASSERT_TRUE(single);
    // A lone picture is its own sheet: it is returned with its data shared, not scaled to the cell
    // width of 720.
    EXPECT_EQ(single->cacheKey(), only.cacheKey());

    const QList<QImage> two = {only, only};
    // A cell width of 0 leaves nothing to paint on, so there is no sheet.
    EXPECT_FALSE(ImageIOUtil::contactSheet(two, 0, 14));
    EXPECT_FALSE(ImageIOUtil::contactSheet(two, 1'000'000, 14)); // far beyond any canvas we paint
}

TEST(ReadLarge, GivesThePictureAPlainReadGives) {
    // Large and small, whole and reduced (by eighths and beyond), JPEG and PNG: the same pixels as
    // QImageReader::read, whatever memory they come in.
    QTemporaryDir dir;
    QRandomGenerator random(3);
    // At four bytes a pixel this takes about 16 MB, which makes it the large case; the smaller one
    // is scaled down from it.
    QImage noisy(2400, 1700, QImage::Format_RGB32);
    for (int y = 0; y < noisy.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(noisy.scanLine(y));
        for (int x = 0; x < noisy.width(); ++x) {
            // Red and green change with the position and blue is noise, so a shifted row, a
            // swapped channel or a skipped pixel shows up in the comparison.
            line[x] = qRgb(x % 256, y % 256, int(random.bounded(256)));
        }
    }
    const struct {
        const char* format;
        QSize size;
        // The size asked of the reader; a default QSize is invalid and means the picture is read
        // at full size.
        QSize scaled;
    } cases[] = {
        {"jpeg", QSize(2400, 1700), QSize()},         {"jpeg", QSize(2400, 1700), QSize(1300, 921)},
        {"jpeg", QSize(2400, 1700), QSize(250, 177)}, {"jpeg", QSize(300, 200), QSize()},
        {"png", QSize(2400, 1700), QSize(1300, 921)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.format) + " " + std::to_string(c.scaled.width()));
        const QString file = dir.filePath(QStringLiteral("picture.") + QString::fromLatin1(c.format));
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(encoded(noisy.scaled(c.size), c.format, 90));
        // Closed before the readers open the file, so that no bytes are still waiting in the write
        // buffer.
        out.close();
        // Two readers, because reading moves a reader on through its file: a second read from the
        // same one would not start at the picture again.
        QImageReader plain(file);
        QImageReader large(file);
        if (c.scaled.isValid()) {
            plain.setScaledSize(c.scaled);
            large.setScaledSize(c.scaled);
        }
        const QImage expected = plain.read();
        ASSERT_FALSE(expected.isNull());
        // QImage compares sizes and pixels, not addresses, so the two may hold their data in
        // different kinds of memory. For JPEG, equality also needs both to take the same scaling
        // path in the decoder.
        EXPECT_EQ(Snapwell::ImageIOUtil::readLarge(large), expected);
    }
    QImageReader missing(dir.filePath(QStringLiteral("none.jpg")));
    EXPECT_TRUE(Snapwell::ImageIOUtil::readLarge(missing).isNull());
}
