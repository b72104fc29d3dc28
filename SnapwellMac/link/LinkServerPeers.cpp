/*
 * Gives an authenticated connection its place as the guest screen or as a console, and starts the
 * booth over when a lost guest screen stays away. A new guest screen replaces the current one and
 * stops the grace timer; a console replaces earlier connections of its own device. When the grace
 * period runs out, m_display tells whether a guest screen has returned.
 */
#include "booth/engine/AppState.h"
#include "link/LinkLog.h"
#include "link/LinkServer.h"

#include <QTimer>

namespace Snapwell {

using namespace Qt::StringLiterals;
using Omberly::BoothScreen;
using Omberly::LinkMessage;
using Omberly::LinkRole;

namespace {

void log(const QString& line) {
    qCInfo(lcLink).noquote() << line;
}

} // namespace

bool LinkServer::hasRoomForConsole(const QString& deviceID) const {
    // Entries of the same device do not count: its activation replaces them.
    const auto others = std::count_if(m_consoles.cbegin(), m_consoles.cend(),
                                      [&](const Console& console) { return console.deviceID != deviceID; });
    // Asked before the newcomer is added, hence strictly less. At the limit, a device that holds
    // one of the places still gets in.
    return others < consoleLimit;
}

void LinkServer::activate(const std::shared_ptr<LinkConnection>& connection, const QString& deviceID,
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
    // The earlier screen is told why it is closed; the comparison keeps a connection from
    // replacing itself.
    if (m_active && m_active != connection) {
        m_active->sendAndClose(LinkMessage(LinkMessage::Replaced{}));
    }
    setActive(connection);
    // A screen is back in time, so the running session goes on.
    m_graceTimer->stop();
    setDisplay(Display{name, currentTime(), deviceID});
    resetGuestScreenPacing();
    log(u"LinkServer: \u201c"_s + name + u"\u201d is the guest screen"_s);
    flush();
}

void LinkServer::activateConsole(const std::shared_ptr<LinkConnection>& connection, const QString& deviceID,
                                 const QString& name) {
    for (const auto& other : std::as_const(m_connections)) {
        if (other == connection || !other->authenticated || other->role != LinkRole::console ||
            other->deviceID != deviceID) {
            continue;
        }
        other->close();
        // The entry goes at once, so the device is not listed twice when consolesChanged is
        // emitted.
        const auto found = std::find_if(m_consoles.begin(), m_consoles.end(),
                                        [&](const Console& console) { return console.id == other->id; });
        if (found != m_consoles.end()) {
            m_consoles.erase(found);
        }
    }
    m_consoles.append(Console{connection->id, deviceID, name, currentTime()});
    emit consolesChanged();
    connection->tuner = PreviewTuner{PreviewTuner::consoleStart};
    log(u"LinkServer: console \u201c"_s + name + u"\u201d connected"_s);
    flush(connection);
}

void LinkServer::startGracePeriod() {
    const AppState* state = m_state.data();
    // On the attract screen there is no session to give up.
    if (state == nullptr || state->screen() == BoothScreen::attract) {
        return;
    }
    m_graceTimer->stop();
    m_graceTimer->start(displayLostGrace);
}

void LinkServer::graceElapsed() {
    // A photo being processed is never cut off: look again shortly.
    AppState* state = m_state.data();
    if (state == nullptr) {
        return;
    }
    if (state->screen() == BoothScreen::processing) {
        // With the default 200 ms, processing that lasts another 500 ms is noticed as finished at
        // the third look, after 600 ms.
        m_graceTimer->start(graceRecheck);
        return;
    }
    // The session may also have ended by itself during the wait, and then nothing is reset.
    if (!m_display && state->screen() != BoothScreen::attract) {
        log(u"LinkServer: guest screen didn't come back; resetting the session"_s);
        state->startOver();
    }
}

} // namespace Snapwell
