#include "Platform/UserDefaults.h"
#include "booth/engine/AppState.h"
#include "booth/engine/RuzOveza.h"
#include "shell/MainWindow.h"

#include <QApplication>
#include <QCoroTask>

namespace {

// Builds the booth, shows its camera and starts its services.
QCoro::Task<> startBooth(Snapwell::MainWindow* window, std::unique_ptr<Snapwell::RuzOveza>* booth) {
    auto creation = Snapwell::RuzOveza::create(Platform::UserDefaults::standard());
    *booth = co_await creation;
    window->showPreview(&(*booth)->camera());
    (*booth)->boot();
}

} // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Lumabo"));
    QApplication::setOrganizationName(QString());

    std::unique_ptr<Snapwell::RuzOveza> booth;
    Snapwell::MainWindow window;
    window.show();
    startBooth(&window, &booth);
    const int status = QApplication::exec();
    // The window's preview refers to the booth's camera.
    window.takeCentralWidget();
    return status;
}
