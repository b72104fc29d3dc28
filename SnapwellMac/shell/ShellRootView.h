#pragma once

#include <QPointer>
#include <QWidget>

class QMessageBox;

namespace Snapwell {

class MacShell;
class RootView;

// The content of the program's window: the booth window root in booth mode (the theme's background
// until the booth is built), the companion window over the shell's link client in companion mode, and
// the alert that confirms a mode switch. Showing it starts the shell.
class ShellRootView : public QWidget {
    Q_OBJECT
public:
    explicit ShellRootView(MacShell& shell, QWidget* parent = nullptr);

    RootView* rootView() const { return m_root; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void boothChanged();
    void companionChanged();
    void proposedChanged();
    void relaunchFailed(const QString& reason, bool modeStored);

    MacShell& m_shell;
    RootView* m_root = nullptr;
    QWidget* m_companion = nullptr;
    QPointer<QMessageBox> m_alert;
};

} // namespace Snapwell
