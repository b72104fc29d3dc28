#pragma once

#include "delivery/EmailConfig.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QStringList>

#include <functional>
#include <optional>
#include <utility>

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

namespace Snapwell {

class AppState;
class DisclosureGroup;
class FieldRow;
class FormCard;
class FormSection;
class Mailer;
class RemoteSettings;
class NoticeLine;
class PickerRow;
class SubmitField;
class ValueRow;
struct AdminHooks;

// The General pane's e-mail sections. "Email": the set-up guide, the service, its API key (kept in the
// secret store and never shown: the section knows only whether one is stored), sender, subject and
// message edited as a working copy that Save (or a test) stores, Remove key, the status line, the
// mailer's last error and a test e-mail. "Guest contacts": how many contacts the live event holds, an
// export of its contacts file and a guarded delete. Secret reads and writes, the contact count and the
// file work run off the GUI thread.
class EmailSettingsSection : public QObject {
    Q_OBJECT
public:
    // The six steps of the set-up guide for `provider`.
    static QStringList guideSteps(EmailProvider provider);
    static QString footer(EmailProvider provider);
    // "Ready" or "Not set up", then " · <n> sent" and " · <n> waiting" when there are any.
    static QString statusText(bool configured, qint64 sentCount, qint64 waiting);

    // The e-mail form's rows, the booth's and a console's alike: the service, the API key, sender,
    // subject and message, then Save, Remove key and, at the right, the status; added to `card`.
    struct EmailRows {
        PickerRow* service = nullptr;
        FieldRow* key = nullptr;
        FieldRow* from = nullptr;
        FieldRow* fromName = nullptr;
        FieldRow* subject = nullptr;
        QPlainTextEdit* message = nullptr;
        QPushButton* save = nullptr;
        QPushButton* removeKey = nullptr;
        QLabel* status = nullptr;
    };
    static EmailRows addEmailRows(FormCard* card);

    EmailSettingsSection(AppState& engine, RemoteSettings& settings, const AdminHooks& hooks,
                         QWidget* parent);

    FormSection* emailSection() const { return m_email; }
    FormSection* contactsSection() const { return m_contacts; }

    // Stores the working copy and a newly typed key, then hands them to the running booth; `then` hears
    // whether everything was stored.
    void save(std::function<void(bool stored)> then = {});
    void removeKey();
    QCoro::Task<> sendTest();

    const EmailConfig& config() const { return m_config; }
    // Whether a key is known to be stored; none until the secret store has answered.
    std::optional<bool> hasKey() const { return m_hasKey; }
    bool isTesting() const { return m_testing; }
    const std::optional<std::pair<bool, QString>>& testResult() const { return m_testResult; }
    QString status() const;
    qint64 contactCount() const { return m_contactCount; }
    bool contactsFileExists() const { return m_contactsFile; }

    QComboBox* servicePicker() const;
    FieldRow* keyRow() const { return m_emailRows.key; }
    QLineEdit* fromAddressField() const;
    QLineEdit* fromNameField() const;
    QLineEdit* subjectField() const;
    QPlainTextEdit* messageField() const { return m_emailRows.message; }
    QPushButton* saveButton() const { return m_emailRows.save; }
    QPushButton* removeKeyButton() const { return m_emailRows.removeKey; }
    QLineEdit* testAddressField() const;
    QPushButton* testButton() const { return m_test; }
    NoticeLine* testResultLine() const { return m_testLine; }
    NoticeLine* problemLine() const { return m_problem; }
    NoticeLine* lastErrorLine() const { return m_lastError; }
    NoticeLine* contactsProblemLine() const { return m_contactsProblem; }
    DisclosureGroup* guide() const { return m_guide; }
    QPushButton* guideLink() const { return m_guideLink; }
    QLabel* guideText() const { return m_guideText; }
    QPushButton* exportButton() const { return m_export; }
    QPushButton* deleteContactsButton() const { return m_deleteContacts; }
    ValueRow* contactsRow() const { return m_contactsRow; }

    // "Exported to …": the whole path of the file written.
    static QString exportedText(const QString& path);

    // The delete confirmation's title for the live event.
    QString purgeTitle() const;
    // Deletes the live event's contacts file (the confirmation's destructive action).
    void purgeContacts();

signals:
    // The contacts were counted again (tests wait for it).
    void contactsRead();
    // A save finished (tests wait for it).
    void saved(bool stored);

private:
    void buildEmail(QWidget* parent);
    void buildContacts(QWidget* parent);
    void providerChanged(int index);
    void refreshStatus();
    void refreshKeyRow();
    void refreshGuide();
    void refreshTestButton();
    void applyToBooth();
    void readContacts();
    void exportContacts();
    void confirmPurge();
    void showProblem(const std::optional<QString>& sentence);

    AppState& m_engine;
    QPointer<Mailer> m_mailer;
    RemoteSettings& m_settings;
    std::function<void(const QUrl&)> m_openURL;
    std::function<std::optional<QString>(const QString&)> m_chooseExportPath;
    EmailConfig m_config;
    std::optional<bool> m_hasKey;
    // The operator folded or unfolded the guide: the first answer about the key leaves it so.
    bool m_guideTouched = false;
    bool m_keyBusy = false;
    bool m_testing = false;
    std::optional<std::pair<bool, QString>> m_testResult;
    qint64 m_contactCount = 0;
    bool m_contactsFile = false;
    QString m_contactsPath;

    FormSection* m_email = nullptr;
    FormSection* m_contacts = nullptr;
    DisclosureGroup* m_guide = nullptr;
    QLabel* m_guideText = nullptr;
    QPushButton* m_guideLink = nullptr;
    EmailRows m_emailRows;
    NoticeLine* m_problem = nullptr;
    NoticeLine* m_lastError = nullptr;
    SubmitField* m_testAddress = nullptr;
    QPushButton* m_test = nullptr;
    QProgressBar* m_testing_indicator = nullptr;
    NoticeLine* m_testLine = nullptr;
    ValueRow* m_contactsRow = nullptr;
    QPushButton* m_export = nullptr;
    QPushButton* m_deleteContacts = nullptr;
    NoticeLine* m_contactsProblem = nullptr;
};

} // namespace Snapwell
