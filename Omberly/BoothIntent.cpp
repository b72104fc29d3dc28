/*
 * Converts guest actions to and from JSON as a case name with a payload object. Encoding takes the
 * name from the variant index and lets the payload's type pick a `writePayload` overload. Decoding
 * goes the other way: the name selects a default-made alternative, which the matching
 * `readPayload` then fills in.
 */
#include "Omberly/BoothIntent.h"

namespace Omberly {

namespace {

// In the order of the alternatives of `BoothIntent::Case`.
constexpr std::array<std::string_view, 12> kCaseNames{
    "start", "selectLayout", "redo",  "keep",     "print",     "setPrintCopies",
    "share", "startOver",    "retry", "activity", "sendEmail", "leavePhone",
};
static_assert(kCaseNames.size() == std::variant_size_v<BoothIntent::Case>);

// Payloads by label. Cases without payload write an empty object and ignore whatever theirs holds.
template <class C>
QJsonObject writePayload(const C&) {
    // Overload resolution prefers a plain function to a template on an equal match, so
    // `SelectLayout` gets its own version below and `Start` ends up here. A new case with a
    // payload needs both overloads, or its members are silently left out.
    return {};
}
// Leaves the default-made payload as it is.
template <class C>
void readPayload(C&, const JSONValue&) {}

QJsonObject writePayload(const BoothIntent::SelectLayout& intent) {
    JSONObjectWriter out;
    out.put(QStringLiteral("index"), intent.index);
    return out.take();
}
void readPayload(BoothIntent::SelectLayout& intent, const JSONValue& in) {
    intent.index = in.required<qint64>(u"index");
}

QJsonObject writePayload(const BoothIntent::Keep& intent) {
    JSONObjectWriter out;
    out.put(QStringLiteral("filter"), intent.filter);
    return out.take();
}
void readPayload(BoothIntent::Keep& intent, const JSONValue& in) {
    intent.filter = in.required<QString>(u"filter");
}

QJsonObject writePayload(const BoothIntent::SetPrintCopies& intent) {
    JSONObjectWriter out;
    out.put(QStringLiteral("_0"), intent.copies);
    return out.take();
}
void readPayload(BoothIntent::SetPrintCopies& intent, const JSONValue& in) {
    // Taken as sent; limiting the count is left to the engine.
    intent.copies = in.required<qint64>(u"_0");
}

QJsonObject writePayload(const BoothIntent::SendEmail& intent) {
    JSONObjectWriter out;
    out.put(QStringLiteral("address"), intent.address);
    out.put(QStringLiteral("consent"), intent.consent);
    return out.take();
}
void readPayload(BoothIntent::SendEmail& intent, const JSONValue& in) {
    intent.address = in.required<QString>(u"address");
    intent.consent = in.required<ContactConsent>(u"consent");
}

QJsonObject writePayload(const BoothIntent::LeavePhone& intent) {
    JSONObjectWriter out;
    out.put(QStringLiteral("number"), intent.number);
    out.put(QStringLiteral("consent"), intent.consent);
    return out.take();
}
void readPayload(BoothIntent::LeavePhone& intent, const JSONValue& in) {
    intent.number = in.required<QString>(u"number");
    intent.consent = in.required<ContactConsent>(u"consent");
}

} // namespace

const QStringList& BoothIntent::caseNames() {
    static const QStringList names = [] {
        QStringList list;
        for (std::string_view name : kCaseNames) {
            // The length is passed along because a `string_view` does not promise a terminating
            // zero.
            list.append(QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size())));
        }
        return list;
    }();
    return names;
}

QString BoothIntent::caseName() const {
    return caseNames().at(static_cast<qsizetype>(value.index()));
}

QJsonValue JSONCoder<BoothIntent>::encode(const BoothIntent& intent) {
    // The two parts come from the same variant, so name and payload belong together.
    return encodeEnumCase(
        intent.caseName(),
        std::visit([](const auto& payload) { return writePayload(payload); }, intent.value));
}

BoothIntent JSONCoder<BoothIntent>::decode(const JSONValue& in) {
    const EnumCase found = decodeEnumCase(in, BoothIntent::caseNames(), "BoothIntent");
    BoothIntent intent;
    // Turns the name into an index: "keep" stands at 3 and yields a default `Keep`. This relies on
    // `decodeEnumCase` returning one of the names it was given, as `indexOf` gives -1 for others.
    intent.value =
        defaultCase<BoothIntent::Case>(static_cast<size_t>(BoothIntent::caseNames().indexOf(found.name)));
    // Has to follow the assignment above, since `visit` dispatches on the alternative the variant
    // holds now.
    std::visit([&](auto& payload) { readPayload(payload, found.value); }, intent.value);
    return intent;
}

} // namespace Omberly
