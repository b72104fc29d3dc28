#pragma once

#include "Omberly/Event.h"
#include "admin/EventEditorView.h"
#include "admin/EventScreenParts.h"

#include <QCoroTask>
#include <QFrame>
#include <QHash>
#include <QMessageBox>
#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QDialog;
class QLabel;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace Snapwell {

class AppState;
class EventAdmin;
class EventAdminBadge;
class EventPhotosView;
class EventReportView;

// One event of the booth's list: its badge, name and summary, the live mark or "Make live", "Edit"
// and the menu of its other actions. The live card is tinted with the event's accent.
class EventCard : public QFrame {
    Q_OBJECT
public:
    EventCard(const Omberly::Event& event, bool isLive, const QString& summary,
              const std::optional<QString>& logoFile, QWidget* parent = nullptr);

    const Omberly::Event& event() const { return m_event; }
    bool isLive() const { return m_isLive; }
    void setSummary(const QString& summary);
    QLabel* summaryLabel() const { return m_summary; }
    QLabel* liveLabel() const { return m_live; }
    QPushButton* makeLiveButton() const { return m_makeLive; }
    QPushButton* editButton() const { return m_edit; }
    QToolButton* menuButton() const { return m_menu; }
    EventAdminBadge* badge() const { return m_badge; }

signals:
    void makeLiveRequested();
    void editRequested();
    void menuRequested(const QPoint& globalPosition);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Omberly::Event m_event;
    bool m_isLive;
    EventAdminBadge* m_badge;
    QLabel* m_summary;
    QLabel* m_live = nullptr;
    QPushButton* m_makeLive = nullptr;
    QPushButton* m_edit;
    QToolButton* m_menu;
};

// The booth's own events, the admin window's "Events" section: the list read from the booth's event
// store, a blank new event, making an event live, the editor sheet, duplicating, the report and
// photos sheets, the event's photo folder and Google Drive folder, and moving an event to the Trash.
// Keeps nothing of its own: it reads the store each time it is shown and after each change it makes.
class EventsPane : public QWidget {
    Q_OBJECT
public:
    enum class MenuAction { duplicate, report, photos, showFolder, openDrive, trash };
    using MenuItem = ActionMenuItem<MenuAction>;
    // The card menu's items, in order; "Open Google Drive folder" only with a Drive folder.
    static QList<MenuItem> menuItems(bool hasDriveFolder);
    // "0 events", "1 event", "12 events".
    static QString countText(qsizetype events);
    // "13 Jun 2026 · 3 sessions · all layouts"; without the count while it is still being made.
    static QString summary(const Omberly::Event& event, std::optional<qint64> sessions);
    static QString deleteTitle(const Omberly::Event& event);
    // A Drive folder's address as the pane opens it: only a secure web address.
    static std::optional<QUrl> driveFolderAddress(const std::optional<QUrl>& link);
    // A blank event: every setting and picture at the booth's default, named when first saved.
    static Omberly::Event blankEvent(const QDateTime& now);
    // The sentences of a save that did not end as the operator meant.
    static const QString movedToTrash;
    static QString savedButNot(const QString& failure);

    explicit EventsPane(AppState& state, QWidget* parent = nullptr);
    ~EventsPane() override;

    // Opens an address in the browser, or a folder (as a file address) in the file manager.
    std::function<void(const QUrl&)> openURL;
    // Where the report's CSV export is saved; none when the operator cancels.
    std::function<std::optional<QString>(const QString& suggestedName)> chooseExportPath;

    // Has the engine reload the live event, then reads the list.
    void reload();
    void newEvent();
    void edit(const Omberly::Event& event);
    void duplicate(const Omberly::Event& event);
    void makeLive(const Omberly::Event& event);
    void askToDelete(const Omberly::Event& event);
    // Moves the event to the Trash; a failure ends under the bar.
    void deleteEvent(const Omberly::Event& event);
    void showReport(const Omberly::Event& event);
    void showPhotos(const Omberly::Event& event);
    void showFolder(const Omberly::Event& event);
    void openDriveFolder(const Omberly::Event& event);
    void perform(MenuAction action, const Omberly::Event& event);
    std::optional<QUrl> driveFolder(const Omberly::Event& event) const;

    const QList<Omberly::Event>& events() const { return m_events; }
    const std::optional<QString>& errorMessage() const { return m_errorMessage; }
    const std::optional<EventDraft>& editing() const { return m_editing; }
    const std::optional<Omberly::Event>& deleting() const { return m_deleting; }
    const std::optional<Omberly::Event>& reporting() const { return m_reporting; }
    const std::optional<Omberly::Event>& photos() const { return m_photos; }
    // The session counts being made off the GUI thread are in (the tests wait for this).
    bool counted() const { return m_counting == 0; }

    QLabel* countLabel() const { return m_count; }
    QPushButton* newEventButton() const { return m_new; }
    QWidget* errorRow() const { return m_errorRow; }
    QList<EventCard*> cards() const;
    EventEditorView* editor() const { return m_editor; }
    QMessageBox* deleteDialog() const { return m_deleteDialog; }
    QDialog* reportSheet() const { return m_reportSheet; }
    QDialog* photosSheet() const { return m_photosSheet; }
    EventReportView* reportView() const;
    EventPhotosView* photosView() const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    static QCoro::Task<std::optional<QString>> saveOn(QPointer<EventsPane> pane,
                                                      std::shared_ptr<EventAdmin> admin, bool isNew,
                                                      Omberly::Event event, LogoChange logo,
                                                      LogoChange backdrop, LogoChange start, bool makeLive);
    void openEditor(const EventDraft& draft);
    QDialog* openSheet(QWidget* content, const QSize& minimum, const QSize& wanted,
                       std::function<void()> closed);
    void rebuild();
    void countSessions();
    void showMenu(const Omberly::Event& event, const QPoint& globalPosition);
    bool isLive(const Omberly::Event& event) const;

    AppState& m_state;
    std::shared_ptr<EventAdmin> m_admin;
    QList<Omberly::Event> m_events;
    QHash<QString, qint64> m_sessions;
    std::optional<QString> m_errorMessage;
    std::optional<EventDraft> m_editing;
    std::optional<Omberly::Event> m_deleting;
    std::optional<Omberly::Event> m_reporting;
    std::optional<Omberly::Event> m_photos;
    quint64 m_countGeneration = 0;
    int m_counting = 0;

    QLabel* m_count;
    QPushButton* m_new;
    QWidget* m_errorRow = nullptr;
    QVBoxLayout* m_list = nullptr;
    QWidget* m_listContent = nullptr;
    QPointer<EventEditorView> m_editor;
    QPointer<QMessageBox> m_deleteDialog;
    QPointer<QDialog> m_reportSheet;
    QPointer<QDialog> m_photosSheet;
};

} // namespace Snapwell
