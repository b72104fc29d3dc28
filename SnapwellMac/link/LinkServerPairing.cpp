/*
 * Takes a peer from its hello to an authenticated connection, either by a proof from an earlier
 * pairing or by pairing rounds over a code, and passes on what authenticated peers ask for. A
 * hello is refused, activates the connection, or leaves a pairingAttempt on it. Each round is then
 * a commitment from the peer, one digit from the booth and a secret that must match the
 * commitment. After the last round the device is registered, sent its token and activated. Failed
 * rounds end in pairingFailed(), which starts the attempt over with a new code or drops it and
 * closes the connection.
 */
#include "Omberly/LinkAuth.h"
#include "booth/engine/AppState.h"
#include "link/LinkLog.h"
#include "link/LinkServer.h"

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

void log(const QString& line) {
    qCInfo(lcLink).noquote() << line;
}

void debug(const QString& line) {
    qCDebug(lcLink).noquote() << line;
}

// Each of these fits in one UTF-16 unit, so plainName() can test unit by unit without joining
// surrogate pairs.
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
        if (breaks) {
            // A break turns into a space so that the words on both sides stay apart, while
            // direction controls vanish without a trace. simplified() then trims the ends and
            // folds runs of spaces into one.
            plain += u' ';
        } else if (!isBidiControl(c.unicode())) {
            plain += c;
        }
    }
    return plain.simplified();
}

// The first characters of a name, without splitting a character made of two UTF-16 units.
QString cutName(const QString& raw) {
    // Cleaned before it is measured, so characters that are dropped do not use up the limit.
    const QString name = plainName(raw);
    if (name.size() <= kLongestDeviceName) {
        return name;
    }
    qsizetype length = kLongestDeviceName;
    // With an emoji at indexes 59 and 60, a cut at 60 would keep only its first half, so the name
    // ends after 59 units instead.
    if (name.at(length - 1).isHighSurrogate()) {
        --length;
    }
    return name.left(length);
}

} // namespace

// What a message may do depends on the connection's state: pairing messages need a pairingAttempt,
// intents and admin requests need an authenticated connection. A message that comes at the wrong
// time is mostly dropped without an answer.
void LinkServer::received(const LinkMessage& message, const std::shared_ptr<LinkConnection>& connection) {
    if (const auto* hello = message.as<LinkMessage::Hello>()) {
        // Once authenticated, a connection keeps its device and role; a second hello changes
        // nothing.
        if (connection->authenticated) {
            return;
        }
        connection->saidHello = true;
        const auto& pending = m_pairing->pending();
        // The failure is charged only if the store's pending pairing belongs to this connection.
        // Otherwise the old attempt is simply discarded below.
        if (connection->pairingAttempt && pending && pending->session == connection->id) {
            // A hello in the middle of the rounds gives up the code the peer was entering.
            pairingFailed(connection);
            // The attempt survives pairingFailed() only when a new code was issued; then this
            // hello is still handled. If it is gone, the refusal has already been sent.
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
        // While a restart is awaited the last code has already been counted as failed, so a cancel
        // then must not count a second time.
        if (connection->pairingAttempt && !connection->pairingAttempt->awaitingRestart) {
            pairingFailed(connection);
        }
    } else if (const auto* intent = message.as<LinkMessage::Intent>()) {
        // Consoles act on the booth only through administration requests.
        if (connection->authenticated && connection == m_active && connection->role == LinkRole::display &&
            m_state) {
            m_state->handle(intent->intent);
        }
    } else if (const auto* admin = message.as<LinkMessage::Admin>()) {
        if (connection->authenticated) {
            receivedAdmin(connection, admin->id, admin->request);
        }
    }
    // Everything else goes from the booth to its peers and is ignored here.
}

// Ends the connection once the reason is sent, so callers return right after it. The new code
// notice in pairingFailed() is also a Denied message but leaves the connection open.
void LinkServer::deny(const std::shared_ptr<LinkConnection>& connection, const QString& reason) {
    debug(u"LinkServer: connection "_s + connection->id.toString(QUuid::WithoutBraces).left(8) +
          u" denied: "_s + reason);
    connection->sendAndClose(LinkMessage(LinkMessage::Denied{reason}));
}

QString LinkServer::consoleLimitText() const {
    return u"\u201c"_s + m_boothName + u"\u201d already has "_s + QString::number(consoleLimit) +
           u" consoles connected. Close one, then try again."_s;
}

void LinkServer::hello(const std::shared_ptr<LinkConnection>& connection, const LinkMessage::Hello& hello) {
    debug(u"LinkServer: connection "_s + connection->id.toString(QUuid::WithoutBraces).left(8) +
          u" says hello as "_s + Omberly::toRaw(hello.role.value_or(LinkRole::display)) + u", protocol "_s +
          QString::number(hello.protocolVersion));
    // Checked before the other fields are acted on, and for equality, so an older and a newer peer
    // both get the version text.
    if (hello.protocolVersion != Omberly::LinkService::protocolVersion) {
        deny(connection, Omberly::LinkService::versionMismatch(m_boothName, hello.protocolVersion));
        return;
    }
    // A hello that names no role counts as a guest screen.
    const LinkRole role = hello.role.value_or(LinkRole::display);
    if (!m_roles.contains(role)) {
        if (role == LinkRole::display) {
            deny(connection,
                 u"\u201c"_s + m_boothName +
                     u"\u201d is an iPad booth: it shows its own guest screens. Use this iPad as a "
                     u"booth on its own, or as the guest screen of a Mac."_s);
        } else {
            deny(connection, u"\u201c"_s + m_boothName +
                                 u"\u201d runs the booth itself and doesn't take a companion. Choose an iPad "
                                 u"booth."_s);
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
    std::function<bool(const QString&)> proves;
    if (hello.proof) {
        // The store supplies the token hash to test, so the check is handed to it as a function.
        // Everything is captured by value and does not depend on the message staying alive.
        // Without a proof in the hello the function stays empty.
        proves = [proof = *hello.proof, serverNonce = connection->nonce, clientNonce = hello.nonce,
                  deviceID = hello.deviceID](const QString& tokenHash) {
            return LinkAuth::matches(proof,
                                     LinkAuth::displayProof(tokenHash, serverNonce, clientNonce, deviceID));
        };
    }
    switch (m_pairing->authenticate(hello.deviceID, name, role, proves, currentTime())) {
    case PairingStore::Result::accepted: {
        const std::optional<QString> tokenHash = m_pairing->tokenHash(hello.deviceID);
        if (!tokenHash) {
            connection->close();
            return;
        }
        // Asked only after the device has proved itself, and with its identifier, so a console
        // that reconnects is not turned away because of its own old entry.
        if (role == LinkRole::console && !hasRoomForConsole(hello.deviceID)) {
            deny(connection, consoleLimitText());
            return;
        }
        connection->tokenHash = tokenHash;
        // The booth proves itself in turn, with the same token hash and both nonces. This goes out
        // before activate(), which flushes the booth's state to the peer.
        connection->send(LinkMessage(LinkMessage::Verified{
            LinkAuth::boothProof(*tokenHash, connection->nonce, hello.nonce), m_boothName}));
        activate(connection, hello.deviceID, name);
        return;
    }
    case PairingStore::Result::pairingNeeded:
        // The attempt starts at round 0 with no commitment or digit. The client's nonce is kept
        // because pairOpen() needs it to recompute the commitment.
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

// First half of a round: the peer binds itself to a secret before it learns the booth's digit, so
// it can't fit the secret to the digit afterwards.
void LinkServer::pairCommit(const std::shared_ptr<LinkConnection>& connection, qint64 round,
                            const QString& commitment) {
    if (!connection->pairingAttempt) {
        return;
    }
    LinkConnection::PairingAttempt& attempt = *connection->pairingAttempt;
    if (attempt.awaitingRestart) {
        // After a new code only round 0 starts over. Messages still under way for later rounds of
        // the old code are ignored rather than counted as another failure.
        if (round != 0) {
            return;
        }
        attempt.awaitingRestart = false;
    }
    std::optional<QString> digit;
    // A second commitment in the same round fails, since the peer has seen the digit by then. The
    // length is checked before the store is asked, so a malformed commitment reveals nothing.
    if (round == attempt.round && !attempt.commitment && !commitment.isEmpty() &&
        commitment.size() <= kLongestPairingField) {
        digit =
            m_pairing->revealDigit(static_cast<int>(round), attempt.deviceID, connection->id, currentTime());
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

// Second half of a round: the peer opens its commitment, and the booth recomputes it from its own
// values.
void LinkServer::pairOpen(const std::shared_ptr<LinkConnection>& connection, qint64 round,
                          const QString& secret) {
    if (!connection->pairingAttempt || connection->pairingAttempt->awaitingRestart) {
        return;
    }
    // A copy, because the attempt on the connection is reset below while its device, name and role
    // are still needed.
    const LinkConnection::PairingAttempt attempt = *connection->pairingAttempt;
    if (round != attempt.round || !attempt.commitment || !attempt.digit || secret.isEmpty() ||
        secret.size() > kLongestPairingField || !m_fingerprint) {
        pairingFailed(connection);
        return;
    }
    // The booth uses its own digit, fingerprint and nonce here. A peer that entered another digit,
    // or saw another fingerprint because someone sits in between, committed to something else and
    // does not match.
    const QString expected = LinkAuth::pairCommitment(
        secret, round, *attempt.digit, *m_fingerprint,
        LinkAuth::pairingContext(connection->nonce, attempt.clientNonce, attempt.deviceID));
    if (!LinkAuth::matches(*attempt.commitment, expected)) {
        log(u"LinkServer: pairing round "_s + QString::number(round) +
            u" didn't check out (wrong code, or someone in the middle)"_s);
        pairingFailed(connection);
        return;
    }
    debug(u"LinkServer: connection "_s + connection->id.toString(QUuid::WithoutBraces).left(8) +
          u" passed pairing round "_s + QString::number(round));
    // Rounds count from 0, so the last is pairingDigits - 1. Before that, commitment and digit are
    // cleared, as pairCommit() refuses a round that already has a commitment.
    if (round < LinkAuth::pairingDigits - 1) {
        connection->pairingAttempt->round = round + 1;
        connection->pairingAttempt->commitment.reset();
        connection->pairingAttempt->digit.reset();
        return;
    }
    // A full booth is no wrong code: the refusal comes before closePairing() and without
    // failPairing().
    if (attempt.role == LinkRole::console && !hasRoomForConsole(attempt.deviceID)) {
        connection->pairingAttempt.reset();
        deny(connection, consoleLimitText());
        return;
    }
    const QDateTime at = currentTime();
    const auto& pending = m_pairing->pending();
    // Time has passed since the first round, so the store is asked again whether this pairing is
    // still open, unexpired, owned by this device and connection, and has revealed every digit. A
    // pairing that expires exactly now counts as expired.
    if (!m_pairing->isOpen(at) || !pending || pending->deviceID != attempt.deviceID ||
        !(pending->expires > at) || pending->session != connection->id ||
        pending->revealed != LinkAuth::pairingDigits) {
        pairingFailed(connection);
        return;
    }
    // Closed before the device is registered, so one code admits at most one device, even if
    // registering fails.
    m_pairing->closePairing();
    const std::optional<QString> token =
        m_pairing->registerDevice(attempt.deviceID, attempt.deviceName, attempt.role, at);
    connection->pairingAttempt.reset();
    if (!token) {
        // The system's random generator failed: nothing was registered, so nothing can be proved later.
        deny(connection, m_wording.notPaired(m_boothName));
        return;
    }
    // The connection keeps the hash, while the token itself goes to the device in the Welcome,
    // ahead of anything activate() sends.
    connection->tokenHash = LinkAuth::tokenHash(*token);
    connection->send(LinkMessage(LinkMessage::Welcome{*token, m_boothName}));
    activate(connection, attempt.deviceID, attempt.deviceName);
}

// The store decides what a failure costs. Callers that carry on must look at pairingAttempt again,
// since it is left in place only for a new code.
void LinkServer::pairingFailed(const std::shared_ptr<LinkConnection>& connection) {
    if (!connection->pairingAttempt) {
        return;
    }
    LinkConnection::PairingAttempt& attempt = *connection->pairingAttempt;
    debug(u"LinkServer: connection "_s + connection->id.toString(QUuid::WithoutBraces).left(8) +
          u" failed pairing round "_s + QString::number(attempt.round));
    switch (m_pairing->failPairing(attempt.deviceID, connection->id, currentTime())) {
    case PairingStore::Result::newCode:
        // The connection stays open and the attempt keeps its device, name and nonce, so the peer
        // can go straight to a commitment for round 0.
        attempt.round = 0;
        attempt.commitment.reset();
        attempt.digit.reset();
        attempt.awaitingRestart = true;
        connection->send(LinkMessage(LinkMessage::Denied{kNewCodeText}));
        return;
    case PairingStore::Result::tooManyAttempts:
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
