#pragma once

#include "admin/SectionSidebar.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QListWidget;
class QPushButton;
class QVBoxLayout;

namespace Snapwell {

class CompanionModeSwitchButton;
class EventAdminBackend;
class LinkClient;

// The console of a live link: a sidebar with the booth, the link's status and the sections Live,
// Events and Settings, and the chosen section beside it. Events and Settings show the unlock screen
// while admin is locked on this connection. The section stays while the link reconnects.
class CompanionConsoleView : public QWidget {
    Q_OBJECT
public:
    enum class Section { live, events, settings };
    using SectionInfo = SidebarSection<Section>;
    // In sidebar order.
    static const QList<SectionInfo>& sections();
    static const SectionInfo& info(Section section);
    // The section of exactly one of "Live", "Events" and "Settings".
    static std::optional<Section> fromRaw(const QString& text);

    // `proposeBooth` asks the shell to run the booth here instead (empty: the link does nothing).
    CompanionConsoleView(LinkClient& client, QString booth, std::function<void()> proposeBooth,
                         QWidget* parent = nullptr);
    ~CompanionConsoleView() override;

    Section section() const { return m_section; }
    void select(Section section);

    QString booth() const { return m_booth; }
    QWidget* content() const { return m_content; }
    QLabel* statusLine() const { return m_status; }
    QListWidget* sidebarList() const { return m_list; }
    QPushButton* disconnectButton() const { return m_disconnect; }
    CompanionModeSwitchButton* modeSwitch() const { return m_modeSwitch; }
    QLabel* titleLabel() const { return m_title; }

private:
    QWidget* makeSidebar(std::function<void()> proposeBooth);
    QWidget* makeContent();
    void rebuildContent();
    void refreshStatus();

    LinkClient& m_client;
    std::shared_ptr<EventAdminBackend> m_backend;
    QString m_booth;
    Section m_section = Section::live;
    QListWidget* m_list = nullptr;
    QLabel* m_status = nullptr;
    QLabel* m_statusIcon = nullptr;
    QPushButton* m_disconnect = nullptr;
    CompanionModeSwitchButton* m_modeSwitch = nullptr;
    QLabel* m_title = nullptr;
    QLabel* m_subtitle = nullptr;
    QVBoxLayout* m_detail = nullptr;
    QPointer<QWidget> m_content;
    bool m_shownUnlocked = false;
};

} // namespace Snapwell
