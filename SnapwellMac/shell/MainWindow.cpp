/*
 * Moves a frameless window between its normal, maximised and full-screen states. Entering a
 * filling state remembers the normal geometry, places the window over the screen area and then
 * changes the state; leaving goes back to normal first and then restores that geometry. The menu
 * bar, the tick and the Esc action are updated in changeEvent(), so they follow the state however
 * it was changed. An event filter on the menu bar stands in for the missing title bar.
 */
#include "shell/MainWindow.h"

#include "booth/views/DarkAppearance.h"

#include <QAction>
#include <QApplication>
#include <QMenuBar>
#include <QMouseEvent>
#include <QScreen>
#include <QWindow>

namespace Snapwell {

namespace {
// The window never gets smaller than the guest screens can be laid out in.
constexpr int kMinimumWidth = 1024;
constexpr int kMinimumHeight = 640;
} // namespace

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent) {
    setWindowTitle(QStringLiteral("Lumabo"));
    setWindowFlag(Qt::FramelessWindowHint);
    setMinimumSize(kMinimumWidth, kMinimumHeight);
    setPalette(darkAppearance());

    m_appMenu = menuBar()->addMenu(tr("&Lumabo"));
    QMenu* view = menuBar()->addMenu(tr("&View"));

    m_fullScreen = view->addAction(tr("Full Screen"));
    m_fullScreen->setCheckable(true);
    m_fullScreen->setShortcut(QKeySequence(Qt::Key_F11));
    // triggered comes from the user's choice and not from setChecked(), so the tick set in
    // changeEvent() does not call back into setFullScreen().
    connect(m_fullScreen, &QAction::triggered, this, &MainWindow::setFullScreen);
    // The menu bar is hidden in full screen, so the keys live on the window itself as well.
    addAction(m_fullScreen);
    m_leaveFullScreen = new QAction(this);
    m_leaveFullScreen->setShortcut(QKeySequence(Qt::Key_Escape));
    // Enabled only in full screen, so that Esc stays free for other uses in a normal window.
    m_leaveFullScreen->setEnabled(false);
    connect(m_leaveFullScreen, &QAction::triggered, this, [this] { setFullScreen(false); });
    addAction(m_leaveFullScreen);

    menuBar()->installEventFilter(this);
}

void MainWindow::setFullScreen(bool fullScreen) {
    if (fullScreen) {
        // Must run before fill(), or the screen's area would be remembered as the normal size.
        rememberNormalGeometry();
        fill(screen()->geometry());
        showFullScreen();
    } else if (isFullScreen()) {
        showNormal();
        restoreNormalGeometry();
    }
}

void MainWindow::setMaximised(bool maximised) {
    if (maximised) {
        rememberNormalGeometry();
        fill(screen()->availableGeometry());
        showMaximized();
    } else if (isMaximized() || isFullScreen()) {
        showNormal();
        restoreNormalGeometry();
    }
}

void MainWindow::fill(const QRect& area) {
    if (geometry() != area) {
        setGeometry(area);
    }
}

void MainWindow::rememberNormalGeometry() {
    // Going from maximised to full screen keeps the older geometry, so leaving full screen gives
    // the normal size and not the maximised one.
    if (!isFullScreen() && !isMaximized() && isVisible()) {
        m_normalGeometry = geometry();
    }
}

void MainWindow::restoreNormalGeometry() {
    // The rectangle is invalid until a visible normal window has been remembered; a window first
    // shown in full screen keeps whatever size showNormal() gives it.
    if (m_normalGeometry.isValid() && geometry() != m_normalGeometry) {
        setGeometry(m_normalGeometry);
    }
}

void MainWindow::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange) {
        const bool full = isFullScreen();
        menuBar()->setVisible(!full);
        m_fullScreen->setChecked(full);
        m_leaveFullScreen->setEnabled(full);
    }
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    // Without a title bar, the menu bar's empty part is where the window is grabbed and moved.
    if (watched == menuBar() && event->type() == QEvent::MouseButtonPress) {
        auto* press = static_cast<QMouseEvent*>(event);
        // The position is relative to the menu bar, as actionAt() expects. A press on a menu title
        // finds an action and falls through, so menus still open; windowHandle() is null until the
        // native window exists.
        if (press->button() == Qt::LeftButton &&
            menuBar()->actionAt(press->position().toPoint()) == nullptr && windowHandle() != nullptr) {
            windowHandle()->startSystemMove();
            return true;
        }
    }
    if (watched == menuBar() && event->type() == QEvent::MouseButtonDblClick) {
        auto* click = static_cast<QMouseEvent*>(event);
        if (menuBar()->actionAt(click->position().toPoint()) == nullptr) {
            // Only the maximised state is tested, so the double click toggles between maximised
            // and normal size.
            setMaximised(!isMaximized());
            return true;
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

} // namespace Snapwell
