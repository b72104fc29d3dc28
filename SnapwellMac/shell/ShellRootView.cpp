#include "shell/ShellRootView.h"

#include "admin/AdminHooks.h"
#include "admin/AdminView.h"
#include "booth/engine/AppState.h"
#include "booth/views/OperatorDialog.h"
#include "booth/views/RootView.h"
#include "shell/MacShell.h"
#include "shell/RuzOveza.h"
#include "uikit/Theme.h"

#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

namespace Snapwell {

namespace {
constexpr int kPlaceholderWidth = 720;
} // namespace

ShellRootView::ShellRootView(MacShell& shell, QWidget* parent) : QWidget(parent), m_shell(shell) {
    setAutoFillBackground(true);
    QPalette background = palette();
    background.setColor(QPalette::Window, Theme::background);
    setPalette(background);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    if (shell.mode() == MacMode::companion) {
        layout->addWidget(makeCompanionPlaceholder());
    }
    connect(&shell, &MacShell::boothChanged, this, &ShellRootView::boothChanged);
    connect(&shell, &MacShell::proposedChanged, this, &ShellRootView::proposedChanged);
    connect(&shell, &MacShell::relaunchFailed, this, &ShellRootView::relaunchFailed);
    boothChanged();
    proposedChanged();
}

void ShellRootView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    m_shell.start();
}

void ShellRootView::boothChanged() {
    RuzOveza* booth = m_shell.booth();
    if (booth == nullptr || m_root != nullptr) {
        return;
    }
    m_root = new RootView(booth->state(), booth->link(), booth->guest(), this);
    AdminHooks hooks = AdminHooks::booth(booth->state().sharedDefaults());
    hooks.runsAsCompanion = [] {
        const MacShell* shell = MacShell::current();
        return shell ? std::optional<bool>(shell->mode() == MacMode::companion) : std::nullopt;
    };
    hooks.proposeCompanion = [] {
        if (MacShell* shell = MacShell::current()) {
            shell->setProposed(MacMode::companion);
        }
    };
    hooks.startLink = &RuzOveza::startLink;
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

QWidget* ShellRootView::makeCompanionPlaceholder() {
    auto* placeholder = new QWidget(this);
    placeholder->setObjectName(QStringLiteral("companionPlaceholder"));
    // The text keeps a reading width, centred, whatever the window's size.
    auto* column = new QWidget(placeholder);
    column->setFixedWidth(kPlaceholderWidth);

    auto* heading = new QLabel(MacModes::title(MacMode::companion), column);
    QFont headingFont(QStringLiteral("Noto Serif"));
    headingFont.setPixelSize(44);
    headingFont.setWeight(QFont::Light);
    heading->setFont(headingFont);
    auto* body =
        new QLabel(tr("Watching and managing an iPad booth from this computer is not available in this "
                      "version yet."),
                   column);
    auto* hint = new QLabel(
        tr("To run the booth here, choose Lumabo › Mode › %1.").arg(MacModes::title(MacMode::booth)), column);
    for (QLabel* label : {heading, body, hint}) {
        label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
        label->setWordWrap(true);
    }
    for (QLabel* label : {body, hint}) {
        QFont font = label->font();
        font.setPixelSize(label == body ? 21 : 17);
        label->setFont(font);
    }
    QPalette secondary = hint->palette();
    secondary.setColor(QPalette::WindowText, Theme::secondary);
    hint->setPalette(secondary);

    auto* lines = new QVBoxLayout(column);
    lines->setContentsMargins(0, 0, 0, 0);
    lines->setSpacing(0);
    lines->addWidget(heading);
    lines->addSpacing(20);
    lines->addWidget(body);
    lines->addSpacing(14);
    lines->addWidget(hint);

    auto* rows = new QVBoxLayout;
    rows->addStretch();
    rows->addWidget(column);
    rows->addStretch();
    auto* centred = new QHBoxLayout(placeholder);
    centred->addStretch();
    centred->addLayout(rows);
    centred->addStretch();
    return placeholder;
}

} // namespace Snapwell
