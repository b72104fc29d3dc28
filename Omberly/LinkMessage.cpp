#include "Omberly/LinkMessage.h"

#include "Omberly/BoothJSON.h"
#include "Omberly/CaseCoding.h"

namespace Omberly {

using M = LinkMessage;

template <>
constexpr auto caseFields<M::Hello>() {
    return std::tuple{field(u"deviceID", &M::Hello::deviceID),
                      field(u"deviceName", &M::Hello::deviceName),
                      field(u"protocolVersion", &M::Hello::protocolVersion),
                      field(u"proof", &M::Hello::proof),
                      field(u"nonce", &M::Hello::nonce),
                      field(u"role", &M::Hello::role)};
}
template <>
constexpr auto caseFields<M::PairCommit>() {
    return std::tuple{field(u"round", &M::PairCommit::round),
                      field(u"commitment", &M::PairCommit::commitment)};
}
template <>
constexpr auto caseFields<M::PairOpen>() {
    return std::tuple{field(u"round", &M::PairOpen::round), field(u"secret", &M::PairOpen::secret)};
}
template <>
constexpr auto caseFields<M::Intent>() {
    return std::tuple{field(u"_0", &M::Intent::intent)};
}
template <>
constexpr auto caseFields<M::Admin>() {
    return std::tuple{field(u"id", &M::Admin::id), field(u"request", &M::Admin::request)};
}
template <>
constexpr auto caseFields<M::Challenge>() {
    return std::tuple{field(u"nonce", &M::Challenge::nonce)};
}
template <>
constexpr auto caseFields<M::PairingRequired>() {
    return std::tuple{field(u"boothName", &M::PairingRequired::boothName)};
}
template <>
constexpr auto caseFields<M::PairDigit>() {
    return std::tuple{field(u"round", &M::PairDigit::round), field(u"digit", &M::PairDigit::digit)};
}
template <>
constexpr auto caseFields<M::Welcome>() {
    return std::tuple{field(u"token", &M::Welcome::token), field(u"boothName", &M::Welcome::boothName)};
}
template <>
constexpr auto caseFields<M::Verified>() {
    return std::tuple{field(u"proof", &M::Verified::proof), field(u"boothName", &M::Verified::boothName)};
}
template <>
constexpr auto caseFields<M::Denied>() {
    return std::tuple{field(u"reason", &M::Denied::reason)};
}
template <>
constexpr auto caseFields<M::State>() {
    return std::tuple{field(u"_0", &M::State::state)};
}
template <>
constexpr auto caseFields<M::AdminResult>() {
    return std::tuple{field(u"id", &M::AdminResult::id), field(u"response", &M::AdminResult::response)};
}

namespace {

// In the order of the alternatives of `LinkMessage::Case`.
constexpr std::array<std::string_view, 15> kCaseNames{
    "hello",    "pairCommit", "pairOpen",        "pairCancel", "intent",
    "admin",    "challenge",  "pairingRequired", "pairDigit",  "welcome",
    "verified", "denied",     "replaced",        "state",      "adminResult",
};
static_assert(kCaseNames.size() == std::variant_size_v<LinkMessage::Case>);

} // namespace

const QStringList& LinkMessage::caseNames() {
    static const QStringList names = CaseCoding::names(kCaseNames);
    return names;
}

QString LinkMessage::caseName() const {
    return caseNames().at(static_cast<qsizetype>(value.index()));
}

QByteArray LinkMessage::encoded() const {
    return BoothJSON::compactEncoder().encode(*this);
}

LinkMessage LinkMessage::decode(const QByteArray& json) {
    return BoothJSON::decoder().decode<LinkMessage>(json);
}

QJsonValue JSONCoder<LinkMessage>::encode(const LinkMessage& message) {
    return CaseCoding::encode(message.value, LinkMessage::caseNames());
}

LinkMessage JSONCoder<LinkMessage>::decode(const JSONValue& in) {
    LinkMessage message;
    message.value = CaseCoding::decode<LinkMessage::Case>(in, LinkMessage::caseNames(), "LinkMessage");
    return message;
}

} // namespace Omberly
