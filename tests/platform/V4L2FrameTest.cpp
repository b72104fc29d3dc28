/*
 * Tests V4L2Frame::toImage on frames built by hand, without a video device. MJPEG frames come from
 * generated test pictures, YUYV and RGB ones from literal bytes. A good frame gives a
 * premultiplied ARGB32 image, and a damaged, oversized or unsupported one gives an empty optional.
 * The bad frames are each built to break one rule, so that a refusal points at that rule.
 */
#include "Platform/V4L2Backend.h"

#include "support/TestImages.h"

#include <gtest/gtest.h>

#include <linux/videodev2.h>

using Platform::V4L2Frame;

namespace {

V4L2Frame jpegFrame(const QByteArray& bytes, qint64 width, qint64 height) {
    V4L2Frame frame;
    frame.pixelFormat = V4L2_PIX_FMT_MJPEG;
    frame.width = width;
    frame.height = height;
    frame.data = bytes;
    return frame;
}

// The JPEG without its Huffman tables, as many webcams send MJPEG.
QByteArray withoutHuffmanTables(const QByteArray& jpeg) {
    // Keeps the two-byte start-of-image marker, which has no length field, unlike the segments
    // walked below.
    QByteArray out = jpeg.left(2);
    qsizetype at = 2;
    // Four bytes must remain, two for the marker and two for the length, before they can be read.
    while (at + 4 <= jpeg.size()) {
        const auto marker = static_cast<quint8>(jpeg[at + 1]);
        if (marker == 0xDA) { // start of scan: the rest is entropy-coded data
            out += jpeg.mid(at);
            break;
        }
        // The length is big-endian and counts its own two bytes but not the marker. A field of 00
        // 43 means 67, so the next segment starts 69 bytes on.
        const qsizetype length = (static_cast<quint8>(jpeg[at + 2]) << 8) | static_cast<quint8>(jpeg[at + 3]);
        // 0xC4 marks a Huffman table segment; it is left out whole, however many tables it holds.
        if (marker != 0xC4) {
            out += jpeg.mid(at, length + 2);
        }
        at += length + 2;
    }
    return out;
}

// Bytes are laid out exactly as given, so a caller that wants row padding passes it as extra
// groups.
QByteArray yuyvPixels(const QList<std::array<quint8, 4>>& pairs) {
    QByteArray data;
    for (const auto& pair : pairs) {
        for (quint8 byte : pair) {
            data.append(static_cast<char>(byte));
        }
    }
    return data;
}

} // namespace

TEST(V4L2Frame, DecodesAFullHDMJPEGFrame) {
    const QByteArray jpeg = TestImages::encoded(TestImages::marked(1920, 1080), "jpeg", 85);
    const auto image = jpegFrame(jpeg, 1920, 1080).toImage();
    ASSERT_TRUE(image);
    EXPECT_EQ(image->size(), QSize(1920, 1080));
    EXPECT_EQ(image->format(), QImage::Format_ARGB32_Premultiplied);
    // One point near the top left and one near the bottom right, so swapped channels or a flipped
    // picture would show. JPEG is lossy, hence thresholds instead of exact colours.
    EXPECT_GT(image->pixelColor(20, 20).blue(), 200);
    EXPECT_GT(image->pixelColor(1900, 1000).red(), 200);
}

TEST(V4L2Frame, DecodesMJPEGWithoutHuffmanTables) {
    const QByteArray jpeg = TestImages::encoded(TestImages::marked(320, 240), "jpeg", 85);
    const QByteArray stripped = withoutHuffmanTables(jpeg);
    // Checks the helper itself: if nothing had been removed, the test would pass without proving
    // anything.
    ASSERT_LT(stripped.size(), jpeg.size());
    ASSERT_EQ(stripped.indexOf("\xFF\xC4"), -1);
    const auto image = jpegFrame(stripped, 320, 240).toImage();
    ASSERT_TRUE(image);
    EXPECT_EQ(image->size(), QSize(320, 240));
    EXPECT_GT(image->pixelColor(300, 200).red(), 200);
}

TEST(V4L2Frame, RefusesDamagedOrOversizedFrames) {
    // A proper JPEG whose real size matches the stated one, leaving its width of 9000 as the
    // ground for refusal.
    const QByteArray wide = TestImages::encoded(QImage(9000, 8, QImage::Format_RGB32), "jpeg");
    ASSERT_FALSE(wide.isEmpty());
    V4L2Frame shortYUYV;
    shortYUYV.pixelFormat = V4L2_PIX_FMT_YUYV;
    shortYUYV.width = 4;
    shortYUYV.height = 2;
    // 4 by 2 pixels at 2 bytes each need 16 bytes, so this is one short.
    shortYUYV.data = QByteArray(15, '\x80');
    V4L2Frame oddYUYV = shortYUYV;
    oddYUYV.width = 3;
    // Three pixels at 2 bytes in 2 rows make 12 bytes, so the data is long enough. The width is
    // refused because two neighbours share one U and V.
    oddYUYV.data = QByteArray(12, '\x80');
    V4L2Frame narrowStride = shortYUYV;
    // A row of 4 pixels takes 8 bytes, more than this stride, although the 16 bytes in total would
    // do.
    narrowStride.bytesPerLine = 6;
    narrowStride.data = QByteArray(16, '\x80');
    V4L2Frame hugeRGB;
    hugeRGB.pixelFormat = V4L2_PIX_FMT_RGB24;
    hugeRGB.width = 100000;
    hugeRGB.height = 1;
    // 100000 pixels at 3 bytes each, so the data is complete and only the width is wrong.
    hugeRGB.data = QByteArray(300000, '\0');
    V4L2Frame nv12;
    nv12.pixelFormat = V4L2_PIX_FMT_NV12;
    nv12.width = 2;
    nv12.height = 2;
    // Four luma bytes and two chroma bytes are a complete 2 by 2 NV12 frame; it is the format that
    // is refused.
    nv12.data = QByteArray(6, '\0');

    struct Case {
        const char* what;
        V4L2Frame frame;
    };
    const Case cases[] = {
        {"empty", jpegFrame({}, 640, 480)},
        {"not a JPEG", jpegFrame(QByteArray(4096, 'x'), 640, 480)},
        {"wider than any camera", jpegFrame(wide, 9000, 8)},
        {"YUYV shorter than its size", shortYUYV},
        {"YUYV of odd width", oddYUYV},
        {"stride narrower than a row", narrowStride},
        {"RGB wider than any camera", hugeRGB},
        {"unknown format", nv12},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.frame.toImage(), std::nullopt) << c.what;
    }
}

TEST(V4L2Frame, ConvertsYUYVWithTheWebcamColourCoding) {
    struct Case {
        std::array<quint8, 4> pair; // Y0 U Y1 V
        QRgb first;
        QRgb second;
    };
    // Limited-range BT.601: luma 16 is black and 235 white, so 126 gives (126 - 16) * 255 / 219,
    // about 128. In the last case the first red is 1.164 * (0 - 16) + 1.596 * (255 - 128), about
    // 184, while its green and blue fall below 0 and become 0.
    const Case cases[] = {
        {{16, 128, 235, 128}, qRgb(0, 0, 0), qRgb(255, 255, 255)},
        {{126, 128, 126, 128}, qRgb(128, 128, 128), qRgb(128, 128, 128)},
        {{81, 90, 81, 240}, qRgb(255, 0, 0), qRgb(255, 0, 0)},
        {{41, 240, 41, 110}, qRgb(0, 0, 255), qRgb(0, 0, 255)},
        {{0, 0, 255, 255}, qRgb(184, 0, 0), qRgb(255, 225, 20)}, // out-of-range values are clamped
    };
    for (const Case& c : cases) {
        V4L2Frame frame;
        frame.pixelFormat = V4L2_PIX_FMT_YUYV;
        frame.width = 2;
        frame.height = 2;
        frame.bytesPerLine = 8; // rows padded, as drivers may do
        // Each row is 4 bytes of picture and 4 of padding. A converter that ignored the stride
        // would take row 1 from the zeros, which decode to a green that no case expects.
        frame.data = yuyvPixels({c.pair, {0, 0, 0, 0}, c.pair, {0, 0, 0, 0}});
        const auto image = frame.toImage();
        ASSERT_TRUE(image);
        EXPECT_EQ(image->format(), QImage::Format_ARGB32_Premultiplied);
        for (int y = 0; y < 2; ++y) {
            EXPECT_EQ(image->pixel(0, y), c.first) << int(c.pair[0]) << " row " << y;
            EXPECT_EQ(image->pixel(1, y), c.second) << int(c.pair[2]) << " row " << y;
        }
    }
}

TEST(V4L2Frame, ConvertsPackedRGBAndBGRExactly) {
    struct Case {
        quint32 format;
        QByteArray bytes;
    };
    // The same two pixels in both byte orders, so one pair of expected colours serves both and a
    // swap of red and blue would fail.
    const Case cases[] = {
        {V4L2_PIX_FMT_RGB24, QByteArray("\x10\x20\x30\x40\x50\x60", 6)},
        {V4L2_PIX_FMT_BGR24, QByteArray("\x30\x20\x10\x60\x50\x40", 6)},
    };
    for (const Case& c : cases) {
        V4L2Frame frame;
        frame.pixelFormat = c.format;
        frame.width = 2;
        frame.height = 1;
        // Six bytes are exactly two pixels. bytesPerLine is not set here, so the row has to be
        // taken as tightly packed.
        frame.data = c.bytes;
        const auto image = frame.toImage();
        ASSERT_TRUE(image);
        EXPECT_EQ(image->format(), QImage::Format_ARGB32_Premultiplied);
        // Compared exactly, since reordering bytes involves no rounding.
        EXPECT_EQ(image->pixel(0, 0), qRgb(0x10, 0x20, 0x30));
        EXPECT_EQ(image->pixel(1, 0), qRgb(0x40, 0x50, 0x60));
    }
}
