#include "Platform/MemoryArenas.h"
#include "Platform/OpenFilesLimit.h"
#include "shell/SnapwellApp.h"

#include <QApplication>

int main(int argc, char* argv[]) {
    Platform::boundMemoryArenas();
    Platform::raiseOpenFilesLimit();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Lumabo"));
    QApplication::setOrganizationName(QString());
    // The installed desktop entry, so that the desktop shows the booth's window with its name and icon.
    QApplication::setDesktopFileName(QStringLiteral("lumabo"));
    // The booth draws its own dark look; one style everywhere keeps its dialogs in it too.
    QApplication::setStyle(QStringLiteral("Fusion"));

    Snapwell::SnapwellApp snapwell;
    return snapwell.run();
}
