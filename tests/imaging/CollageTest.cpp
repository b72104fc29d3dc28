/*
 * Checks how a collage page is composed, by looking at pixels and files. A typical test builds a
 * layout in memory, writes small JPEG shots into the fixture's temporary directory, composes them
 * to a file there and probes the returned image at points whose colour follows from the layout's
 * geometry. Some tests also read back the page file, or the print copy, which lands beside it with
 * "_print" added to the name. Tests that look at warnings point a global log at a local list,
 * install a message handler around the call, and undo both before the list goes out of scope.
 */
#include "imaging/Collage.h"
#include "support/FirstMadePage.h"

#include "imaging/ImageWorkers.h"
#include "support/BusyPool.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QColor>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>
#include <QTemporaryDir>
#include <QtConcurrent>
#include <QtMath>

#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;

namespace Collage = Snapwell::Collage;
using Omberly::SlotShape;
using Omberly::Template;

namespace {

QImage solidShot(int width, int height, QColor colour) {
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(colour);
    return image;
}

// Equal bands across (vertical stripes) or down (horizontal bands), in the order given.
QImage colourBands(int width, int height, const QList<QColor>& colours, Qt::Orientation direction) {
    QImage image = solidShot(width, height, Qt::black);
    QPainter painter(&image);
    const qsizetype count = colours.size();
    for (qsizetype i = 0; i < count; ++i) {
        if (direction == Qt::Horizontal) {
            // Both edges come from the same formula, multiplied before divided, so neighbouring
            // bands meet without a gap and the last one ends exactly at the width. With 400 pixels
            // and three colours the edges are 0, 133, 266 and 400.
            const int left = static_cast<int>(width * i / count);
            painter.fillRect(left, 0, static_cast<int>(width * (i + 1) / count) - left, height, colours[i]);
        } else {
            const int top = static_cast<int>(height * i / count);
            painter.fillRect(0, top, width, static_cast<int>(height * (i + 1) / count) - top, colours[i]);
        }
    }
    return image;
}

// Compares red, green and blue separately and ignores alpha. The default tolerance of 24 levels
// leaves room for what JPEG does to a flat colour, yet keeps the strong test colours apart.
bool nearColour(QRgb actual, QColor expected, int tolerance = 24) {
    return qAbs(qRed(actual) - expected.red()) <= tolerance &&
           qAbs(qGreen(actual) - expected.green()) <= tolerance &&
           qAbs(qBlue(actual) - expected.blue()) <= tolerance;
}

QString describe(QRgb pixel) {
    return QStringLiteral("(%1, %2, %3)").arg(qRed(pixel)).arg(qGreen(pixel)).arg(qBlue(pixel));
}

// Ends in an open stream expression, so a caller can append its own text with <<, as the slot
// tests do with the case's name. The image and coordinates are evaluated more than once, so
// arguments must have no side effects.
#define EXPECT_PIXEL(image, x, y, colour)                                                                    \
    EXPECT_TRUE(nearColour((image).pixel((x), (y)), (colour)))                                               \
        << "at " << (x) << ", " << (y) << ": " << describe((image).pixel((x), (y))).toStdString()

// Sizes are 64-bit so that tests can ask for pages far beyond what an image can hold. Art and the
// duplicate flags keep their defaults until a test sets them.
Template layout(qint64 width, qint64 height, QList<Template::Slot> photos) {
    Template t;
    t.name = QStringLiteral("Test");
    t.page = {width, height};
    t.photos = std::move(photos);
    return t;
}

// PNG is lossless and keeps alpha, so art made this way decodes to exactly the pixels given.
QByteArray pngBytes(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// A warning handler that keeps what was logged, for the length of a test.
QStringList* capturedLog = nullptr;
// Qt takes a plain function as message handler, which can't carry state, so the list to fill is
// reached through the global pointer. While that is null, messages are dropped.
void captureMessage(QtMsgType, const QMessageLogContext&, const QString& message) {
    if (capturedLog) {
        capturedLog->append(message);
    }
}

// GoogleTest builds a new fixture for each test, so each starts with an empty directory, and files
// such as collage.jpg can't leak from one test into the next.
class CollageTest : public ::testing::Test {
protected:
    QString path(const QString& name) const { return dir.filePath(name); }

    // Names the format explicitly instead of leaving it to the file's extension. The check is
    // EXPECT because ASSERT returns without a value and doesn't compile in a function that returns
    // one. The path comes back even if the write failed, with the failure already recorded.
    QString shot(const QString& name, const QImage& image) const {
        QImageWriter writer(path(name), "jpeg");
        writer.setQuality(95);
        EXPECT_TRUE(writer.write(image));
        return path(name);
    }

    QString png(const QString& name, const QImage& image) const {
        EXPECT_TRUE(image.save(path(name), "PNG"));
        return path(name);
    }

    // A file that is absent or unreadable gives a null image, so callers compare the size before
    // probing pixels.
    QImage written(const QString& name) const { return QImage(path(name)); }

    QTemporaryDir dir;
};

} // namespace

TEST_F(CollageTest, FillsSlotsInOrderAndLeavesTheRestToTheBackground) {
    const Template page = layout(600, 200, {{0, 0, 200, 200}, {200, 0, 200, 200}, {400, 0, 200, 200}});
    const QStringList all{
        shot(u"r.jpg"_s, solidShot(100, 100, Qt::red)), shot(u"g.jpg"_s, solidShot(100, 100, Qt::green)),
        shot(u"b.jpg"_s, solidShot(100, 100, Qt::blue)), shot(u"y.jpg"_s, solidShot(100, 100, Qt::yellow))};
    Collage::Art art;
    // The 10 × 10 background has to be stretched over the whole 600 × 200 page for the empty slots
    // to show magenta at their centres.
    art.background = solidShot(10, 10, Qt::magenta);
    struct Case {
        qsizetype shots;
        QList<QColor> expected;
    };
    const QList<Case> cases{{0, {Qt::magenta, Qt::magenta, Qt::magenta}},
                            {1, {Qt::red, Qt::magenta, Qt::magenta}},
                            {4, {Qt::red, Qt::green, Qt::blue}}};
    for (const Case& c : cases) {
        // Takes the first so many shots: with none, all three slots show the background; with
        // four, the yellow one has no slot and must not appear. Each pass writes the same
        // collage.jpg, so the file is read again after each compose.
        const auto result = Collage::compose(page, all.first(c.shots), path(u"collage.jpg"_s), art);
        ASSERT_TRUE(result) << c.shots;
        EXPECT_EQ(result->size(), QSize(600, 200));
        const QImage file = written(u"collage.jpg"_s);
        ASSERT_EQ(file.size(), QSize(600, 200));
        for (int i = 0; i < 3; ++i) {
            // Probes the slot centres, x = 100, 300 and 500, well away from the edges where JPEG
            // blurs neighbouring colours.
            EXPECT_PIXEL(*result, 200 * i + 100, 100, c.expected[i]);
            EXPECT_PIXEL(file, 200 * i + 100, 100, c.expected[i]);
        }
    }
}

TEST_F(CollageTest, ShotsFillTheirSlotCentredAndCutToIt) {
    // A 200 × 100 slot at (50, 40) on a 300 × 300 page.
    const Template page = layout(300, 300, {{50, 40, 200, 100}});
    const QList<QColor> rgb{Qt::red, Qt::green, Qt::blue};
    struct Case {
        const char* what;
        QImage image;
        QList<QPoint> probes; // inside the slot
        QList<QColor> colours;
    };
    // The probes sit close to where the colours must change. The wider shot is drawn 300 × 100 and
    // loses 50 pixels each side, which puts its band edges, 100 and 200, at 50 and 150 in the
    // slot; hence 45 and 155. The taller one is drawn 200 × 400 and loses 150 at top and bottom,
    // so rows 150 to 250 remain: green above slot row 50, blue below.
    const QList<Case> cases{
        {"same aspect: the thirds fill the slot exactly",
         colourBands(400, 200, rgb, Qt::Horizontal),
         {{5, 50}, {60, 50}, {100, 50}, {140, 50}, {195, 50}},
         {Qt::red, Qt::red, Qt::green, Qt::blue, Qt::blue}},
        {"wider: full height, cut left and right",
         colourBands(300, 100, rgb, Qt::Horizontal),
         {{5, 50}, {45, 50}, {100, 50}, {155, 50}, {195, 50}},
         {Qt::red, Qt::red, Qt::green, Qt::blue, Qt::blue}},
        {"taller: full width, cut top and bottom, top stays on top",
         colourBands(200, 400, {Qt::red, Qt::green, Qt::blue, Qt::white}, Qt::Vertical),
         {{100, 5}, {100, 45}, {100, 55}, {100, 95}},
         {Qt::green, Qt::green, Qt::blue, Qt::blue}},
    };
    for (const Case& c : cases) {
        const auto result = Collage::compose(page, {shot(u"s.jpg"_s, c.image)}, path(u"collage.jpg"_s));
        ASSERT_TRUE(result) << c.what;
        for (qsizetype i = 0; i < c.probes.size(); ++i) {
            // Probes are relative to the slot, so its corner (50, 40) is added to reach page
            // coordinates.
            EXPECT_PIXEL(*result, 50 + c.probes[i].x(), 40 + c.probes[i].y(), c.colours[i]) << c.what;
        }
        // Nothing spills over the slot's edges.
        for (const QPoint outside : {QPoint(48, 90), QPoint(252, 90), QPoint(150, 38), QPoint(150, 142)}) {
            // The slot covers x 50 to 249 and y 40 to 139, so these points lie about two pixels
            // beyond each side. No art is given, so what shows there is the white page.
            EXPECT_PIXEL(*result, outside.x(), outside.y(), Qt::white) << c.what;
        }
    }
    // Wider shot: where the cut falls (a third of 300 drawn pixels is 100; 50 are cut each side).
    const auto wide = Collage::compose(page, {shot(u"w.jpg"_s, colourBands(300, 100, rgb, Qt::Horizontal))},
                                       path(u"collage.jpg"_s));
    ASSERT_TRUE(wide);
    // Slot column 47 is drawn column 97, still in the red third; column 53 is drawn column 103,
    // already green. A cut more than about three pixels off centre fails one of the two.
    EXPECT_PIXEL(*wide, 50 + 47, 90, Qt::red);
    EXPECT_PIXEL(*wide, 50 + 53, 90, Qt::green);
}

TEST_F(CollageTest, ShapedSlotShowsThePhotoOnlyInsideItsOutlineWhereTheLayoutPutsIt) {
    // An ellipse near the top of a tall page.
    const Template page = layout(400, 600, {{50, 20, 300, 200, SlotShape::ellipse()}});
    const auto result =
        Collage::compose(page, {shot(u"s.jpg"_s, solidShot(300, 200, Qt::red))}, path(u"collage.jpg"_s));
    ASSERT_TRUE(result);
    EXPECT_PIXEL(*result, 200, 120, Qt::red); // centre
    EXPECT_PIXEL(*result, 60, 120, Qt::red);  // just inside the left end
    EXPECT_PIXEL(*result, 200, 25, Qt::red);  // just inside the top
    // The ellipse is centred on (200, 120) with radii 150 and 100. This point is 145 and 95 away
    // from the centre, and (145/150)² + (95/100)² is about 1.84, above 1 and so outside.
    EXPECT_PIXEL(*result, 55, 25, Qt::white); // the slot's corners are outside the ellipse
    EXPECT_PIXEL(*result, 345, 215, Qt::white);
    // Mirrored top to bottom on the 600-pixel page, the centre at y 120 would move to 600 − 120 =
    // 480.
    EXPECT_PIXEL(*result, 200, 480, Qt::white); // where a flipped outline would have landed
}

TEST_F(CollageTest, ArtLayersFramePhotosAndPlainLayoutsGivePhotosOnWhite) {
    // The frame: opaque blue with a transparent window over the left half of the slot.
    QImage frame = solidShot(40, 20, Qt::blue);
    {
        QPainter painter(&frame);
        // Clear mode is what makes the window: with the default mode, painting a transparent
        // colour over blue would leave the blue as it was. The block ends the painter before the
        // frame is saved.
        painter.setCompositionMode(QPainter::CompositionMode_Clear);
        painter.fillRect(0, 0, 20, 20, Qt::transparent);
    }
    Template page = layout(400, 200, {{0, 0, 400, 200}});
    // One layer is given as a file path and the other as a data URL, so a single page covers both
    // kinds of reference.
    page.foreground = png(u"frame.png"_s, frame);
    page.background = QStringLiteral("data:image/png;base64,") +
                      QString::fromLatin1(pngBytes(solidShot(8, 8, Qt::green)).toBase64());
    const QString red = shot(u"r.jpg"_s, solidShot(40, 20, Qt::red));

    const auto framed = Collage::compose(page, {red}, path(u"collage.jpg"_s));
    ASSERT_TRUE(framed);
    // The 40 × 20 frame is stretched tenfold, so its window covers x 0 to 199. Red at 100 shows
    // the photo above the green background, and blue at 300 shows the frame above the photo.
    EXPECT_PIXEL(*framed, 100, 100, Qt::red);
    EXPECT_PIXEL(*framed, 300, 100, Qt::blue);
    // Without a shot, the window looks through the empty slot to the background.
    const auto empty = Collage::compose(page, {}, path(u"collage.jpg"_s));
    ASSERT_TRUE(empty);
    EXPECT_PIXEL(*empty, 100, 100, Qt::green);

    const Template plain = layout(400, 200, {{100, 50, 200, 100}});
    const auto onWhite = Collage::compose(plain, {red}, path(u"collage.jpg"_s));
    ASSERT_TRUE(onWhite);
    EXPECT_PIXEL(*onWhite, 200, 100, Qt::red);
    EXPECT_PIXEL(*onWhite, 50, 25, Qt::white);
}

TEST_F(CollageTest, ArtIsDecodedFromDataOrFilesAndLeftOutWhenUnusable) {
    QFile notImage(path(u"notes.png"_s));
    ASSERT_TRUE(notImage.open(QIODevice::WriteOnly));
    notImage.write("not a picture");
    notImage.close();
    // A sparse file larger than any art we read.
    QFile huge(path(u"huge.png"_s));
    ASSERT_TRUE(huge.open(QIODevice::WriteOnly));
    ASSERT_TRUE(huge.resize(65 * 1024 * 1024));
    huge.close();

    const QString dataURL = QStringLiteral("data:image/png;base64,") +
                            QString::fromLatin1(pngBytes(solidShot(3, 2, Qt::red)).toBase64());
    struct Case {
        // An absent reference and an empty string are separate cases, and both must give no art.
        std::optional<QString> reference;
        std::optional<QSize> decoded;
    };
    const QList<Case> cases{
        {std::nullopt, std::nullopt},
        {QString(), std::nullopt},
        {dataURL, QSize(3, 2)},
        {png(u"art.png"_s, solidShot(5, 4, Qt::blue)), QSize(5, 4)},
        {path(u"missing.png"_s), std::nullopt},
        {path(u"notes.png"_s), std::nullopt},
        {path(u"huge.png"_s), std::nullopt},
    };
    for (const Case& c : cases) {
        Template t = layout(10, 10, {});
        // Both layers get the same reference, so each case checks that foreground and background
        // are loaded by the same rules.
        t.foreground = c.reference;
        t.background = c.reference;
        const Collage::Art art(t);
        // Shortened so that a failure doesn't print a whole data URL.
        const QString what = c.reference.value_or(QStringLiteral("absent")).left(40);
        EXPECT_EQ(art.foreground.has_value(), c.decoded.has_value()) << what.toStdString();
        EXPECT_EQ(art.background.has_value(), c.decoded.has_value()) << what.toStdString();
        // A failed EXPECT doesn't stop the test, so the foreground is checked again before its
        // size is read.
        if (c.decoded && art.foreground) {
            EXPECT_EQ(art.foreground->size(), *c.decoded);
        }
    }
}

TEST_F(CollageTest, PrintSheetHoldsTheCopiesTheLayoutAsksFor) {
    // A red slot in the page's top-left quarter tells each copy's position and orientation.
    Template page = layout(200, 100, {{0, 0, 100, 50}});
    const QString red = shot(u"r.jpg"_s, solidShot(100, 50, Qt::red));
    struct Case {
        bool horizontal;
        bool vertical;
        std::optional<QSize> sheet;
    };
    const QList<Case> cases{{false, false, std::nullopt},
                            {true, false, QSize(400, 100)},
                            {false, true, QSize(200, 200)},
                            {true, true, QSize(400, 200)}};
    for (const Case& c : cases) {
        page.duplicateHorizontal = c.horizontal;
        page.duplicateVertical = c.vertical;
        ASSERT_TRUE(Collage::compose(page, {red}, path(u"collage.jpg"_s)));
        EXPECT_EQ(written(u"collage.jpg"_s).size(), QSize(200, 100));
        // Read before the existence check on purpose: where no sheet is expected this is merely a
        // null image, and the loop moves on before using it.
        const QImage sheet = written(u"collage_print.jpg"_s);
        EXPECT_EQ(QFileInfo::exists(path(u"collage_print.jpg"_s)), c.sheet.has_value());
        if (!c.sheet) {
            continue;
        }
        ASSERT_EQ(sheet.size(), *c.sheet);
        // Steps by the page size, 200 × 100, so a 400 × 200 sheet is checked as four copies. Red
        // in the top-left quarter with white to its right and below rules out a copy that was
        // mirrored or turned.
        for (int copyX = 0; copyX < sheet.width(); copyX += 200) {
            for (int copyY = 0; copyY < sheet.height(); copyY += 100) {
                EXPECT_PIXEL(sheet, copyX + 50, copyY + 25, Qt::red);
                EXPECT_PIXEL(sheet, copyX + 150, copyY + 25, Qt::white);
                EXPECT_PIXEL(sheet, copyX + 50, copyY + 75, Qt::white);
            }
        }
    }
}

// Covers zero and negative sides, a page of 10¹² pixels, and a width whose product with a height
// of 2 overflows 64 bits, so a plain multiplication can't be relied on to detect an oversized
// page.
TEST_F(CollageTest, PageThatCannotBeMadeGivesNothingAndWritesNothing) {
    const QString red = shot(u"r.jpg"_s, solidShot(10, 10, Qt::red));
    for (const Template::Size size :
         {Template::Size{0, 100}, Template::Size{100, 0}, Template::Size{-5, 100},
          Template::Size{1'000'000, 1'000'000}, Template::Size{std::numeric_limits<qint64>::max(), 2}}) {
        Template page = layout(size.width, size.height, {{0, 0, 10, 10}});
        // Asks for a print copy too, so that its absence below comes from the page's failure and
        // not from nobody wanting one.
        page.duplicateHorizontal = true;
        EXPECT_FALSE(Collage::compose(page, {red}, path(u"collage.jpg"_s)))
            << size.width << "x" << size.height;
        EXPECT_FALSE(QFile::exists(path(u"collage.jpg"_s)));
        EXPECT_FALSE(QFile::exists(path(u"collage_print.jpg"_s)));
    }
}

TEST_F(CollageTest, FailedPageWriteIsNoResultAndMakesNoPrintCopy) {
    Template page = layout(100, 100, {{0, 0, 100, 100}});
    page.duplicateVertical = true;
    // The page itself is valid; the write fails because the directory "missing" doesn't exist. A
    // page that was drawn but not saved must still count as no result.
    EXPECT_FALSE(Collage::compose(page, {}, path(u"missing/collage.jpg"_s)));
    EXPECT_FALSE(QFile::exists(path(u"missing/collage_print.jpg"_s)));
}

TEST_F(CollageTest, OldPrintCopyNeverOutlivesACompose) {
    // Puts plain text where the print copy goes. An ASSERT in here leaves just the lambda, not the
    // test. The file is closed when the lambda returns, before compose touches it.
    const auto leaveOldCopy = [&] {
        QFile old(path(u"collage_print.jpg"_s));
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("from an earlier session");
    };
    Template single = layout(100, 100, {{0, 0, 100, 100}});
    leaveOldCopy();
    ASSERT_TRUE(Collage::compose(single, {}, path(u"collage.jpg"_s)));
    EXPECT_FALSE(QFile::exists(path(u"collage_print.jpg"_s)));

    // A page of zero width fails, yet the stale copy must go all the same: its removal can't
    // depend on the page being made.
    Template broken = layout(0, 100, {});
    broken.duplicateHorizontal = true;
    leaveOldCopy();
    EXPECT_FALSE(Collage::compose(broken, {}, path(u"collage.jpg"_s)));
    EXPECT_FALSE(QFile::exists(path(u"collage_print.jpg"_s)));

    Template twice = single;
    twice.duplicateHorizontal = true;
    leaveOldCopy();
    ASSERT_TRUE(Collage::compose(twice, {}, path(u"collage.jpg"_s)));
    // The old file held text, which would read back as a null image, so a size of 200 × 100 shows
    // it was really replaced.
    EXPECT_EQ(written(u"collage_print.jpg"_s).size(), QSize(200, 100));
}

TEST_F(CollageTest, FailedPrintCopyWriteLeavesNoCopyAndIsLogged) {
    // Something that is not a file stands where the print copy would go and cannot be replaced.
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("collage_print.jpg/inside")));
    Template page = layout(100, 100, {{0, 0, 100, 100}});
    page.duplicateHorizontal = true;
    QStringList log;
    // The list must be in place before the handler is installed, and the handler taken out before
    // the pointer is cleared. The pointer must not outlive this local list.
    capturedLog = &log;
    const QtMessageHandler previous = qInstallMessageHandler(captureMessage);
    const auto result = Collage::compose(page, {}, path(u"collage.jpg"_s));
    qInstallMessageHandler(previous);
    capturedLog = nullptr;

    // The print copy is secondary: when it fails, the page is still returned and its file stays,
    // and the warning is the sign of the failure.
    ASSERT_TRUE(result);
    EXPECT_TRUE(QFileInfo(path(u"collage.jpg"_s)).isFile());
    EXPECT_FALSE(QFileInfo(path(u"collage_print.jpg"_s)).isFile());
    EXPECT_TRUE(log.contains(QStringLiteral("Collage: couldn't write the print copy ") +
                             path(u"collage_print.jpg"_s)))
        << log.join(QLatin1Char('\n')).toStdString();
}

TEST_F(CollageTest, ReducedDecodeLooksLikeAFullDecode) {
    // A large shot with smooth regions and a sharp edge, drawn into a much smaller slot.
    QImage large = colourBands(2400, 1600, {Qt::red, Qt::darkGreen, Qt::blue, Qt::yellow}, Qt::Horizontal);
    {
        QPainter painter(&large);
        QLinearGradient ramp(0, 0, 0, 1600);
        ramp.setColorAt(0, QColor(0, 0, 0, 0));
        ramp.setColorAt(1, QColor(255, 255, 255, 160));
        painter.fillRect(large.rect(), ramp);
    }
    const QString file = shot(u"large.jpg"_s, large);
    const QRectF slotRect(30, 20, 270, 150);
    const Template page = layout(330, 190, {{30, 20, 270, 150}});
    const auto result = Collage::compose(page, {file}, path(u"collage.jpg"_s));
    ASSERT_TRUE(result);

    // The reference: the whole stored image, drawn into the same place.
    QImage reference = solidShot(330, 190, Qt::white);
    {
        QImageReader reader(file);
        // Reads the pixels as stored, ignoring any orientation tag, as the collage does.
        reader.setAutoTransform(false);
        const QImage full = reader.read();
        QPainter painter(&reference);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        // The reference is drawn from y 5 to 185, but the slot ends at 20 and 170. The clip cuts
        // off 15 pixels at each end, as the slot does.
        painter.setClipRect(slotRect);
        // 3 : 2 is narrower than the slot: the full width, 180 high, centred on the slot.
        painter.drawImage(QRectF(30, 5, 270, 180),
                          full.scaled(270, 180, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    }
    // Starts 5 pixels inside the slot and steps by 20. The four colour bands are 67.5 pixels wide
    // here, with edges at x 97.5, 165 and 232.5, so the probes at 95 and 235 are 2.5 pixels from
    // an edge and catch a shifted or blurred decode.
    for (int y = 25; y < 170; y += 20) {
        for (int x = 35; x < 300; x += 20) {
            const QRgb a = result->pixel(x, y);
            const QRgb b = reference.pixel(x, y);
            EXPECT_TRUE(nearColour(a, QColor(b), 16))
                << x << ", " << y << ": " << describe(a).toStdString() << " vs " << describe(b).toStdString();
        }
    }
}

TEST_F(CollageTest, LargeShotsLookAsQtsScaledReadDrawsThem) {
    // Slots of a megapixel and more, from shots with detail everywhere, side by side: each shot looks as
    // Qt's reader, scaling it to its place, would draw it.
    QImage detail(2600, 1700, QImage::Format_RGB32);
    for (int y = 0; y < detail.height(); ++y) {
        // Format_RGB32 stores one 32-bit QRgb per pixel, which is what makes this cast valid.
        auto* line = reinterpret_cast<QRgb*>(detail.scanLine(y));
        for (int x = 0; x < detail.width(); ++x) {
            // Red and blue ramp slowly across and down, while green carries blocks 7 × 5 pixels
            // with a finer pattern on top. Green reaches at most 180 + 59 = 239, so it never
            // wraps.
            line[x] =
                qRgb(x * 255 / detail.width(), ((x / 7 + y / 5) % 2) * 180 + (x * y) % 60, y * 255 / 1700);
        }
    }
    QStringList shots;
    for (int i = 0; i < 2; ++i) {
        // The second shot is mirrored left to right, so swapping the two shots would show up as a
        // large error.
        shots.append(
            shot(QStringLiteral("large%1.jpg").arg(i), i == 0 ? detail : detail.mirrored(true, false)));
    }
    const Template page = layout(2700, 900, {{20, 20, 1310, 820}, {1360, 30, 1290, 840}});
    const auto result = Collage::compose(page, shots, path(u"collage.jpg"_s));
    ASSERT_TRUE(result);

    const QImage reference = TestSupport::pageAsFirstMade(page, shots);
    // A double, because the sum over 2700 × 900 pixels can go far beyond an int, though one
    // pixel's share, at most 3 × 255² = 195075, fits easily.
    double squares = 0;
    for (int y = 0; y < reference.height(); ++y) {
        for (int x = 0; x < reference.width(); ++x) {
            const QRgb a = result->pixel(x, y);
            const QRgb b = reference.pixel(x, y);
            const int dr = qRed(a) - qRed(b);
            const int dg = qGreen(a) - qGreen(b);
            const int db = qBlue(a) - qBlue(b);
            squares += double(dr * dr + dg * dg + db * db);
        }
    }
    const double mean = squares / (3.0 * reference.width() * reference.height());
    // Peak signal-to-noise ratio in decibels. The bound of 45 allows a mean squared error of about
    // 2.06 per channel value, or roughly 1.4 levels out of 255. Identical images have a mean of 0,
    // which can't be divided by, so 99 stands for them.
    EXPECT_GE(mean == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mean), 45.0);
}

TEST_F(CollageTest, ShotsAreDrawnAsStoredWithoutTheirOrientationTag) {
    // Left red, right blue, tagged "rotate 90° clockwise" in an EXIF block.
    QByteArray jpeg;
    {
        QBuffer buffer(&jpeg);
        buffer.open(QIODevice::WriteOnly);
        QImage image = solidShot(200, 100, Qt::blue);
        // The unnamed painter ends with this statement, so the image is free to be saved on the
        // next line.
        QPainter(&image).fillRect(0, 0, 100, 100, Qt::red);
        ASSERT_TRUE(image.save(&buffer, "JPEG", 95));
    }
    const QByteArray exif = QByteArray::fromHex("FFE10022"         // APP1, length 34
                                                "457869660000"     // "Exif\0\0"
                                                "49492A0008000000" // little-endian TIFF, IFD at 8
                                                "0100"
                                                "1201"
                                                "0300"
                                                "01000000"
                                                "0600"
                                                "0000"       // orientation 6
                                                "00000000"); // no next IFD
    // A JPEG opens with a two-byte start marker, and the EXIF segment has to follow it directly,
    // hence offset 2.
    jpeg.insert(2, exif);
    QFile file(path(u"tagged.jpg"_s));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(jpeg);
    file.close();
    QImageReader check(path(u"tagged.jpg"_s));
    // Confirms that Qt recognises the inserted tag. Without this, a malformed block would be
    // ignored and the test would pass without testing anything.
    ASSERT_EQ(check.transformation(), QImageIOHandler::TransformationRotate90);

    const auto result = Collage::compose(layout(200, 100, {{0, 0, 200, 100}}), {path(u"tagged.jpg"_s)},
                                         path(u"collage.jpg"_s));
    ASSERT_TRUE(result);
    // Had the tag been applied, red would be on top and blue below, and two points at the same
    // height couldn't be red on the left and blue on the right.
    EXPECT_PIXEL(*result, 50, 50, Qt::red);
    EXPECT_PIXEL(*result, 150, 50, Qt::blue);
}

TEST_F(CollageTest, UnreadableShotsAndUnusableSlotsAreLeftEmpty) {
    QFile broken(path(u"broken.jpg"_s));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    // Starts with the JPEG marker but has no picture behind it, so this covers a file that exists
    // and can't be decoded, unlike the missing one.
    broken.write("\xFF\xD8 not really");
    broken.close();
    const QString red = shot(u"r.jpg"_s, solidShot(50, 50, Qt::red));
    const Template page = layout(300, 100,
                                 {{0, 0, 100, 100},
                                  {100, 0, 100, 100},
                                  {200, 0, 0, 100},
                                  {std::numeric_limits<qint64>::max(), 0, 100, 100},
                                  // Negative sizes name the same rectangle.
                                  {300, 100, -100, -100}});
    // Shots pair with slots by position, even when one fails. The missing and broken files leave
    // the first two slots white instead of passing them to the red shots. The third slot has no
    // width, and the fourth starts so far right that adding its width overflows 64 bits. The
    // fifth, from (300, 100) back by 100 each way, covers x 200 to 300 and y 0 to 100, so red at
    // (250, 50) comes from it.
    const auto result = Collage::compose(page, {path(u"missing.jpg"_s), path(u"broken.jpg"_s), red, red, red},
                                         path(u"collage.jpg"_s));
    ASSERT_TRUE(result);
    EXPECT_PIXEL(*result, 50, 50, Qt::white);
    EXPECT_PIXEL(*result, 150, 50, Qt::white);
    EXPECT_PIXEL(*result, 250, 50, Qt::red);
}

TEST_F(CollageTest, ComposesOnWorkerThreadsSharingOneArt) {
    Template page = layout(300, 200, {{0, 0, 150, 200}, {150, 0, 150, 200}});
    page.background = QStringLiteral("data:image/png;base64,") +
                      QString::fromLatin1(pngBytes(solidShot(4, 4, Qt::green)).toBase64());
    // Decoded once, then read by all the runs at the same time. The lambda holds it by reference,
    // which works because blockingMapped returns after the last run has finished.
    const Collage::Art art(page);
    const QString red = shot(u"r.jpg"_s, solidShot(300, 400, Qt::red));
    QStringList log;
    capturedLog = &log;
    const QtMessageHandler previous = qInstallMessageHandler(captureMessage);
    const QList<int> runs{1, 2, 3, 4};
    const QList<std::optional<QImage>> results = QtConcurrent::blockingMapped(runs, [&](int run) {
        // Each run writes its own file, c1.jpg to c4.jpg, so the threads share their inputs but
        // not an output.
        return Collage::compose(page, {red}, path(QStringLiteral("c%1.jpg").arg(run)), art);
    });
    qInstallMessageHandler(previous);
    capturedLog = nullptr;
    // Any message at all fails the test, so a Qt warning about use from the wrong thread would be
    // noticed even if the pixels were right.
    EXPECT_TRUE(log.isEmpty()) << log.join(QLatin1Char('\n')).toStdString();
    for (const auto& result : results) {
        ASSERT_TRUE(result);
        // The single shot fills the left slot, and the right one has none and shows the shared
        // background.
        EXPECT_PIXEL(*result, 75, 100, Qt::red);
        EXPECT_PIXEL(*result, 225, 100, Qt::green);
    }
}

TEST_F(CollageTest, PageIsTheSameWhetherTheWorkersHelpOrNot) {
    // Four shots decoded side by side on the workers, or all on the composing thread while every
    // worker is held: the same page, and it never waits for a worker.
    const Template page =
        layout(400, 300, {{0, 0, 200, 150}, {200, 0, 200, 150}, {0, 150, 200, 150}, {200, 150, 200, 150}});
    QStringList shots;
    const QList<QColor> colours{Qt::red, Qt::green, Qt::blue, Qt::yellow};
    for (qsizetype i = 0; i < colours.size(); ++i) {
        // Larger than its 200 × 150 slot, so the shot is scaled down. Its lower half is black, so
        // the colour fills just the top 75 rows of each slot, and the probes below sit at slot row
        // 30.
        shots.append(shot(QStringLiteral("s%1.jpg").arg(i),
                          colourBands(900, 600, {colours[i], Qt::black}, Qt::Vertical)));
    }
    const auto helped = Collage::compose(page, shots, path(u"helped.jpg"_s));
    std::optional<QImage> alone;
    {
        // Holds the workers until the end of this block. The result is declared outside it so that
        // it can be compared once they are free again.
        BusyPool held(&Snapwell::imageWorkers());
        EXPECT_TRUE(held.finishesAlone([&] { alone = Collage::compose(page, shots, path(u"alone.jpg"_s)); }));
    }
    ASSERT_TRUE(helped);
    ASSERT_TRUE(alone);
    // Exact equality, with no tolerance: where a shot is decoded must not change a single pixel.
    EXPECT_EQ(*helped, *alone);
    EXPECT_PIXEL(*helped, 100, 30, Qt::red);
    EXPECT_PIXEL(*helped, 300, 30, Qt::green);
    EXPECT_PIXEL(*helped, 100, 180, Qt::blue);
    EXPECT_PIXEL(*helped, 300, 180, Qt::yellow);
}
