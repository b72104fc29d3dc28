#include "booth/views/RootView.h"

#include "booth/engine/AppState.h"
#include "booth/views/LinkAwareContent.h"
#include "booth/views/OperatorSheet.h"
#include "booth/views/PairingBanner.h"
#include "booth/views/ViewsLog.h"
#include "link/LinkStatus.h"
#include "uikit/Theme.h"

#include <QDialog>
#include <QResizeEvent>
#include <QVBoxLayout>

namespace Snapwell {

RootView::RootView(AppState& state, LinkStatus& link, GuestModel& guest, QWidget* parent)
    : QWidget(parent), m_state(state), m_content(new LinkAwareContent(state, link, guest, this)),
      // Outside the content, so the event's accent does not reach it.
      m_banner(new PairingBanner(link, this)) {
    setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_content);
    connect(m_banner, &PairingBanner::roomChanged, this, &RootView::roomChanged);
    connect(&state, &AppState::changed, this, &RootView::engineChanged);
    engineChanged();
}

void RootView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    roomChanged();
}

void RootView::roomChanged() {
    // The guest screens keep the shape of the whole window and are drawn smaller under the banner:
    // laid out anew in what is left, a short window would cut or crowd them.
    const bool given = layout() != nullptr && layout()->contentsMargins().top() > 0;
    m_content->setLaidOutAs(given ? std::optional<QSize>(size()) : std::nullopt);
}

void RootView::engineChanged() {
    const Omberly::Event& event = m_state.activeEvent();
    QPalette background = palette();
    background.setColor(QPalette::Window, backgroundColor(event));
    setPalette(background);
    // The event's accent is the tint of everything inside; the admin sheets keep a look of their own.
    QPalette tinted = m_content->palette();
    tinted.setColor(QPalette::Highlight, accentColor(event));
    m_content->setPalette(tinted);

    presentSheets();
}

void RootView::setAdminSheets(AdminSheets sheets) {
    m_sheets = std::move(sheets);
    presentSheets();
}

QDialog* RootView::present(const std::function<QDialog*(QWidget*)>& make, void (AppState::*lowerFlag)(bool)) {
    QDialog* sheet = make ? make(this) : nullptr;
    if (sheet == nullptr) {
        qCWarning(lcViews, "RootView: no admin screens in this window; the request is dropped");
        (m_state.*lowerFlag)(false);
        return nullptr;
    }
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setWindowModality(Qt::WindowModal);
    if (!OperatorSheet::presented(sheet)) {
        OperatorSheet::present(sheet, this);
    }
    // However the sheet closes, its flag goes down with it.
    connect(sheet, &QDialog::finished, this, [state = &m_state, lowerFlag] { (state->*lowerFlag)(false); });
    sheet->open();
    return sheet;
}

void RootView::presentSheets() {
    // The gate gives way to the admin window in one pass: close first, then open.
    if (!m_state.presentingGate() && m_gate) {
        m_gate->close();
    }
    if (!m_state.presentingAdmin() && m_admin) {
        m_admin->close();
    }
    if (m_state.presentingGate() && !m_gate) {
        m_gate = present(m_sheets.gate, &AppState::setPresentingGate);
    }
    if (m_state.presentingAdmin() && !m_admin) {
        m_admin = present(m_sheets.admin, &AppState::setPresentingAdmin);
    }
}

} // namespace Snapwell
