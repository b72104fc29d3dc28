/*
 * Tests the reduced JPEG decoder against synthetic pictures written to a temporary directory.
 * `detailed` paints a repeatable picture, the fixture's `write` stores it, and
 * `ReducedJPEG::decode` reads it back at a wanted size. Since JPEG is lossy and scalers differ
 * slightly, the result is compared with Qt's own scaled read through `psnr` and not pixel by
 * pixel. Other tests cover grey input, pictures held while more are decoded, and input that must
 * yield nothing.
 */
#include "imaging/ReducedJPEG.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QPainter>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <cmath>

using namespace Qt::StringLiterals;

namespace ReducedJPEG = Snapwell::ReducedJPEG;

namespace {

// Detail everywhere (gradients, hard edges, noise), as a camera's picture has.
QImage detailed(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    // The fixed seed gives the same noise on every run, so the quality threshold can't pass or
    // fail by chance.
    QRandomGenerator random(11);
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const int n = int(random.bounded(30));
            // The gradients reach 219 at most and the checkerboard 200; with noise of up to 29
            // every channel stays below 256 and can't spill into its neighbour.
            line[x] = qRgb(x * 220 / width + n, y * 220 / height + n, ((x / 37 + y / 23) % 2) * 200 + n);
        }
    }
    return image;
}

// Peak signal to noise ratio of `b` against `a` over the colour channels, in dB (99 when equal).
double psnr(const QImage& a, const QImage& b) {
    const QImage x = a.convertToFormat(QImage::Format_RGB32);
    const QImage y = b.convertToFormat(QImage::Format_RGB32);
    double squares = 0;
    for (int row = 0; row < x.height(); ++row) {
        for (int column = 0; column < x.width(); ++column) {
            const QRgb p = x.pixel(column, row);
            const QRgb q = y.pixel(column, row);
            const int dr = qRed(p) - qRed(q);
            const int dg = qGreen(p) - qGreen(q);
            const int db = qBlue(p) - qBlue(q);
            squares += double(dr * dr + dg * dg + db * db);
        }
    }
    const double mean = squares / (3.0 * double(x.width()) * double(x.height()));
    return mean == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mean);
}

class ReducedJPEGTest : public ::testing::Test {
protected:
    QString write(const QString& name, const QImage& image, const char* format = "JPEG") {
        const QString file = dir.filePath(name);
        // EXPECT and not ASSERT, because gtest's fatal assertions return without a value and this
        // function returns a path.
        EXPECT_TRUE(image.save(file, format, 92));
        return file;
    }

    // Each test gets its own fixture object, so the directory and its files go away when that test
    // ends.
    QTemporaryDir dir;
};

struct Reduction {
    QSize stored;
    QSize wanted;
};

// Joins the fixture with the parameter interface, so the parameterised test can use `write` as
// well.
class ReducedJPEGSizes : public ReducedJPEGTest, public ::testing::WithParamInterface<Reduction> {};

// Whatever eighths the decoder first scales to (all, seven, four, two, one), and at the picture's own
// size, the reduction looks as Qt's reader makes it.
TEST_P(ReducedJPEGSizes, LooksAsQtsScaledReadAtTheWantedSize) {
    const Reduction reduction = GetParam();
    const QString file = write(u"shot.jpg"_s, detailed(reduction.stored.width(), reduction.stored.height()));
    const std::optional<QImage> reduced = ReducedJPEG::decode(file, reduction.wanted);
    ASSERT_TRUE(reduced);
    EXPECT_EQ(reduced->size(), reduction.wanted);
    EXPECT_EQ(reduced->format(), QImage::Format_RGB32);

    QImageReader reader(file);
    reader.setScaledSize(reduction.wanted);
    const QImage qt = reader.read();
    // Fatal, since a failed read gives a null image and `psnr` needs matching sizes.
    ASSERT_EQ(qt.size(), reduction.wanted);
    EXPECT_GE(psnr(qt, *reduced), 45.0);
}

// Width and height may shrink by different factors: 1000 of 1200 is 0.83, 700 of 800 is 0.875.
// Sizes such as 149 × 99 fall just short of an exact eighth, 150 × 100.
INSTANTIATE_TEST_SUITE_P(
    Scales, ReducedJPEGSizes,
    ::testing::Values(Reduction{{1200, 800}, {1200, 800}}, Reduction{{1200, 800}, {1000, 700}},
                      Reduction{{1200, 800}, {555, 371}}, Reduction{{1201, 803}, {300, 190}},
                      Reduction{{1200, 800}, {149, 99}}, Reduction{{1200, 800}, {1, 1}}));

TEST_F(ReducedJPEGTest, GreyPicturesComeOutGrey) {
    QImage grey(400, 300, QImage::Format_Grayscale8);
    for (int y = 0; y < grey.height(); ++y) {
        std::fill_n(grey.scanLine(y), grey.width(), uchar(y * 255 / grey.height()));
    }
    const std::optional<QImage> reduced = ReducedJPEG::decode(write(u"grey.jpg"_s, grey), {100, 75});
    ASSERT_TRUE(reduced);
    for (int y = 0; y < reduced->height(); y += 7) {
        const QRgb pixel = reduced->pixel(50, y);
        EXPECT_EQ(qRed(pixel), qGreen(pixel));
        EXPECT_EQ(qGreen(pixel), qBlue(pixel));
        // Output row y covers stored rows 4y to 4y + 3, whose middle is 4y + 2. For y = 7 that is
        // row 30, so 30 × 255 / 300 = 25, with 3 levels allowed for compression and scaling.
        EXPECT_NEAR(qRed(pixel), (4 * y + 2) * 255 / 300, 3) << y;
    }
}

TEST_F(ReducedJPEGTest, PicturesHeldStayAsTheyWereWhileOthersComeAndGo) {
    // Pictures that go hand their memory on to the next ones; a picture still held never does.
    const QString first = write(u"first.jpg"_s, detailed(600, 400));
    QImage other = detailed(600, 400);
    // Inverted, so that any pixel of the second picture landing in the held one shows up clearly.
    other.invertPixels();
    const QString second = write(u"second.jpg"_s, other);
    const std::optional<QImage> held = ReducedJPEG::decode(first, {300, 200});
    ASSERT_TRUE(held);
    // `copy()` duplicates the pixels; a plain assignment would share them with `held` and change
    // along with it.
    const QImage copy = held->copy();
    // The first pass has the very size of the held picture, the later ones shrink to 295 × 195.
    // Each `passing` is released before the next decode.
    for (int i = 0; i < 6; ++i) {
        const std::optional<QImage> passing = ReducedJPEG::decode(second, {300 - i, 200 - i});
        ASSERT_TRUE(passing);
        EXPECT_EQ(passing->size(), QSize(300 - i, 200 - i));
    }
    EXPECT_EQ(*held, copy);
    const std::optional<QImage> again = ReducedJPEG::decode(first, {300, 200});
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, copy);
}

TEST_F(ReducedJPEGTest, NothingForWhatItCannotReduce) {
    const QString jpeg = write(u"shot.jpg"_s, detailed(200, 100));
    const QString png = write(u"shot.png"_s, detailed(200, 100), "PNG");
    const QString broken = dir.filePath(u"broken.jpg"_s);
    {
        QFile file(broken);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("\xFF\xD8\xFF\xE0 not really a picture");
    }
    ASSERT_TRUE(QDir(dir.path()).mkdir(u"folder.jpg"_s));
    // The stored picture is 200 × 100, so 201 and 101 each ask for one pixel of enlargement, in
    // one direction only. The PNG is a valid picture in the wrong format, and the folder exists
    // but holds no bytes to read.
    const struct {
        QString path;
        QSize size;
    } cases[] = {
        {dir.filePath(u"missing.jpg"_s), {100, 50}},
        {dir.filePath(u"folder.jpg"_s), {100, 50}},
        {png, {100, 50}},
        {broken, {100, 50}},
        {jpeg, {201, 50}},
        {jpeg, {100, 101}},
        {jpeg, {0, 50}},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(ReducedJPEG::decode(c.path, c.size))
            << c.path.toStdString() << " at " << c.size.width() << " × " << c.size.height();
    }
}

} // namespace
