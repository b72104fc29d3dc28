/*
 * Answers the administration requests that authenticated peers send over the link. received() is
 * the way in: it first turns away unlocks made with an older password, then hands the slow
 * requests of an unlocked peer to a coroutine and the rest to admin(), which answers at once. The
 * unlock lives on the connection, as a flag and the password change count it was granted under,
 * while the lockout for wrong guesses is shared by all connections. The coroutines can outlast the
 * call that started them, so they hold this object and the connection weakly and drop the answer
 * if either has gone.
 */
#include "link/LinkRemoteAdmin.h"

#include "Omberly/LinkAuth.h"
#include "booth/admin/AdminEngineAccess.h"
#include "booth/admin/EventAdmin.h"
#include "booth/admin/RemoteSettings.h"
#include "booth/engine/AppState.h"
#include "link/LinkConnection.h"
#include "link/LinkLog.h"
#include "link/LinkPeers.h"
#include "storage/AdminPassword.h"

namespace Snapwell {

using namespace Qt::StringLiterals;
using Omberly::AdminRequest;
using Omberly::AdminResponse;
using Omberly::BoothIntent;
using Omberly::BoothScreen;
using Omberly::LinkAuth;
using Omberly::LinkMessage;
using Omberly::LinkRole;

namespace {

// Covers both a booth state that has gone and a background request that ended without an answer.
const QString kNotReady = u"The booth isn't ready."_s;
const QString kLockedOut = u"Too many wrong passwords. Try again later."_s;
const QString kWrongPassword = u"That password didn't work."_s;
const QString kUnlockFirst = u"Enter the admin password first."_s;
const QString kNoSettings = u"This booth doesn't offer its settings over the link."_s;

} // namespace

LinkRemoteAdmin::LinkRemoteAdmin(const LinkServerOptions& options, AppState* state, const LinkPeers& peers,
                                 QString setPasswordFirst, QObject* parent)
    : QObject(parent), m_options(options), m_state(state), m_peers(peers),
      m_setPasswordFirst(std::move(setPasswordFirst)) {
    // A password change reaches the open connections at once instead of waiting for their next
    // request.
    connect(&AdminPassword::notice(), &AdminPasswordNotice::changed, this,
            &LinkRemoteAdmin::adminPasswordChanged);
}

LinkRemoteAdmin::~LinkRemoteAdmin() = default;

void LinkRemoteAdmin::setSettingsHost(std::unique_ptr<RemoteSettings> host) {
    m_settingsHost = std::move(host);
}

// Built on first use and tried one time only: the flag is set even if the state has gone, so later
// calls then return null as well. Callers must test for null.
EventAdmin* LinkRemoteAdmin::eventAdmin() {
    if (!m_eventAdminBuilt) {
        m_eventAdminBuilt = true;
        if (m_state) {
            m_eventAdmin = std::make_unique<EventAdmin>(*m_state);
        }
    }
    return m_eventAdmin.get();
}

void LinkRemoteAdmin::adminPasswordChanged() {
    // A copy, because unlockStillHolds() may close connections, and a close that changes the
    // peers' list mustn't disturb this loop.
    const QList<std::shared_ptr<LinkConnection>> connections = m_peers.connections();
    for (const auto& connection : connections) {
        unlockStillHolds(connection);
    }
}

// An intent type not named here ends in nullopt, so a newly added one is refused to remotes until
// it is given its screens.
std::optional<QSet<BoothScreen>> LinkRemoteAdmin::remoteScreens(const BoothIntent& intent) {
    return std::visit(
        [](const auto& action) -> std::optional<QSet<BoothScreen>> {
            using Action = std::decay_t<decltype(action)>;
            if constexpr (std::is_same_v<Action, BoothIntent::Start>) {
                return QSet<BoothScreen>{BoothScreen::attract};
            } else if constexpr (std::is_same_v<Action, BoothIntent::SelectLayout>) {
                return QSet<BoothScreen>{BoothScreen::selectFormat};
            } else if constexpr (std::is_same_v<Action, BoothIntent::Keep> ||
                                 std::is_same_v<Action, BoothIntent::Redo>) {
                return QSet<BoothScreen>{BoothScreen::review};
            } else if constexpr (std::is_same_v<Action, BoothIntent::Retry>) {
                return QSet<BoothScreen>{BoothScreen::error};
            } else if constexpr (std::is_same_v<Action, BoothIntent::StartOver>) {
                // The processing screen is left out, so a remote can't start over while a photo is
                // being processed.
                return QSet<BoothScreen>{BoothScreen::attract,   BoothScreen::selectFormat,
                                         BoothScreen::countdown, BoothScreen::review,
                                         BoothScreen::result,    BoothScreen::error};
            } else {
                return std::nullopt;
            }
        },
        intent.value);
}

void LinkRemoteAdmin::received(const std::shared_ptr<LinkConnection>& connection, qint64 id,
                               const AdminRequest& request) {
    if (!unlockStillHolds(connection)) {
        return; // the connection is closing
    }
    // Only an unlocked peer gets the background path. A locked one falls through to admin(), which
    // tells it to unlock first, and without an EventAdmin the request is answered there with
    // kNotReady.
    if (connection->adminUnlocked &&
        (request.is<AdminRequest::LayoutArt>() || request.is<AdminRequest::SaveLayoutAreas>()) &&
        eventAdmin() != nullptr) {
        answerInBackground(QPointer<LinkRemoteAdmin>(this), connection, id, request);
        return;
    }
    // With no settings host the save also falls through, and admin() refuses it with kNoSettings.
    if (const auto* save = request.as<AdminRequest::SaveSettings>();
        save != nullptr && connection->adminUnlocked && m_settingsHost) {
        saveSettingsInBackground(QPointer<LinkRemoteAdmin>(this), connection, id, save->change);
        return;
    }
    // The request's id goes back with the answer, since a background answer may come after those
    // to later requests and the peer has to tell them apart.
    connection->send(LinkMessage(LinkMessage::AdminResult{id, admin(request, connection)}));
}

// The arguments are taken by value because they must survive the wait, while the request that
// received() holds by reference may be gone by then. QCoro runs the body at once up to the first
// wait, so self is still alive on the first line and needs its test only afterwards.
QCoro::Task<> LinkRemoteAdmin::answerInBackground(QPointer<LinkRemoteAdmin> self,
                                                  std::weak_ptr<LinkConnection> connection, qint64 id,
                                                  AdminRequest request) {
    std::optional<AdminResponse> answer = co_await self->eventAdmin()->handleInBackground(std::move(request));
    const auto open = connection.lock();
    if (!self || !open) {
        co_return;
    }
    // An empty result is still answered, as kNotReady, so the peer isn't left waiting.
    open->send(LinkMessage(LinkMessage::AdminResult{id, answer.value_or(AdminResponse::failed(kNotReady))}));
}

QCoro::Task<> LinkRemoteAdmin::saveSettingsInBackground(QPointer<LinkRemoteAdmin> self,
                                                        std::weak_ptr<LinkConnection> connection, qint64 id,
                                                        Omberly::BoothSettingsChange change) {
    LinkRemoteAdmin* const server = self.data();
    RemoteSettings* const host = server != nullptr ? server->m_settingsHost.get() : nullptr;
    if (host == nullptr) {
        if (const auto open = connection.lock()) {
            open->send(LinkMessage(LinkMessage::AdminResult{id, AdminResponse::failed(kNoSettings)}));
        }
        co_return;
    }
    auto saving = host->apply(std::move(change));
    // The host pointer read above isn't used after this wait, because setSettingsHost() may have
    // put another host in its place meanwhile.
    const std::optional<QString> refusal = co_await saving;
    const auto open = connection.lock();
    LinkRemoteAdmin* const after = self.data();
    if (after == nullptr || !open) {
        co_return;
    }
    // The host lives as long as this part, which the guard above just saw alive.
    RemoteSettings* const settings = after->m_settingsHost.get();
    // This answer stands only if the save wasn't refused but the host was taken away during the
    // wait. A refusal goes back in its own words.
    AdminResponse answer = AdminResponse::failed(kNoSettings);
    if (refusal) {
        answer = AdminResponse::failed(*refusal);
    } else if (settings != nullptr) {
        answer = AdminResponse::Settings{settings->snapshot()};
    }
    open->send(LinkMessage(LinkMessage::AdminResult{id, answer}));
}

// True means the request may go on, which includes a peer that never unlocked. A peer that
// unlocked at change count 3 while the count is now 4 gets false: its flag is cleared before the
// close, so anything still handled for it meets the locked state.
bool LinkRemoteAdmin::unlockStillHolds(const std::shared_ptr<LinkConnection>& connection) {
    if (!connection->adminUnlocked) {
        return true;
    }
    if (connection->unlockedWithPassword == AdminPassword::changeCount()) {
        return true;
    }
    // The admin password changed since this console unlocked: it has to prove the new one.
    connection->adminUnlocked = false;
    linkLog(u"LinkServer: \u201c"_s + connection->deviceName.value_or(u"console"_s) +
            u"\u201d unlocked with an older admin password; closing its connection"_s);
    connection->close();
    return false;
}

AdminResponse LinkRemoteAdmin::admin(const AdminRequest& request,
                                     const std::shared_ptr<LinkConnection>& connection) {
    // Unlock is the one request a locked peer may make, so it has to come before the check below.
    if (const auto* unlockRequest = request.as<AdminRequest::Unlock>()) {
        return unlock(unlockRequest->password, connection);
    }
    if (!connection->adminUnlocked) {
        return AdminResponse::failed(kUnlockFirst);
    }
    if (request.is<AdminRequest::Settings>() || request.is<AdminRequest::SaveSettings>()) {
        if (!m_settingsHost) {
            return AdminResponse::failed(kNoSettings);
        }
        // A change is stored off this call (see saveSettingsInBackground); here only the reading.
        return AdminResponse::Settings{m_settingsHost->snapshot()};
    }
    // Unlocked guest screens can get this far too; remoteIntent() checks the role itself.
    if (const auto* remote = request.as<AdminRequest::RemoteIntent>()) {
        return remoteIntent(remote->intent, connection);
    }
    if (EventAdmin* events = eventAdmin()) {
        return events->handle(request);
    }
    return AdminResponse::failed(kNotReady);
}

// The peer sends a proof computed from the password, not the password itself. This side computes
// the same proof for a candidate password and compares the two.
AdminResponse LinkRemoteAdmin::unlock(const QString& proof,
                                      const std::shared_ptr<LinkConnection>& connection) {
    // A booth still on its initial password would open to anyone who read the manual.
    AppState* state = m_state.data();
    // With the state gone, the standard defaults stand in, so the password can still be checked.
    Platform::UserDefaults& defaults =
        state != nullptr ? AdminEngineAccess::defaults(*state) : *Platform::UserDefaults::standard();
    // Returns before the attempt is made, so requests to a booth in this condition don't touch the
    // lockout.
    if (AdminPassword::isInitial(defaults)) {
        return AdminResponse::failed(m_setPasswordFirst);
    }
    // Guesses from every console count together, against the link's own lockout: a remote guesser
    // sits anywhere on the event's network, so it waits longer than someone standing at the booth.
    const auto fits = [&](const QString& password) {
        // The proof covers the token hash, the nonce and the password together, so the right
        // password under another nonce doesn't match. A connection without a token hash never
        // fits.
        return connection->tokenHash.has_value() &&
               LinkAuth::matches(proof,
                                 LinkAuth::adminProof(*connection->tokenHash, connection->nonce, password));
    };
    // Read before the attempt: if the password changes in between, the unlock carries the old
    // count and unlockStillHolds() ends it. Read afterwards, it would pass as an unlock with the
    // new password.
    const quint64 passwordAt = AdminPassword::changeCount();
    const AdminPassword::Attempt attempt =
        AdminPassword::attempt(fits, m_options.currentTime(), defaults, &m_unlockLockout);
    if (std::holds_alternative<AdminPassword::Attempt::Locked>(attempt.value)) {
        return AdminResponse::failed(kLockedOut);
    }
    if (std::holds_alternative<AdminPassword::Attempt::Wrong>(attempt.value)) {
        return AdminResponse::failed(kWrongPassword);
    }
    // The flag and the count are set together, because unlockStillHolds() trusts the flag only
    // while the count matches.
    connection->adminUnlocked = true;
    connection->unlockedWithPassword = passwordAt;
    linkLog(u"LinkServer: \u201c"_s + connection->deviceName.value_or(u"display"_s) +
            u"\u201d unlocked admin"_s);
    return AdminResponse::Unlocked{};
}

// Tests run from the lasting to the momentary: the peer's role, whether remotes may ever send this
// intent, whether the booth state is alive, and last the screen it shows.
AdminResponse LinkRemoteAdmin::remoteIntent(const BoothIntent& intent,
                                            const std::shared_ptr<LinkConnection>& connection) {
    if (connection->role != LinkRole::console) {
        return AdminResponse::failed(u"Only a remote can do that."_s);
    }
    const std::optional<QSet<BoothScreen>> screens = remoteScreens(intent);
    if (!screens) {
        return AdminResponse::failed(u"A remote can't do that."_s);
    }
    AppState* state = m_state.data();
    if (state == nullptr) {
        return AdminResponse::failed(kNotReady);
    }
    const BoothScreen screen = state->screen();
    // Guards against a remote acting on an outdated view: a Keep sent from the review screen is
    // refused if the booth shows the result by the time it arrives.
    if (!screens->contains(screen)) {
        return AdminResponse::failed(u"The booth has moved on. Try again."_s);
    }
    linkLog(u"LinkServer: \u201c"_s + connection->deviceName.value_or(u"console"_s) + u"\u201d sent "_s +
            AppState::caseName(intent) + u" on "_s + Omberly::toRaw(screen));
    state->handle(intent);
    // Done says that the intent was handed to the booth; nothing is read back about what it led
    // to.
    return AdminResponse::Done{};
}

} // namespace Snapwell
