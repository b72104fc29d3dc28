#pragma once

// Helpers for enumerations with payloads, held as a std::variant of small case structs.

#include <cstddef>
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

} // namespace Omberly
