/*
 * Builds the form that edits one event and saves it. The constructor lays the sections out in one
 * column or on a page per tab, and the rows write the operator's changes into m_event, the working
 * copy; chosen pictures stay in their PictureRow objects until a save collects them. refresh
 * derives the buttons, the slideshow row and the error notice from the current state, so it has to
 * follow a change to what it reads. save hands the event and the picture changes to m_onSave,
 * waits for the answer, and then either shows the failure or asks to be closed.
 */
#include "admin/EventEditView.h"

#include "admin/AdminForm.h"
#include "admin/AdminLook.h"
#include "admin/DefaultableRows.h"
#include "admin/EventScreenParts.h"
#include "admin/GuestExtrasSection.h"
#include "admin/OnlineEventSection.h"
#include "admin/Preflight.h"
#include "uikit/Theme.h"

#include <QButtonGroup>
#include <QCalendarWidget>
#include <QDateEdit>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTextCharFormat>
#include <QVBoxLayout>

namespace Snapwell {

using namespace Qt::Literals::StringLiterals;

namespace {

const QString kSettingsFooter = u"\u201cBooth default\u201d follows the booth's own settings, now and when "
                                u"they change; the value in brackets is "
                                u"what the booth uses today. Guests scan the QR code to open their photo on "
                                u"their phone. Two kinds: on this "
                                u"Wi-Fi (the phone must be on the same Wi-Fi as the booth), or online when "
                                u"the online gallery is on (works "
                                u"on mobile data, no venue Wi-Fi needed). Turned off, the result screen "
                                u"shows no QR code. Saving to the Lumabo Albums "
                                u"folder adds each session to an album named after the event in that folder "
                                u"(in the booth's Pictures folder); the booth checks that it may write there "
                                u"when you turn it on. Softens skin on faces in every photo, on this "
                                u"device. Eyes, lips and hair stay "
                                u"sharp. GIFs and boomerangs are left as shot."_s;
// The booth's own editor says it in its words, with the way to the booth's own settings.
const QString kOwnSettingsFooter =
    u"\u201cBooth default\u201d follows the booth's own settings, now and when they change; the value in "
    u"brackets is what the booth uses today. Change the booth's settings in General. Saving to the Lumabo "
    u"Albums folder adds each session to an album named after the event in that folder (in the booth's "
    u"Pictures folder); the booth checks that it may write there when you turn it on."_s;
// kOwnSettingsFooter leaves skin smoothing out, so in the tabbed editor the row carries this text
// as its tooltip instead.
const QString kSkinSmoothingTip =
    u"Softens skin on faces in every photo, on this device. Eyes, lips and hair "
    u"stay sharp. GIFs and boomerangs are left as shot."_s;
// Serves twice: as the footer where the slideshow has a section of its own, and as the switch's
// tooltip where it sits in the Settings card.
const QString kSlideshowFooter =
    u"The slideshow shows the event's photos one after another, newest first, and adds each new one as it is "
    u"taken. Open its address in the browser of a TV, projector or laptop on the same Wi-Fi as the booth. "
    u"Photos "
    u"you hide are left out."_s;

// Spaces and tabs only: a name of line breaks is trimmed on save anyway.
bool blankName(const QString& name) {
    for (const QChar c : name) {
        if (c != u' ' && c != u'\t') {
            return false;
        }
    }
    // An empty name never enters the loop and so counts as blank too.
    return true;
}

// The pages keep this width however wide the window is; the column beside them takes the rest.
constexpr int kTabbedFormWidth = 520;

} // namespace

// The order here is the order of the segments on screen and of the pages in the stack. Elsewhere a
// Tab is cast straight to an index into those lists, so the enumerators must count up from 0 in
// this same order.
const QList<EventEditView::Tab>& EventEditView::tabs() {
    static const QList<Tab> all{Tab::event, Tab::look, Tab::settings, Tab::guests};
    return all;
}

QString EventEditView::tabTitle(Tab tab) {
    switch (tab) {
    case Tab::event:
        return u"Event"_s;
    case Tab::look:
        return u"Look"_s;
    case Tab::settings:
        return u"Settings"_s;
    case Tab::guests:
        return u"Guests & sharing"_s;
    }
    // Reached only by a value outside the enumeration; it gives an empty title.
    return {};
}

// A text field bound to an optional text: empty stores absent, anything else exactly as typed.
QLineEdit* EventEditView::optionalField(const QString& title, const QString& placeholder,
                                        std::optional<QString>& value, FormSection* section) {
    // The handler below keeps a reference to `value`, so the optional must live as long as the
    // field. The callers pass members of m_event.branding, which belongs to this form.
    auto* row = new FieldRow(title, false, section->card());
    row->field()->setPlaceholderText(placeholder);
    row->field()->setText(value.value_or(QString()));
    // textEdited fires for typing but not for setText, so filling in the stored value does not
    // report an edit.
    connect(row->field(), &QLineEdit::textEdited, this, [this, &value](const QString& text) {
        value = text.isEmpty() ? std::nullopt : std::optional<QString>(text);
        emit edited();
    });
    section->addRow(row);
    return row->field();
}

// A value in inputs.tabbed decides two things at once: the paged layout and, through m_ownEditor,
// the wording of the booth's own editor. The initialisers move only some parts out of `inputs`;
// the draft's logo, the stored files and openURL are still read further down, so they must not be
// moved here.
EventEditView::EventEditView(Inputs inputs, OnSave onSave, QWidget* parent)
    : QWidget(parent), m_event(std::move(inputs.draft.event)), m_isNew(inputs.draft.isNew),
      m_ownEditor(inputs.tabbed.has_value()), m_isLive(inputs.isLive), m_defaults(inputs.defaults),
      m_emailConfigured(inputs.emailConfigured), m_driveConfigured(inputs.driveConfigured),
      m_links(std::move(inputs.links)), m_slideshowLink(std::move(inputs.slideshowLink)),
      m_galleryLoopback(std::move(inputs.galleryLoopback)), m_layoutList(std::move(inputs.layouts)),
      m_printers(std::move(inputs.printers)), m_onSave(std::move(onSave)) {
    setObjectName(u"eventEditView"_s);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    QHBoxLayout* buttons = nullptr;
    layout->addWidget(EventScreenParts::makeHeader(title(), &m_titleLabel, &buttons, this));
    m_cancel = new QPushButton(u"Cancel"_s, this);
    // In a dialog, a push button with autoDefault can be pressed by Return; Cancel must not be.
    m_cancel->setAutoDefault(false);
    m_progress = new QProgressBar(this);
    // A range of 0 to 0 makes a busy bar with no percentage, as a save reports nothing until it
    // ends. refresh shows either this bar or the Save button, never both.
    m_progress->setRange(0, 0);
    m_progress->setFixedWidth(80);
    m_progress->setAccessibleName(u"Saving"_s);
    m_save = new QPushButton(u"Save"_s, this);
    m_save->setObjectName(u"eventSave"_s);
    AdminLook::makeProminent(m_save);
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_progress);
    buttons->addWidget(m_save);
    // One column for every page, or a page per tab.
    m_tab = inputs.tabbed;
    // Holds one layout per tab, indexed by the tab's number. The one-column form fills it with the
    // same layout four times, so the code that adds sections needs no second version.
    QList<QVBoxLayout*> columns;
    if (m_tab) {
        auto* bar = new QWidget(this);
        auto* barRow = new QHBoxLayout(bar);
        barRow->setContentsMargins(20, 12, 20, 12);
        barRow->setSpacing(0);
        auto* group = new QButtonGroup(bar);
        barRow->addStretch(1);
        for (const Tab each : tabs()) {
            // "&" shows as itself, not as a shortcut mark.
            auto* segment = new QPushButton(QString(tabTitle(each)).replace(u"&"_s, u"&&"_s), bar);
            segment->setAccessibleName(tabTitle(each));
            segment->setObjectName(u"eventTab"_s);
            segment->setCheckable(true);
            segment->setAutoDefault(false);
            // The style sheet below selects on this property to round only the outer corners of
            // the row. It is set before the sheet is applied, because Qt does not restyle a widget
            // by itself when a dynamic property changes later.
            segment->setProperty("segment", each == tabs().front()  ? u"first"_s
                                            : each == tabs().back() ? u"last"_s
                                                                    : u"middle"_s);
            // A button group is exclusive by default, so checking one segment unchecks the others;
            // setTab relies on that.
            group->addButton(segment);
            barRow->addWidget(segment);
            m_tabButtons.append(segment);
            connect(segment, &QPushButton::clicked, this, [this, each] { setTab(each); });
        }
        barRow->addStretch(1);
        bar->setStyleSheet(
            u"QPushButton#eventTab { background: %1; color: %2; border: 1px solid %3; border-radius: 0; "
            u"padding: 5px 16px; min-width: 70px; }"
            u"QPushButton#eventTab[segment=\"first\"] { border-top-left-radius: 7px; "
            u"border-bottom-left-radius: 7px; }"
            u"QPushButton#eventTab[segment=\"last\"] { border-top-right-radius: 7px; "
            u"border-bottom-right-radius: 7px; }"
            u"QPushButton#eventTab:checked { background: %4; color: %5; }"_s.arg(
                AdminLook::css(AdminLook::control), AdminLook::css(Theme::secondary),
                AdminLook::css(Theme::withOpacity(Theme::paper, 0.12)),
                AdminLook::css(Theme::withOpacity(Theme::paper, 0.24)), AdminLook::css(Theme::paper)));
        layout->addWidget(bar);
        layout->addWidget(makeDivider(Qt::Horizontal, this));
        auto* body = new QHBoxLayout;
        body->setContentsMargins(0, 0, 0, 0);
        body->setSpacing(0);
        m_pages = new QStackedWidget(this);
        m_pages->setFixedWidth(kTabbedFormWidth);
        // Adds the pages in the order of tabs(), so that a page's place in the stack, in
        // m_pageList and in `columns` is the same number.
        for (qsizetype index = 0; index < tabs().size(); ++index) {
            QVBoxLayout* page = nullptr;
            QScrollArea* scroll = EventScreenParts::makeScrollColumn(&page, m_pages);
            // Narrower margins: the page is a fixed column beside the preview.
            scroll->widget()->layout()->setContentsMargins(20, 16, 12, 20);
            m_pages->addWidget(scroll);
            m_pageList.append(scroll);
            columns.append(page);
        }
        m_scroll = qobject_cast<QScrollArea*>(m_pageList.front());
        body->addWidget(m_pages);
        m_side = new QVBoxLayout;
        m_side->setContentsMargins(8, 20, 20, 0);
        m_side->setSpacing(10);
        body->addLayout(m_side, 1);
        layout->addLayout(body, 1);
    } else {
        layout->addWidget(makeDivider(Qt::Horizontal, this));
        QVBoxLayout* column = nullptr;
        m_scroll = EventScreenParts::makeScrollColumn(&column, this);
        layout->addWidget(m_scroll, 1);
        // The sections then stand one under another in the order the constructor adds them: event,
        // look, layouts, settings, slideshow, guest extras, online and the error notice.
        columns = {column, column, column, column};
    }
    const auto page = [&](Tab tab) {
        return columns[static_cast<qsizetype>(tab)];
    };
    // A section's parent must be the widget its page's layout belongs to, which differs from tab
    // to tab in the paged form.
    const auto pageWidget = [&](Tab tab) {
        return page(tab)->parentWidget();
    };

    page(Tab::event)->addWidget(buildEvent(pageWidget(Tab::event)));
    page(Tab::look)->addWidget(buildLook(pageWidget(Tab::look)));
    // Logo bytes carried by the draft win over the stored file; empty bytes count as none, and the
    // file is then tried. The start picture and the backdrop have no such bytes and come from
    // their files alone.
    if (inputs.draft.logo && !inputs.draft.logo->isEmpty()) {
        m_logo->showStored(*inputs.draft.logo);
    } else if (inputs.storedFiles.logo) {
        m_logo->showStoredFile(*inputs.storedFiles.logo);
    }
    if (inputs.storedFiles.start) {
        m_start->showStoredFile(*inputs.storedFiles.start);
    }
    if (inputs.storedFiles.backdrop) {
        m_backdrop->showStoredFile(*inputs.storedFiles.backdrop);
    }
    m_layouts = new EventLayoutsSection(m_event.layoutIDs, m_layoutList, pageWidget(Tab::event));
    // The layout list may still be on its way when the form opens; setLayouts delivers it later.
    if (inputs.layoutsPending) {
        m_layouts->awaitLayouts();
    }
    page(Tab::event)->addWidget(m_layouts);
    page(Tab::settings)->addWidget(buildSettings(pageWidget(Tab::settings)));
    // The tabbed editor has already put the slideshow rows into the Settings card, in
    // buildSettings. Exactly one of the two places calls addSlideshowRows, and refresh depends on
    // that because it uses m_slideshowRow without a check.
    if (!m_ownEditor) {
        page(Tab::settings)->addWidget(buildSlideshow(pageWidget(Tab::settings)));
    }
    m_extras = new GuestExtrasSection(m_event.settings, m_emailConfigured, pageWidget(Tab::guests));
    page(Tab::guests)->addWidget(m_extras);

    m_online = new OnlineEventSection(m_event.settings, m_driveConfigured, m_links.gallery, m_links.drive,
                                      inputs.openURL, pageWidget(Tab::guests));
    // This carries the online section's choices back into the working copy. The other direction is
    // setSettings, which the public gallery switch calls when it changes the same settings.
    connect(m_online, &OnlineEventSection::choicesChanged, this,
            [this](const OnlineEventSection::Choices& choices) { choices.applyTo(m_event.settings); });
    page(Tab::guests)->addWidget(m_online);

    // The failure of a save: under the form, or in a tabbed form above the column beside it, where it
    // shows whichever tab is on.
    m_errorSection = new FormSection({}, {}, m_side ? this : pageWidget(Tab::guests));
    m_error = new NoticeLine(m_errorSection->card());
    m_errorSection->addRow(m_error);
    if (m_side) {
        m_errorSection->setMaximumWidth(360);
        m_side->addWidget(m_errorSection);
    } else {
        page(Tab::guests)->addWidget(m_errorSection);
    }
    // In the one-column form this loop meets the same layout four times. Looking for a spacer at
    // the end keeps the stretch from being added again on each pass.
    for (QVBoxLayout* each : columns) {
        if (each->count() == 0 || each->itemAt(each->count() - 1)->spacerItem() == nullptr) {
            each->addStretch(1);
        }
    }
    connect(m_logo, &PictureRow::changed, this, &EventEditView::edited);
    connect(m_start, &PictureRow::changed, this, &EventEditView::edited);
    connect(m_accent, &OptionalColorRow::edited, this, &EventEditView::edited);
    connect(m_background, &OptionalColorRow::edited, this, &EventEditView::edited);
    if (m_tab) {
        // Runs once the pages and segments exist, to show the requested tab and check its segment;
        // until then no segment is checked.
        setTab(*m_tab);
    }

    // Return in a field stays in the form: it must not press the admin window's default button and close
    // the window over unsaved edits.
    for (QLineEdit* field : findChildren<QLineEdit*>()) {
        // findChildren sees only the fields that exist at this moment, so this has to come after
        // all sections are built. A field created later would need the filter installed on its
        // own.
        field->installEventFilter(this);
    }
    connect(m_cancel, &QPushButton::clicked, this, &EventEditView::cancel);
    // The returned task can be dropped: a QCoro coroutine starts at once and runs to its end
    // without anyone holding its task.
    connect(m_save, &QPushButton::clicked, this, [this] { save(); });
    AdminLook::adoptFonts(this);
    // The first refresh needs the buttons, the slideshow row and the error section in place, so it
    // stays behind everything that builds them.
    refresh();
    if (m_isNew) {
        m_name->setFocus();
    }
}

// Builds the name, the date and the live row. The name is the one field here that decides whether
// Save is enabled, so each keystroke goes through refresh as well as into the working copy.
QWidget* EventEditView::buildEvent(QWidget* parent) {
    auto* section = new FormSection(u"Event"_s, {}, parent);
    auto* nameRow = new FieldRow(u"Name"_s, false, section->card());
    m_name = nameRow->field();
    m_name->setObjectName(u"eventName"_s);
    m_name->setPlaceholderText(u"Maya & Leo's wedding"_s);
    m_name->setText(m_event.name);
    connect(m_name, &QLineEdit::textEdited, this, [this](const QString& text) {
        m_event.name = text;
        refresh();
        emit edited();
    });
    section->addRow(nameRow);

    auto* dateRow = new QWidget(section->card());
    auto* dateLayout = new QHBoxLayout(dateRow);
    dateLayout->setContentsMargins(0, 0, 0, 0);
    dateLayout->addWidget(new QLabel(u"Date"_s, dateRow));
    dateLayout->addStretch(1);
    m_date = new QDateEdit(dateRow);
    m_date->setObjectName(u"eventDate"_s);
    m_date->setAccessibleName(u"Date"_s);
    m_date->setCalendarPopup(true);
    m_date->setDisplayFormat(u"d MMM yyyy"_s);
    m_date->setMinimumWidth(150);
    // The event's moment is shown as a local day. Setting it before dateChanged is connected keeps
    // the mere opening of the form from rewriting the stored date.
    m_date->setDate(m_event.date.toLocalTime().date());
    // Dressed like the admin window's pickers.
    m_date->setStyleSheet(
        u"QDateEdit { background: %1; border: 1px solid %2; border-radius: 6px; padding: 5px 8px; color: %3; "
        u"}"
        u"QDateEdit:focus { border-color: %4; }"
        u"QDateEdit::drop-down { border: none; width: 24px; }"
        u"QDateEdit::down-arrow { image: url(:/icons/operator/combo-arrow.svg); width: 11px; height: 11px; }"_s
            .arg(AdminLook::css(AdminLook::control), AdminLook::css(Theme::withOpacity(Theme::paper, 0.2)),
                 AdminLook::css(Theme::paper), AdminLook::css(Theme::accent)));
    // The calendar's stock red for weekends is too dark to read on the popup's dark ground.
    QTextCharFormat weekend;
    weekend.setForeground(Theme::accent);
    for (const Qt::DayOfWeek day : {Qt::Saturday, Qt::Sunday}) {
        m_date->calendarWidget()->setWeekdayTextFormat(day, weekend);
    }
    dateLayout->addWidget(m_date);
    connect(m_date, &QDateEdit::dateChanged, this, [this](QDate date) {
        // The day changes; the time of day stays as it was.
        const QDateTime local = m_event.date.toLocalTime();
        // In a zone two hours ahead of UTC, an event stored as 14 June 22:30 UTC shows as 15 June,
        // 00:30 local. Picking 20 June keeps 00:30 and stores 19 June 22:30 UTC.
        m_event.date = wholeSeconds(QDateTime(date, local.time()).toUTC());
    });
    section->addRow(dateRow);

    m_live = new EventLiveRow(m_isLive, m_makeLive, section->card());
    section->addRow(m_live);
    // The row may come without a switch, hence the check. A click has to reach refresh because the
    // Save button's text depends on m_makeLive.
    if (m_live->makeLiveSwitch() != nullptr) {
        connect(m_live->makeLiveSwitch(), &ToggleSwitch::clicked, this, [this] { refresh(); });
    }
    return section;
}

// Stacks the three picture and text sections in one holder, so that the constructor can add them
// to a page as a single widget.
QWidget* EventEditView::buildLook(QWidget* parent) {
    auto* holder = new QWidget(parent);
    auto* layout = new QVBoxLayout(holder);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(EventScreenParts::sectionSpacing);
    // A reference, not a copy: the rows made below are given its members, and edits have to land
    // in m_event itself.
    Omberly::EventBranding& branding = m_event.branding;

    auto* look = new FormSection(m_ownEditor ? u"Branding"_s : u"Title and logo"_s, {}, holder);
    m_titleField = optionalField(m_ownEditor ? u"Welcome title"_s : u"Title"_s, u"the event name"_s,
                                 branding.title, look);
    optionalField(u"Subtitle"_s,
                  m_ownEditor ? u"Maya & Leo \u00b7 14 June"_s : u"Saturday \u00b7 The Old Mill"_s,
                  branding.subtitle, look);
    m_accent = new OptionalColorRow(u"Accent colour"_s, branding.accentHex, Theme::accent, look->card());
    look->addRow(m_accent);
    m_background =
        new OptionalColorRow(u"Background"_s, branding.backgroundHex, Theme::background, look->card());
    look->addRow(m_background);
    // The branding names no logo file here, so this row starts with false; the constructor then
    // shows the logo from the draft's bytes or its stored file. The start picture and the backdrop
    // are named in the branding and pass on whether a name is there.
    m_logo = new PictureRow(EventPicture::logo, false, look->card());
    look->addRow(m_logo);
    layout->addWidget(look);

    auto* welcome =
        m_ownEditor ? new FormSection(
                          u"Welcome screen"_s,
                          u"Without a picture the welcome screen shows the live camera. A picture fills the "
                          u"screen behind the title."_s,
                          holder)
                    : new FormSection(
                          u"Welcome picture and button"_s,
                          u"Without a picture the welcome screen shows the live camera. A picture fills the "
                          u"screen behind the title; landscape, at least 2000 px wide, with the important "
                          u"part away from the lower left where the title sits."_s,
                          holder);
    // m_start is the picture behind the welcome title, handed to the save as a change of its own;
    // the branding keeps only its file name.
    m_start = new PictureRow(EventPicture::start, branding.startImageFile.has_value(), welcome->card());
    welcome->addRow(m_start);
    optionalField(u"Button text"_s, u"Tap to start"_s, branding.startButtonText, welcome);
    layout->addWidget(welcome);

    auto* backdrop = new FormSection(
        u"Virtual backdrop"_s,
        m_ownEditor
            ? u"Guests are cut out on this computer and placed over the picture in every photo."_s
            : u"Guests are cut out on the device and placed over this picture in every photo. Works best "
              u"with even lighting and space between people and the wall."_s,
        holder);
    m_backdrop = new PictureRow(EventPicture::backdrop, branding.backdropFile.has_value(), backdrop->card());
    backdrop->addRow(m_backdrop);
    layout->addWidget(backdrop);
    if (m_ownEditor) {
        // The editor's logo row is its buttons alone; a picture it has is replaced with "Replace…".
        m_logo->setTileShown(false);
        m_logo->setReplaceText(rules(EventPicture::logo).chooseText);
        m_start->setReplaceText(u"Replace\u2026"_s);
        m_backdrop->setReplaceText(u"Replace\u2026"_s);
    }

    // "Remove" also forgets the stored file name in the working copy.
    connect(m_start, &PictureRow::removed, this, [this] { m_event.branding.startImageFile.reset(); });
    // Without this, the saved event would still name a backdrop that the operator has removed.
    connect(m_backdrop, &PictureRow::removed, this, [this] { m_event.branding.backdropFile.reset(); });
    return holder;
}

// Builds the rows whose value may be absent, meaning that the booth's own setting applies, each
// next to the value it would fall back to. Must run before the online section is made, in the
// constructor's order, so the gallery switch below allows for m_online being null.
QWidget* EventEditView::buildSettings(QWidget* parent) {
    m_settings = new FormSection(u"Settings"_s, m_ownEditor ? kOwnSettingsFooter : kSettingsFooter, parent);
    Omberly::EventSettings& settings = m_event.settings;
    // When the booth's settings are not known, this is empty and the rows receive no fallback
    // value.
    const std::optional<Omberly::ResolvedSettings>& d = m_defaults;
    QWidget* card = m_settings->card();
    m_settings->addRow(new DefaultableNumberRow(u"Countdown"_s, u"s"_s, settings.countdown,
                                                d ? std::optional<qint64>(d->countdown) : std::nullopt, 1, 10,
                                                card));
    m_settings->addRow(new DefaultableNumberRow(u"Print copies"_s, QString(), settings.copies,
                                                d ? std::optional<qint64>(d->copies) : std::nullopt, 1, 10,
                                                card));
    m_settings->addRow(new DefaultablePrintModeRow(
        settings.printMode, d ? std::optional<Omberly::PrintMode>(d->printMode) : std::nullopt, card));
    // The printer row appears only when a list of printers was supplied. An empty list is still a
    // list and gets the row.
    if (m_printers) {
        m_printer = new DefaultablePrinterRow(settings.printerName, d ? d->printerName : std::nullopt,
                                              *m_printers, card);
        m_settings->addRow(m_printer);
    }
    const auto toggle = [&](const QString& label, std::optional<bool>& field,
                            bool Omberly::ResolvedSettings::*fallback) {
        // The pointer to member picks the same setting from the booth's defaults that `field`
        // overrides in the event, so a toggle's two arguments must name the same setting.
        m_settings->addRow(new DefaultableToggleRow(
            label, field, d ? std::optional<bool>((*d).*fallback) : std::nullopt, card));
    };
    toggle(u"QR code for guests' phones"_s, settings.shareEnabled, &Omberly::ResolvedSettings::shareEnabled);
    toggle(u"Photo filters"_s, settings.filtersEnabled, &Omberly::ResolvedSettings::filtersEnabled);
    toggle(u"Retake each photo"_s, settings.retakeEachPhoto, &Omberly::ResolvedSettings::retakeEachPhoto);
    auto* smoothing = new DefaultableSkinSmoothingRow(
        settings.skinSmoothing, d ? std::optional<Omberly::SkinSmoothing>(d->skinSmoothing) : std::nullopt,
        card);
    if (m_ownEditor) {
        smoothing->setToolTip(kSkinSmoothingTip);
    }
    m_settings->addRow(smoothing);
    toggle(u"GIF of the poses (photo layouts)"_s, settings.autoGif, &Omberly::ResolvedSettings::autoGif);
    toggle(u"Save to the Lumabo Albums folder (one album per event)"_s, settings.saveToPhotos,
           &Omberly::ResolvedSettings::saveToPhotos);

    m_publicGallery = new ToggleSwitch(u"Guests can browse all event photos"_s, card);
    m_publicGallery->setChecked(settings.publicGallery.value_or(false));
    connect(m_publicGallery, &ToggleSwitch::clicked, this, [this](bool on) {
        // On stores true and off clears the value, so this switch never writes false. An absent
        // value reads as off when the form opens, not as a booth default.
        m_event.settings.publicGallery = on ? std::optional<bool>(true) : std::nullopt;
        // The online section's note follows whether guests may browse the gallery.
        if (m_online != nullptr) {
            m_online->setSettings(m_event.settings);
        }
    });
    m_settings->addRow(m_publicGallery);
    if (m_ownEditor) {
        addSlideshowRows(m_settings);
    }
    return m_settings;
}

QWidget* EventEditView::buildSlideshow(QWidget* parent) {
    auto* section = new FormSection(u"Slideshow"_s, kSlideshowFooter, parent);
    addSlideshowRows(section);
    return section;
}

// Adds the switch and, beneath it, one row with the address or the reason there is none. Each of
// the three branches must set m_slideshowRow and either m_slideshowField or m_slideshowText,
// because slideshowText reads the field if there is one and otherwise the label.
void EventEditView::addSlideshowRows(FormSection* section) {
    m_slideshow = new ToggleSwitch(u"Live slideshow for a TV"_s, section->card());
    if (m_ownEditor) {
        m_slideshow->setToolTip(kSlideshowFooter);
    }
    m_slideshow->setChecked(m_event.settings.liveSlideshow.value_or(false));
    connect(m_slideshow, &ToggleSwitch::clicked, this, [this](bool on) {
        // Stored as true or absent, like the public gallery. The refresh that follows shows or
        // hides the address row.
        m_event.settings.liveSlideshow = on ? std::optional<bool>(true) : std::nullopt;
        refresh();
    });
    section->addRow(m_slideshow);

    if (m_slideshowLink && m_ownEditor) {
        // The address under its title in a read-only field: a long one scrolls in the narrow column
        // rather than widening it, and is copied whole.
        const QString address = m_slideshowLink->toString(QUrl::FullyEncoded);
        auto* row = new QWidget(section->card());
        auto* column = new QVBoxLayout(row);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(4);
        column->addWidget(new QLabel(u"Open on the TV"_s, row));
        m_slideshowField = new QLineEdit(address, row);
        m_slideshowField->setObjectName(u"slideshowAddress"_s);
        m_slideshowField->setAccessibleName(u"Open on the TV"_s);
        m_slideshowField->setReadOnly(true);
        m_slideshowField->setToolTip(address);
        m_slideshowField->setFont(Theme::monospacedFont(AdminLook::Sizes::callout));
        // A line edit leaves its cursor at the end of the text it is given, which would scroll a
        // long address to its tail; this shows the beginning.
        m_slideshowField->setCursorPosition(0);
        column->addWidget(m_slideshowField);
        m_slideshowRow = row;
    } else if (m_slideshowLink) {
        auto* row =
            new ValueRow(u"Open on the TV"_s, m_slideshowLink->toString(QUrl::FullyEncoded), section->card());
        row->valueLabel()->setFont(Theme::monospacedFont(AdminLook::Sizes::callout));
        row->valueLabel()->setTextInteractionFlags(Qt::TextSelectableByMouse);
        m_slideshowRow = row;
        m_slideshowText = row->valueLabel();
    } else {
        QString text;
        if (m_ownEditor) {
            // On the booth itself the address is missing while it has no network address, or while its
            // gallery is kept on this computer.
            if (m_isNew) {
                // Tested first, so a new event gets this text whatever the state of the network or
                // the gallery.
                text = u"Save the event to get the slideshow's address."_s;
            } else if (m_galleryLoopback) {
                text = Preflight::loopbackReason(*m_galleryLoopback) +
                       u", so a TV can't reach the slideshow. Start the booth without that setting."_s;
            } else {
                text = u"Connect this computer to the venue Wi-Fi to get the slideshow's address."_s;
            }
        } else {
            // The identifier and "/live" are joined to the second text only. A new event has no
            // settled identifier yet, so its text names no address.
            text = m_isNew ? u"Save the event to get the address."_s
                           : u"The address appears here on the booth itself once it is on Wi-Fi: "
                             u"http://<booth address>/e/"_s +
                                 m_event.id + u"/live"_s;
        }
        m_slideshowText = makeText(text, section->card(), AdminLook::Sizes::callout);
        m_slideshowRow = m_slideshowText;
    }
    // The row is added whether or not the slideshow is on; refresh alone decides if it shows.
    section->addRow(m_slideshowRow);
}

// Switches the page, the checked segment and m_scroll together, so that m_scroll is the scroll
// area of the page in view. In the one-column form there are no pages and the call does nothing.
void EventEditView::setTab(Tab tab) {
    if (!m_pages) {
        return;
    }
    m_tab = tab;
    const auto index = static_cast<qsizetype>(tab);
    m_pages->setCurrentIndex(static_cast<int>(index));
    m_scroll = qobject_cast<QScrollArea*>(m_pageList[index]);
    m_tabButtons[index]->setChecked(true);
}

QAbstractButton* EventEditView::tabButton(Tab tab) const {
    const auto index = static_cast<qsizetype>(tab);
    // The one-column form has no segments, so every tab gives null there.
    return index < m_tabButtons.size() ? m_tabButtons[index] : nullptr;
}

bool EventEditView::onTab(const QWidget* widget, Tab tab) const {
    const auto index = static_cast<qsizetype>(tab);
    if (widget == nullptr || index >= m_pageList.size()) {
        return false;
    }
    // False as well for the page itself, since a widget is not its own ancestor, and for every
    // widget in the one-column form, where m_pageList is empty.
    return m_pageList[index]->isAncestorOf(widget);
}

// Installed on the form's line edits. It looks at the key alone, so Return with a modifier is held
// back too.
bool EventEditView::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            event->accept();
            // Returning true ends the event here: neither the field nor its parents see the key,
            // so returnPressed is not emitted for it either.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

QString EventEditView::title() const {
    if (m_ownEditor) {
        return m_isNew ? u"New Event"_s : u"Edit Event"_s;
    }
    return m_isNew ? u"New event"_s : u"Edit event"_s;
}

QString EventEditView::slideshowText() const {
    // isHidden reports only an explicit hide, which is what refresh does while the slideshow is
    // off. The text is therefore still given when the row is on a tab that is not in view or the
    // window has not been shown.
    if (!m_slideshowRow || m_slideshowRow->isHidden()) {
        return QString();
    }
    return m_slideshowField != nullptr ? m_slideshowField->text() : m_slideshowText->text();
}

// The name is the only condition; absent optional values do not stand in the way of a save.
bool EventEditView::canSave() const {
    return !blankName(m_event.name);
}

// Replaces the list the form was opened with, for example when the layouts arrive after it; the
// form keeps its own copy and passes that on to the section.
void EventEditView::setLayouts(QList<Omberly::LayoutSummary> layouts) {
    m_layoutList = std::move(layouts);
    m_layouts->setLayouts(m_layoutList);
}

// Sets everything from the members and remembers nothing, so it can be called at any time after
// construction and as often as needed.
void EventEditView::refresh() {
    m_save->setVisible(!m_saving);
    m_progress->setVisible(m_saving);
    m_save->setEnabled(canSave());
    // For an event that is already live the button stays "Save", whatever m_makeLive holds.
    m_save->setText(m_makeLive && !m_isLive ? u"Save and make live"_s : u"Save"_s);
    m_slideshowRow->setVisible(m_event.settings.liveSlideshow.value_or(false));
    // The error section takes no room until a save has failed.
    m_errorSection->setVisible(m_errorMessage.has_value());
    if (m_errorMessage) {
        m_error->set(u"exclamationmark.triangle.fill"_s, *m_errorMessage, AdminLook::orange,
                     AdminLook::Sizes::body);
    }
}

// Only asks to be closed; what becomes of the form is up to whoever listens. The button stays
// enabled while a save is running, so the form can go away before that save has ended.
void EventEditView::cancel() {
    emit closeRequested();
}

QCoro::Task<> EventEditView::save() {
    // Also stops a second save while one is waiting for its answer, as the button is not the only
    // way in here.
    if (!canSave() || m_saving || !m_onSave) {
        co_return;
    }
    m_saving = true;
    // Trimming comes before makeID, so that the identifier is made from the name that is stored.
    // setText does not fire textEdited, which is why both the event and the field are set.
    m_event.name = m_event.name.trimmed();
    m_name->setText(m_event.name);
    // A new event's identifier is fixed at the first attempt and kept by every later one.
    if (m_isNew && !m_idSettled) {
        m_event.id = Omberly::Event::makeID(m_event.name, m_event.date);
        m_idSettled = true;
    }
    refresh();
    // The form may be destroyed during the wait, and the coroutine would then resume with a
    // dangling `this`. After the wait, no member may be touched before this pointer has been
    // checked.
    const QPointer<EventEditView> self(this);
    // The pictures go beside the event as changes, because the working copy holds no image data.
    // An event that is already live never asks to be made live again.
    auto saving = m_onSave(m_event, m_logo->change(), m_backdrop->change(), m_start->change(),
                           m_isLive ? false : m_makeLive);
    const std::optional<QString> failure = co_await saving;
    if (!self) {
        co_return;
    }
    m_saving = false;
    // A value is the sentence to show. The form stays open with all edits, and Save returns for
    // another attempt.
    if (failure) {
        m_errorMessage = failure;
        refresh();
        co_return;
    }
    // Brings the Save button back before asking to close, so the form is usable again even if it
    // is kept open.
    refresh();
    emit closeRequested();
}

} // namespace Snapwell
