#pragma once

// The booth stages its pictures as physical things: prints on paper stock lying on a warmly lit
// table, a camera picture darkened at its edges so light text stays legible, corner crop marks,
// and blurred picture backdrops. Also the shared picture views: a prepared image in a frame, the
// live camera picture and the top bar's layout. All paint routines draw prepared pictures only.

#include "Omberly/SlotShape.h"
#include "uikit/Theme.h"

#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QRectF>

#include <functional>
#include <optional>

namespace Snapwell {

// ---- Print and camera visuals ---------------------------------------------------------------------

// The warm glow on the table: a radial gradient centred at a unit point of the rectangle.
void paintTableBackground(QPainter& painter, const QRectF& area, QPointF unitCenter);
// Has a worker make the table's layer for an area ahead of its first paint.
void prepareTableBackground(const QSizeF& area, double devicePixelRatio, QPointF unitCenter);
// Whether the table's layer for an area is made and kept.
bool isTableBackgroundMade(const QSizeF& area, double devicePixelRatio, QPointF unitCenter);

// Darkening of a camera picture: towards the bottom, from the top edge, and (when above 0) from the
// leading edge.
// `kept`, when given, is the part of the picture that stays (the rest is dimmed under the scrim and
// the kept part outlined): one prepared layer for all of it.
void paintCameraScrim(QPainter& painter, const QRectF& area, double bottom, double top, double leading,
                      const std::optional<QRectF>& kept = std::nullopt);
// Starts making the picture `paintCameraScrim` draws over an area of this size (with `kept` relative to
// it), on a worker, ahead of its first frame.
void prepareCameraScrim(const QSizeF& area, double devicePixelRatio, double bottom, double top,
                        double leading, const std::optional<QRectF>& kept = std::nullopt);
// The same darkening drawn at once, for a picture that keeps it.
void drawCameraScrim(QPainter& painter, const QRectF& area, double bottom, double top, double leading);
// The dimming outside `kept` and the outline of `kept`, drawn at once.
void drawKeptArea(QPainter& painter, const QRectF& area, const QRectF& kept);
// Whether `kept` leaves enough of `area` out to be marked.
bool isCut(const QRectF& area, const QRectF& kept);

// Four open L-shaped marks, `inset` from each edge, arms `length` long, their lines 1.5 points wide at
// `scale` pixels a point.
QPainterPath cropMarksPath(const QSizeF& size, double inset, double length);
void paintCropMarks(QPainter& painter, const QRectF& area, double inset, double length, double scale = 1.0);

// The full-screen picture background: canvas, then the picture (already blurred and scaled to the
// area, or null) under an ink veil of `dim`, then the table glow.
void paintBackdrop(QPainter& painter, const QRectF& area, const QImage& blurredPicture, double dim);

// A sheet of paper stock with content on it: paper, content, a sheen, and a faint edge line with softly
// rounded corners.
void paintPrintStock(QPainter& painter, const QRectF& sheet, const std::function<void(QPainter&)>& content);

// The size of a `PhotoPrint` of a ratio that fits `space` (ratio: `aspect`, else the picture's,
// else 1.5).
double photoPrintRatio(std::optional<double> aspect, const std::optional<QSize>& pictureSize);
QSizeF fittedSize(const QSizeF& space, double ratio);
// The picture area inside a print's border: `border` × the shorter side on every side, never
// negative.
QRectF photoArea(const QRectF& print, double border);
// A photo printed with an equal border; `picture` is already prepared to fill `photoArea` (or null:
// a glow fill).
void paintPhotoPrint(QPainter& painter, const QRectF& print, const QImage& picture, double border);

// The layered shadow of a print lying on the table, for a print of `shape` drawn with the painter's
// current transform; `lift` grows its softness and offset. While a lift animates, `blurLift` keeps the
// softness of one lift so the blurred shapes are made once (only their offsets follow `lift`). The
// shadows' blurs and offsets are in points, drawn at `scale` pixels a point.
void paintPrintShadow(QPainter& painter, const QRectF& print, double lift,
                      std::optional<double> blurLift = std::nullopt, double scale = 1.0);
// The same without the tight shadow where the print touches the table: a print in the air.
void paintLiftedShadow(QPainter& painter, const QRectF& print, double lift,
                       std::optional<double> blurLift = std::nullopt, double scale = 1.0);
// A photo print presented on the table: tilted by `rotation` degrees about its centre, over its
// layered shadow.
void paintPresentedPrint(QPainter& painter, const QRectF& print, const QImage& picture, double border,
                         double rotation, double lift, std::optional<double> blurLift = std::nullopt,
                         double scale = 1.0);
// Draws as one picture faded to `opacity`, so that layers inside (a print over its own shadow) do not
// show through each other; `bounds` must hold everything drawn.
void paintAsLayer(QPainter& painter, const QRectF& bounds, double opacity,
                  const std::function<void(QPainter&)>& draw);
// The paper's sheen over a print (light at the top-leading corner, a touch of shade at the other).
void paintSheen(QPainter& painter, const QRectF& sheet);
// A single soft shadow of the rectangle (radius and offset in logical pixels).
void paintSoftShadow(QPainter& painter, const QRectF& rect, const QColor& color, double radius,
                     QPointF offset);

// ---- Shared picture views ----------------------------------------------------------------------

// A prepared picture drawn into a frame (fitting or covering it, centred; a covering picture is cut to
// the frame, nothing of it falls outside); without a picture the frame is filled with `Theme::glow`.
void paintImageView(QPainter& painter, const QRectF& frame, const QImage& picture, bool fill);

// The live camera picture over the whole area: the frame (prepared to fill the area, mirrored when
// asked) or, without one, the canvas with a table glow at (0.4, 0.55) (mirrored: 0.6 across).
void paintLivePreview(QPainter& painter, const QRectF& area, const QImage& preparedFrame, bool mirrored);
QPointF livePreviewGlowCenter(bool mirrored);

// The top bar: one row 64 points high, leading item at the left, trailing at the right, both centred
// vertically.
struct TopBarLayout {
    QRectF row;
    QRectF leading;
    QRectF trailing;
};
TopBarLayout topBarLayout(const GuestEnvironment& environment, double left, double top, double width,
                          const QSizeF& leading, const QSizeF& trailing);
inline constexpr double kTopBarHeight = 64;

// A child widget's geometry for a laid-out rectangle: its corner rounded to whole pixels, its size
// kept (a button of 72 stays 72, wherever it lands).
QRect snapped(const QRectF& rect);

// ---- Slot outlines -----------------------------------------------------------------------------

// A slot's outline in a rectangle: the rectangle itself for a plain one.
QPainterPath slotOutline(const std::optional<Omberly::SlotShape>& shape, const QRectF& rect);

} // namespace Snapwell
