#pragma once

#include "admin/AdminHooks.h"
#include "delivery/PhotoPrinter.h"

#include <QScrollArea>

#include <memory>
#include <optional>

class QComboBox;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace Omberly {
struct BoothSettingsChange;
}

namespace Snapwell {

class AdminPasswordSection;
class AppState;
class CameraSettingsSection;
class DisplayLinkSection;
class EmailSettingsSection;
class FormSection;
class GuestResultsSection;
class LinkStatus;
class OnlineSection;
class PickerRow;
class RemoteSettings;
class NoticeLine;
class Stepper;
class ToggleSwitch;
class ValueRow;

// The mode section: what this computer does, and the way to companion mode (the shell confirms and
// restarts).
class MacModeSection : public QObject {
    Q_OBJECT
public:
    MacModeSection(std::function<std::optional<bool>()> runsAsCompanion, std::function<void()> propose,
                   QWidget* parent);
    FormSection* section() const { return m_section; }
    QPushButton* companionButton() const { return m_button; }
    // Asks the shell to switch unless there is none or it already runs as a companion.
    void useAsCompanion();

private:
    std::function<std::optional<bool>()> m_runsAsCompanion;
    std::function<void()> m_propose;
    FormSection* m_section;
    QPushButton* m_button;
};

// The admin window's General pane: the booth-wide defaults that events may override, written the
// moment a control changes (through the settings host the consoles use, so a local change and a
// console's share one check and one sentence), with the sections of camera, guest results, e-mail,
// admin password, device link, online gallery and mode, and the diagnostics. Capture is there at once;
// the other sections follow one per turn of the event loop. Built anew each time General is
// chosen.
class SettingsPane : public QScrollArea {
    Q_OBJECT
public:
    SettingsPane(AppState& state, LinkStatus& link, const AdminHooks& hooks, QWidget* parent = nullptr);
    ~SettingsPane() override;

    // "Countdown: 3s", "Back to welcome after 90s idle" / "Back to welcome when idle: never".
    static QString countdownLabel(int seconds);
    static QString idleLabel(int seconds);
    // The help tags of "Retake each photo" and "Smooth skin".
    static const QString retakeHelp;
    static const QString skinHelp;
    // The capture and printing controls a console's settings show too, within the booth's limits.
    static Stepper* makeCountdownStepper(QWidget* parent);
    static Stepper* makeCopiesStepper(QWidget* parent);
    // Up to `maxIdle`, or to `longest` where a console has set a longer time.
    static Stepper* makeIdleStepper(int longest, QWidget* parent);
    static PickerRow* makeSkinPicker(QWidget* parent);
    static constexpr int maxIdle = 600;
    // The printer choices: the system default, the queues, and a stored queue that is not listed.
    struct PrinterChoice {
        QString label;
        QString id; // empty: the system's default printer
        friend bool operator==(const PrinterChoice&, const PrinterChoice&) = default;
    };
    static QList<PrinterChoice> printerChoices(const QList<PrintQueue>& queues,
                                               const std::optional<QString>& stored);
    // What the print system says of a queue that does not print now ("Paused \u00b7 Out of paper"); none
    // while it is ready or when it gives no reason for a missing queue.
    static std::optional<QString> printerProblem(const PrinterStatus& status);
    // The data folder as a person reads it ("~/Pictures/Snapwell").
    static QString folderForPeople(const QString& path, const QString& home);
    // The two lines the camera diagnostics add about the Canon SDK.
    static QStringList canonSDKLines(const QString& sdkStatus, bool inUse);

    // The section of the warning about the initial password, present while it is in force.
    FormSection* passwordWarning() const { return m_warning; }
    Stepper* countdownStepper() const { return m_countdown; }
    ToggleSwitch* filtersSwitch() const { return m_filters; }
    ToggleSwitch* retakeSwitch() const { return m_retake; }
    QComboBox* skinPicker() const;
    Stepper* idleStepper() const { return m_idle; }
    QComboBox* printerPicker() const;
    Stepper* copiesStepper() const { return m_copies; }
    ValueRow* printerStatus() const { return m_printerStatus; }
    NoticeLine* printerProblemLine() const { return m_printerProblem; }
    ValueRow* diagnosticsPhotosFolder() const { return m_folder; }
    ValueRow* diagnosticsPrinter() const { return m_diagPrinter; }
    CameraSettingsSection& camera() const { return *m_camera; }
    GuestResultsSection& guestResults() const { return *m_guestResults; }
    EmailSettingsSection& email() const { return *m_email; }
    AdminPasswordSection& adminPassword() const { return *m_adminPassword; }
    DisplayLinkSection& displayLink() const { return *m_link; }
    OnlineSection& online() const { return *m_online; }
    // Whether every section is there; the sections below Capture come one per turn of the event loop.
    bool isBuilt() const { return m_complete; }

signals:
    // Every section is there.
    void built();

public:
    MacModeSection& mode() const { return *m_mode; }

private:
    FormSection* buildCapture(QWidget* column);
    FormSection* buildPrinter(QWidget* column);
    FormSection* buildDiagnostics(QWidget* column);
    // Stores through the settings host; a refusal shows on `problem` and answers false.
    bool store(const Omberly::BoothSettingsChange& change, NoticeLine* problem);
    void rebuildPrinterPicker();
    void buildNext();
    void refreshFromEngine();
    void showProblem(NoticeLine* line, const std::optional<QString>& sentence);

    AppState& m_state;
    AdminHooks m_hooks;
    std::unique_ptr<RemoteSettings> m_settings;
    QVBoxLayout* m_column = nullptr;
    // The sections still to build, each giving the widgets it adds to the column.
    QList<std::function<QList<QWidget*>()>> m_steps;
    qsizetype m_built = 0;
    bool m_complete = false;
    // The queues the printer picker was built from.
    QList<PrintQueue> m_shownQueues;

    FormSection* m_warning = nullptr;
    Stepper* m_countdown = nullptr;
    ToggleSwitch* m_filters = nullptr;
    ToggleSwitch* m_retake = nullptr;
    PickerRow* m_skin = nullptr;
    Stepper* m_idle = nullptr;
    NoticeLine* m_captureProblem = nullptr;
    PickerRow* m_printer = nullptr;
    Stepper* m_copies = nullptr;
    ValueRow* m_printerStatus = nullptr;
    NoticeLine* m_printerProblem = nullptr;
    QPushButton* m_printerRefresh = nullptr;
    ValueRow* m_diagCamera = nullptr;
    ValueRow* m_diagPrinter = nullptr;
    ValueRow* m_folder = nullptr;
    CameraSettingsSection* m_camera = nullptr;
    GuestResultsSection* m_guestResults = nullptr;
    EmailSettingsSection* m_email = nullptr;
    AdminPasswordSection* m_adminPassword = nullptr;
    DisplayLinkSection* m_link = nullptr;
    OnlineSection* m_online = nullptr;
    MacModeSection* m_mode = nullptr;
};

} // namespace Snapwell
