#include "camera/CameraManager.h"
#include "camera/CameraSourceSelection.h"
#include "shell/MainWindow.h"

#include <QApplication>
#include <QCoroTask>

namespace {

// Builds the camera the stored choice asks for, shows its preview and starts it.
QCoro::Task<> startCamera(Snapwell::MainWindow* window) {
    auto selection = Snapwell::macSource(Snapwell::CameraPreferences());
    Snapwell::MacSource made = co_await selection;
    auto* camera = new Snapwell::CameraManager(made.source, made.kind, window);
    window->showPreview(camera);
    camera->start([](bool ready) {
        if (!ready) {
            qWarning("Camera: no camera could be started");
        }
    });
}

} // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Lumabo"));
    QApplication::setOrganizationName(QString());

    Snapwell::MainWindow window;
    window.show();
    startCamera(&window);
    return QApplication::exec();
}
