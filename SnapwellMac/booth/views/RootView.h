#pragma once

#include <QColor>
#include <QDialog>
#include <QPointer>
#include <QWidget>

#include <functional>

namespace Snapwell {

class AppState;
class GuestModel;
class LinkAwareContent;
class LinkStatus;
class PairingBanner;

// The booth window's content in booth mode: the live event's background behind everything, the
// guest screens or the operator dashboard (`LinkAwareContent`) in the event's accent colour, the
// pairing banner over the top while a device pairs, and the admin password gate and admin window as
// sheets over them while the engine's flags ask for them.
class RootView : public QWidget {
    Q_OBJECT
public:
    // The makers of the password gate and the admin window, each a sheet built anew for every
    // presentation over `parent`. Closing a sheet lowers its flag.
    struct AdminSheets {
        std::function<QDialog*(QWidget* parent)> gate;
        std::function<QDialog*(QWidget* parent)> admin;
    };

    RootView(AppState& state, LinkStatus& link, GuestModel& guest, QWidget* parent = nullptr);

    LinkAwareContent& content() const { return *m_content; }
    PairingBanner& pairingBanner() const { return *m_banner; }

    // Set by the shell; without makers a raised flag is lowered again at once.
    void setAdminSheets(AdminSheets sheets);
    // The sheets shown now, if any.
    QDialog* gateSheet() const { return m_gate; }
    QDialog* adminSheet() const { return m_admin; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void engineChanged();
    // The pairing banner took room along the top, or gave it back.
    void roomChanged();
    void presentSheets();
    QDialog* present(const std::function<QDialog*(QWidget*)>& make, void (AppState::*lowerFlag)(bool));

    AppState& m_state;
    LinkAwareContent* m_content;
    PairingBanner* m_banner;
    AdminSheets m_sheets;
    QPointer<QDialog> m_gate;
    QPointer<QDialog> m_admin;
};

} // namespace Snapwell
