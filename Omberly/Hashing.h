#pragma once

// Field-by-field hashing for records. Qt 6.4 hashes neither std::optional nor scoped enumerations,
// and qHashMulti finds qHash overloads only through argument-dependent lookup, which misses
// std::optional<bool> and friends.

#include <QHashFunctions>

#include <optional>
#include <type_traits>

namespace Omberly {

inline size_t hashCombine(size_t seed, size_t hash) {
    return seed ^ (hash + 0x9e3779b9 + (seed << 6) + (seed >> 2));
}

template <class T>
size_t hashValue(const T& value) {
    if constexpr (std::is_enum_v<T>) {
        return ::qHash(static_cast<std::underlying_type_t<T>>(value));
    } else {
        using ::qHash;
        return qHash(value);
    }
}

// Absent and present hash apart, so that an absent field never collides with a present zero.
template <class T>
size_t hashValue(const std::optional<T>& value) {
    return value ? hashCombine(1, hashValue(*value)) : 0;
}

template <class... T>
size_t hashFields(size_t seed, const T&... fields) {
    ((seed = hashCombine(seed, hashValue(fields))), ...);
    return seed;
}

} // namespace Omberly
