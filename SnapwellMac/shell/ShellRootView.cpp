/*
 * Fills the program's window with whatever the shell currently offers: a booth root, a companion
 * root, or a mode-switch alert over them. Showing the widget starts the shell, whose signals lead
 * to slots that read the shell's state again, since most of those signals are handled without
 * arguments. Confirming the alert hands the mode back to the shell, which does the switch.
 */
#include "shell/ShellRootView.h"

#include "admin/AdminHooks.h"
#include "admin/AdminView.h"
#include "booth/engine/AppState.h"
#include "booth/views/OperatorDialog.h"
#include "booth/views/RootView.h"
#include "companion/CompanionRootView.h"
#include "link/LinkServer.h"
#include "shell/MacShell.h"
#include "shell/RuzOveza.h"
#include "uikit/Theme.h"

#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

namespace Snapwell {

ShellRootView::ShellRootView(MacShell& shell, QWidget* parent) : QWidget(parent), m_shell(shell) {
    setAutoFillBackground(true);
    QPalette background = palette();
    background.setColor(QPalette::Window, Theme::background);
    setPalette(background);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    connect(&shell, &MacShell::boothChanged, this, &ShellRootView::boothChanged);
    connect(&shell, &MacShell::companionChanged, this, &ShellRootView::companionChanged);
    connect(&shell, &MacShell::proposedChanged, this, &ShellRootView::proposedChanged);
    connect(&shell, &MacShell::relaunchFailed, this, &ShellRootView::relaunchFailed);
    // The signals tell only of later changes, so each slot runs once here to pick up what the
    // shell already holds; with nothing there yet, each returns without building anything.
    boothChanged();
    companionChanged();
    proposedChanged();
}

void ShellRootView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Qt sends a show event on every showing, not just the first, so this call can repeat on the
    // same shell.
    m_shell.start();
}

void ShellRootView::boothChanged() {
    RuzOveza* booth = m_shell.booth();
    // The root is built once and then kept: a repeated signal must not add a second one to the
    // layout.
    if (booth == nullptr || m_root != nullptr) {
        return;
    }
    m_root = new RootView(booth->state(), booth->link(), booth->guest(), this);
    AdminHooks hooks = AdminHooks::booth(booth->state().sharedDefaults());
    // The shell is looked up when the hook runs, not captured; with no current shell the answer is
    // empty rather than false.
    hooks.runsAsCompanion = [] {
        const MacShell* shell = MacShell::current();
        return shell ? std::optional<bool>(shell->mode() == MacMode::companion) : std::nullopt;
    };
    hooks.proposeCompanion = [] {
        if (MacShell* shell = MacShell::current()) {
            shell->setProposed(MacMode::companion);
        }
    };
    // The QPointer turns null once the link server is destroyed, so a hook that outlives the booth
    // does nothing.
    hooks.startLink = [link = QPointer<LinkServer>(&booth->link())] {
        if (link) {
            RuzOveza::startLink(*link);
        }
    };
    hooks.stopLink = [link = QPointer<LinkServer>(&booth->link())] {
        if (link) {
            link->stop();
        }
    };
    // The hooks are moved away here, so each must be set before this line.
    m_root->setAdminSheets(AdminView::sheets(booth->state(), booth->link(), std::move(hooks)));
    layout()->addWidget(m_root);
}

void ShellRootView::proposedChanged() {
    const std::optional<MacMode> proposed = m_shell.proposed();
    if (!proposed) {
        if (m_alert) {
            m_alert->close();
        }
        return;
    }
    if (m_alert) {
        return;
    }
    QMessageBox* alert =
        makeOperatorDialog(this, MacModes::title(*proposed) + QLatin1Char('?'),
                           MacModes::description(*proposed) + QStringLiteral(" Lumabo restarts to switch."));
    alert->setObjectName(QStringLiteral("modeAlert"));
    alert->addButton(tr("Cancel"), QMessageBox::RejectRole);
    QPushButton* restart = alert->addButton(tr("Restart Lumabo"), QMessageBox::AcceptRole);
    alert->setDefaultButton(restart);
    // Dismissed by any means, the proposal is gone; only "Restart Lumabo" switches.
    connect(alert, &QMessageBox::finished, this, [this, alert, restart] {
        const bool restarting = alert->clickedButton() == restart;
        // Read before the proposal is cleared on the next line, or the mode to switch to would be
        // lost. With companion proposed, the restart button clears the proposal and then switches
        // to companion; Cancel only clears it.
        const std::optional<MacMode> mode = m_shell.proposed();
        m_shell.setProposed(std::nullopt);
        if (restarting && mode) {
            m_shell.switchMode(*mode);
        }
    });
    m_alert = alert;
    alert->open();
}

void ShellRootView::relaunchFailed(const QString& reason, bool modeStored) {
    QString detail = reason + QStringLiteral("\n\n") + tr("Lumabo keeps running as before.");
    if (modeStored) {
        detail += QLatin1Char(' ') + tr("The new mode applies the next time Lumabo starts.");
    }
    QMessageBox* notice = makeOperatorDialog(this, tr("Lumabo couldn't restart."), detail);
    notice->setStandardButtons(QMessageBox::Ok);
    notice->setObjectName(QStringLiteral("relaunchFailed"));
    notice->open();
}

void ShellRootView::companionChanged() {
    LinkClient* client = m_shell.companion();
    if (client == nullptr || m_companion != nullptr) {
        return;
    }
    m_companion = new CompanionRootView(
        *client,
        [] {
            MacShell* shell = MacShell::current();
            if (shell && shell->mode() != MacMode::booth) {
                shell->setProposed(MacMode::booth);
            }
        },
        this);
    layout()->addWidget(m_companion);
}

} // namespace Snapwell
