#include "imaging/SkinSmoother.h"

#include "Platform/LargeImage.h"
#include "imaging/ImagingLog.h"

#include <QColorSpace>
#include <QDebug>
#include <QPainter>
#include <QPainterPath>
#include <QPen>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace Snapwell::SkinSmoother {

namespace {

// Faces smaller than this many raster pixels either way hold too little skin to analyse.
constexpr double kMinimumFacePixels = 24.0;
// A face box or work rectangle under this many photo pixels either way is not worth the work.
constexpr double kMinimumWorkPixels = 8.0;
// The analysis grid has about this many cells at most on its longer side: enough to follow skin and
// features, and the analysis costs the same at any camera resolution.
constexpr double kGridCells = 360.0;
constexpr qint64 kMinimumGridCells = 8;
// The skin ellipse sits a tenth of the face height above the box centre (toward the forehead) and
// reaches past the box so that forehead, cheeks and chin are in.
constexpr double kForeheadShift = 0.1;
constexpr double kEllipseHalfWidth = 0.6;
constexpr double kEllipseHalfHeight = 0.72;
// The work rectangle leaves room around the ellipse for the mask's soft edge.
constexpr double kWorkMargin = 1.06;
// Skin colour is learnt from the middle of the ellipse, away from hair, ears and background...
constexpr double kSampleRadius = 0.55;
// ...and away from eyes, brows and lips.
constexpr float kSampleFeatureLimit = 0.3f;
constexpr std::size_t kMinimumSamples = 16;
// Colours within this many median deviations (but at least the minimum, in chroma units) of the
// face's median skin colour are skin; the mask fades out over the fade distance beyond.
constexpr float kChromaSpread = 2.5f;
constexpr float kMinimumChromaThreshold = 7.0f;
constexpr float kChromaFade = 12.0f;
// The mask fades out over the outer quarter of the ellipse.
constexpr float kEdgeFadeStart = 0.75f;
constexpr float kEdgeFadeScale = 4.0f;
// Darker than this share of the median brightness is not skin (shadows, nostrils, stubble); full
// skin from the second share on.
constexpr float kDarkStart = 0.3f;
constexpr float kDarkEnd = 0.55f;
// A face whose median brightness is under one grey level leaves nothing to compare against; the light
// term then uses this floor rather than divide by (nearly) zero.
constexpr float kMinimumMedianLuma = 1.0f;
// Outline stroke of eyes, brows and lips, as a share of the face width: covers lashes and lip edges.
constexpr double kFeatureLineFraction = 0.045;
// A little more than one grid cell of mask blur hides the grid.
constexpr double kMaskBlurCells = 1.2;
constexpr double kMinimumMaskSigma = 1.0;
// The blur that separates the fine texture (pores, fine hair) from the base the filter smooths.
constexpr double kTextureBlurFraction = 0.0025;
constexpr double kMinimumTextureSigma = 0.8;
// Gaussian kernels reach this many sigmas each way; beyond, the weights no longer show in 8 bits.
constexpr double kKernelReach = 3.0;
// Tone-curve tables: steps across 0…1, interpolated linearly (error far below one 8-bit level)...
constexpr int kCurveSteps = 4096;
// ...and the encoding to bytes, fine enough that every byte's linear value comes back to that byte.
constexpr int kEncodeSteps = 65535;

// --- Tone curves -----------------------------------------------------------------------------------

double srgbToLinear(double v) {
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

double linearToSrgb(double v) {
    return v <= 0.0031308 ? v * 12.92 : 1.055 * std::pow(v, 1.0 / 2.4) - 0.055;
}

struct ToneTables {
    std::array<float, 256> byteToLinear{};
    // kCurveSteps + 2 entries, so that interpolation at 1.0 may read one past the end.
    std::vector<float> toSrgb;
    std::vector<float> toLinear;
    std::vector<uchar> linearToByte;

    ToneTables() : toSrgb(kCurveSteps + 2), toLinear(kCurveSteps + 2), linearToByte(kEncodeSteps + 1) {
        for (int i = 0; i < 256; ++i) {
            byteToLinear[std::size_t(i)] = float(srgbToLinear(i / 255.0));
        }
        for (int i = 0; i <= kCurveSteps + 1; ++i) {
            const double v = std::min(1.0, double(i) / kCurveSteps);
            toSrgb[std::size_t(i)] = float(linearToSrgb(v));
            toLinear[std::size_t(i)] = float(srgbToLinear(v));
        }
        for (int i = 0; i <= kEncodeSteps; ++i) {
            linearToByte[std::size_t(i)] = uchar(std::lround(255.0 * linearToSrgb(double(i) / kEncodeSteps)));
        }
    }

    static float interpolate(const std::vector<float>& table, float v) {
        const float position = std::clamp(v, 0.0f, 1.0f) * float(kCurveSteps);
        const auto index = std::size_t(position);
        const float fraction = position - float(index);
        return table[index] + fraction * (table[index + 1] - table[index]);
    }

    float linearToSrgbCurve(float v) const { return interpolate(toSrgb, v); }

    // Gains and offsets may overshoot 1 a little; the curve continues there.
    float srgbToLinearCurve(float v) const {
        return v > 1.0f ? float(srgbToLinear(double(v))) : interpolate(toLinear, v);
    }

    uchar encode(float v) const {
        return linearToByte[std::size_t(std::clamp(v, 0.0f, 1.0f) * float(kEncodeSteps) + 0.5f)];
    }
};

const ToneTables& tones() {
    static const ToneTables tables;
    return tables;
}

// --- Small helpers ---------------------------------------------------------------------------------

float clamp01(float v) {
    return std::clamp(v, 0.0f, 1.0f);
}

float smoothstep(float t) {
    return t * t * (3.0f - 2.0f * t);
}

// The element at index count ÷ 2 of the ascending order (the upper middle for even counts).
float median(std::vector<float> values) {
    const auto middle = values.begin() + std::ptrdiff_t(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

double textureSigmaFor(double faceWidth) {
    return std::max(kTextureBlurFraction * faceWidth, kMinimumTextureSigma);
}

// A normalised Gaussian kernel of 2 × reach + 1 taps.
std::vector<float> gaussianKernel(double sigma) {
    const auto reach = std::max<qint64>(1, qint64(std::ceil(kKernelReach * sigma)));
    std::vector<double> weights(std::size_t(2 * reach + 1));
    double sum = 0.0;
    for (qint64 i = -reach; i <= reach; ++i) {
        const double w = std::exp(-double(i * i) / (2.0 * sigma * sigma));
        weights[std::size_t(i + reach)] = w;
        sum += w;
    }
    std::vector<float> kernel(weights.size());
    for (std::size_t i = 0; i < weights.size(); ++i) {
        kernel[i] = float(weights[i] / sum);
    }
    return kernel;
}

// Blurs a plane of width × height values in place, its edges continued without end.
void blurPlane(std::vector<float>& plane, qint64 width, qint64 height, double sigma) {
    const std::vector<float> kernel = gaussianKernel(sigma);
    const auto reach = qint64(kernel.size() - 1) / 2;
    std::vector<float> vertical(plane.size(), 0.0f);
    for (qint64 y = 0; y < height; ++y) {
        float* out = vertical.data() + y * width;
        for (qint64 t = -reach; t <= reach; ++t) {
            const float w = kernel[std::size_t(t + reach)];
            const float* in = plane.data() + std::clamp<qint64>(y + t, 0, height - 1) * width;
            for (qint64 x = 0; x < width; ++x) {
                out[x] += w * in[x];
            }
        }
    }
    std::vector<float> padded(std::size_t(width + 2 * reach));
    for (qint64 y = 0; y < height; ++y) {
        const float* in = vertical.data() + y * width;
        for (qint64 x = -reach; x < width + reach; ++x) {
            padded[std::size_t(x + reach)] = in[std::clamp<qint64>(x, 0, width - 1)];
        }
        float* out = plane.data() + y * width;
        for (qint64 x = 0; x < width; ++x) {
            float sum = 0.0f;
            for (std::size_t t = 0; t < kernel.size(); ++t) {
                sum += kernel[t] * padded[std::size_t(x) + t];
            }
            out[x] = sum;
        }
    }
}

// Bilinear reading positions of a grid laid over `pixels` pixels in `cells` cells: for each pixel the
// two cells around its centre and the weight of the second, the edge cells continued.
struct GridSampling {
    std::vector<qint64> first;
    std::vector<qint64> second;
    std::vector<float> weight;

    GridSampling(qint64 pixels, qint64 cells)
        : first(std::size_t(pixels)), second(std::size_t(pixels)), weight(std::size_t(pixels)) {
        const double cellSize = double(pixels) / double(cells);
        for (qint64 i = 0; i < pixels; ++i) {
            const double u = (double(i) + 0.5) / cellSize - 0.5;
            const double below = std::floor(u);
            first[std::size_t(i)] = std::clamp<qint64>(qint64(below), 0, cells - 1);
            second[std::size_t(i)] = std::clamp<qint64>(qint64(below) + 1, 0, cells - 1);
            weight[std::size_t(i)] = float(u - below);
        }
    }
};

// The work rectangle (origin bottom-left) as QImage rows and columns.
QRect topLeftRect(const QRect& rect, qint64 photoHeight) {
    return {rect.x(), int(photoHeight) - rect.y() - rect.height(), rect.width(), rect.height()};
}

// --- Analysis --------------------------------------------------------------------------------------

// The eyes, brows and lips drawn on the grid: 0 to 1 per cell, rows from the top.
std::vector<float> featureMask(const Face& face, const FaceWork::Layout& layout, const QRect& extent) {
    const qint64 gw = layout.gridWidth;
    const qint64 gh = layout.gridHeight;
    std::vector<float> mask(std::size_t(gw * gh), 0.0f);
    if (face.features.isEmpty()) {
        return mask;
    }
    QImage canvas(int(gw), int(gh), QImage::Format_Grayscale8);
    if (canvas.isNull()) {
        return mask;
    }
    canvas.fill(0);
    {
        QPainter painter(&canvas);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(Qt::white, layout.featureLineWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.setBrush(Qt::white);
        const double W = extent.width();
        const double H = extent.height();
        const QRect& r = layout.rect;
        for (const QPolygonF& outline : face.features) {
            QPainterPath path;
            path.setFillRule(Qt::WindingFill);
            for (qsizetype i = 0; i < outline.size(); ++i) {
                const double gx = (double(gw) / r.width()) * (outline[i].x() * W - r.x());
                const double gy = (double(gh) / r.height()) * (outline[i].y() * H - r.y());
                // The grid's rows run from the top, the points' y upwards.
                const QPointF point(gx, double(gh) - gy);
                if (i == 0) {
                    path.moveTo(point);
                } else {
                    path.lineTo(point);
                }
            }
            path.closeSubpath();
            painter.drawPath(path);
        }
    }
    for (qint64 row = 0; row < gh; ++row) {
        const uchar* line = canvas.constScanLine(int(row));
        for (qint64 c = 0; c < gw; ++c) {
            mask[std::size_t(row * gw + c)] = float(line[c]) / 255.0f;
        }
    }
    return mask;
}

// The grid's mask laid over the work rectangle (bilinear) and blurred: one value per pixel.
std::vector<float> placedMask(const std::vector<float>& cells, const FaceWork::Layout& layout) {
    const qint64 width = layout.rect.width();
    const qint64 height = layout.rect.height();
    const GridSampling columns(width, layout.gridWidth);
    const GridSampling rows(height, layout.gridHeight);
    std::vector<float> mask(std::size_t(width * height));
    std::vector<float> line(std::size_t(layout.gridWidth));
    for (qint64 y = 0; y < height; ++y) {
        const float fy = rows.weight[std::size_t(y)];
        const float* above = cells.data() + rows.first[std::size_t(y)] * layout.gridWidth;
        const float* below = cells.data() + rows.second[std::size_t(y)] * layout.gridWidth;
        for (qint64 c = 0; c < layout.gridWidth; ++c) {
            line[std::size_t(c)] = above[c] + fy * (below[c] - above[c]);
        }
        float* out = mask.data() + y * width;
        for (qint64 x = 0; x < width; ++x) {
            const float left = line[std::size_t(columns.first[std::size_t(x)])];
            const float right = line[std::size_t(columns.second[std::size_t(x)])];
            out[x] = left + columns.weight[std::size_t(x)] * (right - left);
        }
    }
    // Beyond the rectangle the map's edge continues, and the outer half cell already holds the edge
    // value, so blurring with the edges continued gives the same as blurring the endless map.
    blurPlane(mask, width, height, layout.maskSigma);
    return mask;
}

// --- Rendering -------------------------------------------------------------------------------------

// Blends `smoothed` into `canvas` through the face's mask, in linear light.
void blendThroughMask(QImage& canvas, const FloatImage& smoothed, const FaceWork& work) {
    const ToneTables& t = tones();
    const QRect area = topLeftRect(work.rect, canvas.height());
    for (qint64 y = 0; y < area.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(canvas.scanLine(area.y() + int(y))) + area.x();
        const float* mask = work.mask.data() + y * area.width();
        for (qint64 x = 0; x < area.width(); ++x) {
            const float m = std::min(mask[x], 1.0f);
            if (!(m > 0.0f)) {
                continue;
            }
            const QRgb p = line[x];
            const float* s = smoothed.pixel(x, y);
            const int alpha = qAlpha(p);
            const auto mix = [&](float value, int byte) {
                return std::min<int>(alpha,
                                     t.encode(value * m + t.byteToLinear[std::size_t(byte)] * (1.0f - m)));
            };
            line[x] = qRgba(mix(s[0], qRed(p)), mix(s[1], qGreen(p)), mix(s[2], qBlue(p)), alpha);
        }
    }
}

// A copy of the photo to become the result, in memory that suits a large picture.
QImage resultCanvas(const QImage& source) {
    QImage canvas = Platform::allocateLargeImage(source.size(), QImage::Format_ARGB32_Premultiplied);
    if (canvas.isNull()) {
        return source.copy();
    }
    const auto rowBytes = std::size_t(source.width()) * 4;
    for (int y = 0; y < source.height(); ++y) {
        std::memcpy(canvas.scanLine(y), source.constScanLine(y), rowBytes);
    }
    canvas.setColorSpace(source.colorSpace());
    canvas.setDotsPerMeterX(source.dotsPerMeterX());
    canvas.setDotsPerMeterY(source.dotsPerMeterY());
    canvas.setOffset(source.offset());
    for (const QString& key : source.textKeys()) {
        canvas.setText(key, source.text(key));
    }
    return canvas;
}

} // namespace

// --- Raster ----------------------------------------------------------------------------------------

std::optional<Raster> Raster::make(const QImage& photo, qint64 maxSide) {
    if (photo.isNull()) {
        return std::nullopt;
    }
    const qint64 longest = std::max(photo.width(), photo.height());
    const double scale = maxSide < longest ? double(maxSide) / double(longest) : 1.0;
    const auto width = std::max<qint64>(1, qint64(scale * photo.width()));
    const auto height = std::max<qint64>(1, qint64(scale * photo.height()));

    // Averaging every photo pixel into the copy (no aliasing), then drawn over a black canvas without
    // alpha, so transparent parts come out dark.
    const QImage reduced =
        (width == photo.width() && height == photo.height())
            ? photo
            : photo.scaled(int(width), int(height), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    QImage canvas(int(width), int(height), QImage::Format_RGBX8888);
    if (reduced.isNull() || canvas.isNull()) {
        return std::nullopt;
    }
    canvas.fill(0);
    {
        QPainter painter(&canvas);
        painter.drawImage(0, 0, reduced);
    }
    Raster raster;
    raster.image = canvas;
    raster.width = width;
    raster.height = height;
    return raster;
}

// --- Parameters ------------------------------------------------------------------------------------

std::optional<Params> Params::forLevel(Omberly::SkinSmoothing level) {
    switch (level) {
    case Omberly::SkinSmoothing::off:
        return std::nullopt;
    case Omberly::SkinSmoothing::light:
        return Params{0.03, 0.0012f, 0.75, 0.55};
    case Omberly::SkinSmoothing::strong:
        return Params{0.045, 0.003f, 1.0, 0.35};
    }
    return std::nullopt;
}

// --- Faces -----------------------------------------------------------------------------------------

std::optional<Face> faceFromDetection(const FaceLandmarks::Face& found, const QSize& imageSize) {
    const double W = imageSize.width();
    const double H = imageSize.height();
    if (W <= 0 || H <= 0) {
        return std::nullopt;
    }
    // Measured in pixels before normalising, so that exactly 24 pixels passes.
    const QRectF box = QRectF(found.box).intersected(QRectF(0, 0, W, H));
    if (box.isEmpty() || box.width() < kMinimumFacePixels || box.height() < kMinimumFacePixels) {
        return std::nullopt;
    }
    Face face;
    face.bounds = QRectF(box.x() / W, 1.0 - (box.y() + box.height()) / H, box.width() / W, box.height() / H);
    for (const QPolygonF& outline : found.features) {
        if (outline.size() < 2) {
            continue;
        }
        QPolygonF normalised;
        normalised.reserve(outline.size());
        for (const QPointF& p : outline) {
            normalised.append(QPointF(p.x() / W, 1.0 - p.y() / H));
        }
        face.features.append(normalised);
    }
    return face;
}

QList<Face> detectFaces(const QImage& image) {
    return detectFaces(image, FaceLandmarks::shared());
}

QList<Face> detectFaces(const QImage& image, const FaceLandmarks& landmarks) {
    QString error;
    const std::optional<QList<FaceLandmarks::Face>> found = landmarks.detect(image, &error);
    if (!found) {
        qCWarning(lcImaging).noquote() << QStringLiteral("SkinSmoother: face detection failed: ") + error;
        return {};
    }
    QList<Face> faces;
    for (const FaceLandmarks::Face& hit : *found) {
        if (const std::optional<Face> face = faceFromDetection(hit, image.size())) {
            faces.append(*face);
        }
    }
    return faces;
}

// --- Filters ---------------------------------------------------------------------------------------

std::vector<float> boxMean(const std::vector<float>& values, qint64 width, qint64 height, qint64 radius) {
    if (width <= 0 || height <= 0 || qint64(values.size()) != width * height) {
        return {};
    }
    radius = std::max<qint64>(radius, 0);
    const qint64 stride = width + 1;
    std::vector<double> table(std::size_t(stride * (height + 1)), 0.0);
    for (qint64 i = 0; i < height; ++i) {
        double rowSum = 0.0;
        for (qint64 j = 0; j < width; ++j) {
            rowSum += double(values[std::size_t(i * width + j)]);
            table[std::size_t((i + 1) * stride + j + 1)] = table[std::size_t(i * stride + j + 1)] + rowSum;
        }
    }
    std::vector<float> means(values.size());
    for (qint64 i = 0; i < height; ++i) {
        const qint64 top = std::max<qint64>(i - radius, 0);
        const qint64 bottom = std::min(i + radius + 1, height);
        for (qint64 j = 0; j < width; ++j) {
            const qint64 left = std::max<qint64>(j - radius, 0);
            const qint64 right = std::min(j + radius + 1, width);
            const double sum =
                table[std::size_t(bottom * stride + right)] - table[std::size_t(top * stride + right)] -
                table[std::size_t(bottom * stride + left)] + table[std::size_t(top * stride + left)];
            means[std::size_t(i * width + j)] = float(sum / double((bottom - top) * (right - left)));
        }
    }
    return means;
}

std::optional<FloatImage> floatImage(const std::vector<std::vector<float>>& channels, qint64 width,
                                     qint64 height) {
    if (channels.size() != 3 || width <= 0 || height <= 0) {
        return std::nullopt;
    }
    const auto count = std::size_t(width * height);
    for (const std::vector<float>& channel : channels) {
        if (channel.size() != count) {
            return std::nullopt;
        }
    }
    FloatImage image;
    image.width = width;
    image.height = height;
    image.values.resize(4 * count);
    for (std::size_t i = 0; i < count; ++i) {
        image.values[4 * i] = channels[0][i];
        image.values[4 * i + 1] = channels[1][i];
        image.values[4 * i + 2] = channels[2][i];
        image.values[4 * i + 3] = 1.0f;
    }
    return image;
}

// --- Face work -------------------------------------------------------------------------------------

std::optional<FaceWork::Layout> FaceWork::layout(const Face& face, const QRect& extent, qint64 rasterWidth,
                                                 const Params& params) {
    const double W = extent.width();
    const double H = extent.height();
    if (W <= 0 || H <= 0 || rasterWidth <= 0) {
        return std::nullopt;
    }
    Layout l;
    l.faceBox = QRectF(extent.x() + W * face.bounds.x(), extent.y() + H * face.bounds.y(),
                       W * face.bounds.width(), H * face.bounds.height());
    const QRectF& f = l.faceBox;
    if (f.width() < kMinimumWorkPixels || f.height() < kMinimumWorkPixels) {
        return std::nullopt;
    }
    l.centre = QPointF(f.center().x(), f.center().y() + kForeheadShift * f.height());
    l.halfWidth = kEllipseHalfWidth * f.width();
    l.halfHeight = kEllipseHalfHeight * f.height();

    // QRectF's top() is its smallest y, here the lower edge.
    const QRectF around =
        QRectF(l.centre.x() - kWorkMargin * l.halfWidth, l.centre.y() - kWorkMargin * l.halfHeight,
               2 * kWorkMargin * l.halfWidth, 2 * kWorkMargin * l.halfHeight)
            .intersected(QRectF(extent));
    if (around.isEmpty()) {
        return std::nullopt;
    }
    const auto x0 = qint64(std::floor(around.left()));
    const auto y0 = qint64(std::floor(around.top()));
    const auto x1 = qint64(std::ceil(around.right()));
    const auto y1 = qint64(std::ceil(around.bottom()));
    l.rect = QRect(int(x0), int(y0), int(x1 - x0), int(y1 - y0));
    if (l.rect.width() < kMinimumWorkPixels || l.rect.height() < kMinimumWorkPixels) {
        return std::nullopt;
    }

    l.rasterScale = double(rasterWidth) / W;
    const double k = std::min(kGridCells / std::max(l.rect.width(), l.rect.height()), l.rasterScale);
    l.gridWidth = std::max<qint64>(kMinimumGridCells, std::lround(l.rect.width() * k));
    l.gridHeight = std::max<qint64>(kMinimumGridCells, std::lround(l.rect.height() * k));
    l.cellWidth = double(l.rect.width()) / double(l.gridWidth);
    l.cellHeight = double(l.rect.height()) / double(l.gridHeight);
    l.radius = std::max<qint64>(1, std::lround(params.radiusFraction * f.width() / l.cellWidth));
    l.featureLineWidth = std::max(f.width() / l.cellWidth * kFeatureLineFraction, 1.0);
    l.maskSigma = std::max(kMaskBlurCells * l.cellWidth, kMinimumMaskSigma);
    l.textureSigma = textureSigmaFor(f.width());
    return l;
}

std::optional<FaceWork> FaceWork::make(const Face& face, const QRect& extent, const Raster& raster,
                                       const Params& params) {
    if (raster.image.isNull() || raster.width <= 0 || raster.height <= 0) {
        return std::nullopt;
    }
    const std::optional<Layout> found = layout(face, extent, raster.width, params);
    if (!found) {
        return std::nullopt;
    }
    const Layout& l = *found;
    const qint64 gw = l.gridWidth;
    const qint64 gh = l.gridHeight;
    const auto cells = std::size_t(gw * gh);
    const std::vector<float> features = featureMask(face, l, extent);

    // Sampling: ellipse distance, guide colour and YCbCr of the raster pixel under each cell centre.
    std::vector<float> rho(cells);
    std::array<std::vector<float>, 3> guide{std::vector<float>(cells), std::vector<float>(cells),
                                            std::vector<float>(cells)};
    std::vector<float> luma(cells);
    std::vector<float> cb(cells);
    std::vector<float> cr(cells);
    const double H = extent.height();
    const uchar* pixels = raster.pixels();
    const qint64 rowBytes = raster.image.bytesPerLine();
    for (qint64 r = 0; r < gh; ++r) {
        const double y = l.rect.y() + l.rect.height() - l.cellHeight * (double(r) + 0.5);
        const qint64 row = std::clamp<qint64>(qint64(l.rasterScale * (H - y)), 0, raster.height - 1);
        for (qint64 c = 0; c < gw; ++c) {
            const double x = l.rect.x() + l.cellWidth * (double(c) + 0.5);
            const qint64 column = std::clamp<qint64>(qint64(l.rasterScale * x), 0, raster.width - 1);
            const auto i = std::size_t(r * gw + c);
            rho[i] = float(std::hypot((x - l.centre.x()) / l.halfWidth, (y - l.centre.y()) / l.halfHeight));
            const uchar* p = pixels + row * rowBytes + 4 * column;
            const float r8 = p[0];
            const float g8 = p[1];
            const float b8 = p[2];
            guide[0][i] = r8 / 255.0f;
            guide[1][i] = g8 / 255.0f;
            guide[2][i] = b8 / 255.0f;
            luma[i] = 0.299f * r8 + 0.587f * g8 + 0.114f * b8;
            cb[i] = -0.168736f * r8 - 0.331264f * g8 + 0.5f * b8 + 128.0f;
            cr[i] = 0.5f * r8 - 0.418688f * g8 - 0.081312f * b8 + 128.0f;
        }
    }

    // Skin statistics from the middle of the face, away from its features.
    std::vector<float> sampleLuma;
    std::vector<float> sampleCb;
    std::vector<float> sampleCr;
    for (std::size_t i = 0; i < cells; ++i) {
        if (rho[i] < float(kSampleRadius) && features[i] < kSampleFeatureLimit) {
            sampleLuma.push_back(luma[i]);
            sampleCb.push_back(cb[i]);
            sampleCr.push_back(cr[i]);
        }
    }
    if (sampleLuma.size() < kMinimumSamples) {
        return std::nullopt;
    }
    const float medY = median(sampleLuma);
    const float medCb = median(sampleCb);
    const float medCr = median(sampleCr);
    std::vector<float> distances(sampleCb.size());
    for (std::size_t i = 0; i < distances.size(); ++i) {
        distances[i] = std::hypot(sampleCb[i] - medCb, sampleCr[i] - medCr);
    }
    const float threshold = std::max(kChromaSpread * median(distances), kMinimumChromaThreshold);

    // The skin mask per cell.
    const float lightBase = std::max(medY, kMinimumMedianLuma);
    const float strength = float(params.maskStrength);
    std::vector<float> mask(cells, 0.0f);
    for (std::size_t i = 0; i < cells; ++i) {
        if (rho[i] >= 1.0f) {
            continue;
        }
        const float edge = clamp01((rho[i] - kEdgeFadeStart) * kEdgeFadeScale);
        const float chroma = clamp01((std::hypot(cb[i] - medCb, cr[i] - medCr) - threshold) / kChromaFade);
        const float light =
            clamp01((luma[i] - kDarkStart * lightBase) / ((kDarkEnd - kDarkStart) * lightBase));
        mask[i] = (1.0f - smoothstep(edge)) * (1.0f - smoothstep(chroma)) * smoothstep(light) *
                  (1.0f - features[i]) * strength;
    }

    // Guided-filter coefficients per colour channel, each channel its own guide.
    std::vector<std::vector<float>> gains;
    std::vector<std::vector<float>> offsets;
    for (const std::vector<float>& channel : guide) {
        std::vector<float> squares(cells);
        for (std::size_t i = 0; i < cells; ++i) {
            squares[i] = channel[i] * channel[i];
        }
        const std::vector<float> mean = boxMean(channel, gw, gh, l.radius);
        const std::vector<float> meanOfSquares = boxMean(squares, gw, gh, l.radius);
        std::vector<float> a(cells);
        std::vector<float> b(cells);
        for (std::size_t i = 0; i < cells; ++i) {
            const float variance = std::max(meanOfSquares[i] - mean[i] * mean[i], 0.0f);
            a[i] = variance / (variance + params.epsilon);
            b[i] = (1.0f - a[i]) * mean[i];
        }
        gains.push_back(boxMean(a, gw, gh, l.radius));
        offsets.push_back(boxMean(b, gw, gh, l.radius));
    }
    std::optional<FloatImage> gainImage = floatImage(gains, gw, gh);
    std::optional<FloatImage> offsetImage = floatImage(offsets, gw, gh);
    if (!gainImage || !offsetImage) {
        return std::nullopt;
    }

    FaceWork work;
    work.rect = l.rect;
    work.mask = placedMask(mask, l);
    work.a = std::move(*gainImage);
    work.b = std::move(*offsetImage);
    work.faceWidth = l.faceBox.width();
    return work;
}

// --- Rendering -------------------------------------------------------------------------------------

FloatImage smoothedSkin(const QImage& photo, const FaceWork& work, const Params& params) {
    const QImage source = photo.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const QRect area = topLeftRect(work.rect, source.height());
    if (source.isNull() || area.isEmpty() || work.a.width <= 0 || work.a.height <= 0 ||
        work.b.width != work.a.width || work.b.height != work.a.height) {
        return {};
    }
    const ToneTables& t = tones();
    const qint64 W = source.width();
    const qint64 H = source.height();
    const qint64 width = area.width();
    const qint64 height = area.height();

    // P: the photo in linear light over the work rectangle and as far around it as the blur reaches,
    // its edges continued.
    const std::vector<float> kernel = gaussianKernel(textureSigmaFor(work.faceWidth));
    const auto taps = qint64(kernel.size());
    const qint64 reach = (taps - 1) / 2;
    const qint64 extendedWidth = width + 2 * reach;
    const qint64 extendedHeight = height + 2 * reach;
    std::vector<qint64> sourceColumn(static_cast<std::size_t>(extendedWidth));
    for (qint64 x = 0; x < extendedWidth; ++x) {
        sourceColumn[std::size_t(x)] = std::clamp<qint64>(area.x() - reach + x, 0, W - 1);
    }
    std::vector<float> linear(std::size_t(4 * extendedWidth * extendedHeight));
    for (qint64 y = 0; y < extendedHeight; ++y) {
        const auto sourceRow = int(std::clamp<qint64>(area.y() - reach + y, 0, H - 1));
        const auto* line = reinterpret_cast<const QRgb*>(source.constScanLine(sourceRow));
        float* out = linear.data() + 4 * y * extendedWidth;
        for (qint64 x = 0; x < extendedWidth; ++x) {
            const QRgb p = line[sourceColumn[std::size_t(x)]];
            out[4 * x] = t.byteToLinear[std::size_t(qRed(p))];
            out[4 * x + 1] = t.byteToLinear[std::size_t(qGreen(p))];
            out[4 * x + 2] = t.byteToLinear[std::size_t(qBlue(p))];
            out[4 * x + 3] = float(qAlpha(p)) / 255.0f;
        }
    }

    const FloatImage& gains = work.a;
    const FloatImage& offsets = work.b;
    const GridSampling columns(width, gains.width);
    const GridSampling rows(height, gains.height);
    const auto detail = float(params.detail);

    FloatImage result;
    result.width = width;
    result.height = height;
    result.values.resize(std::size_t(4 * width * height));
    std::vector<float> blurredColumn(std::size_t(4 * extendedWidth));
    std::vector<float> gainRow(std::size_t(4 * gains.width));
    std::vector<float> offsetRow(std::size_t(4 * gains.width));
    for (qint64 y = 0; y < height; ++y) {
        // G, first down the columns for this row...
        std::fill(blurredColumn.begin(), blurredColumn.end(), 0.0f);
        for (qint64 k = 0; k < taps; ++k) {
            const float w = kernel[std::size_t(k)];
            const float* in = linear.data() + 4 * (y + k) * extendedWidth;
            for (qint64 i = 0; i < 4 * extendedWidth; ++i) {
                blurredColumn[std::size_t(i)] += w * in[i];
            }
        }
        // ...and the gains and offsets of the grid rows around it.
        const float fy = rows.weight[std::size_t(y)];
        const float* gainAbove = gains.pixel(0, rows.first[std::size_t(y)]);
        const float* gainBelow = gains.pixel(0, rows.second[std::size_t(y)]);
        const float* offsetAbove = offsets.pixel(0, rows.first[std::size_t(y)]);
        const float* offsetBelow = offsets.pixel(0, rows.second[std::size_t(y)]);
        for (qint64 i = 0; i < 4 * gains.width; ++i) {
            gainRow[std::size_t(i)] = gainAbove[i] + fy * (gainBelow[i] - gainAbove[i]);
            offsetRow[std::size_t(i)] = offsetAbove[i] + fy * (offsetBelow[i] - offsetAbove[i]);
        }

        const float* photoRow = linear.data() + 4 * ((y + reach) * extendedWidth + reach);
        float* out = result.values.data() + 4 * y * width;
        for (qint64 x = 0; x < width; ++x) {
            std::array<float, 4> g{};
            for (qint64 k = 0; k < taps; ++k) {
                const float w = kernel[std::size_t(k)];
                const float* in = blurredColumn.data() + 4 * (x + k);
                for (std::size_t c = 0; c < 4; ++c) {
                    g[c] += w * in[c];
                }
            }
            const qint64 left = 4 * columns.first[std::size_t(x)];
            const qint64 right = 4 * columns.second[std::size_t(x)];
            const float fx = columns.weight[std::size_t(x)];
            for (std::size_t c = 0; c < 3; ++c) {
                const float gain = gainRow[std::size_t(left) + c] +
                                   fx * (gainRow[std::size_t(right) + c] - gainRow[std::size_t(left) + c]);
                const float offset =
                    offsetRow[std::size_t(left) + c] +
                    fx * (offsetRow[std::size_t(right) + c] - offsetRow[std::size_t(left) + c]);
                // The filter works on sRGB-encoded values, as the coefficients were learnt on them.
                const float filtered = t.srgbToLinearCurve(gain * t.linearToSrgbCurve(g[c]) + offset);
                // Part of the fine texture (P − G) comes back; nothing goes below black.
                out[4 * x + std::size_t(c)] =
                    std::max(filtered + detail * (photoRow[4 * x + c] - g[c]), 0.0f);
            }
            out[4 * x + 3] = photoRow[4 * x + 3];
        }
    }
    return result;
}

std::optional<QImage> smooth(const QImage& photo, Omberly::SkinSmoothing level, const QList<Face>& faces,
                             const Raster& raster) {
    const std::optional<Params> params = Params::forLevel(level);
    if (!params || photo.isNull() || faces.isEmpty()) {
        return std::nullopt;
    }
    const QImage source = photo.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const QRect extent(0, 0, source.width(), source.height());
    QImage canvas;
    for (const Face& face : faces) {
        const std::optional<FaceWork> work = FaceWork::make(face, extent, raster, *params);
        if (!work) {
            continue;
        }
        const FloatImage smoothed = smoothedSkin(source, *work, *params);
        if (smoothed.values.empty()) {
            continue;
        }
        if (canvas.isNull()) {
            canvas = resultCanvas(source);
            if (canvas.isNull()) {
                return std::nullopt;
            }
        }
        // Each face is blended over what the earlier ones left, so a later work rectangle never puts
        // unsmoothed skin back over an earlier face.
        blendThroughMask(canvas, smoothed, *work);
    }
    if (canvas.isNull()) {
        return std::nullopt;
    }
    return canvas;
}

std::optional<QImage> apply(const QImage& photo, Omberly::SkinSmoothing level) {
    if (level == Omberly::SkinSmoothing::off) {
        return std::nullopt;
    }
    const std::optional<Raster> raster = Raster::make(photo, rasterMaxSide);
    if (!raster) {
        return std::nullopt;
    }
    const QList<Face> faces = detectFaces(raster->image);
    if (faces.isEmpty()) {
        return std::nullopt;
    }
    return smooth(photo, level, faces, *raster);
}

} // namespace Snapwell::SkinSmoother
