/*
 * Shows a linked booth: a sidebar with its name, link state, section list and controls, beside a
 * detail column that holds one screen at a time. List clicks and the live screen's callback both
 * go through select, which updates the titles and rebuilds the screen. Client signals refresh the
 * status line, or rebuild the screen when the admin lock changes. The client must outlive this
 * widget, which holds only a reference and non-owning pointers to it.
 */
#include "companion/CompanionConsoleView.h"

#include "admin/AdminForm.h"
#include "admin/AdminLook.h"
#include "admin/EventsAdminView.h"
#include "companion/CompanionFindView.h"
#include "companion/CompanionLiveView.h"
#include "companion/CompanionSettingsPane.h"
#include "companion/CompanionUnlockView.h"
#include "companion/LinkClient.h"
#include "companion/PeerText.h"
#include "uikit/Theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace Snapwell {

using namespace Qt::Literals::StringLiterals;

// Built on first use and kept until the program ends, so references to its entries stay valid. Its
// order is also the order of the list's rows, which select and the row handler both rely on.
const QList<CompanionConsoleView::SectionInfo>& CompanionConsoleView::sections() {
    static const QList<SectionInfo> list{
        {Section::live, u"Live"_s, u"dot.radiowaves.left.and.right"_s,
         u"What the booth is doing right now."_s},
        {Section::events, u"Events"_s, u"calendar"_s, u"Each event has its own photos, layouts and look."_s},
        {Section::settings, u"Settings"_s, u"slider.horizontal.3"_s,
         u"The booth's defaults. Events can override these."_s},
    };
    return list;
}

const CompanionConsoleView::SectionInfo& CompanionConsoleView::info(Section section) {
    return sidebarSection(sections(), section);
}

std::optional<CompanionConsoleView::Section> CompanionConsoleView::fromRaw(const QString& text) {
    return sidebarSectionTitled(sections(), text);
}

// m_backend is made with shared_ptr's aliasing constructor and an empty owner: it points at the
// client but counts nothing, so dropping the last copy deletes nothing.
CompanionConsoleView::CompanionConsoleView(LinkClient& client, QString booth,
                                           std::function<void()> proposeBooth, QWidget* parent)
    : QWidget(parent), m_client(client),
      // The client outlives every screen of the window: the screens share it without owning it.
      m_backend(std::shared_ptr<EventAdminBackend>(std::shared_ptr<void>(), &client)),
      m_booth(PeerText::name(booth)) {
    setObjectName(u"companionConsole"_s);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(makeSidebar(std::move(proposeBooth)));
    row->addWidget(makeDivider(Qt::Vertical, this));

    QVBoxLayout* titles = nullptr;
    QWidget* header = nullptr;
    m_detail = SectionSidebar::makeDetail(&m_title, &m_subtitle, &titles, &header, this);
    header->setLayout(titles);
    titles->setContentsMargins(20, 20, 20, 20);
    row->addWidget(m_detail->parentWidget(), 1);

    connect(&client, &LinkClient::phaseChanged, this, &CompanionConsoleView::refreshStatus);
    connect(&client, &LinkClient::adminUnlockedChanged, this, [this] {
        // m_shownUnlocked is the state the current screen was built for. Comparing with it keeps a
        // signal without a real change from throwing away a screen in use, along with anything
        // typed there.
        if (m_client.adminUnlocked() != m_shownUnlocked) {
            rebuildContent();
        }
    });
    // Both calls need the widgets made above: refreshStatus writes to the sidebar's labels, and
    // select to the list, the titles and the detail column.
    refreshStatus();
    select(Section::live);
}

CompanionConsoleView::~CompanionConsoleView() = default;

QWidget* CompanionConsoleView::makeSidebar(std::function<void()> proposeBooth) {
    QVBoxLayout* column = nullptr;
    QVBoxLayout* lines = nullptr;
    QWidget* sidebar = SectionSidebar::make(u"Lumabo companion"_s, &column, &lines, this);
    QLabel* boothName = SectionSidebar::addCaptionLine(u"ipad.landscape"_s, lines);
    boothName->setObjectName(u"consoleBooth"_s);
    boothName->setText(m_booth);
    QWidget* header = lines->parentWidget();
    auto* statusRow = new QHBoxLayout;
    statusRow->setSpacing(5);
    m_statusIcon = new QLabel(header);
    m_status = new QLabel(header);
    m_status->setObjectName(u"consoleStatus"_s);
    m_status->setFont(AdminLook::font(AdminLook::Sizes::caption));
    statusRow->addWidget(m_statusIcon);
    statusRow->addWidget(m_status, 1);
    lines->addLayout(statusRow);
    m_list = SectionSidebar::addList(sections(), column);

    auto* controls = new QVBoxLayout;
    controls->setContentsMargins(16, 16, 16, 16);
    controls->setSpacing(8);
    // The click handler below captures the client pointer and not this console, so it needs
    // nothing from the console while forgetBooth leads to its deletion.
    m_disconnect = new QPushButton(u"Disconnect"_s, sidebar);
    m_disconnect->setObjectName(u"consoleDisconnect"_s);
    m_disconnect->setAutoDefault(false);
    m_modeSwitch = new CompanionModeSwitchButton(std::move(proposeBooth), sidebar);
    m_disconnect->setFont(AdminLook::font(AdminLook::Sizes::caption));
    m_modeSwitch->setFont(AdminLook::font(AdminLook::Sizes::caption));
    // The sidebar is narrower than the link: it wraps here, in a column that gives it the lines it needs.
    m_modeSwitch->setWordWrap(true);
    controls->addWidget(m_disconnect, 0, Qt::AlignLeft);
    controls->addWidget(m_modeSwitch);
    column->addLayout(controls);

    // The row is -1 when the list has no current item, hence the lower bound. The comparison with
    // m_section ignores changes that select itself made.
    connect(m_list, &QListWidget::currentRowChanged, this, [this](int row) {
        if (row >= 0 && row < sections().size() && sections()[row].section != m_section) {
            select(sections()[row].section);
        }
    });
    // Disconnecting takes the window back to the booth list, which deletes this console.
    connect(m_disconnect, &QPushButton::clicked, &m_client, [client = &m_client] { client->forgetBooth(); });
    return sidebar;
}

// Only two states are shown: every phase other than reconnecting reads as connected.
void CompanionConsoleView::refreshStatus() {
    const bool reconnecting = m_client.phase().kind == LinkClient::Phase::Kind::reconnecting;
    const QColor color = reconnecting ? AdminLook::orange : Theme::confirm;
    m_status->setText(reconnecting ? u"Reconnecting\u2026"_s : u"Connected"_s);
    m_status->setStyleSheet(u"color: %1;"_s.arg(AdminLook::css(color)));
    m_statusIcon->setPixmap(
        AdminLook::symbol(reconnecting ? u"wifi.exclamationmark"_s : u"checkmark.circle.fill"_s,
                          AdminLook::Sizes::caption, color, this));
}

void CompanionConsoleView::select(Section section) {
    // This must come before the list changes. When the live screen asks for the settings,
    // setCurrentRow(2) emits currentRowChanged at once, and the handler finds m_section already
    // equal and stops. Set later, the handler would call select again and build the screen twice.
    m_section = section;
    // The sidebar lists the sections in the order of the enumeration.
    const int row = static_cast<int>(section);
    if (m_list->currentRow() != row) {
        m_list->setCurrentRow(row);
    }
    m_title->setText(info(section).title);
    m_subtitle->setText(info(section).subtitle);
    // This runs even if the section is unchanged, so selecting it again gives a fresh screen.
    rebuildContent();
}

void CompanionConsoleView::rebuildContent() {
    if (m_content) {
        // The old screen may be the one whose callback led here, as with the live screen's way to
        // the settings. deleteLater keeps it alive until control is back in the event loop; hiding
        // it now keeps it from showing beside its successor.
        m_content->hide();
        m_content->deleteLater();
    }
    m_content = makeContent();
    m_detail->addWidget(m_content, 1);
    m_content->setFont(m_detail->parentWidget()->font());
    AdminLook::adoptFonts(m_content);
    m_content->show();
    // A screen that asks for something (the unlock's password) takes the keys as it opens.
    if (m_content->focusProxy() != nullptr) {
        m_content->setFocus();
    }
}

QWidget* CompanionConsoleView::makeContent() {
    QWidget* detail = m_detail->parentWidget();
    const bool unlocked = m_client.adminUnlocked();
    // Stored before any return, so each kind of screen records the lock state it was built with.
    m_shownUnlocked = unlocked;
    LinkClient* client = &m_client;
    // The live screen is the one section shown without unlocking. It takes the lock state as an
    // argument, so it too has to be rebuilt when that changes.
    if (m_section == Section::live) {
        return new CompanionLiveView(
            client->model(), unlocked, [client] { return client->endSession(); },
            [this] { select(Section::settings); }, detail);
    }
    // m_section keeps the section that was asked for while the unlock screen stands in its place.
    // With events selected, a successful unlock makes adminUnlockedChanged rebuild the content,
    // and the same section now gives the events screen.
    if (!unlocked) {
        return new CompanionUnlockView(
            m_booth, [client](QString password) { return client->unlock(std::move(password)); }, detail);
    }
    if (m_section == Section::events) {
        return new EventsAdminView(m_backend, m_booth, u"the booth's Trash"_s, detail);
    }
    // Whatever is neither live nor events ends here, so a new section needs its own branch above.
    return new CompanionSettingsPane(m_backend, detail);
}

} // namespace Snapwell
