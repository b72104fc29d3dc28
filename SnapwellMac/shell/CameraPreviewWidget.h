#pragma once

#include <QImage>
#include <QPointer>
#include <QWidget>

namespace Snapwell {

class CameraManager;

// The camera's live preview, scaled to fill the widget and mirrored when the source asks for it; for
// the operator's screens.
class CameraPreviewWidget : public QWidget {
    Q_OBJECT
public:
    explicit CameraPreviewWidget(CameraManager* camera, QWidget* parent = nullptr);

    // Frames painted since creation (for tests and diagnostics).
    qint64 framesShown() const { return m_framesShown; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void frameArrived();

    QPointer<CameraManager> m_camera;
    QImage m_frame;
    bool m_mirrored = false;
    qint64 m_framesShown = 0;
};

} // namespace Snapwell
