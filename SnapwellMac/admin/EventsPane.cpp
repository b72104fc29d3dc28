/*
 * Shows the events of the booth running in this process as cards, working directly on its
 * AppState, event store and EventAdmin. reload is the hub: it refreshes the live event, lists the
 * store, rebuilds the cards and starts a count of sessions on a worker, whose result later changes
 * the captions in place. Saving, duplicating, making live and deleting lead back to it, so cards
 * are replaced rather than updated. The editor, report, photos and delete question are dialogs
 * opened without blocking; what follows their closing is done in handlers. A save may outlast both
 * editor and pane, so saveOn holds only a guarded pointer to the pane.
 */
#include "admin/EventsPane.h"

#include "admin/AdminForm.h"
#include "admin/AdminLook.h"
#include "admin/AdminWork.h"
#include "admin/EventBadge.h"
#include "admin/EventPhotosView.h"
#include "admin/EventReportView.h"
#include "admin/EventSavePipeline.h"
#include "admin/EventScreenParts.h"
#include "admin/EventsAdminView.h"
#include "admin/Preflight.h"
#include "booth/admin/EventAdmin.h"
#include "booth/admin/RemoteSettings.h"
#include "booth/engine/AppState.h"
#include "booth/views/OperatorSheet.h"
#include "online/OnlineSharing.h"
#include "storage/EventStore.h"
#include "storage/UserError.h"
#include "uikit/Theme.h"

#include <QDesktopServices>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QShowEvent>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace Snapwell {

using namespace Qt::Literals::StringLiterals;
using Omberly::Event;
using R = Omberly::AdminRequest;
using A = Omberly::AdminResponse;

namespace {

constexpr int kPaneInset = 20;
constexpr int kPaneSpacing = 12;
constexpr int kCardSpacing = 10;
constexpr int kCardInset = 12;
constexpr double kCardRadius = 12;
constexpr int kMenuWidth = 28;
// The minimum sizes go to OperatorSheet::present together with the opening sizes below, which are
// larger in both directions: 760 by 680 against 560 by 560 for the report, 800 by 640 against 640
// by 520 for the photos.
const QSize kReportMinimum(560, 560);
const QSize kPhotosMinimum(640, 520);
// What the sheets open at: room for a row of report tiles and a few rows of photos.
const QSize kReportSize(760, 680);
const QSize kPhotosSize(800, 640);

} // namespace

// ---- A card -------------------------------------------------------------------------------------------

EventCard::EventCard(const Event& event, bool isLive, const QString& summary,
                     const std::optional<QString>& logoFile, QWidget* parent)
    : QFrame(parent), m_event(event), m_isLive(isLive) {
    setObjectName(u"eventCard"_s);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(kCardInset, kCardInset, kCardInset, kCardInset);
    row->setSpacing(14);
    m_badge = EventAdminBadge::fromFile(event, logoFile, this);
    QVBoxLayout* texts = EventScreenParts::makeEventTexts(event.name, summary, &m_summary, this);
    m_summary->setObjectName(u"eventSummary"_s);
    // The layout ignores the label's own width, so a long summary takes the space that is left
    // instead of widening the card. The list has no horizontal scroll bar to reach what would
    // stick out.
    m_summary->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    row->addWidget(m_badge);
    row->addLayout(texts, 1);
    // A card has either the live mark or the "Make live" button, settled here for its lifetime.
    // When another event goes live, rebuild makes new cards.
    if (isLive) {
        row->addSpacing(10);
        m_live = EventScreenParts::addLiveMark(row, this);
        row->addSpacing(10);
    } else {
        m_makeLive = new QPushButton(u"Make live"_s, this);
        m_makeLive->setObjectName(u"makeLive"_s);
        m_makeLive->setAutoDefault(false);
        m_makeLive->setToolTip(u"Guests see this event from their next session"_s);
        // Every card has the same button texts, so the accessible names include the event's name
        // to tell the cards apart for a screen reader.
        m_makeLive->setAccessibleName(u"Make \u201c"_s + event.name + u"\u201d live"_s);
        row->addWidget(m_makeLive);
        connect(m_makeLive, &QPushButton::clicked, this, &EventCard::makeLiveRequested);
    }
    m_edit = new QPushButton(u"Edit"_s, this);
    m_edit->setObjectName(u"editEvent"_s);
    m_edit->setAutoDefault(false);
    m_edit->setAccessibleName(u"Edit \u201c"_s + event.name + u"\u201d"_s);
    row->addWidget(m_edit);
    m_menu = new QToolButton(this);
    m_menu->setObjectName(u"eventActions"_s);
    m_menu->setAutoRaise(true);
    m_menu->setFixedWidth(kMenuWidth);
    m_menu->setIcon(QIcon(AdminLook::symbol(u"ellipsis"_s, AdminLook::Sizes::body, Theme::text, this)));
    m_menu->setAccessibleName(u"More for \u201c"_s + event.name + u"\u201d"_s);
    m_menu->setCursor(Qt::PointingHandCursor);
    row->addWidget(m_menu);

    connect(m_edit, &QPushButton::clicked, this, &EventCard::editRequested);
    EventScreenParts::routeMenuRequests(this, m_menu, [this](const QPoint& at) { emit menuRequested(at); });
}

void EventCard::setSummary(const QString& summary) {
    // Lets countSessions fill in a number without a rebuild, so keyboard focus and the scroll
    // position stay where they are.
    m_summary->setText(summary);
}

void EventCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    // A pen is centred on its path, so half of the 1.5 px outline would fall outside the widget
    // and be cut off; the inset of 0.75 px keeps it whole.
    shape.addRoundedRect(QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75), kCardRadius, kCardRadius);
    if (m_isLive) {
        // The live card is tinted and outlined in the event's own accent colour; the others get
        // the plain card fill and no outline.
        const QColor accent = accentColor(m_event);
        painter.fillPath(shape, Theme::withOpacity(accent, 0.10));
        painter.setPen(QPen(Theme::withOpacity(accent, 0.5), 1.5));
        painter.drawPath(shape);
    } else {
        painter.fillPath(shape, AdminLook::card);
    }
}

// ---- Pure parts ---------------------------------------------------------------------------------------

const QString EventsPane::movedToTrash =
    u"This event was moved to the Trash while you were editing it, so it was not saved again. Restore it "
    u"from the Trash to keep it, or cancel."_s;

// Used by saveOn when the event was stored but a later step of the same save failed, so the
// operator does not take the event itself for lost.
QString EventsPane::savedButNot(const QString& failure) {
    return u"The event is saved, but not everything: "_s + failure;
}

QList<EventsPane::MenuItem> EventsPane::menuItems(bool hasDriveFolder) {
    QList<MenuItem> items{
        {MenuAction::duplicate, u"Duplicate"_s, u"plus.square.on.square"_s},
        {MenuAction::report, u"Report…"_s, u"chart.bar.xaxis"_s},
        {MenuAction::photos, u"Photos…"_s, u"photo.on.rectangle"_s},
        {MenuAction::showFolder, u"Show photos in Files"_s, u"folder"_s, true},
    };
    // The Drive entry comes and goes with the folder's address, which gives five or six entries;
    // moving to the Trash stays last in both cases.
    if (hasDriveFolder) {
        items.append({MenuAction::openDrive, u"Open Google Drive folder"_s, u"externaldrive"_s});
    }
    items.append({MenuAction::trash, u"Move to Trash…"_s, u"trash"_s, true});
    return items;
}

QString EventsPane::countText(qsizetype events) {
    return QString::number(events) + (events == 1 ? u" event"_s : u" events"_s);
}

QString EventsPane::summary(const Event& event, std::optional<qint64> sessions) {
    QString text = QLocale().toString(event.date.toLocalTime().date(), QLocale::ShortFormat);
    // No value means "not counted yet" and leaves the part out, whereas a counted 0 reads "0
    // sessions". With 3 sessions and 2 layouts the text is the date, "3 sessions" and "2 layouts".
    if (sessions) {
        text +=
            u" \u00b7 "_s + QString::number(*sessions) + (*sessions == 1 ? u" session"_s : u" sessions"_s);
    }
    // An empty list of layouts stands for no restriction, so it reads "all layouts" and not "0
    // layouts".
    const qsizetype layouts = event.layoutIDs.size();
    text += u" \u00b7 "_s + (layouts == 0
                                 ? u"all layouts"_s
                                 : QString::number(layouts) + (layouts == 1 ? u" layout"_s : u" layouts"_s));
    return text;
}

QString EventsPane::deleteTitle(const Event& event) {
    return u"Move \u201c"_s + event.name + u"\u201d to the Trash?"_s;
}

std::optional<QUrl> EventsPane::driveFolderAddress(const std::optional<QUrl>& link) {
    // Only ever a secure web page: an address from the sharing records must not run a local program
    // or reach a file.
    if (!link || !link->isValid() || link->scheme() != u"https"_s || link->host().isEmpty() ||
        !link->userInfo().isEmpty()) {
        // Refusal is an empty result, so callers drop the menu entry or link altogether. Plain
        // http, a local file, a missing host and a user name in front of the host all end here; an
        // upper-case scheme passes, as QUrl stores schemes in lower case.
        return std::nullopt;
    }
    return link;
}

Event EventsPane::blankEvent(const QDateTime& now) {
    // A placeholder identifier: the editor makes the real one from the name when it first saves.
    return Event(Event::makeID(u"event"_s, now), QString(), wholeSeconds(now), {}, {}, {},
                 wholeSeconds(QDateTime::currentDateTimeUtc()));
}

// ---- The pane -----------------------------------------------------------------------------------------

EventsPane::EventsPane(AppState& state, QWidget* parent)
    : QWidget(parent), m_state(state), m_admin(std::make_shared<EventAdmin>(state)) {
    setObjectName(u"eventsPane"_s);
    // A default that can be replaced by assigning openURL. The editor receives it when it opens,
    // so a replacement made later does not reach a form already on show.
    openURL = [](const QUrl& url) {
        QDesktopServices::openUrl(url);
    };
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(kPaneInset, kPaneInset, kPaneInset, kPaneInset);
    column->setSpacing(kPaneSpacing);

    auto* bar = new QHBoxLayout;
    m_count = new QLabel(countText(0), this);
    m_count->setObjectName(u"eventCount"_s);
    m_count->setProperty("role", u"secondary"_s);
    m_new = new QPushButton(u"New event"_s, this);
    m_new->setObjectName(u"newEvent"_s);
    m_new->setAutoDefault(false);
    m_new->setIcon(QIcon(AdminLook::symbol(u"plus"_s, 14, Theme::paper, this, QFont::DemiBold)));
    AdminLook::makeProminent(m_new);
    bar->addWidget(m_count);
    bar->addStretch(1);
    bar->addWidget(m_new);
    column->addLayout(bar);

    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(u"eventsScroll"_s);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    auto* content = new QWidget(scroll);
    content->setObjectName(u"formColumn"_s);
    m_list = new QVBoxLayout(content);
    m_list->setContentsMargins(0, 0, 0, 0);
    m_list->setSpacing(kCardSpacing);
    // The stretch takes up spare height and keeps the cards at the top. rebuild inserts its
    // content at index 0, ahead of it, and relies on it staying there.
    m_list->addStretch(1);
    scroll->setWidget(content);
    column->addWidget(scroll, 1);

    // The constructor reads no events: the count starts at 0 and the first show fills the list.
    connect(m_new, &QPushButton::clicked, this, &EventsPane::newEvent);
}

EventsPane::~EventsPane() = default;

void EventsPane::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Restoring a minimised window sends a spontaneous event and is passed over; each show made by
    // the application reads the store again.
    if (!event->spontaneous()) {
        reload();
    }
}

void EventsPane::reload() {
    // The live event first: a live event deleted or changed is replaced before the list is read, so
    // the list and its live mark agree.
    m_state.reloadActiveEvent();
    m_events = m_state.events().list();
    m_admin->refreshEmailConfigured();
    // Comes before the count, so the cards appear without waiting for the disk. They carry the
    // counts of the previous round where there are any, until countSessions brings new ones.
    rebuild();
    countSessions();
}

void EventsPane::countSessions() {
    // Each round gets a number. If reload runs twice in quick succession, the result of round 1
    // arrives when m_countGeneration is already 2, and is thrown away.
    const quint64 generation = ++m_countGeneration;
    // The worker gets its own copy of the identifiers, because m_events belongs to the GUI thread
    // and can be replaced while the count runs.
    QStringList ids;
    for (const Event& event : m_events) {
        ids.append(event.id);
    }
    ++m_counting;
    // The folder listings run on a worker; the store's listing reads only the disk. One listing at a
    // time holds the store: a store going meanwhile waits for that one, and the rest are not read.
    offGuiThread(
        this, adminWorkers(),
        [store = std::as_const(m_state.events()).forWorkers(), ids] {
            QHash<QString, qint64> counts;
            for (const QString& id : ids) {
                const std::optional<qsizetype> listed =
                    store.use([&id](const EventStore& events) { return events.sessions(id).size(); });
                // No value means the store can no longer be used, which would hold for the
                // remaining events too, so the loop ends with what it has.
                if (!listed) {
                    break;
                }
                counts.insert(id, *listed);
            }
            return counts;
        },
        [this, generation](const QHash<QString, qint64>& counts) {
            // Comes before the check for an outdated round, so that m_counting returns to 0 even
            // when results are discarded.
            --m_counting;
            if (generation != m_countGeneration) {
                return;
            }
            // The whole table is replaced, which also drops the counts of events that are gone.
            // The cards are looked up afresh, since a rebuild may have replaced them since the
            // count began.
            m_sessions = counts;
            for (EventCard* card : cards()) {
                card->setSummary(summary(card->event(), counts.value(card->event().id)));
            }
        });
}

bool EventsPane::isLive(const Event& event) const {
    // Asks the application state, not the list, which is why reload refreshes the active event
    // before the cards are made.
    return event.id == m_state.activeEvent().id;
}

QList<EventCard*> EventsPane::cards() const {
    return m_listContent ? m_listContent->findChildren<EventCard*>() : QList<EventCard*>();
}

void EventsPane::rebuild() {
    m_count->setText(countText(m_events.size()));
    if (m_listContent) {
        // Deferred deletion is needed here: a click on "Make live" runs makeLive, reload and this
        // method in one call chain, so the card that sent the signal is still in use. Deleting it
        // at once would destroy the running handler and its captured event.
        m_listContent->hide();
        m_listContent->deleteLater();
    }
    // The old row goes with the old content; the pointer is set again only when there is an error
    // to show.
    m_errorRow = nullptr;
    m_listContent = new QWidget(m_list->parentWidget());
    auto* layout = new QVBoxLayout(m_listContent);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(kCardSpacing);
    if (m_errorMessage) {
        m_errorRow = EventScreenParts::makeFailureLabel(*m_errorMessage, m_listContent);
        m_errorRow->setObjectName(u"eventsError"_s);
        layout->addWidget(m_errorRow);
    }
    EventStore& store = m_state.events();
    for (const Event& event : m_events) {
        // A lookup with constFind tells an uncounted event from one with 0 sessions; the hash's
        // value() would give 0 for both.
        const auto known = m_sessions.constFind(event.id);
        auto* card = new EventCard(
            event, isLive(event),
            summary(event, known == m_sessions.constEnd() ? std::nullopt : std::optional<qint64>(*known)),
            store.logoURL(event), m_listContent);
        // The event is captured by value because reload replaces m_events during the call, and a
        // reference into that list would dangle.
        connect(card, &EventCard::makeLiveRequested, this, [this, event] { makeLive(event); });
        connect(card, &EventCard::editRequested, this, [this, event] { edit(event); });
        connect(card, &EventCard::menuRequested, this,
                [this, event](const QPoint& at) { showMenu(event, at); });
        layout->addWidget(card);
    }
    m_list->insertWidget(0, m_listContent);
    AdminLook::adoptFonts(m_listContent);
    // A child created under a parent that is already visible stays hidden until it is shown.
    m_listContent->show();
}

void EventsPane::newEvent() {
    openEditor(EventDraft{blankEvent(QDateTime::currentDateTimeUtc()), true});
}

void EventsPane::edit(const Event& event) {
    openEditor(EventDraft{event, false});
}

void EventsPane::openEditor(const EventDraft& draft) {
    if (m_editor) {
        // One sheet at a time: a newer request replaces the one on show.
        m_editor->disconnect(this);
        // The pane was disconnected first, so this close does not run the finished handler set up
        // below for the older editor.
        m_editor->close();
        m_editor->deleteLater();
    }
    m_editing = draft;
    EventEditView::Inputs form;
    // The form opens before the layout files are read. They are handed to setLayouts later, with
    // the editor as the context object of that wait.
    form.layoutsPending = true;
    // A new draft has only a placeholder identifier and is not in the store, so it is not compared
    // with the live event.
    form.isLive = !draft.isNew && isLive(draft.event);
    form.defaults = m_admin->boothDefaults();
    form.emailConfigured = m_admin->emailConfigured();
    form.driveConfigured = m_admin->driveConfigured();
    form.openURL = openURL;
    // As the engine's printer check last listed them: nothing is asked of the print system here.
    form.printers = RemoteSettings::printerOptions(m_state.printQueues());
    // Links, slideshow and picture files belong to a stored event and are looked up by it; a new
    // draft leaves these inputs at their defaults.
    if (!draft.isNew) {
        form.links = m_admin->onlineLinks(draft.event.id);
        // The same filter as for the menu entry, so the form never receives a Drive address that
        // the menu would refuse.
        form.links.drive = driveFolderAddress(form.links.drive);
        form.slideshowLink = m_admin->slideshowURL(draft.event.id);
        form.galleryLoopback = Preflight::galleryLoopback(m_state.gallery());
        const EventStore& store = m_state.events();
        form.storedFiles = {store.logoURL(draft.event), store.startImageURL(draft.event),
                            store.backdropURL(draft.event)};
    }
    // The save may still run after the editor or the pane is gone. It therefore holds the pane by
    // a guarded pointer and shares ownership of the admin object.
    EventEditView::OnSave save = [pane = QPointer<EventsPane>(this), admin = m_admin,
                                  isNew = draft.isNew](Event event, LogoChange logo, LogoChange backdrop,
                                                       LogoChange start, bool makeLive) {
        return saveOn(pane, admin, isNew, std::move(event), std::move(logo), std::move(backdrop),
                      std::move(start), makeLive);
    };
    auto* editor = new EventEditorView(m_state, draft, EventEditView::Tab::event, std::move(form),
                                       std::move(save), this);
    editor->setAttribute(Qt::WA_DeleteOnClose);
    connect(editor, &QDialog::finished, this, [this, editor] {
        // Only the editor that is still the current one may clear the draft; the draft of a newer
        // editor is left alone.
        if (m_editor == editor) {
            m_editing.reset();
        }
    });
    m_editor = editor;
    // The layout files are read on a worker; the form lists them once they are in.
    Platform::whenFinished(
        m_admin->layoutsLater(adminWorkers()), editor,
        [editor](const QList<Omberly::LayoutSummary>& layouts) { editor->form()->setLayouts(layouts); });
    OperatorSheet::present(editor, this, EventEditorView::sheetSize, {});
    // open() returns at once instead of blocking as exec() would, so closing is dealt with in the
    // finished handler above.
    editor->open();
}

QCoro::Task<std::optional<QString>> EventsPane::saveOn(QPointer<EventsPane> pane,
                                                       std::shared_ptr<EventAdmin> admin, bool isNew,
                                                       Event event, LogoChange logo, LogoChange backdrop,
                                                       LogoChange start, bool makeLive) {
    // A stored event that has gone meanwhile (to the Trash, or from a console) is not made anew
    // behind the operator's back.
    if (!isNew && !admin->state.events().event(event.id)) {
        // Reloading takes the vanished event's card off the list, while the returned sentence
        // tells the form why nothing was saved.
        if (pane) {
            pane->reload();
        }
        co_return movedToTrash;
    }
    // Whether the event itself was stored, so that a picture that fails after it is told apart.
    auto stored = std::make_shared<bool>(false);
    // A coroutine lambda reads its captures from the closure object, not from its own frame, so
    // the closure must outlive each request. `run` stays in this frame until the save has been
    // awaited. The flag is shared, so copies of the runner report to the same one.
    AdminRun run = [admin, stored](R request) -> QCoro::Task<std::optional<QString>> {
        // Noted before the request is moved into perform, after which it can no longer be asked
        // what it was.
        const bool saving = request.is<R::SaveEvent>();
        auto performing = admin->perform(std::move(request));
        const A answer = co_await performing;
        if (const auto* failed = answer.as<A::Failed>()) {
            co_return failed->message;
        }
        if (saving) {
            *stored = true;
        }
        co_return std::nullopt;
    };
    auto saving = saveEventEdit(run, std::move(event), std::move(logo), std::move(backdrop), std::move(start),
                                makeLive);
    std::optional<QString> failure = co_await saving;
    // Reloads after a failure as well, because an earlier step may already have changed the store.
    if (pane) {
        pane->reload();
    }
    // If the event is stored and its logo then fails, the message says that the event is saved but
    // not everything. If storing the event itself failed, the plain failure is returned; with no
    // failure the result is empty.
    if (failure && *stored) {
        co_return savedButNot(*failure);
    }
    co_return failure;
}

void EventsPane::duplicate(const Event& event) {
    // The answer does not mark the copy, so the identifiers must be collected before the call;
    // afterwards the one not among them is the new event.
    QSet<QString> known;
    for (const Event& each : m_events) {
        known.insert(each.id);
    }
    const A answer = m_admin->duplicate(event.id);
    if (const auto* failed = answer.as<A::Failed>()) {
        m_errorMessage = failed->message;
        // A failure only redraws the cards with the error above them; the store is not read again.
        rebuild();
        return;
    }
    const auto* listed = answer.as<A::Events>();
    if (!listed) {
        return;
    }
    // Cleared before reload, whose rebuild would otherwise show the old error once more.
    m_errorMessage.reset();
    reload();
    // The editor opens after the reload, so the copy already has its card beneath it. If b is the
    // one identifier that was not known, b is opened and the search ends.
    for (const Event& each : listed->list.events) {
        if (!known.contains(each.id)) {
            edit(each);
            break;
        }
    }
}

void EventsPane::makeLive(const Event& event) {
    const A answer = m_admin->handle(R::ActivateEvent{event.id});
    if (const auto* failed = answer.as<A::Failed>()) {
        m_errorMessage = failed->message;
    }
    // Also runs after a failure: its rebuild is what brings the error row on show.
    reload();
}

void EventsPane::askToDelete(const Event& event) {
    m_deleting = event;
    if (m_deleteDialog) {
        m_deleteDialog->close();
    }
    QPushButton* move = nullptr;
    // The sessions are listed from the store at this moment instead of taken from m_sessions,
    // where the count may be outdated or not yet made. `move` receives the confirming button for
    // the comparison below.
    QMessageBox* box = EventScreenParts::makeDeleteQuestion(
        u"trash"_s, deleteTitle(event),
        EventsAdminView::deleteWarning(m_state.events().sessions(event.id).size(), isLive(event),
                                       u"the Trash"_s),
        u"Move to Trash"_s, &move, this);
    box->setObjectName(u"deleteEvent"_s);
    connect(box, &QMessageBox::buttonClicked, this, [this, move, event](QAbstractButton* clicked) {
        if (clicked == move) {
            deleteEvent(event);
        }
        m_deleting.reset();
    });
    connect(box, &QDialog::finished, this, [this] { m_deleting.reset(); });
    m_deleteDialog = box;
    box->open();
}

void EventsPane::deleteEvent(const Event& event) {
    // Goes straight to the store, which reports failure by throwing. A UserError becomes the
    // sentence above the cards; other exceptions are not caught here.
    try {
        m_state.events().deleteEvent(event.id);
        m_errorMessage.reset();
    } catch (const UserError& error) {
        m_errorMessage =
            u"Couldn't move \u201c"_s + event.name + u"\u201d to the Trash: "_s + error.sentence();
    }
    m_deleting.reset();
    // Needed on both paths, for the missing card or for the error row. When the live event was
    // deleted, reload first settles which event is live now.
    reload();
}

QDialog* EventsPane::openSheet(QWidget* content, const QSize& minimum, const QSize& wanted,
                               std::function<void()> closed) {
    auto* sheet = new QDialog(this);
    // The sheet deletes itself on closing and takes the content with it, as its parent. The
    // returned pointer is therefore good only while the sheet exists.
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setWindowModality(Qt::WindowModal);
    AdminLook::apply(sheet);
    auto* layout = new QVBoxLayout(sheet);
    layout->setContentsMargins(0, 0, 0, 0);
    // The views are created without a parent; from here on the sheet owns them.
    content->setParent(sheet);
    layout->addWidget(content);
    AdminLook::adoptFonts(sheet);
    OperatorSheet::present(sheet, this, wanted, minimum);
    // Connected before the sheet opens, so no way of closing it can miss the callback that clears
    // the caller's record.
    connect(sheet, &QDialog::finished, this, std::move(closed));
    sheet->open();
    return sheet;
}

void EventsPane::showReport(const Event& event) {
    m_reporting = event;
    auto* view = new EventReportView(m_admin, event);
    view->chooseExportPath = chooseExportPath;
    // Done accepts the dialog, which emits finished and so clears m_reporting; closing the window
    // takes the same path. Connecting Done after this call is in time, because openSheet does not
    // block.
    QDialog* sheet = openSheet(view, kReportMinimum, kReportSize, [this] { m_reporting.reset(); });
    connect(view, &EventReportView::doneRequested, sheet, &QDialog::accept);
    m_reportSheet = sheet;
}

void EventsPane::showPhotos(const Event& event) {
    m_photos = event;
    auto* view = new EventPhotosView(m_admin, event);
    // Works as in showReport, with m_photos as the record that is cleared on closing.
    QDialog* sheet = openSheet(view, kPhotosMinimum, kPhotosSize, [this] { m_photos.reset(); });
    connect(view, &EventPhotosView::doneRequested, sheet, &QDialog::accept);
    m_photosSheet = sheet;
}

EventReportView* EventsPane::reportView() const {
    // The view is looked up inside its sheet, so with no sheet there is no view and the answer is
    // null.
    return m_reportSheet ? m_reportSheet->findChild<EventReportView*>() : nullptr;
}

EventPhotosView* EventsPane::photosView() const {
    return m_photosSheet ? m_photosSheet->findChild<EventPhotosView*>() : nullptr;
}

void EventsPane::showFolder(const Event& event) {
    // Made when missing, so that there is always a folder to show.
    if (const std::optional<QString> folder = m_state.events().photosDir(event.id); folder && openURL) {
        openURL(QUrl::fromLocalFile(*folder));
    }
}

std::optional<QUrl> EventsPane::driveFolder(const Event& event) const {
    // Without a configured Drive there is no entry, even if the sharing records still hold a
    // folder link for the event.
    if (!m_admin->driveConfigured()) {
        return std::nullopt;
    }
    return driveFolderAddress(m_state.online().driveFolderLink(event.id));
}

void EventsPane::openDriveFolder(const Event& event) {
    // The link is looked up again on choosing the entry, so it passes the address check at the
    // moment of use. If it has gone since the menu opened, nothing happens.
    if (const std::optional<QUrl> link = driveFolder(event); link && openURL) {
        openURL(*link);
    }
}

void EventsPane::perform(MenuAction action, const Event& event) {
    // Each entry of menuItems has its case here, and there is no default, so a compiler can report
    // an entry added without one.
    switch (action) {
    case MenuAction::duplicate:
        duplicate(event);
        break;
    case MenuAction::report:
        showReport(event);
        break;
    case MenuAction::photos:
        showPhotos(event);
        break;
    case MenuAction::showFolder:
        showFolder(event);
        break;
    case MenuAction::openDrive:
        openDriveFolder(event);
        break;
    case MenuAction::trash:
        askToDelete(event);
        break;
    }
}

void EventsPane::showMenu(const Event& event, const QPoint& globalPosition) {
    // The Drive entry is offered only when an address passes the check at this moment. The event
    // is captured by value, since a reload can replace m_events and the cards while the menu is
    // open.
    EventScreenParts::popUpMenu<MenuAction>(
        menuItems(driveFolder(event).has_value()), MenuAction::trash, globalPosition,
        [this, event](MenuAction action) { perform(action, event); }, this);
}

} // namespace Snapwell
