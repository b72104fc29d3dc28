#include "admin/AdminView.h"

#include "admin/AdminForm.h"
#include "admin/AdminLook.h"
#include "admin/EventsPane.h"
#include "admin/PasswordGateView.h"
#include "admin/PreflightView.h"
#include "admin/SettingsPane.h"
#include "admin/TemplatesPane.h"
#include "booth/engine/AppState.h"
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

constexpr QSize kDesignSize(920, 640);
// On a large screen the window grows to this at most, so that lines stay a readable length.
constexpr QSize kLargestSize(1240, 880);
constexpr int kSidebarWidth = 210;

} // namespace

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
    for (const SectionInfo& each : sections()) {
        if (each.section == section) {
            return each;
        }
    }
    return sections().front();
}

std::optional<AdminView::AdminSection> AdminView::fromTitle(const QString& title) {
    for (const SectionInfo& each : sections()) {
        if (each.title == title) {
            return each.section;
        }
    }
    return std::nullopt;
}

QSize AdminView::sizeFor(const QSize& available) {
    const QSize wanted(available.width() * 82 / 100, available.height() * 86 / 100);
    return wanted.boundedTo(kLargestSize).expandedTo(kDesignSize);
}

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
    } else {
        resize(kDesignSize);
    }

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(makeSidebar());
    row->addWidget(makeDivider(Qt::Vertical, this));

    auto* detail = new QWidget(this);
    detail->setObjectName(u"adminRoot"_s);
    m_detail = new QVBoxLayout(detail);
    m_detail->setContentsMargins(0, 0, 0, 0);
    m_detail->setSpacing(0);
    auto* header = new QWidget(detail);
    auto* headerLayout = new QHBoxLayout(header);
    headerLayout->setContentsMargins(20, 18, 20, 16);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    m_title = new QLabel(header);
    m_title->setObjectName(u"sectionTitle"_s);
    m_title->setTextFormat(Qt::PlainText);
    m_title->setFont(AdminLook::font(AdminLook::Sizes::title2, QFont::Bold));
    m_subtitle = makeText({}, header, AdminLook::Sizes::callout);
    m_subtitle->setObjectName(u"sectionSubtitle"_s);
    titles->addWidget(m_title);
    titles->addWidget(m_subtitle);
    m_done = new QPushButton(u"Done"_s, header);
    m_done->setObjectName(u"adminDone"_s);
    m_done->setDefault(true);
    AdminLook::makeProminent(m_done);
    m_done->setMinimumWidth(88);
    headerLayout->addLayout(titles, 1);
    headerLayout->addWidget(m_done, 0, Qt::AlignTop);
    m_detail->addWidget(header);
    m_detail->addWidget(makeDivider(Qt::Horizontal, detail));
    row->addWidget(detail, 1);

    connect(m_done, &QPushButton::clicked, this, [this] { m_state.setPresentingAdmin(false); });
    // The gear is on the welcome and error screens: however the window closes, guests find the
    // welcome screen, also after an error the operator has just dealt with.
    connect(this, &QDialog::finished, this, [this] {
        if (m_state.screen() == Omberly::BoothScreen::error) {
            m_state.startOver();
        }
    });
    connect(&state, &AppState::changed, this, &AdminView::engineChanged);
    connect(&state.camera(), &CameraManager::kindChanged, this, &AdminView::engineChanged);
    engineChanged();
    AdminLook::adoptFonts(this);
    select(AdminSection::events);
}

QWidget* AdminView::makeSidebar() {
    auto* sidebar = new QWidget(this);
    sidebar->setObjectName(u"sidebar"_s);
    sidebar->setFixedWidth(kSidebarWidth);
    sidebar->setAttribute(Qt::WA_StyledBackground);
    auto* column = new QVBoxLayout(sidebar);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new QWidget(sidebar);
    auto* headerLayout = new QVBoxLayout(header);
    headerLayout->setContentsMargins(16, 20, 16, 12);
    headerLayout->setSpacing(2);
    auto* product = new QLabel(u"Lumabo"_s, header);
    product->setFont(AdminLook::font(AdminLook::Sizes::headline, QFont::DemiBold));
    auto* eventRow = new QHBoxLayout;
    eventRow->setSpacing(5);
    auto* eventIcon = new QLabel(header);
    eventIcon->setPixmap(AdminLook::symbol(u"dot.radiowaves.left.and.right"_s, 12, Theme::secondary, header));
    m_eventName = new QLabel(header);
    m_eventName->setObjectName(u"sidebarEvent"_s);
    m_eventName->setTextFormat(Qt::PlainText);
    m_eventName->setFont(AdminLook::font(AdminLook::Sizes::caption));
    m_eventName->setProperty("role", u"secondary"_s);
    m_eventName->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    eventRow->addWidget(eventIcon);
    eventRow->addWidget(m_eventName, 1);
    headerLayout->addWidget(product);
    headerLayout->addLayout(eventRow);
    column->addWidget(header);

    m_list = new QListWidget(sidebar);
    m_list->setObjectName(u"sidebarList"_s);
    m_list->setAccessibleName(u"Sections"_s);
    m_list->setIconSize(QSize(18, 18));
    m_list->setFont(AdminLook::font(AdminLook::Sizes::body));
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    for (const SectionInfo& each : sections()) {
        QIcon icon(AdminLook::symbol(each.symbol, 16, Theme::accent, sidebar));
        icon.addPixmap(AdminLook::symbol(each.symbol, 16, Theme::text, sidebar), QIcon::Selected);
        auto* item = new QListWidgetItem(icon, each.title, m_list);
        item->setData(Qt::UserRole, static_cast<int>(each.section));
        item->setData(Qt::AccessibleTextRole, each.title);
        item->setSizeHint(QSize(kSidebarWidth - 16, 36));
    }
    column->addWidget(m_list, 1);

    m_camera = new QLabel(sidebar);
    m_camera->setObjectName(u"sidebarCamera"_s);
    m_camera->setTextFormat(Qt::PlainText);
    m_camera->setFont(AdminLook::font(AdminLook::Sizes::caption));
    m_camera->setProperty("role", u"secondary"_s);
    m_camera->setWordWrap(true);
    auto* footer = new QVBoxLayout;
    footer->setContentsMargins(16, 12, 16, 16);
    footer->addWidget(m_camera);
    column->addLayout(footer);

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
        if (m_hooks.openURL) {
            events->openURL = m_hooks.openURL;
        }
        return events;
    }
    case AdminSection::layouts:
        return new TemplatesPane(m_state, detail);
    }
    return new QWidget(detail);
}

void AdminView::select(AdminSection section) {
    m_section = section;
    const SectionInfo& shown = info(section);
    m_title->setText(shown.title);
    m_subtitle->setText(shown.subtitle);
    {
        const QSignalBlocker quiet(m_list);
        for (int row = 0; row < sections().size(); ++row) {
            if (sections()[row].section == section) {
                m_list->setCurrentRow(row);
            }
        }
    }
    // A pane is made afresh each time: its view-local state starts over, as on the design.
    if (m_pane) {
        m_pane->hide();
        m_pane->deleteLater();
    }
    m_pane = makePane(section);
    m_detail->addWidget(m_pane, 1);
    AdminLook::adoptFonts(m_detail->parentWidget());
    m_pane->show();
}

void AdminView::engineChanged() {
    m_eventName->setText(m_state.activeEvent().name);
    m_eventName->setToolTip(m_state.activeEvent().name);
    m_camera->setText(u"Camera: "_s + m_state.camera().kind());
}

} // namespace Snapwell
