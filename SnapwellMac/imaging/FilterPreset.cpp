#include "imaging/FilterPreset.h"

#include "Platform/LargeImage.h"

#include <QColorSpace>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace Snapwell {

namespace {

// Rec. 709 luma weights in 16.16 fixed point; they sum to exactly 65536 so a grey keeps its value.
constexpr int kLumaR = 13933;
constexpr int kLumaG = 46871;
constexpr int kLumaB = 4732;
constexpr int kFixedOne = 65536;
constexpr int kFixedHalf = kFixedOne / 2;

// Mono: how far the tone curve goes from the identity toward a smoothstep; a touch of contrast.
constexpr double kMonoContrast = 0.3;
// Noir: input levels stretched to full range before the S-curve; crushes deep shadows and highlights.
constexpr double kNoirBlackPoint = 0.06;
constexpr double kNoirWhitePoint = 0.94;

// Sepia: share of the toned image in the result; the rest is the original colour.
constexpr double kSepiaIntensity = 0.9;
// Sepia toning curves per channel: exponent on the luma and the channel's value at paper white.
constexpr std::array<double, 3> kSepiaGamma{0.85, 1.0, 1.25};
constexpr std::array<double, 3> kSepiaWhite{1.0, 0.96, 0.85};

// Vibrance strength: the boost a colour just off grey gets (it falls off with its chroma).
constexpr float kVibranceAmount = 0.8f;
// Share of the boost taken away from skin-like hues so faces don't turn orange.
constexpr float kSkinProtection = 0.65f;
// Skin-like hue band in degrees: protection ramps up from the first to the second value, stays
// full up to the third and ramps down to nothing at the fourth.
constexpr float kSkinRampIn = 3.0f;
constexpr float kSkinFullFrom = 12.0f;
constexpr float kSkinFullTo = 40.0f;
constexpr float kSkinRampOut = 51.0f;

// Warm: white point of the photo and the one it is rendered toward, both at tint 0.
constexpr double kWarmSourceKelvin = 5500.0;
constexpr double kWarmTargetKelvin = 4200.0;

struct Tables {
    std::array<quint8, 256> mono{};
    std::array<quint8, 256> noir{};
    // Share of the original colour in 16.16, and the toned value × intensity per channel by
    // luma, in 16.16 with the rounding half included.
    int sepiaKeep = 0;
    std::array<std::array<int, 256>, 3> sepia{};
    std::array<std::array<quint8, 256>, 3> warm{};
};

double smoothstep(double x) {
    return x * x * (3.0 - 2.0 * x);
}

quint8 toByte(double unit) {
    return static_cast<quint8>(std::lround(std::clamp(unit, 0.0, 1.0) * 255.0));
}

double srgbToLinear(double v) {
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

double linearToSrgb(double v) {
    return v <= 0.0031308 ? v * 12.92 : 1.055 * std::pow(v, 1.0 / 2.4) - 0.055;
}

// Chromaticity (x, y) of a black body at the given temperature (1667 K … 25000 K), after the
// cubic fit of Kim et al.
std::array<double, 2> blackBodyChromaticity(double kelvin) {
    const double t = kelvin;
    const double x = t <= 4000.0
                         ? -0.2661239e9 / (t * t * t) - 0.2343589e6 / (t * t) + 0.8776956e3 / t + 0.179910
                         : -3.0258469e9 / (t * t * t) + 2.1070379e6 / (t * t) + 0.2226347e3 / t + 0.240390;
    double y = 0.0;
    if (t <= 2222.0) {
        y = -1.1063814 * x * x * x - 1.34811020 * x * x + 2.18555832 * x - 0.20219683;
    } else if (t <= 4000.0) {
        y = -0.9549476 * x * x * x - 1.37418593 * x * x + 2.09137015 * x - 0.16748867;
    } else {
        y = 3.0817580 * x * x * x - 5.87338670 * x * x + 3.75112997 * x - 0.37001483;
    }
    return {x, y};
}

// Linear sRGB of the black-body white point with luminance 1.
std::array<double, 3> blackBodyLinearRGB(double kelvin) {
    const auto [x, y] = blackBodyChromaticity(kelvin);
    const double bigX = x / y;
    const double bigY = 1.0;
    const double bigZ = (1.0 - x - y) / y;
    return {3.2404542 * bigX - 1.5371385 * bigY - 0.4985314 * bigZ,
            -0.9692660 * bigX + 1.8760108 * bigY + 0.0415560 * bigZ,
            0.0556434 * bigX - 0.2040259 * bigY + 1.0572252 * bigZ};
}

Tables buildTables() {
    Tables t;
    const std::array<double, 3> source = blackBodyLinearRGB(kWarmSourceKelvin);
    const std::array<double, 3> target = blackBodyLinearRGB(kWarmTargetKelvin);
    std::array<double, 3> warmGain{};
    for (size_t c = 0; c < 3; ++c) {
        warmGain[c] = target[c] / source[c];
    }
    const double whiteLuminance = 0.2126 * warmGain[0] + 0.7152 * warmGain[1] + 0.0722 * warmGain[2];

    t.sepiaKeep = static_cast<int>(std::lround((1.0 - kSepiaIntensity) * kFixedOne));
    const int sepiaTone = kFixedOne - t.sepiaKeep;

    for (int i = 0; i < 256; ++i) {
        const auto index = static_cast<size_t>(i);
        const double v = i / 255.0;
        t.mono[index] = toByte(v + kMonoContrast * (smoothstep(v) - v));
        const double stretched =
            std::clamp((v - kNoirBlackPoint) / (kNoirWhitePoint - kNoirBlackPoint), 0.0, 1.0);
        t.noir[index] = toByte(smoothstep(stretched));

        for (size_t c = 0; c < 3; ++c) {
            const double toned = kSepiaWhite[c] * std::pow(v, kSepiaGamma[c]) * 255.0;
            t.sepia[c][index] = static_cast<int>(std::lround(toned * sepiaTone)) + kFixedHalf;
            const double linear = srgbToLinear(v) * warmGain[c] / whiteLuminance;
            t.warm[c][index] = toByte(linearToSrgb(std::min(linear, 1.0)));
        }
    }
    return t;
}

const Tables& tables() {
    static const Tables built = buildTables();
    return built;
}

inline int luma(int r, int g, int b) {
    return (r * kLumaR + g * kLumaG + b * kLumaB + kFixedHalf) >> 16;
}

bool isOpaqueRow(const QRgb* row, int width) {
    QRgb all = ~RGB_MASK;
    for (int x = 0; x < width; ++x) {
        all &= row[x];
    }
    return all == ~RGB_MASK;
}

// A blank image of the source's size and format, in memory that suits a large picture.
QImage blankLike(const QImage& source) {
    return Platform::allocateLargeImage(source.size(), source.format());
}

// Runs a row kernel over every row. Kernels see opaque, straight colour and give opaque pixels
// (they may work in place); transparency is taken off before and put back after here.
template <class Kernel>
QImage mapPixels(const QImage& photo, const Kernel& kernel) {
    if (photo.isNull()) {
        return photo;
    }
    QImage source = photo;
    switch (photo.format()) {
    case QImage::Format_RGB32:
    case QImage::Format_ARGB32:
    case QImage::Format_ARGB32_Premultiplied:
        break;
    default:
        source = photo.convertToFormat(QImage::Format_ARGB32_Premultiplied);
        if (source.isNull()) {
            return photo;
        }
    }
    QImage result = blankLike(source);
    if (result.isNull()) {
        return photo;
    }
    result.setDotsPerMeterX(source.dotsPerMeterX());
    result.setDotsPerMeterY(source.dotsPerMeterY());
    result.setDevicePixelRatio(source.devicePixelRatio());
    result.setColorSpace(source.colorSpace());

    const bool premultiplied = source.format() == QImage::Format_ARGB32_Premultiplied;
    const bool opaqueFormat = source.format() == QImage::Format_RGB32;
    const int width = source.width();
    std::vector<QRgb> straight;
    for (int y = 0; y < source.height(); ++y) {
        const auto* in = reinterpret_cast<const QRgb*>(source.constScanLine(y));
        auto* out = reinterpret_cast<QRgb*>(result.scanLine(y));
        if (opaqueFormat || isOpaqueRow(in, width)) {
            kernel.row(in, out, width);
            continue;
        }
        straight.resize(static_cast<size_t>(width));
        for (int x = 0; x < width; ++x) {
            straight[static_cast<size_t>(x)] = (premultiplied ? qUnpremultiply(in[x]) : in[x]) | ~RGB_MASK;
        }
        kernel.row(straight.data(), straight.data(), width);
        for (int x = 0; x < width; ++x) {
            const QRgb filtered = (straight[static_cast<size_t>(x)] & RGB_MASK) | (in[x] & ~RGB_MASK);
            out[x] = premultiplied ? qPremultiply(filtered) : filtered;
        }
    }
    return result;
}

// Kernels that map one pixel at a time through the tables. Forced inline so the row loop stays
// one tight loop without a call per pixel.
template <class Pixel>
struct PixelKernel {
    Pixel pixel;
    void row(const QRgb* in, QRgb* out, int count) const {
        for (int x = 0; x < count; ++x) {
            out[x] = pixel(in[x]);
        }
    }
};

struct GreyPixel {
    const std::array<quint8, 256>& curve;
    [[gnu::always_inline]] QRgb operator()(QRgb p) const {
        const quint8 v = curve[static_cast<size_t>(luma(qRed(p), qGreen(p), qBlue(p)))];
        return qRgb(v, v, v);
    }
};

struct SepiaPixel {
    const Tables& t;
    [[gnu::always_inline]] QRgb operator()(QRgb p) const {
        const int r = qRed(p);
        const int g = qGreen(p);
        const int b = qBlue(p);
        const auto y = static_cast<size_t>(luma(r, g, b));
        return qRgb((r * t.sepiaKeep + t.sepia[0][y]) >> 16, (g * t.sepiaKeep + t.sepia[1][y]) >> 16,
                    (b * t.sepiaKeep + t.sepia[2][y]) >> 16);
    }
};

struct WarmPixel {
    const Tables& t;
    [[gnu::always_inline]] QRgb operator()(QRgb p) const {
        return qRgb(t.warm[0][static_cast<size_t>(qRed(p))], t.warm[1][static_cast<size_t>(qGreen(p))],
                    t.warm[2][static_cast<size_t>(qBlue(p))]);
    }
};

// Vibrance depends on chroma and hue together, so it is computed rather than looked up, four
// pixels at a time in float lanes (SSE2 on x86-64, NEON on arm64, through the compiler's vector
// extension); measured about three times faster than the table-driven scalar form.
using Floats = float __attribute__((vector_size(16)));
using Ints = qint32 __attribute__((vector_size(16)));
constexpr int kLanes = 4;

[[gnu::always_inline]] inline Floats splat(float v) {
    return Floats{v, v, v, v};
}
[[gnu::always_inline]] inline Floats maxOf(Floats a, Floats b) {
    return a > b ? a : b;
}
[[gnu::always_inline]] inline Floats minOf(Floats a, Floats b) {
    return a < b ? a : b;
}
[[gnu::always_inline]] inline Floats channel(Ints pixels, int shift) {
    return __builtin_convertvector((pixels >> shift) & 0xff, Floats);
}

struct VibranceKernel {
    [[gnu::always_inline]] static Ints lanes(Ints pixels) {
        const Floats r = channel(pixels, 16);
        const Floats g = channel(pixels, 8);
        const Floats b = channel(pixels, 0);
        const Floats chroma = maxOf(r, maxOf(g, b)) - minOf(r, minOf(g, b));
        const Floats y = (kLumaR / 65536.0f) * r + (kLumaG / 65536.0f) * g + (kLumaB / 65536.0f) * b;
        // Muted colours gain most: the boost falls with the square of the chroma.
        const Floats muted = 1.0f - chroma * (1.0f / 255.0f);
        const Floats boost = kVibranceAmount * muted * muted;
        // Skin lies where red ≥ green ≥ blue, at a hue of 60° × (g − b) ÷ chroma.
        const Floats hue = 60.0f * (g - b) / maxOf(chroma, splat(1.0f));
        const Floats rising = (hue - kSkinRampIn) * (1.0f / (kSkinFullFrom - kSkinRampIn));
        const Floats falling = (kSkinRampOut - hue) * (1.0f / (kSkinRampOut - kSkinFullTo));
        const Floats band = maxOf(minOf(minOf(rising, falling), splat(1.0f)), splat(0.0f));
        const Ints orange = (r >= g) & (g >= b);
        const Floats skin = orange ? band : splat(0.0f);
        // Each channel moves away from the luma by the factor k: y + (c − y)·k = c·k + y·(1 − k).
        const Floats k = 1.0f + boost * (1.0f - kSkinProtection * skin);
        const Floats base = y * (1.0f - k) + 0.5f;
        const auto push = [&](Floats c) {
            return __builtin_convertvector(maxOf(minOf(c * k + base, splat(255.0f)), splat(0.0f)), Ints);
        };
        return (push(r) << 16) | (push(g) << 8) | push(b) | static_cast<qint32>(~RGB_MASK);
    }

    void row(const QRgb* in, QRgb* out, int count) const {
        int x = 0;
        for (; x + kLanes <= count; x += kLanes) {
            Ints pixels;
            std::memcpy(&pixels, in + x, sizeof pixels);
            const Ints filtered = lanes(pixels);
            std::memcpy(out + x, &filtered, sizeof filtered);
        }
        if (x < count) {
            const auto rest = static_cast<size_t>(count - x) * sizeof(QRgb);
            Ints pixels{};
            std::memcpy(&pixels, in + x, rest);
            const Ints filtered = lanes(pixels);
            std::memcpy(out + x, &filtered, rest);
        }
    }
};

} // namespace

QImage apply(FilterPreset preset, const QImage& photo) {
    if (preset == FilterPreset::none) {
        return photo;
    }
    const Tables& t = tables();
    switch (preset) {
    case FilterPreset::none:
        return photo;
    case FilterPreset::mono:
        return mapPixels(photo, PixelKernel<GreyPixel>{{t.mono}});
    case FilterPreset::noir:
        return mapPixels(photo, PixelKernel<GreyPixel>{{t.noir}});
    case FilterPreset::sepia:
        return mapPixels(photo, PixelKernel<SepiaPixel>{{t}});
    case FilterPreset::vivid:
        return mapPixels(photo, VibranceKernel{});
    case FilterPreset::warm:
        return mapPixels(photo, PixelKernel<WarmPixel>{{t}});
    }
    return photo;
}

} // namespace Snapwell
