/*
 * Takes a peer from its hello to an active connection, or turns it away. A hello is checked for
 * version, role and field sizes, then the pairing store decides: a device that proves its token is
 * verified and activated, while an unknown one may go through pairing rounds, each a commit, a
 * revealed digit and an open. The progress of the rounds is kept on the connection and the shown
 * code in the store; the connection's id ties the two together. Failed rounds end in
 * pairingFailed(), which either sets the peer back to round 0 or denies it.
 */
#include "link/LinkHandshake.h"

#include "Omberly/LinkAuth.h"
#include "link/LinkConnection.h"
#include "link/LinkLog.h"
#include "link/LinkPeers.h"
#include "link/PairingStore.h"

#include <QCoreApplication>
#include <QTimer>

namespace Snapwell {

using namespace Qt::StringLiterals;
using Omberly::LinkAuth;
using Omberly::LinkMessage;
using Omberly::LinkRole;

namespace {

// Longest device identifier and client nonce a hello may carry.
constexpr qsizetype kLongestHelloField = 64;
// A device's name is shown on the booth; longer ones are cut.
constexpr qsizetype kLongestDeviceName = 60;
// Longest commitment or secret of a pairing round.
constexpr qsizetype kLongestPairingField = 128;

const QString kNewCodeText = u"That code didn't match. The booth is showing a new code \u2014 try again."_s;

void debug(const QString& line) {
    qCDebug(lcLink).noquote() << line;
}

// The Unicode direction marks, embeddings, overrides and isolates.
bool isBidiControl(char16_t c) {
    return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
           (c >= 0x2066 && c <= 0x2069);
}

// A device's name as one line of plain text: it is shown on the booth and written to the log, where a
// line break or a direction override from the device would pass for the booth's own words.
QString plainName(const QString& name) {
    QString plain;
    plain.reserve(name.size());
    for (const QChar c : name) {
        const bool breaks = c.category() == QChar::Other_Control || c.category() == QChar::Separator_Line ||
                            c.category() == QChar::Separator_Paragraph;
        // A break becomes a space so that the words around it stay apart, while a direction
        // control vanishes. simplified() then joins runs of spaces: "Front", two line breaks and
        // "Desk" end as "Front Desk".
        if (breaks) {
            plain += u' ';
        } else if (!isBidiControl(c.unicode())) {
            plain += c;
        }
    }
    return plain.simplified();
}

// The first characters of a name, without splitting a character made of two UTF-16 units.
QString cutName(const QString& raw) {
    // Cleaned before it is measured, so removed characters don't count towards the 60.
    const QString name = plainName(raw);
    if (name.size() <= kLongestDeviceName) {
        return name;
    }
    qsizetype length = kLongestDeviceName;
    // If the 60th unit is the first half of a pair, the name is cut to 59 units.
    if (name.at(length - 1).isHighSurrogate()) {
        --length;
    }
    return name.left(length);
}

} // namespace

LinkHandshake::LinkHandshake(const LinkServerOptions& options, PairingStore& pairing, LinkPeers& peers,
                             QSet<LinkRole> roles, LinkWording wording, QString boothName,
                             Fingerprint fingerprint, QObject* parent)
    : QObject(parent), m_options(options), m_pairing(pairing), m_peers(peers), m_roles(std::move(roles)),
      m_wording(std::move(wording)), m_boothName(std::move(boothName)),
      m_fingerprint(std::move(fingerprint)) {
    // Forgetting or re-pairing a device thus reaches its open connection at once, without waiting
    // for its next message.
    connect(&m_pairing, &PairingStore::devicesChanged, this, &LinkHandshake::pairedDevicesChanged);
}

void LinkHandshake::expectHello(const std::shared_ptr<LinkConnection>& connection) const {
    std::weak_ptr<LinkConnection> weak = connection;
    // The application is the timer's context and the lambda uses nothing of this object, so the
    // deadline also holds once this object is gone. The weak reference lets a connection that
    // ended earlier be freed.
    QTimer::singleShot(m_options.helloDeadline, QCoreApplication::instance(), [weak] {
        if (const auto open = weak.lock(); open && !open->saidHello) {
            open->close();
        }
    });
}

void LinkHandshake::received(const LinkMessage& message, const std::shared_ptr<LinkConnection>& connection) {
    if (const auto* hello = message.as<LinkMessage::Hello>()) {
        // A peer already let in can't change its role or device with a second hello.
        if (connection->authenticated) {
            return;
        }
        // Set before any check, so even a hello that is refused meets the deadline; the refusal
        // itself does the closing.
        connection->saidHello = true;
        const auto& pending = m_pairing.pending();
        if (connection->pairingAttempt && pending && pending->session == connection->id) {
            // A hello in the middle of the rounds gives up the code the peer was entering.
            pairingFailed(connection);
            // An attempt that is still there means the store issued a new code. The hello then
            // goes on as a fresh one, and hello() builds a new attempt in place of the one reset
            // below.
            if (!connection->pairingAttempt) {
                return; // refused and closing
            }
        }
        connection->pairingAttempt.reset();
        this->hello(connection, *hello);
    } else if (const auto* commit = message.as<LinkMessage::PairCommit>()) {
        pairCommit(connection, commit->round, commit->commitment);
    } else if (const auto* open = message.as<LinkMessage::PairOpen>()) {
        pairOpen(connection, open->round, open->secret);
    } else if (message.is<LinkMessage::PairCancel>()) {
        // While a restart is awaited, the failure was already reported to the store; a cancel then
        // must not report a second one.
        if (connection->pairingAttempt && !connection->pairingAttempt->awaitingRestart) {
            pairingFailed(connection);
        }
    }
}

// Hanging up in the middle of the rounds is reported to the store as a failure, just like a wrong
// digit. Comparing the session leaves alone a code that is bound to another connection or to none
// yet.
void LinkHandshake::closed(const std::shared_ptr<LinkConnection>& connection) {
    const auto& pending = m_pairing.pending();
    if (connection->pairingAttempt && pending && pending->session == connection->id) {
        m_pairing.failPairing(connection->pairingAttempt->deviceID, connection->id, m_options.currentTime());
    }
}

// A code not yet bound to a session matches on the device alone; once bound, it matches only the
// connection that holds it.
bool LinkHandshake::pairsWithShownCode(const LinkConnection& connection) const {
    const auto& pending = m_pairing.pending();
    if (!connection.pairingAttempt || !pending || pending->deviceID != connection.pairingAttempt->deviceID ||
        (pending->session && *pending->session != connection.id)) {
        return false;
    }
    const QDateTime now = m_options.currentTime();
    return m_pairing.isOpen(now) && pending->expires > now;
}

void LinkHandshake::pairedDevicesChanged() {
    // A device forgotten, or paired again with a new token, keeps neither its connection nor its unlock.
    for (const auto& connection : m_peers.connections()) {
        if (!connection->authenticated || !connection->deviceID) {
            continue;
        }
        // A forgotten device has no stored hash and one paired again has a different hash; both
        // fall through to the closing.
        const std::optional<QString> stored = m_pairing.tokenHash(*connection->deviceID);
        if (stored && connection->tokenHash && LinkAuth::matches(*stored, *connection->tokenHash)) {
            continue;
        }
        // Taken away before close(), which only schedules the end: messages already on their way
        // to the GUI thread may still be delivered.
        connection->adminUnlocked = false;
        linkLog(u"LinkServer: \u201c"_s + connection->deviceName.value_or(*connection->deviceID) +
                u"\u201d is no longer paired; closing its connection"_s);
        connection->close();
    }
}

void LinkHandshake::deny(const std::shared_ptr<LinkConnection>& connection, const QString& reason) {
    debug(u"LinkServer: connection "_s + connection->id.toString(QUuid::WithoutBraces).left(8) +
          u" denied: "_s + reason);
    // Closing waits until the message was handed over, so the reason isn't lost with the
    // connection.
    connection->sendAndClose(LinkMessage(LinkMessage::Denied{reason}));
}

QString LinkHandshake::consoleLimitText() const {
    return u"\u201c"_s + m_boothName + u"\u201d already has "_s + QString::number(LinkPeers::consoleLimit) +
           u" consoles connected. Close one, then try again."_s;
}

void LinkHandshake::hello(const std::shared_ptr<LinkConnection>& connection,
                          const LinkMessage::Hello& hello) {
    debug(u"LinkServer: connection "_s + connection->id.toString(QUuid::WithoutBraces).left(8) +
          u" says hello as "_s + Omberly::toRaw(hello.role.value_or(LinkRole::display)) + u", protocol "_s +
          QString::number(hello.protocolVersion));
    // Compared before any other field is acted on. A hello without a role counts as a display from
    // here on.
    if (hello.protocolVersion != Omberly::LinkService::protocolVersion) {
        deny(connection, Omberly::LinkService::versionMismatch(m_boothName, hello.protocolVersion));
        return;
    }
    const LinkRole role = hello.role.value_or(LinkRole::display);
    if (!m_roles.contains(role)) {
        if (role == LinkRole::display) {
            deny(connection,
                 u"\u201c"_s + m_boothName +
                     u"\u201d shows its own guest screens and takes none from a tablet or phone. Use "
                     u"this device as a booth on its own, or as the guest screen of another booth."_s);
        } else {
            deny(connection, u"\u201c"_s + m_boothName +
                                 u"\u201d runs the booth itself and doesn't take a companion. Choose "
                                 u"another booth."_s);
        }
        return;
    }
    // A peer that hands the booth its own nonce back would have the booth prove something to itself.
    if (hello.deviceID.size() > kLongestHelloField || hello.nonce.size() > kLongestHelloField ||
        hello.nonce == connection->nonce) {
        connection->close();
        return;
    }
    connection->role = role;
    const QString name = cutName(hello.deviceName);
    // Stays empty when the hello carries no proof. The store gets a function because the proof
    // depends on the token hash it holds for the device. Both nonces and the device ID go into it,
    // so a proof made for another connection's nonce doesn't match.
    std::function<bool(const QString&)> proves;
    if (hello.proof) {
        proves = [proof = *hello.proof, serverNonce = connection->nonce, clientNonce = hello.nonce,
                  deviceID = hello.deviceID](const QString& tokenHash) {
            return LinkAuth::matches(proof,
                                     LinkAuth::displayProof(tokenHash, serverNonce, clientNonce, deviceID));
        };
    }
    switch (m_pairing.authenticate(hello.deviceID, name, role, proves, m_options.currentTime())) {
    case PairingStore::Result::accepted: {
        const std::optional<QString> tokenHash = m_pairing.tokenHash(hello.deviceID);
        if (!tokenHash) {
            connection->close();
            return;
        }
        // Checked before Verified is sent, so a console that finds no room isn't first told that
        // it was accepted.
        if (role == LinkRole::console && !m_peers.hasRoomForConsole(hello.deviceID)) {
            deny(connection, consoleLimitText());
            return;
        }
        connection->tokenHash = tokenHash;
        // Sent before the activation, so that messages sent by activate() queue up behind it. The
        // booth's proof uses the same hash and nonces, which lets the peer check the booth in
        // turn.
        connection->send(LinkMessage(LinkMessage::Verified{
            LinkAuth::boothProof(*tokenHash, connection->nonce, hello.nonce), m_boothName}));
        m_peers.activate(connection, hello.deviceID, name);
        return;
    }
    case PairingStore::Result::pairingNeeded:
        // The attempt starts at round 0 with no commitment or digit. It keeps the client's nonce
        // because pairOpen() needs it to recompute the commitments.
        connection->pairingAttempt = LinkConnection::PairingAttempt{
            hello.deviceID, name, hello.nonce, 0, std::nullopt, std::nullopt, role, false};
        connection->send(LinkMessage(LinkMessage::PairingRequired{m_boothName}));
        return;
    case PairingStore::Result::busy:
        deny(connection, m_wording.busy);
        return;
    default:
        deny(connection, m_wording.notPaired(m_boothName));
        return;
    }
}

// The peer must commit before the booth reveals the round's digit. Its commitment covers the digit
// it read off the booth, so it can't adjust its answer to the one sent back here.
void LinkHandshake::pairCommit(const std::shared_ptr<LinkConnection>& connection, qint64 round,
                               const QString& commitment) {
    if (!connection->pairingAttempt) {
        return;
    }
    LinkConnection::PairingAttempt& attempt = *connection->pairingAttempt;
    if (attempt.awaitingRestart) {
        // After a new code was issued, commits for later rounds still belong to the old code and
        // are skipped; one for round 0 starts over.
        if (round != 0) {
            return;
        }
        attempt.awaitingRestart = false;
    }
    // Stays empty for a wrong round, a second commit in the same round, an empty or overlong
    // commitment, and when the store refuses, so all of these share the one failure path below.
    std::optional<QString> digit;
    if (round == attempt.round && !attempt.commitment && !commitment.isEmpty() &&
        commitment.size() <= kLongestPairingField) {
        digit = m_pairing.revealDigit(static_cast<int>(round), attempt.deviceID, connection->id,
                                      m_options.currentTime());
    }
    if (!digit) {
        pairingFailed(connection);
        return;
    }
    attempt.commitment = commitment;
    attempt.digit = digit;
    debug(u"LinkServer: connection "_s + connection->id.toString(QUuid::WithoutBraces).left(8) +
          u" committed pairing round "_s + QString::number(round));
    connection->send(LinkMessage(LinkMessage::PairDigit{round, *digit}));
}

void LinkHandshake::pairOpen(const std::shared_ptr<LinkConnection>& connection, qint64 round,
                             const QString& secret) {
    if (!connection->pairingAttempt || connection->pairingAttempt->awaitingRestart) {
        return;
    }
    // A copy, since the connection's attempt is reset further down while the device's ID and name
    // are still needed for the registration and activation.
    const LinkConnection::PairingAttempt attempt = *connection->pairingAttempt;
    const std::optional<QString> fingerprint = m_fingerprint();
    if (round != attempt.round || !attempt.commitment || !attempt.digit || secret.isEmpty() ||
        secret.size() > kLongestPairingField || !fingerprint) {
        pairingFailed(connection);
        return;
    }
    // Recomputed from the revealed secret, the digit the booth sent and the booth's own
    // fingerprint. It differs if the peer had committed to another digit or had seen another
    // fingerprint.
    const QString expected = LinkAuth::pairCommitment(
        secret, round, *attempt.digit, *fingerprint,
        LinkAuth::pairingContext(connection->nonce, attempt.clientNonce, attempt.deviceID));
    if (!LinkAuth::matches(*attempt.commitment, expected)) {
        linkLog(u"LinkServer: pairing round "_s + QString::number(round) +
                u" didn't check out (wrong code, or someone in the middle)"_s);
        pairingFailed(connection);
        return;
    }
    debug(u"LinkServer: connection "_s + connection->id.toString(QUuid::WithoutBraces).left(8) +
          u" passed pairing round "_s + QString::number(round));
    // Rounds count from 0: with six digits, rounds 0 to 4 would return here and round 5 would go
    // on to the registration. Clearing the commitment and digit lets the next PairCommit through.
    if (round < LinkAuth::pairingDigits - 1) {
        connection->pairingAttempt->round = round + 1;
        connection->pairingAttempt->commitment.reset();
        connection->pairingAttempt->digit.reset();
        return;
    }
    // Checked before the registration, so a console turned away for lack of room leaves no newly
    // paired device behind.
    if (attempt.role == LinkRole::console && !m_peers.hasRoomForConsole(attempt.deviceID)) {
        connection->pairingAttempt.reset();
        deny(connection, consoleLimitText());
        return;
    }
    const QDateTime at = m_options.currentTime();
    const auto& pending = m_pairing.pending();
    // The code may have expired, been closed or passed to another session since its digits were
    // revealed, so the store's state is checked once more. All digits must have been revealed, and
    // to this connection.
    if (!m_pairing.isOpen(at) || !pending || pending->deviceID != attempt.deviceID ||
        !(pending->expires > at) || pending->session != connection->id ||
        pending->revealed != LinkAuth::pairingDigits) {
        pairingFailed(connection);
        return;
    }
    // Closed before registering, so the code is used up even if no token comes back. `pending`
    // refers into the store and isn't read after this.
    m_pairing.closePairing();
    const std::optional<QString> token =
        m_pairing.registerDevice(attempt.deviceID, attempt.deviceName, attempt.role, at);
    connection->pairingAttempt.reset();
    if (!token) {
        // The system's random generator failed: nothing was registered, so nothing can be proved later.
        deny(connection, m_wording.notPaired(m_boothName));
        return;
    }
    // Set before activation, because pairedDevicesChanged() closes an authenticated connection
    // whose hash is missing or differs from the stored one. The token itself goes to the peer in
    // the Welcome.
    connection->tokenHash = LinkAuth::tokenHash(*token);
    connection->send(LinkMessage(LinkMessage::Welcome{*token, m_boothName}));
    m_peers.activate(connection, attempt.deviceID, attempt.deviceName);
}

void LinkHandshake::pairingFailed(const std::shared_ptr<LinkConnection>& connection) {
    if (!connection->pairingAttempt) {
        return;
    }
    LinkConnection::PairingAttempt& attempt = *connection->pairingAttempt;
    debug(u"LinkServer: connection "_s + connection->id.toString(QUuid::WithoutBraces).left(8) +
          u" failed pairing round "_s + QString::number(attempt.round));
    switch (m_pairing.failPairing(attempt.deviceID, connection->id, m_options.currentTime())) {
    case PairingStore::Result::newCode:
        // The attempt is kept and the connection stays open, hence send() and not deny(). Until a
        // commit for round 0 arrives, awaitingRestart makes a late PairOpen or PairCancel for the
        // old code have no effect.
        attempt.round = 0;
        attempt.commitment.reset();
        attempt.digit.reset();
        attempt.awaitingRestart = true;
        connection->send(LinkMessage(LinkMessage::Denied{kNewCodeText}));
        return;
    case PairingStore::Result::tooManyAttempts:
        // Reset before the connection closes, so closed() finds no attempt and doesn't report the
        // same failure again.
        connection->pairingAttempt.reset();
        deny(connection, m_wording.tooManyCodes);
        return;
    default:
        connection->pairingAttempt.reset();
        deny(connection, m_wording.notPaired(m_boothName));
        return;
    }
}

} // namespace Snapwell
