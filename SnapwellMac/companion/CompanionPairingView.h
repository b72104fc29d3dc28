#pragma once

#include "companion/CompanionCard.h"

#include <functional>
#include <optional>

class QLineEdit;
class QPushButton;

namespace Snapwell {

class NoticeLine;

// The six-digit code entry of a booth that asked to be paired: the code field (digits only, at most
// six), the client's message under it, Cancel (Escape) and Pair (Return, once six digits are typed).
class CompanionPairingView : public CompanionCard {
    Q_OBJECT
public:
    using Submit = std::function<void(const QString& code)>;
    using Cancel = std::function<void()>;

    static constexpr int codeLength = 6;

    // What the field keeps of a typed or pasted text: its ASCII digits, the first six. Digits of other
    // scripts would pass a "numeric" test yet never match the booth's code, so they fall away too.
    static QString filteredCode(const QString& text);

    CompanionPairingView(const QString& booth, const std::optional<QString>& message, Submit submit,
                         Cancel cancel, QWidget* parent = nullptr);

    // A new message from the client; a present one empties the field for the booth's new code.
    void setMessage(const std::optional<QString>& message);

    QLineEdit* codeField() const { return m_field; }
    QPushButton* pairButton() const { return m_pair; }
    QPushButton* cancelButton() const { return m_cancel; }
    NoticeLine* messageLine() const { return m_message; }
    QString code() const;

    // Sends the code when it has six digits; otherwise does nothing.
    void pair();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void codeEdited();

    Submit m_submit;
    Cancel m_onCancel;
    std::optional<QString> m_shownMessage;
    QLineEdit* m_field;
    NoticeLine* m_message;
    QPushButton* m_cancel;
    QPushButton* m_pair;
};

} // namespace Snapwell
