#include "imaging/BackdropReplacer.h"

#include "imaging/ImagingLog.h"
#include "imaging/PersonSegmenter.h"

#include <QDebug>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace Snapwell::BackdropReplacer {

namespace {

// The mask edge is softened in proportion to the photo: one pixel of blur per 1500 pixels of width...
constexpr double kBlurWidthPerSigma = 1500.0;
// ...but never less than this, so small photos still get a soft edge.
constexpr double kMinimumBlurSigma = 1.0;

// Wraps an ARGB32 (premultiplied) image as a 4-channel Mat without copying.
cv::Mat wrap(QImage& image) {
    return cv::Mat(image.height(), image.width(), CV_8UC4, image.bits(), size_t(image.bytesPerLine()));
}

cv::Mat wrapConst(const QImage& image) {
    return cv::Mat(image.height(), image.width(), CV_8UC4, const_cast<uchar*>(image.constBits()),
                   size_t(image.bytesPerLine()));
}

void logSegmentationFailure(const QString& reason) {
    qCWarning(lcImaging).noquote() << QStringLiteral("BackdropReplacer: segmentation failed: ") + reason;
}

} // namespace

double maskBlurSigma(qint64 width) {
    return std::max(double(width) / kBlurWidthPerSigma, kMinimumBlurSigma);
}

QImage aspectFill(const QImage& image, const QRect& rect) {
    if (image.isNull() || rect.width() <= 0 || rect.height() <= 0) {
        return {};
    }
    const QImage source = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const double scale =
        std::max(double(rect.width()) / source.width(), double(rect.height()) / source.height());
    QImage result(rect.size(), QImage::Format_ARGB32_Premultiplied);
    if (result.isNull()) {
        return {};
    }
    cv::Mat target = wrap(result);
    if (scale < 1.0) {
        // Shrinking averages the source (no aliasing); the scaled copy is at most the photo's size.
        const int scaledW = std::max(rect.width(), int(std::lround(source.width() * scale)));
        const int scaledH = std::max(rect.height(), int(std::lround(source.height() * scale)));
        cv::Mat scaled;
        cv::resize(wrapConst(source), scaled, cv::Size(scaledW, scaledH), 0, 0, cv::INTER_AREA);
        // Centred cut: the overhang is split equally on both sides.
        const int left = (scaledW - rect.width()) / 2;
        const int top = (scaledH - rect.height()) / 2;
        scaled(cv::Rect(left, top, rect.width(), rect.height())).copyTo(target);
    } else {
        // Enlarging maps straight into the result, so no oversized intermediate is made. The image's
        // centre lands on the rectangle's centre (pixel centres at half-integer positions).
        const double offsetX = rect.width() / 2.0 - scale * source.width() / 2.0;
        const double offsetY = rect.height() / 2.0 - scale * source.height() / 2.0;
        const cv::Matx23d transform(scale, 0.0, offsetX + 0.5 * scale - 0.5, 0.0, scale,
                                    offsetY + 0.5 * scale - 0.5);
        cv::warpAffine(wrapConst(source), target, transform, target.size(), cv::INTER_LINEAR,
                       cv::BORDER_REPLICATE);
    }
    return result;
}

std::optional<QImage> replace(const QImage& photo, const QImage& backdrop) {
    return replace(photo, backdrop, PersonSegmenter::shared());
}

std::optional<QImage> replace(const QImage& photo, const QImage& backdrop, const PersonSegmenter& segmenter) {
    QString reason;
    const std::optional<QImage> personMask = segmenter.personMask(photo, &reason);
    if (!personMask) {
        logSegmentationFailure(reason);
        return std::nullopt;
    }
    const QRect extent(0, 0, photo.width(), photo.height());
    // The fitted backdrop becomes the result; the person is blended into it in place, so the only
    // photo-sized buffers are the result and the mask.
    QImage result = aspectFill(backdrop, extent);
    if (result.isNull()) {
        return std::nullopt;
    }

    // The mask is stretched (not fitted) to the photo, then its edge softened with the edge pixels
    // extended outwards so the border does not darken.
    const cv::Mat small(personMask->height(), personMask->width(), CV_8UC1,
                        const_cast<uchar*>(personMask->constBits()), size_t(personMask->bytesPerLine()));
    cv::Mat mask;
    cv::resize(small, mask, cv::Size(extent.width(), extent.height()), 0, 0, cv::INTER_LINEAR);
    const double sigma = maskBlurSigma(extent.width());
    cv::GaussianBlur(mask, mask, cv::Size(), sigma, sigma, cv::BORDER_REPLICATE);

    // White shows the person, black the backdrop, grey mixes the two in proportion.
    const QImage front = photo.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const cv::Mat person = wrapConst(front);
    cv::Mat out = wrap(result);
    for (int y = 0; y < out.rows; ++y) {
        uchar* o = out.ptr<uchar>(y);
        const uchar* p = person.ptr<uchar>(y);
        const uchar* m = mask.ptr<uchar>(y);
        for (int x = 0; x < out.cols; ++x) {
            const int a = m[x];
            const int inv = 255 - a;
            for (int ch = 0; ch < 4; ++ch) {
                const int i = 4 * x + ch;
                o[i] = uchar((p[i] * a + o[i] * inv + 127) / 255);
            }
        }
    }
    return result;
}

} // namespace Snapwell::BackdropReplacer
