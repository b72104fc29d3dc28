#pragma once

#include "Omberly/Event.h"
#include "Omberly/SessionSummary.h"
#include "booth/admin/EventAdminBackend.h"

#include <QCoroTask>
#include <QImage>
#include <QPointer>
#include <QPushButton>
#include <QWidget>

#include <memory>
#include <optional>

class QGridLayout;
class QLabel;
class QScrollArea;
class QStackedWidget;

namespace Snapwell {

class NoticeLine;

// One session of the photos grid: its thumbnail, dimmed while hidden, with a badge for its state.
class SessionCell : public QPushButton {
    Q_OBJECT
public:
    SessionCell(Omberly::SessionSummary session, std::optional<QImage> thumbnail, QWidget* parent = nullptr);
    const Omberly::SessionSummary& session() const { return m_session; }
    // "eye.slash.fill", "play.circle.fill" or "eye.fill".
    QString badgeSymbol() const;
    double pictureOpacity() const { return m_session.hidden ? 0.3 : 1.0; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Omberly::SessionSummary m_session;
    std::optional<QImage> m_thumbnail;
};

// Moderation of one event's photos: one click hides a session from the guest gallery or shows it
// again. The grid follows the booth's answer, never the click alone; a failed hide or show stays on
// screen above the grid until the next list arrives.
class EventPhotosView : public QWidget {
    Q_OBJECT
public:
    static const QString unsupported;

    EventPhotosView(std::shared_ptr<EventAdminBackend> backend, Omberly::Event event,
                    QWidget* parent = nullptr);

    QCoro::Task<> load();
    QCoro::Task<> toggle(Omberly::SessionSummary session);
    QString title() const;

    const std::optional<QList<Omberly::SessionSummary>>& sessions() const { return m_sessions; }
    const std::optional<QString>& error() const { return m_error; }
    QList<SessionCell*> cells() const;
    // Thumbnails being decoded (the tests wait for none).
    bool decoding() const { return m_decoding > 0; }
    // What the main area shows: "loading", "failed", "empty" or "grid".
    QString shownState() const;
    // The failure of a hide or show, above the grid.
    NoticeLine* failureLine() const { return m_failure; }
    // The failure shown in place of a list that never came.
    NoticeLine* loadFailureLine() const { return m_loadFailure; }
    QPushButton* doneButton() const { return m_done; }

signals:
    void doneRequested();

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    static QCoro::Task<> perform(QPointer<EventPhotosView> view, std::shared_ptr<EventAdminBackend> backend,
                                 Omberly::AdminRequest request);
    void apply(const Omberly::AdminResponse& answer, quint64 request);
    void showSessions(QList<Omberly::SessionSummary> sessions, QList<std::optional<QImage>> thumbnails);
    void layoutCells();
    void refresh();

    std::shared_ptr<EventAdminBackend> m_backend;
    Omberly::Event m_event;
    std::optional<QList<Omberly::SessionSummary>> m_sessions;
    std::optional<QString> m_error;
    quint64 m_sentRequests = 0;
    quint64 m_shownRequest = 0;
    int m_decoding = 0;

    QPushButton* m_done;
    QStackedWidget* m_main;
    QLabel* m_loading;
    NoticeLine* m_failure;
    NoticeLine* m_loadFailure;
    QWidget* m_empty;
    QScrollArea* m_scroll;
    QWidget* m_grid;
    QGridLayout* m_gridLayout;
    QList<SessionCell*> m_cells;
    int m_columns = 0;
};

} // namespace Snapwell
