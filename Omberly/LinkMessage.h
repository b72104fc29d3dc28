#pragma once

#include "Omberly/AdminRequest.h"
#include "Omberly/AdminResponse.h"
#include "Omberly/BoothIntent.h"
#include "Omberly/BoothState.h"
#include "Omberly/EnumCases.h"
#include "Omberly/JSONCoding.h"
#include "Omberly/LinkService.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <variant>

namespace Omberly {

// One text message of the device link. Pictures travel apart, as binary frames (LinkFrame).
struct LinkMessage {
    // --- From a client ---------------------------------------------------------------------------
    // The client's first message, in answer to `challenge`. No default member initialisers: inside
    // the enclosing class they would keep `Case`, whose first case this is, from being
    // default-constructible; build it with braces.
    struct Hello {
        QString deviceID;
        QString deviceName;
        qint64 protocolVersion;
        std::optional<QString> proof; // the display proof; only with a pairing token for this booth
        QString nonce;                // the client's fresh nonce
        std::optional<LinkRole> role; // absent: display
        friend bool operator==(const Hello&, const Hello&) = default;
    };
    // Commits to the code digit the user typed in this round (from 0).
    struct PairCommit {
        qint64 round = 0;
        QString commitment;
        friend bool operator==(const PairCommit&, const PairCommit&) = default;
    };
    // Opens the commitment of the round with its secret.
    struct PairOpen {
        qint64 round = 0;
        QString secret;
        friend bool operator==(const PairOpen&, const PairOpen&) = default;
    };
    // The revealed digit differs from the one the user typed.
    struct PairCancel {
        friend bool operator==(const PairCancel&, const PairCancel&) = default;
    };
    // A guest's action on the guest screen. Travels unlabelled ("_0").
    struct Intent {
        BoothIntent intent;
        friend bool operator==(const Intent&, const Intent&) = default;
    };
    struct Admin {
        qint64 id = 0; // the client's number, repeated in the answer
        AdminRequest request;
        friend bool operator==(const Admin&, const Admin&) = default;
    };

    // --- From the booth --------------------------------------------------------------------------
    struct Challenge {
        QString nonce;
        friend bool operator==(const Challenge&, const Challenge&) = default;
    };
    // The pairing code is now shown on the booth.
    struct PairingRequired {
        QString boothName;
        friend bool operator==(const PairingRequired&, const PairingRequired&) = default;
    };
    // One character of the booth's pairing code, as a one-character text.
    struct PairDigit {
        qint64 round = 0;
        QString digit;
        friend bool operator==(const PairDigit&, const PairDigit&) = default;
    };
    // The device's new pairing token after the last round.
    struct Welcome {
        QString token;
        QString boothName;
        friend bool operator==(const Welcome&, const Welcome&) = default;
    };
    // A known device proved its token; the booth proves it holds the same.
    struct Verified {
        QString proof;
        QString boothName;
        friend bool operator==(const Verified&, const Verified&) = default;
    };
    // A refusal with the text the client shows its user.
    struct Denied {
        QString reason;
        friend bool operator==(const Denied&, const Denied&) = default;
    };
    // To the old guest screen before another iPad takes its place.
    struct Replaced {
        friend bool operator==(const Replaced&, const Replaced&) = default;
    };
    // Travels unlabelled ("_0").
    struct State {
        BoothState state;
        friend bool operator==(const State&, const State&) = default;
    };
    struct AdminResult {
        qint64 id = 0;
        AdminResponse response;
        friend bool operator==(const AdminResult&, const AdminResult&) = default;
    };

    using Case =
        std::variant<Hello, PairCommit, PairOpen, PairCancel, Intent, Admin, Challenge, PairingRequired,
                     PairDigit, Welcome, Verified, Denied, Replaced, State, AdminResult>;

    Case value{};

    LinkMessage() = default;
    template <CaseOf<Case> C>
    LinkMessage(C message) : value(std::move(message)) {}

    QString caseName() const;
    static const QStringList& caseNames();

    template <CaseOf<Case> C>
    const C* as() const {
        return std::get_if<C>(&value);
    }
    template <CaseOf<Case> C>
    bool is() const {
        return std::holds_alternative<C>(value);
    }

    // Compact UTF-8 JSON; dates as whole-second UTC, bytes as padded Base64. Throws EncodingError when
    // a nested value cannot be written (a number that is not finite).
    QByteArray encoded() const;
    // Throws DecodingError; nothing of a message that fails is used.
    static LinkMessage decode(const QByteArray& json);

    friend bool operator==(const LinkMessage&, const LinkMessage&) = default;
};

template <>
struct JSONCoder<LinkMessage> {
    static QJsonValue encode(const LinkMessage& message);
    static LinkMessage decode(const JSONValue& in);
};

} // namespace Omberly
