/*
 * Keeps the newest camera frame and paints it over the whole widget. A change of the preview image
 * runs frameArrived(), which stores the frame with the source's mirror flag and requests a
 * repaint. Painting reads only these stored values, so it works even when the camera object is
 * gone.
 */
#include "shell/CameraPreviewWidget.h"

#include "camera/CameraManager.h"

#include <QPainter>

namespace Snapwell {

CameraPreviewWidget::CameraPreviewWidget(CameraManager* camera, QWidget* parent)
    : QWidget(parent), m_camera(camera) {
    // Qt no longer clears the background, so each paint must cover the whole widget, as the black
    // fill does.
    setAttribute(Qt::WA_OpaquePaintEvent);
    if (camera != nullptr) {
        connect(camera, &CameraManager::previewImageChanged, this, &CameraPreviewWidget::frameArrived);
    }
}

void CameraPreviewWidget::frameArrived() {
    CameraManager* camera = m_camera.data();
    if (camera == nullptr) {
        return;
    }
    // No image gives a null frame, which brings the waiting text back.
    m_frame = camera->previewImage().value_or(QImage());
    const std::shared_ptr<CameraSource> source = camera->source();
    m_mirrored = source && source->previewMirrored();
    update();
}

void CameraPreviewWidget::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    if (m_frame.isNull()) {
        painter.setPen(Qt::white);
        painter.drawText(rect(), Qt::AlignCenter, tr("Waiting for the camera…"));
        return;
    }
    // Fill the widget, cutting the frame about its centre.
    const QSizeF frameSize = m_frame.size();
    // The larger ratio leaves no gaps: 1600x1200 in 800x800 gives max(0.5, 0.667), drawn about
    // 1067 wide with 133 cut from each side.
    const double scale = std::max(width() / frameSize.width(), height() / frameSize.height());
    const QSizeF drawn = frameSize * scale;
    const QRectF target(QPointF((width() - drawn.width()) / 2, (height() - drawn.height()) / 2), drawn);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    if (m_mirrored) {
        // Shifting by the width first keeps the flipped frame in view: x lands at width - x.
        painter.translate(width(), 0);
        painter.scale(-1, 1);
    }
    painter.drawImage(target, m_frame);
    ++m_framesShown;
}

} // namespace Snapwell
