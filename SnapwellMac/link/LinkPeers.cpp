/*
 * Tracks each link connection from arrival to close and keeps the booth's session in step with its
 * guest screen. A connection enters through admit() still unproven, gets its place as guest screen
 * or console in activate(), and leaves through remove() or, with the rest, dropAll().
 * m_connections holds proven and unproven alike, while m_active, m_display and m_consoles describe
 * activated peers, so they have to change along with it. Losing the active connection starts a
 * timer, and graceElapsed() sends the booth back to its start if no guest screen came in time.
 */
#include "link/LinkPeers.h"

#include "booth/engine/AppState.h"
#include "link/LinkConnection.h"
#include "link/LinkLog.h"

#include <QTimer>

#include <algorithm>
#include <map>

namespace Snapwell {

using namespace Qt::StringLiterals;
using Omberly::BoothScreen;
using Omberly::LinkMessage;
using Omberly::LinkRole;

namespace {

// One key per machine: an IPv4 peer on a dual-stack listener is the same machine as over IPv4.
QByteArray machineOf(const LinkConnection& connection) {
    // The key is the raw address bytes, zeros included, so the length is passed explicitly.
    // QByteArray copies them, which lets the key outlive the local address.
    const Q_IPV6ADDR address = connection.peerAddress.toIPv6Address();
    return QByteArray(reinterpret_cast<const char*>(address.c), sizeof address.c);
}

} // namespace

LinkPeers::LinkPeers(const LinkServerOptions& options, AppState* state, QObject* parent)
    : QObject(parent), m_options(options), m_state(state), m_graceTimer(new QTimer(this)) {
    // Single-shot, so one start gives one call to graceElapsed(), which starts the timer again
    // itself when it has to wait longer.
    m_graceTimer->setSingleShot(true);
    connect(m_graceTimer, &QTimer::timeout, this, &LinkPeers::graceElapsed);
}

LinkPeers::~LinkPeers() {
    // The callbacks are cleared before close() so that closing can't call into an owner that is
    // itself being destroyed.
    for (const auto& connection : std::as_const(m_connections)) {
        connection->onMessage = nullptr;
        connection->onClose = nullptr;
        connection->onDrained = nullptr;
        connection->close();
    }
}

QList<std::shared_ptr<LinkConnection>> LinkPeers::consoleConnections() const {
    QList<std::shared_ptr<LinkConnection>> consoles;
    for (const auto& connection : m_connections) {
        if (connection->authenticated && connection->role == LinkRole::console) {
            consoles.append(connection);
        }
    }
    return consoles;
}

void LinkPeers::admit(const std::shared_ptr<LinkConnection>& connection) {
    QList<std::shared_ptr<LinkConnection>> unproven;
    std::shared_ptr<LinkConnection> pairing;
    for (const auto& open : std::as_const(m_connections)) {
        if (!open->authenticated) {
            unproven.append(open);
            if (m_pairingCheck && m_pairingCheck(*open)) {
                pairing = open; // the newest: a device that came back is on its latest connection
            }
        }
    }
    // Tested before the newcomer is added: with four unproven connections open, one is closed and
    // the fifth takes its place.
    if (unproven.size() >= unprovenLimit) {
        // With nothing pairing, the pointer is null and removeOne() finds no match, so all of them
        // stay candidates. A protected connection also drops out of the machine counts below.
        unproven.removeOne(pairing);
        // Accept order breaks ties between connections opened within the same millisecond.
        std::stable_sort(unproven.begin(), unproven.end(),
                         [](const auto& a, const auto& b) { return a->openedAt < b->openedAt; });
        // The oldest of the machine holding the most, the newcomer counted with its own: a machine opening
        // connections faster than a device gets from its challenge to its hello pushes out its own, not
        // a device from elsewhere. From one machine alone, the oldest.
        std::map<QByteArray, int> held;
        // Say connections from C, A, B and A are open, oldest first, and one from D arrives: A
        // holds two and the others one, so A's first is closed although C's is older. If B arrives
        // instead, A and B tie at two and the older of theirs goes, again A's first.
        ++held[machineOf(*connection)];
        for (const auto& open : std::as_const(unproven)) {
            ++held[machineOf(*open)];
        }
        int most = 0;
        for (const auto& [machine, count] : held) {
            most = std::max(most, count);
        }
        const auto out = std::find_if(unproven.cbegin(), unproven.cend(),
                                      [&](const auto& open) { return held[machineOf(*open)] == most; });
        (out != unproven.cend() ? *out : unproven.first())->close();
    }
    m_connections.append(connection);
    qCDebug(lcLink).noquote() << u"LinkServer: connection "_s +
                                     connection->id.toString(QUuid::WithoutBraces).left(8) +
                                     u" accepted, "_s + QString::number(m_connections.size()) + u" open"_s;
}

void LinkPeers::remove(const std::shared_ptr<LinkConnection>& connection) {
    qCDebug(lcLink).noquote() << u"LinkServer: connection "_s +
                                     connection->id.toString(QUuid::WithoutBraces).left(8) + u" closed"_s;
    m_connections.removeIf([&](const auto& open) { return open->id == connection->id; });
    // A console replaced by its own device has no entry here any more, since activateConsole()
    // erased it, so its close raises no second signal.
    for (qsizetype i = 0; i < m_consoles.size(); ++i) {
        if (m_consoles[i].id == connection->id) {
            linkLog(u"LinkServer: console \u201c"_s + m_consoles[i].name + u"\u201d disconnected"_s);
            m_consoles.removeAt(i);
            emit consolesChanged();
            break;
        }
    }
    // A guest screen that was replaced is no longer m_active when its close arrives after
    // activate(), so its successor keeps the place and no grace period starts.
    if (m_active == connection) {
        setActive(nullptr);
        setDisplay(std::nullopt);
        linkLog(u"LinkServer: display disconnected"_s);
        startGracePeriod();
    }
}

void LinkPeers::dropAll() {
    // Taking the list out first gives the loop its own copy, which a closing connection can't
    // change, and leaves connections() empty from here on.
    const QList<std::shared_ptr<LinkConnection>> connections = std::exchange(m_connections, {});
    for (const auto& connection : connections) {
        connection->close();
    }
    setActive(nullptr);
    setDisplay(std::nullopt);
    if (!m_consoles.isEmpty()) {
        m_consoles.clear();
        emit consolesChanged();
    }
}

bool LinkPeers::hasRoomForConsole(const QString& deviceID) const {
    // Entries of the same device do not count: its activation replaces them.
    const auto others = std::count_if(m_consoles.cbegin(), m_consoles.cend(),
                                      [&](const Console& console) { return console.deviceID != deviceID; });
    // With four other devices listed, a fifth gives 4 < 4 and is refused, while one of the four
    // coming back gives 3 < 4 and fits.
    return others < consoleLimit;
}

// The role must be set before this call, as it picks the branch. Once authenticated, the
// connection no longer counts towards unprovenLimit.
void LinkPeers::activate(const std::shared_ptr<LinkConnection>& connection, const QString& deviceID,
                         const QString& name) {
    connection->authenticated = true;
    connection->markTrusted();
    connection->deviceID = deviceID;
    connection->deviceName = name;
    connection->sent = LinkConnection::Sent{};
    if (connection->role == LinkRole::console) {
        activateConsole(connection, deviceID, name);
        return;
    }
    if (m_active && m_active != connection) {
        m_active->sendAndClose(LinkMessage(LinkMessage::Replaced{}));
    }
    setActive(connection);
    // The session goes on with this screen, so a reset still pending from the lost one is called
    // off.
    m_graceTimer->stop();
    setDisplay(Display{name, m_options.currentTime(), deviceID});
    linkLog(u"LinkServer: \u201c"_s + name + u"\u201d is the guest screen"_s);
    emit guestScreenActivated();
}

void LinkPeers::activateConsole(const std::shared_ptr<LinkConnection>& connection, const QString& deviceID,
                                const QString& name) {
    for (const auto& other : std::as_const(m_connections)) {
        if (other == connection || !other->authenticated || other->role != LinkRole::console ||
            other->deviceID != deviceID) {
            continue;
        }
        other->close();
        const auto found = std::find_if(m_consoles.begin(), m_consoles.end(),
                                        [&](const Console& console) { return console.id == other->id; });
        // Erased now rather than left to remove(), so the device isn't listed twice once its new
        // entry is added.
        if (found != m_consoles.end()) {
            m_consoles.erase(found);
        }
    }
    m_consoles.append(Console{connection->id, deviceID, name, m_options.currentTime()});
    emit consolesChanged();
    connection->tuner = PreviewTuner{PreviewTuner::consoleStart};
    linkLog(u"LinkServer: console \u201c"_s + name + u"\u201d connected"_s);
    emit consoleActivated(connection);
}

void LinkPeers::startGracePeriod() {
    const AppState* state = m_state.data();
    // On the attract screen there is no session to reset, so no timer is needed.
    if (state == nullptr || state->screen() == BoothScreen::attract) {
        return;
    }
    m_graceTimer->stop();
    m_graceTimer->start(m_options.displayLostGrace);
}

void LinkPeers::graceElapsed() {
    // A photo being processed is never cut off: look again shortly.
    AppState* state = m_state.data();
    if (state == nullptr) {
        return;
    }
    if (state->screen() == BoothScreen::processing) {
        m_graceTimer->start(m_options.graceRecheck);
        return;
    }
    if (!m_display && state->screen() != BoothScreen::attract) {
        linkLog(u"LinkServer: guest screen didn't come back; resetting the session"_s);
        state->startOver();
    }
}

// Signals only a real change, and after storing it, so a slot that reads display() gets the new
// value. setActive() keeps the same rule.
void LinkPeers::setDisplay(std::optional<Display> display) {
    if (m_display != display) {
        m_display = std::move(display);
        emit displayChanged();
    }
}

void LinkPeers::setActive(std::shared_ptr<LinkConnection> connection) {
    if (m_active != connection) {
        m_active = std::move(connection);
        emit activeChanged();
    }
}

} // namespace Snapwell
