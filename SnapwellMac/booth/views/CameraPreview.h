#pragma once

#include "uikit/PreparedImage.h"

#include <QObject>
#include <QPainter>
#include <QPointer>
#include <QRectF>

namespace Snapwell {

class CameraManager;

// The camera manager's live preview as the guest screens draw it (`paintLivePreview`): each new frame
// is prepared on a worker at the size it is shown at, mirrored when the camera's source asks for it
// and blurred when `blurred` is set; painting only draws the prepared frame. GUI thread only.
class CameraPreview : public QObject {
    Q_OBJECT
public:
    CameraPreview(CameraManager& camera, bool blurred, QObject* parent = nullptr);

    // How a frame is prepared for an area of `size`.
    static PrepSpec spec(QSize size, double devicePixelRatio, bool mirrored, bool blurred);

    // The area the preview is drawn into; a new size prepares the current frame again.
    void setSize(QSize size, double devicePixelRatio);
    // Frames are prepared only while active, so a hidden preview costs nothing.
    void setActive(bool active);

    bool isBlurred() const { return m_blurred; }
    bool isMirrored() const { return m_mirrored; }
    // The frame shown answers the newest one (or there is none).
    bool isReady() const { return m_prepared->isReady(); }
    // The prepared frame, or null while the camera has sent none.
    const QImage& frame() const { return m_prepared->image(); }

    void paint(QPainter& painter, const QRectF& area) const;

signals:
    // A newly prepared frame is ready to be drawn.
    void changed();

private:
    void request();

    QPointer<CameraManager> m_camera;
    PreparedImage* m_prepared;
    bool m_blurred = false;
    bool m_mirrored = false;
    bool m_active = true;
    QSize m_size;
    double m_ratio = 1;
};

} // namespace Snapwell
