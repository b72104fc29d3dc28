#pragma once

#include "shell/MacMode.h"

#include <QHash>
#include <QObject>

class QAction;
class QMenu;

namespace Snapwell {

class MacShell;

// The "Mode" choice of the application menu: one entry per mode, the running one ticked. Choosing the
// other mode proposes it (the shell's view then asks for confirmation); the tick stays on the running
// mode, which never changes within a process.
class ModeCommands : public QObject {
    Q_OBJECT
public:
    ModeCommands(MacShell& shell, QMenu* appMenu);

    QMenu* menu() const { return m_menu; }
    QAction* action(MacMode mode) const { return m_actions.value(mode); }

private:
    void chosen(MacMode mode);

    MacShell& m_shell;
    QMenu* m_menu;
    QHash<MacMode, QAction*> m_actions;
};

} // namespace Snapwell
