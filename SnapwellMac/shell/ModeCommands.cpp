/*
 * Fills the Mode submenu and passes a choice of the other mode to the shell as a proposal.
 */
#include "shell/ModeCommands.h"

#include "shell/MacShell.h"

#include <QActionGroup>
#include <QMenu>

namespace Snapwell {

// The menu is the parent, so this object and its connections end with it.
ModeCommands::ModeCommands(MacShell& shell, QMenu* appMenu)
    : QObject(appMenu), m_shell(shell), m_menu(appMenu->addMenu(tr("Mode"))) {
    auto* group = new QActionGroup(this);
    group->setExclusive(true);
    for (MacMode mode : MacModes::allCases()) {
        QAction* action = m_menu->addAction(MacModes::title(mode));
        action->setCheckable(true);
        action->setChecked(mode == shell.mode());
        group->addAction(action);
        connect(action, &QAction::triggered, this, [this, mode] { chosen(mode); });
        m_actions.insert(mode, action);
    }
}

void ModeCommands::chosen(MacMode mode) {
    // The selection always shows the running mode.
    m_actions.value(m_shell.mode())->setChecked(true);
    // Choosing the running mode again leaves an earlier proposal as it was.
    if (mode != m_shell.mode()) {
        m_shell.setProposed(mode);
    }
}

} // namespace Snapwell
