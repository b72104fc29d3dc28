#pragma once

#include <QObject>
#include <QString>

#include <memory>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

namespace Platform {
class UserDefaults;
}

namespace Snapwell {

class FormCard;
class FormSection;
class NoticeLine;
class SubmitField;

// The rows that take a new admin password twice, check it and store it: "New password", "Type it
// again" (Return saves), the refusal under them, and the save button titled as the caller asks. The
// rows go into the caller's card; the password is stored off the GUI thread.
class NewAdminPasswordFields : public QObject {
    Q_OBJECT
public:
    NewAdminPasswordFields(FormCard* card, const QString& buttonTitle,
                           std::shared_ptr<Platform::UserDefaults> defaults);

    // Compares the entries and stores the new password; the fields keep their text on a refusal.
    void save();
    // Shows or hides the rows; shown again they start empty, without a message.
    void setShown(bool shown);
    void reset();

    QLineEdit* newField() const;
    QLineEdit* confirmField() const;
    QPushButton* saveButton() const { return m_save; }
    std::optional<QString> error() const { return m_error; }
    bool isSaving() const { return m_saving; }
    // The first row, for a caller that wants focus there.
    QWidget* firstRow() const { return m_rows.front(); }

signals:
    // The new password is stored and the fields are empty again.
    void saved();

private:
    void refresh();
    void setError(std::optional<QString> error);

    std::shared_ptr<Platform::UserDefaults> m_defaults;
    QList<QWidget*> m_rows;
    QLineEdit* m_new;
    SubmitField* m_confirm;
    NoticeLine* m_message;
    QPushButton* m_save;
    std::optional<QString> m_error;
    bool m_saving = false;
};

// The General pane's "Admin password" section: "Change admin password…", which opens the fields with
// "Save password" and Cancel, and a "Saved" mark after a change that stays while the pane lives.
class AdminPasswordSection : public QObject {
    Q_OBJECT
public:
    // The footer's sentence on how a forgotten password is reset here.
    static const QString footerText;

    AdminPasswordSection(std::shared_ptr<Platform::UserDefaults> defaults, QWidget* parent);

    FormSection* section() const { return m_section; }
    bool isChanging() const { return m_changing; }
    bool showsSaved() const;
    QPushButton* changeButton() const { return m_change; }
    QPushButton* cancelButton() const { return m_cancel; }
    NewAdminPasswordFields& fields() const { return *m_fields; }

private:
    void setChanging(bool changing);

    FormSection* m_section;
    NewAdminPasswordFields* m_fields;
    QWidget* m_cancelRow;
    QWidget* m_closedRow;
    QPushButton* m_change;
    QPushButton* m_cancel;
    NoticeLine* m_saved;
    bool m_changing = false;
};

} // namespace Snapwell
