#pragma once

// Enumerations with payloads, held as a std::variant of small case structs.

#include "Omberly/RecordCoding.h"

#include <QString>
#include <QStringList>

#include <array>
#include <cstddef>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

namespace Omberly {

template <class C, class V>
inline constexpr bool isCaseOf = false;

template <class C, class... Cases>
inline constexpr bool isCaseOf<C, std::variant<Cases...>> = (std::is_same_v<C, Cases> || ...);

// C is one of the case structs of the variant V; keeps a wrapper's converting constructor from
// accepting anything the variant itself would convert.
template <class C, class V>
concept CaseOf = isCaseOf<C, V>;

// The case at a position known only at run time, with its payload at its default values; readers
// find the position by case name and then fill in the payload.
template <class V>
V defaultCase(std::size_t index) {
    V result;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        ((I == index ? void(result.template emplace<I>()) : void()), ...);
    }
    (std::make_index_sequence<std::variant_size_v<V>>{});
    return result;
}

// What every enumeration with payloads offers, written once. `Cases` declares the case structs, the
// variant `Case` of them, `caseTable`, the case names as written in JSON in the variant's order, and
// `typeName`, the enumeration's name in reading errors:
//
//     struct GreetingCases {
//         struct Hello {
//             QString name;
//             static constexpr auto jsonFields() { return JSONFields(field(u"name", &Hello::name)); }
//         };
//         struct Bye {};
//         using Case = std::variant<Hello, Bye>;
//         static constexpr std::array<std::string_view, 2> caseTable{"hello", "bye"};
//         static constexpr std::string_view typeName = "Greeting";
//     };
//     struct Greeting : Enumeration<GreetingCases> {
//         using Enumeration::Enumeration;
//     };
//
// `Greeting::Hello` names a case, and a Greeting is made from any of its cases. A case lists its payload
// members as a record does (see RecordCoding.h); they are what travels and what equality compares.
template <class CaseList>
struct Enumeration : CaseList {
    using Cases = CaseList;
    using Case = typename Cases::Case;

    Case value{};

    Enumeration() = default;
    template <CaseOf<Case> C>
    Enumeration(C c) : value(std::move(c)) {}

    // The case name as written in JSON, e.g. "setSessionHidden".
    QString caseName() const { return caseNames().at(static_cast<qsizetype>(value.index())); }
    // The case names in declaration order.
    static const QStringList& caseNames() {
        static_assert(Cases::caseTable.size() == std::variant_size_v<Case>);
        static const QStringList names = [] {
            QStringList list;
            for (std::string_view name : Cases::caseTable) {
                list.append(QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size())));
            }
            return list;
        }();
        return names;
    }

    template <CaseOf<Case> C>
    const C* as() const {
        return std::get_if<C>(&value);
    }
    template <CaseOf<Case> C>
    bool is() const {
        return std::holds_alternative<C>(value);
    }

    // The same case with equal payload fields.
    friend bool operator==(const Enumeration& a, const Enumeration& b) {
        return a.value.index() == b.value.index() && std::visit(
                                                         [&b](const auto& payload) {
                                                             using C = std::remove_cvref_t<decltype(payload)>;
                                                             return sameFields(payload, std::get<C>(b.value));
                                                         },
                                                         a.value);
    }
};

} // namespace Omberly
