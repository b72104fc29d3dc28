/*
 * Names the payload members of the booth's answers and converts an answer to and from JSON through
 * `CaseCoding`. The variant index selects the case name, and both coder directions use the same
 * name list.
 */
#include "Omberly/AdminResponse.h"

#include "Omberly/CaseCoding.h"

namespace Omberly {

using A = AdminResponse;

template <>
constexpr auto caseFields<A::Events>() {
    return std::tuple{field(u"_0", &A::Events::list)};
}
template <>
constexpr auto caseFields<A::Report>() {
    return std::tuple{field(u"_0", &A::Report::report)};
}
template <>
constexpr auto caseFields<A::Sessions>() {
    return std::tuple{field(u"_0", &A::Sessions::sessions)};
}
template <>
constexpr auto caseFields<A::Settings>() {
    return std::tuple{field(u"_0", &A::Settings::settings)};
}
template <>
constexpr auto caseFields<A::Layouts>() {
    return std::tuple{field(u"_0", &A::Layouts::layouts)};
}
template <>
constexpr auto caseFields<A::LayoutArt>() {
    // The one payload here with labels of its own. The id travels along even when `image` is
    // empty, so the answer still says which layout it concerns.
    return std::tuple{field(u"id", &A::LayoutArt::id), field(u"image", &A::LayoutArt::image)};
}
template <>
constexpr auto caseFields<A::Failed>() {
    return std::tuple{field(u"_0", &A::Failed::message)};
}

namespace {

// In the order of the alternatives of `AdminResponse::Case`.
constexpr std::array<std::string_view, 9> kCaseNames{
    "unlocked", "events", "report", "sessions", "settings", "layouts", "layoutArt", "done", "failed",
};
// Catches a missing or surplus name, but not two names in the wrong order.
static_assert(kCaseNames.size() == std::variant_size_v<AdminResponse::Case>);

} // namespace

const QStringList& AdminResponse::caseNames() {
    // Converted once, on the first call, then shared by later calls.
    static const QStringList names = CaseCoding::names(kCaseNames);
    return names;
}

QString AdminResponse::caseName() const {
    // For example, `LayoutArt` is alternative 6, counted from zero, and gives "layoutArt".
    return caseNames().at(static_cast<qsizetype>(value.index()));
}

QJsonValue JSONCoder<AdminResponse>::encode(const AdminResponse& response) {
    return CaseCoding::encode(response.value, AdminResponse::caseNames());
}

AdminResponse JSONCoder<AdminResponse>::decode(const JSONValue& in) {
    AdminResponse response;
    response.value = CaseCoding::decode<AdminResponse::Case>(in, AdminResponse::caseNames(), "AdminResponse");
    return response;
}

} // namespace Omberly
