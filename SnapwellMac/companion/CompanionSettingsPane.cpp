/*
 * Edits a booth's settings remotely, from a local copy of what the booth last answered. Showing
 * the pane starts a load; its answer fills the copy and the email draft, and refresh() writes the
 * copy into the widgets. Most controls change the copy at once and send a change with one field
 * set, after which the booth's answer replaces the copy or a refusal leads to a fresh load. The
 * email texts are different: they stay a draft in their widgets until Save sends them together.
 * Requests run as coroutines that may outlast the pane, so they reach it through a guarded
 * pointer.
 */
#include "companion/CompanionSettingsPane.h"

#include "admin/AdminForm.h"
#include "admin/AdminLook.h"
#include "admin/EmailSettingsSection.h"
#include "admin/EventScreenParts.h"
#include "admin/GuestResultsSection.h"
#include "admin/SettingsPane.h"
#include "booth/admin/EventAdminBackend.h"
#include "booth/admin/RemoteSettings.h"
#include "companion/CompanionCard.h"
#include "companion/PeerText.h"
#include "delivery/EmailConfig.h"
#include "uikit/Theme.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QShowEvent>
#include <QStackedWidget>
#include <QTextDocument>
#include <QVBoxLayout>

#include <algorithm>

namespace Snapwell {

using namespace Qt::Literals::StringLiterals;
using A = Omberly::AdminResponse;
using Omberly::BoothSettings;
using Omberly::BoothSettingsChange;
using Omberly::PrintMode;
using Omberly::SkinSmoothing;

namespace {

constexpr int kLastErrorLines = 3;

// The order here is the order of the Printing picker's rows.
constexpr PrintMode kModes[] = {PrintMode::manual, PrintMode::automatic, PrintMode::off};

const QString kCameraFooter =
    u"Cameras plugged into the booth. A camera that isn't connected right now can't "
    u"be picked from here."_s;
const QString kPrinterFooter =
    u"The booth's printers (CUPS). To add a new one, set it up on the booth first."_s;
const QString kPhotosHelp =
    u"Saving to the Lumabo Albums folder adds each session to an album named after the event in that "
    u"folder on the booth; the booth checks that it may write there when you turn it on."_s;
const QString kEmailFooter = u"The key goes straight to the booth's keyring over the encrypted link; it is "
                             u"never shown again here. {event} is replaced with the event name."_s;

// The booth's numbers are 64-bit and the form's widgets take int, so a value is limited before it
// is narrowed: -5 becomes 0 and 3,000,000,000, which a 32-bit int cannot hold, becomes 1,000,000.
int clampedInt(qint64 value) {
    return static_cast<int>(std::clamp<qint64>(value, 0, 1'000'000));
}

// Fills a picker with (name, id) choices unless it holds exactly those already; then shows `selected`.
// The names are the booth's, shown cut.
void setChoices(QComboBox* combo, const QList<BoothSettings::Option>& options, const QString& selected) {
    // The loop ends at the first difference. Names are compared in their cut form because that is
    // what the picker holds; comparing the booth's raw name would refill the picker at each
    // refresh whenever cutting had altered it.
    bool same = combo->count() == options.size();
    for (qsizetype index = 0; same && index < options.size(); ++index) {
        same = combo->itemText(static_cast<int>(index)) == PeerText::name(options[index].name) &&
               combo->itemData(static_cast<int>(index)).toString() == options[index].id;
    }
    if (!same) {
        combo->clear();
        for (const BoothSettings::Option& option : options) {
            combo->addItem(PeerText::name(option.name), option.id);
        }
    }
    // An id that is not among the choices gives index -1, which leaves the picker blank instead of
    // showing a wrong choice.
    combo->setCurrentIndex(combo->findData(selected));
}

// Spaces, tabs and line breaks off both ends.
QString trimmedKey(const QString& key) {
    return key.trimmed();
}

} // namespace

const QString CompanionSettingsPane::unexpectedAnswer = u"The booth gave an unexpected answer."_s;

// Takes just the fields the user can edit as text or pick, leaving out the key and the sending
// state, so that comparing a draft with this tells whether there is anything to save. The order of
// the five values must match draft().
CompanionSettingsPane::EmailDraft
CompanionSettingsPane::EmailDraft::of(const BoothSettings::EmailSettings& email) {
    return {email.provider, email.fromAddress, email.fromName, email.subject, email.body};
}

QString CompanionSettingsPane::emailStatus(const BoothSettings::EmailSettings& email, bool saved) {
    QString status = EmailSettingsSection::statusText(email.ready, 0, email.queued);
    if (saved) {
        status += u" \u00b7 Saved"_s;
    }
    return status;
}

CompanionSettingsPane::CompanionSettingsPane(std::shared_ptr<EventAdminBackend> backend, QWidget* parent)
    : QWidget(parent), m_backend(std::move(backend)) {
    setObjectName(u"companionSettings"_s);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_pages = new QStackedWidget(this);
    layout->addWidget(m_pages);

    m_spinner = new QWidget(m_pages);
    auto* spinnerLayout = new QVBoxLayout(m_spinner);
    spinnerLayout->addStretch(1);
    spinnerLayout->addWidget(makeActivityIndicator(m_spinner), 0, Qt::AlignHCenter);
    spinnerLayout->addStretch(1);
    m_pages->addWidget(m_spinner);

    m_notice = new QWidget(m_pages);
    auto* noticeLayout = new QVBoxLayout(m_notice);
    noticeLayout->setSpacing(8);
    noticeLayout->addStretch(1);
    auto* noticeIcon = new QLabel(m_notice);
    noticeIcon->setPixmap(AdminLook::symbol(u"exclamationmark.triangle"_s, 36, Theme::secondary, m_notice));
    noticeIcon->setAlignment(Qt::AlignHCenter);
    auto* noticeTitle = new QLabel(u"Settings aren't available"_s, m_notice);
    noticeTitle->setFont(AdminLook::font(AdminLook::Sizes::title3, QFont::Bold));
    noticeTitle->setAlignment(Qt::AlignHCenter);
    m_noticeText = makeText({}, m_notice, AdminLook::Sizes::callout);
    m_noticeText->setObjectName(u"settingsNotice"_s);
    m_noticeText->setAlignment(Qt::AlignHCenter);
    noticeLayout->addWidget(noticeIcon);
    noticeLayout->addWidget(noticeTitle);
    noticeLayout->addWidget(m_noticeText);
    noticeLayout->addStretch(1);
    m_pages->addWidget(m_notice);

    // The form has to exist before the refresh() below, which writes to its problem line whichever
    // page is shown.
    m_form = qobject_cast<QScrollArea*>(buildForm());
    m_pages->addWidget(m_form);
    AdminLook::adoptFonts(this);
    refresh();
}

CompanionSettingsPane::~CompanionSettingsPane() = default;

void CompanionSettingsPane::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Spontaneous show events come from the window system, for instance when a minimised window is
    // restored. Loading on those would replace email text still being typed, as loaded() resets
    // the draft.
    if (!event->spontaneous()) {
        load();
    }
}

// Follows the same precedence as refresh(): once settings have arrived the form stays, even with a
// problem to report, and the notice page is for a problem with no settings to show.
QString CompanionSettingsPane::showing() const {
    if (m_settings) {
        return u"form"_s;
    }
    return m_problem ? u"notice"_s : u"spinner"_s;
}

// ---- Talking to the booth ----------------------------------------------------------------------------

QCoro::Task<> CompanionSettingsPane::load() {
    // A QCoro task starts running when called and continues after its Task object is dropped, so
    // showEvent() can ignore the result.
    return loadOn(this, m_backend);
}

// Works on its parameters alone and not on `this`, because the pane can be destroyed while the
// answer is awaited. The QPointer then reads as null, and the shared pointer, held in the
// coroutine's frame, keeps the backend alive until the request ends.
QCoro::Task<> CompanionSettingsPane::loadOn(QPointer<CompanionSettingsPane> pane,
                                            std::shared_ptr<EventAdminBackend> backend) {
    if (CompanionSettingsPane* sender = pane.data()) {
        // Raised before the first suspension and lowered when the answer is in, so m_pending
        // counts the requests still under way. Loads and saves share it and may overlap, which is
        // why it is a count and not a flag.
        sender->m_pending += 1;
    }
    // The request is named, not a temporary of the awaiting expression: GCC 12 destroys such temporaries
    // twice.
    Omberly::AdminRequest request = Omberly::AdminRequest::Settings{};
    auto asking = backend->perform(std::move(request));
    const A answer = co_await asking;
    if (CompanionSettingsPane* shown = pane.data()) {
        shown->m_pending -= 1;
        shown->loaded(answer);
    }
}

// A failure leaves m_settings as it was: on the first load that means the notice page, later on
// the form with the problem line above it. Success also overwrites the email draft with the
// booth's texts, but not what is typed in the key field.
void CompanionSettingsPane::loaded(const A& answer) {
    if (const auto* settings = answer.as<A::Settings>()) {
        m_settings = settings->settings;
        setDraft(EmailDraft::of(settings->settings.email));
        m_problem.reset();
    } else if (const auto* failed = answer.as<A::Failed>()) {
        m_problem = failed->message;
    } else {
        m_problem = unexpectedAnswer;
    }
    refresh();
}

// Shows the edit before the booth confirms it. Switching filters off, for example, sets
// filtersEnabled to false in the local copy, redraws, and sends a change holding that one field.
// Without settings there is nothing to edit locally and the change is just sent.
void CompanionSettingsPane::send(const BoothSettingsChange& change,
                                 const std::function<void(BoothSettings&)>& optimistic) {
    if (m_settings && optimistic) {
        optimistic(*m_settings);
        refresh();
    }
    apply(change);
}

// The change is taken by value and moved along, since the coroutine goes on after the caller's
// local variable is gone.
QCoro::Task<bool> CompanionSettingsPane::apply(BoothSettingsChange change) {
    return applyOn(this, m_backend, std::move(change));
}

QCoro::Task<bool> CompanionSettingsPane::applyOn(QPointer<CompanionSettingsPane> pane,
                                                 std::shared_ptr<EventAdminBackend> backend,
                                                 BoothSettingsChange change) {
    if (CompanionSettingsPane* sender = pane.data()) {
        sender->m_pending += 1;
    }
    Omberly::AdminRequest request = Omberly::AdminRequest::SaveSettings{std::move(change)};
    auto saving = backend->perform(std::move(request));
    const A answer = co_await saving;
    CompanionSettingsPane* shown = pane.data();
    // False here means that nobody is left to tell, not that the booth refused the change.
    if (shown == nullptr) {
        co_return false;
    }
    shown->m_pending -= 1;
    if (const auto* settings = answer.as<A::Settings>()) {
        // The draft is deliberately not reset here, unlike in loaded(): flipping a switch while an
        // email text is half typed keeps that text.
        shown->m_settings = settings->settings;
        shown->setProblem(std::nullopt);
        co_return true;
    }
    const auto* failed = answer.as<A::Failed>();
    if (failed == nullptr) {
        shown->setProblem(unexpectedAnswer);
        co_return false;
    }
    const QString refusal = failed->message;
    shown->setProblem(refusal);
    // The booth applied nothing: its settings undo the optimistic edit. When they can't be read either,
    // the edit stays and the reading's sentence says why.
    auto reading = loadOn(pane, backend);
    co_await reading;
    // A successful reading has cleared m_problem in loaded(), so the refusal has to be set again
    // or the user would see the control jump back with no explanation. The pointer is looked up
    // anew because the pane may have gone during this second wait.
    if (CompanionSettingsPane* after = pane.data(); after != nullptr && !after->m_problem) {
        after->setProblem(refusal);
    }
    co_return false;
}

void CompanionSettingsPane::saveEmail() {
    const QString key = trimmedKey(m_emailRows.key->field()->text());
    // The key leaves the field before the request is made, so it does not stay on screen whatever
    // the booth answers. After a refusal it has to be typed again.
    m_emailRows.key->field()->clear();
    BoothSettingsChange change;
    const EmailDraft typed = draft();
    // All five texts go together, even when just one of them was edited or only a key was typed.
    change.email = BoothSettingsChange::EmailChange{typed.provider, typed.fromAddress, typed.fromName,
                                                    typed.subject, typed.body};
    // With no key typed, emailKey stays unset, which is distinct from the explicit Remove that the
    // remove button sends.
    if (!key.isEmpty()) {
        change.emailKey = BoothSettingsChange::SecretChange(Omberly::SecretChangeCases::Set{key});
    }
    // The lambda captures nothing on purpose. Its closure is gone at the end of this statement,
    // and captures read after the wait would dangle; parameters are moved into the coroutine's
    // frame and last as long as it does.
    [](QPointer<CompanionSettingsPane> pane, QCoro::Task<bool> saving) -> QCoro::Task<> {
        const bool saved = co_await std::move(saving);
        CompanionSettingsPane* shown = pane.data();
        if (shown != nullptr && saved) {
            shown->m_emailSaved = true;
            shown->refresh();
        }
    }(this, apply(std::move(change)));
    refreshSaveButton();
}

// Redraws even if the problem is the same as before; applyOn() relies on that to show the settings
// it has just stored.
void CompanionSettingsPane::setProblem(std::optional<QString> problem) {
    m_problem = std::move(problem);
    refresh();
}

// ---- The form ----------------------------------------------------------------------------------------

CompanionSettingsPane::EmailDraft CompanionSettingsPane::draft() const {
    // The provider comes from m_draftProvider and not from the picker. A provider the picker does
    // not list leaves it blank, and reading it back from there would look like an edit and send a
    // different value.
    return {m_draftProvider, m_emailRows.from->field()->text(), m_emailRows.fromName->field()->text(),
            m_emailRows.subject->field()->text(), m_emailRows.message->toPlainText()};
}

void CompanionSettingsPane::setDraft(const EmailDraft& draft) {
    m_draftProvider = draft.provider;
    // Setting the index from code does not emit activated, so this cannot write back into
    // m_draftProvider.
    m_emailRows.service->combo()->setCurrentIndex(m_emailRows.service->combo()->findData(draft.provider));
    m_emailRows.from->field()->setText(draft.fromAddress);
    m_emailRows.fromName->field()->setText(draft.fromName);
    m_emailRows.subject->field()->setText(draft.subject);
    // setPlainText() would move the cursor to the start and drop the undo history, so equal text
    // is left untouched.
    if (m_emailRows.message->toPlainText() != draft.body) {
        m_emailRows.message->setPlainText(draft.body);
    }
}

QWidget* CompanionSettingsPane::buildForm() {
    QVBoxLayout* column = nullptr;
    QScrollArea* scroll = EventScreenParts::makeScrollColumn(&column, m_pages);
    // The build functions receive this widget, not the layout, and add their section through its
    // layout(). The order of the calls below is therefore the order of the sections on screen.
    QWidget* parent = column->parentWidget();

    m_problemSection = new FormSection({}, {}, parent);
    m_problemLine = new NoticeLine(m_problemSection->card());
    m_problemLine->setObjectName(u"settingsProblem"_s);
    m_problemSection->addRow(m_problemLine);
    column->addWidget(m_problemSection);

    buildCapture(parent);
    buildCamera(parent);
    buildPrinter(parent);
    buildGuestResults(parent);
    buildEmail(parent);
    column->addStretch(1);
    return scroll;
}

void CompanionSettingsPane::buildCapture(QWidget* column) {
    auto* section = new FormSection(u"Capture"_s, {}, column);
    column->layout()->addWidget(section);
    FormCard* card = section->card();
    m_countdown = SettingsPane::makeCountdownStepper(card);
    card->addRow(m_countdown);
    m_filters = new ToggleSwitch(u"Photo filters"_s, card);
    card->addRow(m_filters);
    m_retake = new ToggleSwitch(u"Retake each photo"_s, card);
    m_retake->setToolTip(SettingsPane::retakeHelp);
    m_retake->setAccessibleDescription(SettingsPane::retakeHelp);
    card->addRow(m_retake);
    m_skin = SettingsPane::makeSkinPicker(card);
    m_skin->setToolTip(SettingsPane::skinHelp);
    card->addRow(m_skin);
    m_idle = SettingsPane::makeIdleStepper(0, card);
    card->addRow(m_idle);

    connect(m_countdown, &Stepper::valueChangedByUser, this, [this](int value) {
        BoothSettingsChange change;
        change.countdown = value;
        send(change, [value](BoothSettings& settings) { settings.countdown = value; });
    });
    connect(m_filters, &ToggleSwitch::clicked, this, [this](bool on) {
        BoothSettingsChange change;
        change.filtersEnabled = on;
        send(change, [on](BoothSettings& settings) { settings.filtersEnabled = on; });
    });
    connect(m_retake, &ToggleSwitch::clicked, this, [this](bool on) {
        BoothSettingsChange change;
        change.retakeEachPhoto = on;
        send(change, [on](BoothSettings& settings) { settings.retakeEachPhoto = on; });
    });
    // activated is emitted for a user's choice and not for setCurrentIndex(), so refresh() can set
    // the pickers without sending the value back to the booth. The other pickers of this pane
    // depend on this too.
    connect(m_skin->combo(), &QComboBox::activated, this, [this](int index) {
        const std::optional<SkinSmoothing> level =
            Omberly::fromRaw<SkinSmoothing>(m_skin->combo()->itemData(index).toString());
        // The item's data is the raw form of the level; data that matches no known level sends
        // nothing.
        if (!level) {
            return;
        }
        BoothSettingsChange change;
        change.skinSmoothing = *level;
        send(change, [level](BoothSettings& settings) { settings.skinSmoothing = level; });
    });
    connect(m_idle, &Stepper::valueChangedByUser, this, [this](int value) {
        BoothSettingsChange change;
        change.idleTimeoutSeconds = value;
        send(change, [value](BoothSettings& settings) { settings.idleTimeoutSeconds = value; });
    });
}

void CompanionSettingsPane::buildCamera(QWidget* column) {
    m_cameraSection = new FormSection(u"Camera"_s, kCameraFooter, column);
    column->layout()->addWidget(m_cameraSection);
    FormCard* card = m_cameraSection->card();
    m_camera = new PickerRow(u"Camera"_s, card);
    card->addRow(m_camera);
    m_takingPhotos = new ValueRow(u"Taking photos"_s, {}, card);
    card->addRow(m_takingPhotos);
    m_cameraNote = new NoticeLine(card);
    m_cameraNote->setObjectName(u"cameraNote"_s);
    card->addRow(m_cameraNote);
    m_deleteAfter = new ToggleSwitch(u"Delete each photo from the camera's card after download"_s, card);
    card->addRow(m_deleteAfter);

    connect(m_camera->combo(), &QComboBox::activated, this, [this](int index) {
        const QString id = m_camera->combo()->itemData(index).toString();
        BoothSettingsChange change;
        change.camera = id;
        // The edit touches only the selected id. The "Taking photos" row and the note keep their
        // old text until the booth's answer brings new ones.
        send(change, [id](BoothSettings& settings) {
            // The camera part is optional in the booth's settings, so it is checked before it is
            // written to.
            if (settings.camera) {
                settings.camera->selected = id;
            }
        });
    });
    connect(m_deleteAfter, &ToggleSwitch::clicked, this, [this](bool on) {
        BoothSettingsChange change;
        change.deleteAfterDownload = on;
        send(change, [on](BoothSettings& settings) {
            if (settings.camera) {
                settings.camera->deleteAfterDownload = on;
            }
        });
    });
}

void CompanionSettingsPane::buildPrinter(QWidget* column) {
    auto* section = new FormSection(u"Printer"_s, kPrinterFooter, column);
    column->layout()->addWidget(section);
    FormCard* card = section->card();
    m_printer = new PickerRow(u"Printer"_s, card);
    card->addRow(m_printer);
    m_printerStatus = new ValueRow(u"Status"_s, {}, card);
    card->addRow(m_printerStatus);
    m_copies = SettingsPane::makeCopiesStepper(card);
    card->addRow(m_copies);

    connect(m_printer->combo(), &QComboBox::activated, this, [this](int index) {
        const QString id = m_printer->combo()->itemData(index).toString();
        BoothSettingsChange change;
        // The "None" row that refresh() puts first has no id. It must be sent as an explicit None,
        // because an unset printer field in the change would say nothing about the printer.
        // Locally it becomes nullopt, which refresh() maps back to the same row.
        if (id.isEmpty()) {
            change.printer = BoothSettingsChange::PrinterChoice(Omberly::PrinterChoiceCases::None{});
        } else {
            change.printer = BoothSettingsChange::PrinterChoice(Omberly::PrinterChoiceCases::Printer{id});
        }
        send(change, [id](BoothSettings& settings) {
            settings.printing.selected = id.isEmpty() ? std::nullopt : std::optional<QString>(id);
        });
    });
    connect(m_copies, &Stepper::valueChangedByUser, this, [this](int value) {
        BoothSettingsChange change;
        change.copies = value;
        send(change, [value](BoothSettings& settings) { settings.copies = value; });
    });
}

void CompanionSettingsPane::buildGuestResults(QWidget* column) {
    auto* section = new FormSection(
        u"Guest results"_s,
        GuestResultsSection::qrHelp + u" "_s + GuestResultsSection::gifHelp + u" "_s + kPhotosHelp, column);
    column->layout()->addWidget(section);
    FormCard* card = section->card();
    m_printing = new PickerRow(u"Printing"_s, card);
    for (PrintMode mode : kModes) {
        // The raw value is kept beside the label: refresh() finds the row by it, and the handler
        // below turns it back into a mode.
        m_printing->combo()->addItem(Omberly::label(mode), Omberly::toRaw(mode));
    }
    card->addRow(m_printing);
    m_share = new ToggleSwitch(u"QR code for guests' phones"_s, card);
    card->addRow(m_share);
    m_gif = new ToggleSwitch(u"GIF of the poses (photo layouts)"_s, card);
    card->addRow(m_gif);
    m_photos = new ToggleSwitch(u"Save to the Lumabo Albums folder (one album per event)"_s, card);
    card->addRow(m_photos);
    m_photosAccess = new ValueRow(u"Lumabo Albums folder on the booth"_s, {}, card);
    card->addRow(m_photosAccess);

    connect(m_printing->combo(), &QComboBox::activated, this, [this](int index) {
        const std::optional<PrintMode> mode =
            Omberly::fromRaw<PrintMode>(m_printing->combo()->itemData(index).toString());
        if (!mode) {
            return;
        }
        BoothSettingsChange change;
        change.printMode = *mode;
        send(change, [mode](BoothSettings& settings) { settings.printMode = *mode; });
    });
    // Ties a switch to its optional field in the change and its plain bool in the settings. For
    // the GIF switch, turning it on sets autoGif to true in both. "Retake each photo" does not fit
    // this form, as its settings field is itself optional.
    const auto bindSwitch = [this](ToggleSwitch* toggle, std::optional<bool> BoothSettingsChange::*patch,
                                   bool BoothSettings::*field) {
        // Both member pointers are captured by value, since bindSwitch and its arguments are gone
        // by the time of a click.
        connect(toggle, &ToggleSwitch::clicked, this, [this, patch, field](bool on) {
            BoothSettingsChange change;
            change.*patch = on;
            send(change, [field, on](BoothSettings& settings) { settings.*field = on; });
        });
    };
    bindSwitch(m_share, &BoothSettingsChange::shareEnabled, &BoothSettings::shareEnabled);
    bindSwitch(m_gif, &BoothSettingsChange::autoGif, &BoothSettings::autoGif);
    bindSwitch(m_photos, &BoothSettingsChange::saveToPhotos, &BoothSettings::saveToPhotos);
}

void CompanionSettingsPane::buildEmail(QWidget* column) {
    auto* section = new FormSection(u"Email"_s, kEmailFooter, column);
    column->layout()->addWidget(section);
    FormCard* card = section->card();
    m_emailRows = EmailSettingsSection::addEmailRows(card);
    m_emailRows.from->field()->setInputMethodHints(Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase);
    m_lastError = new NoticeLine(card);
    m_lastError->setObjectName(u"emailLastError"_s);
    m_lastError->setMaximumLines(kLastErrorLines);
    card->addRow(m_lastError);

    // Picking a service changes just the draft and the state of Save; unlike the pickers above, it
    // sends nothing.
    connect(m_emailRows.service->combo(), &QComboBox::activated, this, [this](int index) {
        m_draftProvider = m_emailRows.service->combo()->itemData(index).toString();
        refreshSaveButton();
    });
    for (FieldRow* row : {m_emailRows.key, m_emailRows.from, m_emailRows.fromName, m_emailRows.subject}) {
        // These signals also fire when setDraft() fills the fields, so refreshSaveButton() may run
        // while the draft is half replaced. The refresh() at the end of loaded() settles the final
        // state.
        connect(row->field(), &QLineEdit::textChanged, this, &CompanionSettingsPane::refreshSaveButton);
    }
    connect(m_emailRows.message, &QPlainTextEdit::textChanged, this,
            &CompanionSettingsPane::refreshSaveButton);
    connect(m_emailRows.save, &QPushButton::clicked, this, &CompanionSettingsPane::saveEmail);
    // Removing the key is sent at once and does not wait for Save. The optimistic edit hides this
    // button and changes the key field's title straight away.
    connect(m_emailRows.removeKey, &QPushButton::clicked, this, [this] {
        BoothSettingsChange change;
        change.emailKey = BoothSettingsChange::SecretChange(Omberly::SecretChangeCases::Remove{});
        send(change, [](BoothSettings& settings) { settings.email.hasKey = false; });
    });
}

// Save is enabled by a typed key or by any difference from the booth's texts. With the subject
// "Party" on the booth, typing "Party!" enables it and deleting the "!" disables it again; a key
// of spaces alone does not count.
void CompanionSettingsPane::refreshSaveButton() {
    if (!m_settings) {
        m_emailRows.save->setEnabled(false);
        return;
    }
    const bool keyTyped = !RemoteSettings::trimmedOfSpaces(m_emailRows.key->field()->text()).isEmpty();
    m_emailRows.save->setEnabled(keyTyped || draft() != EmailDraft::of(m_settings->email));
}

// Brings the widgets in line with m_settings and m_problem, and can be called at any time. The
// email texts and the typed key are left alone, because those belong to the draft.
void CompanionSettingsPane::refresh() {
    m_pages->setCurrentWidget(m_settings ? static_cast<QWidget*>(m_form) : m_problem ? m_notice : m_spinner);
    // The problem goes to both the notice page and the form's own line, so whichever page is
    // current has it.
    m_noticeText->setText(m_problem.value_or(QString()));
    if (m_problem) {
        m_problemLine->set(u"exclamationmark.triangle.fill"_s, *m_problem, AdminLook::orange);
    } else {
        m_problemLine->clear();
    }
    m_problemSection->setVisible(m_problem.has_value());
    if (!m_settings) {
        return;
    }
    const BoothSettings& settings = *m_settings;

    m_countdown->setValue(clampedInt(settings.countdown));
    m_filters->setChecked(settings.filtersEnabled);
    // A setting the booth leaves out hides its row, so it cannot be changed from here; a present
    // false keeps the row visible and switched off.
    m_retake->setVisible(settings.retakeEachPhoto.has_value());
    m_retake->setChecked(settings.retakeEachPhoto.value_or(false));
    m_skin->setVisible(settings.skinSmoothing.has_value());
    if (settings.skinSmoothing) {
        m_skin->combo()->setCurrentIndex(m_skin->combo()->findData(Omberly::toRaw(*settings.skinSmoothing)));
    }
    // The range is set before the value so that the value fits in it. A booth timeout of maxIdle +
    // 30 stretches the upper end to that number; after a return to a smaller one the end is
    // maxIdle again.
    m_idle->setRange(0, std::max(SettingsPane::maxIdle, clampedInt(settings.idleTimeoutSeconds)));
    m_idle->setValue(clampedInt(settings.idleTimeoutSeconds));

    m_cameraSection->setVisible(settings.camera.has_value());
    if (settings.camera) {
        const BoothSettings::CameraSettings& camera = *settings.camera;
        setChoices(m_camera->combo(), camera.choices, camera.selected);
        m_takingPhotos->setValue(PeerText::name(camera.takingPhotos.value_or(u"No camera"_s)));
        if (camera.note) {
            m_cameraNote->set(u"exclamationmark.circle"_s, PeerText::sentence(*camera.note), Theme::warning);
        } else {
            m_cameraNote->clear();
        }
        m_deleteAfter->setChecked(camera.deleteAfterDownload);
    }

    QList<BoothSettings::Option> printers{{QString(), u"None"_s}};
    printers.append(settings.printing.printers);
    // A chosen printer missing from the booth's list leaves the picker blank, which stays distinct
    // from "None".
    setChoices(m_printer->combo(), printers, settings.printing.selected.value_or(QString()));
    if (settings.printing.detected) {
        m_printerStatus->setValue(u"Detected \u2713"_s, Theme::confirm);
    } else {
        m_printerStatus->setValue(u"Not detected"_s, Theme::muted);
    }
    m_copies->setValue(clampedInt(settings.copies));

    m_printing->combo()->setCurrentIndex(m_printing->combo()->findData(Omberly::toRaw(settings.printMode)));
    m_share->setChecked(settings.shareEnabled);
    m_gif->setChecked(settings.autoGif);
    m_photos->setChecked(settings.saveToPhotos);
    // The folder's state is shown only while saving there is on and the booth has reported one.
    m_photosAccess->setVisible(settings.saveToPhotos && settings.photosAccess.has_value());
    m_photosAccess->setValue(PeerText::sentence(settings.photosAccess.value_or(QString())));

    // The booth's answer is used here just for whether a key exists; the key field itself is never
    // filled from it.
    m_emailRows.key->setTitle(settings.email.hasKey ? u"API key (saved on the booth \u2014 type to replace)"_s
                                                    : u"API key"_s);
    m_emailRows.removeKey->setVisible(settings.email.hasKey);
    m_emailRows.status->setText(emailStatus(settings.email, m_emailSaved));
    if (settings.email.lastError) {
        m_lastError->set(u"exclamationmark.triangle.fill"_s, PeerText::sentence(*settings.email.lastError),
                         AdminLook::orange);
    } else {
        m_lastError->clear();
    }
    // Needed although no text has changed: after a successful save the booth's texts equal the
    // draft, and this is what turns Save off.
    refreshSaveButton();
}

} // namespace Snapwell
