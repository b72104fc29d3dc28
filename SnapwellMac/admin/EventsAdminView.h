#pragma once

#include "Omberly/AdminEventList.h"
#include "Omberly/AdminRequest.h"
#include "Omberly/Event.h"
#include "Omberly/ResolvedSettings.h"
#include "admin/EventEditView.h"
#include "admin/EventScreenParts.h"
#include "booth/admin/EventAdminBackend.h"

#include <QAbstractButton>
#include <QCoroTask>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QToolButton;
class QVBoxLayout;

namespace Snapwell {

class EventAdminBadge;
class EventPhotosView;
class EventReportView;
class SheetStack;

// The clickable part of an event's row: its badge and texts, with no button chrome of its own.
class EventRowButton : public QAbstractButton {
    Q_OBJECT
public:
    using QAbstractButton::QAbstractButton;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
};

// One event of the list: its badge, name, date and sessions, "Live" or "Make live", and its actions.
class EventRow : public QWidget {
    Q_OBJECT
public:
    EventRow(const Omberly::Event& event, bool isLive, qint64 sessions, const std::optional<QByteArray>& logo,
             QWidget* parent = nullptr);
    const Omberly::Event& event() const { return m_event; }
    bool isLive() const { return m_isLive; }
    QAbstractButton* openButton() const { return m_open; }
    QPushButton* makeLiveButton() const { return m_makeLive; }
    QToolButton* menuButton() const { return m_menu; }
    QLabel* captionLabel() const { return m_caption; }
    QLabel* liveLabel() const { return m_live; }
    EventAdminBadge* badge() const { return m_badge; }

signals:
    void openRequested();
    void makeLiveRequested();
    void menuRequested(const QPoint& globalPosition);

private:
    Omberly::Event m_event;
    bool m_isLive;
    EventRowButton* m_open;
    QPushButton* m_makeLive = nullptr;
    QToolButton* m_menu;
    QLabel* m_caption;
    QLabel* m_live = nullptr;
    EventAdminBadge* m_badge;
};

// The events of one booth over an `EventAdminBackend`: create, edit, duplicate, make live, move to
// the Trash, and open an event's photos and report. Keeps the booth's last answered list; an answer
// to a request sent before the one whose list is shown never replaces it. The edit form, the photos
// and the report open over the list in the same pane.
class EventsAdminView : public QWidget {
    Q_OBJECT
public:
    enum class Action { makeLive, edit, duplicate, report, photos, remove };
    using EventAction = ActionMenuItem<Action>;
    // The actions of an event's menu, in order.
    static QList<EventAction> actions(bool isLive);
    // The Trash confirmation's message.
    static QString deleteWarning(qint64 sessions, bool isLive, const QString& trash);
    // "12 Jun 2026 · 3 sessions".
    static QString rowCaption(const Omberly::Event& event, qint64 sessions);

    // `boothName`: the booth managed from a console; none for this booth's own events. `trash` names
    // where deleted events go in the confirmation.
    EventsAdminView(std::shared_ptr<EventAdminBackend> backend,
                    std::optional<QString> boothName = std::nullopt,
                    QString trash = QStringLiteral("the booth's Trash"), QWidget* parent = nullptr);
    ~EventsAdminView() override;

    // Where the report's CSV export is saved; none when the operator cancels.
    std::function<std::optional<QString>(const QString& suggestedName)> chooseExportPath;
    // Opens an address of an event's online section in the browser.
    std::function<void(const QUrl&)> openURL;

    // Sends a request and applies the answer: an `events` list replaces the shown one, unless a later
    // request's list is shown already; a failure's sentence is shown. Answers that sentence or nothing.
    QCoro::Task<std::optional<QString>> run(Omberly::AdminRequest request);
    // The list, then the booth defaults (asked for with `settings` only when the backend has none).
    QCoro::Task<> load();
    QCoro::Task<> loadDefaults();
    void refresh();
    void newEvent();
    void edit(const Omberly::Event& event);
    QCoro::Task<> duplicate(Omberly::Event event);
    void makeLive(const Omberly::Event& event);
    void askToDelete(const Omberly::Event& event);
    void confirmDelete();
    void dismissDelete();
    void showReport(const Omberly::Event& event);
    void showPhotos(const Omberly::Event& event);
    void closeSheet();
    void perform(Action action, const Omberly::Event& event);
    // The save operation the edit form hands its edit to.
    EventEditView::OnSave saveOperation();

    const std::optional<Omberly::AdminEventList>& list() const { return m_list; }
    const std::optional<QString>& errorMessage() const { return m_errorMessage; }
    const std::optional<EventEditDraft>& editing() const { return m_editing; }
    const std::optional<Omberly::Event>& deleting() const { return m_delete.item(); }
    const std::optional<Omberly::Event>& reporting() const { return m_reporting; }
    const std::optional<Omberly::Event>& photos() const { return m_photos; }
    const std::optional<Omberly::ResolvedSettings>& defaults() const { return m_defaults; }

    QPushButton* newEventButton() const { return m_new; }
    QPushButton* refreshButton() const { return m_refresh; }
    QList<EventRow*> rows() const;
    EventEditView* editView() const;
    EventPhotosView* photosView() const;
    EventReportView* reportView() const;
    QMessageBox* deleteDialog() const { return m_delete.question(); }
    QLabel* loadingLabel() const { return m_loading; }
    QWidget* errorRow() const { return m_errorRow; }
    QLabel* listFooter() const { return m_footer; }
    // The list's footer: it says to tap an event on a touch screen, else to click one.
    static QString listFooterText(bool touch);
    // Whether the system lists a touch screen among its input devices.
    static bool hasTouchScreen();
    QLabel* boothLabel() const { return m_booth; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    static QCoro::Task<std::optional<QString>> runOn(QPointer<EventsAdminView> view,
                                                     std::shared_ptr<EventAdminBackend> backend,
                                                     Omberly::AdminRequest request);
    void rebuildList();
    void showMenu(const Omberly::Event& event, const QPoint& globalPosition);
    bool isLive(const Omberly::Event& event) const;
    qint64 sessions(const Omberly::Event& event) const;
    std::optional<QByteArray> logo(const QString& eventID) const;

    std::shared_ptr<EventAdminBackend> m_backend;
    std::optional<QString> m_boothName;
    QString m_trash;

    std::optional<Omberly::AdminEventList> m_list;
    std::optional<QString> m_errorMessage;
    std::optional<EventEditDraft> m_editing;
    PendingDelete<Omberly::Event> m_delete;
    std::optional<Omberly::Event> m_reporting;
    std::optional<Omberly::Event> m_photos;
    std::optional<Omberly::ResolvedSettings> m_defaults;
    // Requests are numbered as they are sent; the list shown came with the answer to `m_listRequest`.
    quint64 m_sentRequests = 0;
    quint64 m_listRequest = 0;

    SheetStack* m_stack;
    QWidget* m_listPage;
    QVBoxLayout* m_column = nullptr;
    QWidget* m_listContent = nullptr;
    QPushButton* m_new;
    QPushButton* m_refresh;
    QLabel* m_booth = nullptr;
    QLabel* m_loading = nullptr;
    QWidget* m_errorRow = nullptr;
    QLabel* m_footer = nullptr;
};

} // namespace Snapwell
