/*
 * Keeps one screen in the window and replaces it as the link client's phase changes. Client
 * signals lead either to a new screen, built by makeScreen() and put in place by show(), or, for a
 * pairing message, to an update of the screen already there. The screens' buttons call the client
 * directly, and the resulting phase change comes back through phaseChanged(). show() also records
 * the phase it displayed, which is what later phases are compared with.
 */
#include "companion/CompanionRootView.h"

#include "admin/AdminLook.h"
#include "companion/CompanionCard.h"
#include "companion/CompanionConsoleView.h"
#include "companion/CompanionFindView.h"
#include "companion/CompanionPairingView.h"
#include "companion/PeerText.h"

#include <QLineEdit>
#include <QPushButton>
#include <QShortcut>
#include <QShowEvent>
#include <QVBoxLayout>

namespace Snapwell {

using namespace Qt::Literals::StringLiterals;
using Kind = LinkClient::Phase::Kind;

namespace {

// The console stays through a reconnection of the same booth; any other move makes a new screen.
bool sameScreen(const LinkClient::Phase& shown, const LinkClient::Phase& now) {
    const auto console = [](Kind kind) {
        return kind == Kind::live || kind == Kind::reconnecting;
    };
    // The reason is left out of this comparison, as is the difference between the two kinds: live
    // to reconnecting on booth A keeps the console, while live on A to live on B replaces it.
    if (console(shown.kind) && console(now.kind)) {
        return shown.booth == now.booth;
    }
    return shown.kind == now.kind && shown.booth == now.booth && shown.reason == now.reason;
}

} // namespace

CompanionRootView::CompanionRootView(LinkClient& client, std::function<void()> proposeBooth, QWidget* parent)
    : QWidget(parent), m_client(client), m_proposeBooth(std::move(proposeBooth)) {
    setObjectName(u"adminRoot"_s);
    setAttribute(Qt::WA_StyledBackground);
    AdminLook::apply(this);
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);

    connect(&client, &LinkClient::phaseChanged, this, &CompanionRootView::phaseChanged);
    // Makes a slot that looks at the phase when the signal arrives, not when it is connected. A
    // change in the booth list during pairing therefore leaves the code entry in place.
    const auto rebuildIf = [this](Kind kind) {
        return [this, kind] {
            if (m_client.phase().kind == kind) {
                show(makeScreen());
            }
        };
    };
    connect(&client, &LinkClient::boothsChanged, this, rebuildIf(Kind::browsing));
    connect(&client, &LinkClient::browseProblemChanged, this, rebuildIf(Kind::browsing));
    connect(&client, &LinkClient::certificateMismatchChanged, this, rebuildIf(Kind::failed));
    // Passed to the existing screen instead of rebuilding it, so the code field stays the same
    // widget and keeps its focus. In other phases pairingView() is null and the message is dropped
    // here.
    connect(&client, &LinkClient::pairingMessageChanged, this, [this] {
        if (CompanionPairingView* pairing = pairingView()) {
            pairing->setMessage(m_client.pairingMessage());
        }
    });
    show(makeScreen());
}

void CompanionRootView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    m_client.start();
}

// This and the three accessors below give null when the current screen is of another type, or when
// there is none; callers test for that.
CompanionFindView* CompanionRootView::findView() const {
    return qobject_cast<CompanionFindView*>(m_screen.data());
}
CompanionPairingView* CompanionRootView::pairingView() const {
    return qobject_cast<CompanionPairingView*>(m_screen.data());
}
CompanionStatusView* CompanionRootView::statusView() const {
    return qobject_cast<CompanionStatusView*>(m_screen.data());
}
CompanionConsoleView* CompanionRootView::consoleView() const {
    return qobject_cast<CompanionConsoleView*>(m_screen.data());
}

void CompanionRootView::phaseChanged() {
    // Until the first show(), m_shownPhase is only a default value and must not be compared.
    if (m_shown && sameScreen(m_shownPhase, m_client.phase())) {
        return;
    }
    show(makeScreen());
}

// Takes a screen that makeScreen() has just built as a child of this widget. The old screen has to
// be read before m_screen is replaced, because findView() looks at whichever screen m_screen
// holds.
void CompanionRootView::show(QWidget* screen) {
    // A booth address typed into the list survives the list's rebuilds.
    QString typedAddress;
    // The text is carried from one list directly to the next. Going from the list to a connecting
    // card and back starts with an empty field, since the card has no address to hand on.
    if (CompanionFindView* find = findView()) {
        typedAddress = find->addressField()->text();
    }
    if (m_screen) {
        m_screen->hide();
        // Deletion waits for the event loop because a click on the old screen may be what led
        // here, and its button would otherwise be destroyed inside its own signal.
        m_screen->deleteLater();
    }
    m_screen = screen;
    m_shownPhase = m_client.phase();
    m_shown = true;
    if (CompanionFindView* find = findView()) {
        find->addressField()->setText(typedAddress);
    }
    m_layout->addWidget(screen);
    // Under the style sheet a new screen takes no font from the window by itself.
    screen->setFont(font());
    AdminLook::adoptFonts(screen);
    screen->show();
    // The pairing screen names its code field as focus proxy, so typing can begin without a click.
    if (screen->focusProxy()) {
        screen->setFocus();
    }
}

QWidget* CompanionRootView::makeScreen() {
    LinkClient* client = &m_client;
    const LinkClient::Phase& phase = m_client.phase();
    switch (phase.kind) {
    case Kind::browsing:
        return new CompanionFindView(
            m_client.booths(), m_client.browseProblem(),
            [client](const QString& name) { client->connectTo(name); }, m_proposeBooth, this);
    case Kind::connecting: {
        auto* card = new CompanionStatusView(u"antenna.radiowaves.left.and.right"_s,
                                             u"Connecting to \u201c"_s + PeerText::name(phase.booth) +
                                                 u"\u201d\u2026"_s,
                                             std::nullopt, true, this);
        connect(card->addAction(u"Cancel"_s), &QPushButton::clicked, client,
                [client] { client->forgetBooth(); });
        return card;
    }
    case Kind::pairing:
        return new CompanionPairingView(
            phase.booth, m_client.pairingMessage(),
            [client](const QString& code) { client->submitCode(code); }, [client] { client->forgetBooth(); },
            this);
    case Kind::live:
    case Kind::reconnecting:
        return new CompanionConsoleView(m_client, phase.booth, m_proposeBooth, this);
    case Kind::failed: {
        auto* card = new CompanionStatusView(u"exclamationmark.triangle"_s, u"Not connected"_s, phase.reason,
                                             false, this);
        if (m_client.certificateMismatch()) {
            QPushButton* again = card->addAction(u"Pair again"_s);
            again->setObjectName(u"pairAgain"_s);
            connect(again, &QPushButton::clicked, client, [client] { client->pairAgain(); });
        } else {
            // Most refusals end once something changes on the booth (its pairing opened, another device
            // done pairing): the same booth is one click away.
            QPushButton* again = card->addAction(u"Try again"_s);
            again->setObjectName(u"tryAgain"_s);
            // The booth is copied into the handler: `phase` refers to the client's own state,
            // which can have changed by the time of the click.
            connect(again, &QPushButton::clicked, client,
                    [client, booth = phase.booth] { client->connectTo(booth); });
        }
        QPushButton* choose = card->addAction(u"Choose another booth"_s);
        choose->setObjectName(u"chooseAnotherBooth"_s);
        AdminLook::makeProminent(choose);
        connect(choose, &QPushButton::clicked, client, [client] { client->forgetBooth(); });
        // The default button: Return chooses another booth.
        for (const auto key : {Qt::Key_Return, Qt::Key_Enter}) {
            auto* shortcut = new QShortcut(QKeySequence(key), card);
            shortcut->setContext(Qt::WidgetWithChildrenShortcut);
            connect(shortcut, &QShortcut::activated, choose, &QPushButton::click);
        }
        card->setFocusPolicy(Qt::StrongFocus);
        return card;
    }
    }
    // Reached for a kind the switch does not handle; show() uses its argument without a null
    // check, so it gets an empty widget.
    return new QWidget(this);
}

} // namespace Snapwell
