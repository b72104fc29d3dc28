#include "shell/SnapwellApp.h"

#include "Platform/UserDefaults.h"
#include "Platform/WorkerPool.h"
#include "shell/BoothLock.h"
#include "shell/MacShell.h"
#include "shell/MainWindow.h"
#include "shell/ModeCommands.h"
#include "shell/QuitSignals.h"
#include "shell/ShellLog.h"
#include "shell/ShellRootView.h"
#include "storage/SessionStore.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QMenu>

namespace Snapwell {

SnapwellApp::SnapwellApp() = default;

SnapwellApp::~SnapwellApp() {
    tearDown();
}

int SnapwellApp::run() {
    QuitSignals quitSignals;
    QObject::connect(&quitSignals, &QuitSignals::received, [](int signal) {
        qCInfo(lcShell).noquote() << QStringLiteral("Lumabo: quitting on %1").arg(QuitSignals::name(signal));
        QCoreApplication::quit();
    });

    m_shell = std::make_unique<MacShell>(Platform::UserDefaults::standard());
    if (m_shell->mode() == MacMode::booth) {
        const QString dataFolder = SessionStore::defaultBaseDir();
        m_lock = std::make_unique<BoothLock>(dataFolder);
        if (const std::optional<QString> refusal = m_lock->acquire()) {
            qCCritical(lcShell).noquote() << QStringLiteral("Lumabo: ") + *refusal;
            m_lock.reset();
            return 1;
        }
        qCInfo(lcShell).noquote() << QStringLiteral("Lumabo: running the booth on the data folder %1")
                                         .arg(QDir::toNativeSeparators(dataFolder));
    }

    m_window = std::make_unique<MainWindow>();
    m_window->setCentralWidget(new ShellRootView(*m_shell, m_window.get()));
    new ModeCommands(*m_shell, m_window->appMenu());
    m_window->appMenu()->addSeparator();
    QAction* quit = m_window->appMenu()->addAction(QObject::tr("Quit Lumabo"));
    quit->setShortcut(QKeySequence::Quit);
    m_window->addAction(quit);
    QObject::connect(quit, &QAction::triggered, [] { QCoreApplication::quit(); });
    // A kiosk (and the run script's virtual screen) asks for full screen from the start.
    if (qEnvironmentVariable("LUMABO_FULL_SCREEN") == QLatin1String("1")) {
        m_window->setFullScreen(true);
    } else {
        m_window->setMaximised(true);
    }

    const int status = QApplication::exec();
    Platform::beginQuitting(status);
    // Quitting already: a second signal must not cut short the wait for the booth's writes.
    QObject::disconnect(&quitSignals, nullptr, nullptr, nullptr);
    tearDown();
    return status;
}

void SnapwellApp::tearDown() {
    // The views refer to the booth, the booth to its camera and data folder, and the lock guards that
    // folder: each goes before what it depends on.
    m_window.reset();
    if (m_shell) {
        m_shell->shutDown();
    }
    m_shell.reset();
    m_lock.reset();
}

} // namespace Snapwell
