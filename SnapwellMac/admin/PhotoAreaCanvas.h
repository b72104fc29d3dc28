#pragma once

#include "admin/PhotoAreaState.h"
#include "imaging/PhotoAreaGeometry.h"

#include <QColor>
#include <QImage>
#include <QPointer>
#include <QWidget>

#include <optional>

namespace Snapwell {

// The page of a layout with its photo areas over the art: click to select, drag to move, drag a
// corner of the selected area to resize. While an outline is drawn it lays the drawing layer over the
// page: clicks place, close, insert and select points, points drag, Return, Escape and Delete act on
// the outline. Everything it changes goes straight into the shared state.
class PhotoAreaCanvas : public QWidget {
    Q_OBJECT
public:
    PhotoAreaCanvas(PhotoAreaState& state, QColor accent, QWidget* parent = nullptr);

    void setArt(const std::optional<QImage>& art);
    const std::optional<QImage>& art() const { return m_art; }

    // Where the page lies in the canvas now.
    PhotoAreaGeometry::Placement placement() const;
    // A template pixel's place in the canvas' own coordinates.
    QPointF toWidget(Omberly::ShapePoint pixel) const;
    const std::optional<QPointF>& hover() const { return m_hover; }

    // The design's checkerboard behind transparent art, over `rect`.
    static void paintCheckerboard(QPainter& painter, const QRectF& rect);

    QSize sizeHint() const override { return {520, 330}; }
    QSize minimumSizeHint() const override { return {160, 120}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    enum class Press { none, page, area, handle, pen, anchor };

    Omberly::ShapePoint pagePoint(QPointF widgetPoint) const;
    void paintArea(QPainter& painter, qsizetype index, double scale);
    void paintDrawing(QPainter& painter, const PhotoAreaGeometry::CutoutDraft& draft, double scale);
    std::optional<qsizetype> anchorAt(Omberly::ShapePoint point) const;
    void draftAreaChanged();

    PhotoAreaState& m_state;
    QColor m_accent;
    std::optional<QImage> m_art;

    // The press in progress.
    Press m_press = Press::none;
    QPointF m_pressAt; // page points
    bool m_dragging = false;
    std::optional<QUuid> m_pressedArea;
    PhotoAreaGeometry::Corner m_corner = PhotoAreaGeometry::Corner::topLeft;
    qsizetype m_anchor = -1;
    PhotoAreaGeometry::DragOrigin m_origin;
    std::optional<QPointF> m_hover; // page points, while an open outline is drawn
};

} // namespace Snapwell
