#include "shell/MainWindow.h"

#include "shell/CameraPreviewWidget.h"

namespace Snapwell {

namespace {
// The window never gets smaller than the guest screens can be laid out in.
constexpr int kMinimumWidth = 1024;
constexpr int kMinimumHeight = 640;
} // namespace

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent) {
    setWindowTitle(QStringLiteral("Lumabo"));
    setMinimumSize(kMinimumWidth, kMinimumHeight);
}

void MainWindow::showPreview(CameraManager* camera) {
    setCentralWidget(new CameraPreviewWidget(camera, this));
}

} // namespace Snapwell
