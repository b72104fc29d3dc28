#pragma once

#include <memory>

namespace Snapwell {

class BoothLock;
class MacShell;
class MainWindow;

// The application: one shell for the whole run and one window showing it. Quits cleanly on SIGTERM,
// SIGINT and SIGHUP, and refuses to run a second booth on a data folder that already has one.
class SnapwellApp {
public:
    SnapwellApp();
    ~SnapwellApp();
    SnapwellApp(const SnapwellApp&) = delete;
    SnapwellApp& operator=(const SnapwellApp&) = delete;

    // Runs the event loop and returns the program's exit status.
    int run();

private:
    void tearDown();

    std::unique_ptr<BoothLock> m_lock;
    std::unique_ptr<MacShell> m_shell;
    std::unique_ptr<MainWindow> m_window;
};

} // namespace Snapwell
