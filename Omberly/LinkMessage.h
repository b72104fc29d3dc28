#pragma once

#include "Omberly/AdminRequest.h"
#include "Omberly/AdminResponse.h"
#include "Omberly/BoothIntent.h"
#include "Omberly/BoothState.h"
#include "Omberly/CaseCoding.h"
#include "Omberly/LinkService.h"

#include <QByteArray>
#include <QString>

#include <array>
#include <optional>
#include <string_view>
#include <variant>

namespace Omberly {

struct LinkMessageCases {
    // --- From a client ---------------------------------------------------------------------------
    // The client's first message, in answer to `challenge`.
    struct Hello {
        QString deviceID;
        QString deviceName;
        qint64 protocolVersion;
        std::optional<QString> proof; // the display proof; only with a pairing token for this booth
        QString nonce;                // the client's fresh nonce
        std::optional<LinkRole> role; // absent: display
        static constexpr auto jsonFields() {
            using H = Hello;
            return JSONFields(field(u"deviceID", &H::deviceID), field(u"deviceName", &H::deviceName),
                              field(u"protocolVersion", &H::protocolVersion), field(u"proof", &H::proof),
                              field(u"nonce", &H::nonce), field(u"role", &H::role));
        }
    };
    // Commits to the code digit the user typed in this round (from 0).
    struct PairCommit {
        qint64 round = 0;
        QString commitment;
        static constexpr auto jsonFields() {
            return JSONFields(field(u"round", &PairCommit::round),
                              field(u"commitment", &PairCommit::commitment));
        }
    };
    // Opens the commitment of the round with its secret.
    struct PairOpen {
        qint64 round = 0;
        QString secret;
        static constexpr auto jsonFields() {
            return JSONFields(field(u"round", &PairOpen::round), field(u"secret", &PairOpen::secret));
        }
    };
    // The revealed digit differs from the one the user typed.
    struct PairCancel {};
    // A guest's action on the guest screen. Travels unlabelled ("_0").
    struct Intent {
        BoothIntent intent;
        static constexpr auto jsonFields() { return JSONFields(field(u"_0", &Intent::intent)); }
    };
    struct Admin {
        qint64 id = 0; // the client's number, repeated in the answer
        AdminRequest request;
        static constexpr auto jsonFields() {
            return JSONFields(field(u"id", &Admin::id), field(u"request", &Admin::request));
        }
    };

    // --- From the booth --------------------------------------------------------------------------
    struct Challenge {
        QString nonce;
        static constexpr auto jsonFields() { return JSONFields(field(u"nonce", &Challenge::nonce)); }
    };
    // The pairing code is now shown on the booth.
    struct PairingRequired {
        QString boothName;
        static constexpr auto jsonFields() {
            return JSONFields(field(u"boothName", &PairingRequired::boothName));
        }
    };
    // One character of the booth's pairing code, as a one-character text.
    struct PairDigit {
        qint64 round = 0;
        QString digit;
        static constexpr auto jsonFields() {
            return JSONFields(field(u"round", &PairDigit::round), field(u"digit", &PairDigit::digit));
        }
    };
    // The device's new pairing token after the last round.
    struct Welcome {
        QString token;
        QString boothName;
        static constexpr auto jsonFields() {
            return JSONFields(field(u"token", &Welcome::token), field(u"boothName", &Welcome::boothName));
        }
    };
    // A known device proved its token; the booth proves it holds the same.
    struct Verified {
        QString proof;
        QString boothName;
        static constexpr auto jsonFields() {
            return JSONFields(field(u"proof", &Verified::proof), field(u"boothName", &Verified::boothName));
        }
    };
    // A refusal with the text the client shows its user.
    struct Denied {
        QString reason;
        static constexpr auto jsonFields() { return JSONFields(field(u"reason", &Denied::reason)); }
    };
    // To the old guest screen before another iPad takes its place.
    struct Replaced {};
    // Travels unlabelled ("_0").
    struct State {
        BoothState state;
        static constexpr auto jsonFields() { return JSONFields(field(u"_0", &State::state)); }
    };
    struct AdminResult {
        qint64 id = 0;
        AdminResponse response;
        static constexpr auto jsonFields() {
            return JSONFields(field(u"id", &AdminResult::id), field(u"response", &AdminResult::response));
        }
    };

    using Case =
        std::variant<Hello, PairCommit, PairOpen, PairCancel, Intent, Admin, Challenge, PairingRequired,
                     PairDigit, Welcome, Verified, Denied, Replaced, State, AdminResult>;
    static constexpr std::array<std::string_view, 15> caseTable{
        "hello",    "pairCommit", "pairOpen",        "pairCancel", "intent",
        "admin",    "challenge",  "pairingRequired", "pairDigit",  "welcome",
        "verified", "denied",     "replaced",        "state",      "adminResult",
    };
    static constexpr std::string_view typeName = "LinkMessage";
};

// One text message of the device link. Pictures travel apart, as binary frames (LinkFrame).
struct LinkMessage : Enumeration<LinkMessageCases> {
    using Enumeration::Enumeration;

    // Compact UTF-8 JSON; dates as whole-second UTC, bytes as padded Base64. Throws EncodingError when
    // a nested value cannot be written (a number that is not finite).
    QByteArray encoded() const;
    // Throws DecodingError; nothing of a message that fails is used.
    static LinkMessage decode(const QByteArray& json);
};

} // namespace Omberly
