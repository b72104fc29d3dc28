#pragma once

// Coding of enumerations with payloads (see Enumeration), which are all codable: a value is an object
// with exactly one member, named after its case, whose object holds the case's payload. Each case lists
// its payload members as a record does (see RecordCoding.h); an unlabelled payload travels as "_0":
//
//     struct Hello {
//         QString deviceID;
//         std::optional<QString> proof;
//         static constexpr auto jsonFields() {
//             return JSONFields(field(u"deviceID", &Hello::deviceID), field(u"proof", &Hello::proof));
//         }
//     };
//
// Cases without payload list nothing, and their object may hold anything.

#include "Omberly/EnumCases.h"
#include "Omberly/JSONCoding.h"
#include "Omberly/RecordCoding.h"

#include <concepts>
#include <string_view>
#include <variant>

namespace Omberly {

template <class E>
concept IsEnumeration = std::derived_from<E, Enumeration<typename E::Cases>>;

// A reader that meets no object says it expected `E::typeName`.
template <IsEnumeration E>
struct CaseCoder {
    // The one-member object of the value's case.
    static QJsonValue encode(const E& value) {
        return encodeEnumCase(value.caseName(), std::visit(
                                                    [](const auto& payload) {
                                                        using C = std::remove_cvref_t<decltype(payload)>;
                                                        return RecordCoding::writeFields(payload,
                                                                                         jsonFields<C>());
                                                    },
                                                    value.value));
    }

    // Exactly one known case name, its value an object, its payload complete.
    static E decode(const JSONValue& in) {
        const EnumCase found = decodeEnumCase(in, E::caseNames(), E::typeName);
        E value;
        value.value =
            defaultCase<typename E::Case>(static_cast<std::size_t>(E::caseNames().indexOf(found.name)));
        std::visit(
            [&](auto& payload) {
                using C = std::remove_cvref_t<decltype(payload)>;
                RecordCoding::readFields(payload, jsonFields<C>(), found.value);
            },
            value.value);
        return value;
    }
};

template <IsEnumeration E>
struct JSONCoder<E> : CaseCoder<E> {};

} // namespace Omberly
