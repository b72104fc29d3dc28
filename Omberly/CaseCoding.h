#pragma once

// Coding of enumerations with payloads whose cases are plain structs: each case lists its payload
// members once (name and member pointer), and writing, reading and case names follow from that.
//
//     template <> constexpr auto caseFields<Hello>() {
//         return std::tuple{field(u"deviceID", &Hello::deviceID), field(u"proof", &Hello::proof)};
//     }
//
// A member of type std::optional<T> may be missing or null when read and is left out when absent;
// every other member is required. Members the case does not list are ignored when reading.

#include "Omberly/EnumCases.h"
#include "Omberly/JSONCoding.h"

#include <QStringList>

#include <array>
#include <string_view>
#include <tuple>
#include <variant>

namespace Omberly {

template <class C, class T>
struct CaseField {
    std::u16string_view name;
    T C::*member;
};

template <class C, class T>
constexpr CaseField<C, T> field(std::u16string_view name, T C::*member) {
    return {name, member};
}

// Cases without payload list nothing.
template <class C>
constexpr auto caseFields() {
    return std::tuple<>{};
}

namespace CaseCoding {

template <class T>
inline constexpr bool isOptional = false;
template <class T>
inline constexpr bool isOptional<std::optional<T>> = true;

inline QString text(std::u16string_view name) {
    return QString::fromUtf16(name.data(), static_cast<qsizetype>(name.size()));
}

template <class C>
QJsonObject writePayload(const C& value) {
    JSONObjectWriter out;
    std::apply([&](const auto&... f) { (out.put(text(f.name), value.*(f.member)), ...); }, caseFields<C>());
    return out.take();
}

template <class C>
void readPayload(C& value, const JSONValue& in) {
    std::apply(
        [&](const auto&... f) {
            (
                [&](const auto& one) {
                    using Member = std::remove_cvref_t<decltype(value.*(one.member))>;
                    const QStringView key(one.name.data(), static_cast<qsizetype>(one.name.size()));
                    if constexpr (isOptional<Member>) {
                        value.*(one.member) = in.template optional<typename Member::value_type>(key);
                    } else {
                        value.*(one.member) = in.template required<Member>(key);
                    }
                }(f),
                ...);
        },
        caseFields<C>());
}

template <std::size_t N>
QStringList names(const std::array<std::string_view, N>& table) {
    QStringList list;
    for (std::string_view name : table) {
        list.append(QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size())));
    }
    return list;
}

// The one-member object of the value's case.
template <class V>
QJsonObject encode(const V& value, const QStringList& caseNames) {
    return encodeEnumCase(caseNames.at(static_cast<qsizetype>(value.index())),
                          std::visit([](const auto& payload) { return writePayload(payload); }, value));
}

// Exactly one known case name, its value an object, its payload complete.
template <class V>
V decode(const JSONValue& in, const QStringList& caseNames, std::string_view typeName) {
    const EnumCase found = decodeEnumCase(in, caseNames, typeName);
    V value = defaultCase<V>(static_cast<std::size_t>(caseNames.indexOf(found.name)));
    std::visit([&](auto& payload) { readPayload(payload, found.value); }, value);
    return value;
}

} // namespace CaseCoding

} // namespace Omberly
