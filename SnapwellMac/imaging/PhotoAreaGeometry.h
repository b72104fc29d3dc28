#pragma once

// The photo-area editor's arithmetic, apart from any widget: where the page lies in the canvas, how
// a drag moves or resizes an area, what a click hits, how areas are added and typed, and the outline
// drawn point by point (`CutoutDraft`). Pure functions of their arguments; any thread.
//
// Pages come in as typed, possibly with a side of 0 or less while the operator types it; every
// function here first reads such a side as 1 pixel, so no scale, minimum or clamp ever sees it.

#include "Omberly/SlotShape.h"
#include "Omberly/Template.h"
#include "imaging/TemplateImporter.h"

#include <QList>
#include <QString>
#include <QUuid>

#include <optional>
#include <utility>

namespace Snapwell::PhotoAreaGeometry {

using Omberly::ShapePoint;
using Omberly::SlotShape;
using Omberly::Template;

// The page with each side at least 1 pixel.
Template::Size usablePage(const Template::Size& page);

// Where the page is drawn in a canvas of `width` × `height` points: scaled to fit and centred.
struct Placement {
    double scale = 0; // points per template pixel; 0 when the canvas has no room
    double left = 0;
    double top = 0;
    double width = 0;
    double height = 0;
};
Placement placement(double width, double height, const Template::Size& page);

// A drag distance in points as whole template pixels, halves away from zero; 0 at scale 0.
qint64 pixels(double points, double scale);

// The smallest side an area is resized to: 40 pixels, or the page's shorter side when less.
qint64 minimumSide(const Template::Size& page);

enum class Corner { topLeft, topRight, bottomLeft, bottomRight };
inline constexpr Corner allCorners[] = {Corner::topLeft, Corner::topRight, Corner::bottomLeft,
                                        Corner::bottomRight};
// The corner's place in page points.
ShapePoint cornerPoint(const Template::Slot& slot, Corner corner, double scale);
// The side of the square around a handle that takes its clicks (handle circle plus margin).
inline constexpr double handleHitSide = 28;
inline constexpr double handleDiameter = 14;
// The corner handle of the area under a point (page points); none outside every handle square.
std::optional<Corner> cornerAt(const Template::Slot& slot, ShapePoint point, double scale);

// The area as moved by a drag of (dx, dy) points from where it was when the drag began: kept on the
// page, at x 0 when it is wider than the page.
Template::Slot moved(const Template::Slot& origin, double dx, double dy, double scale,
                     const Template::Size& page);
// The area as resized by dragging one corner (dx, dy) points: the opposite corner stays, moving edges
// stay on the page and no side gets below `minimumSide`.
Template::Slot resized(const Template::Slot& origin, Corner corner, double dx, double dy, double scale,
                       const Template::Size& page);

// Whether a point in template pixels lies inside the area's outline (its shape, not its box).
bool contains(const Template::Slot& slot, ShapePoint pixel);
// The topmost area whose outline holds the point (later areas lie on top); none on empty page.
std::optional<qsizetype> areaAt(const QList<Template::Slot>& areaList, ShapePoint pixel);
// The position of the area with this id.
std::optional<qsizetype> indexOf(const QList<Template::Slot>& areaList, const std::optional<QUuid>& id);

// A move or resize in progress: the area as it was and where the drag started. A change of a drag
// that started elsewhere, or of another area, begins a new one.
struct DragOrigin {
    std::optional<Template::Slot> origin;
    std::optional<ShapePoint> start;
    // Takes the area's current value as the origin when this change belongs to a new drag; true then.
    bool follow(const Template::Slot& current, ShapePoint dragStart);
    void end();
};

// --- The controls' arithmetic ------------------------------------------------------------------------
// The area "Add photo area" appends: a copy of the selected one moved down and right, or a third of
// the page in the middle; always clamped onto the page, with a fresh id.
Template::Slot addedArea(const std::optional<Template::Slot>& selected, const Template::Size& page);

enum class Field { x, y, width, height };
qint64 fieldValue(const Template::Slot& slot, Field field);
// The area with one typed number, clamped onto the page; the shape stays.
Template::Slot withField(const Template::Slot& slot, Field field, qint64 value, const Template::Size& page);

// The shape menu's choices, in menu order.
enum class PhotoAreaShape { rectangle, rounded, oval, heart, star, custom };
inline constexpr PhotoAreaShape allShapes[] = {PhotoAreaShape::rectangle, PhotoAreaShape::rounded,
                                               PhotoAreaShape::oval,      PhotoAreaShape::heart,
                                               PhotoAreaShape::star,      PhotoAreaShape::custom};
QString rawValue(PhotoAreaShape shape);
std::optional<PhotoAreaShape> shapeFromRaw(const QString& raw);
QString title(PhotoAreaShape shape);
QString symbol(PhotoAreaShape shape);
PhotoAreaShape choiceOf(const SlotShape& shape);
// The shape a menu choice gives the area; none when it keeps its own (the same kind, or Custom, which
// starts drawing instead).
std::optional<SlotShape> chosenShape(PhotoAreaShape choice, const SlotShape& current);
// "Rectangle", "Rounded", "Oval", "Heart", "Star", "Custom".
QString shapeName(const SlotShape& shape);
// The corner slider's spoken value: 0.5 reads "100 percent".
QString cornerPercent(double corner);
// "Smooth corners" on a finished outline: refitted with the new flag, or only the flag when the refit
// fails.
void setSmooth(Template::Slot& slot, bool smooth, const Template::Size& page);

// --- Outlines drawn by hand --------------------------------------------------------------------------
inline const QString tooSmallHint =
    QStringLiteral("That outline is too small for a photo. Try again, a little bigger.");
// How near (points) a click must come to the first point to close, and to the outline to add a point.
inline constexpr double closeDistance = 10;
inline constexpr double insertDistance = 8;

struct CutoutDraft {
    QUuid slotID;
    Template::Slot original;
    QList<ShapePoint> points; // template pixels
    bool closed = false;
    bool smooth = true;
    std::optional<qsizetype> selectedPoint;
    std::optional<QString> hint;

    // A new outline for the area; with `editing`, its present custom outline, closed when it has 3
    // points or more.
    static CutoutDraft make(const Template::Slot& slot, bool editing);
    // A new outline keeping the area's smooth flag (Redraw).
    static CutoutDraft redraw(const Template::Slot& slot);
    // Fits the outline into its area; false (with the hint) when it is too small, or when the area is
    // gone (without touching anything).
    bool apply(QList<Template::Slot>& areaList, const Template::Size& page);
    // Drops the last point of an open outline, or the selected one of a closed outline of 4 or more.
    void removePoint(QList<Template::Slot>& areaList, const Template::Size& page);
    // Puts the area back as it was when the draft began.
    void cancel(QList<Template::Slot>& areaList) const;
    // Closes an open outline of 3 points or more when it fits.
    void close(QList<Template::Slot>& areaList, const Template::Size& page);

    friend bool operator==(const CutoutDraft&, const CutoutDraft&) = default;
};

// A page point (points) as an outline point: in template pixels, clamped onto the page.
ShapePoint outlinePoint(ShapePoint point, double scale, const Template::Size& page);
// The sampled point of the outline nearest to `point` and the segment it lies on; none below 3 points.
std::optional<std::pair<qsizetype, ShapePoint>> nearestSegment(ShapePoint point,
                                                               const QList<ShapePoint>& points, bool smooth);
// A click of the drawing layer at a page point: adds, closes or inserts a point.
void penClick(std::optional<CutoutDraft>& draft, QList<Template::Slot>& areaList, ShapePoint point,
              double scale, const Template::Size& page);
// Whether a point's handle takes clicks and drags (else they reach the layer below).
bool anchorTakesClicks(const CutoutDraft& draft, qsizetype index);
void anchorClick(std::optional<CutoutDraft>& draft, QList<Template::Slot>& areaList, qsizetype index,
                 const Template::Size& page);
void anchorDrag(std::optional<CutoutDraft>& draft, QList<Template::Slot>& areaList, qsizetype index,
                ShapePoint point, double scale, const Template::Size& page);
enum class PenKey { returnKey, escape, deleteKey, other };
// Return closes or finishes, Escape cancels, Delete removes a point; whether the key was handled.
bool penKey(std::optional<CutoutDraft>& draft, QList<Template::Slot>& areaList, PenKey key,
            const Template::Size& page);
// The drawing bar's instruction: the hint, or what to do next.
QString instruction(const CutoutDraft& draft, const QList<Template::Slot>& areaList);

// --- The import sheet and the layouts pane --------------------------------------------------------------
// Whether the operator changed the detected areas (ids aside).
bool placedByHand(const QList<Template::Slot>& detected, const QList<Template::Slot>& areaList);
QString statusText(const TemplateImporter::Analysis& analysis);
// The layout name a design file suggests: its base name with "_" and "-" as spaces.
QString suggestedName(const QString& fileName);
// "3 layouts", "1 layout".
QString layoutCount(qsizetype count);
// "2 photos · 1800×1200 px · party.json".
QString layoutCaption(const Template& layout, const QString& fileName);

} // namespace Snapwell::PhotoAreaGeometry
