/*
 * Checks the QR code generator from both ends: zbar has to read the generated image back as the
 * original text, and the pixels are compared with the module grid worked out by hand. The tests
 * call `generate` with a text and a scale in pixels per module, and treat an empty optional as a
 * refusal. `decode` is the independent reader behind the round trips, while the size tests rely on
 * image side = (modules + two quiet zones) × whole-pixel scale.
 */
#include "imaging/QRCode.h"

#include <gtest/gtest.h>
#include <zbar.h>

#include <limits>
#include <memory>

using namespace Qt::StringLiterals;

using Snapwell::QRCode::generate;

namespace {

// Counted in modules, on each side of the code, so a 29-module code is 29 + 2 × 4 = 37 modules
// wide.
constexpr int kQuietZone = 4;

// Every QR code zbar finds in the image, as text.
QStringList decode(const QImage& image) {
    const QImage grey = image.convertToFormat(QImage::Format_Grayscale8);
    QByteArray packed;
    // QImage pads each scan line to a multiple of four bytes, but zbar expects the rows back to
    // back. At a width of 37 the stride is 40, so copying the whole buffer would shift every row
    // by three more bytes.
    for (int y = 0; y < grey.height(); ++y) {
        packed.append(reinterpret_cast<const char*>(grey.constScanLine(y)), grey.width());
    }
    const std::unique_ptr<zbar::zbar_image_scanner_t, decltype(&zbar::zbar_image_scanner_destroy)> scanner(
        zbar::zbar_image_scanner_create(), &zbar::zbar_image_scanner_destroy);
    // Zero means all symbologies here, so this must come before QR is enabled; the other way round
    // would switch QR off again.
    zbar::zbar_image_scanner_set_config(scanner.get(), zbar::ZBAR_NONE, zbar::ZBAR_CFG_ENABLE, 0);
    zbar::zbar_image_scanner_set_config(scanner.get(), zbar::ZBAR_QRCODE, zbar::ZBAR_CFG_ENABLE, 1);
    const std::unique_ptr<zbar::zbar_image_t, decltype(&zbar::zbar_image_destroy)> frame(
        zbar::zbar_image_create(), &zbar::zbar_image_destroy);
    zbar::zbar_image_set_format(frame.get(), zbar_fourcc('Y', '8', '0', '0'));
    zbar::zbar_image_set_size(frame.get(), static_cast<unsigned>(grey.width()),
                              static_cast<unsigned>(grey.height()));
    // With no cleanup handler zbar leaves the bytes to the caller. `packed` is declared before
    // `frame` and so outlives it.
    zbar::zbar_image_set_data(frame.get(), packed.constData(), static_cast<unsigned long>(packed.size()),
                              nullptr);
    zbar::zbar_scan_image(scanner.get(), frame.get());
    QStringList found;
    for (const zbar::zbar_symbol_t* symbol = zbar::zbar_image_first_symbol(frame.get()); symbol != nullptr;
         symbol = zbar::zbar_symbol_next(symbol)) {
        // The symbols belong to `frame`, so their text is copied into strings before it is
        // destroyed on return.
        found << QString::fromUtf8(zbar::zbar_symbol_get_data(symbol),
                                   static_cast<qsizetype>(zbar::zbar_symbol_get_data_length(symbol)));
    }
    return found;
}

} // namespace

TEST(QRCode, ReadsBackAsTheSameText) {
    const QString longURL =
        QStringLiteral("https://photos.example.org/events/summer-party-2024/sessions/"
                       "3F2504E0-4F89-11D3-9A0C-0305E82C3301?share=abcdefghijklmnopqrstuvwxyz0123456789"
                       "&utm_source=booth&utm_medium=qr&lang=de-DE&size=large&download=true");
    const QString texts[] = {
        QStringLiteral("http://192.168.1.2:8080/e/abc"),
        QStringLiteral("Grüße aus Köln – schön, dass ihr da wart! Größe: ÄÖÜ ß"),
        longURL,
    };
    for (const QString& text : texts) {
        const std::optional<QImage> code = generate(text, 4);
        ASSERT_TRUE(code.has_value()) << text.toStdString();
        // Comparing whole lists also fails when nothing is found or when the code is reported
        // twice.
        EXPECT_EQ(decode(*code), QStringList{text});
    }
}

TEST(QRCode, ModulesAreCrispSquaresInsideAQuietZone) {
    // These 29 bytes need version 3 at level M: 29 modules, 37 with the quiet zone.
    const std::optional<QImage> code = generate(QStringLiteral("http://192.168.1.2:8080/e/abc"), 12);
    ASSERT_TRUE(code.has_value());
    const QImage& image = *code;
    EXPECT_EQ(image.format(), QImage::Format_RGB32);
    ASSERT_EQ(image.size(), QSize(37 * 12, 37 * 12));

    // Every 12 × 12 block is one flat colour, pure black or pure white.
    qint64 dark = 0;
    for (int by = 0; by < 37; ++by) {
        for (int bx = 0; bx < 37; ++bx) {
            // The block's top-left pixel is the reference for its other 143.
            const QRgb colour = image.pixel(bx * 12, by * 12);
            ASSERT_TRUE(colour == qRgb(0, 0, 0) || colour == qRgb(255, 255, 255));
            for (int y = by * 12; y < by * 12 + 12; ++y) {
                const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
                for (int x = bx * 12; x < bx * 12 + 12; ++x) {
                    ASSERT_EQ(line[x], colour) << x << "," << y;
                }
            }
            // The code covers modules 4 to 32, so 33 (37 − 4) is the first one of the right and
            // bottom quiet zone.
            const bool inQuietZone = bx < kQuietZone || by < kQuietZone || bx >= 33 || by >= 33;
            if (inQuietZone) {
                EXPECT_EQ(colour, qRgb(255, 255, 255)) << bx << "," << by;
            }
            dark += colour == qRgb(0, 0, 0) ? 1 : 0;
        }
    }
    // An all-white image would pass every check in the loop; this one demands real content among
    // the 29 × 29 = 841 modules.
    EXPECT_GT(dark, 200);
    // The top-left finder: a dark ring of 7 modules, a light ring, a dark 3 × 3 core.
    const int finder = kQuietZone * 12;
    EXPECT_EQ(image.pixel(finder, finder), qRgb(0, 0, 0));
    EXPECT_EQ(image.pixel(finder + 7 * 12 - 1, finder), qRgb(0, 0, 0));
    EXPECT_EQ(image.pixel(finder + 7 * 12, finder), qRgb(255, 255, 255));
    EXPECT_EQ(image.pixel(finder + 12, finder + 12), qRgb(255, 255, 255));
    EXPECT_EQ(image.pixel(finder + 3 * 12, finder + 3 * 12), qRgb(0, 0, 0));
    EXPECT_EQ(decode(image), QStringList{u"http://192.168.1.2:8080/e/abc"_s});
}

TEST(QRCode, ScaleIsRoundedToWholePixels) {
    const QString link = QStringLiteral("http://192.168.1.2:8080/e/abc");
    // The link needs 37 modules with its quiet zone, so 2.4 rounds to 2 and gives 74 pixels, while
    // 2.6 rounds to 3 and gives 111. A scale that rounds to 0, is negative or not finite, or would
    // make a huge image has to be refused.
    const struct {
        double scale;
        int side; // 0: refused
    } cases[] = {
        {1, 37},
        {2.4, 74},
        {2.6, 111},
        {0.6, 37},
        {0.4, 0},
        {0, 0},
        {-12, 0},
        {1e6, 0},
        {1e300, 0},
        {std::numeric_limits<double>::quiet_NaN(), 0},
        {std::numeric_limits<double>::infinity(), 0},
    };
    for (const auto& c : cases) {
        const std::optional<QImage> code = generate(link, c.scale);
        if (c.side == 0) {
            EXPECT_FALSE(code.has_value()) << c.scale;
        } else {
            ASSERT_TRUE(code.has_value()) << c.scale;
            EXPECT_EQ(code->size(), QSize(c.side, c.side)) << c.scale;
        }
    }
}

TEST(QRCode, RefusesTextsThatNoCodeHolds) {
    EXPECT_FALSE(generate(QString(), 12).has_value());
    // Level M in byte mode holds 2331 bytes (version 40, 177 modules); capacity counts UTF-8 bytes.
    const std::optional<QImage> largest = generate(QString(2331, QLatin1Char('a')), 1);
    ASSERT_TRUE(largest.has_value());
    EXPECT_EQ(largest->width(), 177 + 2 * kQuietZone);
    EXPECT_FALSE(generate(QString(2332, QLatin1Char('a')), 1).has_value());
    // Two more than 1165 characters' 2330 bytes is already one over the limit, although 1166 is
    // far below 2331 when counted in characters.
    EXPECT_FALSE(generate(QString(1166, QChar(0x00FC)), 1).has_value()); // 1166 × "ü" = 2332 bytes
    EXPECT_TRUE(generate(QString(1165, QChar(0x00FC)), 1).has_value());
}
