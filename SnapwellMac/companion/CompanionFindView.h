#pragma once

#include "companion/CompanionCard.h"
#include "companion/LinkClient.h"

#include <QLabel>
#include <QPushButton>

#include <functional>
#include <optional>

class QLineEdit;

namespace Snapwell {

class FormSection;

// "Run the booth on this computer instead…", drawn as a link that wraps in a narrow sidebar: asks the shell
// (through `propose`) to restart in booth mode. Without a shell to ask, or in booth mode already,
// `propose` is empty and the link does nothing.
class CompanionModeSwitchButton : public QLabel {
    Q_OBJECT
public:
    static const QString title;
    explicit CompanionModeSwitchButton(std::function<void()> propose, QWidget* parent = nullptr);
    // What a click does.
    void trigger();

private:
    std::function<void()> m_propose;
};

// The booths found nearby, each with Connect, or why none shows yet; under them a booth's address can be
// typed for a network where booths can't be found by name.
class CompanionFindView : public CompanionCard {
    Q_OBJECT
public:
    using Connect = std::function<void(const QString& name)>;

    // The text of the row shown while no booth is listed, and whether it is a warning (orange).
    static std::pair<QString, bool> waitingText(const std::optional<LinkClient::BrowseProblem>& problem);

    CompanionFindView(const QStringList& booths, const std::optional<LinkClient::BrowseProblem>& problem,
                      Connect onConnect, std::function<void()> proposeBooth, QWidget* parent = nullptr);

    FormSection* section() const { return m_section; }
    // The Connect buttons, in the order of the booths.
    QList<QPushButton*> connectButtons() const { return m_connects; }
    QLabel* waitingLabel() const { return m_waiting; }
    QLineEdit* addressField() const { return m_address; }
    QPushButton* addressButton() const { return m_addressConnect; }
    CompanionModeSwitchButton* modeSwitch() const { return m_modeSwitch; }

private:
    Connect m_connect;
    FormSection* m_section;
    QList<QPushButton*> m_connects;
    QLabel* m_waiting = nullptr;
    QLineEdit* m_address;
    QPushButton* m_addressConnect;
    CompanionModeSwitchButton* m_modeSwitch;
};

} // namespace Snapwell
