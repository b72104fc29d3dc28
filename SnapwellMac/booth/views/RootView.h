#pragma once

#include <QColor>
#include <QPointer>
#include <QWidget>

class QMessageBox;

namespace Snapwell {

class AppState;
class GuestModel;
class LinkAwareContent;
class LinkServer;
class PairingBanner;

// The booth window's content in booth mode: the live event's background behind everything, the
// guest screens or the operator dashboard (`LinkAwareContent`) in the event's accent colour, the
// pairing banner over the top while a device pairs, and the admin password gate and admin window over
// them while the engine asks for them.
class RootView : public QWidget {
    Q_OBJECT
public:
    RootView(AppState& state, LinkServer& link, GuestModel& guest, QWidget* parent = nullptr);

    LinkAwareContent& content() const { return *m_content; }
    PairingBanner& pairingBanner() const { return *m_banner; }

private:
    void engineChanged();
    void presentAdminNotice();

    AppState& m_state;
    LinkAwareContent* m_content;
    PairingBanner* m_banner;
    QPointer<QMessageBox> m_adminNotice;
};

} // namespace Snapwell
