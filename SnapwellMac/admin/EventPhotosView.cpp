/*
 * Shows one event's photo sessions as a grid of thumbnails and lets the operator hide a photo from
 * the guest gallery or show it again with a click. Showing the view or clicking a cell sends a
 * request through `perform`, which hands the answer to `apply` on a view that still exists. An
 * accepted list is stored at once, its thumbnails are decoded off the GUI thread, and
 * `showSessions` then rebuilds the cells for `layoutCells` to place. Requests are numbered so that
 * neither a late answer nor a late decode can replace a newer list. `refresh` picks the visible
 * page from the stored list and the last error.
 */
#include "admin/EventPhotosView.h"

#include "Platform/BoundedImage.h"
#include "admin/AdminForm.h"
#include "admin/AdminLook.h"
#include "admin/AdminWork.h"
#include "admin/EventScreenParts.h"
#include "uikit/Theme.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QScrollArea>
#include <QShowEvent>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace Snapwell {

using namespace Qt::Literals::StringLiterals;
using R = Omberly::AdminRequest;
using A = Omberly::AdminResponse;

namespace {

// The narrowest a cell may get; `layoutCells` derives the number of columns from it.
constexpr int kCellMinWidth = 150;
constexpr int kCellMinHeight = 120;
// Set on the grid layout and also used in the width arithmetic of `layoutCells`, so both must keep
// using the same value.
constexpr int kSpacing = 14;
constexpr double kTileRadius = 10;
constexpr double kBadgeSize = 20;
constexpr double kBadgePadding = 6;
// Thumbnails are small JPEGs; anything larger is decoded no bigger than a cell on a dense screen.
constexpr qint64 kThumbnailMaxPixel = 640;

} // namespace

// Shown when an answer is neither a list of sessions nor a failure with its own message.
const QString EventPhotosView::unsupported = u"This booth doesn't support photo moderation yet."_s;

// ---- A cell -------------------------------------------------------------------------------------------

SessionCell::SessionCell(Omberly::SessionSummary session, std::optional<QImage> thumbnail, QWidget* parent)
    : QPushButton(parent), m_session(std::move(session)), m_thumbnail(std::move(thumbnail)) {
    setFlat(true);
    setCursor(Qt::PointingHandCursor);
    // Inside a dialog a push button is an auto-default one, and Return could then press a cell and
    // change a photo's visibility.
    setAutoDefault(false);
    // The cell paints a picture and no text, so its state and what a click does are told to
    // assistive tools here.
    setAccessibleName(m_session.hidden ? u"Hidden photo. Tap to show in gallery"_s
                                       : u"Photo. Tap to hide from gallery"_s);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setMinimumSize(kCellMinWidth, kCellMinHeight);
}

// Hidden wins over animated: a hidden animation shows the struck-out eye, not the play sign.
QString SessionCell::badgeSymbol() const {
    if (m_session.hidden) {
        return u"eye.slash.fill"_s;
    }
    return m_session.animated ? u"play.circle.fill"_s : u"eye.fill"_s;
}

// Height follows the current width at 4:3 but stays at the minimum for narrow cells: 200 wide
// gives 150, while 150 wide gives 112 and is raised to 120.
QSize SessionCell::sizeHint() const {
    // Thumbnails are landscape more often than not: a 4:3 cell.
    const int width = std::max(kCellMinWidth, this->width());
    return {kCellMinWidth, std::max(kCellMinHeight, width * 3 / 4)};
}

void SessionCell::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF area = rect();
    // Applies to the picture or its placeholder only; opacity is back at 1.0 before the focus ring
    // and badge, which stay fully visible.
    painter.setOpacity(pictureOpacity());
    QRectF picture;
    if (m_thumbnail) {
        // The whole thumbnail is fitted into the cell and centred, never cropped: a 640×360 image
        // in a 200×150 cell is drawn 200×112.5.
        const QSizeF drawn = QSizeF(m_thumbnail->size()).scaled(area.size(), Qt::KeepAspectRatio);
        picture = QRectF(area.center() - QPointF(drawn.width() / 2, drawn.height() / 2), drawn);
    } else {
        // With no thumbnail the placeholder is a centred square on the cell's shorter side.
        const double side = std::min(area.width(), area.height());
        picture = QRectF(area.center() - QPointF(side / 2, side / 2), QSizeF(side, side));
    }
    QPainterPath shape;
    shape.addRoundedRect(picture, kTileRadius, kTileRadius);
    painter.setClipPath(shape);
    if (m_thumbnail) {
        painter.drawImage(picture, *m_thumbnail);
    } else {
        painter.fillPath(shape, Theme::withOpacity(Theme::paper, 0.08));
    }
    // The ring's pen straddles the outline, so the clip would cut off its outer half.
    painter.setClipping(false);
    painter.setOpacity(1.0);
    if (hasFocus()) {
        painter.setPen(QPen(Theme::accent, 2));
        painter.drawPath(shape);
    }
    const QColor color = m_session.hidden ? AdminLook::orange : QColor(Qt::white);
    const QPixmap badge = AdminLook::symbol(badgeSymbol(), kBadgeSize, color, this);
    const QSizeF size = badge.deviceIndependentSize();
    // Placed from the drawn picture's corner, not the cell's, so it sits on the picture even when
    // that is narrower or lower than the cell.
    painter.drawPixmap(QPointF(picture.right() - kBadgePadding - size.width(), picture.top() + kBadgePadding),
                       badge);
}

// ---- The view -----------------------------------------------------------------------------------------

EventPhotosView::EventPhotosView(std::shared_ptr<EventAdminBackend> backend, Omberly::Event event,
                                 QWidget* parent)
    : QWidget(parent), m_backend(std::move(backend)), m_event(std::move(event)) {
    setObjectName(u"eventPhotosView"_s);
    QList<QPushButton*> buttons;
    QVBoxLayout* layout = EventScreenParts::makeScreenColumn(title(), {u"Done"_s}, &buttons, this);
    m_done = buttons[0];

    m_failure = new NoticeLine(this);
    m_failure->setContentsMargins(20, 10, 20, 0);
    layout->addWidget(m_failure);

    // The pages are added in the order loading, failed, empty, grid; `refresh` selects them by the
    // indexes 0 to 3, so the two must change together.
    m_main = new QStackedWidget(this);
    auto* loadingPage = new QWidget(m_main);
    auto* loadingLayout = new QVBoxLayout(loadingPage);
    loadingLayout->addStretch(1);
    auto* progress = new QProgressBar(loadingPage);
    // An empty range makes the bar a busy indicator, as there is no progress to measure.
    progress->setRange(0, 0);
    progress->setFixedWidth(160);
    progress->setAccessibleName(u"Loading photos"_s);
    m_loading = new QLabel(u"Loading photos…"_s, loadingPage);
    m_loading->setProperty("role", u"secondary"_s);
    loadingLayout->addWidget(progress, 0, Qt::AlignHCenter);
    loadingLayout->addWidget(m_loading, 0, Qt::AlignHCenter);
    loadingLayout->addStretch(2);
    m_main->addWidget(loadingPage);

    auto* failedPage = new QWidget(m_main);
    auto* failedLayout = new QVBoxLayout(failedPage);
    failedLayout->setContentsMargins(20, 20, 20, 20);
    m_loadFailure = new NoticeLine(failedPage);
    failedLayout->addWidget(m_loadFailure);
    failedLayout->addStretch(1);
    m_main->addWidget(failedPage);

    m_empty = new QWidget(m_main);
    auto* emptyLayout = new QVBoxLayout(m_empty);
    emptyLayout->addStretch(1);
    auto* emptyIcon = new QLabel(m_empty);
    emptyIcon->setPixmap(AdminLook::symbol(u"photo.on.rectangle"_s, 40, Theme::secondary, m_empty));
    auto* emptyTitle = new QLabel(u"No photos yet"_s, m_empty);
    emptyTitle->setObjectName(u"emptyTitle"_s);
    emptyTitle->setFont(AdminLook::font(AdminLook::Sizes::title3, QFont::DemiBold));
    auto* emptyText =
        makeText(u"Guests' sessions for this event show up here."_s, m_empty, AdminLook::Sizes::body);
    emptyText->setObjectName(u"emptyText"_s);
    emptyText->setAlignment(Qt::AlignHCenter);
    emptyLayout->addWidget(emptyIcon, 0, Qt::AlignHCenter);
    emptyLayout->addWidget(emptyTitle, 0, Qt::AlignHCenter);
    // Across the whole width, centred by its own alignment: a wrapping label placed centred in the
    // layout gets the height of one line and loses the rest.
    emptyLayout->addWidget(emptyText);
    emptyLayout->addStretch(2);
    m_main->addWidget(m_empty);

    m_scroll = new QScrollArea(m_main);
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_grid = new QWidget(m_scroll);
    m_grid->setObjectName(u"formColumn"_s);
    m_gridLayout = new QGridLayout(m_grid);
    m_gridLayout->setContentsMargins(20, 16, 20, 16);
    m_gridLayout->setHorizontalSpacing(kSpacing);
    m_gridLayout->setVerticalSpacing(kSpacing);
    // Keeps a few rows at the top instead of spreading them over the height of the scroll area.
    m_gridLayout->setAlignment(Qt::AlignTop);
    m_scroll->setWidget(m_grid);
    m_main->addWidget(m_scroll);
    layout->addWidget(m_main, 1);

    auto* note = makeText(u"Hidden photos stay on the booth but aren't shown in the guest gallery."_s, this,
                          AdminLook::Sizes::footnote);
    note->setAlignment(Qt::AlignHCenter);
    note->setContentsMargins(20, 6, 20, 8);
    layout->addWidget(note);

    connect(m_done, &QPushButton::clicked, this, &EventPhotosView::doneRequested);
    AdminLook::adoptFonts(this);
    // No answer has come yet, so this selects the loading page and hides the failure line.
    refresh();
}

QString EventPhotosView::title() const {
    return u"Photos \u00b7 "_s + m_event.name;
}

void EventPhotosView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Spontaneous show events come from the window system, for instance when a minimised window is
    // restored; only a show made by the program reloads the list.
    if (!event->spontaneous()) {
        load();
    }
}

QCoro::Task<> EventPhotosView::load() {
    return perform(this, m_backend, R::Sessions{m_event.id});
}

// Asks for the opposite of the state in the session passed in. The cell itself does not change;
// the grid follows once an answer brings a new list.
QCoro::Task<> EventPhotosView::toggle(Omberly::SessionSummary session) {
    return perform(this, m_backend, R::SetSessionHidden{m_event.id, session.name, !session.hidden});
}

// Takes the view as a guarded pointer and its own share of the backend, because the view may be
// destroyed while the request is under way. Members are reached through `view` only, which is
// tested again after the wait.
QCoro::Task<> EventPhotosView::perform(QPointer<EventPhotosView> view,
                                       std::shared_ptr<EventAdminBackend> backend,
                                       Omberly::AdminRequest request) {
    if (!view) {
        co_return;
    }
    // Numbered before sending, so the numbers give the order of asking, whatever order the answers
    // come in.
    const quint64 number = ++view->m_sentRequests;
    auto performing = backend->perform(std::move(request));
    const A answer = co_await performing;
    if (view) {
        view->apply(answer, number);
    }
}

void EventPhotosView::apply(const A& answer, quint64 request) {
    if (const auto* sessions = answer.as<A::Sessions>()) {
        // A list older than the one shown says nothing new.
        if (request < m_shownRequest) {
            return;
        }
        // If request 2 is answered before request 1, this becomes 2 and the list from request 1 is
        // dropped above.
        m_shownRequest = request;
        m_sessions = sessions->sessions;
        m_error.reset();
        // Counts lists still being decoded; the matching decrement runs for outdated lists too, so
        // the count returns to zero.
        ++m_decoding;
        const QList<Omberly::SessionSummary> list = sessions->sessions;
        offGuiThread(
            this, adminWorkers(),
            [list] {
                QList<std::optional<QImage>> thumbnails;
                for (const Omberly::SessionSummary& session : list) {
                    std::optional<QImage> decoded;
                    if (session.thumbnail) {
                        decoded = Platform::decodeBounded(*session.thumbnail, kThumbnailMaxPixel);
                    }
                    // Appended even when there is no image, so that index n here still belongs to
                    // session n.
                    thumbnails.append(decoded);
                }
                return thumbnails;
            },
            [this, list, request](const QList<std::optional<QImage>>& thumbnails) {
                --m_decoding;
                // A newer list accepted during the decoding has raised `m_shownRequest`, and these
                // thumbnails then belong to a list no longer wanted.
                if (request == m_shownRequest) {
                    showSessions(list, thumbnails);
                }
            });
    } else if (const auto* failed = answer.as<A::Failed>()) {
        // `m_sessions` is left alone, so a grid already on show stays and the message goes above
        // it.
        m_error = failed->message;
    } else {
        m_error = unsupported;
    }
    // For a new list this runs before its thumbnails are decoded: the page switches now, and the
    // cells are replaced later by `showSessions`.
    refresh();
}

void EventPhotosView::showSessions(QList<Omberly::SessionSummary> sessions,
                                   QList<std::optional<QImage>> thumbnails) {
    for (SessionCell* cell : std::as_const(m_cells)) {
        // Deletion waits for the event loop, so the old cells are hidden now to keep them from
        // showing among the new ones.
        cell->hide();
        cell->deleteLater();
    }
    m_cells.clear();
    for (qsizetype index = 0; index < sessions.size(); ++index) {
        auto* cell = new SessionCell(sessions[index],
                                     index < thumbnails.size() ? thumbnails[index] : std::nullopt, m_grid);
        // The handler keeps its own copy of the session, so repeated clicks ask for the same state
        // until a new list rebuilds the cells.
        connect(cell, &QPushButton::clicked, this, [this, session = sessions[index]] { toggle(session); });
        m_cells.append(cell);
    }
    // Zero is never a real column count, so `layoutCells` cannot take its early return and leave
    // the new cells unplaced.
    m_columns = 0;
    layoutCells();
}

void EventPhotosView::layoutCells() {
    // Takes off the grid's left and right margins of 20 each.
    const int width = m_scroll->viewport()->width() - 40;
    // The last column needs no gap after it, hence the spacing added to the width. A viewport of
    // 840 leaves 800, and 814 / 164 gives 4 columns; a very narrow one still gets 1.
    const int columns = std::max(1, (width + kSpacing) / (kCellMinWidth + kSpacing));
    if (columns == m_columns) {
        return;
    }
    m_columns = columns;
    for (SessionCell* cell : std::as_const(m_cells)) {
        m_gridLayout->removeWidget(cell);
    }
    // A grid layout does not forget columns it once had, so going from 4 to 3 would leave the
    // fourth taking a share of the width.
    for (int column = 0; column < m_gridLayout->columnCount(); ++column) {
        m_gridLayout->setColumnStretch(column, 0);
    }
    for (qsizetype index = 0; index < m_cells.size(); ++index) {
        m_gridLayout->addWidget(m_cells[index], static_cast<int>(index / columns),
                                static_cast<int>(index % columns));
        m_cells[index]->show();
    }
    for (int column = 0; column < columns; ++column) {
        m_gridLayout->setColumnStretch(column, 1);
    }
    // Width of one cell after the gaps: 800 with 4 columns gives (800 - 42) / 4 = 189, and so a
    // height of 141.
    const int cellWidth = std::max(kCellMinWidth, (width - (columns - 1) * kSpacing) / columns);
    for (SessionCell* cell : std::as_const(m_cells)) {
        cell->setFixedHeight(std::max(kCellMinHeight, cellWidth * 3 / 4));
    }
}

void EventPhotosView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Forces a new pass even when the column count stays the same, because the cell heights depend
    // on the width.
    m_columns = 0;
    layoutCells();
}

QList<SessionCell*> EventPhotosView::cells() const {
    return m_cells;
}

// A stored list takes precedence over an error, so "failed" means that no list has ever arrived.
// It also means `m_error` is set, which `refresh` relies on when it reads the message.
QString EventPhotosView::shownState() const {
    if (!m_sessions) {
        return m_error ? u"failed"_s : u"loading"_s;
    }
    return m_sessions->isEmpty() ? u"empty"_s : u"grid"_s;
}

void EventPhotosView::refresh() {
    const QString state = shownState();
    if (state == u"loading"_s) {
        m_main->setCurrentIndex(0);
    } else if (state == u"failed"_s) {
        m_loadFailure->set(u"exclamationmark.triangle.fill"_s, *m_error, AdminLook::orange,
                           AdminLook::Sizes::body);
        m_main->setCurrentIndex(1);
    } else if (state == u"empty"_s) {
        m_main->setCurrentIndex(2);
    } else {
        m_main->setCurrentIndex(3);
    }
    // While a list is up, a failed hide or show is said above it.
    if (m_sessions && m_error) {
        m_failure->set(u"exclamationmark.triangle.fill"_s, *m_error, AdminLook::orange,
                       AdminLook::Sizes::body);
        m_failure->show();
    } else {
        m_failure->clear();
        m_failure->hide();
    }
}

} // namespace Snapwell
