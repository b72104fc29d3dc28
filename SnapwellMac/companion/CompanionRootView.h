#pragma once

#include "companion/LinkClient.h"

#include <QPointer>
#include <QWidget>

#include <functional>

class QVBoxLayout;

namespace Snapwell {

class CompanionConsoleView;
class CompanionFindView;
class CompanionPairingView;
class CompanionStatusView;

// The companion window's content, in the dark appearance: the screen that follows the client's phase —
// the booths found, a card while connecting or after a failure, the code entry while pairing, and the
// console once the link is live (kept in place while it reconnects). Holds no link state of its own;
// showing it starts the client's browsing.
class CompanionRootView : public QWidget {
    Q_OBJECT
public:
    // `proposeBooth` asks the shell to restart in booth mode; empty where there is no shell to ask.
    CompanionRootView(LinkClient& client, std::function<void()> proposeBooth, QWidget* parent = nullptr);

    QWidget* screen() const { return m_screen; }
    CompanionFindView* findView() const;
    CompanionPairingView* pairingView() const;
    CompanionStatusView* statusView() const;
    CompanionConsoleView* consoleView() const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void phaseChanged();
    void show(QWidget* screen);
    QWidget* makeScreen();

    LinkClient& m_client;
    std::function<void()> m_proposeBooth;
    QVBoxLayout* m_layout;
    QPointer<QWidget> m_screen;
    // What the screen shown was made for: a new phase kind (or booth) makes a new screen.
    LinkClient::Phase m_shownPhase;
    bool m_shown = false;
};

} // namespace Snapwell
