#pragma once

#include <QMainWindow>

namespace Snapwell {

class CameraManager;

// The booth's one window. Until the guest screens arrive it shows the camera's live preview.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(QWidget* parent = nullptr);

    // Shows the live preview of this camera (not owned).
    void showPreview(CameraManager* camera);
};

} // namespace Snapwell
