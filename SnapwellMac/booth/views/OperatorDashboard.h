#pragma once

#include "link/LinkServer.h"

#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QPushButton;

namespace Snapwell {

// What the booth window shows while a paired iPad is the guest screen: which device it is and the two
// ways back. The full dashboard (event, what the guest sees, status rows, reset) comes with the
// operator's screens.
class OperatorDashboard : public QWidget {
    Q_OBJECT
public:
    explicit OperatorDashboard(QWidget* parent = nullptr);

    void setDisplay(const LinkServer::Display& display);
    void setPreviewFPS(std::optional<double> fps);

    std::function<void()> onShowGuestScreen;
    std::function<void()> onDisconnect;

private:
    void refreshDetail();

    QLabel* m_title;
    QLabel* m_detail;
    QPushButton* m_showHere;
    QPushButton* m_disconnect;
    std::optional<LinkServer::Display> m_display;
    std::optional<double> m_fps;
};

} // namespace Snapwell
