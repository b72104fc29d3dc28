/*
 * Builds the long form of booth settings and keeps it in step with the engine. The constructor
 * makes the capture section at once and lists the others as steps, which buildNext runs one by
 * one; only after the last does it connect the engine's signals. A change by the operator becomes
 * a BoothSettingsChange and goes through store to m_settings, whose answer is shown under the
 * section's controls. News from the engine comes back through refreshFromEngine, which uses
 * widgets of several steps. The mode section stands apart and works only through the two functions
 * it is given.
 */
#include "admin/SettingsPane.h"

#include "EDSDKBridge/KXEDSDKBridge.h"
#include "Omberly/BoothSettingsChange.h"
#include "Platform/UserDefaults.h"
#include "admin/AdminForm.h"
#include "admin/AdminLook.h"
#include "admin/AdminPasswordFields.h"
#include "admin/AdminSecrets.h"
#include "admin/AdminWork.h"
#include "admin/CameraSettingsSection.h"
#include "admin/DisplayLinkSection.h"
#include "admin/EmailSettingsSection.h"
#include "admin/EventScreenParts.h"
#include "admin/GuestResultsSection.h"
#include "admin/OnlineSection.h"
#include "booth/admin/RemoteSettings.h"
#include "booth/engine/AppState.h"
#include "camera/CameraManager.h"
#include "delivery/PhotoPrinter.h"
#include "link/LinkStatus.h"
#include "storage/AppSettings.h"
#include "storage/SessionStore.h"
#include "uikit/Theme.h"

#include <QComboBox>
#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace Snapwell {

using namespace Qt::Literals::StringLiterals;
using Omberly::BoothSettingsChange;

namespace {

constexpr int kSectionSpacing = 26;
constexpr int kMinCountdown = 1;
constexpr int kMaxCountdown = 10;
constexpr int kMinCopies = 1;
constexpr int kMaxCopies = 10;
// Seconds per step of the idle stepper, which starts at 0, shown as "never".
constexpr int kIdleStep = 15;

// The order of the picker's entries. Choices are stored and found by raw value, not by position,
// so reordering this list leaves stored settings valid.
constexpr Omberly::SkinSmoothing kSmoothing[] = {Omberly::SkinSmoothing::off, Omberly::SkinSmoothing::light,
                                                 Omberly::SkinSmoothing::strong};

const QString kRetakeText =
    u"Off: in a layout with several photos the shots follow each other on their own, and guests review them "
    u"together at the end, where Retake takes them all again. On: guests review every photo right after it "
    u"is taken and can retake just that one."_s;
const QString kSkinText = u"Softens skin on faces in every photo, on this device. Eyes, lips and hair stay "
                          u"sharp. GIFs and boomerangs are left as shot."_s;
const QString kWarningText =
    u"The admin password is still the booth's default, which anyone could look up. Set your own under "
    u"Admin password below before the event."_s;

// The pointer turns null when the camera manager is destroyed, and the answer is then no. The
// diagnostics text asks this after a wait, when that may have happened.
bool usesCanonSDK(const QPointer<CameraManager>& camera) {
    const CameraManager* current = camera.data();
    return current != nullptr && current->status().usingCanonSDK;
}

// Takes over the widgets it is given, so they can be made without a parent. The layout holds the
// left widgets, then a stretch, then the right ones; callers that set stretch factors count on
// these positions.
QWidget* buttonRow(QWidget* parent, const QList<QWidget*>& left, const QList<QWidget*>& right = {}) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    for (QWidget* widget : left) {
        widget->setParent(row);
        layout->addWidget(widget);
    }
    layout->addStretch(1);
    for (QWidget* widget : right) {
        widget->setParent(row);
        layout->addWidget(widget);
    }
    return row;
}

} // namespace

// These copies must stay below the constants they are made from: within one source file such
// objects are initialised in the order they are defined.
const QString SettingsPane::retakeHelp = kRetakeText;
const QString SettingsPane::skinHelp = kSkinText;

// ---- Mode section -------------------------------------------------------------------------------------

MacModeSection::MacModeSection(std::function<std::optional<bool>()> runsAsCompanion,
                               std::function<void()> propose, QWidget* parent)
    : QObject(parent), m_runsAsCompanion(std::move(runsAsCompanion)), m_propose(std::move(propose)),
      m_section(new FormSection(
          u"Mode"_s,
          u"Lumabo restarts to switch. You can switch back from the companion window or the Lumabo menu."_s,
          parent)) {
    FormCard* card = m_section->card();
    card->addRow(new ValueRow(u"This computer"_s, u"Run the booth on this computer"_s, card));
    auto* explain =
        makeText(u"A booth elsewhere runs on its own; this computer watches it and manages its events and "
                 u"settings. No camera, printer or gallery runs here."_s,
                 nullptr, AdminLook::Sizes::body);
    m_button = new QPushButton(u"Use as a companion\u2026"_s);
    m_button->setObjectName(u"useAsCompanion"_s);
    m_button->setAutoDefault(false);
    QWidget* row = buttonRow(card, {explain}, {m_button});
    // Position 0 is the text and position 1 the stretch that buttonRow put in: the spare width
    // goes to the text, so that it wraps late, and the gap gets none.
    static_cast<QHBoxLayout*>(row->layout())->setStretch(0, 1);
    static_cast<QHBoxLayout*>(row->layout())->setStretch(1, 0);
    card->addRow(row);
    connect(m_button, &QPushButton::clicked, this, &MacModeSection::useAsCompanion);
}

// Proposes the switch only on a definite "no, not a companion". A missing function or an empty
// answer counts as unknown, and nothing happens then.
void MacModeSection::useAsCompanion() {
    const std::optional<bool> companion = m_runsAsCompanion ? m_runsAsCompanion() : std::nullopt;
    if (companion && !*companion && m_propose) {
        m_propose();
    }
}

// ---- Pure parts ---------------------------------------------------------------------------------------

QString SettingsPane::countdownLabel(int seconds) {
    return u"Countdown: "_s + QString::number(seconds) + u"s"_s;
}

// Zero and below mean that the wait is off; 45 gives "Back to welcome after 45s idle".
QString SettingsPane::idleLabel(int seconds) {
    if (seconds <= 0) {
        return u"Back to welcome when idle: never"_s;
    }
    return u"Back to welcome after "_s + QString::number(seconds) + u"s idle"_s;
}

QList<SettingsPane::PrinterChoice> SettingsPane::printerChoices(const QList<PrintQueue>& queues,
                                                                const std::optional<QString>& stored) {
    // The empty identifier stands for the system default. It is always the first entry, which
    // rebuildPrinterPicker falls back on and the picker's handler turns into "no printer chosen".
    QList<PrinterChoice> choices{{u"System default"_s, QString()}};
    for (const BoothSettings::Option& option : RemoteSettings::printerOptions(queues)) {
        choices.append({option.name, option.id});
    }
    // A stored printer that is not among the queues still gets an entry, so the picker shows what
    // is set instead of seeming to be on the default. With no queues and a stored printer the list
    // has two entries: the default and the one marked "(not found)".
    if (stored && !stored->isEmpty()) {
        const bool listed = std::any_of(choices.cbegin(), choices.cend(),
                                        [&](const PrinterChoice& choice) { return choice.id == *stored; });
        if (!listed) {
            choices.append({RemoteSettings::printerName(*stored) + u" (not found)"_s, *stored});
        }
    }
    return choices;
}

std::optional<QString> SettingsPane::printerProblem(const PrinterStatus& status) {
    switch (status.state) {
    case PrinterStatus::State::ready:
        return std::nullopt;
    case PrinterStatus::State::paused:
    case PrinterStatus::State::rejecting:
        return status.text();
    // Leaves the switch for the test of the reason below.
    case PrinterStatus::State::missing:
        break;
    }
    // A queue that is not there says so only with the print system's reason; "Not detected" says the rest.
    if (status.reason.isEmpty()) {
        return std::nullopt;
    }
    return status.reason;
}

QString SettingsPane::folderForPeople(const QString& path, const QString& home) {
    const QString clean = QDir::cleanPath(path);
    const QString root = QDir::cleanPath(home);
    // The slash in the prefix test keeps neighbours apart: with the home "/Users/booth",
    // "/Users/booth/Photos" becomes "~/Photos", but "/Users/booth2/Photos" stays whole. The home
    // folder itself becomes "~". With an empty home or "/" the path is only cleaned.
    if (!root.isEmpty() && root != u"/"_s && (clean == root || clean.startsWith(root + u'/'))) {
        return u"~"_s + clean.mid(root.size());
    }
    return clean;
}

QStringList SettingsPane::canonSDKLines(const QString& sdkStatus, bool inUse) {
    return {u"Canon SDK: "_s + sdkStatus + (inUse ? u" (in use)"_s : u" (not in use: generic USB path)"_s),
            u"The Canon SDK looks for a camera when Lumabo opens, or when a Canon is chosen under Camera."_s};
}

// ---- Building -------------------------------------------------------------------------------------------

SettingsPane::SettingsPane(AppState& state, LinkStatus& link, const AdminHooks& hooks, QWidget* parent)
    : QScrollArea(parent), m_state(state), m_hooks(hooks) {
    setObjectName(u"settingsPane"_s);
    // The pane's own type size: a scroll area inside a styled window does not take its window's font.
    setFont(AdminLook::font(AdminLook::Sizes::body));
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

    // The settings host of the consoles, over the queues of the engine's last printer check and the
    // devices the camera section knows: asking it never runs a command or lists a folder on the GUI
    // thread.
    m_settings = std::make_unique<RemoteSettings>(
        &state, state.sharedDefaults(),
        [engine = QPointer<AppState>(&state)] {
            // The engine may be gone when the host asks, hence the guarded pointer; the list is
            // empty then.
            return engine ? RemoteSettings::printerOptions(engine->printQueues())
                          : QList<BoothSettings::Option>();
        },
        m_hooks.applyCameraChoice, true);

    QVBoxLayout* column = nullptr;
    QWidget* content = EventScreenParts::makeCentredColumn(&column, 20, kSectionSpacing, this);
    content->setFont(font());
    QWidget* columnWidget = column->parentWidget();

    // 1. The warning, while the initial password is in force (the secret store tells, a moment later).
    m_warning = new FormSection({}, {}, columnWidget);
    m_warning->setObjectName(u"defaultPasswordWarning"_s);
    auto* warningLine = new NoticeLine(m_warning->card());
    warningLine->set(u"exclamationmark.triangle.fill"_s, kWarningText, AdminLook::orange,
                     AdminLook::Sizes::body);
    m_warning->addRow(warningLine);
    // Hidden until the answer below arrives, so a booth with its own password does not show the
    // warning for a moment.
    m_warning->hide();
    column->addWidget(m_warning);
    AdminSecrets::isInitial(this, state.sharedDefaults(),
                            [this](bool initial) { m_warning->setVisible(initial); });

    // 2. Capture, at once: the top of the form shows with the pane.
    column->addWidget(buildCapture(columnWidget));
    // The column is already in place when the later sections arrive; buildNext adds them to the
    // live form.
    setWidget(content);
    AdminLook::adoptFonts(this);
    m_column = column;

    // The other sections follow one per turn of the event loop, in the form's order, so that no single
    // event builds the whole long form while the window waits.
    const QPointer<CameraManager> camera(&state.camera());
    QWidget* parentWidget = columnWidget;
    // Each step only makes its widgets and returns them; buildNext puts them into the column, in
    // the order of this list. Steps run after the constructor has returned, so they capture
    // pointers and values, not references to its local variables.
    m_steps = {
        // 3. Camera.
        [this, camera, parentWidget] {
            // The captures of a coroutine lambda live in the lambda object, not in the coroutine's
            // frame, so the object called must last until its task is done.
            auto extra = [camera, sdkStatus = m_hooks.canonSDKStatus]() -> QCoro::Task<QStringList> {
                // Stays "unknown" when there is no function to ask.
                QString line = u"unknown"_s;
                if (sdkStatus) {
                    // Held in a local variable, the task lives in the coroutine's frame for the
                    // whole wait.
                    auto asking = sdkStatus();
                    line = co_await asking;
                }
                // Whether the SDK is in use is read after the wait, so the text tells the state at
                // that time.
                co_return canonSDKLines(line, usesCanonSDK(camera));
            };
            m_camera = new CameraSettingsSection(m_state.camera(), *m_settings, m_state.sharedDefaults(),
                                                 extra, m_hooks.videoDevices, parentWidget);
            // Set only once m_camera exists, because the function uses it without a test.
            m_settings->videoDevices = [this] {
                return m_camera->knownVideoDevices();
            };
            return QList<QWidget*>{m_camera->section()};
        },
        // 4. Printer.
        [this, parentWidget] { return QList<QWidget*>{buildPrinter(parentWidget)}; },
        // 5. Guest results.
        [this, parentWidget] {
            m_guestResults = new GuestResultsSection(m_state, *m_settings, parentWidget);
            return QList<QWidget*>{m_guestResults->section()};
        },
        // 6. E-mail and the guests' contacts.
        [this, parentWidget] {
            m_email = new EmailSettingsSection(m_state, *m_settings, m_hooks, parentWidget);
            return QList<QWidget*>{m_email->emailSection(), m_email->contactsSection()};
        },
        // 7. Admin password.
        [this, parentWidget] {
            m_adminPassword = new AdminPasswordSection(m_state.sharedDefaults(), parentWidget);
            // A changed password asks the secret store again, so the warning goes or comes back
            // while the pane is open.
            connect(&AdminPassword::notice(), &AdminPasswordNotice::changed, this, [this] {
                AdminSecrets::isInitial(this, m_state.sharedDefaults(),
                                        [this](bool initial) { m_warning->setVisible(initial); });
            });
            return QList<QWidget*>{m_adminPassword->section()};
        },
        // 8. The device link.
        [this, parentWidget, linkServer = &link] {
            // linkServer points at the object the constructor was given, which must still exist
            // when this step runs.
            m_link = new DisplayLinkSection(*linkServer, m_state.sharedDefaults(), m_hooks.startLink,
                                            m_hooks.stopLink, parentWidget);
            return QList<QWidget*>{m_link->section()};
        },
        // 9. Online.
        [this, parentWidget] {
            m_online = new OnlineSection(m_state, parentWidget, m_hooks.openURL);
            return QList<QWidget*>{m_online->section()};
        },
        // 10. Mode.
        [this, parentWidget] {
            m_mode = new MacModeSection(m_hooks.runsAsCompanion, m_hooks.proposeCompanion, parentWidget);
            return QList<QWidget*>{m_mode->section()};
        },
        // 11. Diagnostics.
        [this, parentWidget] { return QList<QWidget*>{buildDiagnostics(parentWidget)}; },
    };
    // With the pane as receiver, a pending call is dropped when the pane is destroyed in the
    // middle of building.
    QTimer::singleShot(0, this, &SettingsPane::buildNext);
}

// Runs one step, adds what it made and asks for the next turn of the event loop. The last step
// falls through to the finishing part, which runs once: the list is empty afterwards, so a further
// call returns at the first test.
void SettingsPane::buildNext() {
    if (m_built >= m_steps.size()) {
        return;
    }
    // The counter moves on before the step is called, so the same step cannot run twice.
    const QList<QWidget*> made = m_steps[m_built++]();
    for (QWidget* section : made) {
        m_column->addWidget(section);
        // Under the window's style sheet a new widget does not take its parent's font by itself.
        if (!section->testAttribute(Qt::WA_SetFont)) {
            section->setFont(section->parentWidget()->font());
        }
        AdminLook::adoptFonts(section);
        // A child made under a parent that is already on screen does not appear by itself.
        section->show();
    }
    if (m_built < m_steps.size()) {
        QTimer::singleShot(0, this, &SettingsPane::buildNext);
        return;
    }
    m_steps.clear();
    // The stretch has to come after the last section; it keeps the form at the top when the pane
    // is taller than its content.
    m_column->addStretch(1);
    // Connected only now, because refreshFromEngine uses rows of the printer and diagnostics
    // sections without testing for them. The direct call below catches up with what changed during
    // the building.
    connect(&m_state, &AppState::changed, this, &SettingsPane::refreshFromEngine);
    connect(&m_state.camera(), &CameraManager::kindChanged, this, &SettingsPane::refreshFromEngine);
    refreshFromEngine();
    // refreshFromEngine refills the picker only when the queues differ from those last shown, so
    // it is filled once more here in any case.
    rebuildPrinterPicker();
    // Set before the signal, so that receivers of built() find the pane complete.
    m_complete = true;
    emit built();
}

// Defined here, where RemoteSettings is a complete type, as the unique_ptr that owns it needs for
// deleting it.
SettingsPane::~SettingsPane() = default;

Stepper* SettingsPane::makeCountdownStepper(QWidget* parent) {
    return new Stepper(u"countdown"_s, kMinCountdown, kMaxCountdown, 1, &SettingsPane::countdownLabel,
                       parent);
}

Stepper* SettingsPane::makeCopiesStepper(QWidget* parent) {
    return new Stepper(
        u"copies"_s, kMinCopies, kMaxCopies, 1,
        [](int copies) -> QString { return u"Copies: "_s + QString::number(copies); }, parent);
}

// The upper end is the larger of maxIdle and `longest`, so a stored time beyond the usual limit
// fits the range and is not cut when it is shown.
Stepper* SettingsPane::makeIdleStepper(int longest, QWidget* parent) {
    return new Stepper(u"idle time"_s, 0, std::max(maxIdle, longest), kIdleStep, &SettingsPane::idleLabel,
                       parent);
}

PickerRow* SettingsPane::makeSkinPicker(QWidget* parent) {
    auto* picker = new PickerRow(u"Smooth skin"_s, parent);
    picker->combo()->setToolTip(skinHelp);
    picker->combo()->setAccessibleDescription(skinHelp);
    for (Omberly::SkinSmoothing level : kSmoothing) {
        // The raw value travels with the entry as its data; showing a setting looks it up with
        // findData, and a choice is read back from it.
        picker->combo()->addItem(Omberly::label(level), Omberly::toRaw(level));
    }
    return picker;
}

// Each control gets its stored value before its signal is connected, so filling the form stores
// nothing.
FormSection* SettingsPane::buildCapture(QWidget* column) {
    const Platform::UserDefaults& defaults = m_state.defaults();
    auto* section = new FormSection(u"Capture"_s, {}, column);
    FormCard* card = section->card();

    const qint64 storedCountdown = defaults.integer(AppSettings::Keys::countdown);
    m_countdown = makeCountdownStepper(card);
    m_countdown->setObjectName(u"countdownStepper"_s);
    // A stored 0 is outside the stepper's range of 1 to 10 and is shown as 3. The reset in store
    // must use the same rule.
    m_countdown->setValue(storedCountdown == 0 ? 3 : static_cast<int>(storedCountdown));
    card->addRow(m_countdown);

    m_filters = new ToggleSwitch(u"Photo filters"_s, card);
    m_filters->setObjectName(u"filtersSwitch"_s);
    // Filters are on unless a stored value says otherwise, so a missing key has to be told apart
    // from a stored "off".
    m_filters->setChecked(defaults.contains(AppSettings::Keys::filtersEnabled)
                              ? defaults.boolean(AppSettings::Keys::filtersEnabled)
                              : true);
    card->addRow(m_filters);

    m_retake = new ToggleSwitch(u"Retake each photo"_s, card);
    m_retake->setObjectName(u"retakeSwitch"_s);
    m_retake->setToolTip(retakeHelp);
    m_retake->setAccessibleDescription(retakeHelp);
    m_retake->setChecked(defaults.boolean(AppSettings::Keys::retakeEachPhoto));
    card->addRow(m_retake);

    m_skin = makeSkinPicker(card);
    m_skin->combo()->setObjectName(u"skinPicker"_s);
    m_skin->combo()->setCurrentIndex(
        m_skin->combo()->findData(Omberly::toRaw(AppSettings::skinSmoothing(defaults))));
    card->addRow(m_skin);

    const int storedIdle = static_cast<int>(AppSettings::idleTimeoutSeconds(defaults));
    // A console may have set a longer time: the stepper keeps it within reach.
    m_idle = makeIdleStepper(storedIdle, card);
    m_idle->setObjectName(u"idleStepper"_s);
    m_idle->setValue(storedIdle);
    card->addRow(m_idle);

    m_captureProblem = new NoticeLine(card);
    m_captureProblem->setObjectName(u"captureProblem"_s);
    card->addRow(m_captureProblem);

    connect(m_countdown, &Stepper::valueChangedByUser, this, [this](int value) {
        BoothSettingsChange change;
        change.countdown = value;
        store(change, m_captureProblem);
    });
    connect(m_filters, &ToggleSwitch::clicked, this, [this](bool on) {
        BoothSettingsChange change;
        change.filtersEnabled = on;
        store(change, m_captureProblem);
    });
    connect(m_retake, &ToggleSwitch::clicked, this, [this](bool on) {
        BoothSettingsChange change;
        change.retakeEachPhoto = on;
        store(change, m_captureProblem);
        // Comes after store, so an event loaded again here meets the setting as store left it. The
        // skin picker does the same.
        m_state.reloadActiveEvent();
    });
    // `activated` is sent only for a choice made by the user, so setCurrentIndex from the code
    // does not store anything.
    connect(m_skin->combo(), &QComboBox::activated, this, [this](int index) {
        BoothSettingsChange change;
        // A raw value that is not a known level counts as off.
        change.skinSmoothing =
            Omberly::fromRaw<Omberly::SkinSmoothing>(m_skin->combo()->itemData(index).toString())
                .value_or(Omberly::SkinSmoothing::off);
        store(change, m_captureProblem);
        m_state.reloadActiveEvent();
    });
    connect(m_idle, &Stepper::valueChangedByUser, this, [this](int value) {
        BoothSettingsChange change;
        // The host stores it and restarts the engine's idle wait from now.
        change.idleTimeoutSeconds = std::max(0, value);
        store(change, m_captureProblem);
    });
    return section;
}

FormSection* SettingsPane::buildPrinter(QWidget* column) {
    const Platform::UserDefaults& defaults = m_state.defaults();
    auto* section = new FormSection(u"Printer"_s, {}, column);
    FormCard* card = section->card();

    m_printer = new PickerRow(u"Printer"_s, card);
    m_printer->combo()->setObjectName(u"printerPicker"_s);
    m_printer->combo()->setMinimumContentsLength(18);
    card->addRow(m_printer);

    const qint64 storedCopies = defaults.integer(AppSettings::Keys::copies);
    m_copies = makeCopiesStepper(card);
    m_copies->setObjectName(u"copiesStepper"_s);
    // Zero and negative values are shown as one copy.
    m_copies->setValue(storedCopies <= 1 ? 1 : static_cast<int>(storedCopies));
    card->addRow(m_copies);

    m_printerStatus = new ValueRow(u"Status"_s, {}, card);
    m_printerStatus->setObjectName(u"printerStatus"_s);
    m_printerRefresh = new QPushButton(u"Check again"_s);
    m_printerRefresh->setObjectName(u"printerCheckAgain"_s);
    m_printerRefresh->setAutoDefault(false);
    m_printerStatus->addTrailing(m_printerRefresh);
    card->addRow(m_printerStatus);
    m_printerProblem = new NoticeLine(card);
    m_printerProblem->setObjectName(u"printerProblem"_s);
    card->addRow(m_printerProblem);

    connect(m_printer->combo(), &QComboBox::activated, this, [this](int index) {
        const QString id = m_printer->combo()->itemData(index).toString();
        BoothSettingsChange change;
        // The empty identifier is the "System default" entry and is sent as an explicit None, so
        // the change says "no named printer" rather than nothing about the printer.
        change.printer =
            id.isEmpty()
                ? BoothSettingsChange::PrinterChoice(BoothSettingsChange::PrinterChoice::None{})
                : BoothSettingsChange::PrinterChoice(BoothSettingsChange::PrinterChoice::Printer{id});
        if (store(change, m_printerProblem)) {
            // The new queue is asked about at once.
            m_state.refreshPrinter();
        }
        // Runs after a failure too: store does not reset this picker, so the rebuild puts the
        // stored printer back. After a success it drops a "(not found)" entry that is no longer
        // set.
        rebuildPrinterPicker();
    });
    connect(m_copies, &Stepper::valueChangedByUser, this, [this](int copies) {
        BoothSettingsChange change;
        change.copies = copies;
        store(change, m_printerProblem);
    });
    // The engine asks the print system on a worker; its answer comes back through `changed`.
    connect(m_printerRefresh, &QPushButton::clicked, this, [this] { m_state.refreshPrinter(); });
    // Shows the queues known so far; a different list arrives later through refreshFromEngine.
    rebuildPrinterPicker();
    return section;
}

FormSection* SettingsPane::buildDiagnostics(QWidget* column) {
    auto* section = new FormSection(u"Diagnostics"_s, {}, column);
    FormCard* card = section->card();
    m_diagCamera = new ValueRow(u"Camera"_s, {}, card);
    m_diagPrinter = new ValueRow(u"Printer"_s, {}, card);
    m_folder = new ValueRow(u"Photos folder"_s, {}, card);
    m_folder->setObjectName(u"diagnosticsFolder"_s);
    m_folder->valueLabel()->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // The real data folder, wherever this booth keeps it.
    m_folder->setValue(
        folderForPeople(QDir(m_state.session().baseDir()).filePath(u"events"_s), QDir::homePath()));
    card->addRow(m_diagCamera);
    card->addRow(m_diagPrinter);
    card->addRow(m_folder);
    return section;
}

QComboBox* SettingsPane::skinPicker() const {
    return m_skin->combo();
}

// Usable only after the printer step has run, whereas the skin picker exists from the constructor
// on.
QComboBox* SettingsPane::printerPicker() const {
    return m_printer->combo();
}

// ---- Changes ---------------------------------------------------------------------------------------------

bool SettingsPane::store(const BoothSettingsChange& change, NoticeLine* problem) {
    // The host answers with a sentence when it fails and with nothing on success, so the next line
    // either shows the problem or clears an earlier one. The return value is true only on success.
    const std::optional<QString> failed = m_settings->store(change);
    showProblem(problem, failed);
    if (failed) {
        // A value that could not be stored does not stay shown.
        const Platform::UserDefaults& defaults = m_state.defaults();
        // The controls are read back together, not just the one that was changed, by the same
        // rules that filled them.
        const qint64 countdown = defaults.integer(AppSettings::Keys::countdown);
        m_countdown->setValue(countdown == 0 ? 3 : static_cast<int>(countdown));
        m_filters->setChecked(!defaults.contains(AppSettings::Keys::filtersEnabled) ||
                              defaults.boolean(AppSettings::Keys::filtersEnabled));
        m_retake->setChecked(defaults.boolean(AppSettings::Keys::retakeEachPhoto));
        m_skin->combo()->setCurrentIndex(
            m_skin->combo()->findData(Omberly::toRaw(AppSettings::skinSmoothing(defaults))));
        m_idle->setValue(static_cast<int>(AppSettings::idleTimeoutSeconds(defaults)));
        // The capture section can be used before the printer step has run, and there is no copies
        // stepper yet then.
        if (m_copies != nullptr) {
            const qint64 copies = defaults.integer(AppSettings::Keys::copies);
            m_copies->setValue(copies <= 1 ? 1 : static_cast<int>(copies));
        }
    }
    return !failed;
}

void SettingsPane::showProblem(NoticeLine* line, const std::optional<QString>& sentence) {
    if (sentence) {
        line->set(u"exclamationmark.triangle.fill"_s, *sentence, AdminLook::orange);
    } else {
        line->clear();
    }
    // Outside a FormCard the cast gives null and only the line itself changes.
    if (auto* card = qobject_cast<FormCard*>(line->parentWidget())) {
        card->update();
    }
}

void SettingsPane::rebuildPrinterPicker() {
    QComboBox* combo = m_printer->combo();
    const std::optional<QString> stored = m_state.defaults().string(AppSettings::Keys::printerName);
    // Clearing and refilling move the current index several times; the blocker keeps the combo box
    // silent until the function ends.
    const QSignalBlocker quiet(combo);
    combo->clear();
    for (const PrinterChoice& choice : printerChoices(m_state.printQueues(), stored)) {
        combo->addItem(choice.label, choice.id);
    }
    // With nothing stored, the empty identifier is looked up, which is the default entry. findData
    // gives -1 for a value it cannot find, and the first entry is taken then.
    combo->setCurrentIndex(std::max(0, combo->findData(stored.value_or(QString()))));
}

void SettingsPane::refreshFromEngine() {
    // A detected printer counts as ready, whatever the status says; the state is looked at only
    // when none is detected. The problem line further down reads the status either way.
    const bool detected = m_state.hasPrinter();
    // A queue that is there but holds its jobs is found, not missing: the row says which.
    switch (detected ? PrinterStatus::State::ready : m_state.printerStatus().state) {
    case PrinterStatus::State::ready:
        m_printerStatus->setValue(u"Detected \u2713"_s, Theme::confirm);
        break;
    case PrinterStatus::State::paused:
        m_printerStatus->setValue(u"Paused"_s, AdminLook::orange);
        break;
    case PrinterStatus::State::rejecting:
        m_printerStatus->setValue(u"Not accepting jobs"_s, AdminLook::orange);
        break;
    case PrinterStatus::State::missing:
        m_printerStatus->setValue(u"Not detected"_s, Theme::muted);
        break;
    }
    // The queue's state in the print system's own words (paused, out of paper, refusing jobs), as the
    // engine's last printer check found it.
    if (const std::optional<QString> problem = printerProblem(m_state.printerStatus())) {
        m_printerProblem->set(u"exclamationmark.triangle.fill"_s, *problem, AdminLook::orange);
    } else {
        m_printerProblem->clear();
    }
    // This runs on each change the engine reports. Comparing the lists first leaves the picker
    // alone while the queues stay the same, as a refill would disturb an operator who is choosing.
    if (m_state.printQueues() != m_shownQueues) {
        m_shownQueues = m_state.printQueues();
        rebuildPrinterPicker();
    }
    m_diagCamera->setValue(m_state.camera().kind());
    m_diagPrinter->setValue(detected ? u"yes"_s : u"no"_s);
}

} // namespace Snapwell
