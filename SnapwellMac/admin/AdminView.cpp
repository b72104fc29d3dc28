/*
 * Builds the admin window from a sidebar and a detail area, and swaps the pane in the detail area
 * when a section is chosen. A click in the list and a direct call both end in select, which sets
 * the titles, the list row and a new pane together. The sidebar's event and camera lines follow
 * signals of the app state and the camera manager. Done clears the presenting flag in the app
 * state instead of closing the dialog itself.
 */
#include "admin/AdminView.h"

#include "admin/AdminForm.h"
#include "admin/AdminLook.h"
#include "admin/EventsPane.h"
#include "admin/PasswordGateView.h"
#include "admin/PreflightView.h"
#include "admin/SectionSidebar.h"
#include "admin/SettingsPane.h"
#include "admin/TemplatesPane.h"
#include "booth/engine/AppState.h"
#include "booth/views/OperatorSheet.h"
#include "camera/CameraManager.h"
#include "uikit/Theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace Snapwell {

using namespace Qt::Literals::StringLiterals;

namespace {

// Serves as the starting size without a parent, as the minimum size and as the lower limit of
// sizeFor.
constexpr QSize kDesignSize(920, 640);
// On a large screen the window grows to this at most, so that lines stay a readable length.
constexpr QSize kLargestSize(1240, 880);

} // namespace

// Built once and shared. List rows are used as indexes into this list, so its order is the
// sidebar's order and has to stay the same while a window is open.
const QList<AdminView::SectionInfo>& AdminView::sections() {
    static const QList<SectionInfo> all{
        {AdminSection::events, u"Events"_s, u"calendar"_s,
         u"Each event has its own photos, layouts and look."_s},
        {AdminSection::general, u"General"_s, u"slider.horizontal.3"_s,
         u"Booth-wide defaults. Events can override these."_s},
        {AdminSection::layouts, u"Layouts"_s, u"rectangle.3.group"_s,
         u"Collage layouts guests can choose from."_s},
        {AdminSection::ready, u"Ready check"_s, u"checklist"_s, u"Run this before guests arrive."_s},
    };
    return all;
}

const AdminView::SectionInfo& AdminView::info(AdminSection section) {
    return sidebarSection(sections(), section);
}

std::optional<AdminView::AdminSection> AdminView::fromTitle(const QString& title) {
    return sidebarSectionTitled(sections(), title);
}

// Takes 82 % of the width and 86 % of the height, in whole pixels, then applies the limits. A
// booth window of 1440 × 900 gives 1180 × 774; 2000 × 1200 would give 1640 × 1032 and is cut to
// 1240 × 880; 1000 × 700 would give 820 × 602 and is raised to 920 × 640, so the result can come
// close to filling a small window.
QSize AdminView::sizeFor(const QSize& available) {
    const QSize wanted(available.width() * 82 / 100, available.height() * 86 / 100);
    return wanted.boundedTo(kLargestSize).expandedTo(kDesignSize);
}

// Both makers keep references to the state, and the second one also to the link, so these must
// outlive the returned object. The hooks are copied into each new window, which lets the maker be
// called again for the next opening.
RootView::AdminSheets AdminView::sheets(AppState& state, LinkStatus& link, AdminHooks hooks) {
    RootView::AdminSheets made;
    made.gate = [&state](QWidget* parent) -> QDialog* {
        return new PasswordGateView(state, parent);
    };
    made.admin = [&state, &link, hooks = std::move(hooks)](QWidget* parent) -> QDialog* {
        return new AdminView(state, link, hooks, parent);
    };
    return made;
}

AdminView::AdminView(AppState& state, LinkStatus& link, AdminHooks hooks, QWidget* parent)
    : QDialog(parent), m_state(state), m_link(link), m_hooks(std::move(hooks)) {
    setObjectName(u"adminView"_s);
    setWindowTitle(u"Lumabo admin"_s);
    setWindowModality(Qt::WindowModal);
    AdminLook::apply(this);
    setMinimumSize(kDesignSize);
    if (parent != nullptr) {
        resize(sizeFor(parent->window()->size()));
        // Inside the booth window, growing and shrinking with it.
        OperatorSheet::present(
            this, parent, [](const QSize& window) { return sizeFor(window); }, kDesignSize);
    } else {
        resize(kDesignSize);
    }

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(makeSidebar());
    row->addWidget(makeDivider(Qt::Vertical, this));

    QVBoxLayout* titles = nullptr;
    QWidget* header = nullptr;
    // Fills in the title labels, the titles' layout and the header through the pointers. What
    // comes back is the layout that takes the panes; its parent widget is the parent of each pane.
    m_detail = SectionSidebar::makeDetail(&m_title, &m_subtitle, &titles, &header, this);
    auto* headerLayout = new QHBoxLayout(header);
    headerLayout->setContentsMargins(20, 18, 20, 16);
    m_done = new QPushButton(u"Done"_s, header);
    m_done->setObjectName(u"adminDone"_s);
    m_done->setDefault(true);
    AdminLook::makeProminent(m_done);
    m_done->setMinimumWidth(88);
    headerLayout->addLayout(titles, 1);
    headerLayout->addWidget(m_done, 0, Qt::AlignTop);
    row->addWidget(m_detail->parentWidget(), 1);

    connect(m_done, &QPushButton::clicked, this, [this] { m_state.setPresentingAdmin(false); });
    // The gear is on the welcome and error screens: however the window closes, guests find the
    // welcome screen, also after an error the operator has just dealt with.
    connect(this, &QDialog::finished, this, [this] {
        if (m_state.screen() == Omberly::BoothScreen::error) {
            m_state.startOver();
        }
    });
    // Both signals lead to the same slot because the sidebar's lines come from both objects; the
    // direct call after them fills the lines for the first time.
    connect(&state, &AppState::changed, this, &AdminView::engineChanged);
    connect(&state.camera(), &CameraManager::kindChanged, this, &AdminView::engineChanged);
    engineChanged();
    AdminLook::adoptFonts(this);
    // Comes last because it needs the list, the titles and the detail layout, and puts the first
    // pane into them.
    select(AdminSection::events);
}

QWidget* AdminView::makeSidebar() {
    QVBoxLayout* column = nullptr;
    QVBoxLayout* lines = nullptr;
    QWidget* sidebar = SectionSidebar::make(u"Lumabo"_s, &column, &lines, this);
    m_eventName = SectionSidebar::addCaptionLine(u"dot.radiowaves.left.and.right"_s, lines);
    m_eventName->setObjectName(u"sidebarEvent"_s);
    m_list = SectionSidebar::addList(sections(), column);

    m_camera = new QLabel(sidebar);
    m_camera->setObjectName(u"sidebarCamera"_s);
    // Plain text shows a name with angle brackets as it is, instead of reading it as markup.
    m_camera->setTextFormat(Qt::PlainText);
    m_camera->setFont(AdminLook::font(AdminLook::Sizes::caption));
    m_camera->setProperty("role", u"secondary"_s);
    m_camera->setWordWrap(true);
    auto* footer = new QVBoxLayout;
    footer->setContentsMargins(16, 12, 16, 16);
    footer->addWidget(m_camera);
    column->addLayout(footer);

    // The row is -1 when the list has no current item. Choosing the section already shown is
    // ignored, as it would throw away the pane and its unsaved view state.
    connect(m_list, &QListWidget::currentRowChanged, this, [this](int row) {
        if (row >= 0 && row < sections().size() && sections()[row].section != m_section) {
            select(sections()[row].section);
        }
    });
    return sidebar;
}

QWidget* AdminView::makePane(AdminSection section) {
    QWidget* detail = m_detail->parentWidget();
    switch (section) {
    case AdminSection::general:
        return new SettingsPane(m_state, m_link, m_hooks, detail);
    case AdminSection::ready:
        return new PreflightView(m_state, {}, std::nullopt, false, detail);
    case AdminSection::events: {
        auto* events = new EventsPane(m_state, detail);
        events->chooseExportPath = m_hooks.chooseExportPath;
        // The pane's own way of opening links stays in force when the caller gave none.
        if (m_hooks.openURL) {
            events->openURL = m_hooks.openURL;
        }
        return events;
    }
    case AdminSection::layouts:
        return new TemplatesPane(m_state, detail);
    }
    // The switch has no default, so a compiler can warn when a new section lacks a case; a value
    // outside the enum gets a blank pane.
    return new QWidget(detail);
}

// Replaces the whole pane, even when the given section is the current one. m_section is set first,
// so anything that asks for the section while the new pane is being built gets the new one.
void AdminView::select(AdminSection section) {
    m_section = section;
    const SectionInfo& shown = info(section);
    m_title->setText(shown.title);
    m_subtitle->setText(shown.subtitle);
    {
        // Setting the row would emit currentRowChanged and lead back into the sidebar's handler.
        const QSignalBlocker quiet(m_list);
        for (int row = 0; row < sections().size(); ++row) {
            if (sections()[row].section == section) {
                m_list->setCurrentRow(row);
            }
        }
    }
    // A pane is made afresh each time: its view-local state starts over, as on the design.
    if (m_pane) {
        // Hiding frees the old pane's place in the layout at once. The deletion waits for the
        // event loop, so a control in that pane can still be on the call stack when the section
        // changes.
        m_pane->hide();
        m_pane->deleteLater();
    }
    m_pane = makePane(section);
    m_detail->addWidget(m_pane, 1);
    // Fonts are settled before the pane is shown, so it first appears with its final text sizes.
    AdminLook::adoptFonts(m_detail->parentWidget());
    m_pane->show();
}

// Rewrites the sidebar's lines from the current state instead of tracking what changed, so it can
// be called at any time after they are built.
void AdminView::engineChanged() {
    m_eventName->setText(m_state.activeEvent().name);
    m_eventName->setToolTip(m_state.activeEvent().name);
    m_camera->setText(u"Camera: "_s + m_state.camera().kind());
}

} // namespace Snapwell
