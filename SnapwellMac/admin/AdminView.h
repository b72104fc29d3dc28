#pragma once

#include "admin/AdminHooks.h"
#include "admin/SectionSidebar.h"
#include "booth/views/RootView.h"

#include <QDialog>
#include <QPointer>

#include <optional>

class QLabel;
class QListWidget;
class QPushButton;
class QVBoxLayout;

namespace Snapwell {

class AppState;
class LinkStatus;

// The admin window, a sheet over the booth window behind the password gate: a sidebar with the live
// event and the four sections (Events, General, Layouts, Ready check), and the selected section's
// pane with its title, subtitle and Done (Return). Every opening starts at Events; a pane is built
// anew each time its section is chosen. Nothing is saved on Done: every control writes when it changes.
class AdminView : public QDialog {
    Q_OBJECT
public:
    enum class AdminSection { events, general, layouts, ready };

    using SectionInfo = SidebarSection<AdminSection>;
    // In sidebar order.
    static const QList<SectionInfo>& sections();
    static const SectionInfo& info(AdminSection section);
    static std::optional<AdminSection> fromTitle(const QString& title);
    // The window's size on a screen (or booth window) of `available`: the design's 920 × 640 at least,
    // more on a large screen.
    static QSize sizeFor(const QSize& available);

    AdminView(AppState& state, LinkStatus& link, AdminHooks hooks, QWidget* parent = nullptr);

    // The booth window's makers of the password gate and of this window.
    static RootView::AdminSheets sheets(AppState& state, LinkStatus& link, AdminHooks hooks);

    AdminSection section() const { return m_section; }
    void select(AdminSection section);
    QWidget* pane() const { return m_pane; }
    QPushButton* doneButton() const { return m_done; }
    QListWidget* sidebarList() const { return m_list; }
    QLabel* eventLine() const { return m_eventName; }
    QLabel* cameraLine() const { return m_camera; }
    QLabel* titleLabel() const { return m_title; }

private:
    QWidget* makeSidebar();
    QWidget* makePane(AdminSection section);
    void engineChanged();

    AppState& m_state;
    LinkStatus& m_link;
    AdminHooks m_hooks;
    AdminSection m_section = AdminSection::events;
    QListWidget* m_list = nullptr;
    QLabel* m_eventName = nullptr;
    QLabel* m_camera = nullptr;
    QLabel* m_title = nullptr;
    QLabel* m_subtitle = nullptr;
    QPushButton* m_done = nullptr;
    QVBoxLayout* m_detail = nullptr;
    QPointer<QWidget> m_pane;
};

} // namespace Snapwell
