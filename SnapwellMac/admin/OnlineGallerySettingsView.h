#pragma once

#include "Omberly/Event.h"
#include "admin/LinkRow.h"
#include "online/CloudAPI.h"

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QPushButton;

namespace Snapwell {

class CloudClient;
class EventStore;
class FormSection;
class NoticeLine;
class OnlineSharing;
class SyncQueue;
class ValueRow;

// The online gallery sheet: the upload queue's state with "Upload now", and every event of the booth
// with its gallery address, what the service holds of it and the way to delete its online photos.
// The events are listed off the GUI thread; an event moved to the Trash leaves the list at once.
class OnlineGallerySettingsView : public QWidget {
    Q_OBJECT
public:
    // The queue's one line. "Up to date" only for a queue with nothing queued, not paused, whose
    // destination is set up (`setUpProblem` absent) and which is not waiting for anything; else what
    // keeps it: the pause, the missing set-up, or the queue's own status.
    static QString status(const SyncQueue& queue, const std::optional<QString>& setUpProblem = std::nullopt);
    // Whether that line is something for the operator to act on (drawn in orange).
    static bool statusNeedsAction(const SyncQueue& queue, const std::optional<QString>& setUpProblem);
    // "1 session · 2.5 MB": the count and the size in powers of 1000.
    static QString usageLine(qint64 sessions, qint64 bytes);
    // What the account as last fetched holds of the event; none without a cloud identifier.
    static std::optional<CloudEventInfo> figures(const std::optional<CloudAccount>& account,
                                                 const QString& eventID);
    // The set-up problem of the online gallery while no booth key is stored.
    static const QString noBoothKey;
    // Why "Upload now" is off: the gallery is not set up (no service, or no booth key), so it would
    // upload nothing. None while it can upload.
    static std::optional<QString> uploadNowBlocked(const SyncQueue& queue,
                                                   const std::optional<QString>& setUpProblem);
    // Asks the secret store (on its own thread) whether a booth key is stored; `done` runs on the GUI
    // thread unless `context` is gone.
    static void askBoothKey(QObject* context, std::function<void(bool stored)> done);

    OnlineGallerySettingsView(OnlineSharing& online, EventStore& events,
                              std::function<void(const QUrl&)> openURL, QWidget* parent = nullptr);
    ~OnlineGallerySettingsView() override;

    ValueRow* statusRow() const { return m_status; }
    ValueRow* waitingRow() const { return m_waiting; }
    NoticeLine* errorLine() const { return m_error; }
    QPushButton* uploadNowButton() const { return m_uploadNow; }
    // Beside the button while it is off: why.
    QLabel* uploadNowNote() const { return m_uploadNowNote; }
    FormSection* eventsSection() const { return m_eventsSection; }
    // The events shown, in order; empty until the list arrived.
    QStringList shownEvents() const;
    bool eventsLoaded() const { return m_loaded; }
    // The parts of one event's block; null when the event is not shown or has no such part now.
    LinkRow* galleryRow(const QString& eventID) const;
    QLabel* nothingOnline(const QString& eventID) const;
    QLabel* usage(const QString& eventID) const;
    QPushButton* deleteButton(const QString& eventID) const;

    // The event whose online photos the operator is asked to delete, while the question is open.
    const std::optional<QString>& deleting() const { return m_deleting; }
    QMessageBox* confirmation() const { return m_confirmation; }
    void askToDelete(const QString& eventID);

    // Fetches the account again, then pushes the gallery queue and the Drive queue.
    QCoro::Task<> uploadNow();

signals:
    // A list of events arrived and is shown.
    void eventsShown();
    // A press of "Upload now" has finished its work.
    void uploadNowFinished();

private:
    struct Block {
        Omberly::Event event;
        QWidget* widget = nullptr;
        QPointer<LinkRow> link;
        QLabel* nothing = nullptr;
        QLabel* usage = nullptr;
        QPushButton* remove = nullptr;
        std::optional<QUrl> shownLink;
    };

    void loadEvents();
    void showEvents(const QList<Omberly::Event>& events);
    void eventDeleted(const QString& eventID);
    // Everything now; `refreshSoon` coalesces the many changes of a running queue for the blocks, whose
    // addresses come from small files.
    void refresh();
    void refreshStatus();
    void refreshSoon();
    void refreshBlock(Block& block);
    void confirmDeletion(const QString& eventID);
    const Block* block(const QString& eventID) const;

    QPointer<OnlineSharing> m_online;
    QPointer<CloudClient> m_cloud;
    EventStore& m_events;
    std::function<void(const QUrl&)> m_openURL;
    std::optional<bool> m_hasKey;
    ValueRow* m_status;
    ValueRow* m_waiting;
    NoticeLine* m_error;
    QPushButton* m_uploadNow;
    QLabel* m_uploadNowNote;
    FormSection* m_eventsSection;
    QList<Block> m_blocks;
    QTimer m_blocksDue;
    bool m_loaded = false;
    // Lists asked for, and the one shown: an answer older than the one shown is dropped.
    quint64 m_listsAsked = 0;
    quint64 m_listShown = 0;
    std::optional<QString> m_deleting;
    QPointer<QMessageBox> m_confirmation;
};

} // namespace Snapwell
