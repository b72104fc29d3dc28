/*
 * Fixes the JSON text of the link messages and what the reader accepts or refuses. A message is an
 * object with one known key, the case name, whose value holds the fields of that case; intents,
 * admin requests and their responses nest in the same way. The tables compare with literal text in
 * both directions, while the failure tests turn the thrown error into a value, so that its kind
 * and description can be checked.
 */
#include "Omberly/LinkMessage.h"
#include "Omberly/BoothJSON.h"

#include <QJsonDocument>
#include <QSet>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace Omberly;
using namespace Qt::Literals::StringLiterals;
using M = LinkMessage;

namespace {

// Returns the decoding error instead of letting it escape. An empty result means that the message
// was read without error, so callers assert on it before they look inside; an exception of another
// type still passes through.
std::optional<DecodingError> decodeFailure(const QByteArray& json) {
    try {
        LinkMessage::decode(json);
    } catch (const DecodingError& e) {
        return e;
    }
    return std::nullopt;
}

// Only the optional fields vary. The fixed values must match the literal JSON in the tables below.
M::Hello hello(std::optional<QString> proof, std::optional<LinkRole> role) {
    return M::Hello{u"dev-1"_s, u"Front iPad"_s, 9, std::move(proof), u"n1"_s, role};
}

BoothState sampleState() {
    BoothState state;
    state.screen = BoothScreen::review;
    state.event.id = u"gala"_s;
    state.event.name = u"Gala"_s;
    // The date has no milliseconds, because it is written in whole seconds and a fraction would
    // not survive the round trip.
    state.event.date = QDateTime(QDate(2026, 6, 13), QTime(18, 15, 2), Qt::UTC);
    state.event.createdAt = state.event.date;
    state.reviewImageRevision = 4;
    state.countdown = 3;
    return state;
}

} // namespace

TEST(LinkMessage, EveryCaseHasItsJSONForm) {
    // The text is compared byte for byte, so it has to be compact with sorted keys. An absent
    // optional leaves its key out, as in the second hello, and a payload without a label goes
    // under "_0". A case without fields still gets an empty object.
    const struct {
        LinkMessage message;
        const char* json;
    } cases[] = {
        {hello(u"p1"_s, LinkRole::console),
         R"({"hello":{"deviceID":"dev-1","deviceName":"Front iPad","nonce":"n1","proof":"p1","protocolVersion":9,"role":"console"}})"},
        {hello(std::nullopt, std::nullopt),
         R"({"hello":{"deviceID":"dev-1","deviceName":"Front iPad","nonce":"n1","protocolVersion":9}})"},
        {M::PairCommit{0, u"c0"_s}, R"({"pairCommit":{"commitment":"c0","round":0}})"},
        {M::PairOpen{5, u"s5"_s}, R"({"pairOpen":{"round":5,"secret":"s5"}})"},
        {M::PairCancel{}, R"({"pairCancel":{}})"},
        {M::Intent{BoothIntent::SelectLayout{.index = 1}},
         R"({"intent":{"_0":{"selectLayout":{"index":1}}}})"},
        {M::Admin{7, AdminRequest::ListEvents{}}, R"({"admin":{"id":7,"request":{"listEvents":{}}}})"},
        {M::Challenge{u"abc"_s}, R"({"challenge":{"nonce":"abc"}})"},
        {M::PairingRequired{u"Studio"_s}, R"({"pairingRequired":{"boothName":"Studio"}})"},
        {M::PairDigit{2, u"4"_s}, R"({"pairDigit":{"digit":"4","round":2}})"},
        {M::Welcome{u"tok"_s, u"Studio"_s}, R"({"welcome":{"boothName":"Studio","token":"tok"}})"},
        {M::Verified{u"pr"_s, u"Studio"_s}, R"({"verified":{"boothName":"Studio","proof":"pr"}})"},
        {M::Denied{u"No room."_s}, R"({"denied":{"reason":"No room."}})"},
        {M::Replaced{}, R"({"replaced":{}})"},
        {M::AdminResult{7, AdminResponse::Done{}}, R"({"adminResult":{"id":7,"response":{"done":{}}}})"},
        {M::AdminResult{8, AdminResponse::failed(u"Enter the admin password first."_s)},
         R"({"adminResult":{"id":8,"response":{"failed":{"_0":"Enter the admin password first."}}}})"},
    };
    // Collects case names, not rows: the two hello rows count once, and so do the two adminResult
    // rows.
    QSet<QString> covered;
    for (const auto& c : cases) {
        EXPECT_EQ(c.message.encoded(), QByteArray(c.json));
        EXPECT_EQ(LinkMessage::decode(c.json), c.message) << c.json;
        covered.insert(c.message.caseName());
    }
    // The state message is checked below; every other case is in the table.
    EXPECT_EQ(covered.size() + 1, LinkMessage::caseNames().size());
}

TEST(LinkMessage, StateNestsTheBoothStateUnderItsUnlabelledMember) {
    const BoothState state = sampleState();
    const QByteArray json = LinkMessage(M::State{state}).encoded();
    const QJsonObject object = QJsonDocument::fromJson(json).object();
    EXPECT_EQ(object.keys(), QStringList{u"state"_s});
    // Compared with the state's own encoding, so this test need not change when BoothState gains a
    // member.
    EXPECT_EQ(object.value(u"state"_s).toObject().value(u"_0"_s), JSONCoder<BoothState>::encode(state));
    // Dates go as whole-second UTC text, and come back equal.
    EXPECT_TRUE(json.contains("\"2026-06-13T18:15:02Z\""));
    EXPECT_EQ(LinkMessage::decode(json), LinkMessage(M::State{state}));
    // This works only as long as no text in the sample state contains a space.
    EXPECT_FALSE(json.contains(' ')) << "compact";

    // The event inside reads leniently; a strict date elsewhere in a message fails the whole message.
    EventReport report;
    // Uses the same date as the event, so the text replaced below is known to be in the answer.
    report.first = state.event.date;
    const QByteArray answer = LinkMessage(M::AdminResult{2, AdminResponse::Report{report}}).encoded();
    QByteArray badDate = answer;
    badDate.replace("2026-06-13T18:15:02Z", "13/06/2026");
    // Proves that the date was found and replaced. Otherwise the decoder would be given the
    // unchanged answer.
    ASSERT_NE(badDate, answer);
    const auto failure = decodeFailure(badDate);
    ASSERT_TRUE(failure);
    // The member is still a string, so the type is right and only its content cannot be read as a
    // date.
    EXPECT_EQ(failure->kind(), DecodingError::Kind::dataCorrupted);
}

TEST(LinkMessage, ReaderAcceptsMembersInAnyOrderAndIgnoresUnknownOnes) {
    // A null for an optional member reads like a missing one. Unknown members are skipped next to
    // the case name, among the fields, and in cases that have no fields. The raw strings leave the
    // backslashes in place, so it is the JSON reader that turns the escapes into "/" and "é".
    const struct {
        const char* json;
        LinkMessage expected;
    } cases[] = {
        {R"({"hello":{"role":"display","nonce":"n1","protocolVersion":9,"deviceName":"Front iPad","deviceID":"dev-1"}})",
         hello(std::nullopt, LinkRole::display)},
        {R"({"hello":{"deviceID":"dev-1","deviceName":"Front iPad","protocolVersion":9,"nonce":"n1","proof":null,"role":null}})",
         hello(std::nullopt, std::nullopt)},
        {R"({"note":"x","challenge":{"nonce":"abc"}})", M::Challenge{u"abc"_s}},
        {R"({"challenge":{"nonce":"abc","extra":[1,2]}})", M::Challenge{u"abc"_s}},
        {R"({"pairCancel":{"why":"typo"}})", M::PairCancel{}},
        {R"({"replaced":{"by":"another"}})", M::Replaced{}},
        {R"({"denied":{"reason":"a\/b \u00e9"}})", M::Denied{u"a/b \u00e9"_s}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LinkMessage::decode(c.json), c.expected) << c.json;
    }
}

TEST(LinkMessage, MalformedMessagesFailWhole) {
    // Only known names are counted. An object with just "ping" or "Hello" has none and one with
    // hello and state has two, so they all fail with this same sentence, also for a nested request
    // or intent.
    const QString invalidKeys = u"Invalid number of keys found, expected one."_s;
    // The kinds tell the causes apart: typeMismatch for a value of the wrong JSON type,
    // valueNotFound for null in a required place, keyNotFound for a missing member, and
    // dataCorrupted for a value of the right type that cannot be used, such as round 1.5 or role
    // "tv". Text that is not complete JSON is dataCorrupted too.
    const struct {
        const char* json;
        DecodingError::Kind kind;
        std::optional<QString> description;
    } cases[] = {
        {R"({})", DecodingError::Kind::typeMismatch, invalidKeys},
        {R"({"hello":{},"state":{}})", DecodingError::Kind::typeMismatch, invalidKeys},
        {R"({"Hello":{}})", DecodingError::Kind::typeMismatch, invalidKeys},
        {R"({"ping":{}})", DecodingError::Kind::typeMismatch, invalidKeys},
        {R"([{"pairCancel":{}}])", DecodingError::Kind::typeMismatch, std::nullopt},
        {R"({"pairCancel":null})", DecodingError::Kind::valueNotFound, std::nullopt},
        {R"({"replaced":true})", DecodingError::Kind::typeMismatch, std::nullopt},
        {R"({"hello":{"deviceID":"d","deviceName":"n","protocolVersion":"9","nonce":"x"}})",
         DecodingError::Kind::typeMismatch, std::nullopt},
        {R"({"hello":{"deviceID":"d","deviceName":"n","protocolVersion":9}})",
         DecodingError::Kind::keyNotFound, std::nullopt},
        {R"({"hello":{"deviceID":null,"deviceName":"n","protocolVersion":9,"nonce":"x"}})",
         DecodingError::Kind::valueNotFound, std::nullopt},
        {R"({"hello":{"deviceID":"d","deviceName":"n","protocolVersion":9,"nonce":"x","role":"Display"}})",
         DecodingError::Kind::dataCorrupted, std::nullopt},
        {R"({"hello":{"deviceID":"d","deviceName":"n","protocolVersion":9,"nonce":"x","role":"tv"}})",
         DecodingError::Kind::dataCorrupted, std::nullopt},
        {R"({"hello":{"deviceID":"d","deviceName":"n","protocolVersion":9,"nonce":"x","proof":5}})",
         DecodingError::Kind::typeMismatch, std::nullopt},
        {R"({"pairDigit":{"round":1.5,"digit":"4"}})", DecodingError::Kind::dataCorrupted, std::nullopt},
        {R"({"admin":{"id":1,"request":{"listEvents":{},"settings":{}}}})", DecodingError::Kind::typeMismatch,
         invalidKeys},
        {R"({"admin":{"id":1,"request":{"beamMeUp":{}}}})", DecodingError::Kind::typeMismatch, invalidKeys},
        {R"({"intent":{"_0":{"jump":{}}}})", DecodingError::Kind::typeMismatch, invalidKeys},
        {"{\"challenge\":", DecodingError::Kind::dataCorrupted, std::nullopt},
        {"", DecodingError::Kind::dataCorrupted, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto failure = decodeFailure(c.json);
        ASSERT_TRUE(failure) << c.json;
        EXPECT_EQ(failure->kind(), c.kind) << c.json << " " << failure->what();
        // Rows without a description check the kind alone.
        if (c.description) {
            EXPECT_EQ(failure->description(), *c.description) << c.json;
        }
    }
}

TEST(LinkMessage, ANumberThatIsNotFiniteCannotBeSent) {
    // JSON has no way to write NaN. Building the message succeeds, and the error comes only when
    // it is encoded.
    const SlotRect area(10, 10, 100, 100, SlotShape::rounded(std::numeric_limits<double>::quiet_NaN()));
    const LinkMessage message = M::Admin{3, AdminRequest::SaveLayoutAreas{u"strip"_s, {area}}};
    EXPECT_THROW(message.encoded(), EncodingError);
}

TEST(LinkMessage, EqualityComparesCaseAndPayload) {
    EXPECT_EQ(LinkMessage(M::PairCancel{}), LinkMessage(M::PairCancel{}));
    // Both cases have no fields, so only the case itself can make them differ.
    EXPECT_NE(LinkMessage(M::PairCancel{}), LinkMessage(M::Replaced{}));
    EXPECT_NE(LinkMessage(M::Intent{BoothIntent::Keep{.filter = u"Noir"_s}}),
              LinkMessage(M::Intent{BoothIntent::Keep{.filter = u"Sepia"_s}}));
    // A missing role is not the same as the display role, even though the rest of the hello is
    // equal.
    EXPECT_NE(LinkMessage(hello(std::nullopt, LinkRole::display)),
              LinkMessage(hello(std::nullopt, std::nullopt)));
}
