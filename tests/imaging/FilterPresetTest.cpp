/*
 * Applies the filter presets to small images of flat colour patches and measures single pixels of
 * the result: grey balance, brightness, chroma and linear-light ratios. patches() lays the colours
 * out and probe() reads one back by its index, so a test can compare input and output colour by
 * colour. Further tests cover the names of the presets, image formats, null and translucent input,
 * and large photos whose results must behave as ordinary shared images do.
 */
#include "imaging/FilterPreset.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace Qt::StringLiterals;

using Snapwell::apply;
using Snapwell::FilterPreset;

namespace {

// A row of flat patches, one per colour, each kPatch pixels wide.
constexpr int kPatch = 4;

// Painted as RGB32, whose pixels are plain QRgb values, and converted at the end, so one fill loop
// serves any target format. Four colours give an image of 16 by 4 pixels.
QImage patches(const QList<QRgb>& colours, QImage::Format format = QImage::Format_ARGB32_Premultiplied) {
    QImage image(kPatch * static_cast<int>(colours.size()), kPatch, QImage::Format_RGB32);
    for (int i = 0; i < colours.size(); ++i) {
        for (int y = 0; y < kPatch; ++y) {
            auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
            std::fill(line + i * kPatch, line + (i + 1) * kPatch, colours[i]);
        }
    }
    return image.convertToFormat(format);
}

// Reads near the middle of a patch, away from its neighbours' edges: patch 2 is read at x = 2 * 4
// + 2 = 10, y = 2.
QRgb probe(const QImage& image, int patch) {
    return image.pixel(patch * kPatch + kPatch / 2, kPatch / 2);
}

// The spread between the strongest and the weakest channel, 0 for a grey. For (130, 160, 200) it
// is 200 - 130 = 70.
int chroma(QRgb p) {
    return std::max({qRed(p), qGreen(p), qBlue(p)}) - std::min({qRed(p), qGreen(p), qBlue(p)});
}

// Rec. 709 weights applied to the encoded channel values without linearising them, so the result
// stays on the 0 to 255 scale and a grey has its own level as luma.
double luma(QRgb p) {
    return 0.2126 * qRed(p) + 0.7152 * qGreen(p) + 0.0722 * qBlue(p);
}

// The sRGB transfer curve undone: a channel from 0 to 255 becomes linear light from 0 to 1, with
// the straight segment near black.
double linear(int value) {
    const double v = value / 255.0;
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

// The presets that change pixels. none is left out because it returns its input, which the tests
// looping over this list rule out.
const QList<FilterPreset> kFiltering{FilterPreset::mono, FilterPreset::sepia, FilterPreset::vivid,
                                     FilterPreset::noir, FilterPreset::warm};

} // namespace

TEST(FilterPreset, CasesInOrderWithTheirRawValues) {
    const std::vector<FilterPreset> expected{FilterPreset::none,  FilterPreset::mono, FilterPreset::sepia,
                                             FilterPreset::vivid, FilterPreset::noir, FilterPreset::warm};
    EXPECT_EQ(Omberly::allCases<FilterPreset>(), expected);
    const QStringList raw{u"Color"_s, u"B&W"_s, u"Sepia"_s, u"Vivid"_s, u"Noir"_s, u"Warm"_s};
    for (size_t i = 0; i < expected.size(); ++i) {
        // The raw values must match letter for letter, and each must lead back to the same case.
        EXPECT_EQ(Omberly::toRaw(expected[i]), raw.at(static_cast<qsizetype>(i)));
        EXPECT_EQ(Omberly::fromRaw<FilterPreset>(Omberly::toRaw(expected[i])), expected[i]);
    }
}

TEST(FilterPreset, OnlyRawValuesNameAPreset) {
    EXPECT_EQ(Omberly::fromRaw<FilterPreset>(u"B&W"), FilterPreset::mono);
    // Matching is exact: the names of the cases, another letter case and a trailing space are all
    // refused.
    for (const char* text : {"mono", "none", "color", "sepia", "", "B&W "}) {
        EXPECT_EQ(Omberly::fromRaw<FilterPreset>(QString::fromUtf8(text)), std::nullopt) << text;
    }
}

TEST(FilterPreset, NoneReturnsTheVerySameImage) {
    const QImage photo = patches({qRgb(10, 200, 30), qRgb(90, 90, 90)});
    const QImage result = apply(FilterPreset::none, photo);
    // Equal cache keys and the same pixel address show that the data is shared rather than copied.
    // constBits is used because bits() on a shared image would detach it and change the address.
    EXPECT_EQ(result.cacheKey(), photo.cacheKey());
    EXPECT_EQ(result.constBits(), photo.constBits());
}

TEST(FilterPreset, EveryPresetKeepsThePhotosSize) {
    // Odd sizes and the formats photos arrive in; formats outside the 32-bit ones come back premultiplied.
    const struct {
        QImage::Format in;
        QImage::Format out;
    } formats[] = {
        {QImage::Format_ARGB32_Premultiplied, QImage::Format_ARGB32_Premultiplied},
        {QImage::Format_RGB32, QImage::Format_RGB32},
        {QImage::Format_ARGB32, QImage::Format_ARGB32},
        {QImage::Format_RGB888, QImage::Format_ARGB32_Premultiplied},
        {QImage::Format_Grayscale8, QImage::Format_ARGB32_Premultiplied},
    };
    for (const auto& f : formats) {
        // At 37 pixels, an RGB888 row holds 111 bytes and is padded to 112, and a Grayscale8 row
        // is padded from 37 to 40. Code that took rows to be packed tightly would go wrong here.
        QImage photo(37, 23, f.in);
        photo.fill(QColor(120, 80, 60));
        for (FilterPreset preset : kFiltering) {
            const QImage result = apply(preset, photo);
            EXPECT_EQ(result.size(), photo.size()) << Omberly::toRaw(preset).toStdString() << " " << f.in;
            EXPECT_EQ(result.format(), f.out) << Omberly::toRaw(preset).toStdString() << " " << f.in;
            // A new image: the photo itself is never changed.
            EXPECT_NE(result.constBits(), photo.constBits());
        }
    }
}

TEST(FilterPreset, NullPhotoComesBackUnfiltered) {
    for (FilterPreset preset : kFiltering) {
        EXPECT_TRUE(apply(preset, QImage()).isNull());
    }
}

TEST(FilterPreset, MonoAndNoirAreGreyAndNoirIsHarder) {
    const QList<QRgb> colours{qRgb(0, 0, 0),       qRgb(64, 64, 64),    qRgb(128, 128, 128),
                              qRgb(192, 192, 192), qRgb(255, 255, 255), qRgb(220, 40, 30),
                              qRgb(40, 90, 210),   qRgb(224, 172, 140)};
    const QImage photo = patches(colours);
    const QImage mono = apply(FilterPreset::mono, photo);
    const QImage noir = apply(FilterPreset::noir, photo);
    for (int i = 0; i < colours.size(); ++i) {
        for (const QImage* image : {&mono, &noir}) {
            const QRgb p = probe(*image, i);
            EXPECT_TRUE(qRed(p) == qGreen(p) && qGreen(p) == qBlue(p)) << i;
        }
        // Mono follows the photo's brightness.
        EXPECT_NEAR(qRed(probe(mono, i)), luma(colours[i]), 12.0) << i;
    }
    EXPECT_EQ(probe(mono, 0), qRgb(0, 0, 0));
    EXPECT_EQ(probe(mono, 4), qRgb(255, 255, 255));
    // Slight contrast for mono, much more for noir: shadows go darker, light tones lighter.
    EXPECT_LT(qRed(probe(mono, 1)), 64);
    EXPECT_GT(qRed(probe(mono, 3)), 192);
    // Noir must differ from mono by more than 15 levels at both ends, while the middle grey stays
    // within 8 of 128, so the contrast turns about the middle.
    EXPECT_LT(qRed(probe(noir, 1)), qRed(probe(mono, 1)) - 15);
    EXPECT_GT(qRed(probe(noir, 3)), qRed(probe(mono, 3)) + 15);
    EXPECT_NEAR(qRed(probe(noir, 2)), 128, 8);
}

TEST(FilterPreset, SepiaTonesEverythingBrownKeepingBlackAndBrightness) {
    // The blue patch has a luma of 0.2126 * 60 + 0.7152 * 120 + 0.0722 * 230, about 115, which is
    // why patch 3 is a grey of 115: the two differ in colour but not in brightness.
    const QList<QRgb> colours{qRgb(128, 128, 128), qRgb(60, 120, 230),
                              qRgb(60, 170, 80),   qRgb(115, 115, 115), // the blue patch's luma as a grey
                              qRgb(0, 0, 0),       qRgb(255, 255, 255)};
    const QImage sepia = apply(FilterPreset::sepia, patches(colours));
    // Black and white are left out, since at the ends of the range the channels have no room to
    // keep the brown order by a margin.
    for (int i : {0, 1, 2, 3}) {
        const QRgb p = probe(sepia, i);
        EXPECT_GT(qRed(p), qGreen(p)) << i;
        EXPECT_GT(qGreen(p), qBlue(p)) << i;
        EXPECT_GE(qRed(p) - qBlue(p), 20) << i;
        EXPECT_NEAR(luma(p), luma(colours[i]), 14.0) << i;
    }
    EXPECT_GE(qRed(probe(sepia, 0)) - qBlue(probe(sepia, 0)), 30);
    // A tenth of the original stays: blue keeps a little more blue than a grey of its brightness.
    EXPECT_GT(qBlue(probe(sepia, 1)) - qBlue(probe(sepia, 3)), 7);
    EXPECT_LE(qRed(probe(sepia, 4)), 2);
    EXPECT_EQ(qRed(probe(sepia, 5)), 255);
    EXPECT_LT(qBlue(probe(sepia, 5)), 240); // cream paper white
}

TEST(FilterPreset, VividBoostsMutedColoursMostAndSparesSkin) {
    const QList<QRgb> colours{
        qRgb(110, 135, 100), // muted green
        qRgb(130, 160, 200), // muted blue, the same chroma as the skin tone below
        qRgb(200, 160, 130), // skin
        qRgb(230, 20, 20),   // already saturated
        qRgb(128, 128, 128), // grey
    };
    const QImage vivid = apply(FilterPreset::vivid, patches(colours));
    // The chroma after the filter over the chroma before: 1 means unchanged. It must not be called
    // for the grey patch, whose chroma of 0 would be the divisor.
    const auto gain = [&](int i) {
        return double(chroma(probe(vivid, i))) / chroma(colours[i]);
    };
    EXPECT_GT(gain(0), 1.5);
    EXPECT_GT(gain(1), 1.3);
    // Skin may gain less than half of what the blue gains. If the blue's gain is 1.4, the skin's
    // must stay below 1.2; both start from a chroma of 70, so the hue makes the difference.
    EXPECT_LT(gain(2), 1.0 + (gain(1) - 1.0) / 2.0);
    EXPECT_GT(gain(2), 1.0);
    EXPECT_LT(gain(3), 1.05);
    // A grey has no chroma to boost, so it must come back exact, without a tint from rounding.
    EXPECT_EQ(probe(vivid, 4), colours[4]);
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(luma(probe(vivid, i)), luma(colours[i]), 4.0) << i;
    }
}

TEST(FilterPreset, WarmScalesLinearChannelsTowardALowerColourTemperature) {
    // Shifting the white point from 5500 K to 4200 K: red up about 21 %, green down 3 %, blue down
    // 32 %, the same factors for every level (a diagonal scaling in linear light).
    const QList<QRgb> colours{qRgb(110, 110, 110), qRgb(150, 150, 150), qRgb(200, 200, 200),
                              qRgb(180, 120, 160)};
    const QImage warm = apply(FilterPreset::warm, patches(colours));
    for (int i = 0; i < colours.size(); ++i) {
        const QRgb in = colours[i];
        const QRgb out = probe(warm, i);
        // Dividing in linear light gives the channel's factor itself. Ratios of the encoded values
        // would not be the same at each level because of the curve.
        EXPECT_NEAR(linear(qRed(out)) / linear(qRed(in)), 1.206, 0.02) << i;
        EXPECT_NEAR(linear(qGreen(out)) / linear(qGreen(in)), 0.971, 0.02) << i;
        EXPECT_NEAR(linear(qBlue(out)) / linear(qBlue(in)), 0.682, 0.02) << i;
    }
    const QImage ends = apply(FilterPreset::warm, patches({qRgb(0, 0, 0), qRgb(255, 255, 255)}));
    EXPECT_EQ(probe(ends, 0), qRgb(0, 0, 0));
    // White's red would exceed the range and is held at 255. Its blue, at 0.682 in linear light,
    // encodes to about 215, below the bound of 230.
    EXPECT_EQ(qRed(probe(ends, 1)), 255);
    EXPECT_LT(qBlue(probe(ends, 1)), 230);
}

TEST(FilterPreset, TranslucentPixelsAreFilteredOnTheirOwnColour) {
    // One colour at three alphas, so that after filtering the half-covered pixel can be held
    // against the opaque one.
    QImage photo(3, 1, QImage::Format_ARGB32);
    photo.setPixel(0, 0, qRgba(150, 150, 150, 255));
    photo.setPixel(1, 0, qRgba(150, 150, 150, 128));
    photo.setPixel(2, 0, qRgba(150, 150, 150, 0));
    const QImage premultiplied = photo.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    for (FilterPreset preset : kFiltering) {
        for (const QImage& input : {photo, premultiplied}) {
            // Converting back to plain ARGB32 divides the alpha out again, so the channels compare
            // directly. Premultiplying loses a little: 150 at alpha 128 is stored as 75 and
            // returns as 149, hence the tolerance of 2.
            const QImage result = apply(preset, input).convertToFormat(QImage::Format_ARGB32);
            const QRgb opaque = result.pixel(0, 0);
            const QRgb half = result.pixel(1, 0);
            EXPECT_EQ(qAlpha(half), 128);
            EXPECT_EQ(qAlpha(result.pixel(2, 0)), 0);
            EXPECT_NEAR(qRed(half), qRed(opaque), 2);
            EXPECT_NEAR(qBlue(half), qBlue(opaque), 2);
        }
    }
}

TEST(FilterPreset, LargePhotosAreFilteredLikeSmallOnes) {
    // Results of several megabytes live in memory of their own; they must behave like any image.
    const QRgb colour = qRgb(130, 160, 200);
    QImage small(8, 8, QImage::Format_RGB32);
    small.fill(colour);
    QImage large(2000, 1300, QImage::Format_RGB32);
    large.fill(colour);
    for (FilterPreset preset : kFiltering) {
        // An image of one colour makes a tiny filtered copy enough to tell the expected pixel, and
        // the first and last pixels show that the whole area was covered.
        QImage result = apply(preset, large);
        const QRgb expected = apply(preset, small).pixel(3, 3);
        EXPECT_EQ(result.pixel(0, 0), expected);
        EXPECT_EQ(result.pixel(1999, 1299), expected);
        // copy shares the pixels until setPixel detaches it, so the write must not show in result.
        // Filling result afterwards checks the other direction: copy has to own its data by then.
        QImage copy = result;
        copy.setPixel(5, 5, qRgb(1, 2, 3));
        EXPECT_EQ(result.pixel(5, 5), expected);
        result.fill(Qt::black);
        EXPECT_EQ(copy.pixel(6, 6), expected);
    }
    EXPECT_EQ(large.pixel(7, 7), colour);
}
