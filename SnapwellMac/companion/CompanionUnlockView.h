#pragma once

#include "Omberly/AdminResponse.h"

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;

namespace Snapwell {

class NoticeLine;

// The booth's admin password, asked once per connection before its events and settings: the field
// (Return unlocks), the failure of the last attempt in red, and Unlock. The password goes only to the
// unlock action, which turns it into a proof; the field is emptied after every attempt. A successful
// unlock is seen by the console, which then shows the section instead of this screen.
class CompanionUnlockView : public QWidget {
    Q_OBJECT
public:
    using Unlock = std::function<QCoro::Task<Omberly::AdminResponse>(QString password)>;

    // "Enter the admin password of “<booth>” to manage its events and settings."
    static QString explanation(const QString& booth);

    CompanionUnlockView(const QString& booth, Unlock unlock, QWidget* parent = nullptr);

    // Sends the typed password unless the field is empty or an attempt is under way; finishes when the
    // answer has been taken in.
    QCoro::Task<> enter();

    const std::optional<QString>& problem() const { return m_problem; }
    bool isWorking() const { return m_working; }
    QLineEdit* passwordField() const { return m_password; }
    QPushButton* unlockButton() const { return m_unlock; }
    NoticeLine* problemLine() const { return m_problemLine; }

private:
    static QCoro::Task<> attempt(QPointer<CompanionUnlockView> view,
                                 QCoro::Task<Omberly::AdminResponse> answer);
    void answered(const Omberly::AdminResponse& response);
    void refresh();

    Unlock m_unlockAction;
    std::optional<QString> m_problem;
    bool m_working = false;
    QLineEdit* m_password;
    NoticeLine* m_problemLine;
    QPushButton* m_unlock;
};

} // namespace Snapwell
