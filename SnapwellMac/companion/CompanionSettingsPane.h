#pragma once

#include "Omberly/AdminResponse.h"
#include "Omberly/BoothSettings.h"
#include "Omberly/BoothSettingsChange.h"
#include "admin/EmailSettingsSection.h"

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QComboBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QScrollArea;
class QStackedWidget;

namespace Snapwell {

class EventAdminBackend;
class FieldRow;
class FormSection;
class NoticeLine;
class PickerRow;
class Stepper;
class ToggleSwitch;
class ValueRow;

// The booth-wide settings of a paired booth. The booth owns them: the pane asks for its settings each
// time it comes on screen, and every control sends a change of that one field at once, shows the new
// value meanwhile and takes the booth's answer as the truth; a refusal shows the booth's sentence and
// reads the settings again. Only the e-mail section gathers its edits for its own Save. Nothing of the
// backend is used but `settings` and `saveSettings` requests.
class CompanionSettingsPane : public QWidget {
    Q_OBJECT
public:
    using BoothSettings = Omberly::BoothSettings;
    using BoothSettingsChange = Omberly::BoothSettingsChange;

    // The e-mail texts being edited, in the snapshot's order.
    struct EmailDraft {
        QString provider = QStringLiteral("resend");
        QString fromAddress;
        QString fromName;
        QString subject;
        QString body;
        static EmailDraft of(const BoothSettings::EmailSettings& email);
        friend bool operator==(const EmailDraft&, const EmailDraft&) = default;
    };

    static const QString unexpectedAnswer;
    // "Ready" or "Not set up", " · <n> waiting" with e-mails queued, " · Saved" once a save succeeded.
    static QString emailStatus(const BoothSettings::EmailSettings& email, bool saved);

    explicit CompanionSettingsPane(std::shared_ptr<EventAdminBackend> backend, QWidget* parent = nullptr);
    ~CompanionSettingsPane() override;

    // Asks the booth for its settings; finishes when the answer has been taken in.
    QCoro::Task<> load();
    // Applies `optimistic` to the settings shown and sends the one-field change.
    void send(const BoothSettingsChange& change, const std::function<void(BoothSettings&)>& optimistic);
    // Sends the change; true when the booth answered with its settings.
    QCoro::Task<bool> apply(BoothSettingsChange change);
    // Sends the e-mail draft and a typed key.
    void saveEmail();

    const std::optional<BoothSettings>& settings() const { return m_settings; }
    const std::optional<QString>& problem() const { return m_problem; }
    EmailDraft draft() const;
    bool emailSaved() const { return m_emailSaved; }
    // Requests sent and not answered yet (tests wait for none).
    int pending() const { return m_pending; }

    // What the pane shows: "spinner", "notice" or "form".
    QString showing() const;
    QLabel* noticeText() const { return m_noticeText; }
    NoticeLine* problemLine() const { return m_problemLine; }
    Stepper* countdownStepper() const { return m_countdown; }
    ToggleSwitch* filtersSwitch() const { return m_filters; }
    ToggleSwitch* retakeSwitch() const { return m_retake; }
    PickerRow* skinPicker() const { return m_skin; }
    Stepper* idleStepper() const { return m_idle; }
    FormSection* cameraSection() const { return m_cameraSection; }
    PickerRow* cameraPicker() const { return m_camera; }
    ValueRow* takingPhotosRow() const { return m_takingPhotos; }
    NoticeLine* cameraNote() const { return m_cameraNote; }
    ToggleSwitch* deleteAfterDownloadSwitch() const { return m_deleteAfter; }
    PickerRow* printerPicker() const { return m_printer; }
    ValueRow* printerStatus() const { return m_printerStatus; }
    Stepper* copiesStepper() const { return m_copies; }
    PickerRow* printingPicker() const { return m_printing; }
    ToggleSwitch* shareSwitch() const { return m_share; }
    ToggleSwitch* gifSwitch() const { return m_gif; }
    ToggleSwitch* photosSwitch() const { return m_photos; }
    ValueRow* photosAccessRow() const { return m_photosAccess; }
    PickerRow* servicePicker() const { return m_emailRows.service; }
    FieldRow* keyRow() const { return m_emailRows.key; }
    FieldRow* fromAddressRow() const { return m_emailRows.from; }
    FieldRow* fromNameRow() const { return m_emailRows.fromName; }
    FieldRow* subjectRow() const { return m_emailRows.subject; }
    QPlainTextEdit* messageField() const { return m_emailRows.message; }
    QPushButton* saveButton() const { return m_emailRows.save; }
    QPushButton* removeKeyButton() const { return m_emailRows.removeKey; }
    QLabel* statusLabel() const { return m_emailRows.status; }
    NoticeLine* lastErrorLine() const { return m_lastError; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    static QCoro::Task<> loadOn(QPointer<CompanionSettingsPane> pane,
                                std::shared_ptr<EventAdminBackend> backend);
    static QCoro::Task<bool> applyOn(QPointer<CompanionSettingsPane> pane,
                                     std::shared_ptr<EventAdminBackend> backend, BoothSettingsChange change);
    void loaded(const Omberly::AdminResponse& answer);
    QWidget* buildForm();
    void buildCapture(QWidget* column);
    void buildCamera(QWidget* column);
    void buildPrinter(QWidget* column);
    void buildGuestResults(QWidget* column);
    void buildEmail(QWidget* column);
    void setDraft(const EmailDraft& draft);
    void setProblem(std::optional<QString> problem);
    void refresh();
    void refreshSaveButton();

    std::shared_ptr<EventAdminBackend> m_backend;
    std::optional<BoothSettings> m_settings;
    std::optional<QString> m_problem;
    QString m_draftProvider = QStringLiteral("resend");
    bool m_emailSaved = false;
    int m_pending = 0;

    QStackedWidget* m_pages;
    QWidget* m_spinner;
    QWidget* m_notice;
    QLabel* m_noticeText;
    QScrollArea* m_form;
    FormSection* m_problemSection = nullptr;
    NoticeLine* m_problemLine = nullptr;
    Stepper* m_countdown = nullptr;
    ToggleSwitch* m_filters = nullptr;
    ToggleSwitch* m_retake = nullptr;
    PickerRow* m_skin = nullptr;
    Stepper* m_idle = nullptr;
    FormSection* m_cameraSection = nullptr;
    PickerRow* m_camera = nullptr;
    ValueRow* m_takingPhotos = nullptr;
    NoticeLine* m_cameraNote = nullptr;
    ToggleSwitch* m_deleteAfter = nullptr;
    PickerRow* m_printer = nullptr;
    ValueRow* m_printerStatus = nullptr;
    Stepper* m_copies = nullptr;
    PickerRow* m_printing = nullptr;
    ToggleSwitch* m_share = nullptr;
    ToggleSwitch* m_gif = nullptr;
    ToggleSwitch* m_photos = nullptr;
    ValueRow* m_photosAccess = nullptr;
    EmailSettingsSection::EmailRows m_emailRows;
    NoticeLine* m_lastError = nullptr;
};

} // namespace Snapwell
