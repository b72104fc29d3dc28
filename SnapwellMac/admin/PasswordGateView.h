#pragma once

#include <QDateTime>
#include <QDialog>

#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QTimer;

namespace Snapwell {

class AppState;
class NewAdminPasswordFields;
class NoticeLine;

// The password gate in front of the admin window, a sheet over the booth window: the password field
// with Unlock (Return) and Cancel (Escape), the refusal or the lockout's wait under it, and the hint
// while the installation's initial password is in force. A correct initial password leads to the
// set-password form; a correct password of the operator's own (or a new one saved there) closes the
// gate, has the engine check the printer again and opens the admin window. Entries are checked off the
// GUI thread; a new gate is built for every presentation.
class PasswordGateView : public QDialog {
    Q_OBJECT
public:
    explicit PasswordGateView(AppState& state, QWidget* parent = nullptr);

    // Checks the typed password, then clears the field.
    void enter();

    // The wall clock of attempts (tests move it).
    std::function<QDateTime()> now = [] {
        return QDateTime::currentDateTimeUtc();
    };

    QLineEdit* passwordField() const { return m_password; }
    QPushButton* unlockButton() const { return m_unlock; }
    QPushButton* cancelButton() const { return m_cancel; }
    // The refusal under the field, or none.
    const std::optional<QString>& wrong() const { return m_wrong; }
    bool mustSetPassword() const { return m_mustSetPassword; }
    // Whether the first-time hint is shown.
    bool showsHint() const;
    bool isChecking() const { return m_checking; }
    NewAdminPasswordFields& newPasswordFields() const { return *m_fields; }

    static const QString hintText;
    // "Too many tries. Wait 12 seconds." for the seconds left, rounded up.
    static QString lockoutText(qint64 seconds);

private:
    QWidget* makeGatePage();
    QWidget* makeSetPasswordPage();
    void setWrong(std::optional<QString> wrong);
    void refreshMessage();
    void openAdmin();
    // Counts the lockout's wait down as the clock goes; the sentence goes once the wait is over.
    void showLockout();

    AppState& m_state;
    QStackedWidget* m_pages;
    QLineEdit* m_password = nullptr;
    QPushButton* m_unlock = nullptr;
    QPushButton* m_cancel = nullptr;
    NoticeLine* m_message = nullptr;
    QLabel* m_hint = nullptr;
    NewAdminPasswordFields* m_fields = nullptr;
    std::optional<QString> m_wrong;
    std::optional<QDateTime> m_lockedUntil;
    QTimer* m_lockTicker = nullptr;
    bool m_mustSetPassword = false;
    bool m_initialInForce = false;
    bool m_checking = false;
};

} // namespace Snapwell
