/*
 * Shows one booth's events as a list and sends changes to them as asynchronous requests to an
 * EventAdminBackend. Showing the widget asks for the list; runOn numbers the request, waits for
 * the answer, keeps the list or the failure sentence, and rebuildList makes the rows afresh from
 * that state. Rows only emit signals, which lead back to edit, makeLive or the menu, whose choice
 * goes through perform. A coroutine may resume after the view is deleted, so it holds the backend
 * by shared pointer and tests a guarded pointer before touching members. The edit form, photos and
 * report share one SheetStack over the list.
 */
#include "admin/EventsAdminView.h"

#include "admin/AdminForm.h"
#include "admin/AdminLook.h"
#include "admin/EventBadge.h"
#include "admin/EventPhotosView.h"
#include "admin/EventReportView.h"
#include "admin/EventSavePipeline.h"
#include "admin/EventScreenParts.h"
#include "admin/SheetStack.h"
#include "uikit/Theme.h"

#include <QHBoxLayout>
#include <QInputDevice>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QScrollArea>
#include <QShowEvent>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace Snapwell {

using namespace Qt::Literals::StringLiterals;
using Omberly::Event;
using R = Omberly::AdminRequest;
using A = Omberly::AdminResponse;

namespace {

// The menu button is a 44 px square around a 24 px icon, which leaves 10 px on each side that
// still takes a tap.
constexpr int kMenuSide = 44;

} // namespace

QString EventsAdminView::listFooterText(bool touch) {
    return u"The live event is what guests see. "_s +
           (touch ? u"Tap an event to edit it."_s : u"Click an event to edit it."_s) +
           u" Duplicate (under …) starts a new event from that one's setup."_s;
}

// An empty device list gives false, hence the "Click" wording. The devices are read again at each
// rebuild of the list, so a touch screen connected later changes the footer with the next rebuild.
bool EventsAdminView::hasTouchScreen() {
    const QList<const QInputDevice*> devices = QInputDevice::devices();
    return std::any_of(devices.begin(), devices.end(), [](const QInputDevice* device) {
        return device->type() == QInputDevice::DeviceType::TouchScreen;
    });
}

// ---- A row --------------------------------------------------------------------------------------------

void EventRowButton::paintEvent(QPaintEvent*) {
    // At rest nothing is painted, so the row looks like plain text on its card. Hover, press and
    // keyboard focus are the states that show; focus adds the outline, so it can be told from
    // hover.
    if (!underMouse() && !hasFocus()) {
        return;
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()).adjusted(-6, 0, 0, 0), 8, 8);
    painter.fillPath(shape, Theme::withOpacity(Theme::paper, isDown() ? 0.08 : 0.04));
    if (hasFocus()) {
        painter.setPen(QPen(Theme::accent, 1.5));
        painter.drawPath(shape);
    }
}

void EventRowButton::enterEvent(QEnterEvent* event) {
    QAbstractButton::enterEvent(event);
    // paintEvent decides by underMouse(), so the highlight appears only if a repaint is asked for
    // here; leaveEvent does the same to remove it.
    update();
}

void EventRowButton::leaveEvent(QEvent* event) {
    QAbstractButton::leaveEvent(event);
    update();
}

EventRow::EventRow(const Event& event, bool isLive, qint64 sessions, const std::optional<QByteArray>& logo,
                   QWidget* parent)
    : QWidget(parent), m_event(event), m_isLive(isLive) {
    setObjectName(u"eventRow"_s);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);

    m_open = new EventRowButton(this);
    m_open->setObjectName(u"eventOpen"_s);
    m_open->setCursor(Qt::PointingHandCursor);
    m_open->setFocusPolicy(Qt::StrongFocus);
    m_open->setAccessibleName(event.name);
    auto* label = new QHBoxLayout(m_open);
    label->setContentsMargins(0, 4, 0, 4);
    label->setSpacing(14);
    m_badge = new EventAdminBadge(event, logo, m_open);
    QVBoxLayout* texts = EventScreenParts::makeEventTexts(
        event.name, EventsAdminView::rowCaption(event, sessions), &m_caption, m_open);
    label->addWidget(m_badge);
    label->addLayout(texts, 1);
    if (isLive) {
        m_live = EventScreenParts::addLiveMark(label, m_open);
    }
    // Mouse events pass through the badge and texts to the button, so the whole area acts as one
    // target. The loop reaches only children that exist by now, so a widget added to m_open has to
    // be made above it.
    for (QWidget* child : m_open->findChildren<QWidget*>()) {
        child->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    m_open->setMinimumHeight(EventAdminBadge::side + 8);
    row->addWidget(m_open, 1);

    // A live row gets no button, so m_makeLive stays null there, and m_live stays null in the
    // other rows. Users of makeLiveButton() and liveLabel() must allow for that.
    if (!isLive) {
        m_makeLive = new QPushButton(u"Make live"_s, this);
        m_makeLive->setObjectName(u"makeLive"_s);
        // Push buttons inside a QDialog are auto-default, and Enter could then press one that was
        // never aimed at. This is turned off for the buttons of the list as well.
        m_makeLive->setAutoDefault(false);
        row->addWidget(m_makeLive);
        connect(m_makeLive, &QPushButton::clicked, this, &EventRow::makeLiveRequested);
    }
    m_menu = new QToolButton(this);
    m_menu->setObjectName(u"eventActions"_s);
    m_menu->setAutoRaise(true);
    m_menu->setFixedSize(kMenuSide, kMenuSide);
    m_menu->setIconSize(QSize(24, 24));
    m_menu->setIcon(
        QIcon(AdminLook::symbol(u"ellipsis.circle"_s, AdminLook::Sizes::title2, Theme::accent, this)));
    m_menu->setAccessibleName(u"Actions for "_s + event.name);
    m_menu->setCursor(Qt::PointingHandCursor);
    row->addWidget(m_menu);

    connect(m_open, &QAbstractButton::clicked, this, &EventRow::openRequested);
    EventScreenParts::routeMenuRequests(this, m_menu, [this](const QPoint& at) { emit menuRequested(at); });
}

// ---- Pure parts ---------------------------------------------------------------------------------------

QList<EventsAdminView::EventAction> EventsAdminView::actions(bool isLive) {
    // The live event gets five entries, another event six, with "Make live" in front. The order
    // here is the order in the menu.
    QList<EventAction> all;
    if (!isLive) {
        all.append({Action::makeLive, u"Make live"_s, u"dot.radiowaves.left.and.right"_s});
    }
    all.append({Action::edit, u"Edit"_s, u"pencil"_s});
    all.append({Action::duplicate, u"Duplicate"_s, u"plus.square.on.square"_s});
    all.append({Action::report, u"Report"_s, u"chart.bar.xaxis"_s});
    all.append({Action::photos, u"Photos"_s, u"photo.on.rectangle"_s});
    all.append({Action::remove, u"Delete"_s, u"trash"_s});
    return all;
}

QString EventsAdminView::deleteWarning(qint64 sessions, bool isLive, const QString& trash) {
    QString text;
    // Zero sessions get a sentence of their own. Otherwise noun and verb change together: 1 gives
    // "Its 1 photo session goes too", 3 gives "Its 3 photo sessions go too".
    if (sessions == 0) {
        text = u"It has no photos yet."_s;
    } else {
        text = u"Its "_s + QString::number(sessions) + u" photo session"_s +
               (sessions == 1 ? u""_s : u"s"_s) + u" go"_s + (sessions == 1 ? u"es"_s : u""_s) +
               u" too; everything can be restored from "_s + trash + u"."_s;
    }
    if (isLive) {
        // Put in front, so that the switch to another event is read before the count of photos.
        text.prepend(u"This is the live event: the booth switches to your most recent other event. "_s);
    }
    return text;
}

QString EventsAdminView::rowCaption(const Event& event, qint64 sessions) {
    // The date is converted to local time before its day is taken. An event at 22:30 UTC on 12
    // June is captioned 13 June where the clock is two hours ahead.
    return QLocale().toString(event.date.toLocalTime().date(), QLocale::ShortFormat) + u" \u00b7 "_s +
           QString::number(sessions) + u" session"_s + (sessions == 1 ? u""_s : u"s"_s);
}

// ---- The view -----------------------------------------------------------------------------------------

EventsAdminView::EventsAdminView(std::shared_ptr<EventAdminBackend> backend, std::optional<QString> boothName,
                                 QString trash, QWidget* parent)
    : QWidget(parent), m_backend(std::move(backend)), m_boothName(std::move(boothName)),
      m_trash(std::move(trash)) {
    setObjectName(u"eventsAdminView"_s);
    // The stack fills this widget and owns the page the list is built on; sheets later open in the
    // same stack, so the list stays in being beneath them.
    m_stack = SheetStack::filling(this);

    m_listPage = m_stack->listPage();
    auto* page = new QVBoxLayout(m_listPage);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(0);
    auto* toolbar = new QHBoxLayout;
    toolbar->setContentsMargins(24, 12, 24, 0);
    toolbar->setSpacing(8);
    toolbar->addStretch(1);
    m_refresh = new QPushButton(u"Refresh"_s, m_listPage);
    m_refresh->setAutoDefault(false);
    m_new = new QPushButton(u"New event"_s, m_listPage);
    m_new->setObjectName(u"newEvent"_s);
    m_new->setAutoDefault(false);
    m_new->setIcon(QIcon(AdminLook::symbol(u"plus"_s, 14, Theme::text, m_listPage, QFont::DemiBold)));
    toolbar->addWidget(m_refresh);
    toolbar->addWidget(m_new);
    page->addLayout(toolbar);
    page->addWidget(EventScreenParts::makeScrollColumn(&m_column, m_listPage), 1);

    connect(m_refresh, &QPushButton::clicked, this, &EventsAdminView::refresh);
    connect(m_new, &QPushButton::clicked, this, &EventsAdminView::newEvent);
    // Comes last because rebuildList uses m_column and m_new. With no list and no error yet, it
    // shows the loading row and disables "New event".
    rebuildList();
}

EventsAdminView::~EventsAdminView() = default;

void EventsAdminView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A spontaneous show event comes from the window system, for example when a minimised window
    // is restored. Only a show made by the application loads the list again. The returned task is
    // dropped, since a QCoro task starts at once and runs on without its handle.
    if (!event->spontaneous()) {
        load();
    }
}

QCoro::Task<> EventsAdminView::load() {
    // The view can be deleted while the list is awaited. loadDefaults is a member, so it may be
    // called only after this pointer is tested again. The defaults are loaded even when the list
    // request failed.
    const QPointer<EventsAdminView> self(this);
    // Tasks are named before their co_await: GCC 12 destroys temporaries of a co_await expression twice.
    auto listing = run(R::ListEvents{});
    co_await listing;
    if (self) {
        auto defaults = loadDefaults();
        co_await defaults;
    }
}

void EventsAdminView::refresh() {
    run(R::ListEvents{});
}

QCoro::Task<std::optional<QString>> EventsAdminView::run(R request) {
    return runOn(this, m_backend, std::move(request));
}

// Static, with every argument taken by value: the coroutine's frame then owns the backend and the
// request, and the work can finish without the view.
QCoro::Task<std::optional<QString>> EventsAdminView::runOn(QPointer<EventsAdminView> view,
                                                           std::shared_ptr<EventAdminBackend> backend,
                                                           R request) {
    // The number is taken before the request is sent, so it reflects the order of sending, not of
    // answering. With the view already gone the number is 0 and is never used.
    const quint64 number = view ? ++view->m_sentRequests : 0;
    auto performing = backend->perform(std::move(request));
    const A answer = co_await performing;
    const auto* failed = answer.as<A::Failed>();
    // Without a view there is nothing to show, but the caller may be a save still in progress that
    // has to know whether this step failed, so the sentence is returned all the same.
    if (!view) {
        co_return failed ? std::optional<QString>(failed->message) : std::nullopt;
    }
    // A failure leaves m_list alone: the rows last received stay on show, with the sentence
    // beneath them.
    if (failed) {
        view->m_errorMessage = failed->message;
        view->rebuildList();
        co_return failed->message;
    }
    // Suppose requests 4 and 5 are sent and 5 answers first: its list is shown and m_listRequest
    // becomes 5. When 4 answers, 4 > 5 is false and its list is dropped.
    if (const auto* events = answer.as<A::Events>()) {
        // An answer to an older request than the one whose list is shown is out of date.
        if (number > view->m_listRequest) {
            view->m_list = events->list;
            view->m_listRequest = number;
        }
    }
    // Any answer that is not a failure clears the error, including one that carries no list or
    // whose list was too old to show.
    view->m_errorMessage.reset();
    view->rebuildList();
    co_return std::nullopt;
}

QCoro::Task<> EventsAdminView::loadDefaults() {
    // When the backend already knows the defaults, they are taken without a request and the
    // coroutine ends before its first suspension.
    if (std::optional<Omberly::ResolvedSettings> known = m_backend->boothDefaults()) {
        m_defaults = std::move(known);
        co_return;
    }
    const QPointer<EventsAdminView> self(this);
    // This copy keeps the backend alive across the wait, as m_backend goes with the view. The
    // request bypasses runOn, so it takes no number and cannot affect which list is shown.
    const std::shared_ptr<EventAdminBackend> backend = m_backend;
    auto asking = backend->perform(R::Settings{});
    const A answer = co_await asking;
    const auto* settings = answer.as<A::Settings>();
    // A failed answer leaves m_defaults as it was and shows no error; the edit form is then given
    // whatever m_defaults holds, possibly nothing.
    if (!self || !settings) {
        co_return;
    }
    const Omberly::BoothSettings& booth = settings->settings;
    Omberly::ResolvedSettings made;
    made.countdown = booth.countdown;
    made.copies = booth.copies;
    made.shareEnabled = booth.shareEnabled;
    made.filtersEnabled = booth.filtersEnabled;
    made.saveToPhotos = booth.saveToPhotos;
    made.autoGif = booth.autoGif;
    made.printMode = booth.printMode;
    // These two settings are optional in the booth's record; an absent one becomes the plain "off"
    // value, because the resolved record holds a definite value.
    made.retakeEachPhoto = booth.retakeEachPhoto.value_or(false);
    made.skinSmoothing = booth.skinSmoothing.value_or(Omberly::SkinSmoothing::off);
    // The rest keep the record's own: false, or absent (no printer named, no limit).
    self->m_defaults = made;
}

void EventsAdminView::newEvent() {
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // A placeholder identifier: the form makes the real one from the name on the first save.
    const Event event(Event::makeID(u"event"_s, now), QString(), wholeSeconds(now), {}, {}, {},
                      wholeSeconds(QDateTime::currentDateTimeUtc()));
    // The `true` marks the draft as new, and there is no logo to start with. The draft is kept in
    // m_editing until closeSheet clears it.
    m_editing = EventEditDraft{event, true, std::nullopt};
    EventEditView::Inputs inputs;
    inputs.draft = *m_editing;
    // The button is disabled until a list has arrived, but the method can also be called directly;
    // the form then gets an empty choice of layouts.
    inputs.layouts = m_list ? m_list->layouts : QList<Omberly::LayoutSummary>();
    inputs.isLive = false;
    inputs.defaults = m_defaults;
    inputs.emailConfigured = m_backend->emailConfigured();
    inputs.driveConfigured = m_backend->driveConfigured();
    inputs.links = m_backend->onlineLinks(event.id);
    inputs.openURL = openURL;
    auto* view = new EventEditView(std::move(inputs), saveOperation(), m_stack);
    connect(view, &EventEditView::closeRequested, this, &EventsAdminView::closeSheet);
    m_stack->openSheet(view);
}

void EventsAdminView::edit(const Event& event) {
    // The logo is the thumbnail that came with the list, so opening the form asks the backend for
    // no picture. An event without one gives an empty optional.
    m_editing = EventEditDraft{event, false, logo(event.id)};
    EventEditView::Inputs inputs;
    inputs.draft = *m_editing;
    inputs.layouts = m_list ? m_list->layouts : QList<Omberly::LayoutSummary>();
    inputs.isLive = isLive(event);
    inputs.defaults = m_defaults;
    inputs.emailConfigured = m_backend->emailConfigured();
    inputs.driveConfigured = m_backend->driveConfigured();
    inputs.links = m_backend->onlineLinks(event.id);
    // Set only here: a new event still has a placeholder identifier, so newEvent gives its form no
    // slideshow link.
    inputs.slideshowLink = m_backend->slideshowURL(event.id);
    inputs.openURL = openURL;
    auto* view = new EventEditView(std::move(inputs), saveOperation(), m_stack);
    connect(view, &EventEditView::closeRequested, this, &EventsAdminView::closeSheet);
    m_stack->openSheet(view);
}

EventEditView::OnSave EventsAdminView::saveOperation() {
    // Bound to this list by a guarded pointer: a save outlives a closed form, and the list may go first.
    AdminRun runner = [view = QPointer<EventsAdminView>(this), backend = m_backend](R request) {
        return runOn(view, backend, std::move(request));
    };
    // Each step of the save goes through runOn, so it is numbered like other requests and its
    // answer refreshes the list while the view exists. The captured backend lets the remaining
    // steps run after the view has gone.
    return [runner](Event event, LogoChange logo, LogoChange backdrop, LogoChange start, bool makeLive) {
        return saveEventEdit(runner, std::move(event), std::move(logo), std::move(backdrop), std::move(start),
                             makeLive);
    };
}

// Takes the event by value, since a reference could dangle once the coroutine is suspended. The
// answer is a whole list that does not point out the copy, so the identifiers known beforehand are
// collected first and compared afterwards.
QCoro::Task<> EventsAdminView::duplicate(Event event) {
    QSet<QString> known;
    if (m_list) {
        for (const Event& each : m_list->events) {
            known.insert(each.id);
        }
    }
    const QPointer<EventsAdminView> self(this);
    const std::shared_ptr<EventAdminBackend> backend = m_backend;
    // Counted by hand because this does not go through runOn, which would return only the failure
    // sentence and not the list needed below. The number must come from the same counter for the
    // age check to work.
    const quint64 number = ++m_sentRequests;
    auto duplicating = backend->duplicate(std::move(event));
    const A answer = co_await duplicating;
    if (!self) {
        co_return;
    }
    if (const auto* failed = answer.as<A::Failed>()) {
        self->m_errorMessage = failed->message;
        self->rebuildList();
        co_return;
    }
    const auto* events = answer.as<A::Events>();
    if (!events) {
        co_return;
    }
    self->m_errorMessage.reset();
    // The same age check as in runOn: a list from a later request stays on show.
    if (number > self->m_listRequest) {
        self->m_list = events->list;
        self->m_listRequest = number;
    }
    self->rebuildList();
    // Searches the answer's own list, not m_list, which may belong to another request. With a and
    // b known and a, c, b answered, c is opened for editing; the loop stops at the first new one.
    for (const Event& each : events->list.events) {
        if (!known.contains(each.id)) {
            self->edit(each);
            break;
        }
    }
}

void EventsAdminView::makeLive(const Event& event) {
    // Nothing is changed locally. The live mark follows m_list->activeEventID, so it moves only
    // when a newer list arrives.
    run(R::ActivateEvent{event.id});
}

void EventsAdminView::askToDelete(const Event& event) {
    // The event waits in m_delete while the question is open; the deletion is sent from
    // confirmDelete, not from here.
    m_delete.wait(event);
    QPushButton* move = nullptr;
    QMessageBox* box = EventScreenParts::makeDeleteQuestion(
        u"exclamationmark.triangle.fill"_s, u"Move \u201c"_s + event.name + u"\u201d to the Trash?"_s,
        deleteWarning(sessions(event), isLive(event), m_trash), u"Move to Trash"_s, &move, this);
    // makeDeleteQuestion hands back its confirming button through `move`. Every other button
    // counts as a refusal, so the choice does not depend on button texts or roles.
    connect(box, &QMessageBox::buttonClicked, this, [this, move](QAbstractButton* clicked) {
        if (clicked == move) {
            confirmDelete();
        } else {
            dismissDelete();
        }
    });
    m_delete.open(box, this);
}

void EventsAdminView::confirmDelete() {
    // With no event waiting, take() gives nothing and no request is sent, so calling this without
    // an open question does no harm.
    if (const std::optional<Event> event = m_delete.take()) {
        run(R::DeleteEvent{event->id});
    }
}

void EventsAdminView::dismissDelete() {
    m_delete.dismiss();
}

void EventsAdminView::showReport(const Event& event) {
    m_reporting = event;
    auto* view = new EventReportView(m_backend, event, m_stack);
    // Handed over before the sheet opens, so the export button has its path chooser from the
    // start.
    view->chooseExportPath = chooseExportPath;
    connect(view, &EventReportView::doneRequested, this, &EventsAdminView::closeSheet);
    m_stack->openSheet(view);
}

void EventsAdminView::showPhotos(const Event& event) {
    m_photos = event;
    auto* view = new EventPhotosView(m_backend, event, m_stack);
    connect(view, &EventPhotosView::doneRequested, this, &EventsAdminView::closeSheet);
    m_stack->openSheet(view);
}

void EventsAdminView::closeSheet() {
    // The sheets share this one way out, so all three records are cleared without asking which
    // sheet was open.
    m_editing.reset();
    m_photos.reset();
    m_reporting.reset();
    m_stack->closeSheet();
}

void EventsAdminView::perform(Action action, const Event& event) {
    // There is no default case, so a compiler that checks enum switches can point out an action
    // added without a branch here.
    switch (action) {
    case Action::makeLive:
        makeLive(event);
        break;
    case Action::edit:
        edit(event);
        break;
    case Action::duplicate:
        duplicate(event);
        break;
    case Action::report:
        showReport(event);
        break;
    case Action::photos:
        showPhotos(event);
        break;
    case Action::remove:
        askToDelete(event);
        break;
    }
}

void EventsAdminView::showMenu(const Event& event, const QPoint& globalPosition) {
    // The entries are chosen by whether the event is live when the menu opens. The event is
    // captured by value because an answer can rebuild the rows while the menu is still up.
    EventScreenParts::popUpMenu<Action>(
        actions(isLive(event)), Action::remove, globalPosition,
        [this, event](Action action) { perform(action, event); }, this);
}

bool EventsAdminView::isLive(const Event& event) const {
    return m_list && m_list->activeEventID == event.id;
}

qint64 EventsAdminView::sessions(const Event& event) const {
    // Having no list and having no entry in it are both read as 0, so captions and the delete
    // question always get a number.
    if (!m_list) {
        return 0;
    }
    const auto found = m_list->sessionCounts.find(event.id);
    return found == m_list->sessionCounts.end() ? 0 : found->second;
}

std::optional<QByteArray> EventsAdminView::logo(const QString& eventID) const {
    if (!m_list) {
        return std::nullopt;
    }
    const auto found = m_list->logoThumbnails.find(eventID);
    return found == m_list->logoThumbnails.end() ? std::nullopt : std::optional<QByteArray>(found->second);
}

QList<EventRow*> EventsAdminView::rows() const {
    // Looks only inside the current content widget. Rows of the previous one may still await
    // deletion, but they hang under a different parent and are not found.
    return m_listContent ? m_listContent->findChildren<EventRow*>() : QList<EventRow*>();
}

EventEditView* EventsAdminView::editView() const {
    // The stack holds one current sheet of varying kind; the cast gives null when there is none or
    // it is another kind, so at most one of these three getters answers.
    return qobject_cast<EventEditView*>(m_stack->sheet());
}

EventPhotosView* EventsAdminView::photosView() const {
    return qobject_cast<EventPhotosView*>(m_stack->sheet());
}

EventReportView* EventsAdminView::reportView() const {
    return qobject_cast<EventReportView*>(m_stack->sheet());
}

void EventsAdminView::rebuildList() {
    // Deletion is deferred because a rebuild can be set off from a signal of a row inside this
    // widget, whose code is then still running. Hiding it at once keeps the old and new rows from
    // showing together.
    if (m_listContent) {
        m_listContent->hide();
        m_listContent->deleteLater();
    }
    // These pointed into the content just discarded. Each is set again only if its section is
    // built below, so null means that part is not on show.
    m_booth = nullptr;
    m_loading = nullptr;
    m_errorRow = nullptr;
    m_footer = nullptr;
    QWidget* parent = m_column->parentWidget();
    m_listContent = new QWidget(parent);
    auto* layout = new QVBoxLayout(m_listContent);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(EventScreenParts::sectionSpacing);

    if (m_boothName) {
        auto* section = new FormSection({}, {}, m_listContent);
        auto* line = new NoticeLine(section->card());
        line->set(u"macbook"_s, u"Managing events on \u201c"_s + *m_boothName + u"\u201d"_s, Theme::text,
                  AdminLook::Sizes::body);
        section->addRow(line);
        m_booth = line->findChild<QLabel*>(QString(), Qt::FindDirectChildrenOnly);
        layout->addWidget(section);
    }
    // Three states are told apart: a list shows its rows, neither list nor error shows the loading
    // line, and an error without a list shows the error alone. With both a list and an error, the
    // rows come first and the error follows.
    if (m_list) {
        auto* section = new FormSection({}, listFooterText(hasTouchScreen()), m_listContent);
        m_footer = section->footerLabel();
        for (const Event& event : m_list->events) {
            auto* row = new EventRow(event, isLive(event), sessions(event), logo(event.id), section->card());
            // The handlers capture a copy of the event, as m_list can be replaced while a form or
            // menu opened from this row is in use.
            connect(row, &EventRow::openRequested, this, [this, event] { edit(event); });
            connect(row, &EventRow::makeLiveRequested, this, [this, event] { makeLive(event); });
            connect(row, &EventRow::menuRequested, this,
                    [this, event](const QPoint& at) { showMenu(event, at); });
            section->addRow(row);
        }
        // An empty list hides only the card, which would be a bare frame; the footer belongs to
        // the section and remains.
        section->card()->setVisible(!m_list->events.isEmpty());
        layout->addWidget(section);
    } else if (!m_errorMessage) {
        auto* section = new FormSection({}, {}, m_listContent);
        auto* row = new QWidget(section->card());
        auto* rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(0, 0, 0, 0);
        auto* progress = new QProgressBar(row);
        // Equal bounds of 0 make the bar a moving busy indicator, as the duration of the request
        // is unknown.
        progress->setRange(0, 0);
        progress->setFixedWidth(80);
        progress->setAccessibleName(u"Loading events"_s);
        m_loading = new QLabel(u"Loading events…"_s, row);
        m_loading->setProperty("role", u"secondary"_s);
        rowLayout->addWidget(progress);
        rowLayout->addWidget(m_loading);
        rowLayout->addStretch(1);
        section->addRow(row);
        layout->addWidget(section);
    }
    if (m_errorMessage) {
        auto* section = new FormSection({}, {}, m_listContent);
        m_errorRow = EventScreenParts::makeFailureLabel(*m_errorMessage, section->card());
        section->addRow(m_errorRow);
        layout->addWidget(section);
    }
    layout->addStretch(1);
    m_column->insertWidget(0, m_listContent, 1);
    AdminLook::adoptFonts(m_listContent);
    // A new event's form takes its layouts from the list, so the button waits for the first one. A
    // later failure keeps m_list, and with it the button.
    m_new->setEnabled(m_list.has_value());
}

} // namespace Snapwell
