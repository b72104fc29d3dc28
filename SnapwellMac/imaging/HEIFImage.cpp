/*
 * Turns the bytes of a HEIF picture into a reduced, premultiplied ARGB32 image while keeping
 * memory low. decode() reads the sizes from the header and applies the limits before the codec
 * runs, then asks libheif for 4:2:0 planes. matrixOf() settles how those planes become colour, and
 * toColour() converts and averages them in one pass straight into the small output image. The
 * libheif objects stay owned by decode() until that pass is over, because the planes are read in
 * place. Every failure comes back as one of two reasons: too large or damaged.
 */
#include "imaging/HEIFImage.h"

#include "Platform/BoundedImage.h"

#include <libheif/heif.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace Snapwell::HEIFImage {

namespace {

// The memory one picture may take while it is decoded: what the largest picture of any other format
// takes whole, at 4 bytes a pixel.
constexpr qint64 kMaxDecodeBytes = Platform::maxImagePixels * 4;
// A HEIF picture while it is decoded, measured with libheif 1.15 and libde265 (an 8-bit 4:2:0 picture of
// 12 and of 100 megapixels took 4.0 and 4.25 bytes a pixel): the decoder's picture and libheif's copy of
// it, each 1.5 samples a pixel (one more with alpha), and the decoder's bookkeeping.
constexpr double kHEIFPlaneCopies = 2.0;
// One luma sample for each pixel plus two colour-difference samples shared by four pixels: 1 + 2 ·
// 1/4 = 1.5.
constexpr double kHEIFSamplesPerPixel = 1.5;
constexpr double kHEIFBookkeepingPerPixel = 1.25;
// The bytes that tell a HEIF file by its "ftyp" box.
constexpr int kHEIFSniffBytes = 12;

// ---- HEIF --------------------------------------------------------------------------------------------

double heifDecodeBytes(qint64 width, qint64 height, int lumaBits, bool alpha) {
    // Samples deeper than 8 bits are stored in two bytes. Without alpha, 8-bit comes to 2 · 1.5 ·
    // 1 + 1.25 = 4.25 bytes a pixel and 10-bit to 2 · 1.5 · 2 + 1.25 = 7.25.
    const double sampleBytes = lumaBits > 8 ? 2.0 : 1.0;
    const double samples = kHEIFSamplesPerPixel + (alpha ? 1.0 : 0.0);
    return double(width) * double(height) *
           (kHEIFPlaneCopies * samples * sampleBytes + kHEIFBookkeepingPerPixel);
}

// How the luma and colour-difference samples make red, green and blue.
struct YCbCrMatrix {
    // Weights of red and blue in luma. Green takes what is left of 1, so a new matrix needs only
    // these two.
    double kr = 0.299;
    double kb = 0.114;
    bool identity = false; // the planes hold green, blue and red as they are
    bool fullRange = true;
};

// The decoded image's own profile wins, and the handle's is asked only when the image has none.
// With neither, the defaults stand.
YCbCrMatrix matrixOf(const heif_image* image, const heif_image_handle* handle) {
    YCbCrMatrix matrix; // libheif's own default: BT.601, full range
    heif_color_profile_nclx* nclx = nullptr;
    if (heif_image_get_nclx_color_profile(image, &nclx).code != heif_error_Ok || !nclx) {
        // Cleared after a failed call, so that the null test below is the one sign that no profile
        // was found.
        nclx = nullptr;
        if (heif_image_handle_get_nclx_color_profile(handle, &nclx).code != heif_error_Ok) {
            nclx = nullptr;
        }
    }
    if (!nclx) {
        return matrix;
    }
    switch (nclx->matrix_coefficients) {
    case heif_matrix_coefficients_RGB_GBR:
        matrix.identity = true;
        break;
    case heif_matrix_coefficients_ITU_R_BT_709_5:
        matrix.kr = 0.2126;
        matrix.kb = 0.0722;
        break;
    case heif_matrix_coefficients_US_FCC_T47:
        matrix.kr = 0.30;
        matrix.kb = 0.11;
        break;
    case heif_matrix_coefficients_SMPTE_240M:
        matrix.kr = 0.212;
        matrix.kb = 0.087;
        break;
    case heif_matrix_coefficients_ITU_R_BT_2020_2_non_constant_luminance:
    case heif_matrix_coefficients_ITU_R_BT_2020_2_constant_luminance:
        matrix.kr = 0.2627;
        matrix.kb = 0.0593;
        break;
    default:
        break; // BT.601 and whatever is unspecified
    }
    // The range flag counts even where the matrix fell back to BT.601. The profile belongs to the
    // caller and is freed here, after its last use.
    matrix.fullRange = nclx->full_range_flag != 0;
    heif_nclx_color_profile_free(nclx);
    return matrix;
}

// One plane of a decoded picture: its samples scaled to 0…255.
class Plane {
public:
    // Must return true before at() is used. The samples are borrowed from the image, which has to
    // outlive this object.
    bool read(const heif_image* image, heif_channel channel) {
        m_width = heif_image_get_width(image, channel);
        m_height = heif_image_get_height(image, channel);
        m_data = heif_image_get_plane_readonly(image, channel, &m_stride);
        const int storage = heif_image_get_bits_per_pixel(image, channel);
        const int range = heif_image_get_bits_per_pixel_range(image, channel);
        // Only one-byte and two-byte samples can be read by at(), and one-byte storage cannot
        // carry more than 8 significant bits.
        if (!m_data || m_width < 1 || m_height < 1 || range < 1 || range > 16 ||
            (storage != 8 && storage != 16) || (storage == 8 && range > 8)) {
            return false;
        }
        m_wide = storage == 16;
        // The largest sample value maps to 255: for 10 bits the factor is 255 / 1023, for 8 bits
        // it is 1.
        m_scale = 255.0F / float((1 << range) - 1);
        // The stride is in bytes, so a row of 1000 two-byte samples needs at least 2000.
        return m_stride >= m_width * (m_wide ? 2 : 1);
    }

    int width() const { return m_width; }
    int height() const { return m_height; }

    // Coordinates are not checked, so callers keep them inside the plane. The row is found in
    // bytes before the cast, and the offset is widened first so that a large plane cannot overflow
    // int.
    float at(int x, int y) const {
        const uint8_t* row = m_data + std::ptrdiff_t(y) * m_stride;
        const float sample = m_wide ? float(reinterpret_cast<const uint16_t*>(row)[x]) : float(row[x]);
        return sample * m_scale;
    }

private:
    const uint8_t* m_data = nullptr;
    int m_stride = 0;
    int m_width = 0;
    int m_height = 0;
    bool m_wide = false;
    float m_scale = 1.0F;
};

// The colour picture of decoded planes, reduced to `size` by averaging every sample under each pixel, a
// band of rows at a time: only the reduced picture is ever held beside the planes.
QImage toColour(const heif_image* image, const YCbCrMatrix& matrix, bool premultiplied, QSize size) {
    Plane y;
    Plane cb;
    Plane cr;
    Plane alpha;
    if (!y.read(image, heif_channel_Y) || !cb.read(image, heif_channel_Cb) ||
        !cr.read(image, heif_channel_Cr)) {
        return {};
    }
    const bool hasAlpha = heif_image_has_channel(image, heif_channel_Alpha) != 0;
    // Alpha is read with luma coordinates, so its plane must have exactly the luma size.
    if (hasAlpha && (!alpha.read(image, heif_channel_Alpha) || alpha.width() != y.width() ||
                     alpha.height() != y.height())) {
        return {};
    }
    const int width = y.width();
    const int height = y.height();
    QImage out(size, QImage::Format_ARGB32_Premultiplied);
    if (out.isNull()) {
        return {};
    }

    // Which reduced column each sample falls in, and where its colour-difference samples lie.
    std::vector<int> column(size_t(width), 0);
    std::vector<int> chromaColumn(size_t(width), 0);
    std::vector<float> columnCount(size_t(size.width()), 0.0F);
    for (int x = 0; x < width; ++x) {
        // Five samples reduced to two columns fall as 0, 0, 0, 1, 1, giving counts of 3 and 2.
        // This relies on the output being no wider than the luma plane, so that each column owns
        // at least one sample.
        column[size_t(x)] = int(qint64(x) * size.width() / width);
        chromaColumn[size_t(x)] = std::min(cb.width() - 1, int(qint64(x) * cb.width() / width));
        columnCount[size_t(column[size_t(x)])] += 1.0F;
    }

    const float kr = float(matrix.kr);
    const float kb = float(matrix.kb);
    const float kg = 1.0F - kr - kb;
    // Limited range puts luma in 16…235 and colour difference in 16…240. Luma 235 becomes (235 −
    // 16) · 255 / 219 = 255, and a difference of 112 becomes 127.5.
    const float lumaScale = matrix.fullRange ? 1.0F : 255.0F / 219.0F;
    const float lumaOffset = matrix.fullRange ? 0.0F : 16.0F;
    const float chromaScale = matrix.fullRange ? 1.0F : 255.0F / 224.0F;
    // One output row of running red, green, blue and alpha sums, cleared and reused for each band.
    std::vector<float> sums(size_t(size.width()) * 4, 0.0F);
    int row = 0;
    for (int outRow = 0; outRow < size.height(); ++outRow) {
        std::fill(sums.begin(), sums.end(), 0.0F);
        // `row` carries on from the previous band, so no row is skipped or counted twice. Five
        // rows reduced to two give bands of 2 and 3, and the last band ends at the full height.
        const int end = int(qint64(outRow + 1) * height / size.height());
        const int rows = end - row;
        for (; row < end; ++row) {
            const int chromaRow = std::min(cb.height() - 1, int(qint64(row) * cb.height() / height));
            for (int x = 0; x < width; ++x) {
                const float luma = (y.at(x, row) - lumaOffset) * lumaScale;
                const float blueDiff = (cb.at(chromaColumn[size_t(x)], chromaRow) - 128.0F) * chromaScale;
                const float redDiff = (cr.at(chromaColumn[size_t(x)], chromaRow) - 128.0F) * chromaScale;
                float r = 0;
                float g = 0;
                float b = 0;
                if (matrix.identity) {
                    g = luma;
                    b = blueDiff + 128.0F;
                    r = redDiff + 128.0F;
                } else {
                    // Inverts the luma equation, with green solved last from unclamped red and
                    // blue; clamping them earlier would shift green. In BT.601, luma 100 with a
                    // red difference of 50 and no blue difference gives red 170.1, blue 100 and
                    // green about 64.3.
                    r = luma + 2.0F * (1.0F - kr) * redDiff;
                    b = luma + 2.0F * (1.0F - kb) * blueDiff;
                    g = (luma - kr * r - kb * b) / kg;
                }
                const float a = hasAlpha ? alpha.at(x, row) : 255.0F;
                // Straight colour is weighted by its alpha, so transparent samples add no tint. An
                // opaque red of 200 averaged with a clear sample gives red 100 at alpha 128,
                // already premultiplied.
                const float weight = premultiplied ? 1.0F : a / 255.0F;
                float* sum = sums.data() + size_t(column[size_t(x)]) * 4;
                sum[0] += std::clamp(r, 0.0F, 255.0F) * weight;
                sum[1] += std::clamp(g, 0.0F, 255.0F) * weight;
                sum[2] += std::clamp(b, 0.0F, 255.0F) * weight;
                sum[3] += a;
            }
        }
        auto* line = reinterpret_cast<QRgb*>(out.scanLine(outRow));
        for (int x = 0; x < size.width(); ++x) {
            const float* sum = sums.data() + size_t(x) * 4;
            // Samples under this pixel: its columns times the band's rows. An empty band counts as
            // one row to avoid dividing by zero.
            const float count = columnCount[size_t(x)] * float(std::max(rows, 1));
            const int a = std::clamp(int(std::lround(sum[3] / count)), 0, 255);
            // Premultiplied colour may not exceed its alpha, so each channel is capped at `a`
            // rather than 255.
            const auto channel = [&](float value) {
                return std::clamp(int(std::lround(value / count)), 0, a);
            };
            line[x] = qRgba(channel(sum[0]), channel(sum[1]), channel(sum[2]), a);
        }
    }
    return out;
}

// These deleters let unique_ptr release libheif's C objects on every return path.
struct HEIFContextFree {
    void operator()(heif_context* context) const { heif_context_free(context); }
};
struct HEIFHandleRelease {
    void operator()(heif_image_handle* handle) const { heif_image_handle_release(handle); }
};
struct HEIFImageRelease {
    void operator()(heif_image* image) const { heif_image_release(image); }
};
struct HEIFOptionsFree {
    void operator()(heif_decoding_options* options) const { heif_decoding_options_free(options); }
};

Failure failureOf(const heif_error& error) {
    return error.subcode == heif_suberror_Security_limit_exceeded ? Failure::tooLarge : Failure::damaged;
}

} // namespace

Decoded decode(const QByteArray& data, qint64 maxPixel, MemoryBound bound) {
    // Checked before libheif sees any bytes. A side limit below 1 also reports tooLarge.
    if (maxPixel < 1 || data.size() > Platform::maxImageFileBytes) {
        return {std::nullopt, Failure::tooLarge};
    }
    const std::unique_ptr<heif_context, HEIFContextFree> context(heif_context_alloc());
    if (!context) {
        return {std::nullopt, Failure::damaged};
    }
    // The context keeps pointing into `data`, which therefore has to stay alive and unchanged
    // until the context is freed.
    if (const heif_error read = heif_context_read_from_memory_without_copy(context.get(), data.constData(),
                                                                           size_t(data.size()), nullptr);
        read.code != heif_error_Ok) {
        return {std::nullopt, failureOf(read)};
    }
    heif_image_handle* rawHandle = nullptr;
    if (const heif_error primary = heif_context_get_primary_image_handle(context.get(), &rawHandle);
        primary.code != heif_error_Ok || !rawHandle) {
        return {std::nullopt, failureOf(primary)};
    }
    const std::unique_ptr<heif_image_handle, HEIFHandleRelease> handle(rawHandle);
    const int width = heif_image_handle_get_width(handle.get());
    const int height = heif_image_handle_get_height(handle.get());
    const bool alpha = heif_image_handle_has_alpha_channel(handle.get()) != 0;
    // The sides are checked first, then the estimated memory, which only largestPicture enforces.
    // A 100-megapixel 10-bit still is estimated at 725 MB, over the 400 MB budget, so it needs
    // sidesAndPixels.
    if (!Platform::imageWithinBounds(width, height) ||
        (bound == MemoryBound::largestPicture &&
         heifDecodeBytes(width, height, heif_image_handle_get_luma_bits_per_pixel(handle.get()), alpha) >
             double(kMaxDecodeBytes))) {
        return {std::nullopt, Failure::tooLarge};
    }

    const std::unique_ptr<heif_decoding_options, HEIFOptionsFree> options(heif_decoding_options_alloc());
    if (!options) {
        return {std::nullopt, Failure::damaged};
    }
    // A damaged stream is an error, not a picture with holes in it.
    options->strict_decoding = 1;
    // The codec's own compact planes (rotation and mirroring applied): never a full-size colour picture.
    heif_image* rawImage = nullptr;
    if (const heif_error decoded =
            heif_decode_image(handle.get(), &rawImage, heif_colorspace_YCbCr, heif_chroma_420, options.get());
        decoded.code != heif_error_Ok || !rawImage) {
        return {std::nullopt, failureOf(decoded)};
    }
    const std::unique_ptr<heif_image, HEIFImageRelease> image(rawImage);
    // The planes' real size is measured again, since toColour() works from it and not from the
    // header. The header has already passed, so a size out of bounds here counts as damage.
    const int decodedWidth = heif_image_get_width(image.get(), heif_channel_Y);
    const int decodedHeight = heif_image_get_height(image.get(), heif_channel_Y);
    if (!Platform::imageWithinBounds(decodedWidth, decodedHeight)) {
        return {std::nullopt, Failure::damaged};
    }
    QImage colour = toColour(image.get(), matrixOf(image.get(), handle.get()),
                             heif_image_handle_is_premultiplied_alpha(handle.get()) != 0,
                             Platform::reducedSize(decodedWidth, decodedHeight, maxPixel));
    if (colour.isNull()) {
        return {std::nullopt, Failure::damaged};
    }
    // The failure value carries no meaning once an image is present; callers test the image first.
    return {std::move(colour), Failure::damaged};
}

bool isHEIF(const QByteArray& data) {
    if (data.size() < kHEIFSniffBytes) {
        return false;
    }
    // Only a definite, supported match counts. Libheif's "maybe" and "unsupported" answers both
    // give false.
    return heif_check_filetype(reinterpret_cast<const uint8_t*>(data.constData()), kHEIFSniffBytes) ==
           heif_filetype_yes_supported;
}

} // namespace Snapwell::HEIFImage
