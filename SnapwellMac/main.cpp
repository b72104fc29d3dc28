#include "shell/MainWindow.h"

#include <QApplication>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Lumabo"));
    QApplication::setOrganizationName(QStringLiteral("Lumabo"));

    Snapwell::MainWindow window;
    window.show();
    return QApplication::exec();
}
