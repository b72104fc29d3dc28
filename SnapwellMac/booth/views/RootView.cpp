#include "booth/views/RootView.h"

#include "booth/engine/AppState.h"
#include "booth/views/LinkAwareContent.h"
#include "booth/views/OperatorDialog.h"
#include "booth/views/PairingBanner.h"
#include "guest/Theme.h"
#include "link/LinkServer.h"

#include <QMessageBox>
#include <QVBoxLayout>

namespace Snapwell {

RootView::RootView(AppState& state, LinkServer& link, GuestModel& guest, QWidget* parent)
    : QWidget(parent), m_state(state), m_content(new LinkAwareContent(state, link, guest, this)),
      // Outside the content, so the event's accent does not reach it.
      m_banner(new PairingBanner(link.pairing(), this)) {
    setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_content);
    connect(&state, &AppState::changed, this, &RootView::engineChanged);
    engineChanged();
}

void RootView::engineChanged() {
    const Omberly::Event& event = m_state.activeEvent();
    QPalette background = palette();
    background.setColor(QPalette::Window, backgroundColor(event));
    setPalette(background);
    // The event's accent is the tint of everything inside; the admin notices keep the window's own.
    QPalette tinted = m_content->palette();
    tinted.setColor(QPalette::Highlight, accentColor(event));
    m_content->setPalette(tinted);

    if (m_state.presentingGate() || m_state.presentingAdmin()) {
        presentAdminNotice();
    }
}

void RootView::presentAdminNotice() {
    if (m_adminNotice) {
        return;
    }
    // The password gate and the admin window are not built yet: say so instead of pretending, and
    // lower the flags when the operator has read it, as closing the real sheets would.
    QMessageBox* notice =
        makeOperatorDialog(this, tr("Admin settings are not available in this version yet."),
                           tr("Events, layouts and booth settings can't be changed from the "
                              "booth window in this version of Lumabo."));
    notice->setStandardButtons(QMessageBox::Ok);
    notice->setObjectName(QStringLiteral("adminNotice"));
    connect(notice, &QMessageBox::finished, this, [this] {
        m_state.setPresentingGate(false);
        m_state.setPresentingAdmin(false);
    });
    m_adminNotice = notice;
    notice->open();
}

} // namespace Snapwell
