#pragma once

// Coding of records that list their JSON members once, each with its key and member pointer; writing
// and reading both follow the list, and any such record is codable:
//
//     struct ContactConsent {
//         bool agreed = false;
//         bool optIn = false;
//
//         static constexpr auto jsonFields() {
//             return JSONFields("ContactConsent", field(u"agreed", &ContactConsent::agreed),
//                               field(u"optIn", &ContactConsent::optIn));
//         }
//     };
//
// The name is what a reader expects when the value is no object ("Expected ContactConsent but found
// …"); without one it says "object". Members are read in the order listed, so the first one that cannot
// be read is the one reported. A member of type std::optional<T> may be missing or null and is left out
// when absent; every other member is required, unless its field says otherwise:
//     .lenient()          missing, null or unreadable gives the member's default (none for an optional)
//     .orElse(f)          the same with f() as the default, or f(record) of the members read before it
//     .absentMeans(f)     missing or null gives f(), and a value equal to f() is left out when writing
//     .unknownAsAbsent()  an optional raw-value enumeration whose text names no case reads as none
//     .codedBy<C>()       the value goes through C::encode and C::decode instead of its JSONCoder
// Members a record does not list are ignored when reading. A record that reads more than its fields
// (say, a normalising step) specialises JSONCoder, deriving from RecordCoder.

#include "Omberly/Hashing.h"
#include "Omberly/JSONCoding.h"

#include <QStringView>

#include <concepts>
#include <string_view>
#include <tuple>
#include <type_traits>

namespace Omberly {

template <class T>
struct ValueOf {
    using type = T;
};
template <class T>
struct ValueOf<std::optional<T>> {
    using type = T;
};

template <class T>
inline constexpr bool isOptional = false;
template <class T>
inline constexpr bool isOptional<std::optional<T>> = true;

// How a field is read (and, for absentMeans, written).
namespace FieldPolicy {
struct Strict {};
// The member's own default: a value-initialised member.
struct MemberDefault {};
template <class Fallback>
struct Lenient {
    Fallback fallback;
};
template <class Fallback>
struct AbsentMeans {
    Fallback fallback;
};
struct UnknownAsAbsent {};

template <class P>
inline constexpr bool isAbsentMeans = false;
template <class F>
inline constexpr bool isAbsentMeans<AbsentMeans<F>> = true;
} // namespace FieldPolicy

template <class R, class M, class Coder = JSONCoder<typename ValueOf<M>::type>,
          class Policy = FieldPolicy::Strict>
struct Field {
    std::u16string_view name;
    M R::*member;
    Policy policy{};

    constexpr QStringView key() const {
        return QStringView(name.data(), static_cast<qsizetype>(name.size()));
    }

    constexpr Field<R, M, Coder, FieldPolicy::Lenient<FieldPolicy::MemberDefault>> lenient() const {
        return {name, member, {}};
    }
    template <class F>
    constexpr Field<R, M, Coder, FieldPolicy::Lenient<F>> orElse(F fallback) const {
        return {name, member, {fallback}};
    }
    template <class F>
    constexpr Field<R, M, Coder, FieldPolicy::AbsentMeans<F>> absentMeans(F fallback) const {
        static_assert(!isOptional<M>, "an optional member is absent as none");
        return {name, member, {fallback}};
    }
    constexpr Field<R, M, Coder, FieldPolicy::UnknownAsAbsent> unknownAsAbsent() const {
        static_assert(isOptional<M> && std::is_enum_v<typename ValueOf<M>::type>,
                      "only an optional raw-value enumeration reads an unknown text as none");
        return {name, member, {}};
    }
    template <class C>
    constexpr Field<R, M, C, Policy> codedBy() const {
        return {name, member, policy};
    }
};

template <class R, class M>
constexpr Field<R, M> field(std::u16string_view name, M R::*member) {
    return {name, member};
}

// A record's fields, and the name its reader expects when the value is no object.
template <class... F>
struct JSONFields {
    std::string_view typeName;
    std::tuple<F...> fields;

    constexpr explicit JSONFields(F... f) : typeName("object"), fields(f...) {}
    constexpr JSONFields(std::string_view name, F... f) : typeName(name), fields(f...) {}
};
template <class... F>
JSONFields(F...) -> JSONFields<F...>;
template <class... F>
JSONFields(const char*, F...) -> JSONFields<F...>;

template <class T>
concept ListsJSONFields = requires {
    T::jsonFields();
};

// The fields of a record or of an enumeration case; cases without payload list none.
template <class T>
constexpr auto jsonFields() {
    if constexpr (ListsJSONFields<T>) {
        return T::jsonFields();
    } else {
        return JSONFields<>{};
    }
}

namespace RecordCoding {

template <class R, class F>
auto fallbackValue(const F& fallback, const R& record) {
    if constexpr (std::is_invocable_v<const F&, const R&>) {
        return fallback(record);
    } else {
        return fallback();
    }
}

template <class R, class M, class Coder, class Policy>
void write(QJsonObject& out, const R& record, const Field<R, M, Coder, Policy>& f) {
    const M& value = record.*(f.member);
    if constexpr (isOptional<M>) {
        if (value) {
            out.insert(f.key(), Coder::encode(*value));
        }
    } else {
        if constexpr (FieldPolicy::isAbsentMeans<Policy>) {
            if (value == fallbackValue(f.policy.fallback, record)) {
                return;
            }
        }
        out.insert(f.key(), Coder::encode(value));
    }
}

template <class R, class M, class Coder, class Policy>
void read(R& record, const Field<R, M, Coder, Policy>& f, const JSONValue& in) {
    using Value = typename ValueOf<M>::type;
    M& target = record.*(f.member);
    if constexpr (std::is_same_v<Policy, FieldPolicy::Strict>) {
        if constexpr (isOptional<M>) {
            target = in.optional<Value, Coder>(f.key());
        } else {
            target = in.required<Value, Coder>(f.key());
        }
    } else if constexpr (std::is_same_v<Policy, FieldPolicy::UnknownAsAbsent>) {
        // A non-string still fails.
        const std::optional<QString> text = in.optional<QString>(f.key());
        target = text ? fromRaw<Value>(*text) : std::nullopt;
    } else if constexpr (FieldPolicy::isAbsentMeans<Policy>) {
        std::optional<Value> value = in.optional<Value, Coder>(f.key());
        target = value ? std::move(*value) : fallbackValue(f.policy.fallback, record);
    } else {
        std::optional<Value> value = in.lenient<Value, Coder>(f.key());
        if constexpr (isOptional<M>) {
            target = std::move(value);
        } else if (value) {
            target = std::move(*value);
        } else if constexpr (std::is_same_v<Policy, FieldPolicy::Lenient<FieldPolicy::MemberDefault>>) {
            target = M{};
        } else {
            target = fallbackValue(f.policy.fallback, record);
        }
    }
}

template <class R, class... F>
QJsonObject writeFields(const R& record, const JSONFields<F...>& table) {
    QJsonObject out;
    std::apply([&](const auto&... f) { (write(out, record, f), ...); }, table.fields);
    return out;
}

// `in` is known to be an object, or the first field reports that it is not.
template <class R, class... F>
void readFields(R& record, const JSONFields<F...>& table, const JSONValue& in) {
    std::apply([&](const auto&... f) { (read(record, f, in), ...); }, table.fields);
}

} // namespace RecordCoding

// The coder of a record that lists its fields.
template <ListsJSONFields R>
struct RecordCoder {
    static QJsonValue encode(const R& record) { return RecordCoding::writeFields(record, R::jsonFields()); }
    static R decode(const JSONValue& in) {
        static constexpr auto table = R::jsonFields();
        in.object(table.typeName);
        R record{};
        RecordCoding::readFields(record, table, in);
        return record;
    }
};

template <ListsJSONFields R>
struct JSONCoder<R> : RecordCoder<R> {};

// Compares every listed member.
template <class T>
bool sameFields(const T& a, const T& b) {
    return std::apply([&](const auto&... f) { return ((a.*(f.member) == b.*(f.member)) && ...); },
                      jsonFields<T>().fields);
}

// Hashes every listed member in order; for records whose listed members are all there is to them.
template <ListsJSONFields R>
size_t hashRecord(size_t seed, const R& record) {
    std::apply([&](const auto&... f) { ((seed = hashCombine(seed, hashValue(record.*(f.member)))), ...); },
               R::jsonFields().fields);
    return seed;
}

} // namespace Omberly
