#pragma once

#include "Omberly/PrintMode.h"
#include "imaging/FaceLandmarks.h"

#include <QImage>
#include <QList>
#include <QPolygonF>
#include <QRect>
#include <QRectF>
#include <QSize>

#include <optional>
#include <vector>

namespace Snapwell {

// Softens the skin of the faces in a photo while eyes, eyebrows, lips, hair and background stay as they
// were. Per face, a small analysis on a reduced copy of the photo (a soft skin mask and the coefficients
// of a guided filter, on a grid of at most about 360 cells across the face); then a full-resolution
// rendering over that face's work rectangle only: a light blur, the coefficients applied, part of the
// fine texture added back, the result blended in through the mask.
//
// Stateless apart from the shared face models (read once); everything runs on the caller's thread.
//
// Rectangles and points here use the photo's pixels (or 0…1 across the photo) with the origin at the
// BOTTOM-left corner and y growing upwards; conversion to QImage rows happens inside.
namespace SkinSmoother {

// The longest side of the reduced copy the faces are found and analysed on.
constexpr qint64 rasterMaxSide = 1280;

// A reduced, directly addressable copy of the photo.
struct Raster {
    // Format_RGBX8888: per pixel the bytes red, green, blue and one without meaning; rows of
    // width × 4 bytes, from the top.
    QImage image;
    qint64 width = 0;
    qint64 height = 0;

    const uchar* pixels() const { return image.constBits(); }

    // The photo scaled so that its longer side is at most `maxSide` (never enlarged; each side at least
    // 1). Nothing for a null photo or when memory runs out.
    static std::optional<Raster> make(const QImage& photo, qint64 maxSide);
};

// One detected face.
struct Face {
    // The face box, 0…1 across the image, origin bottom-left.
    QRectF bounds;
    // Closed outlines of the left eye, right eye, left eyebrow, right eyebrow and outer lips, in this
    // order and the same coordinates; outlines with fewer than 2 points are left out; empty when the
    // detector gives no landmarks.
    QList<QPolygonF> features;

    bool operator==(const Face&) const = default;
};

// The tuning of one level.
struct Params {
    // Box radius of the guided filter, as a fraction of the face width.
    double radiusFraction = 0.0;
    // Regularisation of the guided filter (on values 0 to 1).
    float epsilon = 0.0f;
    // Peak opacity of the skin mask.
    double maskStrength = 0.0;
    // Share of the fine texture added back.
    double detail = 0.0;

    // Nothing for `off`.
    static std::optional<Params> forLevel(Omberly::SkinSmoothing level);
};

// Four single-precision values per pixel (red, green, blue, alpha), rows from the top, used as they
// are (no colour space).
struct FloatImage {
    qint64 width = 0;
    qint64 height = 0;
    std::vector<float> values;

    const float* pixel(qint64 x, qint64 y) const { return values.data() + 4 * (y * width + x); }
};

// Everything the rendering needs for one face.
struct FaceWork {
    // The geometry of one face's work, derived from its box alone.
    struct Layout {
        QRectF faceBox;        // photo pixels
        QPointF centre;        // of the skin ellipse
        double halfWidth = 0;  // of the skin ellipse
        double halfHeight = 0; // of the skin ellipse
        QRect rect;            // the work rectangle, whole photo pixels
        double rasterScale = 0;
        qint64 gridWidth = 0;
        qint64 gridHeight = 0;
        double cellWidth = 0;        // photo pixels per grid cell
        double cellHeight = 0;       // photo pixels per grid cell
        qint64 radius = 0;           // of the guided filter's box, in cells
        double featureLineWidth = 0; // outline stroke of eyes, brows and lips, in cells
        double maskSigma = 0;        // blur of the mask, photo pixels
        double textureSigma = 0;     // blur that separates the fine texture, photo pixels
    };

    // The work rectangle in photo pixels (origin bottom-left).
    QRect rect;
    // The soft skin mask, 0 to 1, one value per pixel of `rect`, rows from the top.
    std::vector<float> mask;
    // The guided filter's gain and offset per colour channel, on the analysis grid laid over `rect`
    // (grid cell (r, c) covers its cell of `rect`; read bilinearly, edges continued).
    FloatImage a;
    FloatImage b;
    // The width of the face box in photo pixels.
    double faceWidth = 0.0;

    // Nothing when the face box or its work rectangle is under 8 pixels either way.
    static std::optional<Layout> layout(const Face& face, const QRect& extent, qint64 rasterWidth,
                                        const Params& params);
    // Nothing as above, or when fewer than 16 grid cells show skin to learn its colour from.
    static std::optional<FaceWork> make(const Face& face, const QRect& extent, const Raster& raster,
                                        const Params& params);
};

// The faces in `image` (the raster's image), in the detector's order. Faces under 24 pixels either
// way are ignored. A detector failure is logged as "SkinSmoother: face detection failed: <reason>"
// and gives no faces.
QList<Face> detectFaces(const QImage& image);
QList<Face> detectFaces(const QImage& image, const FaceLandmarks& landmarks);
// One detection in an image of `imageSize` as a `Face`; nothing when it is dropped.
std::optional<Face> faceFromDetection(const FaceLandmarks::Face& found, const QSize& imageSize);

// Means over a (2 × radius + 1)² window, cut at the borders (not padded), of `width` × `height` values
// stored row by row; the cost does not depend on the radius.
std::vector<float> boxMean(const std::vector<float>& values, qint64 width, qint64 height, qint64 radius);

// Three channel lists of width × height values (row 0 on top) as one image with alpha 1; nothing when
// the lists do not fit.
std::optional<FloatImage> floatImage(const std::vector<std::vector<float>>& channels, qint64 width,
                                     qint64 height);

// The photo over `work.rect` with the face's smoothing fully applied, in linear light (the photo's
// edges continue beyond it); `work.rect`'s size.
FloatImage smoothedSkin(const QImage& photo, const FaceWork& work, const Params& params);

// The photo with the skin of `faces` smoothed at `level`, in Format_ARGB32_Premultiplied; `raster` is
// the photo's reduced copy the faces were found on. Nothing for `off` or when no face could be
// smoothed; the caller then keeps the photo.
std::optional<QImage> smooth(const QImage& photo, Omberly::SkinSmoothing level, const QList<Face>& faces,
                             const Raster& raster);

// The session engine's smoothing step for one shot: nothing for `off`, when no raster can be made or
// no face is found; otherwise `smooth` of the photo.
std::optional<QImage> apply(const QImage& photo, Omberly::SkinSmoothing level);

} // namespace SkinSmoother

} // namespace Snapwell
