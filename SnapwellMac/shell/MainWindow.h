#pragma once

#include <QMainWindow>

class QAction;
class QMenu;

namespace Snapwell {

// The program's one window: no title bar, never smaller than the guest screens can be laid out in,
// always in the dark look. Its menu bar ("Lumabo" with the Mode choice and Quit, "View" with Full
// Screen) doubles as the handle to move the window, and hides in full screen; F11 toggles full
// screen and Esc leaves it, with or without the menu bar. Full screen and maximised fill the screen
// whether or not a window manager is there to place the window.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(QWidget* parent = nullptr);

    // The application menu, where the Mode choice goes.
    QMenu* appMenu() const { return m_appMenu; }
    QAction* fullScreenAction() const { return m_fullScreen; }

    void setFullScreen(bool fullScreen);
    // Maximised, or back to its normal size.
    void setMaximised(bool maximised);

protected:
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Places the window over `area` itself, before its state changes (a new geometry afterwards would
    // end the state): without a window manager (a kiosk, a virtual screen) the state alone moves
    // nothing.
    void fill(const QRect& area);
    void rememberNormalGeometry();
    void restoreNormalGeometry();

    QMenu* m_appMenu;
    QRect m_normalGeometry;
    QAction* m_fullScreen;
    QAction* m_leaveFullScreen;
};

} // namespace Snapwell
