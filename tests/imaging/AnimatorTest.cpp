/*
 * Tests GIF writing and reading mostly by round trip: synthetic pictures go through writeGIF,
 * writePosesGIF or a GIFWriter into a temporary folder, and the file is then looked at in two
 * ways. GIFTestSupport::inspectFile reports what is stored, such as frame rectangles, palettes and
 * delays, while Animator::decodeGIF gives the composed full-screen pictures. The DecodeGIF tests
 * leave the writer out and hand the decoder frames built by GIFTestSupport, so that disposal,
 * interlacing, truncation and limits can be set exactly. Random content comes from fixed seeds, so
 * a failing run can be repeated.
 */
#include "imaging/Animator.h"

#include "GIFTestSupport.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageWriter>
#include <QPainter>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <sys/stat.h>

using namespace Qt::StringLiterals;

namespace Animator = Snapwell::Animator;
using GIFTestSupport::control;
using GIFTestSupport::RawFrame;

namespace {

QImage solid(int width, int height, QColor colour) {
    // The format carries alpha and fill() overwrites it too, so Qt::transparent gives a wholly
    // clear picture, which the transparency test starts from.
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(colour);
    return image;
}

// Left half `left`, right half `right`: probes tell where a frame was cut.
QImage halves(int width, int height, QColor left, QColor right) {
    // The whole picture takes `right` first and the left part is painted over it; with an odd
    // width the integer division leaves the extra column to `right`.
    QImage image = solid(width, height, right);
    QPainter painter(&image);
    painter.fillRect(0, 0, width / 2, height, left);
    return image;
}

// The tolerance leaves room for palette rounding and JPEG loss. Alpha gets none: a clear pixel
// reads as black with alpha 0 and would otherwise pass for a black one.
bool nearFrame(QRgb actual, QColor expected, int tolerance = 12) {
    return qAbs(qRed(actual) - expected.red()) <= tolerance &&
           qAbs(qGreen(actual) - expected.green()) <= tolerance &&
           qAbs(qBlue(actual) - expected.blue()) <= tolerance && qAlpha(actual) == 255;
}

// A file that cannot be opened gives an empty array, which decodeGIF refuses, so callers stop at
// their check of the decoded result.
QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// ASSERT_TRUE needs a function returning void, and on failure it leaves only this helper; the
// calling test is marked as failed but goes on.
void writeJPEG(const QImage& image, const QString& path) {
    QImageWriter writer(path, "jpeg");
    writer.setQuality(95);
    ASSERT_TRUE(writer.write(image)) << path.toStdString();
}

// Where the dark square of `noisyRecording` is in frame `i`: half the picture wide and high, crossing
// half of it over the recording.
QRect squareAt(int side, int count, int i) {
    // Multiplying before dividing keeps the steps even. With side 160 and count 8 the square is 80
    // wide, covers rows 53 to 132 and moves 10 pixels a frame, from x = 0 to x = 70. As `i` stays
    // below `count`, x stays below side / 2 and the square remains inside the picture.
    return QRect(i * side / (2 * count), side / 3, side / 2, side / 2);
}

// A recording of `count` frames: a still background with a fine texture, a dark square crossing it
// when `moving`, and fresh sensor noise on every frame, as a webcam gives.
QList<QImage> noisyRecording(int side, int count, bool moving) {
    // Texture and noise have generators of their own, and the square draws from neither. Two
    // recordings of the same side therefore share wall and noise whether or not the square moves,
    // which makes their file sizes comparable.
    QRandomGenerator texture(3);
    QImage wall(side, side, QImage::Format_RGB32);
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) {
            const int grain = static_cast<int>(texture.bounded(24));
            // bounded(24) gives 0 to 23 and the gradients add at most 59, so the brightest red is
            // 150 + 23 + 59 = 232. That leaves headroom for the noise added later without
            // clipping.
            wall.setPixel(x, y, qRgb(150 + grain + x * 60 / side, 130 + grain, 110 + grain + y * 60 / side));
        }
    }
    QList<QImage> frames;
    QRandomGenerator noise(4);
    for (int i = 0; i < count; ++i) {
        // Each frame starts from the clean wall, so noise does not pile up from frame to frame.
        QImage frame = wall.copy();
        if (moving) {
            // The temporary painter is destroyed at the end of this statement, so painting is over
            // before the scan lines are written to directly.
            QPainter(&frame).fillRect(squareAt(side, count, i), QColor(40, 60, 90));
        }
        for (int y = 0; y < side; ++y) {
            // RGB32 stores each pixel as one 32-bit QRgb, which is what makes this cast valid;
            // another format would need other access.
            auto* line = reinterpret_cast<QRgb*>(frame.scanLine(y));
            for (int x = 0; x < side; ++x) {
                const auto noisy = [&noise](int value) {
                    // The offset runs evenly from -6 to 6. Two noisy readings of one spot then
                    // differ by about 4.3 levels on average, the figure behind the 6.0 limit used
                    // on decoded frames.
                    return std::clamp(value + static_cast<int>(noise.bounded(13)) - 6, 0, 255);
                };
                line[x] = qRgb(noisy(qRed(line[x])), noisy(qGreen(line[x])), noisy(qBlue(line[x])));
            }
        }
        frames.append(frame);
    }
    return frames;
}

// The mean difference per channel between two pictures of one size over `area`.
double meanDifference(const QImage& a, const QImage& b, QRect area) {
    // QRect's bottom() and right() are the last row and column inside it, hence `<=` in the loops
    // and width × height as the pixel count. `area` must be non-empty and lie inside both
    // pictures. Alpha is not compared.
    double sum = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QRgb p = a.pixel(x, y);
            const QRgb q = b.pixel(x, y);
            sum += qAbs(qRed(p) - qRed(q)) + qAbs(qGreen(p) - qGreen(q)) + qAbs(qBlue(p) - qBlue(q));
        }
    }
    return sum / (3.0 * area.width() * area.height());
}

// The mean of each channel over `area`, as one number per channel added up.
double meanLevel(const QImage& image, QRect area) {
    double sum = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QRgb p = image.pixel(x, y);
            sum += qRed(p) + qGreen(p) + qBlue(p);
        }
    }
    // Dividing by three times the pixel count gives a single level averaged over the channels: a
    // flat grey of 120 gives 120.
    return sum / (3.0 * area.width() * area.height());
}

// GoogleTest builds a new fixture for each test, so tests do not see each other's files, and the
// folder is deleted with the fixture. path() only joins names; nothing has to exist there yet.
class AnimatorTest : public ::testing::Test {
protected:
    QString path(const QString& name) const { return dir.filePath(name); }
    QTemporaryDir dir;
};

} // namespace

TEST(Boomerang, PlaysForwardThenBackWithoutRepeatingTheEnds) {
    struct Case {
        int count;
        QList<int> expected;
    };
    // In a loop the last frame leads straight into the first, so repeating either end would hold
    // it for two delays. From two frames up the length is 2n - 2: five frames give 0 to 4 forward
    // and 3, 2, 1 back, eight in all.
    const QList<Case> cases{{0, {}}, {1, {0}}, {2, {0, 1}}, {3, {0, 1, 2, 1}}, {5, {0, 1, 2, 3, 4, 3, 2, 1}}};
    for (const Case& c : cases) {
        QList<QImage> frames;
        for (int i = 0; i < c.count; ++i) {
            // The width serves as the frame's identity, as the pixels are never set or read. It
            // starts at 1 because a picture of width 0 would be null.
            frames.append(QImage(i + 1, 1, QImage::Format_ARGB32_Premultiplied));
        }
        QList<int> order;
        for (const QImage& frame : Animator::boomerang(frames)) {
            order.append(frame.width() - 1);
        }
        EXPECT_EQ(order, c.expected) << c.count;
    }
    EXPECT_EQ(Animator::boomerang(QList<QImage>(22, solid(2, 2, Qt::red))).size(), 42);
}

TEST_F(AnimatorTest, WritesLoopingGIFWithOneDelayAndOwnPalettePerFrame) {
    const QList<QColor> colours{Qt::red, Qt::green, Qt::blue, Qt::white};
    QList<QImage> frames;
    for (const QColor& colour : colours) {
        frames.append(halves(3000, 2000, colour, Qt::black));
    }
    // The longer side, 3000, is brought down to 900, a factor of 0.3, so 2000 rows become 600.
    ASSERT_TRUE(Animator::writeGIF(frames, 0.25, 900, path(u"a.gif"_s)));

    const auto info = GIFTestSupport::inspectFile(path(u"a.gif"_s));
    ASSERT_TRUE(info);
    EXPECT_EQ(info->width, 900);
    EXPECT_EQ(info->height, 600);
    // In the GIF looping extension a count of zero means repeat without end.
    EXPECT_EQ(info->loopCount, 0);
    EXPECT_FALSE(info->globalColourMap);
    ASSERT_EQ(info->frames.size(), 4);
    // The first frame has nothing to build on, so it must cover the whole screen.
    EXPECT_EQ(QSize(info->frames[0].width, info->frames[0].height), QSize(900, 600));
    for (const auto& frame : info->frames) {
        // Later frames hold only the left half, where the colour changed; each plays as 900 × 600.
        EXPECT_TRUE(QRect(0, 0, 900, 600).contains(QRect(frame.left, frame.top, frame.width, frame.height)));
        EXPECT_TRUE(frame.localColourMap);
        EXPECT_EQ(frame.delayCentiseconds, 25);
    }

    const auto decoded = Animator::decodeGIF(readAll(path(u"a.gif"_s)));
    ASSERT_TRUE(decoded);
    EXPECT_DOUBLE_EQ(decoded->delay, 0.25);
    ASSERT_EQ(decoded->frames.size(), 4);
    for (qsizetype i = 0; i < 4; ++i) {
        const QImage& frame = decoded->frames[i];
        EXPECT_EQ(frame.size(), QSize(900, 600));
        EXPECT_EQ(frame.format(), QImage::Format_ARGB32_Premultiplied);
        // The probes are the centres of the two halves, well away from column 450, where scaling
        // may blend the colours.
        EXPECT_TRUE(nearFrame(frame.pixel(225, 300), colours[i])) << i;
        EXPECT_TRUE(nearFrame(frame.pixel(675, 300), Qt::black)) << i;
    }
}

TEST_F(AnimatorTest, BusyFramesComeBackPixelForPixel) {
    // Every pixel picked at random from a few well-spaced colours: the packed data fills and restarts
    // its code table many times over, at every code width.
    for (const int colours : {4, 256}) {
        // With 256 colours the index is split into 3 bits of red, 3 of green and 2 of blue: 200
        // gives (0, 36, 255). Neighbouring levels are at least 36 apart, three times nearFrame's
        // tolerance, so a wrongly decoded index cannot pass as the right one.
        QList<QColor> palette;
        for (int i = 0; i < colours; ++i) {
            palette.append(colours == 4 ? QColor::fromRgb(i & 1 ? 255 : 0, i & 2 ? 255 : 0, 128)
                                        : QColor::fromRgb((i & 7) * 36, ((i >> 3) & 7) * 36, (i >> 6) * 85));
        }
        QRandomGenerator random(colours);
        QImage frame(733, 517, QImage::Format_RGB32);
        for (int y = 0; y < frame.height(); ++y) {
            for (int x = 0; x < frame.width(); ++x) {
                frame.setPixelColor(x, y, palette[static_cast<qsizetype>(random.bounded(colours))]);
            }
        }
        // At 733 × 517 the frame is under the limit, so no scaling blurs the comparison. Mirroring
        // changes nearly the whole picture; with an odd width only the middle column, 366, is its
        // own mirror image.
        ASSERT_TRUE(Animator::writeGIF({frame, frame.mirrored(true, false)}, 0.1, 900, path(u"busy.gif"_s)));
        const auto decoded = Animator::decodeGIF(readAll(path(u"busy.gif"_s)));
        ASSERT_TRUE(decoded);
        ASSERT_EQ(decoded->frames.size(), 2);
        const QImage mirrored = frame.mirrored(true, false);
        // Wrong pixels are counted and checked once, so a broken codec gives one message instead
        // of up to 757,922.
        int wrong = 0;
        for (int y = 0; y < frame.height(); ++y) {
            for (int x = 0; x < frame.width(); ++x) {
                wrong += nearFrame(decoded->frames[0].pixel(x, y), frame.pixelColor(x, y)) ? 0 : 1;
                wrong += nearFrame(decoded->frames[1].pixel(x, y), mirrored.pixelColor(x, y)) ? 0 : 1;
            }
        }
        EXPECT_EQ(wrong, 0) << colours;
    }
}

TEST_F(AnimatorTest, FramesWithinTheLimitKeepTheirSize) {
    struct Case {
        QSize frame;
        qint64 maxPixel;
        QSize written;
    };
    // The longer side decides and small frames are not enlarged. 600 × 1200 under 900 takes the
    // factor 0.75 and becomes 450 × 900; 1001 × 333 under 100 gives 33.27 rows, kept as 33.
    const QList<Case> cases{
        {{400, 300}, 900, {400, 300}},  {{900, 600}, 900, {900, 600}},
        {{600, 1200}, 900, {450, 900}}, {{1001, 333}, 100, {100, 33}}, // sides truncate toward zero
        {{1000, 1}, 10, {1000, 1}}, // a 10 × 0 copy cannot be made: written as it is
    };
    for (const Case& c : cases) {
        const QString file = path(QStringLiteral("f.gif"));
        ASSERT_TRUE(
            Animator::writeGIF({solid(c.frame.width(), c.frame.height(), Qt::red)}, 0.1, c.maxPixel, file));
        const auto info = GIFTestSupport::inspectFile(file);
        ASSERT_TRUE(info);
        ASSERT_EQ(info->frames.size(), 1);
        EXPECT_EQ(QSize(info->frames[0].width, info->frames[0].height), c.written) << c.frame.width();
    }
}

TEST_F(AnimatorTest, MixedFrameSizesShareTheLargestScreen) {
    // One frame is wider and the other taller, so the screen must be 400 × 500, a size that
    // neither of them has.
    ASSERT_TRUE(Animator::writeGIF({solid(400, 300, Qt::red), solid(200, 500, Qt::blue)}, 0.5, 900,
                                   path(u"mixed.gif"_s)));
    const auto decoded = Animator::decodeGIF(readAll(path(u"mixed.gif"_s)));
    ASSERT_TRUE(decoded);
    ASSERT_EQ(decoded->frames.size(), 2);
    EXPECT_EQ(decoded->frames[1].size(), QSize(400, 500));
    // Row 400 lies below the first frame's 300 rows, so only the second frame can have painted it.
    EXPECT_TRUE(nearFrame(decoded->frames[1].pixel(100, 400), Qt::blue));
    // Each frame starts from a clear screen: the first frame's red does not show through.
    EXPECT_EQ(qAlpha(decoded->frames[1].pixel(300, 100)), 0);
}

TEST_F(AnimatorTest, TransparentPixelsStayTransparent) {
    // A GIF pixel is either opaque or fully clear, so the picture uses just those two states,
    // split at column 32 with a probe on each side.
    QImage frame = solid(64, 64, Qt::transparent);
    QPainter(&frame).fillRect(32, 0, 32, 64, Qt::green);
    ASSERT_TRUE(Animator::writeGIF({frame}, 0.1, 900, path(u"t.gif"_s)));
    const auto decoded = Animator::decodeGIF(readAll(path(u"t.gif"_s)));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(qAlpha(decoded->frames[0].pixel(10, 32)), 0);
    EXPECT_TRUE(nearFrame(decoded->frames[0].pixel(50, 32), Qt::green));
}

TEST_F(AnimatorTest, DelaysRoundTripInHundredthsWithAFloor) {
    struct Case {
        double written;
        int centiseconds;
        double read;
    };
    // Writing rounds to the nearest hundredth: 1/15 s is 6.67 and is stored as 7. The field has 16
    // bits, so 1000 s stops at 65535. The floor of 0.02 s is applied on reading only: 0.01 and 0
    // are stored as 1 and 0 but both come back as 0.02.
    const QList<Case> cases{{0.75, 75, 0.75}, {1.5, 150, 1.5}, {1.0 / 15.0, 7, 0.07},
                            {0.01, 1, 0.02},  {0.0, 0, 0.02},  {1000.0, 65535, 655.35}};
    for (const Case& c : cases) {
        // The two colours differ so that the second frame has a real change to store; its delay is
        // the one inspected below.
        ASSERT_TRUE(Animator::writeGIF({solid(8, 8, Qt::red), solid(8, 8, Qt::blue)}, c.written, 900,
                                       path(u"d.gif"_s)));
        const auto info = GIFTestSupport::inspectFile(path(u"d.gif"_s));
        ASSERT_TRUE(info);
        EXPECT_EQ(info->frames[1].delayCentiseconds, c.centiseconds) << c.written;
        const auto decoded = Animator::decodeGIF(readAll(path(u"d.gif"_s)));
        ASSERT_TRUE(decoded);
        EXPECT_NEAR(decoded->delay, c.read, 1e-9) << c.written;
    }
}

TEST_F(AnimatorTest, NothingToWriteOrNowhereToWriteIsFalse) {
    EXPECT_FALSE(Animator::writeGIF({}, 0.1, 900, path(u"empty.gif"_s)));
    EXPECT_FALSE(QFile::exists(path(u"empty.gif"_s)));
    // One null picture makes the whole call fail, and no partial file is left. GIFWriter::add
    // behaves differently: it turns a null picture away and the writer stays usable.
    EXPECT_FALSE(Animator::writeGIF({solid(4, 4, Qt::red), QImage()}, 0.1, 900, path(u"null.gif"_s)));
    EXPECT_FALSE(QFile::exists(path(u"null.gif"_s)));
    // A missing folder is not created; the call just reports failure.
    EXPECT_FALSE(Animator::writeGIF({solid(4, 4, Qt::red)}, 0.1, 900, path(u"missing/folder/a.gif"_s)));
}

TEST_F(AnimatorTest, ReplacesTheFileWholeAndReadableByOthers) {
    QFile old(path(u"r.gif"_s));
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("old contents");
    old.close();
    // The umask limits the permissions of newly created files. Setting it to 022, which lets
    // others read, keeps the permission check below independent of the environment the tests run
    // in.
    const mode_t previous = umask(022);
    const bool written = Animator::writeGIF({solid(4, 4, Qt::red)}, 0.1, 900, path(u"fresh.gif"_s)) &&
                         Animator::writeGIF({solid(4, 4, Qt::red)}, 0.1, 900, path(u"r.gif"_s));
    // The umask belongs to the whole process, so it is put back before any assertion can leave the
    // test.
    umask(previous);
    ASSERT_TRUE(written);
    EXPECT_TRUE(GIFTestSupport::inspectFile(path(u"r.gif"_s)));
    // The companion and the web gallery serve these files.
    EXPECT_TRUE(QFileInfo(path(u"fresh.gif"_s)).permissions() & QFile::ReadOther);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 2); // no temporary left behind
}

TEST_F(AnimatorTest, PosesNeedTwoReadableShots) {
    writeJPEG(solid(600, 400, Qt::red), path(u"1.jpg"_s));
    writeJPEG(solid(600, 400, Qt::blue), path(u"3.jpg"_s));
    EXPECT_FALSE(Animator::writePosesGIF({path(u"1.jpg"_s)}, path(u"one.gif"_s)));
    EXPECT_FALSE(QFile::exists(path(u"one.gif"_s)));
    // Two paths are not enough: only shots that can be read count, and here one is left.
    EXPECT_FALSE(Animator::writePosesGIF({path(u"1.jpg"_s), path(u"none.jpg"_s)}, path(u"miss.gif"_s)));
    EXPECT_FALSE(QFile::exists(path(u"miss.gif"_s)));

    // An unreadable shot in the middle is skipped and the others still make an animation.
    ASSERT_TRUE(
        Animator::writePosesGIF({path(u"1.jpg"_s), path(u"none.jpg"_s), path(u"3.jpg"_s)}, path(u"p.gif"_s)));
    const auto info = GIFTestSupport::inspectFile(path(u"p.gif"_s));
    ASSERT_TRUE(info);
    ASSERT_EQ(info->frames.size(), 2);
    // Two frames of 1.5 s make a loop of 3 s, as do the four frames of 0.75 s in the next test.
    // The delay therefore follows the two shots that were read; sharing 3 s among the three paths
    // would give 100.
    EXPECT_EQ(info->frames[0].delayCentiseconds, 150);
    EXPECT_EQ(info->loopCount, 0);
}

TEST_F(AnimatorTest, PosesAreCutToTheFirstShotsAspect) {
    // A large portrait first shot (reduced to 900), then a landscape shot with its left half marked.
    writeJPEG(solid(2000, 3000, Qt::red), path(u"portrait.jpg"_s));
    writeJPEG(halves(1200, 800, Qt::green, Qt::blue), path(u"landscape.jpg"_s));
    writeJPEG(solid(600, 900, Qt::white), path(u"small.jpg"_s));
    ASSERT_TRUE(Animator::writePosesGIF(
        {path(u"portrait.jpg"_s), path(u"landscape.jpg"_s), path(u"small.jpg"_s), path(u"portrait.jpg"_s)},
        path(u"p.gif"_s)));
    const auto info = GIFTestSupport::inspectFile(path(u"p.gif"_s));
    ASSERT_TRUE(info);
    ASSERT_EQ(info->frames.size(), 4);
    EXPECT_EQ(info->frames[0].delayCentiseconds, 75);
    // 2000 × 3000 fitted to 900 gives 600 × 900, and its 2 : 3 shape is the one the other shots
    // are cut to.
    EXPECT_EQ(QSize(info->frames[0].width, info->frames[0].height), QSize(600, 900));
    // 900 × 600 cut about its centre to 2 : 3.
    EXPECT_EQ(QSize(info->frames[1].width, info->frames[1].height), QSize(400, 600));
    // This shot already has the right shape and size. It follows a frame smaller than the screen,
    // so it is stored whole and its rectangle shows its full size.
    EXPECT_EQ(QSize(info->frames[2].width, info->frames[2].height), QSize(600, 900));

    const auto decoded = Animator::decodeGIF(readAll(path(u"p.gif"_s)));
    ASSERT_TRUE(decoded);
    EXPECT_TRUE(nearFrame(decoded->frames[0].pixel(300, 450), Qt::red, 20));
    // The cut takes 250 columns from each side of 900, so the colour border moves from 450 to 200.
    // Columns 100 and 300 are the middles of the green and blue halves; a cut that was off centre
    // by 100 columns or more would put one of them on or past the border.
    EXPECT_TRUE(nearFrame(decoded->frames[1].pixel(100, 300), Qt::green, 20));
    EXPECT_TRUE(nearFrame(decoded->frames[1].pixel(300, 300), Qt::blue, 20));
}

TEST(DecodeGIF, ComposesFramesHonouringDisposalAndTransparency) {
    // Frame 0 paints the 4 × 4 screen red; frame 1 puts blue at (1,1)–(2,2) with a transparent
    // corner; frame 2 paints one green pixel at (0,0).
    const std::vector<RawFrame> base{
        {0, 0, 4, 4, std::vector<GifPixelType>(16, 0), control(DISPOSE_DO_NOT, 10), false},
        {1, 1, 2, 2, {2, 2, 2, 3}, control(DISPOSE_DO_NOT, 20, 3), false},
        {0, 0, 1, 1, {1}, control(DISPOSE_DO_NOT, 30), false},
    };
    struct Case {
        int disposal;
        QColor atOneOne; // in frame 2, where frame 1 drew blue
        QColor atTwoTwo; // in frame 1, the transparent corner
    };
    // Disposal acts on a frame's rectangle after it has been shown, so frame 1's mode is visible
    // only in frame 2. Keeping leaves blue at (1,1), background clears it, and previous brings
    // back the red from before frame 1. The corner in frame 1 itself is red in all three cases.
    const QList<Case> cases{{DISPOSE_DO_NOT, Qt::blue, Qt::red},
                            {DISPOSE_BACKGROUND, Qt::transparent, Qt::red},
                            {DISPOSE_PREVIOUS, Qt::red, Qt::red}};
    for (const Case& c : cases) {
        std::vector<RawFrame> frames = base;
        // Only the mode is replaced; the delay and the transparent index stay as in `base`.
        frames[1].control->DisposalMode = c.disposal;
        const auto decoded = Animator::decodeGIF(GIFTestSupport::build(4, 4, frames));
        ASSERT_TRUE(decoded);
        ASSERT_EQ(decoded->frames.size(), 3);
        // The frames carry 10, 20 and 30 hundredths, and the one delay reported is the first
        // frame's.
        EXPECT_DOUBLE_EQ(decoded->delay, 0.1);
        for (const QImage& frame : decoded->frames) {
            EXPECT_EQ(frame.size(), QSize(4, 4));
        }
        EXPECT_EQ(decoded->frames[1].pixel(1, 1), qRgb(0, 0, 255));
        EXPECT_EQ(decoded->frames[1].pixel(2, 2), c.atTwoTwo.rgba());
        EXPECT_EQ(decoded->frames[1].pixel(0, 3), qRgb(255, 0, 0));
        EXPECT_EQ(decoded->frames[2].pixel(0, 0), qRgb(0, 255, 0));
        EXPECT_EQ(decoded->frames[2].pixel(1, 1), c.atOneOne.rgba()) << c.disposal;
        // This corner lies outside frame 1's rectangle, so no disposal mode may touch it.
        EXPECT_EQ(decoded->frames[2].pixel(3, 3), qRgb(255, 0, 0));
    }
}

TEST(DecodeGIF, ReadsInterlacedRowsIntoPlaceAndClipsToTheScreen) {
    RawFrame interlaced{0, 0, 1, 10, {}, std::nullopt, true};
    for (int y = 0; y < 10; ++y) {
        // Interlaced rows are stored in four passes: for ten rows 0 and 8, then 4, then 2 and 6,
        // then the odd ones. Left in stored order, row 8 would land at row 1 and show red where
        // green is due.
        interlaced.pixels.push_back(static_cast<GifPixelType>(y % 4));
    }
    // Hangs over the right and bottom edges of a 1 × 10 screen.
    RawFrame overhanging{0, 8, 3, 3, std::vector<GifPixelType>(9, 1), std::nullopt, false};
    const auto decoded = Animator::decodeGIF(GIFTestSupport::build(1, 10, {interlaced, overhanging}));
    ASSERT_TRUE(decoded);
    ASSERT_EQ(decoded->frames.size(), 2);
    const QList<QRgb> palette{qRgb(255, 0, 0), qRgb(0, 255, 0), qRgb(0, 0, 255), qRgb(255, 255, 255)};
    for (int y = 0; y < 10; ++y) {
        EXPECT_EQ(decoded->frames[0].pixel(0, y), palette[y % 4]) << y;
    }
    EXPECT_EQ(decoded->frames[1].pixel(0, 9), palette[1]);
    // No delay given: a tenth of a second.
    EXPECT_DOUBLE_EQ(decoded->delay, 0.1);
}

TEST(DecodeGIF, TruncatedFileKeepsTheWholeFramesBeforeTheCut) {
    std::vector<RawFrame> frames;
    for (int i = 0; i < 4; ++i) {
        std::vector<GifPixelType> pixels(64 * 64);
        for (size_t p = 0; p < pixels.size(); ++p) {
            // The index changes from pixel to pixel, shifts with each row of 64 and shifts again
            // with `i`, so the frames differ and their packed data is long enough to be cut in the
            // middle.
            pixels[p] = static_cast<GifPixelType>((p * 7 + p / 64 + static_cast<size_t>(i)) % 4);
        }
        frames.push_back({0, 0, 64, 64, pixels, control(DISPOSE_DO_NOT, 10), false});
    }
    const QByteArray whole = GIFTestSupport::build(64, 64, frames);
    const QByteArray threeFrames = GIFTestSupport::build(64, 64, {frames[0], frames[1], frames[2]});
    // The files of two and three frames differ only by the third frame's bytes, so the mean of
    // their sizes falls about halfway through that frame.
    const qsizetype midThird =
        (GIFTestSupport::build(64, 64, {frames[0], frames[1]}).size() + threeFrames.size()) / 2;
    struct Case {
        qsizetype length;
        qsizetype frames;
    };
    // Six bytes are the signature alone, 13 add the screen descriptor, and 40 end before the first
    // frame is complete. A file one byte short lacks only its trailer: cut there, the three-frame
    // length holds three whole frames and nothing of the fourth.
    const QList<Case> cases{
        {6, 0}, {13, 0}, {40, 0}, {midThird, 2}, {threeFrames.size() - 1, 3}, {whole.size() - 1, 4}};
    for (const Case& c : cases) {
        const auto decoded = Animator::decodeGIF(whole.left(c.length));
        // A refused file and a result without frames both count as zero here.
        EXPECT_EQ(decoded ? decoded->frames.size() : 0, c.frames) << c.length;
    }
}

TEST(DecodeGIF, RefusesInputsBeyondItsBounds) {
    const RawFrame dot{0, 0, 1, 1, {0}, std::nullopt, false};
    struct Case {
        const char* what;
        QByteArray bytes;
        bool decodes;
    };
    QByteArray padded = GIFTestSupport::build(1, 1, {dot});
    // The GIF in front is valid and tiny, so only the total length can be the reason for refusing
    // it.
    padded.append(QByteArray(32 * 1024 * 1024, '\0'));
    // Limits are tested in pairs where possible: 4096 passes and 4097 fails, 300 frames pass and
    // 301 fail. The frames are single dots, yet each decodes to a full screen, so five on the
    // largest screen cost 5 × 4096 × 4096 = 83,886,080 pixels from a very small file.
    const QList<Case> cases{
        {"not a GIF", QByteArrayLiteral("hello, this is not an image"), false},
        {"empty", QByteArray(), false},
        {"largest screen", GIFTestSupport::build(4096, 4096, {dot}), true},
        {"screen too wide", GIFTestSupport::build(4097, 16, {dot}), false},
        {"huge screen", GIFTestSupport::build(65535, 65535, {dot}), false},
        {"300 frames", GIFTestSupport::build(2, 2, std::vector<RawFrame>(300, dot)), true},
        {"301 frames", GIFTestSupport::build(2, 2, std::vector<RawFrame>(301, dot)), false},
        // Five full-screen frames of 4096 × 4096 are more pixels than a decode may make.
        {"too many pixels", GIFTestSupport::build(4096, 4096, std::vector<RawFrame>(5, dot)), false},
        {"over 32 MiB", padded, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Animator::decodeGIF(c.bytes).has_value(), c.decodes) << c.what;
    }
}

TEST_F(AnimatorTest, LaterFramesStoreOnlyWhatChangedAndReadBackWhole) {
    const QList<QImage> frames = noisyRecording(160, 8, true);
    ASSERT_TRUE(Animator::writeGIF(frames, 0.1, 900, path(u"m.gif"_s)));

    const auto info = GIFTestSupport::inspectFile(path(u"m.gif"_s));
    ASSERT_TRUE(info);
    ASSERT_EQ(info->frames.size(), 8);
    EXPECT_EQ(QRect(info->frames[0].left, info->frames[0].top, info->frames[0].width, info->frames[0].height),
              QRect(0, 0, 160, 160));
    for (qsizetype i = 1; i < info->frames.size(); ++i) {
        const auto& frame = info->frames[i];
        // The square moves right along the middle third: the rows above and below it are left alone.
        EXPECT_LT(frame.height, 120) << i;
        EXPECT_GT(frame.top, 20) << i;
        // Unchanged pixels inside the stored rectangle need an index that lets the frame before
        // show through.
        EXPECT_NE(frame.transparent, NO_TRANSPARENT_COLOR) << i;
        EXPECT_TRUE(frame.localColourMap) << i;
        EXPECT_EQ(frame.delayCentiseconds, 10) << i;
    }

    const auto decoded = Animator::decodeGIF(readAll(path(u"m.gif"_s)));
    ASSERT_TRUE(decoded);
    ASSERT_EQ(decoded->frames.size(), 8);
    for (qsizetype i = 0; i < 8; ++i) {
        // Within the noise everywhere, the square where it is now and the wall where it was.
        EXPECT_LT(meanDifference(decoded->frames[i], frames[i], QRect(0, 0, 160, 160)), 6.0) << i;
        // The square is also measured alone because a mean over everything hides small errors. If
        // its leading 10 columns still showed wall, at least some 67 levels off, that would add
        // about 2 over the whole picture but about 8 over the square, which exceeds the limit.
        EXPECT_LT(meanDifference(decoded->frames[i], frames[i], squareAt(160, 8, static_cast<int>(i))), 6.0)
            << i;
    }
}

TEST_F(AnimatorTest, StillSceneBoomerangIsFarSmallerThanAMovingOne) {
    const QList<QImage> still = noisyRecording(240, 22, false);
    ASSERT_TRUE(Animator::writeGIF(Animator::boomerang(still), 1.0 / 15, 900, path(u"still.gif"_s)));
    ASSERT_TRUE(Animator::writeGIF(Animator::boomerang(noisyRecording(240, 22, true)), 1.0 / 15, 900,
                                   path(u"moving.gif"_s)));
    // The first frame on its own gives the size that any version of the still animation has to pay
    // for.
    ASSERT_TRUE(Animator::writeGIF({still.first()}, 1.0 / 15, 900, path(u"first.gif"_s)));
    const qint64 stillBytes = QFileInfo(path(u"still.gif"_s)).size();
    const qint64 movingBytes = QFileInfo(path(u"moving.gif"_s)).size();
    EXPECT_LT(stillBytes * 4, movingBytes) << stillBytes << " " << movingBytes;
    // The noise alone is no change: the 41 frames after the first add next to nothing.
    EXPECT_LT(stillBytes, QFileInfo(path(u"first.gif"_s)).size() * 5 / 4);
    const auto info = GIFTestSupport::inspectFile(path(u"still.gif"_s));
    ASSERT_TRUE(info);
    // Frames that add almost nothing must still be there, or the animation would play too fast.
    EXPECT_EQ(info->frames.size(), 42);
}

TEST_F(AnimatorTest, ChangesTooSmallForOneFrameAddUpUntilTheyShow) {
    // A patch brightening by one level a frame, and the whole picture by a third of a level: neither
    // shows from one frame to the next, both do over the animation.
    QList<QImage> frames;
    for (int i = 0; i < 24; ++i) {
        // The background goes from 100 to 107 and the patch from 120 to 143. Comparing each frame
        // only with the one before would find a single level each time, and the last frame would
        // still show 120 where 143 is due.
        QImage frame(128, 128, QImage::Format_RGB32);
        frame.fill(QColor(100 + i / 3, 100 + i / 3, 100 + i / 3));
        QPainter(&frame).fillRect(32, 32, 48, 48, QColor(120 + i, 120 + i, 120 + i));
        frames.append(frame);
    }
    ASSERT_TRUE(Animator::writeGIF(frames, 0.1, 900, path(u"drift.gif"_s)));
    const auto decoded = Animator::decodeGIF(readAll(path(u"drift.gif"_s)));
    ASSERT_TRUE(decoded);
    ASSERT_EQ(decoded->frames.size(), 24);
    for (qsizetype i = 0; i < 24; ++i) {
        // The probe lies 8 pixels inside the patch on every side, so its edge does not count. The
        // allowance covers palette rounding and a short lag before a change is stored, not a patch
        // that never moves.
        EXPECT_NEAR(meanLevel(decoded->frames[i], QRect(40, 40, 32, 32)), 120.0 + i, 3.5) << i;
        EXPECT_NEAR(meanLevel(decoded->frames[i], QRect(96, 96, 32, 32)), 100.0 + i / 3, 2.0) << i;
    }
}

TEST_F(AnimatorTest, AChangeAtAnOddEdgeIsStoredToo) {
    // Blocks and pixel pairs do not divide 157 × 93: the last column and row still count.
    const QList<QPoint> spots{QPoint(156, 40), QPoint(80, 92), QPoint(156, 92), QPoint(3, 5)};
    for (const QPoint& spot : spots) {
        QImage before(157, 93, QImage::Format_RGB32);
        before.fill(Qt::black);
        QImage after = before.copy();
        after.setPixel(spot, qRgb(255, 255, 255));
        ASSERT_TRUE(Animator::writeGIF({before, after}, 0.1, 900, path(QStringLiteral("edge.gif"))));
        const auto decoded = Animator::decodeGIF(readAll(path(QStringLiteral("edge.gif"))));
        ASSERT_TRUE(decoded);
        ASSERT_EQ(decoded->frames.size(), 2);
        EXPECT_TRUE(nearFrame(decoded->frames[1].pixel(spot), Qt::white)) << spot.x() << "," << spot.y();
        // The centre never changes, so this shows that storing one small spot leaves the rest of
        // the picture standing.
        EXPECT_TRUE(nearFrame(decoded->frames[1].pixel(78, 46), Qt::black)) << spot.x() << "," << spot.y();
    }
}

TEST_F(AnimatorTest, AFrameThatCannotBuildOnTheOneBeforeStartsFromAClearScreen) {
    // A transparent corner, then a smaller frame, breaks the run; the opaque frames after it build on
    // each other again.
    QImage holed = solid(64, 64, Qt::blue);
    {
        QPainter painter(&holed);
        // Painting a transparent colour in the default mode would change nothing; Clear is what
        // sets the alpha to 0. The inner block ends the painter before `holed` is used.
        painter.setCompositionMode(QPainter::CompositionMode_Clear);
        painter.fillRect(0, 0, 16, 16, Qt::transparent);
    }
    const QList<QImage> frames{solid(64, 64, Qt::red), holed, solid(32, 32, Qt::green),
                               solid(64, 64, Qt::red), halves(64, 64, Qt::red, Qt::white)};
    ASSERT_TRUE(Animator::writeGIF(frames, 0.1, 900, path(u"runs.gif"_s)));
    const auto decoded = Animator::decodeGIF(readAll(path(u"runs.gif"_s)));
    ASSERT_TRUE(decoded);
    ASSERT_EQ(decoded->frames.size(), 5);
    // In a GIF a transparent pixel keeps what is already on the screen. Built on the red frame,
    // this corner would show red; only a cleared screen leaves it clear.
    EXPECT_EQ(qAlpha(decoded->frames[1].pixel(8, 8)), 0);
    EXPECT_TRUE(nearFrame(decoded->frames[1].pixel(40, 40), Qt::blue));
    EXPECT_TRUE(nearFrame(decoded->frames[2].pixel(8, 8), Qt::green));
    // Outside the 32 × 32 frame neither the blue nor the red of earlier frames may remain.
    EXPECT_EQ(qAlpha(decoded->frames[2].pixel(48, 48)), 0);
    EXPECT_TRUE(nearFrame(decoded->frames[3].pixel(48, 48), Qt::red));
    EXPECT_TRUE(nearFrame(decoded->frames[4].pixel(8, 8), Qt::red));
    EXPECT_TRUE(nearFrame(decoded->frames[4].pixel(56, 8), Qt::white));
    const auto info = GIFTestSupport::inspectFile(path(u"runs.gif"_s));
    ASSERT_TRUE(info);
    // The last two frames are both opaque and full size, so building on the previous one resumes
    // and only columns 32 to 63 are stored.
    EXPECT_EQ(info->frames[4].left, 32); // the white half alone
}

TEST_F(AnimatorTest, FramesAddedOneAtATimeGiveTheSameFileAsAllAtOnce) {
    QList<QImage> recording = noisyRecording(120, 4, true);
    QList<QImage> larger = recording;
    // Frames from the second on would build on the first if the screen were the first frame's.
    larger.append(solid(160, 100, Qt::green));
    QList<QImage> reduced;
    for (const QImage& frame : recording) {
        reduced.append(frame.scaled(1200, 1200));
    }
    struct Case {
        const char* what;
        QList<QImage> frames;
        qint64 maxPixel;
    };
    const QList<Case> cases{
        {"a moving scene, later frames storing what changed", recording, 900},
        {"a later frame larger than the first", larger, 900},
        {"frames first fitted to the limit", reduced, 500},
        {"one frame", {recording.first()}, 900},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(Animator::writeGIF(c.frames, 0.2, c.maxPixel, path(u"whole.gif"_s))) << c.what;
        // The writer is made for one frame more than it gets, so matching bytes also show that
        // this number does not reach the file.
        Animator::GIFWriter writer(c.frames.size() + 1, 0.2, c.maxPixel);
        // A frame that cannot be used is left out.
        EXPECT_FALSE(writer.add(QImage())) << c.what;
        for (const QImage& frame : c.frames) {
            EXPECT_TRUE(writer.add(frame)) << c.what;
        }
        ASSERT_TRUE(writer.finish(path(u"added.gif"_s))) << c.what;
        // Both calls have returned true by now, so this does not compare two empty reads. Byte
        // equality also covers palettes, rectangles and delays, which a comparison of decoded
        // pictures could miss.
        EXPECT_EQ(readAll(path(u"added.gif"_s)), readAll(path(u"whole.gif"_s))) << c.what;
    }
}

TEST_F(AnimatorTest, AWriterTakesNoMoreFramesThanItWasMadeForAndNeedsOne) {
    Animator::GIFWriter empty(2, 0.1, 900);
    EXPECT_FALSE(empty.finish(path(u"empty.gif"_s)));
    EXPECT_FALSE(QFileInfo::exists(path(u"empty.gif"_s)));

    Animator::GIFWriter full(2, 0.1, 900);
    EXPECT_TRUE(full.add(solid(20, 20, Qt::red)));
    EXPECT_TRUE(full.add(solid(20, 20, Qt::blue)));
    // The frame over the limit is refused and replaces none of the others: the writer can still be
    // finished, and its second frame is blue.
    EXPECT_FALSE(full.add(solid(20, 20, Qt::green)));
    ASSERT_TRUE(full.finish(path(u"two.gif"_s)));
    const auto decoded = Animator::decodeGIF(readAll(path(u"two.gif"_s)));
    ASSERT_TRUE(decoded);
    ASSERT_EQ(decoded->frames.size(), 2);
    EXPECT_TRUE(nearFrame(decoded->frames[1].pixel(10, 10), Qt::blue));
}
