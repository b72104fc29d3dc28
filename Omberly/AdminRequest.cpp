/*
 * Names the payload members of the requests, holds the table of case names and converts requests
 * to and from JSON through `CaseCoding`. The index of the variant ties these together: `caseName`
 * looks up the name at that index, and both coder directions pass the same name list. A new
 * request therefore needs its name at the position of its alternative and, if it carries a
 * payload, a field list here.
 */
#include "Omberly/AdminRequest.h"

#include "Omberly/CaseCoding.h"

namespace Omberly {

using R = AdminRequest;

// Payload members in the order of the vocabulary; cases without payload list nothing.
template <>
constexpr auto caseFields<R::Unlock>() {
    return std::tuple{field(u"password", &R::Unlock::password)};
}
template <>
constexpr auto caseFields<R::SaveEvent>() {
    // "_0" is the JSON label of a payload sent without a name of its own; `event` is the name in
    // C++ alone.
    return std::tuple{field(u"_0", &R::SaveEvent::event)};
}
template <>
constexpr auto caseFields<R::DeleteEvent>() {
    return std::tuple{field(u"id", &R::DeleteEvent::id)};
}
template <>
constexpr auto caseFields<R::ActivateEvent>() {
    return std::tuple{field(u"id", &R::ActivateEvent::id)};
}
template <>
constexpr auto caseFields<R::SetLogo>() {
    return std::tuple{field(u"eventID", &R::SetLogo::eventID), field(u"image", &R::SetLogo::image)};
}
template <>
constexpr auto caseFields<R::RemoveLogo>() {
    return std::tuple{field(u"eventID", &R::RemoveLogo::eventID)};
}
template <>
constexpr auto caseFields<R::SetBackdrop>() {
    return std::tuple{field(u"eventID", &R::SetBackdrop::eventID), field(u"image", &R::SetBackdrop::image)};
}
template <>
constexpr auto caseFields<R::RemoveBackdrop>() {
    return std::tuple{field(u"eventID", &R::RemoveBackdrop::eventID)};
}
template <>
constexpr auto caseFields<R::SetStartImage>() {
    return std::tuple{field(u"eventID", &R::SetStartImage::eventID),
                      field(u"image", &R::SetStartImage::image)};
}
template <>
constexpr auto caseFields<R::RemoveStartImage>() {
    return std::tuple{field(u"eventID", &R::RemoveStartImage::eventID)};
}
template <>
constexpr auto caseFields<R::Report>() {
    return std::tuple{field(u"eventID", &R::Report::eventID)};
}
template <>
constexpr auto caseFields<R::Sessions>() {
    return std::tuple{field(u"eventID", &R::Sessions::eventID)};
}
template <>
constexpr auto caseFields<R::SetSessionHidden>() {
    // The event and the session name the target together; `hidden` is the wanted state and not a
    // toggle.
    return std::tuple{field(u"eventID", &R::SetSessionHidden::eventID),
                      field(u"session", &R::SetSessionHidden::session),
                      field(u"hidden", &R::SetSessionHidden::hidden)};
}
template <>
constexpr auto caseFields<R::SaveSettings>() {
    return std::tuple{field(u"_0", &R::SaveSettings::change)};
}
template <>
constexpr auto caseFields<R::OperatorCommand>() {
    return std::tuple{field(u"_0", &R::OperatorCommand::command)};
}
template <>
constexpr auto caseFields<R::RemoteIntent>() {
    return std::tuple{field(u"_0", &R::RemoteIntent::intent)};
}
template <>
constexpr auto caseFields<R::LayoutArt>() {
    return std::tuple{field(u"id", &R::LayoutArt::id)};
}
template <>
constexpr auto caseFields<R::SaveLayoutAreas>() {
    // The JSON label differs from the member name on purpose of the format: `areas` is written as
    // "slots". Renaming the member is harmless, while changing the label changes the format.
    return std::tuple{field(u"id", &R::SaveLayoutAreas::id), field(u"slots", &R::SaveLayoutAreas::areas)};
}

namespace {

// In the order of the alternatives of `AdminRequest::Case`.
constexpr std::array<std::string_view, 21> kCaseNames{
    "unlock",      "listEvents",       "saveEvent",       "deleteEvent",   "activateEvent",    "setLogo",
    "removeLogo",  "setBackdrop",      "removeBackdrop",  "setStartImage", "removeStartImage", "report",
    "sessions",    "setSessionHidden", "settings",        "saveSettings",  "operatorCommand",  "remoteIntent",
    "listLayouts", "layoutArt",        "saveLayoutAreas",
};
// Compares the counts alone. Two swapped names, such as "setLogo" and "removeLogo" at 5 and 6,
// still compile and would label each request as the other.
static_assert(kCaseNames.size() == std::variant_size_v<AdminRequest::Case>);

} // namespace

const QStringList& AdminRequest::caseNames() {
    // Built on the first call and kept, so the returned reference stays usable and later calls
    // cost no conversion.
    static const QStringList names = CaseCoding::names(kCaseNames);
    return names;
}

QString AdminRequest::caseName() const {
    // The index counts from zero: a `SetLogo` request is alternative 5 and gives "setLogo".
    return caseNames().at(static_cast<qsizetype>(value.index()));
}

QJsonValue JSONCoder<AdminRequest>::encode(const AdminRequest& request) {
    return CaseCoding::encode(request.value, AdminRequest::caseNames());
}

AdminRequest JSONCoder<AdminRequest>::decode(const JSONValue& in) {
    AdminRequest request;
    // The variant type is spelled out because it cannot be deduced from the JSON value.
    request.value = CaseCoding::decode<AdminRequest::Case>(in, AdminRequest::caseNames(), "AdminRequest");
    return request;
}

} // namespace Omberly
